// The people-registry and sanctions routes end to end: the real server over a
// database made from schema/, a login token, and fake people-registry and
// sanctions services. One server has both services configured (its logs go
// to a fake log store), the other has neither.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/contracts.h"
#include "tests/support/fake_people_registry.h"
#include "tests/support/server_process.h"
#include "tests/support/server_with_database.h"

namespace ov::test {
namespace {

// call() puts this in front of each route, so the tests below name routes relative to it.
const std::string kBase = "/api/v1/ombrial/vuq";
// One constant serves both sides: the fake sanctions service is built with it and the configured
// server receives it as molvarinApiKey. The last test also searches the logs for it.
const std::string kApiKey = "chave-molvarin-9f3a";
// Only the server's options carry this value. It is distinctive enough that finding it in a log, a
// request body or an answer can only mean the password got there.
const std::string kVuqPassword = "senha-vuq-7c1d";

// Both servers and the three fakes are static and built once for the suite, because starting a
// server with a database is slow compared with a request. Tests therefore share the PESSOAS rows
// and must not change them: several expectations depend on exactly three rows. What a test teaches
// the people registry is reset in SetUp().
class VuqRoutesE2e : public ::testing::Test {
 protected:
  // The fakes come first because their base URLs go into the server's options. The rows are
  // inserted between createDatabase() and startServer(), so the configured server never runs over
  // a partly filled table.
  static void SetUpTestSuite() {
    registry = std::make_unique<FakePeopleRegistry>();
    sanctions = std::make_unique<FakeSanctionsService>(kApiKey);
    logStore = std::make_unique<FakePeer>(contracts::logStore());
    // Closes the connection without answering: the service cannot be reached.
    sanctions->peer.on("/api/fornecedor/9999999/municipio", PeerReply{200, {}, "", {}, true});
    // A scripted answer with an error status and a body that is not JSON, for one document only.
    // It is set once here, and the supplier lookup test relies on it still being there after
    // SetUp() has run.
    registry->peer.on("GET /api/v1/fornecedores/04252011000110",
                      PeerReply{503, {{"Content-Type", "text/html"}}, "<html>manutencao</html>"});

    ServerWithDatabaseOptions o;
    o.loginPrefix = "vuq";
    // The trailing slash is deliberate: the sync test expects targets such as /api/v1/fornecedores
    // with single slashes, so the server has to join base and path without doubling it. The
    // sanctions URL below is given without one.
    o.options = {{"vuqUrl", registry->baseUrl() + "/"},
                 {"vuqUser", "integracao"},
                 {"vuqPassword", kVuqPassword},
                 {"molvarinUrl", sanctions->baseUrl()},
                 {"molvarinApiKey", kApiKey},
                 {"ibgeEntidade", "4205407"},
                 {"tipoEntidade", "municipio"},
                 {"ShowLogs", "1"}};
    // Sends the server's log lines to the fake store, where SecretsNeverReachTheLog reads them
    // back as recorded requests.
    o.settings = {{"LogStoreAddress", logStore->baseUrl()}};
    configured = std::make_unique<ServerWithDatabase>(o);
    // A null configured is the signal that no server can be run here. SetUp() tests it and skips,
    // so returning before the second server is made is harmless.
    if (!configured->createDatabase()) {
      configured.reset();
      return;
    }
    // Each row has its own part. Row 1 has a valid document, a lower-case state and STATUS 'A';
    // row 2 is valid with STATUS 'I', so it goes out as barred; row 3 has wrong check digits
    // (123.456.789 would need 09, not 00), so it is read but not sent. Rows 2 and 3 are dated
    // after 2024 for the date filter.
    configured->attach()->execute(
        "INSERT INTO PESSOAS (CODIGO, CNPJ_CPF, NOME, NOME_FANTASIA, CIDADE, ESTADO, STATUS, DATA_CADASTRO) "
        "VALUES (1, '11.222.333/0001-81', 'Comercio Vale Ltda', 'Vale', 'Joinville', 'sc', 'A', '2023-01-01')");
    configured->attach()->execute(
        "INSERT INTO PESSOAS (CODIGO, CNPJ_CPF, NOME, NUMERO, STATUS, DATA_CADASTRO) "
        "VALUES (2, '529.982.247-25', 'Maria Souza', 45, 'I', '2025-03-01')");
    configured->attach()->execute(
        "INSERT INTO PESSOAS (CODIGO, CNPJ_CPF, NOME, DATA_CADASTRO) VALUES (3, '123.456.789-00', 'Errado', "
        "'2025-03-01')");
    configured->startServer();

    // This server gets neither vuqUrl nor molvarinUrl, which is what makes its routes answer
    // NOT_CONFIGURED. It still has a database and a login, so a request passes the token check and
    // gets as far as the configuration check.
    ServerWithDatabaseOptions bare;
    bare.loginPrefix = "vuqnone";
    bare.options = {{"Ambiente", "0"}};
    unconfigured = std::make_unique<ServerWithDatabase>(bare);
    unconfigured->start();
  }
  // The servers go before the fakes, so that neither is still running when the services and the
  // log store it was pointed at disappear.
  static void TearDownTestSuite() {
    configured.reset();
    unconfigured.reset();
    registry.reset();
    sanctions.reset();
    logStore.reset();
  }

  // Runs before each test. The token assertions turn a failed login into one clear message with
  // the server's output, instead of a series of 401 answers later.
  void SetUp() override {
    if (!configured) GTEST_SKIP() << kNoServerReason;
    ASSERT_FALSE(configured->token.empty()) << configured->process->output();
    ASSERT_FALSE(unconfigured->token.empty()) << unconfigured->process->output();
    // Order matters: forget first, then teach the one known document. Without the reset, a refusal
    // set up by one test would break the next sync, and a supplier posted by a sync could spoil
    // the 404 expected for 11222333000181.
    registry->forgetAll();
    registry->know("52998224725");
    registry->peer.clearRequests();
    sanctions->peer.clearRequests();
  }

  // Goes through ServerWithDatabase::call, which sends the login token. process->call, used at the
  // end of the status test, does not, and gets 401.
  static HttpResult call(ServerWithDatabase& s, const std::string& method, const std::string& route) {
    return s.call(method, kBase + route);
  }
  // Counts over a direct database connection, so the result does not depend on the routes under
  // test.
  static int64_t pessoas() {
    return configured->attach()->query("SELECT COUNT(*) FROM PESSOAS").at(0, 0).asInt64();
  }

  // Pointers rather than objects, so that the suite decides when each is built and destroyed, and
  // so that a null configured can mean "skip".
  static inline std::unique_ptr<FakePeopleRegistry> registry;
  static inline std::unique_ptr<FakeSanctionsService> sanctions;
  static inline std::unique_ptr<FakePeer> logStore;
  static inline std::unique_ptr<ServerWithDatabase> configured;
  static inline std::unique_ptr<ServerWithDatabase> unconfigured;
};

TEST_F(VuqRoutesE2e, StatusReportsTheConfiguration) {
  auto a = call(*configured, "GET", "/status");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json(), Json::parse(R"({"status":true,"data":{"sistema":4,"vuq_configurado":true,
      "molvarin_configurado":true,"ibge_entidade":"4205407","ibge_valido":true,"tipo_entidade":"municipio",
      "provider_registrado":true,"origem":"DBVORLA.PESSOAS"}})"));

  // Without options the code is empty and invalid and the kind falls back to "all".
  // provider_registrado stays true, because the provider's registration does not depend on the
  // services being configured.
  auto b = call(*unconfigured, "GET", "/status");
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_EQ(b.json(), Json::parse(R"({"status":true,"data":{"sistema":4,"vuq_configurado":false,
      "molvarin_configurado":false,"ibge_entidade":"","ibge_valido":false,"tipo_entidade":"all",
      "provider_registrado":true,"origem":"DBVORLA.PESSOAS"}})"));

  // Behind the token check like every business route.
  EXPECT_EQ(configured->process->call("GET", kBase + "/status").status, 401);
}

// Two people sent make three requests. Row 1 is new, so one POST is enough; row 2 is already known
// from SetUp(), so its POST is followed by a PATCH on the document's own address.
TEST_F(VuqRoutesE2e, SyncSendsPessoasToThePeopleRegistry) {
  auto a = call(*configured, "POST", "/sync?limite=10");
  ASSERT_EQ(a.status, 200) << a.body;
  // consistente holds because 3 read = 2 sent + 1 ignored + 0 failed. The occurrence shows the
  // document as stored, with its punctuation.
  EXPECT_EQ(a.json(), Json::parse(R"({"status":true,"data":{"lidos":3,"enviados":2,"ignorados":1,"falhas":0,
      "consistente":true,"ocorrencias_truncadas":0,
      "ocorrencias":["123.456.789-00 | INVALID_DOCUMENT | recusado antes de enviar"]}})"));

  const auto seen = registry->peer.requests();
  ASSERT_EQ(seen.size(), 3u);
  // The caller's own login token is passed on to the registry; the configured vuqUser and
  // vuqPassword are not what authorises the request.
  for (const auto& r : seen) EXPECT_EQ(r.header("Authorization"), "Bearer " + configured->token);
  EXPECT_EQ(seen[0].method + " " + seen[0].target, "POST /api/v1/fornecedores");
  EXPECT_EQ(seen[1].method + " " + seen[1].target, "POST /api/v1/fornecedores");
  EXPECT_EQ(seen[2].method + " " + seen[2].target, "PATCH /api/v1/fornecedores/52998224725");
  // The body is normalised on the way out: the document becomes digits only and 'sc' becomes "SC".
  // Columns left NULL in the row produce no member at all.
  EXPECT_EQ(seen[0].json(), Json::parse(R"({"document":"11222333000181","razao_social":"Comercio Vale Ltda",
      "nome_fantasia":"Vale","municipio":"Joinville","uf":"SC","ombrial":{"cdfornecedor":1,"sistema":4,
      "inabilitado":false}})"));
  // NUMERO is inserted as the number 45 but travels as the text "45". STATUS 'I' becomes
  // inabilitado true.
  EXPECT_EQ(seen[1].json(), Json::parse(R"({"document":"52998224725","razao_social":"Maria Souza","numero":"45",
      "ombrial":{"cdfornecedor":2,"sistema":4,"inabilitado":true}})"));
  // The update repeats the creation's body byte for byte, document included.
  EXPECT_EQ(seen[2].body, seen[1].body);
}

TEST_F(VuqRoutesE2e, SyncFiltersAndBadInput) {
  struct Case {
    std::string query;
    int lidos;
  };
  // lidos counts the rows selected, not those sent, so the row with the bad document is included.
  // With three rows, limite=2 with offset=2 leaves one, and the month-first date 12/31/2024 leaves
  // rows 2 and 3. In the last case only letters and digits of the text are compared, and no
  // document matches them.
  const std::vector<Case> cases = {
      {"?limite=2", 2},
      {"?limite=2&offset=2", 1},
      {"?documento=529.982.247-25", 1},
      {"?desde=12/31/2024", 2},
      // Unreadable dates select everyone; bad numbers take the defaults.
      {"?desde=2024-12-31&limite=-5&offset=abc", 3},
      {"?limite=99999999999&offset=-1", 3},
      {"?documento=1'%20OR%20'1'='1;%20DELETE%20FROM%20PESSOAS", 0},
  };
  for (const Case& c : cases) {
    auto a = call(*configured, "POST", "/sync" + c.query);
    ASSERT_EQ(a.status, 200) << c.query << a.body;
    EXPECT_EQ(a.json()["data"]["lidos"], c.lidos) << c.query << a.body;
  }
  // The DELETE in the last filter was treated as text to compare: the three rows are still there.
  EXPECT_EQ(pessoas(), 3);

  // One refusal makes the envelope's status false; the HTTP status stays 200.
  registry->refuse("11222333000181", serviceError(422, "VALIDATION_ERROR", "uf invalida"));
  // Only row 1 is selected, so its refusal is the whole result. The counts still agree (1 = 0 + 0
  // + 1), which shows that consistente is about the bookkeeping and not about success.
  auto b = call(*configured, "POST", "/sync?documento=11222333000181");
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_EQ(b.json(), Json::parse(R"({"status":false,"error":"","data":{"lidos":1,"enviados":0,"ignorados":0,
      "falhas":1,"consistente":true,"ocorrencias_truncadas":0,
      "ocorrencias":["11.222.333/0001-81 | VALIDATION_ERROR | uf invalida"]}})"));
}

TEST_F(VuqRoutesE2e, SuppliersAreLookedUpAndSearched) {
  // The punctuation in the path is dropped before the registry is asked; it knows the document
  // only as digits.
  auto a = call(*configured, "GET", "/fornecedor/529.982.247-25");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json(), Json::parse(R"({"status":true,"data":{"document":"52998224725"}})"));

  auto b = call(*configured, "GET", "/fornecedor?q=Ana%20%26%20Filhos&limit=abc");
  ASSERT_EQ(b.status, 200) << b.body;
  // The fake echoes the query it received, hence "20" as text. limit=abc is not a number and
  // becomes the default of 20.
  EXPECT_EQ(b.json()["data"], Json::parse(R"({"q":"Ana & Filhos","limit":"20","items":[]})"));
  // The term is decoded on the way in and encoded again on the way out. A bare & here would end q
  // after "Ana " and start another parameter.
  EXPECT_EQ(registry->peer.requests().back().target, "/api/v1/fornecedores?q=Ana%20%26%20Filhos&limit=20");

  // An answer that is not JSON passes on with its status and no data.
  auto c = call(*configured, "GET", "/fornecedor/04252011000110");
  EXPECT_EQ(c.status, 503);
  EXPECT_EQ(c.json(), Json::parse(R"({"status":false,"error":"","data":{}})"));
}

TEST_F(VuqRoutesE2e, SanctionsQueriesReachTheService) {
  auto a = call(*configured, "GET", "/sancao/completa/4205407/municipio?data_inicial=2024-01-01&data_final=2024-12-31");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json(), Json::parse(R"({"status":true,"data":{"ibge":"4205407","tipo":"municipio","documento":"",
      "sancionado":false,"sancoes":[]}})"));
  ASSERT_EQ(sanctions->peer.requestCount(), 1u);
  auto seen = sanctions->peer.requests()[0];
  // The server adds status=todas itself and passes both dates on after it.
  EXPECT_EQ(seen.target, "/api/fornecedor/4205407/municipio?status=todas&data_inicial=2024-01-01&data_final=2024-12-31");
  // The sanctions service receives two credentials: the configured key in its own header and the
  // caller's login token in Authorization.
  EXPECT_EQ(seen.header("X-API-Key"), kApiKey);
  EXPECT_EQ(seen.header("Authorization"), "Bearer " + configured->token);

  // The document route takes the configured code and kind.
  sanctions->sanction("52998224725");
  auto b = call(*configured, "GET", "/sancao/529.982.247-25");
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_EQ(b.json()["data"]["sancionado"], true);
  // 4205407 and municipio are not in the requested route; they come from ibgeEntidade and
  // tipoEntidade in the suite's options.
  EXPECT_EQ(sanctions->peer.requests().back().target, "/api/fornecedor/4205407/municipio/52998224725?status=todas");

  // The kind is matched without regard to case and goes out in lower case. data_inicial is not
  // forwarded when a document is given, unlike on the completa route.
  auto c = call(*configured, "GET", "/sancao/4205407/Estado/529.982.247-25?data_inicial=2024-01-01");
  ASSERT_EQ(c.status, 200) << c.body;
  EXPECT_EQ(sanctions->peer.requests().back().target, "/api/fornecedor/4205407/estado/52998224725?status=todas");
}

TEST_F(VuqRoutesE2e, FailuresAnswerTheirStatusAndText) {
  // The whole text is compared, since it tells the caller the three ways to supply the code. Three
  // cases below share it.
  const std::string noIbge =
      "IBGE_NAO_INFORMADO: passe ?ibge=NNNNNNN (7 digitos) na requisicao, ou defina ibgeEntidade na secao deste "
      "servidor no Rerazera.ini, ou use a rota /sancao/:ibge/:tipo/:documento";
  // onConfigured picks the server. reachesService says whether a fake should have seen a request,
  // which separates input refused locally from an error that came back from a service.
  struct Case {
    bool onConfigured;
    std::string method, route;
    int status;
    std::string error;
    bool reachesService;
  };
  // Some differences between rows are easy to miss. A malformed ?ibge= answers 412 even on the
  // server with a valid ibgeEntidade, so a bad value is not quietly replaced by the configured
  // one. Without molvarinUrl, the completa route answers 503 with a full text, while the document
  // route answers 502 with the bare code.
  const std::vector<Case> cases = {
      // missing term
      {true, "GET", "/fornecedor", 400, "informe o parametro q com o termo da pesquisa", false},
      {true, "GET", "/fornecedor?q=%20", 400, "informe o parametro q com o termo da pesquisa", false},
      // invalid document
      {true, "GET", "/fornecedor/123", 422, "INVALID_DOCUMENT: documento invalido apos normalizacao", false},
      {true, "GET", "/sancao/123.456.789-00", 422, "INVALID_DOCUMENT: documento invalido apos normalizacao", false},
      {true, "GET", "/sancao/4205407/municipio/12345678900", 422,
       "INVALID_DOCUMENT: documento invalido apos normalizacao", false},
      // IBGE code of the completa routes
      {true, "GET", "/sancao/completa/123/municipio", 422, "o codigo IBGE precisa ter exatamente 7 digitos", false},
      {true, "GET", "/sancao/420540A/municipio/52998224725", 422, "o codigo IBGE precisa ter exatamente 7 digitos",
       false},
      // unresolved IBGE code
      {false, "GET", "/sancao/52998224725", 412, noIbge, false},
      {true, "GET", "/sancao/52998224725?ibge=42054", 412, noIbge, false},
      {true, "GET", "/sancao/52998224725?ibge=4205/../1", 412, noIbge, false},
      // service not configured
      {false, "GET", "/fornecedor/52998224725", 503, "NOT_CONFIGURED: vuqUrl ausente no Rerazera.ini", false},
      {false, "GET", "/fornecedor?q=ana", 503, "NOT_CONFIGURED: vuqUrl ausente no Rerazera.ini", false},
      {false, "POST", "/sync", 503, "NOT_CONFIGURED: vuqUrl ausente no Rerazera.ini", false},
      {false, "GET", "/sancao/completa/4205407/municipio", 503, "NOT_CONFIGURED: molvarinUrl ausente no Rerazera.ini",
       false},
      {false, "GET", "/sancao/52998224725?ibge=4205407", 502, "NOT_CONFIGURED", false},
      // service unreachable
      {true, "GET", "/sancao/completa/9999999/municipio", 502, "TRANSPORT_ERROR", true},
      // service error: its status and code, its JSON as data
      {true, "GET", "/fornecedor/11222333000181", 404, "NOT_FOUND", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.route);
    // Cleared for each case, so that the count at the end of the loop belongs to this request
    // alone.
    registry->peer.clearRequests();
    sanctions->peer.clearRequests();
    auto a = call(c.onConfigured ? *configured : *unconfigured, c.method, c.route);
    EXPECT_EQ(a.status, c.status) << a.body;
    // With exceptions turned off, a body that is not JSON gives a discarded value, which is not an
    // object. The assertion then fails showing the body, instead of the test ending in a parse
    // exception.
    const Json body = Json::parse(a.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << a.body;
    EXPECT_EQ(body["status"], false);
    EXPECT_EQ(body["error"], c.error);
    if (c.error == "NOT_FOUND")
      EXPECT_EQ(body["data"], Json::parse(R"({"error":{"code":"NOT_FOUND","message":"fornecedor nao encontrado"}})"));
    else
      EXPECT_EQ(body["data"], Json::object());
    // The sum is taken first and then compared with zero, giving one truth value for both fakes
    // together.
    EXPECT_EQ(registry->peer.requestCount() + sanctions->peer.requestCount() > 0, c.reachesService);
  }
}

TEST_F(VuqRoutesE2e, SecretsNeverReachTheLog) {
  // Three kinds of outbound traffic that could leak something: a sync with bodies, a sanctions
  // query that succeeds, and one whose connection drops and takes the error path.
  call(*configured, "POST", "/sync?limite=10");
  call(*configured, "GET", "/sancao/completa/4205407/municipio");
  call(*configured, "GET", "/sancao/completa/9999999/municipio");
  // The outbound body is logged (ShowLogs), so the log store has lines to look at.
  std::string all;
  // Log lines reach the store some time after the answers, so this polls for up to 100 x 50 ms = 5
  // s and stops once an outbound request has been logged. The text is rebuilt from all recorded
  // requests in each round.
  for (int i = 0; i < 100 && all.find("[TLibFunctions.sendRequest") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    all.clear();
    for (const auto& r : logStore->requests()) all += r.body + "\n";
  }
  // Without this check the searches below would pass on an empty log and prove nothing.
  ASSERT_NE(all.find("[TLibFunctions.sendRequest"), std::string::npos) << all;
  EXPECT_EQ(all.find(configured->token), std::string::npos);
  EXPECT_EQ(all.find(kApiKey), std::string::npos);
  EXPECT_EQ(all.find(kVuqPassword), std::string::npos);
  // Nor is the password ever sent or answered.
  for (const auto& r : registry->peer.requests()) EXPECT_EQ(r.body.find(kVuqPassword), std::string::npos);
  EXPECT_EQ(call(*configured, "GET", "/status").body.find(kVuqPassword), std::string::npos);
}

}  // namespace
}  // namespace ov::test
