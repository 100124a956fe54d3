// Statement texts of the register records and the order of the remittance
// marking and clearing (no database).
#include <gtest/gtest.h>

#include <regex>

#include "platform/core/concat.h"
#include "reporting/submission/esfinge_mensagens.h"
#include "reporting/submission/records/cadastros.h"
#include "reporting/submission/records/lancamentos_creditos_tributarios.h"
#include "reporting/submission/remessa.h"
#include "tests/reporting/period_request.h"
#include "tests/support/recording_connection.h"
#include "tests/support/test_helpers.h"

using ov::test::periodo;

namespace ov {
namespace {

// Makes a DAO over the given request, with null for the other two arguments, which is enough
// because the tests here just ask it for statement text. The request is passed by reference, and
// callers keep it in scope as long as the DAO.
template <class DAO>
std::unique_ptr<DAO> bound(TRequestContent& req) {
  auto dao = std::make_unique<DAO>();
  dao->setObjectcs(nullptr, nullptr, RequestRef(req));
  return dao;
}

// "TABLE.COLUMN" a statement writes, or "# hint" for a progress hint.
std::string label(const std::string& sql) {
  if (sql.rfind("# ", 0) == 0) return sql;
  // The search takes the leftmost match, so a MERGE yields the table after MERGE INTO and not the
  // word after its later "UPDATE SET". The \s+ also covers the two spaces in "UPDATE
  // KOV_CONTRIBUINTES".
  static const std::regex head(R"((?:UPDATE|MERGE INTO)\s+(\w+))");
  // The alias is optional: "SET PAR.REMESSA_ID =" and "SET ANO =" both give the bare column. In
  // "SET ANO = 2025 ,MES = 3" just ANO follows SET, hence the label ESFINGE_REMESSA.ANO.
  static const std::regex set(R"(\bSET (?:\w+\.)?(\w+) =)");
  std::smatch h;
  // Text with no known head still gets a label, "?" and its first 40 characters, so an unexpected
  // statement shows up in the list comparison.
  if (!std::regex_search(sql, h, head)) return "?" + sql.substr(0, 40);
  std::string column;
  // Keeps the last SET found, which in a MERGE is the one in its closing update.
  for (auto it = std::sregex_iterator(sql.begin(), sql.end(), set); it != std::sregex_iterator(); ++it)
    column = (*it)[1];
  return h[1].str() + "." + column;
}

// Records statements and progress hints in one list, so a test can check how they interleave.
// Statements get there through the recording connection that the tests pass in, hints through the
// sender installed in SetUp.
class RemessaOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = std::make_shared<test::RecordingConnection>();
    // The sender lives outside this object and captures its address. The one it replaces is kept
    // so that TearDown can put it back; otherwise later hints would go through a destroyed
    // fixture. The "# " added to the hint text is what label() looks for.
    previous_ = submission::setProgressSender([this](const std::string& m, const TRequestContent&, bool) {
      conn_->statements.push_back("# " + Json::parse(m)["message"].get<std::string>());
    });
  }
  void TearDown() override { submission::setProgressSender(previous_); }
  std::vector<std::string> labels() const {
    std::vector<std::string> l;
    for (const auto& s : conn_->statements) l.push_back(label(s));
    return l;
  }

  std::shared_ptr<test::RecordingConnection> conn_;
  submission::TProgressSender previous_;
};

// The trace of a full marking: 20 statements and 18 hints. A hint comes before its statements;
// those for imóveis and propriedades cover two statements each, and the plain "lançamento de
// créditos" line just heads the seven kinds that follow. A column can come up more than once, as
// IPC_ITEM.REMESSA_ID does for discounts and for collections.
const std::vector<std::string> kMarcacao = {
    "ESFINGE_REMESSA.ANO",
    "# Atualizando remessa contribuinte.",
    "KOV_CONTRIBUINTES.REMESSA_ID",
    "# Atualizando remessa imóveis.",
    "KOV_IMOVEL.REMESSA_ID",
    "KOV_IMOVEL_RURAL.REMESSA_ID",
    "# Atualizando remessa propriedades.",
    "KOV_IMOVEL_PROPRIETARIO.REMESSA_ID",
    "KOV_IMOVEL_RURAL.REMESSA_PROPRIETARIO_ID",
    "# Atualizando remessa lançamento de créditos.",
    "# Atualizando remessa lançamento de créditos contribuição de melhoria.",
    "KOV_CT_LANCAMENTOS.REMESSA_ID",
    "# Atualizando remessa lançamento de créditos IPTU.",
    "KOV_IPTU.REMESSA_ID",
    "# Atualizando remessa lançamento de créditos ITBI.",
    "KOV_ITBI.REMESSA_ID",
    "# Atualizando remessa lançamento de créditos ISS.",
    "KOV_ISS.REMESSA_ID",
    "# Atualizando remessa lançamento de créditos Alvará.",
    "KOV_ALVARA.REMESSA_ID",
    "# Atualizando remessa lançamento de créditos Outros.",
    "KOV_OUT_LANC.REMESSA_ID",
    "# Atualizando remessa lançamento de créditos Divida ativa.",
    "KOV_DATIVA.REMESSA_ID",
    "# Atualizando remessa de baixa cancelamento.",
    "IPC_ITEM.REMESSA_BAIXA_ID",
    "# Atualizando remessa de baixa descontos.",
    "IPC_ITEM.REMESSA_ID",
    "# Atualizando remessa de cancelamento.",
    "KOV_DATIVA_PARC_DETALHES_ACORDO.REMESSA_ID",
    "# Atualizando remessa de cancelamento.",
    "KOV_ACORDO_RATEIO_PAGAMENTO.REMESSA_ID",
    "# Atualizando remessa de diário de arrecadação.",
    "IPC_ITEM.REMESSA_ID",
    "# Atualizando remessa de diário de arrecadação Acordo de dividas.",
    "KOV_DATIVA_PARC_DETALHES_ACORDO.REMESSA_ID",
    "# Atualizando remessa de diário de arrecadação Acordo de debito.",
    "KOV_ACORDO_RATEIO_PAGAMENTO.REMESSA_ID",
};

TEST_F(RemessaOrder, MarkingRunsItsStatementsInOrderWithTheirHints) {
  TRequestContent req = periodo("2025", "03");
  submission::atualizarRemessa(req, 42, conn_);
  EXPECT_EQ(labels(), kMarcacao);
  // The period goes into the remittance row ahead of the marks, as numbers: "03" becomes 3.
  EXPECT_EQ(conn_->statements.front(), "UPDATE ESFINGE_REMESSA SET ANO = 2025 ,MES = 3 WHERE ID = 42");
  // A placeholder left in the text would not show in the labels, which keep just table and column,
  // so the full texts are searched.
  for (const auto& s : conn_->statements) EXPECT_EQ(s.find(":Remessa_id"), std::string::npos) << s;
}

// Clearing leaves the remittance row and its period alone, so no ESFINGE_REMESSA entry is expected
// and the list opens with a hint.
TEST_F(RemessaOrder, ClearingRunsItsStatementsInOrderWithTheirHints) {
  TRequestContent req;  // clearing reads no period
  submission::limparRemessa(req, 42, conn_);
  // IPC_ITEM.REMESSA_ID and the REMESSA_ID of the two agreement tables are each cleared twice,
  // once under a collections hint and once under a discounts hint.
  const std::vector<std::string> expected = {
      "# Cancelado remessa contribuinte.",
      "KOV_CONTRIBUINTES.REMESSA_ID",
      "# Cancelado remessa imóveis.",
      "KOV_IMOVEL.REMESSA_ID",
      "KOV_IMOVEL_RURAL.REMESSA_ID",
      "# Cancelado remessa propriedades.",
      "KOV_IMOVEL_PROPRIETARIO.REMESSA_ID",
      "KOV_IMOVEL_RURAL.REMESSA_PROPRIETARIO_ID",
      "# Cancelado remessa lançamento de créditos.",
      "# Cancelado remessa lançamento de créditos contribuição de melhoria.",
      "KOV_CT_LANCAMENTOS.REMESSA_ID",
      "# Cancelado remessa lançamento de créditos IPTU.",
      "KOV_IPTU.REMESSA_ID",
      "# Cancelado remessa lançamento de créditos ITBI.",
      "KOV_ITBI.REMESSA_ID",
      "# Cancelado remessa lançamento de créditos ISS.",
      "KOV_ISS.REMESSA_ID",
      "# Cancelado remessa lançamento de créditos Alvará.",
      "KOV_ALVARA.REMESSA_ID",
      "# Cancelado remessa lançamento de créditos Outros.",
      "KOV_OUT_LANC.REMESSA_ID",
      "# Cancelado remessa lançamento de créditos Divida ativa.",
      "KOV_DATIVA.REMESSA_ID",
      "# Cancelado remessa de diário de arrecadação.",
      "IPC_ITEM.REMESSA_ID",
      "# Cancelado remessa de diário de arrecadação Acordo de dividas.",
      "KOV_DATIVA_PARC_DETALHES_ACORDO.REMESSA_ID",
      "# Cancelado remessa de diário de arrecadação Acordo de debito.",
      "KOV_ACORDO_RATEIO_PAGAMENTO.REMESSA_ID",
      "# Cancelado remessa de Baixa.",
      "IPC_ITEM.REMESSA_BAIXA_ID",
      "# Cancelado remessa de Baixa - Descontos.",
      "IPC_ITEM.REMESSA_ID",
      "# Cancelado remessa de Baixa - Descontos Acordo de divida.",
      "KOV_DATIVA_PARC_DETALHES_ACORDO.REMESSA_ID",
      "# Cancelado remessa de Baixa - Descontos Acordo de debito.",
      "KOV_ACORDO_RATEIO_PAGAMENTO.REMESSA_ID",
  };
  EXPECT_EQ(labels(), expected);
  EXPECT_EQ(conn_->statements[1], "UPDATE  KOV_CONTRIBUINTES PAR SET PAR.REMESSA_ID = NULL WHERE PAR.REMESSA_ID = 42");
  // Index 7, with hints counted, is the second mark of the rural table. The column cleared is also
  // the one compared, so the property's own mark is not touched here.
  EXPECT_EQ(conn_->statements[7],
            "UPDATE  KOV_IMOVEL_RURAL PAR SET PAR.REMESSA_PROPRIETARIO_ID = NULL WHERE PAR.REMESSA_PROPRIETARIO_ID = 42");
}

TEST_F(RemessaOrder, NoIdAboveZeroDoesNothing) {
  TRequestContent req = periodo("2025", "03");
  // Zero, a negative id and the lowest int32 must all be turned away. Hints go to the same list,
  // so its emptiness shows that none was sent either.
  for (int32_t id : {0, -1, INT32_MIN}) {
    submission::atualizarRemessa(req, id, conn_);
    submission::limparRemessa(req, id, conn_);
  }
  EXPECT_TRUE(conn_->statements.empty());
}

TEST_F(RemessaOrder, AFailureEndsTheMarkingWithTheHintsSentUpToIt) {
  TRequestContent req = periodo("2025", "03");
  // Counted from 0 with the hints, entry 4 of kMarcacao is KOV_IMOVEL.REMESSA_ID.
  conn_->failAt = 4;  // the urban property statement
  EXPECT_THROW(submission::atualizarRemessa(req, 42, conn_), std::runtime_error);
  // Entries 0 to 4: the failing statement itself is recorded last, while the rural update and the
  // ownership hint that would come next are absent.
  EXPECT_EQ(labels(), std::vector<std::string>(kMarcacao.begin(), kMarcacao.begin() + 5));
}

// Passing TChavesEntregues makes the marking go by its lists of keys and not by the selections. A
// list left empty means no statement for that table, though its hint is still sent.
TEST_F(RemessaOrder, DeliveredKeysMarkExactlyThoseAndAnEmptySetNothing) {
  TRequestContent req = periodo("2025", "03");
  submission::TChavesEntregues e;
  e.contribuintes = {3, 1};
  e.propriedadesUrbanas = {{7, 1}};
  e.descontos = {7001};
  e.lancamentos[tiITBI] = {301, 300};
  submission::atualizarRemessa(req, 42, conn_, &e);
  // Compared with kMarcacao the hints are unchanged, and of the 20 statements there remain the
  // period update and the four that have keys.
  const std::vector<std::string> expected = {
      "ESFINGE_REMESSA.ANO",
      "# Atualizando remessa contribuinte.",
      "KOV_CONTRIBUINTES.REMESSA_ID",
      "# Atualizando remessa imóveis.",
      "# Atualizando remessa propriedades.",
      "KOV_IMOVEL_PROPRIETARIO.REMESSA_ID",
      "# Atualizando remessa lançamento de créditos.",
      "# Atualizando remessa lançamento de créditos contribuição de melhoria.",
      "# Atualizando remessa lançamento de créditos IPTU.",
      "# Atualizando remessa lançamento de créditos ITBI.",
      "KOV_ITBI.REMESSA_ID",
      "# Atualizando remessa lançamento de créditos ISS.",
      "# Atualizando remessa lançamento de créditos Alvará.",
      "# Atualizando remessa lançamento de créditos Outros.",
      "# Atualizando remessa lançamento de créditos Divida ativa.",
      "# Atualizando remessa de baixa cancelamento.",
      "# Atualizando remessa de baixa descontos.",
      "IPC_ITEM.REMESSA_ID",
      "# Atualizando remessa de cancelamento.",
      "# Atualizando remessa de cancelamento.",
      "# Atualizando remessa de diário de arrecadação.",
      "# Atualizando remessa de diário de arrecadação Acordo de dividas.",
      "# Atualizando remessa de diário de arrecadação Acordo de debito.",
  };
  EXPECT_EQ(labels(), expected);
  // Each delivered mark: its entries' text and the update run for each entry.
  const struct {
    size_t statement;
    const char* entries;
    // :P is where an entry starts in L, :Q its closing comma and :C its colon. For '300:301,'
    // these are 1, 8 and 4: 3 characters from 1 give 300, and 8 - 4 - 1 = 3 characters from 5 give
    // 301. A single key has no colon and runs up to :Q.
    const char* update;
  } marcas[] = {
      {2, "L = '1,3,'",
       "UPDATE KOV_CONTRIBUINTES PAR SET PAR.REMESSA_ID = 42 WHERE PAR.COB_CODIGO = "
       "CAST(SUBSTRING(:L FROM :P FOR :Q - :P) AS INTEGER) AND PAR.REMESSA_ID IS NULL;"},
      {5, "L = '7:1,'",
       "UPDATE KOV_IMOVEL_PROPRIETARIO PAR SET PAR.REMESSA_ID = 42 WHERE PAR.IMO_CODIGO = "
       "CAST(SUBSTRING(:L FROM :P FOR :C - :P) AS INTEGER) AND PAR.COB_CODIGO = "
       "CAST(SUBSTRING(:L FROM :C + 1 FOR :Q - :C - 1) AS INTEGER) AND PAR.REMESSA_ID IS NULL;"},
      {10, "L = '300:301,'",
       "UPDATE KOV_ITBI PAR SET PAR.REMESSA_ID = 42 WHERE PAR.ESFINGE_SEQUENCIAL BETWEEN "
       "CAST(SUBSTRING(:L FROM :P FOR :C - :P) AS INTEGER) AND "
       "CAST(SUBSTRING(:L FROM :C + 1 FOR :Q - :C - 1) AS INTEGER) AND PAR.REMESSA_ID + 0 IS NULL;"},
  };
  // The "+ 0" in the range update turns the column into an expression, which keeps Firebird from
  // using an index on REMESSA_ID there; the IS NULL test gives the same result.
  for (const auto& m : marcas) {
    EXPECT_NE(conn_->statements[m.statement].find(m.entries), std::string::npos) << m.statement;
    EXPECT_NE(conn_->statements[m.statement].find(m.update), std::string::npos) << m.statement;
  }
}

TEST(RemessaStatements, DeliveredKeysGoInTextsOf1500AndPairsIn800s) {
  std::vector<int32_t> codes;  // no two consecutive: each goes alone
  // Gives 3002 down to 2 in steps of 2: 1501 codes, one more than a text holds, and in the reverse
  // of the order expected below.
  for (int i = 1501; i >= 1; --i) codes.push_back(2 * i);
  const std::string sql =
      submission::marcarPorChaves("KOV_CONTRIBUINTES", "COB_CODIGO", "REMESSA_ID", 42, codes, true);
  EXPECT_EQ(test::countOf(sql, "L = '"), 2u);
  EXPECT_NE(sql.find("L = '2,4,"), std::string::npos);
  // 3000 is the 1500th code in ascending order and closes the first text, which leaves 3002 for
  // the second. P = 1 puts the scan at the start of the new text.
  EXPECT_NE(sql.find(",3000,'; P = 1;"), std::string::npos);
  EXPECT_NE(sql.find("L = '3002,'"), std::string::npos);
  EXPECT_EQ(sql.find("BETWEEN"), std::string::npos);
  // No keys give an empty string, not an update without a condition.
  EXPECT_EQ(submission::marcarPorChaves("KOV_CONTRIBUINTES", "COB_CODIGO", "REMESSA_ID", 42, {}, true), "");

  // Runs of consecutive keys go as ranges (in texts of 800), the rest alone;
  // repeated keys once.
  const std::string mixed = submission::marcarPorChaves("KOV_CONTRIBUINTES", "COB_CODIGO", "REMESSA_ID", 42,
                                                        {10, 9, 5, 1, 2, 3, 3, 7, 2147483647, 2147483646}, true);
  // Sorted and with the second 3 dropped, the keys are 1, 2, 3, 5, 7, 9, 10 and the two highest
  // int32 values. Just 5 and 7 have no neighbour, so they go alone.
  EXPECT_NE(mixed.find("L = '5,7,'"), std::string::npos) << mixed;
  // The last run ends at 2147483647, where looking for the next key by adding 1 would overflow
  // int32.
  EXPECT_NE(mixed.find("L = '1:3,9:10,2147483646:2147483647,'"), std::string::npos) << mixed;
  std::vector<int32_t> runs;
  for (int i = 0; i < 801; ++i) {
    // Makes the runs 0:1, 10:11 and so on up to 8000:8001: 801 of them with gaps between, one over
    // what a text holds. Run 800 is 7990:7991, from i = 799.
    runs.push_back(10 * i);
    runs.push_back(10 * i + 1);
  }
  const std::string ranged = submission::marcarPorChaves("KOV_CONTRIBUINTES", "COB_CODIGO", "REMESSA_ID", 42, runs, true);
  EXPECT_EQ(test::countOf(ranged, "L = '"), 2u);
  EXPECT_NE(ranged.find(",7990:7991,'; P = 1;"), std::string::npos);
  EXPECT_NE(ranged.find("L = '8000:8001,'"), std::string::npos);

  std::vector<submission::TParChave> pairs;
  for (int i = 1; i <= 801; ++i) pairs.emplace_back(i, -2147483647);  // the widest pair still fits its text
  const std::string paired =
      submission::marcarPorPares("KOV_IMOVEL_RURAL", "IMR_CODIGO", "COB_CODIGO", "REMESSA_PROPRIETARIO_ID", 42, pairs);
  EXPECT_EQ(test::countOf(paired, "L = '"), 2u);
  // Pair 800 closes the first text and pair 801 goes alone into the second. The negative second
  // code keeps its sign after the colon.
  EXPECT_NE(paired.find(",800:-2147483647,'; P = 1;"), std::string::npos);
  EXPECT_NE(paired.find("L = '801:-2147483647,'"), std::string::npos);
  EXPECT_EQ(submission::marcarPorPares("KOV_IMOVEL_RURAL", "IMR_CODIGO", "COB_CODIGO", "REMESSA_PROPRIETARIO_ID", 42, {}),
            "");

  // Registration numbers back to property codes: only whole numbers after the prefix.
  TCadastrosImobiliariosArrayListClass list;
  std::vector<std::unique_ptr<TCadastrosImobiliariosModelClass>> models;
  // "01.7" is urban property 7 and "02.5" rural property 5. The other four are skipped without an
  // error: no number after the prefix, an unknown prefix, trailing text, and a number above the
  // int32 limit.
  for (const char* n : {"01.7", "02.5", "01.", "03.9", "01.7 OR 1=1", "02.99999999999"}) {
    models.push_back(std::make_unique<TCadastrosImobiliariosModelClass>());
    models.back()->FnumeroInscricaoImobiliaria = n;
  }
  list.setModelArray(std::move(models));
  submission::TChavesEntregues e;
  e.adicionar(list);
  EXPECT_EQ(e.imoveisUrbanos, std::vector<int32_t>{7});
  EXPECT_EQ(e.imoveisRurais, std::vector<int32_t>{5});
}

TEST(RemessaStatements, SelectionsTakeOnlyThePeriodAndTheHeaderPresence) {
  TRequestContent req = periodo("2025", "3");
  // Neither query value may reach the statements: the first would widen a condition, the second
  // would change the sort.
  req.Fquery["COB_CODIGO"] = "1 OR 1=1";
  req.Fquery["orderBy"] = "COB_NOME";
  const std::string contribuintes = bound<TCadastrosContribuintesDAOClass>(req)->doGetSelectList();
  const std::string imoveis = bound<TCadastrosImobiliariosDAOClass>(req)->doGetSelectList();
  const std::string propriedades = bound<TCadastrosPropriedadesImobiliariasDAOClass>(req)->doGetSelectList();
  for (const std::string* sql : {&contribuintes, &imoveis, &propriedades}) {
    EXPECT_EQ(sql->find("OR 1=1"), std::string::npos);
    EXPECT_EQ(sql->find(':'), std::string::npos) << "no placeholder left";
    EXPECT_EQ(sql->find("VALIDO"), std::string::npos);
    // Firebird 3 refuses longer identifiers.
    static const std::regex word(R"([A-Za-z_][A-Za-z0-9_$]*)");
    for (auto it = std::sregex_iterator(sql->begin(), sql->end(), word); it != std::sregex_iterator(); ++it)
      EXPECT_LE(it->str().size(), 31u) << it->str();
  }
  // Month 3 of 2025 is written as its first day, in month/day/year order.
  EXPECT_NE(contribuintes.find("CAST(CAST('03/01/2025' AS DM_DATE) AS DM_VC00010)"), std::string::npos);
  EXPECT_TRUE(contribuintes.ends_with(" ORDER BY 5"));
  // This name is exactly 31 characters long, the most the check above lets through, and the comma
  // shows that it ends there.
  EXPECT_NE(imoveis.find("FREQUENCIACOLETASELETIVADOMICIL,"), std::string::npos);
  EXPECT_NE(imoveis.find("TEMP.DATAMOD >= '03/01/2025'"), std::string::npos);
  // Sorts by column 11 first and then by the other fifteen in their order.
  EXPECT_TRUE(imoveis.ends_with(" ORDER BY 11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16"));
  EXPECT_TRUE(propriedades.ends_with(" ORDER BY 2, 3"));

  // The header, whatever its value, only adds fixed conditions.
  req.Fheader["skip-validation"] = "' OR 1=1 --";
  EXPECT_EQ(test::countOf(bound<TCadastrosContribuintesDAOClass>(req)->doGetSelectList(), "VAL.VALIDO = 'S'"), 1u);
  EXPECT_EQ(test::countOf(bound<TCadastrosImobiliariosDAOClass>(req)->doGetSelectList(), "VAL.VALIDO = 'S'"), 1u);
  // The rural part of the ownership selection follows a UNION ALL, and the check is expected twice
  // here, against once in each of the other two selections.
  const std::string validadas = bound<TCadastrosPropriedadesImobiliariasDAOClass>(req)->doGetSelectList();
  EXPECT_EQ(test::countOf(validadas, "VAL.VALIDO = 'S'"), 2u);
  EXPECT_EQ(validadas.find("OR 1=1"), std::string::npos);
}

TEST(RemessaStatements, OwnershipDatesCarryATwoDigitMonth) {
  // The date is the month's last day and depends on the year: February gives 29 in 2024 and 28 in
  // 2023. Months "3" and "03" must yield the same text.
  for (const auto& [ano, mes, dia] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"2025", "3", "'2025-03-31'"}, {"2025", "03", "'2025-03-31'"}, {"2024", "2", "'2024-02-29'"},
           {"2023", "02", "'2023-02-28'"}}) {
    TRequestContent req = periodo(ano, mes);
    const std::string sql = bound<TCadastrosPropriedadesImobiliariasDAOClass>(req)->doGetSelectList();
    EXPECT_NE(sql.find("PROP.DATA_INCLUSAO <= " + dia), std::string::npos) << sql;
    EXPECT_NE(sql.find("UNION ALL SELECT " + dia + ", '02.'||IMR.IMR_CODIGO"), std::string::npos) << sql;
  }
}

TEST(RemessaStatements, MarkingsEmbedTheSelectionWithoutOrderAndStampOnlyUnmarkedRows) {
  TRequestContent req = periodo("2025", "03");
  auto c = bound<TCadastrosContribuintesDAOClass>(req);
  auto i = bound<TCadastrosImobiliariosDAOClass>(req);
  auto p = bound<TCadastrosPropriedadesImobiliariasDAOClass>(req);
  // The taxpayers are marked by the selection's own conditions, on the one
  // table it reads (with and without the document check).
  for (const bool validada : {false, true}) {
    TRequestContent r = periodo("2025", "03");
    if (validada) r.Fheader["skip-validation"] = "true";
    auto dao = bound<TCadastrosContribuintesDAOClass>(r);
    const std::string selecao = dao->doGetSelectList();
    // Cuts from the first " WHERE " up to the last " ORDER BY". The leading space stays in, which
    // is why the text can be appended directly and why the search below finds WHERE at position 1.
    const std::string condicoes = selecao.substr(selecao.find(" WHERE "), selecao.rfind(" ORDER BY") - selecao.find(" WHERE "));
    // The expected update is built from the selection itself, so a condition changed in one and
    // not in the other fails here.
    EXPECT_EQ(dao->doSetRemessa(42), "UPDATE KOV_CONTRIBUINTES CTR SET CTR.REMESSA_ID = 42" + condicoes);
    EXPECT_EQ(condicoes.find("WHERE CTR.REMESSA_ID IS NULL"), 1u);
    EXPECT_EQ(condicoes.find("VAL.VALIDO = 'S'") != std::string::npos, validada);
  }
  // Pairs each MERGE with the ending it must have. The IS NULL in the matched branch leaves rows
  // that already carry an id as they are, so a repeated marking does not move them to another
  // remittance.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {i->doSetRemessaUrbano(42), "WHEN MATCHED AND IMO.REMESSA_ID IS NULL THEN UPDATE SET IMO.REMESSA_ID = 42"},
      {i->doSetRemessaRural(42), "WHEN MATCHED AND IMO.REMESSA_ID IS NULL THEN UPDATE SET IMO.REMESSA_ID = 42"},
      {p->doSetRemessaUrbano(42),
       "WHEN MATCHED AND PROP.REMESSA_ID IS NULL THEN UPDATE SET PROP.REMESSA_ID = 42"},
  };
  for (const auto& [sql, tail] : cases) {
    EXPECT_TRUE(sql.ends_with(tail)) << sql;
    EXPECT_EQ(sql.find("ORDER BY"), std::string::npos) << sql;
  }
  // Both property statements end in the same text under the alias IMO, so the registration prefix
  // is what tells urban from rural.
  EXPECT_NE(cases[0].first.find("STARTING WITH '01.'"), std::string::npos);
  EXPECT_NE(cases[1].first.find("STARTING WITH '02.'"), std::string::npos);
  EXPECT_EQ(i->doSetCancelaRemessaIDUrbano(7), "UPDATE  KOV_IMOVEL PAR SET PAR.REMESSA_ID = NULL WHERE PAR.REMESSA_ID = 7");
  // The rural ownership: its table with the branch's own conditions.
  for (const bool validada : {false, true}) {
    TRequestContent r = periodo("2025", "3");
    if (validada) r.Fheader["skip-validation"] = "true";
    const std::string rural = bound<TCadastrosPropriedadesImobiliariasDAOClass>(r)->doSetRemessaRural(42);
    EXPECT_TRUE(rural.starts_with("UPDATE KOV_IMOVEL_RURAL IMR SET IMR.REMESSA_PROPRIETARIO_ID = 42 WHERE "
                                  "IMR.REMESSA_PROPRIETARIO_ID IS NULL AND EXISTS"))
        << rural;
    EXPECT_EQ(rural.find("VAL.VALIDO = 'S'") != std::string::npos, validada) << rural;
  }
}

TEST(RemessaStatements, BadPeriodsRaiseBeforeAnyText) {
  // An empty year, a trailing letter, months just outside 1 to 12 on both sides, and SQL placed
  // after the year.
  for (const auto& [ano, mes] : std::vector<std::pair<std::string, std::string>>{
           {"", "3"}, {"2025x", "3"}, {"2025", "13"}, {"2025", "0"}, {"2025'; DROP TABLE X --", "3"}}) {
    TRequestContent req = periodo(ano, mes);
    // Creating the DAO and building the text both happen inside the expectation, so it holds
    // whichever of them raises.
    EXPECT_ANY_THROW(bound<TCadastrosContribuintesDAOClass>(req)->doSetRemessa(7));
    EXPECT_ANY_THROW(bound<TCadastrosImobiliariosDAOClass>(req)->doGetSelectList());
    EXPECT_ANY_THROW(bound<TCadastrosPropriedadesImobiliariasDAOClass>(req)->doSetRemessaRural(7));
  }
}

TEST(RemessaStatements, AssessmentStatementsPerKind) {
  TRequestContent req = periodo("2024", "2");
  req.Fquery["COB_CODIGO"] = "1 OR 1=1";
  auto dao = bound<TLancamentosCreditosTributariosDAOClass>(req);
  const std::string todos = dao->doGetSelectList();
  EXPECT_EQ(todos, dao->doGetSelectList(tiAll));
  EXPECT_TRUE(todos.starts_with("SELECT LANC.* FROM ( SELECT DISTINCT "));
  // Seven joins mean eight branches: one for each of six kinds and two for the transfer tax, whose
  // own selection is checked further down to have a single join.
  EXPECT_EQ(test::countOf(todos, " UNION ALL "), 7u);  // seven kinds, the transfer tax in two
  EXPECT_EQ(todos.find("OR 1=1"), std::string::npos);
  EXPECT_EQ(todos.find(':'), std::string::npos) << "no placeholder left";
  EXPECT_NE(todos.find("BETWEEN '02/01/2024' AND '02/29/2024'"), std::string::npos);
  EXPECT_EQ(todos.find("VAL.VALIDO"), std::string::npos);
  static const std::regex word(R"([A-Za-z_][A-Za-z0-9_$]*)");
  for (auto it = std::sregex_iterator(todos.begin(), todos.end(), word); it != std::sregex_iterator(); ++it)
    EXPECT_LE(it->str().size(), 31u) << it->str();

  // Ties each kind to the table whose rows it stamps. The loop then checks selection, marking and
  // clearing for that kind together.
  const std::pair<TTipoImposto, const char*> kinds[] = {
      {tiContribuicao, "KOV_CT_LANCAMENTOS"}, {tiIPTU, "KOV_IPTU"},   {tiITBI, "KOV_ITBI"},
      {tiISS, "KOV_ISS"},                     {tiAlvara, "KOV_ALVARA"}, {tiOutros, "KOV_OUT_LANC"},
      {tiDividaAtiva, "KOV_DATIVA"}};
  for (const auto& [kind, table] : kinds) {
    const std::string select = dao->doGetSelectList(kind);
    EXPECT_TRUE(select.starts_with("SELECT LANC.CODIGOLANCAMENTOCREDITO, LANC.ESFINGE_SEQUENCIAL FROM ( ")) << table;
    const std::string mark = dao->doSetRemessaID(42, kind);
    // The marking wraps the very text the selection returned, so the two cover the same
    // assessments. DISTINCT leaves one source row per sequence even where several selected rows
    // share it.
    EXPECT_TRUE(mark.starts_with(concat("MERGE INTO ", table, " PAR USING (SELECT DISTINCT ESFINGE_SEQUENCIAL AS "
                                        "SEQUENCIAL FROM ( ", select, " ) LANC ) SRC")))
        << mark;
    EXPECT_TRUE(mark.ends_with("WHEN MATCHED AND PAR.REMESSA_ID IS NULL THEN UPDATE SET PAR.REMESSA_ID = 42")) << mark;
    EXPECT_EQ(dao->doSetCancelaRemessaID(42, kind),
              concat("UPDATE ", table, " PAR SET PAR.REMESSA_ID = NULL WHERE PAR.REMESSA_ID = 42"));
  }
  EXPECT_EQ(test::countOf(dao->doGetSelectList(tiITBI), " UNION ALL "), 1u);
  // tiAll stands for no single table, so marking and clearing return an empty text for it, even
  // when sequence keys are given.
  EXPECT_EQ(dao->doSetRemessaID(42, tiAll), "");
  EXPECT_EQ(dao->doSetRemessaID(42, tiAll, {1, 2}), "");
  EXPECT_EQ(dao->doSetCancelaRemessaID(42, tiAll), "");

  // The header, whatever its value, adds the fixed check to the five
  // branches that join the taxpayer and to the outer query.
  req.Fheader["skip-validation"] = "' OR 1=1 --";
  const std::string validados = bound<TLancamentosCreditosTributariosDAOClass>(req)->doGetSelectList();
  EXPECT_EQ(test::countOf(validados, "VAL.VALIDO = 'S'"), 6u);
  EXPECT_EQ(validados.find("OR 1=1"), std::string::npos);

  for (const auto& [ano, mes] : std::vector<std::pair<std::string, std::string>>{
           {"", "3"}, {"2025", "13"}, {"2025'; DROP TABLE X --", "3"}}) {
    TRequestContent bad = periodo(ano, mes);
    EXPECT_ANY_THROW(bound<TLancamentosCreditosTributariosDAOClass>(bad)->doGetSelectList());
    EXPECT_ANY_THROW(bound<TLancamentosCreditosTributariosDAOClass>(bad)->doSetRemessaID(7, tiISS));
  }
}

}  // namespace
}  // namespace ov
