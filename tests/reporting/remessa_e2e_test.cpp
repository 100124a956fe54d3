// The marking route of the running server: a stored remittance stamped on
// the month's register rows, progress hints at a fake message hub, bad
// route values refused before anything is written.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tests/support/contracts.h"
#include "tests/support/hub_messages.h"
#include "tests/support/server_with_database.h"

namespace ov {
namespace {

// The trailing slash lets a test append year, month and remittance id in that order, as in
// "2025/03/42".
const std::string kRemessaRoute = "/api/v2/ombrial/vorla/esfinge/setIdRemessa/";

// Gives each test its own seeded database, a running server and a fake hub. The tests call the
// server over HTTP and then look at the database directly, so a success answer is checked against
// the rows themselves.
class RemessaE2e : public ::testing::Test {
 protected:
  // The order matters: the hub address goes into the settings before the server starts, and the
  // rows are in place before a test can call the route.
  void SetUp() override {
    server_.options.loginPrefix = "rem";
    server_.options.settings["MessageHubAddress"] = hub_.baseUrl();
    // Without a database server the skip returns from SetUp and gtest leaves the test body out, so
    // the test shows as skipped and not as failed.
    if (!server_.createDatabase()) GTEST_SKIP() << test::kNoServerReason;
    auto db = server_.attach();
    // The rows fall on both sides of the marking. Taxpayers 1 and 3 are to be stamped; 2 has
    // COB_ATIVO 0 and 4 already carries remittance 7, so both stay as they are. Ownership 10-1
    // starts on 2025-03-31, the last day of the tested month, and 10-3 a day later, just outside
    // it.
    for (const char* sql : {
             "INSERT INTO ESFINGE_REMESSA (ID) VALUES (42)",
             "INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME, PRE_CEP) VALUES (1, 'P', '79000000')",
             "INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, FIS_CPF) VALUES (1, 'A', 1, "
             "'11144477735')",
             "INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_ATIVO) VALUES (2, 'B', 0)",
             "INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, EXTERIOR) VALUES (3, 'C', 0, 'S')",
             "INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, REMESSA_ID) VALUES (4, 'D', 7)",
             "INSERT INTO KOV_IMOVEL (IMO_CODIGO, COB_CODIGO) VALUES (10, 1)",
             "INSERT INTO KOV_IMOVEL_RURAL (IMR_CODIGO, COB_CODIGO) VALUES (5, 3)",
             "INSERT INTO KOV_IMOVEL_PROPRIETARIO (IMO_CODIGO, COB_CODIGO, DATA_INCLUSAO) VALUES (10, 1, '2025-03-31')",
             "INSERT INTO KOV_IMOVEL_PROPRIETARIO (IMO_CODIGO, COB_CODIGO, DATA_INCLUSAO) VALUES (10, 3, '2025-04-01')",
         })
      db->execute(sql);
    db.reset();
    server_.startServer();
    // A fatal failure in SetUp also keeps the test body from running. The server's output is
    // printed because the login's answer alone may not tell why it failed.
    ASSERT_EQ(server_.auth.status, 201) << server_.auth.body << server_.process->output();
  }

  // Every mark and the remittance row's period, by row.
  std::map<std::string, std::string> state() {
    // One flat map lets a test compare the whole picture at once, so a missing or extra row fails
    // as much as a wrong mark. The prefixes keep equal codes of different tables apart.
    std::map<std::string, std::string> m;
    auto db = server_.attach();
    // Column 0 becomes the key after the prefix and column 1 the value. NULL turns into "-", so an
    // unmarked row stays in the map and cannot be taken for one marked with 0.
    auto read = [&](const std::string& q, const std::string& prefix) {
      auto t = db->query(q);
      for (size_t r = 0; r < t.rowCount(); ++r)
        m[prefix + t.at(r, 0).asText()] = t.at(r, 1).isNull() ? "-" : t.at(r, 1).asText();
    };
    read("SELECT COB_CODIGO, REMESSA_ID FROM KOV_CONTRIBUINTES", "cob ");
    read("SELECT IMO_CODIGO, REMESSA_ID FROM KOV_IMOVEL", "imo ");
    read("SELECT IMR_CODIGO, REMESSA_ID FROM KOV_IMOVEL_RURAL", "imr ");
    // The rural table carries two separate marks, one for the property and one for its ownership.
    // With the same prefix this second read would overwrite the first.
    read("SELECT IMR_CODIGO, REMESSA_PROPRIETARIO_ID FROM KOV_IMOVEL_RURAL", "imr prop ");
    read("SELECT IMO_CODIGO || '-' || COB_CODIGO, REMESSA_ID FROM KOV_IMOVEL_PROPRIETARIO", "prop ");
    // Joining text with NULL gives NULL in SQL, so COALESCE turns an unset year or month into 0. A
    // row with neither set reads "0/0", and one stamped through "2025/03" reads "2025/3".
    read("SELECT ID, COALESCE(ANO, 0) || '/' || COALESCE(MES, 0) FROM ESFINGE_REMESSA", "remessa ");
    return m;
  }

  // Declared ahead of server_ and so destroyed after it: the hub is still there while the server
  // goes down.
  test::FakePeer hub_{test::contracts::messageHub()};
  test::ServerWithDatabase server_;
};

TEST_F(RemessaE2e, StampsTheMonthsRegisterRows) {
  const auto before = state();
  // Id 0 is accepted and answered with the same 200 and text as a real marking. The answer cannot
  // tell the two apart; the comparison of states below does.
  auto nothing = server_.call("GET", kRemessaRoute + "2025/03/0");
  ASSERT_EQ(nothing.status, 200) << nothing.body;
  EXPECT_EQ(nothing.json(), Json::parse(R"({"status":true,"data":"Id de Remessa Atualizados."})"));
  EXPECT_EQ(state(), before);

  auto r = server_.call("GET", kRemessaRoute + "2025/03/42");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), Json::parse(R"({"status":true,"data":"Id de Remessa Atualizados."})"));
  // Taxpayer 2 stays unmarked, taxpayer 4 keeps its 7, and ownership 10-3 stays unmarked since
  // 2025-04-01 lies after the month's last day.
  const std::map<std::string, std::string> expected = {
      {"cob 1", "42"},     {"cob 2", "-"},     {"cob 3", "42"},      {"cob 4", "7"},
      {"imo 10", "42"},    {"imr 5", "42"},    {"imr prop 5", "42"}, {"prop 10-1", "42"},
      {"prop 10-3", "-"},  {"remessa 42", "2025/3"},
  };
  EXPECT_EQ(state(), expected);
  // The hub gets them all (their order is checked against the sender itself
  // in the db tests; delivery to the hub may interleave).
  const auto messages = test::waitProgressMessages(hub_, 7);
  // A set ignores the order of arrival and merges repeats, so a count of 1 below means that the
  // hint came at least once.
  std::set<std::string> hints;
  for (const auto& m : messages) hints.insert(m["message"].get<std::string>());
  for (const char* h : {"Atualizando remessa contribuinte.", "Atualizando remessa imóveis.",
                        "Atualizando remessa propriedades."})
    EXPECT_EQ(hints.count(h), 1u) << h;
}

TEST_F(RemessaE2e, StampsTheMonthsCollections) {
  {
    auto db = server_.attach();
    db->execute("INSERT INTO KOV_RUBRICA_CONTABIL (CODIGO_REDUZIDO, ANO, ENTIDADE) VALUES (500, 2025, 1)");
    // Each text fills CDITEM, ESFINGE_SEQUENCIAL and REMESSA_ID. The three items share sequence
    // 900 and the credit date, so they differ just in number and mark: 1 and 2 are free to be
    // stamped, 3 already belongs to remittance 7 and must keep it.
    for (const char* values : {"1, 900, NULL", "2, 900, NULL", "3, 900, 7"})
      db->execute(std::string("INSERT INTO IPC_ITEM (IDSISTEMA, ANO, TPLOTE, CDLOTE, CDITEM, ESFINGE_SEQUENCIAL, "
                              "REMESSA_ID, CIPIMPOSTO, DTCREDITO, VALORPARCELA, CDRUBRICA, TIPO_RUBRICA, "
                              "ESFINGE_ANO_REF, ESFINGE_SEQUENCIAL_ORIGEM) VALUES (4, 2025, 3, 1, ") +
                  values + ", 1, '2025-03-10', 10.00, 500, 1, 2025, 701)");
    // A debit agreement's instalment paid in March, apportioned as principal
    // 100.00 and interest 5.00, and an active-debt agreement's detail.
    for (const char* sql : {
             "INSERT INTO KOV_ACORDO_DEBITO (ACR_CODIGO) VALUES (1)",
             "INSERT INTO KOV_ACORDO_DEBITO_PARCELAS (ACR_CODIGO, ACP_NUMERO, ACP_DTCREDITO) VALUES (1, 1, "
             "'2025-03-12')",
             "INSERT INTO KOV_ITENS_ACORDO (ACR_CODIGO, ITE_CODIGO, CIP_IMPOSTO) VALUES (1, 1, 1)",
             "INSERT INTO KOV_ACORDO_RATEIO_PAGAMENTO (ACR_CODIGO, ACP_NUMERO, ITE_CODIGO, RAT_VALOR_PRINC, RAT_JURO, "
             "ESFINGE_SEQUENCIAL, ESFINGE_SEQUENCIAL_JUROS, ESFINGE_SEQUENCIAL_ORIGEM) VALUES (1, 1, 1, 100.00, 5.00, "
             "8001, 8003, 601)",
             "INSERT INTO IPC_ITEM (IDSISTEMA, ANO, TPLOTE, CDLOTE, CDITEM, CIPIMPOSTO, CDIMPOSTO, NUMEROPARCELA, "
             "PRINCIPAL, DTCREDITO, VALORPARCELA, ESFINGE_ANO_REF, ESFINGE_SEQUENCIAL, ESFINGE_SEQUENCIAL_ORIGEM) "
             "VALUES (4, 2025, 3, 2, 1, 9, 1, 1, 1, '2025-03-12', 100.00, 2025, 8501, 601)",
             "INSERT INTO IPC_ITEM (IDSISTEMA, ANO, TPLOTE, CDLOTE, CDITEM, CIPIMPOSTO, CDIMPOSTO, NUMEROPARCELA, "
             "PRINCIPAL, DTCREDITO, VALORPARCELA, ESFINGE_ANO_REF, ESFINGE_SEQUENCIAL, ESFINGE_SEQUENCIAL_ORIGEM) "
             "VALUES (4, 2025, 3, 2, 2, 9, 1, 1, 0, '2025-03-12', 5.00, 2025, 8500, 601)",
             "INSERT INTO KOV_DATIVA_GRUPO (GRU_CODIGO) VALUES (1)",
             "INSERT INTO KOV_DATIVA_GRUPO_DATIVA (GRU_CODIGO, DAT_CODIGO, DAT_ANO) VALUES (1, 50, 2020)",
             "INSERT INTO KOV_DATIVA (DAT_CODIGO, DAT_ANO, COB_CODIGO, CIP_IMPOSTO, DAT_DTGERACAODIVIDA, "
             "ESFINGE_SEQUENCIAL) VALUES (50, 2020, 1, 1, '2021-05-01', 950)",
             "INSERT INTO KOV_DATIVA_PARC_DETALHES_ACORDO (GRU_CODIGO, ID, DAT_CODIGO, DAT_ANO, DAT_VLBASE_ATUAL, "
             "ESFINGE_SEQUENCIAL) VALUES (1, 1, 50, 2020, 80.00, 8101)",
             "INSERT INTO IPC_ITEM (IDSISTEMA, ANO, TPLOTE, CDLOTE, CDITEM, CIPIMPOSTO, CDIMPOSTO, NUMEROPARCELA, "
             "PRINCIPAL, DTCREDITO, VALORPARCELA, CDRUBRICA, ESFINGE_ANO_REF, ESFINGE_SEQUENCIAL, "
             "ESFINGE_SEQUENCIAL_ORIGEM) VALUES (4, 2025, 3, 4, 1, 7, 1, 1, 1, '2025-03-20', 80.00, 500, 2025, 8600, "
             "950)",
         })
      db->execute(sql);
  }
  auto r = server_.call("GET", kRemessaRoute + "2025/03/42");
  ASSERT_EQ(r.status, 200) << r.body;
  auto db = server_.attach();
  // CDLOTE = 1 leaves out the agreement items seeded in lots 2 and 4, and the sort ties row index
  // 0 to item 1, 1 to item 2 and 2 to item 3.
  auto t = db->query("SELECT CDITEM, REMESSA_ID FROM IPC_ITEM WHERE CDLOTE = 1 ORDER BY CDITEM");
  ASSERT_EQ(t.rowCount(), 3u);
  EXPECT_EQ(t.at(0, 1).asInt(), 42);
  EXPECT_EQ(t.at(1, 1).asInt(), 42);
  EXPECT_EQ(t.at(2, 1).asInt(), 7);
  for (const char* q : {"SELECT ESFINGE_SEQUENCIAL, REMESSA_ID FROM KOV_ACORDO_RATEIO_PAGAMENTO",
                        "SELECT ESFINGE_SEQUENCIAL, REMESSA_ID FROM KOV_DATIVA_PARC_DETALHES_ACORDO"}) {
    auto rows = db->query(q);
    ASSERT_EQ(rows.rowCount(), 1u) << q;
    EXPECT_FALSE(rows.at(0, 1).isNull()) << q;
    // A NULL has already been reported by the line above; the guard keeps asInt from being asked
    // for a number where there is none.
    if (!rows.at(0, 1).isNull()) EXPECT_EQ(rows.at(0, 1).asInt(), 42) << q;
  }
  const auto messages = test::waitProgressMessages(hub_, 10);
  std::set<std::string> hints;
  for (const auto& m : messages) hints.insert(m["message"].get<std::string>());
  for (const char* h : {"Atualizando remessa de diário de arrecadação.",
                        "Atualizando remessa de diário de arrecadação Acordo de dividas.",
                        "Atualizando remessa de diário de arrecadação Acordo de debito."})
    EXPECT_EQ(hints.count(h), 1u) << h;
}

TEST_F(RemessaE2e, StampsOneAssessmentOfEachKind) {
  {
    auto db = server_.attach();
    // Each assessment is dated 2025-03-05 and comes with one instalment row; taxpayer 1 and
    // property 10 are those from SetUp. The last one has DAT_ANO 2024 but March 2025 dates, so the
    // month is matched by date and not by the row's own year.
    for (const char* sql : {
             "INSERT INTO KOV_CT_LANCAMENTOS (CTM_CODIGO, CTL_CODIGO, IMO_CODIGO, CTL_DTLANCAMENTO, ESFINGE_SEQUENCIAL, "
             "CTL_IMPOSTO, CTL_VTOTAL) VALUES (1, 1, 10, '2025-03-05', 100, 50.00, 50.00)",
             "INSERT INTO KOV_CTL_PARCELAS (CTM_CODIGO, CTL_CODIGO, CTP_NUMERO) VALUES (1, 1, 1)",
             "INSERT INTO KOV_IPTU (IPT_CODIGO, IPT_ANO, IMO_CODIGO, COB_CODIGO, IPT_DTLANCAMENTO, ESFINGE_SEQUENCIAL, "
             "IPT_VIMPOSTO, IPT_VTOTAL) VALUES (1, 2025, 10, 1, '2025-03-05', 200, 90.00, 90.00)",
             "INSERT INTO KOV_IPTU_PARCELAS (IPT_CODIGO, IPT_ANO, IPA_NUMERO) VALUES (1, 2025, 1)",
             "INSERT INTO KOV_ITBI (ITBI_CODIGO, ITBI_ANO, IMO_CODIGO, ITBI_DATA, ITBI_TIPO, ESFINGE_SEQUENCIAL, "
             "ITBI_VALOROP, ITBI_VTOTAL) VALUES (1, 2025, 10, '2025-03-05', 1, 300, 10.00, 10.00)",
             "INSERT INTO KOV_ITBI_PARCELAS (ITBI_CODIGO, ITBI_ANO, ITPA_NUMERO) VALUES (1, 2025, 1)",
             "INSERT INTO KOV_ISS (ISS_CODIGO, ISS_ANO, COB_CODIGO, ISS_DATA, ESFINGE_SEQUENCIAL, ISS_VALOR, ISS_VTOTAL) "
             "VALUES (1, 2025, 1, '2025-03-05', 400, 5.00, 5.00)",
             "INSERT INTO KOV_ISS_PARCELAS (ISS_CODIGO, ISS_ANO, ISPA_NUMERO) VALUES (1, 2025, 1)",
             "INSERT INTO KOV_ALVARA (ALV_CODIGO, ALV_ANO, COB_CODIGO, ALV_DTLANCAMENTO, ESFINGE_SEQUENCIAL, ALV_VALOR) "
             "VALUES (1, 2025, 1, '2025-03-05', 500, 7.00)",
             "INSERT INTO KOV_ALVARA_PARCELAS (ALV_CODIGO, ALV_ANO, ALP_NUMERO, ALP_VTOTAL) VALUES (1, 2025, 1, 7.00)",
             "INSERT INTO KOV_OUT_LANC (CIP_CODIGO, CIP_ANO, OLA_CODIGO, OLA_DTLANCAMENTO, COB_CODIGO, ESFINGE_SEQUENCIAL, "
             "OLA_VALOR, OLA_VTOTAL) VALUES (3, 2025, 1, '2025-03-05', 1, 600, 8.00, 8.00)",
             "INSERT INTO KOV_OLA_PARCELAS (OLP_NUMERO, CIP_CODIGO, CIP_ANO, OLA_CODIGO) VALUES (1, 3, 2025, 1)",
             "INSERT INTO KOV_DATIVA (DAT_CODIGO, DAT_ANO, COB_CODIGO, CIP_IMPOSTO, DAT_DTGERACAODIVIDA, DAT_DT_GERACAO, "
             "ESFINGE_SEQUENCIAL, DAT_VREAL) VALUES (1, 2024, 1, 1, '2025-03-05', '2025-03-05', 700, 9.00)",
             "INSERT INTO KOV_DATIVA_PARCELAS (DAT_CODIGO, DAT_ANO, DPA_NUMERO) VALUES (1, 2024, 1)",
         })
      db->execute(sql);
  }
  auto r = server_.call("GET", kRemessaRoute + "2025/03/42");
  ASSERT_EQ(r.status, 200) << r.body;
  auto db = server_.attach();
  for (const char* table :
       {"KOV_CT_LANCAMENTOS", "KOV_IPTU", "KOV_ITBI", "KOV_ISS", "KOV_ALVARA", "KOV_OUT_LANC", "KOV_DATIVA"}) {
    auto t = db->query(std::string("SELECT REMESSA_ID FROM ") + table);
    ASSERT_EQ(t.rowCount(), 1u) << table;
    EXPECT_FALSE(t.at(0, 0).isNull()) << table;
    if (!t.at(0, 0).isNull()) EXPECT_EQ(t.at(0, 0).asInt(), 42) << table;
  }
  const auto messages = test::waitProgressMessages(hub_, 18);
  // A multiset keeps repeats, which a set would merge: the cancellation hint is expected twice,
  // and the total is checked too.
  std::multiset<std::string> hints;
  for (const auto& m : messages) hints.insert(m["message"].get<std::string>());
  EXPECT_EQ(hints.size(), 18u);
  size_t atualizando = 0;
  for (const auto& h : hints) atualizando += h.starts_with("Atualizando remessa") ? 1 : 0;
  EXPECT_EQ(atualizando, 18u);
  EXPECT_EQ(hints.count("Atualizando remessa de cancelamento."), 2u);
  for (const char* h : {"Atualizando remessa lançamento de créditos.",
                        "Atualizando remessa lançamento de créditos contribuição de melhoria.",
                        "Atualizando remessa lançamento de créditos ITBI.",
                        "Atualizando remessa lançamento de créditos Divida ativa."})
    EXPECT_EQ(hints.count(h), 1u) << h;
}

TEST_F(RemessaE2e, BadRouteValuesWriteNothing) {
  const auto before = state();
  // Each case pairs a route tail with the parameter the answer must name. Month 13 does not exist,
  // 99999999999 is above the int32 limit of 2147483647, and %20 is an encoded space, so "4%202"
  // stands for "4 2" and must not be taken as 4.
  const std::pair<std::string, std::string> cases[] = {
      {"2025/03/abc", "id"},           {"2025x/03/42", "ano"},         {"2025/13/42", "mes"},
      {"2025%20OR%201=1/03/42", "ano"}, {"2025/03/99999999999", "id"}, {"2025/03/4%202", "id"},
  };
  for (const auto& [path, name] : cases) {
    auto r = server_.call("GET", kRemessaRoute + path);
    EXPECT_EQ(r.status, 400) << path;
    EXPECT_EQ(r.json(), (Json{{"status", false}, {"error", ""}, {"data", "Parâmetro inválido: " + name}})) << path;
  }
  // The map includes the remittance row's period, so a year and month written ahead of the refusal
  // would show here too.
  EXPECT_EQ(state(), before);
  EXPECT_TRUE(test::progressMessages(hub_).empty());
}

}  // namespace
}  // namespace ov
