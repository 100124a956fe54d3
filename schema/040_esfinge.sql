/* The state audit court's reporting service.
   ESFINGE_CONFIG: one row per management unit that reports to the service:
   its code, names, status, validity and the two tokens the service issued to
   it (homologation and production); AMBIENTE 1 makes a production server log
   the unit in with its homologation token.
   ESFINGE_REMESSA: one row per submission the service accepted, matched on
   its registration code (WS_PROTOCOLO); the key comes from its generator.
   The tax data submission writes the period (ANO, MES) of a package and,
   when it is cancelled, the CANCEL_ columns. */

CREATE TABLE ESFINGE_CONFIG (
  COD_UG            INTEGER NOT NULL,
  NOME              VARCHAR(150),
  CNPJ              VARCHAR(18),
  NOME_UA           VARCHAR(150),
  NOME_UG           VARCHAR(150),
  SITUACAO          VARCHAR(30),
  DATA_INICIO       DATE,
  DATA_TERMINO      DATE,
  TOKEN_HOMOLOGACAO VARCHAR(500),
  TOKEN_PRODUCAO    VARCHAR(500),
  AMBIENTE          INTEGER,
  CONSTRAINT PK_ESFINGE_CONFIG PRIMARY KEY (COD_UG)
);

CREATE TABLE ESFINGE_REMESSA (
  ID                INTEGER NOT NULL,
  ID_REMESSA_ONLINE INTEGER,
  WS_PROTOCOLO      VARCHAR(100),
  WS_USUARIO        INTEGER,
  WS_DATA_RECEPCAO  TIMESTAMP,
  AMBIENTE          INTEGER,
  ANO               INTEGER,
  MES               INTEGER,
  CANCEL_DATE       TIMESTAMP,
  CANCEL_USER       INTEGER,
  CANCEL_MOTIVO     VARCHAR(500),
  CONSTRAINT PK_ESFINGE_REMESSA PRIMARY KEY (ID)
);

CREATE INDEX IX_ESFINGE_REMESSA_PROTOCOLO ON ESFINGE_REMESSA (WS_PROTOCOLO);

CREATE GENERATOR GEN_ESFINGE_REMESSA;

SET TERM ^ ;

CREATE TRIGGER ESFINGE_REMESSA_BI FOR ESFINGE_REMESSA
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW.ID IS NULL) THEN
    NEW.ID = GEN_ID(GEN_ESFINGE_REMESSA, 1);
END^

SET TERM ; ^

GRANT ALL ON ESFINGE_CONFIG TO ROLE SUBADMIN;
GRANT ALL ON ESFINGE_REMESSA TO ROLE SUBADMIN;
GRANT USAGE ON GENERATOR GEN_ESFINGE_REMESSA TO ROLE SUBADMIN;

COMMIT;
