// The staged submission and the cancellation against the fake reporting
// service on a fresh database, with the progress sender replaced so the
// exact message sequence is seen.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/answers/audit_gateway.h"
#include "foundation/database/connections.h"
#include "foundation/models/row_filling.h"
#include "foundation/process/server_config.h"
#include "reporting/client/esfinge_session.h"
#include "reporting/submission/esfinge_cancelamento.h"
#include "reporting/submission/esfinge_envio.h"
#include "reporting/submission/esfinge_mensagens.h"
#include "reporting/submission/records/cadastros.h"
#include "tests/support/env_settings.h"
#include "tests/support/fake_reporting_service.h"
#include "tests/support/firebird_test_db.h"

namespace ov {
namespace {

using test::FakeReportingService;
using test::PeerReply;

// The selection hints of the eleven stages in the order they run. The package filter test compares
// a whole run with this list, so a stage that is added, dropped or moved changes it.
const char* const kSelecionando[] = {
    "Selecionando contribuintes",
    "Selecionando imóveis",
    "Selecionando proprietários de imóveis",
    "Selecionando créditos tributarios",
    "Selecionando baixas de créditos - Cancelamento",
    "Selecionando baixas de créditos - descontos",
    "Selecionando baixas de créditos - descontos acordo de Divida",
    "Selecionando baixas de créditos - descontos acordo de Debitos",
    "Selecionando arrecadação",
    "Selecionando arrecadação Acordo de dividas",
    "Selecionando arrecadação Acordo de debitos",
};

// REG1 becomes WS_PROTOCOLO of the stored row, which is how the tests find that row. The 99 is the
// service's number and must not be confused with the row's own ID.
const std::string kFinishAnswer = R"({"codigoRegistroInformacao":"REG1","idRemessaOnline":99,"restricoesCONs":[]})";

// Runs the jobs inside the test process, on an embedded database. The configuration, the session
// and the progress sender outlive a single test, so SetUp sets them anew and TearDown puts the
// sender back and clears the session.
class EsfingeEnvioDb : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [key, value] : esfinge_.settings()) settings_.set(key, value);
    settings_.set("AuditGatewayAddress", gateway_.baseUrl());
    // The location has to be set before newConnection() is called below. The fresh file keeps one
    // test's marks and remittances out of the next.
    ServerConfig().DatabaseLocation = test::freshEmbeddedDatabase();
    // Set for each test because one of them switches it to 2 and does not put it back.
    ServerConfig().FirebirdVersion = 3;
    ServerConfig().Ambiente = 0;
    conn_ = TLibFunctionsDatabase::newConnection();
    // The unit is the codigoug of the request below. With AMBIENTE 0 and both tokens filled, the
    // run can log in for it.
    sql("INSERT INTO ESFINGE_CONFIG (COD_UG, NOME, TOKEN_HOMOLOGACAO, TOKEN_PRODUCAO, AMBIENTE) "
        "VALUES (101, 'Executivo', 'TH', 'TP', 0)");
    // Two taxpayers, an urban property of the first, a rural one of the
    // second, the first's ownership, a service-tax assessment and a
    // collection of March 2025.
    sql("INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME, PRE_CEP) VALUES (1, 'P', '79000000')");
    sql("INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, FIS_CPF) VALUES (1, 'A', 1, "
        "'11144477735')");
    // This taxpayer lives abroad by EXTERIOR and has no document number, yet counts as one of the
    // two that the month sends.
    sql("INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, EXTERIOR) VALUES (3, 'C', 0, 'S')");
    sql("INSERT INTO KOV_IMOVEL (IMO_CODIGO, COB_CODIGO) VALUES (10, 1)");
    sql("INSERT INTO KOV_IMOVEL_RURAL (IMR_CODIGO, COB_CODIGO) VALUES (5, 3)");
    // The last day of March, so the ownership stage is checked at the far end of the month's
    // range.
    sql("INSERT INTO KOV_IMOVEL_PROPRIETARIO (IMO_CODIGO, COB_CODIGO, DATA_INCLUSAO) VALUES (10, 1, '2025-03-31')");
    // The sequence 400 comes back as the text codigoLancamentoCreditoTributario of the lot, which
    // ties the record sent to this row.
    sql("INSERT INTO KOV_ISS (ISS_CODIGO, ISS_ANO, COB_CODIGO, ISS_DATA, ESFINGE_SEQUENCIAL, ISS_VALOR, ISS_VTOTAL) "
        "VALUES (1, 2025, 1, '2025-03-05', 400, 5.00, 5.00)");
    sql("INSERT INTO KOV_ISS_PARCELAS (ISS_CODIGO, ISS_ANO, ISPA_NUMERO) VALUES (1, 2025, 1)");
    sql("INSERT INTO KOV_RUBRICA_CONTABIL (CODIGO_REDUZIDO, ANO, ENTIDADE) VALUES (500, 2025, 1)");
    // CDRUBRICA 500 of 2025 points to the accounting row inserted just above.
    sql("INSERT INTO IPC_ITEM (IDSISTEMA, ANO, TPLOTE, CDLOTE, CDITEM, ESFINGE_SEQUENCIAL, CIPIMPOSTO, DTCREDITO, "
        "VALORPARCELA, CDRUBRICA, TIPO_RUBRICA, ESFINGE_ANO_REF, ESFINGE_SEQUENCIAL_ORIGEM) "
        "VALUES (4, 2025, 3, 1, 1, 900, 1, '2025-03-10', 10.00, 500, 1, 2025, 701)");
    // A key left from an earlier test would spare the run its login, and the call lists below
    // begin with one.
    EsfingeSession::clear();
    // The replacement parses and keeps each message instead of sending it. It captures this
    // fixture, so it must not stay installed after the test.
    previous_ = submission::setProgressSender([this](const std::string& m, const TRequestContent&, bool) {
      sent_.push_back(Json::parse(m));
    });
    req_.Fparams["codigoug"] = "101";
    req_.Fparams["ano"] = "2025";
    req_.Fparams["mes"] = "03";
    // The fake numbers its lots from 7, so the first lot's state is queried as 7, the second's as
    // 8 and so on.
    esfinge_.numberLots(7);
  }
  // The sender goes back first because it points into this fixture. The wait comes while gateway_
  // and the settings still exist, so that audit records under way can finish.
  void TearDown() override {
    submission::setProgressSender(previous_);
    AuditGateway::waitIdle();
    EsfingeSession::clear();
  }
  void sql(const std::string& text) { conn_->ExecuteSql(text); }
  // Returns the first column of the first row, "none" for no row and "-" for a null. Each query
  // opens its own connection, so it sees what was committed and not work still open on another
  // one.
  std::string text(const std::string& query) {
    auto ds = TLibFunctionsDatabase::newConnection()->GetDataSet(query, true);
    TMemTable& rows = ds->DataSet();
    if (rows.IsEmpty()) return "none";
    const Value& v = rows.value(0);
    return v.isNull() ? "-" : v.asText();
  }
  // Every mark of the month's rows.
  std::string marks() {
    return text("SELECT LIST(COALESCE(REMESSA_ID, 0), ',') FROM (SELECT REMESSA_ID FROM KOV_CONTRIBUINTES "
                "UNION ALL SELECT REMESSA_ID FROM KOV_IMOVEL UNION ALL SELECT REMESSA_ID FROM KOV_IMOVEL_RURAL "
                "UNION ALL SELECT REMESSA_PROPRIETARIO_ID FROM KOV_IMOVEL_RURAL UNION ALL SELECT REMESSA_ID "
                "FROM KOV_IMOVEL_PROPRIETARIO UNION ALL SELECT REMESSA_ID FROM KOV_ISS "
                "UNION ALL SELECT REMESSA_ID FROM IPC_ITEM)");
  }
  // The default key holds a space and a slash, both of which need encoding in a query, so an
  // ordinary run checks the encoding as well.
  void scriptPackage(const std::string& key = "PK 1/2") {
    esfinge_.script(FakeReportingService::kPackageKey, {{200, {}, Json{{"chavePacote", key}}.dump()}});
  }
  // The calls in order of arrival, logins included, reduced to method and path so that whole
  // sequences can be compared.
  std::vector<std::string> endPoints() const {
    std::vector<std::string> out;
    for (const auto& c : esfinge_.calls()) out.push_back(FakeReportingService::endPointOf(c));
    return out;
  }
  // "type: message" of every message sent.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& m : sent_) {
      std::string line = m["type"].get<std::string>() + ": " + m["message"].get<std::string>();
      // The answer attached to a message is appended as JSON text, so a comparison of lines covers
      // it too.
      if (m.contains("cons")) line += " " + m["cons"].dump();
      out.push_back(line);
    }
    return out;
  }

  FakeReportingService esfinge_;
  test::EnvSettings settings_;
  // These jobs run without a user's token, so their audit records carry no
  // Authorization, which the gateway refuses: the e2e tests hold the gateway
  // to its contract.
  test::FakePeer gateway_;
  // The connection that seeds the data, and the one handed to executarEtapa when a test runs a
  // single stage.
  IConnectionPtr conn_;
  TRequestContent req_;
  std::vector<Json> sent_;
  submission::TProgressSender previous_;
};

TEST_F(EsfingeEnvioDb, AWholeMonthGoesOutStageByStageAndIsStamped) {
  scriptPackage();
  esfinge_.script(FakeReportingService::kFinish, {{200, {}, kFinishAnswer}});
  submission::executarEnvio(req_);

  // The row's ID is generated during the run, so it is looked up by its protocol and then built
  // into the expected messages and marks.
  const std::string id = text("SELECT ID FROM ESFINGE_REMESSA WHERE WS_PROTOCOLO = 'REG1'");
  ASSERT_NE(id, "none");
  // A stage with rows gives three messages: the selection, the lot with its progress, and the
  // lot's state. One without rows gives the selection alone. The stamping hint for cancelamento
  // stands twice because two separate steps use the same text.
  const std::vector<std::string> expected = {
      "hint: Gerando chave do pacote.",
      "hint: Preparando início do envio.",
      "hint: Carregando rubricas",
      "hint: Selecionando contribuintes",
      "hint: Enviando contribuintes (2/2) - pacote 1/1",
      "sub-hint: PROCESSADO",
      "hint: Selecionando imóveis",
      "hint: Enviando cadastro imobiliario (2/2) - pacote 1/1",
      "sub-hint: PROCESSADO",
      "hint: Selecionando proprietários de imóveis",
      "hint: Enviando propriedades imobiliarias (2/2) - pacote 1/1",
      "sub-hint: PROCESSADO",
      "hint: Selecionando créditos tributarios",
      "hint: Enviando créditos tributarios (1/1) - pacote 1/1",
      "sub-hint: PROCESSADO",
      "hint: Selecionando baixas de créditos - Cancelamento",
      "hint: Selecionando baixas de créditos - descontos",
      "hint: Selecionando baixas de créditos - descontos acordo de Divida",
      "hint: Selecionando baixas de créditos - descontos acordo de Debitos",
      "hint: Selecionando arrecadação",
      "hint: Enviando diario de arrecadação (1/1) - pacote 1/1",
      "sub-hint: PROCESSADO",
      "hint: Selecionando arrecadação Acordo de dividas",
      "hint: Selecionando arrecadação Acordo de debitos",
      "hint: Atualizando remessa contribuinte.",
      "hint: Atualizando remessa imóveis.",
      "hint: Atualizando remessa propriedades.",
      "hint: Atualizando remessa lançamento de créditos.",
      "hint: Atualizando remessa lançamento de créditos contribuição de melhoria.",
      "hint: Atualizando remessa lançamento de créditos IPTU.",
      "hint: Atualizando remessa lançamento de créditos ITBI.",
      "hint: Atualizando remessa lançamento de créditos ISS.",
      "hint: Atualizando remessa lançamento de créditos Alvará.",
      "hint: Atualizando remessa lançamento de créditos Outros.",
      "hint: Atualizando remessa lançamento de créditos Divida ativa.",
      "hint: Atualizando remessa de baixa cancelamento.",
      "hint: Atualizando remessa de baixa descontos.",
      "hint: Atualizando remessa de cancelamento.",
      "hint: Atualizando remessa de cancelamento.",
      "hint: Atualizando remessa de diário de arrecadação.",
      "hint: Atualizando remessa de diário de arrecadação Acordo de dividas.",
      "hint: Atualizando remessa de diário de arrecadação Acordo de debito.",
      R"(finish: Envio finalizado. {"codigoRegistroInformacao":"REG1","idRemessaOnline":99,"restricoesCONs":[],)"
      R"("idControleInterno":)" + id + "}",
  };
  EXPECT_EQ(lines(), expected);

  const std::vector<std::string> lot = {FakeReportingService::kLot};
  const std::vector<std::string> calls = endPoints();
  // Each lot is followed by the query for its state before the next lot goes out. Five stages have
  // rows, which makes lots 7 to 11, and the finish comes after the last query.
  const std::vector<std::string> order = {
      "POST /autenticacao/login", FakeReportingService::kPackageKey,
      FakeReportingService::kLot, "GET /v2/tributario/consultarPorNumeroLote/7",
      FakeReportingService::kLot, "GET /v2/tributario/consultarPorNumeroLote/8",
      FakeReportingService::kLot, "GET /v2/tributario/consultarPorNumeroLote/9",
      FakeReportingService::kLot, "GET /v2/tributario/consultarPorNumeroLote/10",
      FakeReportingService::kLot, "GET /v2/tributario/consultarPorNumeroLote/11",
      FakeReportingService::kFinish,
  };
  EXPECT_EQ(calls, order);
  const auto all = esfinge_.calls();
  // An ASSERT, because the checks below index up to all[12] and would read past the end of a
  // shorter list.
  ASSERT_EQ(all.size(), order.size());
  // The period is the year followed by a two-digit month.
  EXPECT_EQ(FakeReportingService::queryValue(all[1], "anoMes"), "202503");
  EXPECT_EQ(FakeReportingService::queryValue(all[1], "cancelamentoAutomatico"), "NAO");
  // The key goes percent-encoded and arrives whole.
  EXPECT_EQ(FakeReportingService::queryValue(all[2], "chavePacote"), "PK 1/2");
  // A raw space would cut the target short in the HTTP request line.
  EXPECT_EQ(all[2].target.find(' '), std::string::npos) << all[2].target;
  std::vector<std::string> datasets;
  // The lots sit at the even places 2 to 10, with their state queries at the odd places between
  // them.
  for (size_t i : {2u, 4u, 6u, 8u, 10u}) {
    const Json body = all[i].json();
    // A lot's body is an object with one member, whose name is the dataset and whose value is the
    // list of records.
    ASSERT_TRUE(body.is_object() && body.size() == 1) << body;
    datasets.push_back(body.begin().key());
  }
  EXPECT_EQ(datasets,
            (std::vector<std::string>{"cadastrosContribuintes", "cadastrosImobiliarios",
                                      "cadastrosPropriedadesImobiliarias", "lancamentosCreditosTributarios",
                                      "diarioGeralArrecadacao"}));
  EXPECT_EQ(all[2].json()["cadastrosContribuintes"].size(), 2u);
  // The record's own sequence stays home.
  ASSERT_EQ(all[8].json()["lancamentosCreditosTributarios"].size(), 1u);
  EXPECT_FALSE(all[8].json()["lancamentosCreditosTributarios"][0].contains("ESFINGE_SEQUENCIAL"));
  EXPECT_EQ(all[8].json()["lancamentosCreditosTributarios"][0]["codigoLancamentoCreditoTributario"], "400");
  // The finish states how many records of each kind went out, so the service can compare them with
  // the lots. Kinds that sent nothing are listed with 0 and not left out.
  EXPECT_EQ(all[12].json(), Json::parse(R"({"chavePacote":"PK 1/2","quantidadeBaixaCreditosTributarios":0,)"
                                        R"("quantidadeCadastroContribuinte":2,"quantidadeCadastroImobiliario":2,)"
                                        R"("quantidadeCadastroPropriedadeImobiliaria":2,)"
                                        R"("quantidadeCertidaoDividaAtiva":0,"quantidadeCobrancaDividaAtiva":0,)"
                                        R"("quantidadeDiarioGeralArrecadacao":1,)"
                                        R"("quantidadeEstornoReceitaDiarioGeralArrecadacao":0,)"
                                        R"("quantidadeInicioPrazoPrescricional":0,)"
                                        R"("quantidadeLancamentoCreditosTributarios":1,)"
                                        R"("quantidadeRevisaoValorLancamentoCreditos":0,)"
                                        R"("quantidadeSituacaoCobrancaDividaAtiva":0})"));
  // The login has no key to show yet. The other calls must carry one that the fake handed out for
  // unit 101.
  for (const auto& c : all)
    if (FakeReportingService::endPointOf(c) != "POST /autenticacao/login")
      EXPECT_EQ(esfinge_.unitOfKey(c.header("AUTH_TOKEN")), "101");

  // The month is stored as the number 3, although the request gave it as 03.
  EXPECT_EQ(text("SELECT ANO || '/' || MES FROM ESFINGE_REMESSA WHERE ID = " + id), "2025/3");
  const std::string i = id;
  // All eight marks carry the new ID. The rural property takes two of them, one as a property and
  // one for its ownership.
  EXPECT_EQ(marks(), i + "," + i + "," + i + "," + i + "," + i + "," + i + "," + i + "," + i);
}

// The filter names one stage by its operation, and a partial key stands in for a new package. Both
// come with the request, in the query and in a header.
TEST_F(EsfingeEnvioDb, APackageFilterSendsAndStampsOnlyItsStages) {
  req_.Fquery["pacote"] = "SendDiarioGeralArrecadacao";
  req_.Fheader["partial-key"] = "OPEN-9";
  esfinge_.script(FakeReportingService::kFinish, {{200, {}, kFinishAnswer}});
  submission::executarEnvio(req_);

  std::vector<std::string> selecionando;
  for (const auto& m : sent_)
    if (m["message"].get<std::string>().rfind("Selecionando", 0) == 0) selecionando.push_back(m["message"]);
  // The stages left out still announce their selection. The filter takes away their lots and
  // stamps, not their hints.
  EXPECT_EQ(selecionando, std::vector<std::string>(std::begin(kSelecionando), std::end(kSelecionando)));
  EXPECT_EQ(endPoints(), (std::vector<std::string>{"POST /autenticacao/login", FakeReportingService::kLot,
                                                   "GET /v2/tributario/consultarPorNumeroLote/7",
                                                   FakeReportingService::kFinish}));
  // The header's key, no package-key call nor its hints.
  EXPECT_EQ(FakeReportingService::queryValue(esfinge_.calls()[1], "chavePacote"), "OPEN-9");
  EXPECT_EQ(lines()[0], "hint: Carregando rubricas");
  const std::string id = text("SELECT ID FROM ESFINGE_REMESSA WHERE WS_PROTOCOLO = 'REG1'");
  // The collection is the last value in marks() and the one row the chosen stage sent, so the
  // other seven stay 0.
  EXPECT_EQ(marks(), "0,0,0,0,0,0,0," + id);
  EXPECT_EQ(sent_.back()["type"], "finish");
}

TEST_F(EsfingeEnvioDb, PagingCountsOfTheClientDoNotDriveAStage) {
  // An ownership stage without rows: its empty first page must not walk
  // the page count the client's header names.
  sql("DELETE FROM KOV_IMOVEL_PROPRIETARIO");
  // Rural properties feed the ownership stage as well, so emptying one of the two tables would
  // still leave a row to send.
  sql("DELETE FROM KOV_IMOVEL_RURAL");
  // The stage writes its own counts under these two names in the request, so a client's numbers
  // sit exactly where the paging could pick them up.
  req_.Fheader["total"] = "2000000000";
  req_.Fheader["totalReg"] = "2000000000";
  req_.Fquery["pacote"] = "SendcadastrosPropriedadesImobiliarias";
  scriptPackage();
  esfinge_.script(FakeReportingService::kFinish, {{200, {}, kFinishAnswer}});
  submission::executarEnvio(req_);
  // No lot goes out for an empty stage, yet the run still reaches its finish and reports a count
  // of 0.
  EXPECT_TRUE(esfinge_.callsTo(FakeReportingService::kLot).empty());
  EXPECT_EQ(sent_.back()["type"], "finish");
  EXPECT_EQ(esfinge_.callsTo(FakeReportingService::kFinish).at(0).json()["quantidadeCadastroPropriedadeImobiliaria"],
            0);
}

TEST_F(EsfingeEnvioDb, APagedStageSendsOneLotPerPage) {
  // 12001 taxpayers: the two of the month and 11999 more.
  sql("EXECUTE BLOCK AS DECLARE I INTEGER = 1000; BEGIN WHILE (I < 12999) DO BEGIN "
      "INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, FIS_CPF) VALUES (:I, 'N', 1, '11144477735'); "
      "I = I + 1; END END");
  // The stage's own page size is used here: 12001 rows in lots of 5000 make three lots, the last
  // one of 2001.
  req_.Fquery["pacote"] = "SendContribuintes";
  scriptPackage();
  esfinge_.script(FakeReportingService::kFinish, {{200, {}, kFinishAnswer}});
  submission::executarEnvio(req_);

  std::vector<std::string> progress;
  for (const auto& line : lines())
    if (line.rfind("hint: Enviando", 0) == 0) progress.push_back(line);
  EXPECT_EQ(progress, (std::vector<std::string>{"hint: Enviando contribuintes (5000/12001) - pacote 1/3",
                                                "hint: Enviando contribuintes (10000/12001) - pacote 2/3",
                                                "hint: Enviando contribuintes (12001/12001) - pacote 3/3"}));
  std::vector<size_t> sizes;
  // The lot sizes add up to 12001, so as many distinct codes mean that no taxpayer was sent twice.
  std::set<int> codes;
  for (const auto& c : esfinge_.callsTo(FakeReportingService::kLot)) {
    const Json records = c.json()["cadastrosContribuintes"];
    sizes.push_back(records.size());
    for (const auto& r : records) codes.insert(r["numeroMatriculaContribuinte"].get<int>());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{5000, 5000, 2001}));
  EXPECT_EQ(codes.size(), 12001u);  // pages neither overlap nor skip
  EXPECT_EQ(esfinge_.callsTo(FakeReportingService::kFinish).at(0).json()["quantidadeCadastroContribuinte"], 12001);
  // The stamping has to reach the rows of all three lots, not just those of the last one read.
  EXPECT_EQ(text("SELECT COUNT(*) FROM KOV_CONTRIBUINTES WHERE REMESSA_ID IS NULL"), "0");
}

// The register stages of five rows each: the two taxpayers of the month
// and three more; urban properties 10-12 and rural 5-6; ownership of
// 10-12 and the two rural ones.
void seedFiveRowsAStage(const std::function<void(const std::string&)>& sql) {
  // Adds the taxpayers 1000, 1001 and 1002 to the seeded 1 and 3. The rows below name them as
  // owners, so they have to exist first.
  sql("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 3) DO BEGIN "
      "INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, FIS_CPF) VALUES (1000 + :I, 'N' || :I, 1, "
      "'11144477735'); I = I + 1; END END");
  sql("INSERT INTO KOV_IMOVEL (IMO_CODIGO, COB_CODIGO) VALUES (11, 1000)");
  sql("INSERT INTO KOV_IMOVEL (IMO_CODIGO, COB_CODIGO) VALUES (12, 1001)");
  sql("INSERT INTO KOV_IMOVEL_RURAL (IMR_CODIGO, COB_CODIGO) VALUES (6, 1002)");
  // The first day of March, the near end of the month's range. The seeded ownership of property 10
  // covers the far end.
  sql("INSERT INTO KOV_IMOVEL_PROPRIETARIO (IMO_CODIGO, COB_CODIGO, DATA_INCLUSAO) VALUES (11, 1000, '2025-03-01')");
  sql("INSERT INTO KOV_IMOVEL_PROPRIETARIO (IMO_CODIGO, COB_CODIGO, DATA_INCLUSAO) VALUES (12, 1001, '2025-03-02')");
}

// What a paged stage sent before it read its selection once: page after
// page of the listing (FIRST/SKIP over the ordered selection, the rows
// counted by a window), each page's records.
template <class Controller>
std::vector<Json> pageAfterPage(TRequestContent req, const IConnectionPtr& conn, int perPage, int64_t& total) {
  // The request is a copy, so whatever the DAO writes into it stays away from the one the stage
  // will use. Both live until this function returns.
  auto dao = Controller::newDAO(nullptr, conn, RequestRef(req));
  using Model = typename decltype(dao)::element_type::ModelType;
  const std::string select = dao->doGetSelectList();
  std::vector<Json> pages;
  // An empty page ends the loop. Five rows at two a page are read at skip 0, 2 and 4 as 2, 2 and 1
  // rows, and the read at skip 6 finds nothing.
  for (int skip = 0;; skip += perPage) {
    auto ds = conn->GetDataSet(" SELECT  first " + std::to_string(perPage) + " skip " + std::to_string(skip) +
                                   " COUNT(*) OVER() QTD_REGISTROS,  TMP.* FROM (" + select + ") TMP ",
                               true);
    TMemTable& rows = ds->DataSet();
    if (rows.IsEmpty()) break;
    // The window counts the whole selection and not just the page, so each page repeats the same
    // total. With no rows at all the caller's value stays as it was.
    total = rows.FieldByName("QTD_REGISTROS").asInt64();
    std::vector<std::unique_ptr<Model>> models;
    TDAOFunctions::FillArray(models, rows);
    std::string page = "[";
    for (const auto& m : models) {
      // A page longer than its opening bracket already holds a record, so a comma is due before
      // the next one.
      if (page.size() > 1) page.push_back(',');
      TLibRtti::appendObjectJson(*m, page, false);
    }
    // Parsed so that the lots are compared as JSON values and not as text, where spacing would
    // matter.
    pages.push_back(Json::parse(page + "]"));
  }
  return pages;
}

// The paged stages read their selection once and cut it into lots as they
// read it: the same records in the same lots, in the same order and with
// the same hints as page after page gave, the total counted with the rows
// (Firebird 3) or before them (Firebird 2), every key noted.
TEST_F(EsfingeEnvioDb, APagedStageSendsTheSameLotsAsPageAfterPage) {
  // Five rows with lots of two leave a last lot that is not full, which is where paging arithmetic
  // tends to slip.
  seedFiveRowsAStage([this](const std::string& s) { sql(s); });
  // The stage is an index into etapasEnvio(), before gives the pages to compare with, and keys
  // counts what the stage noted as delivered.
  struct Case {
    size_t stage;
    int version;
    std::function<std::vector<Json>(int64_t&)> before;
    std::function<size_t(const submission::TChavesEntregues&)> keys;
  };
  // The property and ownership stages note urban and rural keys in separate lists, so their counts
  // are added. The last case repeats stage 0 on the same rows and again expects five, so running a
  // stage must not take rows out of the selection.
  const Case cases[] = {
      {0, 3, [this](int64_t& t) { return pageAfterPage<TCadastrosContribuintesController>(req_, conn_, 2, t); },
       [](const submission::TChavesEntregues& e) { return e.contribuintes.size(); }},
      {1, 3, [this](int64_t& t) { return pageAfterPage<TCadastrosImobiliarioController>(req_, conn_, 2, t); },
       [](const submission::TChavesEntregues& e) { return e.imoveisUrbanos.size() + e.imoveisRurais.size(); }},
      {2, 3,
       [this](int64_t& t) { return pageAfterPage<TcadastrosPropriedadesImobiliariasController>(req_, conn_, 2, t); },
       [](const submission::TChavesEntregues& e) {
         return e.propriedadesUrbanas.size() + e.propriedadesRurais.size();
       }},
      {0, 2, [this](int64_t& t) { return pageAfterPage<TCadastrosContribuintesController>(req_, conn_, 2, t); },
       [](const submission::TChavesEntregues& e) { return e.contribuintes.size(); }},
  };
  for (const auto& c : cases) {
    // A copy, so the small lot size set below stays out of the list that etapasEnvio() returns.
    submission::TEtapaEnvio etapa = submission::etapasEnvio()[c.stage];
    SCOPED_TRACE(etapa.operacao + " on Firebird " + std::to_string(c.version));
    // The lot size is held as text. Two rows a lot keep the test small and still give several
    // lots.
    etapa.offset = "2";
    int64_t total = 0;
    // Read before the version is switched: the comparison counts with a window function, which
    // Firebird 2 does not have, whatever version the stage is told.
    const std::vector<Json> pages = c.before(total);
    // Guards the setup. If the old way of reading did not find five rows in three pages, the
    // comparisons below would prove little.
    ASSERT_EQ(total, 5);
    ASSERT_EQ(pages.size(), 3u);

    ServerConfig().FirebirdVersion = c.version;
    esfinge_.clearCalls();
    sent_.clear();
    // A new package and new key lists for each case, since the stage adds to what they hold and a
    // second case would otherwise count the first one's records.
    TFinalizarEnvioDTOModelClass pacote;
    pacote.FchavePacote = "PK";
    submission::TChavesEntregues entregues;
    submission::executarEtapa(etapa, pacote, req_, conn_, entregues);

    std::vector<Json> lots;
    for (const auto& call : esfinge_.callsTo(FakeReportingService::kLot))
      lots.push_back(call.json()[etapa.chaveDataset]);
    // Compares the records, their order and the places where the lots are cut, all in one step.
    EXPECT_EQ(lots, pages);
    std::vector<std::string> hints, expected;
    for (const auto& line : lines())
      if (line.rfind("hint: ", 0) == 0) hints.push_back(line);
    // The number in the hint is the running total after the lot, held at the stage's total: 2, 4
    // and then 5 instead of 6.
    for (int n : {1, 2, 3})
      expected.push_back("hint: " + etapa.prefixo + std::to_string(std::min(2 * n, 5)) + "/5) - pacote " +
                         std::to_string(n) + "/3");
    EXPECT_EQ(hints, expected);
    // The stage holds a pointer to its own counter in the package, so this reads whichever
    // quantity the finish would report for it.
    EXPECT_EQ(pacote.*etapa.contador, 5);
    EXPECT_EQ(c.keys(entregues), 5u);
    // The stage leaves its totals in the request's headers: five rows, and three lots because 5
    // divided by 2 is rounded up.
    EXPECT_EQ(req_.Fheader["totalReg"], "5");
    EXPECT_EQ(req_.Fheader["total"], "3");
  }
}

// A stage reads its selection as it stood when the first lot was read:
// rows that come, go or move ahead of the lots already sent while the run
// waits for a lot change none of its lots, and the hints keep one total.
TEST_F(EsfingeEnvioDb, RowsChangedWhileALotWaitsLeaveTheStageAsItWasRead) {
  seedFiveRowsAStage([this](const std::string& s) { sql(s); });
  submission::TEtapaEnvio etapa = submission::etapasEnvio()[0];
  etapa.offset = "2";
  int64_t total = 0;
  // Taken before the run starts, so these are the lots of the selection as it was before the other
  // connection changes it.
  const std::vector<Json> pages = pageAfterPage<TCadastrosContribuintesController>(req_, conn_, 2, total);
  ASSERT_EQ(pages.size(), 3u);

  const std::string firstQuery = std::string(FakeReportingService::kLotQueryPrefix) + "7";
  // Holds back the answer about lot 7. The first lot has then been sent, and the run waits at a
  // known point while the table is changed. This has to be in place before the thread starts.
  esfinge_.hold(firstQuery);
  TFinalizarEnvioDTOModelClass pacote;
  pacote.FchavePacote = "PK";
  submission::TChavesEntregues entregues;
  std::string failure;
  // An exception that left a thread's function would end the whole program, so its text is kept
  // and checked after the join.
  std::thread run([&] {
    try {
      submission::executarEtapa(etapa, pacote, req_, conn_, entregues);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  // Waits up to 400 times 25 ms, ten seconds, until the run asks about lot 7. Changes made any
  // earlier might come before the selection is read.
  for (int i = 0; i < 400 && esfinge_.callsTo(firstQuery).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // A taxpayer among those sent, one at the end, one not yet sent
  // gone, on another connection.
  try {
    auto other = TLibFunctionsDatabase::newConnection();
    // The first lot holds 1 and 3. With 2 between them, a page read by skipping two rows would
    // begin at 3 and send it again.
    other->ExecuteSql("INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA) VALUES (2, 'Antes', 0)");
    other->ExecuteSql("INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA) VALUES (5000, 'Depois', 0)");
    // This taxpayer belongs to the third lot and has to be sent all the same, because the
    // selection was read while the row still existed.
    other->ExecuteSql("DELETE FROM KOV_CONTRIBUINTES WHERE COB_CODIGO = 1002");
  } catch (const std::exception& e) {
    // A failure is recorded without leaving the test. Leaving here would skip the release and the
    // join, and destroying a thread that is still joinable ends the program.
    ADD_FAILURE() << e.what();
  }
  // The release has to come before the join, or both sides would wait for each other.
  esfinge_.release(firstQuery);
  run.join();
  EXPECT_EQ(failure, "");

  std::vector<Json> lots;
  for (const auto& call : esfinge_.callsTo(FakeReportingService::kLot))
    lots.push_back(call.json()["cadastrosContribuintes"]);
  EXPECT_EQ(lots, pages);
  std::vector<std::string> hints;
  for (const auto& line : lines())
    if (line.rfind("hint: ", 0) == 0) hints.push_back(line);
  EXPECT_EQ(hints, (std::vector<std::string>{"hint: Enviando contribuintes (2/5) - pacote 1/3",
                                             "hint: Enviando contribuintes (4/5) - pacote 2/3",
                                             "hint: Enviando contribuintes (5/5) - pacote 3/3"}));
  // Five keys: the deleted taxpayer is among them because its record was sent, and the two new
  // ones are not.
  EXPECT_EQ(entregues.contribuintes.size(), 5u);
}

// A stage that fails part-way closes its reading: no statement of the run's
// connection stays open in the database.
TEST_F(EsfingeEnvioDb, AStageThatFailsPartWayLeavesNothingOpen) {
  seedFiveRowsAStage([this](const std::string& s) { sql(s); });
  // The property stage, with the urban 10, 11 and 12 and the rural 5 and 6. Lots of two make the
  // second one hold 12 and a rural property.
  submission::TEtapaEnvio etapa = submission::etapasEnvio()[1];
  etapa.offset = "2";
  // The first lot is taken and the second is refused, so the stage fails with rows of its
  // selection still unread.
  esfinge_.script(FakeReportingService::kLot,
                  {{200, {}, R"({"situacao":"RECEBIDO","numeroLote":7})"},
                   FakeReportingService::refusal(422, Json{{"mensagem", "recusado"}})});
  esfinge_.scriptLot(7, {{200, {}, R"({"numeroLote":7,"situacao":"PROCESSADO"})"}});
  TFinalizarEnvioDTOModelClass pacote;
  pacote.FchavePacote = "PK";
  submission::TChavesEntregues entregues;
  // The failure reaches the caller as an exception. Run on its own, a stage does not turn it into
  // an abort message.
  EXPECT_THROW(submission::executarEtapa(etapa, pacote, req_, conn_, entregues), std::runtime_error);
  EXPECT_EQ(esfinge_.callsTo(FakeReportingService::kLot).size(), 2u);
  // The first lot's keys only.
  EXPECT_EQ(entregues.imoveisUrbanos, (std::vector<int32_t>{10, 11}));
  EXPECT_TRUE(entregues.imoveisRurais.empty());
  // Asked on the run's own connection, since the count below is limited to that connection's
  // statements.
  const std::string id = conn_->GetValueFromSql("SELECT CURRENT_CONNECTION AS ID FROM RDB$DATABASE")["ID"].asText();
  auto monitor = TLibFunctionsDatabase::newConnection();
  // Firebird fixes the monitoring tables at the first read within a transaction, so the count is
  // made in a transaction of its own, begun after the stage has failed.
  monitor->StartIsolationtransaction();
  // A state above 0 is a statement still executing or a cursor left open. An idle prepared
  // statement has state 0 and does not count.
  EXPECT_EQ(monitor->GetValueFromSql("SELECT COUNT(*) AS N FROM MON$STATEMENTS WHERE MON$STATE > 0 AND "
                                     "MON$ATTACHMENT_ID = " + id)["N"].asInt64(),
            0);
  monitor->RollBackIsolationTransaction();
}

TEST_F(EsfingeEnvioDb, AnOpenPackageIsCancelledAtMostThreeTimes) {
  // The service names the open package's key as a quoted literal inside a list. Without the outer
  // quotes and with the doubled quote made single, 'OLD''1' becomes OLD'1, the key expected in the
  // cancellation.
  const Json aberto = {{"mensagem", "Existe remessa em aberto"}, {"objetoErro", {"'OLD''1'"}}};
  esfinge_.script(FakeReportingService::kCancelPackage, {{200, {}, "{}"}});

  // One open package: cancelled, then the new key. A one-digit month goes
  // out with two digits.
  req_.Fparams["mes"] = "3";
  // The first request meets the open package and the second, after the cancellation, gets the new
  // key. That makes two requests and one cancellation.
  esfinge_.script(FakeReportingService::kPackageKey,
                  {FakeReportingService::refusal(422, aberto), {200, {}, R"({"chavePacote":"NEW"})"}});
  esfinge_.script(FakeReportingService::kFinish, {{200, {}, kFinishAnswer}});
  submission::executarEnvio(req_);
  EXPECT_EQ(esfinge_.callsTo(FakeReportingService::kPackageKey).size(), 2u);
  EXPECT_EQ(FakeReportingService::queryValue(esfinge_.callsTo(FakeReportingService::kPackageKey)[0], "anoMes"),
            "202503");
  auto cancels = esfinge_.callsTo(FakeReportingService::kCancelPackage);
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(FakeReportingService::queryValue(cancels[0], "chavePacote"), "OLD'1");
  EXPECT_EQ(lines()[1], "hint: Cancelando chave anterior.");
  EXPECT_EQ(sent_.back()["type"], "finish");

  // A service that keeps refusing: three cancellations, then the abort.
  esfinge_.clearCalls();
  sent_.clear();
  // The last scripted answer goes on being given, so this single refusal meets all the requests:
  // the first one and one after each of the three cancellations, four in all.
  esfinge_.script(FakeReportingService::kPackageKey, {FakeReportingService::refusal(422, aberto)});
  submission::executarEnvio(req_);
  EXPECT_EQ(esfinge_.callsTo(FakeReportingService::kPackageKey).size(), 4u);
  EXPECT_EQ(esfinge_.callsTo(FakeReportingService::kCancelPackage).size(), 3u);
  ASSERT_GE(sent_.size(), 2u);
  // The error carries the service's text behind its own label, and the abort that ends the run
  // repeats the text without the label.
  EXPECT_EQ(lines()[sent_.size() - 2], "error: [RETORNO TCE]: [TCE] Existe remessa em aberto");
  EXPECT_EQ(lines().back(), "abort: [TCE] Existe remessa em aberto");
  // No key was obtained, so nothing may be sent.
  EXPECT_TRUE(esfinge_.callsTo(FakeReportingService::kLot).empty());
}

TEST_F(EsfingeEnvioDb, ALotWithErrorsAbortsAndCancelsThePackage) {
  // A key of its own, so the cancellation below can be told to name the package of this run.
  scriptPackage("K-9");
  esfinge_.script(FakeReportingService::kCancelPackage, {{200, {}, "{}"}});
  // The lot itself was accepted, and the errors come with its state. The first names the taxpayer
  // it concerns and the second names no object, which gives the two texts expected below.
  esfinge_.scriptLot(7, {{200, {}, R"({"numeroLote":7,"situacao":"COM_ERRO","retornoErros":{"mensagem":"m",)"
                                   R"("erros":[{"mensagem":"e1","objetoErro":{"numeroMatriculaContribuinte":42}},)"
                                   R"({"mensagem":"e2"}]}})"}});
  submission::executarEnvio(req_);

  const std::vector<std::string> all = lines();
  ASSERT_GE(all.size(), 5u);
  // The end of the run is five messages long: the state, one line for each of the two errors, the
  // summary and the abort. The abort is empty because the reasons have already been reported.
  const std::vector<std::string> tail(all.end() - 5, all.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"sub-hint: COM_ERRO", "error: e1 Contribuinte: 42",
                                            "error: e2 Erro desconhecido", "error: [RETORNO TCE]: COM_ERRO",
                                            "abort: "}));
  auto cancels = esfinge_.callsTo(FakeReportingService::kCancelPackage);
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(FakeReportingService::queryValue(cancels[0], "chavePacote"), "K-9");
  EXPECT_TRUE(esfinge_.callsTo(FakeReportingService::kFinish).empty());
  // The remittance row is written after an accepted finish, so a run that stops at a lot leaves
  // none.
  EXPECT_EQ(text("SELECT COUNT(*) FROM ESFINGE_REMESSA"), "0");
  EXPECT_EQ(marks(), "0,0,0,0,0,0,0,0");
}

TEST_F(EsfingeEnvioDb, AnswersWithoutAnItemAbortTheRun) {
  // The last field tells whether a package exists to cancel. It is false for the key request,
  // since without a readable answer there is no key to name.
  struct Case {
    const char* endPoint;
    const char* message;
    bool cancelled;
  };
  const Case cases[] = {
      {FakeReportingService::kPackageKey, "Resposta inválida do serviço ao gerar a chave do pacote.", false},
      {FakeReportingService::kLot, "Resposta inválida do serviço no envio do lote.", true},
      {FakeReportingService::kFinish, "Resposta inválida do serviço ao finalizar o envio.", true},
  };
  esfinge_.script(FakeReportingService::kCancelPackage, {{200, {}, "{}"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endPoint);
    esfinge_.clearCalls();
    sent_.clear();
    // Each case begins with good answers at all three calls and then spoils one, so the faulty
    // script has to be set last.
    scriptPackage();
    esfinge_.script(FakeReportingService::kFinish, {{200, {}, kFinishAnswer}});
    // Clears the unreadable answer left by the case before, so the lots succeed again and the run
    // can get as far as the finish.
    esfinge_.script(FakeReportingService::kLot, {});
    // The status is a success, so the run has to notice the unreadable body itself.
    esfinge_.script(c.endPoint, {{201, {}, "not json"}});
    submission::executarEnvio(req_);
    EXPECT_EQ(lines().back(), "abort: ");
    EXPECT_EQ(lines()[sent_.size() - 2], std::string("error: [RETORNO TCE]: ") + c.message);
    EXPECT_EQ(esfinge_.callsTo(FakeReportingService::kCancelPackage).size(), c.cancelled ? 1u : 0u);
  }
  // Checked once after the three cases: none of them may leave a row or a mark, not even the one
  // that got as far as the finish.
  EXPECT_EQ(text("SELECT COUNT(*) FROM ESFINGE_REMESSA"), "0");
  EXPECT_EQ(marks(), "0,0,0,0,0,0,0,0");
}

TEST_F(EsfingeEnvioDb, ARefusedFinishAbortsAndCancels) {
  scriptPackage();
  esfinge_.script(FakeReportingService::kCancelPackage, {{200, {}, "{}"}});
  // All the lots have been accepted by now, so the cancellation expected below concerns a complete
  // package.
  esfinge_.script(FakeReportingService::kFinish,
                  {FakeReportingService::refusal(422, {{"mensagem", "Quantidades divergentes"}})});
  submission::executarEnvio(req_);
  const std::vector<std::string> all = lines();
  ASSERT_GE(all.size(), 3u);
  // A refused finish gives two errors and an abort. The first error's message is the service's
  // answer itself as JSON text, which is why it is parsed once more.
  EXPECT_EQ(sent_[sent_.size() - 3]["type"], "error");
  EXPECT_EQ(Json::parse(sent_[sent_.size() - 3]["message"].get<std::string>())["mensagem"],
            "[TCE] Quantidades divergentes");
  EXPECT_EQ(all[all.size() - 2], "error: [RETORNO TCE]: [TCE] Quantidades divergentes");
  EXPECT_EQ(all.back(), "abort: [TCE] Quantidades divergentes");
  EXPECT_EQ(esfinge_.callsTo(FakeReportingService::kCancelPackage).size(), 1u);
  // Although the lots went through, the rows are stamped after an accepted finish and stay
  // unmarked here.
  EXPECT_EQ(marks(), "0,0,0,0,0,0,0,0");
}

TEST_F(EsfingeEnvioDb, AStampingFailureAfterTheFinishIsRolledBackAndCancelsNothing) {
  // The collection is stamped near the end of the run, after the taxpayers and the properties. The
  // trigger therefore fails when earlier marks are already written, and these have to be undone.
  sql("CREATE EXCEPTION E_MARCA 'marcação recusada'");
  sql("CREATE TRIGGER T_MARCA FOR IPC_ITEM BEFORE UPDATE AS BEGIN EXCEPTION E_MARCA; END");
  scriptPackage();
  esfinge_.script(FakeReportingService::kCancelPackage, {{200, {}, "{}"}});
  esfinge_.script(FakeReportingService::kFinish, {{200, {}, kFinishAnswer}});
  submission::executarEnvio(req_);

  // The row with the protocol stays even though the stamping failed, because the service has
  // accepted the package and its number has to be kept.
  const std::string id = text("SELECT ID FROM ESFINGE_REMESSA WHERE WS_PROTOCOLO = 'REG1'");
  ASSERT_NE(id, "none");
  ASSERT_GE(sent_.size(), 2u);
  EXPECT_EQ(sent_[sent_.size() - 2]["type"], "error");
  EXPECT_NE(sent_[sent_.size() - 2]["message"].get<std::string>().find("marcação recusada"), std::string::npos)
      << sent_[sent_.size() - 2];
  // The run still ends as finished, and cancelling would take back a package that the service
  // already holds. The failure shows as the error before it.
  EXPECT_EQ(sent_.back()["type"], "finish");
  EXPECT_EQ(sent_.back()["cons"]["idControleInterno"].dump(), id);
  EXPECT_TRUE(esfinge_.callsTo(FakeReportingService::kCancelPackage).empty());
  // Nothing of the stamping stays, the period of the row included.
  EXPECT_EQ(marks(), "0,0,0,0,0,0,0,0");
  EXPECT_EQ(text("SELECT ANO FROM ESFINGE_REMESSA WHERE ID = " + id), "-");
}

class EsfingeCancelamentoDb : public EsfingeEnvioDb {
 protected:
  void SetUp() override {
    // The base comes first: it creates the database, the connection and the request that the lines
    // below use.
    EsfingeEnvioDb::SetUp();
    // A remittance as a finished run would leave it, written by hand so that these tests do not
    // depend on a submission.
    sql("INSERT INTO ESFINGE_REMESSA (ID, WS_PROTOCOLO) VALUES (42, 'REG1')");
    sql("UPDATE KOV_CONTRIBUINTES SET REMESSA_ID = 42");
    sql("UPDATE IPC_ITEM SET REMESSA_ID = 42");
    sql("UPDATE KOV_ISS SET REMESSA_ID = 42");
    // The property belongs to another remittance, 7, and its mark has to survive the cancellation
    // of 42.
    sql("UPDATE KOV_IMOVEL SET REMESSA_ID = 7");
    // The reason holds an apostrophe and double quotes, so it shows whether the text passes whole
    // through both JSON and SQL.
    req_.Fbody = R"({"codigoRegistro":"REG1","justificativa":"It's \"wrong\""})";
  }
  // Puts the cancellation's three columns into one text. A row that was not cancelled reads
  // open|-1|-, since nulls are replaced by values that can be told from real ones, such as the
  // user 0.
  std::string cancelRow() {
    return text("SELECT IIF(CANCEL_DATE IS NULL, 'open', 'shut') || '|' || COALESCE(CANCEL_USER, -1) || '|' || "
                "COALESCE(CANCEL_MOTIVO, '-') FROM ESFINGE_REMESSA WHERE ID = 42");
  }
};

TEST_F(EsfingeCancelamentoDb, AcceptedOrUnknownAtTheServiceClearsLocally) {
  // The clearing goes through its steps whether or not they find rows, so the list is the same for
  // any remittance that exists.
  const std::vector<std::string> clearing = {
      "hint: Cancelado remessa contribuinte.",
      "hint: Cancelado remessa imóveis.",
      "hint: Cancelado remessa propriedades.",
      "hint: Cancelado remessa lançamento de créditos.",
      "hint: Cancelado remessa lançamento de créditos contribuição de melhoria.",
      "hint: Cancelado remessa lançamento de créditos IPTU.",
      "hint: Cancelado remessa lançamento de créditos ITBI.",
      "hint: Cancelado remessa lançamento de créditos ISS.",
      "hint: Cancelado remessa lançamento de créditos Alvará.",
      "hint: Cancelado remessa lançamento de créditos Outros.",
      "hint: Cancelado remessa lançamento de créditos Divida ativa.",
      "hint: Cancelado remessa de diário de arrecadação.",
      "hint: Cancelado remessa de diário de arrecadação Acordo de dividas.",
      "hint: Cancelado remessa de diário de arrecadação Acordo de debito.",
      "hint: Cancelado remessa de Baixa.",
      "hint: Cancelado remessa de Baixa - Descontos.",
      "hint: Cancelado remessa de Baixa - Descontos Acordo de divida.",
      "hint: Cancelado remessa de Baixa - Descontos Acordo de debito.",
  };
  esfinge_.script(FakeReportingService::kCancelRemittance, {{200, {}, "{}"}});
  submission::executarCancelamento(req_);
  std::vector<std::string> expected = clearing;
  expected.push_back("finish: Envio finalizado.");
  EXPECT_EQ(lines(), expected);
  // One call to the service, with the client's body passed on unchanged.
  const auto calls = esfinge_.callsTo(FakeReportingService::kCancelRemittance);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].body, req_.Fbody);
  // The marks of 42 are gone, and the third value, the property's 7, is still there.
  EXPECT_EQ(marks(), "0,0,7,0,0,0,0,0");
  // The user is 0 because this job runs without a user's token. The reason is stored exactly as it
  // was given.
  EXPECT_EQ(cancelRow(), "shut|0|It's \"wrong\"");

  // The service does not know it: reported, and cleared all the same.
  sql("UPDATE ESFINGE_REMESSA SET CANCEL_DATE = NULL, CANCEL_MOTIVO = NULL");
  sql("UPDATE KOV_CONTRIBUINTES SET REMESSA_ID = 42");
  sent_.clear();
  // A 404 with this text means there is nothing to cancel at the service, so the local marks would
  // be stale. It is reported as a hint and not as an error.
  esfinge_.script(FakeReportingService::kCancelRemittance,
                  {FakeReportingService::refusal(404, {{"mensagem", "NÃO FOI POSSÍVEL ENCONTRAR NENHUMA REMESSA"}})});
  submission::executarCancelamento(req_);
  ASSERT_FALSE(sent_.empty());
  EXPECT_EQ(sent_[0]["type"], "hint");
  EXPECT_NE(sent_[0]["message"].get<std::string>().find("NENHUMA REMESSA"), std::string::npos);
  EXPECT_EQ(lines().back(), "finish: Envio finalizado.");
  EXPECT_EQ(marks(), "0,0,7,0,0,0,0,0");
  EXPECT_EQ(cancelRow(), "shut|0|It's \"wrong\"");
}

TEST_F(EsfingeCancelamentoDb, ARefusalChangesNothing) {
  esfinge_.script(FakeReportingService::kCancelRemittance,
                  {FakeReportingService::refusal(422, {{"mensagem", "Remessa \"REG1\" já homologada"}})});
  submission::executarCancelamento(req_);
  // The quotes inside the service's message arrive unharmed in both lines.
  EXPECT_EQ(lines(), (std::vector<std::string>{"error: [TCE] Remessa \"REG1\" já homologada",
                                               "abort: [TCE] Remessa \"REG1\" já homologada"}));
  // The marks as SetUp left them: 42 on the two taxpayers, the service tax and the collection, and
  // 7 on the property.
  EXPECT_EQ(marks(), "42,42,7,0,0,0,42,42");
  EXPECT_EQ(cancelRow(), "open|-1|-");

  sent_.clear();
  // This answer is no JSON, so there is no mensagem to report as an error. The plain body becomes
  // the reason of the abort.
  esfinge_.script(FakeReportingService::kCancelRemittance, {{500, {}, "gateway down"}});
  submission::executarCancelamento(req_);
  EXPECT_EQ(lines(), (std::vector<std::string>{"abort: gateway down"}));
  EXPECT_EQ(cancelRow(), "open|-1|-");
}

TEST_F(EsfingeCancelamentoDb, BodiesThatNameNoStoredRemittanceChangeNothing) {
  esfinge_.script(FakeReportingService::kCancelRemittance, {{200, {}, "{}"}});
  // Nested 100000 levels deep, so a reader that follows the nesting by recursion could run out of
  // stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The client's body goes to the service unchanged: one that is no object
  // naming a registration code is refused there and the job aborts with the
  // service's reason; one naming an unknown code only finishes.
  const std::string notObject = "abort: the body is not a JSON object";
  // The last body holds a piece of SQL in place of a code. It has to be compared as plain text:
  // joined into the statement, it would match remittance 42 and clear its marks.
  for (const auto& [body, line] : std::vector<std::pair<std::string, std::string>>{
           {"not json", notObject},
           {"[1,2]", notObject},
           {deep, notObject},
           {R"({"justificativa":"x"})", "abort: the body lacks \"codigoRegistro\""},
           {R"({"codigoRegistro":"NOPE"})", "finish: Envio finalizado."},
           {R"({"codigoRegistro":"' OR 1=1 --"})", "finish: Envio finalizado."}}) {
    // Cut to 40 characters because one of the bodies is 200000 characters long.
    SCOPED_TRACE(body.substr(0, 40));
    sent_.clear();
    req_.Fbody = body;
    // Announced before the run, and just for the four bodies that the service is meant to refuse.
    if (line != "finish: Envio finalizado.") test::expectBreach("cancelarPorCodigoRegistroInformacao: the body");
    submission::executarCancelamento(req_);
    // The whole output is one line: where no stored remittance is found, none of the clearing
    // hints appear.
    EXPECT_EQ(lines(), (std::vector<std::string>{line}));
  }
  // Checked after all six bodies, so not one of them may have touched a mark or closed remittance
  // 42.
  EXPECT_EQ(marks(), "42,42,7,0,0,0,42,42");
  EXPECT_EQ(cancelRow(), "open|-1|-");
}

}  // namespace
}  // namespace ov
