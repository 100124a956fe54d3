/* A management unit configured for the reporting service (unit 10, the
   municipality's executive), with placeholder tokens. */

INSERT INTO ESFINGE_CONFIG (COD_UG, NOME, CNPJ, NOME_UA, NOME_UG, SITUACAO, DATA_INICIO, DATA_TERMINO,
                            TOKEN_HOMOLOGACAO, TOKEN_PRODUCAO, AMBIENTE)
VALUES (10, 'Prefeitura Municipal de São Vicente do Vale', '00.000.000/0001-91', 'Poder Executivo',
        'Prefeitura Municipal', 'ATIVA', '2024-01-01', NULL, 'token-homologacao-demo', 'token-producao-demo', 0);

COMMIT;
