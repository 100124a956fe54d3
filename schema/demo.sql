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

/* The municipality's record; its code comes from the generator (1). */
INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME, PRE_RUA, PRE_NUMERO, PRE_BAIRRO, PRE_CIDADE, PRE_ESTADO, PRE_CEP,
                            PRE_CNPJ, PRE_EMAIL, PRE_CMUNICIPIO, DATAMOD)
VALUES (NULL, 'Prefeitura Municipal de São Vicente do Vale', 'Rua das Acácias', 100, 'Centro', 'São Vicente do Vale',
        'MS', '79000-000', '00.000.000/0001-91', 'contato@example.org', '5000000', '2024-01-15');

COMMIT;
