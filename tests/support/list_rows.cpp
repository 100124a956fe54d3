/*
 * Builds Firebird EXECUTE BLOCK statements that fill tables for listing tests, and counts the rows
 * in a listing's JSON answer. The two builders only return text, which the caller has to run. Most
 * values derive from the loop counter I, so the same row count gives the same data. Rows that
 * others refer to are written first, with UPDATE OR INSERT so that existing ones are tolerated.
 */
#include "tests/support/list_rows.h"

#include "platform/core/json.h"

namespace ov::test {

// Fills KOV_CONTRIBUINTES first, then puts `rows` rows into KOV_OUT_LANC that refer to it by
// COB_CODIGO. With zero rows the second loop does nothing, but one KOV_CONTRIBUINTES row is still
// written.
std::string assessmentDetailsSql(int rows) {
  const std::string n = std::to_string(rows);
  // Both loops use the same integer division, so each reference finds its row: 10 rows need 10 / 4
  // + 1 = 3 contributors, and rows 1 to 3 point to 1, rows 4 to 7 to 2, rows 8 to 10 to 3. Odd
  // contributors get FIS_CPF and even ones JUR_CNPJ. The three amounts of a row agree, as 150.5 +
  // 50 = 200.5 for row 250. ARQUIVO changes every 500 rows: 499 is in "lote-0.txt", 500 in
  // "lote-1.txt".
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

// Writes single rows with code 1 into the lookup tables and 200 contributors, then `rows` rows
// into KOV_IMOVEL, each with one KOV_TERRENO row. The contributor count is fixed because
// COB_CODIGO is MOD(I, 200) + 1, which stays within 1 to 200: row 199 refers to 200 and row 200 to
// 1. Changing one of these numbers means changing the other.
std::string geoPropertiesSql(int rows) {
  const std::string n = std::to_string(rows);
  // CTMGEO_DETALHE varies so that readers meet text that is not JSON as well. The test for 5 comes
  // before the one for 7, so row 35 takes the first branch, row 14 gets "sem json 14", and row 11
  // gets an object with zona "Z2" and sublote "11". Multiples of 4 get no KOV_PREDIO rows and the
  // others three, so 8 rows give 6 * 3 = 18 of them.
  return "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN "
         "UPDATE OR INSERT INTO KOV_DISTRITO (DIS_CODIGO, DIS_DESCRICAO) VALUES (1, 'Sede') MATCHING (DIS_CODIGO); "
         "UPDATE OR INSERT INTO KOV_SETOR (DIS_CODIGO, SET_CODIGO, SET_DESCRICAO) VALUES (1, 1, 'Setor Central') "
         "MATCHING (DIS_CODIGO, SET_CODIGO); "
         "UPDATE OR INSERT INTO KOV_BAIRRO (BAI_CODIGO, BAI_DESCRICAO) VALUES (1, 'Centro') MATCHING (BAI_CODIGO); "
         "UPDATE OR INSERT INTO KOV_LOGRADOURO (LOG_CODIGO, LOG_DESCRICAO, BAI_CODIGO) VALUES (1, 'Rua dos Ipês', 1) "
         "MATCHING (LOG_CODIGO); "
         "UPDATE OR INSERT INTO SRV_TIPO_LOGRADOURO (ID, DESCRICAO) VALUES (1, 'Rua') MATCHING (ID); "
         "UPDATE OR INSERT INTO KOV_LOTEAMENTO (ID, BAI_CODIGO, NOME) VALUES (1, 1, 'Residencial das Flores') "
         "MATCHING (ID); "
         "UPDATE OR INSERT INTO KOV_TIPOS_UTILIZACAO_IMOVEL (TUI_CODIGO, TUI_TIPO, TUI_DESCRICAO) "
         "VALUES (1, 'R', 'Residencial') MATCHING (TUI_CODIGO); "
         "UPDATE OR INSERT INTO KOV_CONDOMINIO (COND_CODIGO, COND_DESCRICAO) VALUES (1, 'Edifício Aurora') "
         "MATCHING (COND_CODIGO); "
         "WHILE (I <= 200) DO BEGIN "
         "UPDATE OR INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, JUR_FANTASIA, COB_PESSOA, FIS_CPF, JUR_CNPJ, "
         "LOG_CODIGO, COB_NUM, BAI_CODIGO) VALUES (:I, 'Contribuinte ' || :I, IIF(MOD(:I, 2) = 0, 'Fantasia ' || :I, "
         "NULL), IIF(MOD(:I, 2) = 1, 1, 2), '000.000.001-91', '00.000.000/0001-91', 1, :I, 1) MATCHING (COB_CODIGO); "
         "I = I + 1; END "
         "I = 1; WHILE (I <= " + n + ") DO BEGIN "
         "INSERT INTO KOV_IMOVEL (IMO_CODIGO, IMO_INSCRICAO, IMO_STATUS, DIS_CODIGO, SET_CODIGO, IMO_QUADRA, IMO_LOTE, "
         "IMO_UNIDADE, LOG_CODIGO, IMO_TIPO_LOGRADOURO, IMO_NUMERO, IMO_COMPLEMENTO, BAI_CODIGO, ID_LOTEAMENTO, "
         "COND_CODIGO, IMO_ALIQUOTA, COB_CODIGO, TUI_CODIGO, IMO_AREA_CONSTRUCAO, CODIGO_EXTERNO, CTMGEO_DETALHE, "
         "IMO_DATA_CADASTRO, DATAMOD, DATA_SYNC) "
         "VALUES (:I, '01.01.' || :I, 'A', 1, 1, MOD(:I, 90), :I, 1, 1, 1, :I, 'Casa', 1, 1, 1, 1.5, "
         "MOD(:I, 200) + 1, 1, 120.5, 'EXT' || :I, "
         "IIF(MOD(:I, 5) = 0, '', IIF(MOD(:I, 7) = 0, 'sem json ' || :I, "
         "'{\"zona\":\"Z' || MOD(:I, 9) || '\",\"sublote\":\"' || :I || '\",\"secao\":\"2\",\"lado\":\"E\",' || "
         "'\"informacaoComplementar\":\"Esquina com a Avenida Brasil, portão azul\",\"apto\":null,\"bloco\":null,' || "
         "'\"garagem\":\"S\",\"testadaSecundaria\":12.5,\"areaUnidade\":80.25,\"numeroUnidades\":3,' || "
         "'\"pavimentacao\":\"1\",\"descricaoPavimentacao\":\"Asfalto\",\"redeEsgoto\":\"1\",' || "
         "'\"descricaoRede\":\"Sim\",\"situacao\":\"2\",\"descricaoSituacao\":\"Meio de quadra\"}')), "
         "DATE '2020-03-01', DATE '2024-01-10', DATE '2024-01-10'); "
         "INSERT INTO KOV_TERRENO (IMO_CODIGO, TER_AREA, TER_TRIBUTADO, TER_ESQUERDO, TER_DIREITO) "
         "VALUES (:I, 360, 12, 30, 30.5); "
         "IF (MOD(:I, 4) <> 0) THEN BEGIN "
         "INSERT INTO KOV_PREDIO (IMO_CODIGO, PRD_UNIDADE, PRD_AREA, PRD_ANOCONSTRUCAO, USUARIO, DATAMOD) "
         "VALUES (:I, 1, 60.1234, 2001, 1, DATE '2024-01-10'); "
         "INSERT INTO KOV_PREDIO (IMO_CODIGO, PRD_UNIDADE, PRD_AREA, PRD_ANOCONSTRUCAO, USUARIO, DATAMOD) "
         "VALUES (:I, 2, 45.5, 2010, 1, DATE '2024-01-10'); "
         "INSERT INTO KOV_PREDIO (IMO_CODIGO, PRD_UNIDADE, PRD_AREA, PRD_ANOCONSTRUCAO, USUARIO, DATAMOD) "
         "VALUES (:I, 3, 14.9, 2020, 1, DATE '2024-01-10'); "
         "END "
         "I = I + 1; END END";
}

// Zero can mean an empty list, but also text that is not JSON or an answer without the expected
// members.
size_t rowsOf(const std::string& body) {
  const Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.contains("data")) return 0;
  const Json& data = j["data"];
  // Two shapes are counted: {"data":[1,2]} gives 2, and {"data":{"modelArray":[1,2,3]}} gives 3.
  if (data.is_array()) return data.size();
  return data.contains("modelArray") ? data["modelArray"].size() : 0;
}

}  // namespace ov::test
