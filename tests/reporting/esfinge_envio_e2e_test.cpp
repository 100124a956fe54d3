// The submission and cancellation routes of the running server, against the
// fake reporting service and a fake message hub: a whole month delivered
// and stamped, one run at a time, failures that abort and cancel, the
// cancellation of a stored remittance, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/contracts.h"
#include "tests/support/fake_reporting_service.h"
#include "tests/support/hub_messages.h"
#include "tests/support/server_with_database.h"

namespace ov {
namespace {

using test::FakeReportingService;
using namespace std::chrono_literals;

// Stem of the routes under test: a submission appends unit/year/month, a cancellation appends
// "cancelar/" and the unit. TearDown looks for the tail of this path in the logs, so a change here
// has to be made there too.
const std::string kRoute = "/api/v2/ombrial/vorla/esfinge/";
// The service's answer to a finished delivery. REG1 and 99 are traced from here into the stored
// remittance row and into the finish message on the hub.
const std::string kFinishAnswer = R"({"codigoRegistroInformacao":"REG1","idRemessaOnline":99,"restricoesCONs":[]})";
// Both routes give this 201 body once a request is accepted, before its work is done. The outcome
// is visible only in the hub messages, the service's calls and the database.
const Json kRecebida = Json::parse(R"({"status":true,"data":"Solicitação Recebida."})");
// Every key the fake service hands out begins with this, so one search of the logs finds any of
// them.
const char* kKeyPrefix = "sEcReT-KeY-";

// Runs a real server process between two fakes: the server reads its data from a fresh database,
// calls esfinge_ as the reporting service and posts progress to hub_. SetUp must fill the settings
// and the tables before startServer. A test scripts the fake's answers, calls a route, waits on
// the hub for the message that ends the run, and then checks the recorded calls and the REMESSA_ID
// marks. TearDown searches the logs for secrets after each test that started a server.
class EsfingeEnvioE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    esfinge_.setKeyPrefix(kKeyPrefix);
    // Lots are numbered from 7, so the five lots of a first run are 7 to 11 and a test can hold or
    // script lot 7 by its number.
    esfinge_.numberLots(7);
    server_.options.loginPrefix = "env";
    server_.options.passwordHash = "HASH-ENV";
    server_.options.settings = esfinge_.settings();
    server_.options.settings["MessageHubAddress"] = hub_.baseUrl();
    server_.options.options["ShowLogs"] = "1";  // every log line, where a secret could slip
    // Without a database server the test is skipped, not failed. SetUp ends here with no process
    // started.
    if (!server_.createDatabase()) GTEST_SKIP() << test::kNoServerReason;
    auto db = server_.attach();
    // The month seeded is March 2025, with six rows that can be stamped: two taxpayers, one
    // property, one ownership, one ISS entry and one IPC_ITEM. Several expectations count exactly
    // these, so an added row changes them. Unit 102 is there only so that a second unit can log
    // in.
    for (const char* sql : {
             "INSERT INTO ESFINGE_CONFIG (COD_UG, NOME, TOKEN_HOMOLOGACAO, TOKEN_PRODUCAO, AMBIENTE) "
             "VALUES (101, 'Executivo', 'TH', 'TP', 0)",
             "INSERT INTO ESFINGE_CONFIG (COD_UG, NOME, TOKEN_HOMOLOGACAO, TOKEN_PRODUCAO, AMBIENTE) "
             "VALUES (102, 'Legislativo', 'TH2', 'TP2', 0)",
             "INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME, PRE_CEP) VALUES (1, 'P', '79000000')",
             "INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, FIS_CPF) VALUES (1, 'A', 1, "
             "'11144477735')",
             "INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, FIS_CPF) VALUES (2, 'B', 1, "
             "'52998224725')",
             "INSERT INTO KOV_IMOVEL (IMO_CODIGO, COB_CODIGO) VALUES (10, 1)",
             "INSERT INTO KOV_IMOVEL_PROPRIETARIO (IMO_CODIGO, COB_CODIGO, DATA_INCLUSAO) VALUES (10, 1, "
             "'2025-03-31')",
             "INSERT INTO KOV_ISS (ISS_CODIGO, ISS_ANO, COB_CODIGO, ISS_DATA, ESFINGE_SEQUENCIAL, ISS_VALOR, "
             "ISS_VTOTAL) VALUES (1, 2025, 1, '2025-03-05', 400, 5.00, 5.00)",
             "INSERT INTO KOV_ISS_PARCELAS (ISS_CODIGO, ISS_ANO, ISPA_NUMERO) VALUES (1, 2025, 1)",
             "INSERT INTO KOV_RUBRICA_CONTABIL (CODIGO_REDUZIDO, ANO, ENTIDADE) VALUES (500, 2025, 1)",
             "INSERT INTO IPC_ITEM (IDSISTEMA, ANO, TPLOTE, CDLOTE, CDITEM, ESFINGE_SEQUENCIAL, CIPIMPOSTO, "
             "DTCREDITO, VALORPARCELA, CDRUBRICA, TIPO_RUBRICA, ESFINGE_ANO_REF, ESFINGE_SEQUENCIAL_ORIGEM) "
             "VALUES (4, 2025, 3, 1, 1, 900, 1, '2025-03-10', 10.00, 500, 1, 2025, 701)",
         })
      db->execute(sql);
    // Lets go of the seeding connection before the server starts on the same database.
    db.reset();
    server_.startServer();
    ASSERT_EQ(server_.auth.status, 201) << server_.auth.body << server_.process->output();
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when SetUp skipped or failed, and there may then be no process
    // to read from.
    if (!server_.process) return;
    // No secret of the service or of the caller reaches a log line.
    std::string out = server_.process->output();
    // With an error code, a home directory that cannot be opened gives an empty loop where the
    // plain constructor would throw.
    std::error_code ec;
    for (const auto& f : std::filesystem::recursive_directory_iterator(server_.process->home(), ec))
      if (f.is_regular_file() && f.path().extension() == ".log") {
        std::ifstream in(f.path(), std::ios::binary);
        out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
    // The checks below look for absent text and would pass on an empty log, so a text that must be
    // present is required first. Each test calls at least one of these routes.
    EXPECT_NE(out.find("vorla/esfinge/"), std::string::npos);  // the log lines were read
    EXPECT_EQ(out.find("AUTH_TOKEN"), std::string::npos);
    EXPECT_EQ(out.find(kKeyPrefix), std::string::npos);
    // Finding an empty string succeeds at position 0, so without this guard a missing token would
    // be reported as a leak.
    if (!server_.token.empty()) EXPECT_EQ(out.find(server_.token), std::string::npos);
  }

  // The period is pasted into the path unescaped, which lets a test send malformed parts such as
  // "101/2025/03%27".
  test::HttpResult start(const std::string& period = "101/2025/03") { return server_.call("GET", kRoute + period); }
  test::HttpResult cancel(const std::string& body) { return server_.call("POST", kRoute + "cancelar/101", {}, body); }
  // The progress messages once they satisfy ready (or after 20 s).
  template <typename Ready>
  std::vector<Json> waitUntil(Ready ready) {
    // The steady clock keeps the limit right even if the system time is changed during a test.
    const auto end = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      auto messages = test::progressMessages(hub_);
      // On timeout this returns whatever has come and does not fail by itself; the caller's
      // expectations decide. The messages are fetched before the clock is read, so there is at
      // least one look at the hub.
      if (ready(messages) || std::chrono::steady_clock::now() >= end) return messages;
      std::this_thread::sleep_for(50ms);
    }
  }
  // The progress messages once count of the type have come.
  std::vector<Json> waitFor(const std::string& type, size_t count = 1) {
    // The count covers the whole test so far, not just new messages. In OneRunAtATime the
    // cancellation is finish 1, the held run finish 2 and the last run finish 3.
    return waitUntil([&](const std::vector<Json>& messages) {
      size_t seen = 0;
      for (const auto& m : messages) seen += m["type"] == type;
      return seen >= count;
    });
  }
  // The progress messages once count aborts and each of errors have come:
  // several workers post them, so the hub may get the abort first.
  std::vector<Json> waitForAbort(size_t count, const std::vector<std::string>& errors) {
    return waitUntil([&](const std::vector<Json>& messages) {
      const auto seen = texts(messages, "error");
      // With an empty error list all_of is true, and the abort count alone decides.
      return texts(messages, "abort").size() >= count && std::all_of(errors.begin(), errors.end(), [&](const auto& e) {
               return std::find(seen.begin(), seen.end(), e) != seen.end();
             });
    });
  }
  // A start once the slot is free again (the run gives it back just after
  // its last message).
  test::HttpResult startWhenFree() {
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      auto r = start();
      // Only 429 is tried again, since it means that no run was started. Any other status is
      // returned at once, and after the time limit the 429 itself comes back for the caller to
      // check.
      if (r.status != 429 || std::chrono::steady_clock::now() >= end) return r;
      std::this_thread::sleep_for(50ms);
    }
  }
  // First column of the first row as text. "none" stands for no row and "-" for a null, so a test
  // can tell the two apart.
  std::string text(const std::string& query) {
    auto t = server_.attach()->query(query);
    if (t.rowCount() == 0) return "none";
    return t.at(0, 0).isNull() ? "-" : t.at(0, 0).asText();
  }
  // The REMESSA_ID of each seeded row, 0 where it is null, in the order taxpayers, property,
  // ownership, ISS, IPC_ITEM. "42,42,0,0,0,0" thus means that only the two taxpayers belong to
  // remittance 42. COALESCE is needed because LIST leaves nulls out, which would shift the
  // positions; UNION ALL keeps equal marks from merging into one.
  std::string marks() {
    return text("SELECT LIST(COALESCE(REMESSA_ID, 0), ',') FROM (SELECT REMESSA_ID FROM KOV_CONTRIBUINTES "
                "UNION ALL SELECT REMESSA_ID FROM KOV_IMOVEL UNION ALL SELECT REMESSA_ID FROM KOV_IMOVEL_PROPRIETARIO "
                "UNION ALL SELECT REMESSA_ID FROM KOV_ISS UNION ALL SELECT REMESSA_ID FROM IPC_ITEM)");
  }
  // Keeps the order of the messages, so back() gives the latest text of a type.
  static std::vector<std::string> texts(const std::vector<Json>& messages, const std::string& type) {
    std::vector<std::string> out;
    for (const auto& m : messages)
      if (m["type"] == type) out.push_back(m["message"].get<std::string>());
    return out;
  }

  // Members are destroyed in reverse order, so server_ goes first and both fakes outlive it. Keep
  // server_ last.
  FakeReportingService esfinge_;
  test::FakePeer hub_{test::contracts::messageHub()};
  test::ServerWithDatabase server_;
};

// Follows one run from the request to the stamped rows, checking that the package key, the lot
// numbers and the finish answer are each carried on to the next step.
TEST_F(EsfingeEnvioE2e, AWholeMonthIsDeliveredStoredAndStamped) {
  esfinge_.script(FakeReportingService::kPackageKey, {{200, {}, R"({"chavePacote":"PK1"})"}});
  esfinge_.script(FakeReportingService::kFinish, {{200, {}, kFinishAnswer}});
  auto r = start();
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.json(), kRecebida);
  // The run goes on after the 201, so the calls are read only once its last message is on the hub.
  const auto messages = waitFor("finish");

  const auto calls = esfinge_.calls();
  std::vector<std::string> seen;
  for (const auto& c : calls) seen.push_back(FakeReportingService::endPointOf(c));
  // One login, one package key, five pairs of a lot and its query, and one finish make 13 calls.
  // Each lot is queried before the next is sent, so the order is fixed and can be compared as a
  // whole.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "POST /autenticacao/login", FakeReportingService::kPackageKey,
                      FakeReportingService::kLot, "GET /v2/tributario/consultarPorNumeroLote/7",
                      FakeReportingService::kLot, "GET /v2/tributario/consultarPorNumeroLote/8",
                      FakeReportingService::kLot, "GET /v2/tributario/consultarPorNumeroLote/9",
                      FakeReportingService::kLot, "GET /v2/tributario/consultarPorNumeroLote/10",
                      FakeReportingService::kLot, "GET /v2/tributario/consultarPorNumeroLote/11",
                      FakeReportingService::kFinish}));
  // An assertion that stops the test, since the indexes up to 12 used below would otherwise run
  // past the end.
  ASSERT_EQ(calls.size(), 13u);
  EXPECT_EQ(calls[1].target, "/v2/tributario/iniciarEnvio?anoMes=202503&cancelamentoAutomatico=NAO");
  EXPECT_EQ(calls[2].target, "/v2/tributario/enviarParcialLote?chavePacote=PK1");
  std::vector<std::string> datasets;
  // The lots sit at the even indexes, with their queries between them. The first member name of
  // each body tells which dataset it carries.
  for (size_t i : {2u, 4u, 6u, 8u, 10u}) datasets.push_back(calls[i].json().begin().key());
  EXPECT_EQ(datasets,
            (std::vector<std::string>{"cadastrosContribuintes", "cadastrosImobiliarios",
                                      "cadastrosPropriedadesImobiliarias", "lancamentosCreditosTributarios",
                                      "diarioGeralArrecadacao"}));
  EXPECT_EQ(calls[2].json()["cadastrosContribuintes"].size(), 2u);
  const Json finish = calls[12].json();
  // The full list of members is pinned because the finish must also carry the counts of datasets
  // for which no lot was sent, such as quantidadeCertidaoDividaAtiva.
  std::vector<std::string> members;
  for (const auto& [k, v] : finish.items()) members.push_back(k);
  EXPECT_EQ(members, (std::vector<std::string>{
                         "chavePacote", "quantidadeBaixaCreditosTributarios", "quantidadeCadastroContribuinte",
                         "quantidadeCadastroImobiliario", "quantidadeCadastroPropriedadeImobiliaria",
                         "quantidadeCertidaoDividaAtiva", "quantidadeCobrancaDividaAtiva",
                         "quantidadeDiarioGeralArrecadacao", "quantidadeEstornoReceitaDiarioGeralArrecadacao",
                         "quantidadeInicioPrazoPrescricional", "quantidadeLancamentoCreditosTributarios",
                         "quantidadeRevisaoValorLancamentoCreditos", "quantidadeSituacaoCobrancaDividaAtiva"}));
  EXPECT_EQ(finish["chavePacote"], "PK1");
  EXPECT_EQ(finish["quantidadeCadastroContribuinte"], 2);
  EXPECT_EQ(finish["quantidadeCadastroImobiliario"], 1);
  EXPECT_EQ(finish["quantidadeCadastroPropriedadeImobiliaria"], 1);
  EXPECT_EQ(finish["quantidadeLancamentoCreditosTributarios"], 1);
  EXPECT_EQ(finish["quantidadeDiarioGeralArrecadacao"], 1);

  // The server chooses the ID, so the row is found through the protocol REG1 from the finish
  // answer.
  const std::string id = text("SELECT ID FROM ESFINGE_REMESSA WHERE WS_PROTOCOLO = 'REG1'");
  ASSERT_NE(id, "none");
  // The month is stored as a number, so "03" in the route comes back as 3; 99 is the
  // idRemessaOnline of the answer.
  EXPECT_EQ(text("SELECT ANO || '/' || MES || '/' || ID_REMESSA_ONLINE FROM ESFINGE_REMESSA WHERE ID = " + id),
            "2025/3/99");
  // All six seeded rows carry the new remittance, not only those of the last lot.
  EXPECT_EQ(marks(), id + "," + id + "," + id + "," + id + "," + id + "," + id);
  ASSERT_FALSE(messages.empty());
  Json expected = Json::parse(R"({"type":"finish","message":"Envio finalizado.","cons":{)"
                              R"("codigoRegistroInformacao":"REG1","idRemessaOnline":99,"restricoesCONs":[]}})");
  // The message repeats the service's answer and adds the local ID as a number, which is why the
  // text is converted.
  expected["cons"]["idControleInterno"] = std::stoi(id);
  const auto finishes = [&] {
    std::vector<Json> f;
    for (const auto& m : messages)
      if (m["type"] == "finish") f.push_back(m);
    return f;
  }();
  ASSERT_EQ(finishes.size(), 1u);
  EXPECT_EQ(finishes[0], expected);
  EXPECT_TRUE(texts(messages, "abort").empty());
}

// Holds a run in the middle of its first lot and checks what may happen beside it: a second
// submission is refused, while a cancellation and a lot query of another unit go through.
TEST_F(EsfingeEnvioE2e, OneRunAtATime) {
  esfinge_.script(FakeReportingService::kPackageKey, {{200, {}, R"({"chavePacote":"PK1"})"}});
  esfinge_.script(FakeReportingService::kFinish, {{200, {}, kFinishAnswer}});
  esfinge_.script(FakeReportingService::kCancelRemittance, {{200, {}, "{}"}});
  const std::string query7 = std::string(FakeReportingService::kLotQueryPrefix) + "7";
  // The query for lot 7 gets no answer until release, which keeps the run in a known place and its
  // slot taken.
  esfinge_.hold(query7);
  ASSERT_EQ(start().status, 201);
  // Waits up to 10 s (200 times 50 ms) for the run to reach the held query. Starting the second
  // request earlier would leave the outcome to timing.
  for (int i = 0; i < 200 && esfinge_.callsTo(query7).empty(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(esfinge_.callsTo(query7).size(), 1u);

  auto busy = start();
  EXPECT_EQ(busy.status, 429) << busy.body;
  EXPECT_EQ(busy.json(), Json::parse(R"({"status":false,"message":"O processo de envio já está em andamento.",)"
                                     R"("error":"O processo de envio já está em andamento.",)"
                                     R"("errorOriginal":"O processo de envio já está em andamento."})"));
  // No stored remittance has this code, yet the request is accepted and still reaches the service.
  auto cancelled = cancel(R"({"codigoRegistro":"NONE"})");
  EXPECT_EQ(cancelled.status, 201) << cancelled.body;
  EXPECT_EQ(cancelled.json(), kRecebida);
  // The cancellation runs beside the held run and ends on its own.
  auto messages = waitFor("finish");
  EXPECT_EQ(esfinge_.callsTo(FakeReportingService::kCancelRemittance).size(), 1u);
  EXPECT_EQ(esfinge_.callsTo(FakeReportingService::kPackageKey).size(), 1u);
  // With no finish call made, the finish message just seen can only be the cancellation's.
  EXPECT_TRUE(esfinge_.callsTo(FakeReportingService::kFinish).empty());

  // A lot query of another unit logs in for that unit meanwhile.
  EXPECT_EQ(server_.call("GET", kRoute + "consultaLote/102/2025/03/99").status, 400);
  // One login for unit 101 and one for unit 102, though three operations have called the service:
  // the cancellation used the key unit 101 already had.
  ASSERT_EQ(esfinge_.logins().size(), 2u);

  esfinge_.release(query7);
  messages = waitFor("finish", 2);
  EXPECT_EQ(esfinge_.callsTo(FakeReportingService::kFinish).size(), 1u);
  // The run went on with a key of its own unit.
  for (const auto& c : esfinge_.calls())
    if (c.path.rfind("/v2/tributario/", 0) == 0 && c.path.find("/99") == std::string::npos)
      EXPECT_EQ(esfinge_.unitOfKey(c.header("AUTH_TOKEN")), "101") << c.target;
  auto again = startWhenFree();
  EXPECT_EQ(again.status, 201) << again.body;
  waitFor("finish", 3);
  // One key for the held run and one for the last run; the start refused with 429 asked for none.
  EXPECT_EQ(esfinge_.callsTo(FakeReportingService::kPackageKey).size(), 2u);
}

// Two ways for a run to fail: a lot rejected after the package was opened, which must be cancelled
// at the service, and a refused package key, which leaves no package to cancel. The slot must be
// free after both.
TEST_F(EsfingeEnvioE2e, AFailedLotAbortsCancelsAndFreesTheSlot) {
  esfinge_.script(FakeReportingService::kPackageKey, {{200, {}, R"({"chavePacote":"PK1"})"}});
  esfinge_.script(FakeReportingService::kCancelPackage, {{200, {}, "{}"}});
  esfinge_.script(FakeReportingService::kFinish, {{200, {}, kFinishAnswer}});
  // The first error names its object and the second does not, which gives the two endings expected
  // below: "Contribuinte: 2-B" and "Erro desconhecido".
  esfinge_.scriptLot(7, {{200, {}, R"({"numeroLote":7,"situacao":"COM_ERRO","retornoErros":{"mensagem":"m",)"
                                   R"("erros":[{"mensagem":"Documento inválido","objetoErro":)"
                                   R"({"numeroMatriculaContribuinte":2,"nomeCompletoContribuinte":"B"}},)"
                                   R"({"mensagem":"Nome ausente"}]}})"}});
  ASSERT_EQ(start().status, 201);
  const std::vector<std::string> lotErrors = {"Documento inválido Contribuinte: 2-B",
                                              "Nome ausente Erro desconhecido", "[RETORNO TCE]: COM_ERRO"};
  const auto messages = waitForAbort(1, lotErrors);
  const auto errors = texts(messages, "error");
  for (const auto& e : lotErrors)
    EXPECT_NE(std::find(errors.begin(), errors.end(), e), errors.end()) << e;
  // The abort has an empty text here, as the lot's errors were posted on their own. The refused
  // key further down repeats its reason in the abort.
  EXPECT_EQ(texts(messages, "abort"), (std::vector<std::string>{""}));
  // The cancelling call can come after the abort message, so it gets up to 5 s of its own.
  for (int i = 0; i < 100 && esfinge_.callsTo(FakeReportingService::kCancelPackage).empty(); ++i)
    std::this_thread::sleep_for(50ms);
  const auto cancels = esfinge_.callsTo(FakeReportingService::kCancelPackage);
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].target, "/servicosGerais/cancelarEnvioParcial?chavePacote=PK1");
  EXPECT_TRUE(esfinge_.callsTo(FakeReportingService::kFinish).empty());
  // Neither a remittance row nor a mark may remain from the failed run.
  EXPECT_EQ(text("SELECT COUNT(*) FROM ESFINGE_REMESSA"), "0");
  EXPECT_EQ(marks(), "0,0,0,0,0,0");

  // A refused package key: its error and the abort, nothing to cancel.
  esfinge_.clearCalls();
  esfinge_.script(FakeReportingService::kPackageKey,
                  {FakeReportingService::refusal(400, {{"mensagem", "Unidade sem permissão"}})});
  auto again = startWhenFree();
  ASSERT_EQ(again.status, 201) << again.body;
  const auto second = waitForAbort(2, {"[RETORNO TCE]: [TCE] Unidade sem permissão"});
  // Messages of the first run are still in the list, so the last abort is the one that belongs to
  // this run.
  EXPECT_EQ(texts(second, "abort").back(), "[TCE] Unidade sem permissão");
  const auto secondErrors = texts(second, "error");
  EXPECT_NE(std::find(secondErrors.begin(), secondErrors.end(), "[RETORNO TCE]: [TCE] Unidade sem permissão"),
            secondErrors.end());
  // That a call does not come cannot be waited for, so a stray one is given a short time to show
  // up.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(esfinge_.callsTo(FakeReportingService::kCancelPackage).empty());
  EXPECT_TRUE(esfinge_.callsTo(FakeReportingService::kLot).empty());
  EXPECT_EQ(startWhenFree().status, 201);
  // Lets the third run end before TearDown reads the logs.
  waitFor("abort", 3);
}

// Two remittances are stored and one is cancelled at a time, so that clearing too many rows would
// show on the other.
TEST_F(EsfingeEnvioE2e, ACancellationClearsTheRemittanceAndRecordsWhoAndWhy) {
  {
    auto db = server_.attach();
    db->execute("INSERT INTO ESFINGE_REMESSA (ID, WS_PROTOCOLO) VALUES (42, 'REG1')");
    db->execute("INSERT INTO ESFINGE_REMESSA (ID, WS_PROTOCOLO) VALUES (43, 'REG2')");
    db->execute("UPDATE KOV_CONTRIBUINTES SET REMESSA_ID = 42");
    db->execute("UPDATE KOV_IMOVEL SET REMESSA_ID = 43");
    db->execute("UPDATE IPC_ITEM SET REMESSA_ID = 42");
    db->execute("UPDATE KOV_ISS SET REMESSA_ID = 42");
  }
  esfinge_.script(FakeReportingService::kCancelRemittance, {{200, {}, "{}"}});
  const std::string body = R"({"codigoRegistro":"REG1","justificativa":"teste"})";
  auto r = cancel(body);
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.json(), kRecebida);
  auto messages = waitFor("finish");
  EXPECT_EQ(texts(messages, "finish"), (std::vector<std::string>{"Envio finalizado."}));
  for (const auto& m : messages)
    if (m["type"] == "finish") EXPECT_FALSE(m.contains("cons"));
  auto calls = esfinge_.callsTo(FakeReportingService::kCancelRemittance);
  ASSERT_EQ(calls.size(), 1u);
  // The service gets the caller's body character for character, not a JSON text written anew.
  EXPECT_EQ(calls[0].body, body);
  EXPECT_EQ(esfinge_.unitOfKey(calls[0].header("AUTH_TOKEN")), "101");
  // Only the marks of 42 are cleared, across three tables. The property keeps 43, which belongs to
  // REG2.
  EXPECT_EQ(marks(), "0,0,43,0,0,0");
  // Joining with a null gives null, so a missing user or reason would turn the whole text into
  // "-".
  EXPECT_EQ(text("SELECT IIF(CANCEL_DATE IS NULL, 'open', 'shut') || '|' || CANCEL_USER || '|' || "
                 "CANCEL_MOTIVO FROM ESFINGE_REMESSA WHERE ID = 42"),
            "shut|1|teste");
  EXPECT_EQ(text("SELECT IIF(CANCEL_DATE IS NULL, 'open', 'shut') FROM ESFINGE_REMESSA WHERE ID = 43"), "open");

  // Quotes in the reason are stored as they came.
  const std::string quoted = R"({"codigoRegistro":"REG2","justificativa":"O'Brien disse \"não\"; --"})";
  ASSERT_EQ(cancel(quoted).status, 201);
  waitFor("finish", 2);
  EXPECT_EQ(text("SELECT CANCEL_MOTIVO FROM ESFINGE_REMESSA WHERE ID = 43"), "O'Brien disse \"não\"; --");
  EXPECT_EQ(marks(), "0,0,0,0,0,0");
}

TEST_F(EsfingeEnvioE2e, AUnitCodeThatNamesNoUnitStartsNothing) {
  {
    auto db = server_.attach();
    // A stored and stamped remittance gives a cancellation that wrongly went ahead something to
    // change.
    db->execute("INSERT INTO ESFINGE_REMESSA (ID, WS_PROTOCOLO) VALUES (42, 'REG1')");
    db->execute("UPDATE KOV_CONTRIBUINTES SET REMESSA_ID = 42");
  }
  const Json refused = {{"status", false}, {"error", ""}, {"data", "Parâmetro inválido: codigoUg"}};
  const std::string body = R"({"codigoRegistro":"REG1","justificativa":"teste"})";
  // Among these, 2147483648 is one past the largest signed 32-bit number, "1e3" is a number only
  // in exponent form, and "101%20" is the existing unit 101 followed by a space. Both routes must
  // give the same refusal.
  for (const std::string unit : {"1'x", "setIdRemessa/", "-1", "x", "1e3", "2147483648", "101%20"}) {
    auto sent = start(unit + "/2025/1");
    EXPECT_EQ(sent.status, 400) << unit << sent.body;
    EXPECT_EQ(sent.json(), refused) << unit;
    auto cancelled = server_.call("POST", kRoute + "cancelar/" + unit, {}, body);
    EXPECT_EQ(cancelled.status, 400) << unit << cancelled.body;
    EXPECT_EQ(cancelled.json(), refused) << unit;
  }
  // No call to the service, no progress, no remittance touched.
  EXPECT_TRUE(esfinge_.calls().empty());
  // The refusal is in the response alone; nothing is announced on the hub.
  EXPECT_TRUE(test::progressMessages(hub_).empty());
  EXPECT_EQ(marks(), "42,42,0,0,0,0");
  EXPECT_EQ(text("SELECT IIF(CANCEL_DATE IS NULL, 'open', 'shut') FROM ESFINGE_REMESSA WHERE ID = 42"), "open");
}

TEST_F(EsfingeEnvioE2e, BadInputIsRefusedOrEndsQuietly) {
  // Each malformed period goes with the parameter the answer must name. "03%27" decodes to 03
  // followed by a quote, so a valid beginning is not enough.
  const std::pair<std::string, std::string> periods[] = {
      {"101/2025/13", "mes"}, {"101/20x5/03", "ano"}, {"101/2025/0", "mes"}, {"101/99999/03", "ano"},
      {"101/2025/03%27", "mes"},
  };
  for (const auto& [period, name] : periods) {
    auto r = start(period);
    EXPECT_EQ(r.status, 400) << period;
    EXPECT_EQ(r.json(), (Json{{"status", false}, {"error", ""}, {"data", "Parâmetro inválido: " + name}})) << period;
  }
  EXPECT_TRUE(esfinge_.calls().empty());

  // A body that is no JSON: forwarded unchanged, which the service refuses,
  // then only the finish (declared as JSON, the server's body check refuses
  // it first).
  esfinge_.script(FakeReportingService::kCancelRemittance, {{200, {}, "{}"}});
  EXPECT_EQ(cancel("codigoRegistro=REG1").status, 400);
  // Announces the breach that the next call causes on purpose, when plain text reaches the
  // cancellation end point as its body.
  test::expectBreach("cancelarPorCodigoRegistroInformacao: the body is not a JSON object");
  // Calls the process directly to choose the Content-Type, so the Authorization header has to be
  // given by hand.
  auto r = server_.process->call("POST", kRoute + "cancelar/101",
                                 {{"Authorization", "Bearer " + server_.token}, {"Content-Type", "text/plain"}},
                                 "codigoRegistro=REG1");
  EXPECT_EQ(r.status, 201) << r.body;
  auto messages = waitFor("finish");
  // The finish is the only message: neither an error nor an abort goes with it.
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_EQ(esfinge_.callsTo(FakeReportingService::kCancelRemittance).at(0).body, "codigoRegistro=REG1");

  // A reason far past its column: the cancellation aborts and clears nothing.
  {
    auto db = server_.attach();
    db->execute("INSERT INTO ESFINGE_REMESSA (ID, WS_PROTOCOLO) VALUES (42, 'REG1')");
    db->execute("UPDATE KOV_CONTRIBUINTES SET REMESSA_ID = 42");
  }
  // 1 << 20 makes a reason of 1,048,576 characters.
  Json huge = {{"codigoRegistro", "REG1"}, {"justificativa", std::string(1 << 20, 'x')}};
  // The request is still accepted, as the failure comes later in the work and shows only as an
  // abort on the hub.
  EXPECT_EQ(cancel(huge.dump()).status, 201);
  messages = waitFor("abort");
  EXPECT_EQ(texts(messages, "abort").size(), 1u);
  EXPECT_EQ(marks(), "42,42,0,0,0,0");
  EXPECT_EQ(text("SELECT IIF(CANCEL_DATE IS NULL, 'open', 'shut') FROM ESFINGE_REMESSA WHERE ID = 42"), "open");

  // The slot stayed free through all of it.
  esfinge_.script(FakeReportingService::kPackageKey,
                  {FakeReportingService::refusal(400, {{"mensagem", "Unidade sem permissão"}})});
  // Uses start and not startWhenFree, because a slot still taken must show here as a 429 and not
  // be waited out.
  EXPECT_EQ(start().status, 201);
  // The first abort was that of the oversized reason; this run adds the second when its package
  // key is refused.
  waitFor("abort", 2);
}

}  // namespace
}  // namespace ov
