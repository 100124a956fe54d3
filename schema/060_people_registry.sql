/* PESSOAS: the people the tax database knows (taxpayers and suppliers), one
   row per person, which the server sends to the suite's people registry.
   CNPJ_CPF holds the document as typed, with or without its punctuation;
   STATUS 'A' marks an active person and any other letter a barred one
   (blank: not known). DATA_CADASTRO and DATA_CAD_ALTERACAO tell when a row
   was created and last changed, so a synchronisation can take only what
   changed since a day. The server only reads this table. */

CREATE TABLE PESSOAS (
  CODIGO                    INTEGER NOT NULL,
  CNPJ_CPF                  VARCHAR(20),
  NOME                      VARCHAR(200),
  NOME_FANTASIA             VARCHAR(200),
  RUA                       VARCHAR(100),
  NUMERO                    INTEGER,
  COMPLEMENTO               VARCHAR(100),
  BAIRRO                    VARCHAR(100),
  CIDADE                    VARCHAR(100),
  ESTADO                    VARCHAR(2),
  CEP                       VARCHAR(10),
  EMAIL                     VARCHAR(200),
  TELEFONE                  VARCHAR(30),
  IE                        VARCHAR(30),
  STATUS                    VARCHAR(1),
  DATA_CADASTRO             DATE,
  DATA_CAD_ALTERACAO        TIMESTAMP,
  CONSTRAINT PK_PESSOAS PRIMARY KEY (CODIGO)
);

GRANT ALL ON PESSOAS TO ROLE SUBADMIN;

COMMIT;
