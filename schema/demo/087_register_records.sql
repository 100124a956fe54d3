/* Demo rows of the register records a tax data package carries: the
   registry type code of property type 1, the tax condition of the demo
   urban properties (7 taxed, 8 exempt), an estate with its representative
   on the demo taxpayer 3, and a stored remittance (id 1) that the marking
   route can stamp (GET .../esfinge/setIdRemessa/2024/03/1). */

UPDATE KOV_TIPOS_IMOVEL SET TPI_TIPO = '01' WHERE TPI_CODIGO = 1;
UPDATE KOV_IMOVEL SET IMO_LANCTRIBUTOS = 0, TPI_CODIGO = 1 WHERE IMO_CODIGO = 7;
UPDATE KOV_IMOVEL SET IMO_LANCTRIBUTOS = 2 WHERE IMO_CODIGO = 8;
UPDATE KOV_CONTRIBUINTES SET INDICATIVO_ESPOLIO = 'S', TIPO_REPRESENTANTE_ESPOLIO = 1,
                             NOME_REPRESENTANTE_ESPOLIO = 'Joana Souza'
 WHERE COB_CODIGO = 3;

INSERT INTO ESFINGE_REMESSA (ID, WS_PROTOCOLO, AMBIENTE) VALUES (1, 'DEMO-0001', 0);
SET GENERATOR GEN_ESFINGE_REMESSA TO 1;

COMMIT;
