// Accounting lots without a database: the JSON shapes of the models, lists
// and nesting classes, the exclusion of the lots the accounting server has
// accounted, and the statement texts the lot listing and the item writer
// send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/models/reflection.h"
#include "integrations/commercial-registry/ipc_lote.h"
#include "integrations/commercial-registry/ipc_lote_dao.h"

namespace ov {
namespace {

// Returns the keys in iteration order, so comparing the result with a list checks the order as
// well as the names. The expected lists below are not alphabetical, so the comparison needs a Json
// type that keeps insertion order.
std::vector<std::string> keysOf(const Json& o) {
  std::vector<std::string> k;
  for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
  return k;
}

// The last four keys match columns that the lot query computes instead of reading from IPC_LOTE:
// the concatenated CHAVE, the CASE behind TIPOLOTE, and the constants ENT_CODIGO and
// CONTABILIZADO.
const std::vector<std::string> kLoteKeys{"ano",      "cdlote",   "datamod",   "dtfim",    "dtinicio",
                                         "idsistema", "qtdtotal", "situacao",  "tplote",   "usuario",
                                         "vltotal",  "chave",    "tipolote",  "entCodigo", "contabilizado"};
// Serves two models: the plain item in a list must show exactly these keys, and the nesting item
// class shows them after its own two. A new item field has to be added here at its place in the
// serialised order.
const std::vector<std::string> kItemKeys{
    "ano",         "anoimposto",     "cdcontacorrente", "cdentidadecontabil", "cdimposto",  "cdimpostoorigem",
    "cditem",      "cdlote",         "cdoutros",        "cdrubrica",          "cipimposto", "cipimpostoorigem",
    "competencia", "contribuinte",   "cpfCnpj",         "dtcredito",          "dtlancamento", "idcancelamento",
    "idsistema",   "numeronota",     "numeroparcela",   "observacao",         "principal",  "serienota",
    "totalparcela", "tplote",        "valorbase",       "valorparcela",       "fonte2",     "fonte1",
    "fonte",       "percFonte2",     "percFonte1",      "percFonte",          "rubrica",    "reoDescricao",
    "fonte100",    "imposto"};
const std::vector<std::string> kDetalheKeys{"ano",       "anoimpostodetalhe", "cditem",         "cditemdetalhe",
                                            "cdlote",    "cipimpostodetalhe", "idsistema",      "tplote",
                                            "valorparceladetalhe", "impostodetalhe", "competencia"};

// A nesting class writes its own keys first and the inherited ones after them. The first list is
// taken by value because it is extended and returned.
std::vector<std::string> plus(std::vector<std::string> own, const std::vector<std::string>& inherited) {
  own.insert(own.end(), inherited.begin(), inherited.end());
  return own;
}

TEST(IpcLoteModels, EachLevelTravelsWithItsKeysAndTheNestingBelowIt) {
  // Each add method returns the position of the new element, and at() fetches it with a bounds
  // check. The variables are references into the nested arrays, so what is set on them later
  // appears in the wrapper's JSON.
  TIpcLoteDetalheClass wrapper;
  TIpcLoteDetalhe& lote = wrapper.FipcLoteDetalheArray.at(static_cast<size_t>(wrapper.addIpcLoteDetalheArray()));
  lote.Fcdlote = 5;
  TIpcItemDetalheClass& item = lote.FipcItemDetalheClassArray.at(static_cast<size_t>(lote.addIpcItemDetalheArray()));
  item.Fcpf_cnpj = "123";
  item.Fperc_fonte = 12.5;
  item.FipcItemDetalheArray.at(static_cast<size_t>(item.addIpcItemDetalheArray())).Fcditemdetalhe = 9;

  const Json j = wrapper.ToJson();
  EXPECT_EQ(keysOf(j), (std::vector<std::string>{"paginacao", "ipcLoteDetalheArray"}));
  // A paging block that was never set still travels as a key with null; the key is not dropped.
  EXPECT_TRUE(j["paginacao"].is_null());
  const Json& l = j["ipcLoteDetalheArray"][0];
  EXPECT_EQ(keysOf(l), plus({"paginacao", "ipcItemDetalheClassArray"}, kLoteKeys));
  EXPECT_TRUE(l["paginacao"].is_null());
  EXPECT_EQ(l["cdlote"], 5);
  const Json& i = l["ipcItemDetalheClassArray"][0];
  EXPECT_EQ(keysOf(i), plus({"paginacao", "ipcItemDetalheArray"}, kItemKeys));
  EXPECT_EQ(i["cpfCnpj"], "123");
  EXPECT_EQ(i["percFonte"], 12.5);
  // An untouched tax kind has to come out as null and not as 0, because 0 is a real kind,
  // Contribuição de Melhoria.
  EXPECT_TRUE(i["cipimposto"].is_null());  // no kind given
  const Json& d = i["ipcItemDetalheArray"][0];
  EXPECT_EQ(keysOf(d), kDetalheKeys);
  EXPECT_EQ(d["cditemdetalhe"], 9);

  // Read back, the nesting comes whole; keys of no field are ignored.
  Json body = l;
  body["desconhecida"] = 1;
  // The body is a copy of the lot's JSON with one unknown key added, so this shows that reading
  // tolerates extra keys and rebuilds both levels below the lot.
  const auto back = TLibRtti::CreateFromJson<TIpcLoteDetalhe>(body);
  ASSERT_EQ(back->FipcItemDetalheClassArray.size(), 1u);
  EXPECT_EQ(back->FipcItemDetalheClassArray[0].Fcpf_cnpj, "123");
  EXPECT_EQ(back->FipcItemDetalheClassArray[0].FipcItemDetalheArray.at(0).Fcditemdetalhe, 9);

  // Count is the number of lots held here, while TotalPage comes from the paging block and is 0
  // without one.
  EXPECT_EQ(wrapper.Count(), 1);
  EXPECT_EQ(wrapper.TotalPage(), 0);
  // With one lot held, total 3 and page 1, the answer must be 3. The three values are chosen so
  // that returning the count or the page would fail.
  wrapper.Fpaginacao = Json{{"total", 3}, {"page", 1}};
  EXPECT_EQ(wrapper.TotalPage(), 3);
  lote.clearIpcItemDetalheArray();
  EXPECT_TRUE(lote.FipcItemDetalheClassArray.empty());
}

TEST(IpcLoteModels, ListsNameTheirArrayAndShowThePagingBlockOnlyWhenOneIsSet) {
  TIpcItemArrayList list;
  // An empty list still carries both keys, with null for the paging and an empty array instead of
  // null for the rows.
  EXPECT_EQ(list.ToJson(), Json::parse(R"({"paginacao":null,"ipcItemArray":[]})"));
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.TotalPage(), 0);

  std::vector<std::unique_ptr<TIpcItem>> rows;
  rows.push_back(std::make_unique<TIpcItem>());
  // Kind 0 is set explicitly so that a writer treating zero as absent would fail the check on
  // cipimposto below.
  rows.back()->Fcipimposto = 0;
  // The list takes over the rows through the move; from here they are reached through
  // GetIpcItemArray.
  list.SetIpcItemArray(std::move(rows));
  list.Fpaginacao = std::make_unique<TPaginacao>();
  list.Fpaginacao->Ftotal = 4;
  const Json j = list.ToJson();
  EXPECT_EQ(keysOf(j), (std::vector<std::string>{"paginacao", "ipcItemArray"}));
  EXPECT_EQ(keysOf(j["ipcItemArray"][0]), kItemKeys);
  EXPECT_EQ(j["ipcItemArray"][0]["cipimposto"], 0);
  EXPECT_EQ(list.TotalPage(), 4);
  // The search interface hands out the very object the list owns, not a copy, so the pointers are
  // compared and not the contents.
  EXPECT_EQ(static_cast<const IModelSearchList&>(list).Model(0), list.GetIpcItemArray()[0].get());

  EXPECT_EQ(keysOf(TIpcLoteArrayList().ToJson()), (std::vector<std::string>{"paginacao", "ipcLoteArray"}));
  EXPECT_EQ(keysOf(TIpcItemDetalheArrayList().ToJson()),
            (std::vector<std::string>{"paginacao", "ipcItemDetalheArray"}));
}

TEST(IpcLoteModels, TaxKindNames) {
  // The codes run from 0 to 9 without a gap. The names are compared as text by EXPECT_STREQ, since
  // equal literals need not share an address.
  const std::vector<std::pair<int, const char*>> names{
      {0, "Contribuição de Melhoria"}, {1, "IPTU"},           {2, "ITBI"},          {3, "ISS"},
      {4, "Alvará"},                   {5, "Outros"},         {6, "Dívida Ativa"},  {7, "Acordo de Dívida"},
      {8, "Iss Retroativo"},           {9, "Acordo de Débitos"}};
  for (const auto& [code, name] : names) EXPECT_STREQ(NomeTipoImposto(code), name) << code;
  // Codes just outside both ends and the null sentinel give a null pointer, not an empty text, so
  // a caller has to test the result before building a string from it.
  for (int other : {-1, 10, kNullSentinel}) EXPECT_EQ(NomeTipoImposto(other), nullptr) << other;
}

// The accounting server's rows as they are loaded from its answer.
TMemTable accounted(const std::vector<std::pair<Value, Value>>& rows) {
  // Both columns are declared as Double, which is why the cases give whole codes such as 5.0,
  // while the exclusion text must show them as 5.
  db::ResultTable t;
  t.addColumn(db::Column{"cdlote", "", "", db::ColumnType::Double});
  t.addColumn(db::Column{"tplote", "", "", db::ColumnType::Double});
  for (const auto& [cd, tp] : rows) t.addRow({cd, tp});
  return TMemTable(std::move(t));
}

// The code alone does not identify a lot: if lot 5 of type 2 is accounted, lot 5 of type 1 must
// stay listed. The exclusion therefore has one NOT clause per type, with that type's codes inside.
// In the last case (5,1), (7,3), (5,1), (6,1) become '5','6' under type 1 and '7' under type 3;
// the repeated 5 is written once, and the row of type 9 adds no clause.
TEST(IpcLoteExclusion, LeavesOutALotOnlyWhenItsCodeAndTypeWereAnsweredTogether) {
  struct Case {
    const char* name;
    std::vector<std::pair<Value, Value>> rows;
    std::string exclusion;
  };
  const std::vector<Case> cases{
      {"none", {}, ""},
      {"one", {{Value(5.0), Value(2.0)}}, " and  NOT( IL.CDLOTE IN ('5') AND  il.tplote = 2  )"},
      {"repeated and mixed",
       {{Value(5.0), Value(1.0)}, {Value(7.0), Value(3.0)}, {Value(5.0), Value(1.0)}, {Value(6.0), Value(1.0)},
        {Value("8"), Value(9.0)}},
       " and  NOT( IL.CDLOTE IN ('5','6') AND  il.tplote = 1  ) and  NOT( IL.CDLOTE IN ('7') AND  il.tplote = 3  )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMemTable rows = accounted(c.rows);
    EXPECT_EQ(TIpcLoteDAO::getExclusao(rows), c.exclusion);
  }
}

TEST(IpcLoteExclusion, ACodeThatIsNoIntegerIsAMalformedAnswer) {
  // The codes are written into the SQL text between quotes, so a text with quotes, a fraction, a
  // null and an empty text must each throw before a condition is built from them.
  for (const Value& bad : {Value("5') OR ('1'='1"), Value(5.5), Value(), Value("")}) {
    TMemTable rows = accounted({{bad, Value(1.0)}});
    EXPECT_THROW(TIpcLoteDAO::getExclusao(rows), std::runtime_error) << bad.asText();
  }
  // An answer lacking the expected columns must fail too, not pass as an empty exclusion that
  // would list accounted lots again. The kind of exception is left open here.
  db::ResultTable t;
  t.addColumn(db::Column{"lote", "", "", db::ColumnType::Double});
  t.addRow({Value(5.0)});
  TMemTable noColumns{std::move(t)};
  EXPECT_ANY_THROW(TIpcLoteDAO::getExclusao(noColumns));
}

TEST(IpcLoteStatements, LotQueryWithExclusionAndPeriodTest) {
  // Stops right after the year comparison, so that each expectation below can append its own year
  // and then the optional parts in the order the statement has them.
  const std::string head =
      " (  SELECT  IL.CDLOTE  , IL.IDSISTEMA  , IL.ANO  , IL.TPLOTE  , 1 ENT_CODIGO  , 'N' CONTABILIZADO  , "
      "IL.DTINICIO  , IL.DTFIM  , IL.VLTOTAL  , IL.QTDTOTAL  , IL.SITUACAO  , IL.USUARIO  , IL.DATAMOD  , "
      "(IL.CDLOTE || IL.IDSISTEMA || IL.ANO || IL.TPLOTE) CHAVE  , CASE IL.TPLOTE  WHEN 1 THEN  'L'  WHEN 2 THEN "
      " 'C'  WHEN 3 THEN  'B'  ELSE 'X'  END TIPOLOTE  FROM IPC_LOTE IL  WHERE IL.SITUACAO = 1  AND IL.IDSISTEMA "
      "= 4  AND IL.ANO = ";
  const std::string exclusion = " and  NOT( IL.CDLOTE IN ('5') AND  il.tplote = 2  )";
  // Stops before the month comparison, because the last argument decides the operator: false asks
  // for items credited in the month itself, true for items credited in earlier months.
  const std::string period =
      "             AND EXISTS(SELECT                               II.CDITEM                           FROM "
      "IPC_ITEM II                           WHERE IL.IDSISTEMA = II.IDSISTEMA                             AND "
      "IL.ANO = II.ANO                             AND IL.CDLOTE = II.CDLOTE                             AND "
      "EXTRACT(MONTH FROM II.DTCREDITO) ";
  const std::string tail = "   ORDER BY IL.CDLOTE, IL.ANO, IL.TPLOTE)";
  EXPECT_EQ(TIpcLoteDAO::getSqlLote(2024, 3, 1, exclusion, false), head + "2024" + exclusion + period + " = 3) " + tail);
  EXPECT_EQ(TIpcLoteDAO::getSqlLote(2024, 3, 1, "", true), head + "2024" + period + " < 3) " + tail);
  // With the year 2023 and the same flag the month condition disappears altogether, so that lots
  // of that year are not narrowed by credit month.
  EXPECT_EQ(TIpcLoteDAO::getSqlLote(2023, 3, 1, "", true), head + "2023" + tail);
}

TEST(IpcLoteStatements, ItemWriterKeepsTaxKindZeroAndWritesUnderTheLotsIdentity) {
  TIpcItem item;
  item.Fidsistema = 4;
  item.Ftplote = 1;
  item.Fcdlote = 5;
  // Zero must reach the statement as 0. The fields left unset around it become Null, or 0.00 for
  // VALORBASE.
  item.Fcipimposto = 0;
  item.Fcompetencia = 3;
  item.Fvalorparcela = 10.5;
  // The day comes first here, and the statement must carry the month first: 10 March becomes
  // '03/10/2024'. Both numbers are valid months, so a missing swap would otherwise go unnoticed.
  item.Fdtcredito = "10/03/2024";
  item.Fcontribuinte = "O'Brien";
  // The year is the second argument, not a field of the item. Amounts get two decimals, 10.5
  // becoming 10.50, and the quote in the name is doubled. CDITEM is Null for a new item, and
  // RETURNING hands back the key the row ended up with.
  EXPECT_EQ(TIpcItemDAO::getSqlAppendEdit(item, 2024),
            " UPDATE OR INSERT INTO IPC_ITEM (  IDSISTEMA,  ANO,  TPLOTE,  CDLOTE,  CDITEM,  COMPETENCIA,  CIPIMPOSTO, "
            " CDIMPOSTO,  ANOIMPOSTO,  VALORBASE,  VALORPARCELA,  NUMEROPARCELA,  TOTALPARCELA,  DTLANCAMENTO,  "
            "CONTRIBUINTE,  CPF_CNPJ,  CDRUBRICA,  CDCONTACORRENTE,  CDENTIDADECONTABIL,  DTCREDITO,  OBSERVACAO,  "
            "CIPIMPOSTOORIGEM,  CDIMPOSTOORIGEM,  CDOUTROS,  PRINCIPAL,  IDCANCELAMENTO)  VALUES (  4, 2024, 1, 5, "
            "Null, 3,0, Null, null,0.00,10.50,Null, Null, null, 'O''Brien', null, Null, null,null,'03/10/2024', "
            "null, null,null,null,null,null) MATCHING (  IDSISTEMA,  ANO,  TPLOTE,  CDLOTE,  CDITEM)  RETURNING     "
            " CDLOTE,        CDITEM   ");
  // The counterpart of the zero above: the sentinel has to be written as null. The searched piece
  // starts at the month 3, which pins it to the tax kind's position.
  item.Fcipimposto = kNullSentinel;  // a JSON null
  EXPECT_NE(TIpcItemDAO::getSqlAppendEdit(item, 2024).find(" 3,null, Null,"), std::string::npos);
}

TEST(IpcLoteStatements, LotWriterUsesTheContextYearAndUser) {
  TIpcLote lote;
  lote.Fcdlote = kNullSentinel;
  lote.Fidsistema = 4;
  lote.Ftplote = 2;
  // Deliberately differs from the year passed below. The expected text has 2024, so the lot's own
  // year must not reach the statement.
  lote.Fano = 1999;
  // An ISO date this time, and it too must be written month first, as '03/01/2024'.
  lote.Fdtinicio = "2024-03-01";
  lote.Fvltotal = 1234.5;
  lote.Fsituacao = 0;
  // The 7 is the user passed in and lands in USUARIO. The status 0 stays 0, while the unset code
  // becomes Null, so a zero and a missing number remain distinct.
  EXPECT_EQ(TIpcLoteDAO::getSqlAppendEdit(lote, 2024, 7),
            " UPDATE OR INSERT INTO IPC_LOTE (      CDLOTE,      IDSISTEMA,      ANO,      TPLOTE,      DTINICIO,   "
            "   DTFIM,      VLTOTAL,      QTDTOTAL,      SITUACAO,      USUARIO,      DATAMOD)  VALUES ( Null, 4, "
            "2024, 2, '03/01/2024', null, 1234.50, Null, 0, 7,      CURRENT_DATE)  MATCHING (      CDLOTE,      "
            "IDSISTEMA,      ANO,      TPLOTE)  RETURNING      CDLOTE   ");
}

}  // namespace
}  // namespace ov
