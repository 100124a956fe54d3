/* Demo rows for the database that scripts/run creates; the tests do not load
   them. The demo login is DEMO (or demo@example.org); its stored password
   hash is the MD5 of "demo". Its database user is S4DEMO, and on a database
   opened without a server (where no login is ever refused, so the server
   never provisions users) it needs its role granted here. */

INSERT INTO KOV_USUARIO (USU_CODIGO, USU_USUARIO, USU_EMAIL, USU_CPF, USU_SENHAMD5, USU_DESABILITADO)
VALUES (1, 'DEMO', 'demo@example.org', '52998224725', 'FE01CE2A7FBAC8FAFAED7C982A04E229', 'N');
INSERT INTO KOV_USUARIO (USU_CODIGO, USU_USUARIO, USU_EMAIL, USU_CPF, USU_SENHAMD5, USU_DESABILITADO)
VALUES (2, 'JOSÉ#FISCAL', 'jose@example.org', NULL, 'FE01CE2A7FBAC8FAFAED7C982A04E229', 'N');
INSERT INTO KOV_USUARIO (USU_CODIGO, USU_USUARIO, USU_EMAIL, USU_CPF, USU_SENHAMD5, USU_DESABILITADO)
VALUES (3, 'ANTIGO', 'antigo@example.org', NULL, 'FE01CE2A7FBAC8FAFAED7C982A04E229', 'S');

INSERT INTO ENTIDADE_OMBRIAL (ENT_CODIGO, SRV_CODIGO, ID_SISTEMA, IP, PORTA)
VALUES (1, NULL, 2, '127.0.0.1', 20020);

GRANT SUBADMIN TO S4DEMO;
GRANT SUBADMIN TO S4JOSEFISCAL;

COMMIT;
