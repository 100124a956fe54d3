// The request log line and the response post-processor, run through a chain
// of their own with a fake log store and a fake audit gateway.
#include "server/request_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "foundation/answers/audit_gateway.h"
#include "foundation/database/connections.h"
#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "foundation/process/system_security.h"
#include "platform/core/datetime.h"
#include "platform/core/worker_pool.h"
#include "tests/support/contracts.h"
#include "tests/support/fake_peer.h"
#include "tests/support/server_process.h"

namespace ov {
namespace {

using test::FakePeer;

const Json kListing = Json::parse(R"({"status":true,"data":{"itens":[
  {"id":1,"nome":"A","cpf":"1","end":{"cidade":"X"},"tel":["a","b"]},
  {"id":2,"nome":"B","cpf":"2"}, 7],
  "paginacao":{"total":1}},"updateVersion":"9"})");

class PostProcessing : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = test::makeTempDir("reqlog");
    setenv("OMBRIAL_HOME", home_.c_str(), 1);
    setenv("OV_LOGSTOREADDRESS", store_.baseUrl().c_str(), 1);
    setenv("OV_AUDITGATEWAYADDRESS", gateway_.baseUrl().c_str(), 1);
    Settings::reload();
    TLibFunctionsDatabase::SetTokenVerifier([](const std::string& auth) -> std::optional<Json> {
      if (auth != "Bearer good") return std::nullopt;
      return Json{{"index", "20"}, {"user", TLibSystemSecurity::EncodeBase31("maria")}};
    });
    app_.use(RequestLogMiddleware);
    app_.use(ResponsePostProcessor);
    answer_ = [](web::Request&, web::Response& res) { res.sendJson(kListing); };
    // Every route answers with the status the test asks for in "x-status".
    auto byHeader = [](web::Request& req, web::Response& res) {
      const std::string s = req.header("x-status");
      res.sendJson(Json{{"status", true}, {"data", {{"token", "t0k"}}}}, s.empty() ? 200 : std::stoi(s));
    };
    app_.get("/api/lista", [this](web::Request& q, web::Response& s) { answer_(q, s); });
    for (const char* m : {"GET", "POST", "PUT", "DELETE", "PATCH"})
      for (const char* p : {"/api/coisa", "/api/rabbit/fila", "/api/v1/ombrial/execute", "/api/wsMessage",
                            "/api/StatusProtocol/1"})
        app_.addRoute(m, p, {}, byHeader);
  }
  void TearDown() override {
    ServerConfig().ShowLogs = false;
    AuditGateway::waitIdle();
    if (auto pool = WorkerPools::find("log")) pool->waitIdle();
    TLibFunctionsDatabase::SetTokenVerifier(nullptr);
    for (const char* v : {"OMBRIAL_HOME", "OV_LOGSTOREADDRESS", "OV_AUDITGATEWAYADDRESS"}) unsetenv(v);
    Settings::reload();
    std::filesystem::remove_all(home_);
  }

  web::Response run(const std::string& method, const std::string& path,
                    std::vector<std::pair<std::string, std::string>> query = {},
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
    web::Request req;
    req.method = method;
    req.path = path;
    req.remoteAddress = "10.0.0.8";
    for (auto& [k, v] : query) req.query.add(k, v);
    for (auto& [k, v] : headers) req.headers.add(k, v);
    web::Response res;
    app_.dispatch(req, res);
    return res;
  }
  // The lines the log store received (after the log workers are done).
  std::vector<Json> storedLines() {
    if (auto pool = WorkerPools::find("log")) pool->waitIdle();
    std::vector<Json> lines;
    for (auto& r : store_.requests()) lines.push_back(r.json());
    return lines;
  }

  std::string home_;
  FakePeer store_{test::contracts::logStore()};
  FakePeer gateway_{test::contracts::auditGateway()};
  web::App app_;
  web::Handler answer_;
};

TEST_F(PostProcessing, ProjectionKeepsTheRequestedColumns) {
  Json projected = kListing;
  projected.erase("data");
  projected["data"] = Json::parse(R"({"itens":[{"id":1,"nome":"A"},{"id":2,"nome":"B"},{}],"paginacao":{"total":1}})");
  Json nested = kListing;
  nested.erase("data");
  nested["data"] = Json::parse(R"({"itens":[{"end.cidade":"X","tel[1]":"b"},{},{}],"paginacao":{"total":1}})");
  struct Case {
    std::vector<std::pair<std::string, std::string>> query;
    Json expected;
  };
  const Case cases[] = {
      {{{"[r0]", "id"}, {"[r1]", "nome"}}, projected},
      {{{"[r0]", "id"}, {"[R1]", "nome"}}, projected},
      {{{"[r2]", "id"}}, kListing},
      {{{"[R0]", "id"}}, kListing},
      {{{"[r0]", "end.cidade"}, {"[r1]", "tel[1]"}}, nested},
  };
  for (const auto& c : cases) {
    auto res = run("GET", "/api/lista", c.query);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(Json::parse(res.body), c.expected) << res.body;
  }
}

TEST_F(PostProcessing, AnswerOfAnotherShapeIsLeftAsItIs) {
  const std::string answers[] = {R"({"status":true,"data":[{"id":1}]})", R"({"status":true,"data":"x"})",
                                 R"({"status":true})",                   R"({"status":true,"data":{"um":{"id":1}}})",
                                 R"({"status":true,"data":{}})",         "texto simples",
                                 "[1,2]"};
  for (const auto& a : answers) {
    answer_ = [a](web::Request&, web::Response& res) { res.send(a); };
    auto res = run("GET", "/api/lista", {{"[r0]", "id"}});
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, a);
  }
}

TEST_F(PostProcessing, SuccessfulChangesAreAuditedWithTheirExclusions) {
  struct Case {
    const char* method;
    const char* path;
    std::vector<std::pair<std::string, std::string>> headers;
    bool audited;
  };
  const Case cases[] = {
      {"POST", "/api/coisa", {}, true},
      {"PUT", "/api/coisa", {{"x-status", "201"}}, true},
      {"PUT", "/api/coisa", {{"fromNode", "1"}}, false},
      {"PATCH", "/api/coisa", {}, false},
      {"GET", "/api/coisa", {}, false},
      {"DELETE", "/api/coisa", {{"x-status", "204"}}, false},
      {"DELETE", "/api/coisa", {{"x-status", "400"}}, false},
      {"POST", "/api/rabbit/fila", {}, false},
      {"POST", "/api/v1/ombrial/execute", {{"type", "edtOpen"}}, false},
      {"POST", "/api/v1/ombrial/execute", {{"type", "edtExecute"}}, true},
  };
  for (const auto& c : cases) {
    gateway_.clearRequests();
    auto headers = c.headers;
    headers.emplace_back("Authorization", "Bearer good");
    run(c.method, c.path, {{"token", "q"}}, headers);
    AuditGateway::waitIdle();
    EXPECT_EQ(gateway_.requestCount(), c.audited ? 1u : 0u) << c.method << " " << c.path;
  }
}

TEST_F(PostProcessing, AuditRecordOfAPostCarriesNoToken) {
  run("POST", "/api/coisa", {{"a", "1"}}, {{"Authorization", "Bearer good"}});
  AuditGateway::waitIdle();
  ASSERT_EQ(gateway_.requestCount(), 1u);
  const auto sent = gateway_.requests()[0];
  EXPECT_EQ(sent.path, "/api/v2/logs/audit/");
  const Json rec = sent.json();
  EXPECT_EQ(rec["modulo"], "SERVIDOR");
  EXPECT_EQ(rec["user"], "maria");
  EXPECT_EQ(rec["idusuario"], "20");
  EXPECT_EQ(rec["urlHorse"], "/api/coisa");
  EXPECT_EQ(rec["header"]["authorization"], "***");
  EXPECT_EQ(rec["response"], Json::parse(R"({"status":true,"data":{"token":"***"}})"));
  EXPECT_EQ(sent.body.find("good"), std::string::npos);
}

TEST_F(PostProcessing, RequestLogLineWithShowLogs) {
  ServerConfig().ShowLogs = true;
  run("GET", "/api/coisa", {}, {{"wqRemote", "192.168.0.2"}, {"User-Agent", std::string(100, 'u')}});
  run("GET", "/api/StatusProtocol/1");
  run("POST", "/api/wsMessage", {}, {{"fromNode", "1"}});
  const auto lines = storedLines();
  ASSERT_EQ(lines.size(), 2u);
  // The log workers post in any order.
  const bool socketFirst = std::string(lines[0]["FILENAME"]).find("/socket/") != std::string::npos;
  const Json& get = lines[socketFirst ? 1 : 0];
  const Json& socket = lines[socketFirst ? 0 : 1];
  const std::string content = get["CONTENT"];
  EXPECT_NE(content.find(":- METHOD: GET ORIGEM: 1 USER:   ROTA:  /api/coisa IP_CLIENT: 192.168.0.2 GW: 10.0.0.8 AGENT: " +
                         std::string(60, 'u') + " "),
            std::string::npos)
      << content;
  EXPECT_EQ(content.find(std::string(61, 'u')), std::string::npos);
  const DateParts d = decodeDateTime(nowLocal());
  char name[40];
  std::snprintf(name, sizeof name, "/socket/webSocket%04d%02d%02d.log3", d.year, d.month, d.day);
  const std::string socketKey = socket["FILENAME"];
  EXPECT_NE(socketKey.find(name), std::string::npos) << socketKey;
  EXPECT_NE(std::string(socket["CONTENT"]).find("METHOD: POST"), std::string::npos);
}

TEST_F(PostProcessing, NothingIsLoggedWithShowLogsOff) {
  run("GET", "/api/coisa");
  const auto lines = storedLines();
  EXPECT_TRUE(lines.empty()) << lines.front().dump();
}

TEST(RequestLogItems, MethodOutsideTheFourIsBlank) {
  web::Request req;
  req.method = "PATCH";
  req.path = "/A/b";
  TWqDadosCompetencia ctx;
  ctx.FidSistemaOrigem = 3;
  ctx.Fuser = "maria";
  const Tlogs items = RequestLog::LogItems(req, ctx);
  ASSERT_EQ(items.size(), 15u);
  EXPECT_EQ(items[2].asText(), "");
  EXPECT_EQ(items[4].asText(), "3");
  EXPECT_EQ(items[6].asText(), "maria");
  EXPECT_EQ(items[8].asText(), "/A/b");
}

}  // namespace
}  // namespace ov
