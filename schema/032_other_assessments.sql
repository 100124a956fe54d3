/* KOV_OUT_LANC: the assessments of the municipality's other taxes, one row
   per assessment, keyed by the tax's code and year as configured in
   KOV_OUTROS and the assessment number. Its instalments are in
   KOV_OLA_PARCELAS, its taxpayer (COB_CODIGO) in KOV_CONTRIBUINTES.
   ARQUIVO names the file an assessment was registered from; the server
   only reads it. */

CREATE TABLE KOV_OUT_LANC (
  CIP_CODIGO                INTEGER NOT NULL,
  CIP_ANO                   INTEGER NOT NULL,
  OLA_CODIGO                INTEGER NOT NULL,
  OLA_ALIQUOTA              NUMERIC(15,4),
  OLA_VBASE                 NUMERIC(15,2),
  OLA_VALOR                 NUMERIC(15,2),
  OLA_JURO                  NUMERIC(15,2),
  OLA_MULTA                 NUMERIC(15,2),
  OLA_TAXA                  NUMERIC(15,2),
  OLA_DESCONTO              NUMERIC(15,2),
  OLA_DTLANCAMENTO          DATE,
  COB_CODIGO                INTEGER,
  COB_CODIGO_REQUERENTE     INTEGER,
  OLA_DESCRICAO             VARCHAR(1000),
  OLA_VALORPAGO             NUMERIC(15,2),
  IMO_CODIGO                INTEGER,
  OLA_DAMIMPRESSA           INTEGER,
  OLA_IRRFVALOR             NUMERIC(15,2),
  OLA_NRCONTROLE            VARCHAR(30),
  OLA_ISENTO                VARCHAR(1),
  CDCONTRATO                INTEGER,
  OLA_NCONTROLEIMP          INTEGER,
  OLA_ATIVA                 VARCHAR(1),
  USUARIO                   INTEGER,
  DATAMOD                   DATE,
  OLA_MOTIVO_CANCELAMENTO   INTEGER,
  OLA_DTCANCELAMENTO        DATE,
  OLA_VTOTAL                NUMERIC(15,2),
  OLA_CORRECAO              NUMERIC(15,2),
  OLA_DTIMPRESSAO           DATE,
  CODIGO_SISTEMA_ANTERIOR   VARCHAR(50),
  OLA_METRAGEM              NUMERIC(15,2),
  CIP_CODIGO_ORIGEM         INTEGER,
  OLA_ANO_ORIGEM            INTEGER,
  OLA_CODIGO_ORIGEM         INTEGER,
  OLA_TXLIXO_IMOVEL_RURAL   VARCHAR(1),
  OLA_NCONTROLE_CANC        INTEGER,
  OLA_TXLIXO_DT_HORA_GERADA VARCHAR(30),
  ARQUIVO                   VARCHAR(200),
  CONSTRAINT PK_KOV_OUT_LANC PRIMARY KEY (CIP_CODIGO, CIP_ANO, OLA_CODIGO)
);

CREATE INDEX IDX_KOV_OUT_LANC_COB ON KOV_OUT_LANC (COB_CODIGO);
CREATE INDEX IDX_KOV_OUT_LANC_DTLANC ON KOV_OUT_LANC (OLA_DTLANCAMENTO);
CREATE INDEX IDX_KOV_OUT_LANC_DTCANC ON KOV_OUT_LANC (OLA_DTCANCELAMENTO);

GRANT ALL ON KOV_OUT_LANC TO ROLE SUBADMIN;

COMMIT;
