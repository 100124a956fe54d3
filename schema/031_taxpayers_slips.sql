/* Tax registry tables of taxpayers, other-tax configuration, instalments and
   payment slips, served by the generic list, save and delete routes.

   KOV_CONTRIBUINTES: one row per taxpayer, person or company. A row saved
   with the code NULL or 0 gets the next value of its generator, so a
   taxpayer sent without a code is always a new row (the save sends 0 for a
   code the client left out). A new taxpayer is active unless told otherwise.
   KOV_OUTROS: the configuration of each other tax, by code and year;
   CIP_CERTIDAO 13 marks the tax of ISS Simples Nacional debts.
   KOV_OLA_PARCELAS: the instalments of the other-tax assessments.
   KOV_BLOQUETO: the payment slips, by bank, year, byte and sequence. */

CREATE TABLE KOV_CONTRIBUINTES (
  COB_CODIGO                     INTEGER NOT NULL,
  COB_NOME                       VARCHAR(200),
  COB_RUA                        VARCHAR(100),
  COB_COMPLEMENTO                VARCHAR(50),
  COB_BAIRRO                     VARCHAR(100),
  COB_CIDADE                     VARCHAR(100),
  COB_ESTADO                     VARCHAR(2),
  COB_CEP                        VARCHAR(10),
  COB_TELEFONE                   VARCHAR(20),
  COB_PESSOA                     INTEGER,
  COB_DTCADASTRO                 DATE,
  COB_ATIVO                      INTEGER DEFAULT 1,
  PRE_CODIGO                     INTEGER,
  COB_NUM                        INTEGER,
  JUR_FANTASIA                   VARCHAR(100),
  JUR_INICIOATIVIDADE            DATE,
  JUR_NFUNCIONARIOS              INTEGER,
  JUR_ATIVIDADE                  VARCHAR(1000),
  JUR_LUCRO                      NUMERIC(15,2),
  JUR_AREA                       DOUBLE PRECISION,
  JUR_SOCIO1                     VARCHAR(100),
  JUR_SOCIO2                     VARCHAR(100),
  JUR_SOCIO3                     VARCHAR(100),
  JUR_SOCIO4                     VARCHAR(100),
  JUR_SOCIO1_CPF                 VARCHAR(20),
  JUR_SOCIO2_CPF                 VARCHAR(20),
  JUR_SOCIO3_CPF                 VARCHAR(20),
  JUR_SOCIO4_CPF                 VARCHAR(20),
  JUR_CNPJ                       VARCHAR(20),
  JUR_HORARIO                    VARCHAR(100),
  JUR_RAMO                       VARCHAR(100),
  JUR_INSC_MUNICIPAL             VARCHAR(100),
  JUR_INSC_ESTADUAL              VARCHAR(100),
  ADV_CODIGO                     INTEGER,
  CON_CODIGO                     INTEGER,
  FIS_DTNASCIMENTO               DATE,
  FIS_CIDADENASC                 VARCHAR(100),
  FIS_ESTADONASC                 VARCHAR(2),
  FIS_SEXO                       VARCHAR(10),
  FIS_RG                         VARCHAR(100),
  FIS_CPF                        VARCHAR(20),
  FIS_RG_ORGAO                   VARCHAR(100),
  JUR_SUBSTITUTO                 INTEGER,
  COB_CAE_1                      VARCHAR(100),
  COB_CAE_2                      VARCHAR(100),
  COB_CAE_3                      VARCHAR(100),
  COB_CAE_4                      VARCHAR(100),
  COB_CAE_5                      VARCHAR(100),
  COB_CAE_6                      VARCHAR(100),
  COB_CAE_7                      VARCHAR(100),
  COB_COD_ATV_1                  VARCHAR(100),
  COB_COD_ATV_2                  VARCHAR(100),
  COB_COD_ATV_3                  VARCHAR(100),
  COB_COD_ATV_4                  VARCHAR(100),
  COB_COD_ATV_5                  VARCHAR(100),
  COB_COD_ATV_6                  VARCHAR(100),
  JUR_JUNTACOMERCIAL             VARCHAR(100),
  COB_ENCERRAMENTO_DATA          DATE,
  COB_ENCERRAMENTO_NPROTOCOLO    VARCHAR(100),
  RAM_CODIGO                     INTEGER,
  JUR_SOCIO1_RG                  VARCHAR(100),
  FIS_CEI                        VARCHAR(100),
  JUR_HORARIOESPECIAL            VARCHAR(100),
  FIS_PISPASEP                   VARCHAR(100),
  FIS_ESTADOCIVIL                VARCHAR(100),
  FIS_NACIONALIDADE              VARCHAR(100),
  COB_NOMEPAI                    VARCHAR(100),
  COB_NOMEMAE                    VARCHAR(100),
  COB_CNH                        VARCHAR(100),
  LOG_CODIGO                     INTEGER,
  BAI_CODIGO                     INTEGER,
  CID_CODIGO                     INTEGER,
  COB_ISSESTIMATIVO              NUMERIC(15,2),
  COB_DTENCALVARA                DATE,
  COB_REGIME                     VARCHAR(10),
  COB_RESPTRIB                   VARCHAR(100),
  COB_ATIVIDADE                  VARCHAR(500),
  COB_EMPRESA                    VARCHAR(100),
  COB_ESCOLARIDADE               VARCHAR(100),
  COB_SOLO                       VARCHAR(1),
  COB_ESTABELECIDO               VARCHAR(1),
  COB_AMBULANTE                  VARCHAR(1),
  COB_VLCAPITAL                  NUMERIC(15,2),
  COB_RGCONSELHO                 VARCHAR(100),
  COB_CADECONOMICO               VARCHAR(100),
  CON_REG_CONSELHO               VARCHAR(100),
  COB_SUPERSIMPLES               VARCHAR(1),
  COB_RGOBS                      VARCHAR(1000),
  PRE_CADASTRO_TP_ALVARA         INTEGER,
  PRE_CADASTRO_CAT_ALVARA        INTEGER,
  PRE_CADASTRO_ALV_CAT_SECUND    VARCHAR(100),
  PRE_CADASTRO_ALV_ISENTO        VARCHAR(1),
  USUARIO                        INTEGER,
  DATAMOD                        DATE,
  COB_EMAIL                      VARCHAR(100),
  JUR_MICRO_EMPRESA              INTEGER,
  ISENTO_INSCRICAO               INTEGER,
  COB_TIPO                       INTEGER,
  COB_VARIASCATEG                INTEGER,
  JUR_DOC_SUBSTITUTO             VARCHAR(100),
  JUR_DTINICIO_SUB               DATE,
  JUR_DTFINAL_SUB                DATE,
  EXTERIOR                       VARCHAR(1),
  COB_PAIS                       INTEGER,
  FIS_CBO                        VARCHAR(100),
  CODIGO_SISTEMA_ANTERIOR        VARCHAR(100),
  COB_CRC                        VARCHAR(100),
  JUR_INSC_MUNICIPAL_EXTERNA     VARCHAR(100),
  COB_FALECIDO                   VARCHAR(1),
  COB_DATA_FALECIMENTO           DATE,
  COB_VELORIO_LOCAL              VARCHAR(100),
  COB_VELORIO_DATA               DATE,
  COB_VELORIO_INICIO             TIME,
  COB_VELORIO_FIM                TIME,
  COB_IDADE_FALECIMENTO          INTEGER,
  JUR_RUA                        VARCHAR(100),
  JUR_NUM                        INTEGER,
  JUR_COMPLEMENTO                VARCHAR(100),
  JUR_BAIRRO                     VARCHAR(100),
  JUR_CIDADE                     VARCHAR(100),
  JUR_ESTADO                     VARCHAR(2),
  JUR_CEP                        VARCHAR(10),
  JUR_TELEFONE                   VARCHAR(20),
  JUR_LOG_CODIGO                 INTEGER,
  JUR_BAI_CODIGO                 INTEGER,
  JUR_CID_CODIGO                 INTEGER,
  JUR_PROTOCOLO_INICIO_ATIV      VARCHAR(100),
  COB_TELEFONE_CELULAR           VARCHAR(20),
  COB_TELEFONE_RECADO            VARCHAR(20),
  COB_TELEFONE_OUTRO             VARCHAR(20),
  COB_SENHAWEB                   VARCHAR(100),
  COB_NOME_FONETICO              VARCHAR(100),
  COB_CLASSIFICACAO_ATIVIDADES   VARCHAR(1000),
  JUC_IDENTIFICADOR              VARCHAR(100),
  JUC_OBJETOSOCIAL               VARCHAR(2000),
  JUC_OPCAO_SIMEI                VARCHAR(1),
  JUC_OPCAO_SIMEI_DT_INC         DATE,
  JUC_NUMERO_REGISTRO            VARCHAR(100),
  JUC_TIPO_ORGAO_REGISTRO        VARCHAR(100),
  JUC_TIPO_MATRIZ                VARCHAR(100),
  JUC_NATUREZA_JURIDICA          VARCHAR(100),
  JUC_BAIXA_RFB                  VARCHAR(2),
  JUC_NUMERO_PROCESSO            VARCHAR(100),
  JUC_DATA_APROVACAO             DATE,
  JUC_CNPJ_SUCESSORA             VARCHAR(20),
  JUC_FORMA_ATUACAO              VARCHAR(100),
  JUC_CODREGIAO_ADM              VARCHAR(100),
  JUC_NMREGIAO_ADM               VARCHAR(100),
  JUC_NATUREZA_LOCALIZACAO       VARCHAR(100),
  JUC_OPCAO_SIMEI_DT_FIM         DATE,
  JUC_SIMEI_CANCELADO            VARCHAR(1),
  JUC_NUMERO_SIMEI               VARCHAR(100),
  JUR_OBS                        VARCHAR(500),
  COB_OBS                        VARCHAR(500),
  JUR_CODREGIAO_ADM              VARCHAR(100),
  JUR_NMREGIAO_ADM               VARCHAR(100),
  JUC_OPCAO_REGIME_REGULAR       VARCHAR(10),
  JUC_OPCAO_SN_MAT               VARCHAR(10),
  INDICATIVO_ESPOLIO             VARCHAR(1),
  TIPO_REPRESENTANTE_ESPOLIO     INTEGER,
  NOME_REPRESENTANTE_ESPOLIO     VARCHAR(200),
  REMESSA_ID                     INTEGER,
  CONSTRAINT PK_KOV_CONTRIBUINTES PRIMARY KEY (COB_CODIGO)
);

CREATE INDEX IX_KOV_CONTRIBUINTES_CPF ON KOV_CONTRIBUINTES (FIS_CPF);
CREATE INDEX IX_KOV_CONTRIBUINTES_CNPJ ON KOV_CONTRIBUINTES (JUR_CNPJ);

CREATE GENERATOR GEN_KOV_CONTRIBUINTES;

SET TERM ^ ;

CREATE TRIGGER KOV_CONTRIBUINTES_BI FOR KOV_CONTRIBUINTES
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW.COB_CODIGO IS NULL OR NEW.COB_CODIGO = 0) THEN
    NEW.COB_CODIGO = GEN_ID(GEN_KOV_CONTRIBUINTES, 1);
END^

SET TERM ; ^

CREATE TABLE KOV_OUTROS (
  CIP_CODIGO                     INTEGER NOT NULL,
  CIP_ANO                        INTEGER NOT NULL,
  CIP_DESCRICAO                  VARCHAR(100),
  CIP_CERTIDAO                   INTEGER,
  USUARIO                        INTEGER,
  DATAMOD                        DATE,
  API_NUMERO_CONVENIO            INTEGER,
  API_CHAVE_PIX                  VARCHAR(100),
  CONSTRAINT PK_KOV_OUTROS PRIMARY KEY (CIP_CODIGO, CIP_ANO)
);

CREATE TABLE KOV_OLA_PARCELAS (
  OLP_NUMERO                     INTEGER NOT NULL,
  CIP_CODIGO                     INTEGER NOT NULL,
  CIP_ANO                        INTEGER NOT NULL,
  OLA_CODIGO                     INTEGER NOT NULL,
  OLP_VALOR                      NUMERIC(15,2),
  OLP_TAXA                       NUMERIC(15,2),
  OLP_JURO                       NUMERIC(15,2),
  OLP_VDESCONTO                  NUMERIC(15,2),
  OLP_MULTA                      NUMERIC(15,2),
  OLP_DTPAGAMENTO                DATE,
  OLP_CODIGODEBARRAS             VARCHAR(100),
  OLP_DTGERACAO                  DATE,
  OLP_DTVENCIMENTO               DATE,
  OLP_VALORPAGO                  NUMERIC(15,2),
  OLP_CANCELADO                  INTEGER,
  OLP_INDICE                     DOUBLE PRECISION,
  OLP_CODIGODEBARRAS_S           VARCHAR(100),
  OLP_AUTOMATICA                 INTEGER,
  CIP_COBRANCA                   VARCHAR(20),
  CIP_VENCIMENTOBASE             DATE,
  USUARIO                        INTEGER,
  DATAMOD                        DATE,
  OLP_DTCREDITO                  DATE,
  OLP_OBS_BAIXA_MANUAL           VARCHAR(500),
  OLP_VTOTALREAIS                NUMERIC(15,2),
  OLP_VTOTAL                     NUMERIC(15,2),
  OLP_CORRECAO                   NUMERIC(15,2),
  CD_BARRA_ORIGINAL              VARCHAR(100),
  OLP_ORIGINAL                   INTEGER,
  ACR_CODIGO_ORIGEM              INTEGER,
  ACR_CODIGO_DESTINO             INTEGER,
  PIX_CRIACAO_SOLICITACAO        TIMESTAMP,
  PIX_ESTADO_SOLICITACAO         VARCHAR(30),
  PIX_IDCONCILIACAO              VARCHAR(100),
  PIX_LINKQRCODE                 VARCHAR(500),
  PIX_QRCODE                     VARCHAR(1000),
  CONSTRAINT PK_KOV_OLA_PARCELAS PRIMARY KEY (OLP_NUMERO, CIP_CODIGO, CIP_ANO, OLA_CODIGO)
);

CREATE INDEX IX_KOV_OLA_PARCELAS_LANC ON KOV_OLA_PARCELAS (CIP_CODIGO, CIP_ANO, OLA_CODIGO);
CREATE INDEX IX_KOV_OLA_PARCELAS_DTCRED ON KOV_OLA_PARCELAS (OLP_DTCREDITO);

CREATE TABLE KOV_BLOQUETO (
  BANCO                          INTEGER NOT NULL,
  ANO                            INTEGER NOT NULL,
  BYTE                           INTEGER NOT NULL,
  SEQUENCIAL                     INTEGER NOT NULL,
  CIP_IMPOSTO                    INTEGER,
  CIP_CODIGO                     INTEGER,
  CODIGO                         INTEGER,
  PARCELA                        INTEGER,
  NOSSONUMERO                    VARCHAR(30),
  DV_NOSSONUMERO                 VARCHAR(5),
  ANO_DIVIDA                     INTEGER,
  NOVANUMERACAO                  INTEGER,
  USUARIO                        INTEGER,
  DATAMOD                        DATE,
  VALOR                          VARCHAR(30),
  VENCIMENTO                     VARCHAR(30),
  CONSTRAINT PK_KOV_BLOQUETO PRIMARY KEY (BANCO, ANO, BYTE, SEQUENCIAL)
);

GRANT ALL ON KOV_CONTRIBUINTES TO ROLE SUBADMIN;
GRANT USAGE ON GENERATOR GEN_KOV_CONTRIBUINTES TO ROLE SUBADMIN;
GRANT ALL ON KOV_OUTROS TO ROLE SUBADMIN;
GRANT ALL ON KOV_OLA_PARCELAS TO ROLE SUBADMIN;
GRANT ALL ON KOV_BLOQUETO TO ROLE SUBADMIN;

COMMIT;
