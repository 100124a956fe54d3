/* Tax registry tables served by the generic list, save and delete routes.
   KOV_PREFEITURA: the municipality's own record (in practice one row) with
   the access settings of outside services. A row inserted without a code
   gets the next value of its generator. */

CREATE TABLE KOV_PREFEITURA (
  PRE_CODIGO                     INTEGER NOT NULL,
  PRE_RUA                        VARCHAR(100),
  PRE_COMPLEMENTO                VARCHAR(100),
  PRE_BAIRRO                     VARCHAR(60),
  PRE_CIDADE                     VARCHAR(60),
  PRE_ESTADO                     VARCHAR(2),
  PRE_CEP                        VARCHAR(10),
  PRE_TELEFONE                   VARCHAR(20),
  PRE_NOME                       VARCHAR(100) NOT NULL,
  PRE_CNPJ                       VARCHAR(18),
  PRE_EMAIL                      VARCHAR(100),
  PRE_FAX                        VARCHAR(20),
  PRE_WEB                        VARCHAR(100),
  PRE_NUMERO                     INTEGER,
  PRE_FEBRABAN                   VARCHAR(10),
  PRE_SLOGAN                     VARCHAR(200),
  PRE_CMUNICIPIO                 VARCHAR(10),
  NOMEENTIDADEFTP                VARCHAR(100),
  PRE_BANCODMS                   VARCHAR(200),
  PRE_CODIGOPREDMS               INTEGER,
  USUARIO                        INTEGER,
  DATAMOD                        DATE,
  PRE_ORGAO                      VARCHAR(100),
  PRE_ORGAO_RELATORIO            VARCHAR(100),
  CREDENCIAL_DEV_APP_KEY         VARCHAR(200),
  CREDENCIAL_CLIENT_ID           VARCHAR(500),
  CREDENCIAL_CLIENT_SECRET       VARCHAR(500),
  CREDENCIAL_BASIC_AUTHORIZATION VARCHAR(1000),
  JUCEMS_ACESSO_URL              VARCHAR(200),
  JUCEMS_ACESSO_CHAVE            VARCHAR(200),
  JUCEMS_ACESSO_SENHA            VARCHAR(200),
  PRE_WHATSAPP                   VARCHAR(20),
  SINTER_CLIENT_ID               VARCHAR(200),
  SINTER_CLIENT_SECRET           VARCHAR(200),
  SINTER_AMBIENTE                VARCHAR(20),
  SINTER_URL                     VARCHAR(200),
  SINTER_IBGE                    VARCHAR(10),
  SINTER_AUTO_ENVIO              VARCHAR(1),
  SINTER_EXIGENCIA_ESPECIE       VARCHAR(1),
  CONSTRAINT PK_KOV_PREFEITURA PRIMARY KEY (PRE_CODIGO)
);

CREATE GENERATOR GEN_KOV_PREFEITURA;

SET TERM ^ ;

CREATE TRIGGER KOV_PREFEITURA_BI FOR KOV_PREFEITURA
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW.PRE_CODIGO IS NULL) THEN
    NEW.PRE_CODIGO = GEN_ID(GEN_KOV_PREFEITURA, 1);
END^

SET TERM ; ^

GRANT ALL ON KOV_PREFEITURA TO ROLE SUBADMIN;
GRANT USAGE ON GENERATOR GEN_KOV_PREFEITURA TO ROLE SUBADMIN;

COMMIT;
