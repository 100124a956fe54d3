/* People for the people-registry synchronisation (PESSOAS): a company, a
   person, a company with only its trade name, and a row whose document is
   not a valid CPF (refused before sending). */

INSERT INTO PESSOAS (CODIGO, CNPJ_CPF, NOME, NOME_FANTASIA, RUA, NUMERO, COMPLEMENTO, BAIRRO, CIDADE, ESTADO, CEP,
                     EMAIL, TELEFONE, IE, STATUS, DATA_CADASTRO, DATA_CAD_ALTERACAO)
VALUES (1, '11.222.333/0001-81', 'Comércio de Materiais Vale Ltda', 'Materiais Vale', 'Avenida Brasil', 1200,
        'Sala 3', 'Centro', 'São Vicente do Vale', 'MS', '79000-100', 'compras@example.org', '(67) 3321-4455',
        '28.345.678-9', 'A', '2023-05-02', '2024-11-20 10:15:00');
INSERT INTO PESSOAS (CODIGO, CNPJ_CPF, NOME, RUA, NUMERO, BAIRRO, CIDADE, ESTADO, CEP, EMAIL, TELEFONE, STATUS,
                     DATA_CADASTRO)
VALUES (2, '529.982.247-25', 'Maria da Conceição Souza', 'Rua das Palmeiras', 45, 'Jardim Primavera',
        'São Vicente do Vale', 'MS', '79000-200', 'maria@example.org', '(67) 99876-5432', 'A', '2024-02-10');
INSERT INTO PESSOAS (CODIGO, CNPJ_CPF, NOME_FANTASIA, CIDADE, ESTADO, STATUS, DATA_CADASTRO)
VALUES (3, '04252011000110', 'Oficina do Zé', 'São Vicente do Vale', 'MS', 'I', '2025-01-08');
INSERT INTO PESSOAS (CODIGO, CNPJ_CPF, NOME, CIDADE, ESTADO, DATA_CADASTRO)
VALUES (4, '123.456.789-00', 'Cadastro com CPF digitado errado', 'São Vicente do Vale', 'MS', '2024-06-30');

COMMIT;
