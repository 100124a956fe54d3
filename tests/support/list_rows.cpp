#include "tests/support/list_rows.h"

namespace ov::test {

std::string assessmentDetailsSql(int rows) {
  const std::string n = std::to_string(rows);
  return "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN "
         "WHILE (I <= " + n + " / 4 + 1) DO BEGIN "
         "UPDATE OR INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_RUA, COB_COMPLEMENTO, COB_BAIRRO, "
         "COB_CIDADE, COB_ESTADO, COB_PESSOA, COB_NUM, PRE_CODIGO, FIS_CPF, JUR_CNPJ, JUR_OBS) "
         "VALUES (:I, 'Comércio de Materiais ' || :I || ' Ltda', 'Rua das Acácias', 'Sala ' || MOD(:I, 90), "
         "'Centro', 'São Vicente do Vale', 'MS', IIF(MOD(:I, 2) = 1, 1, 2), :I, 1, "
         "IIF(MOD(:I, 2) = 1, '123.456.789-09', NULL), IIF(MOD(:I, 2) = 0, '00.000.000/0001-91', NULL), "
         "'cadastrato via inscrição de divida ISS simples nacional') MATCHING (COB_CODIGO); "
         "I = I + 1; END "
         "I = 1; WHILE (I <= " + n + ") DO BEGIN "
         "INSERT INTO KOV_OUT_LANC (CIP_CODIGO, CIP_ANO, OLA_CODIGO, OLA_ALIQUOTA, OLA_VBASE, OLA_VALOR, OLA_JURO, "
         "OLA_MULTA, OLA_TAXA, OLA_DESCONTO, OLA_DTLANCAMENTO, COB_CODIGO, OLA_DESCRICAO, OLA_VALORPAGO, "
         "OLA_DAMIMPRESSA, OLA_IRRFVALOR, OLA_NRCONTROLE, OLA_ISENTO, OLA_ATIVA, USUARIO, DATAMOD, OLA_VTOTAL, "
         "OLA_TXLIXO_IMOVEL_RURAL, ARQUIVO) "
         "VALUES (7, 2024, :I, 1, 150.5 + MOD(:I, 100), 150.5 + MOD(:I, 100), 0, 0, 0, 0, "
         "DATEADD(MOD(:I, 365) DAY TO DATE '2024-01-01'), :I / 4 + 1, "
         "'cadastrato via inscrição de divida ISS simples nacional - file: lote-' || (:I / 500) || '.txt', 0, 0, 0, "
         "'SN' || :I, 'N', 'S', 1, DATE '2024-06-01', 150.5 + MOD(:I, 100), 'N', 'lote-' || (:I / 500) || '.txt'); "
         "I = I + 1; END END";
}

}  // namespace ov::test
