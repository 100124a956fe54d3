// The SQL execution route and the test-protocol routes through the real
// server process: a database on the test Firebird server, a token from the
// login route, and a fake message hub on 127.0.0.1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "foundation/jose.h"
#include "foundation/lib_system_security.h"
#include "platform/db/attachment.h"
#include "tests/support/fake_peer.h"
#include "tests/support/firebird_test_db.h"
#include "tests/support/server_process.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using Headers = std::vector<std::pair<std::string, std::string>>;

const std::string kExecute = "/api/v1/ombrial/execute/";
const std::string kHash = "HASH-SQL-E2E";

class SqlExecuteE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto server = test::testServer();
    if (!server) return;
    fb = *server;
    database = test::freshServerDatabase(fb);
    login = "sqle2e" + std::to_string(::getpid());
    attach()->execute(
        "INSERT INTO KOV_USUARIO (USU_CODIGO, USU_USUARIO, USU_EMAIL, USU_SENHAMD5, USU_DESABILITADO) VALUES (1, '" +
        login + "', '" + login + "@example.org', '" + kHash + "', 'N')");

    programs = test::makeTempDir("ov-sql-e2e-programs");
    fs::create_directories(programs / "Tolvera/ServidorApl");
    std::ofstream(programs / "Tolvera/ServidorApl/WQSCliente.ini")
        << "[SERVIDOR]\r\nENT_CODIGO=1\r\nENT_CODIGO_TOLVERA=1\r\n4=" << database << "|3\r\n";
    hub = new test::FakePeer();
    logStore = new test::FakePeer();
    test::ServerProcessOptions o;
    o.env["OMBRIAL_PROGRAMS_DIR"] = programs.string();
    o.env["OV_DBADMINPASSWORD"] = fb.password;
    o.env["OV_DBDEFAULTPASSWORD"] = fb.password;
    o.settings["MessageHubAddress"] = hub->baseUrl();
    o.settings["LogStoreAddress"] = logStore->baseUrl();
    process = new test::ServerProcess(o);
    process->start();

    const std::string basic = "Basic " + jose::base64Encode(login + ":" + TLibSystemSecurity::EncodeBase31(kHash));
    auto a = process->call("GET", "/api/v1/ombrial/auth", {{"Authorization", basic}});
    if (a.status == 201) token = a.json()["data"]["token"];
    else authFailure = a.body + process->output();
  }
  static void TearDownTestSuite() {
    delete process;
    process = nullptr;
    delete hub;
    hub = nullptr;
    delete logStore;
    logStore = nullptr;
    if (!programs.empty()) fs::remove_all(programs);
  }
  void SetUp() override {
    if (!process) GTEST_SKIP() << test::kNoServerReason;
    ASSERT_FALSE(token.empty()) << authFailure;
  }

  static test::HttpResult call(const std::string& method, const std::string& target, Headers headers = {},
                               const std::string& body = {}) {
    headers.emplace_back("Authorization", "Bearer " + token);
    if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
    return process->call(method, target, headers, body);
  }
  static test::HttpResult execute(const std::string& sql, Headers headers) {
    return call("POST", kExecute, std::move(headers), Json{{"command", jose::base64Encode(sql)}}.dump());
  }
  static std::unique_ptr<db::Attachment> attach() {
    db::ConnectOptions c;
    c.database = database;
    c.user = "SYSDBA";
    c.password = fb.password;
    c.charset = "ISO8859_1";
    return db::Attachment::open(c);
  }
  // Waits until the protocol row leaves status 0; answers STATUS and
  // RESPONSE_CONTENT.
  static std::pair<int64_t, std::string> finalState(const std::string& id) {
    for (int i = 0; i < 100; ++i) {
      auto t = attach()->query("SELECT STATUS, RESPONSE_CONTENT FROM TBL_PROTOCOLO_REQUISICOES WHERE ID = '" + id + "'");
      if (t.rowCount() == 1 && t.at(0, 0).asInt64() != 0) return {t.at(0, 0).asInt64(), t.at(0, 1).asText()};
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {0, ""};
  }
  // The hub's message posts whose data carries the protocol id.
  static std::vector<Json> hubMessagesOf(const std::string& id, size_t atLeast) {
    std::vector<Json> found;
    for (int i = 0; i < 100; ++i) {
      found.clear();
      for (const auto& r : hub->requests()) {
        if (r.method != "POST" || r.path != "/") continue;
        Json j = Json::parse(r.body, nullptr, false);
        const Json* data = j.is_object() && j.contains("data") ? &j["data"] : nullptr;
        if (data && data->contains("message") && (*data)["message"].value("data", Json())["id"] == id)
          found.push_back(*data);
      }
      if (found.size() >= atLeast) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return found;
  }

  static inline test::TestServer fb;
  static inline std::string database, login, token, authFailure;
  static inline fs::path programs;
  static inline test::FakePeer* hub = nullptr;
  static inline test::FakePeer* logStore = nullptr;
  static inline test::ServerProcess* process = nullptr;
};

TEST_F(SqlExecuteE2e, SynchronousExecuteAndOpen) {
  auto inserted = execute("INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME) VALUES (501, 'São João d''Aliança Ação')",
                          {{"type", "edtExecute"}});
  ASSERT_EQ(inserted.status, 200) << inserted.body;
  EXPECT_EQ(inserted.json(), (Json{{"status", true}, {"data", "Comando executado com sucesso."}}));

  auto read = execute("SELECT PRE_NOME FROM KOV_PREFEITURA WHERE PRE_CODIGO = 501", {{"type", "edtopen"}});
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.json()["data"][0]["pre_nome"], "São João d'Aliança Ação");

  auto one = execute("SELECT 1 AS X FROM RDB$DATABASE", {{"type", "edtOpen"}, {"useSocket", "FALSE"}});
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.body, R"({"status":true,"data":[{"x":1}]})");

  auto failing = execute("SELECT * FROM NO_SUCH_TABLE", {{"type", "edtOpen"}});
  EXPECT_EQ(failing.status, 400);
  EXPECT_EQ(failing.json()["status"], false);
  EXPECT_EQ(failing.json()["data"], "Falha ao executar o commando");
}

TEST_F(SqlExecuteE2e, RefusedRequests) {
  struct Case {
    const char* name;
    Headers headers;
    std::string body;
    std::string error;
  } cases[] = {
      {"no type", {}, Json{{"command", jose::base64Encode("SELECT 1 FROM RDB$DATABASE")}}.dump(),
       "Parametro Header \"type\" é requerido."},
      {"no type, asynchronous", {{"useSocket", "true"}},
       Json{{"command", jose::base64Encode("SELECT 1 FROM RDB$DATABASE")}}.dump(),
       "Parametro Header \"type\" é requerido."},
      {"bad Base64", {{"type", "edtOpen"}}, R"({"command":"SELECT 1 FROM RDB$DATABASE"})", "Codificação inválida"},
      {"unknown type", {{"type", "edtSelect"}, {"useSocket", "true"}},
       Json{{"command", jose::base64Encode("SELECT 1 FROM RDB$DATABASE")}}.dump(),
       "Parametro Header \"type\" inválido: use edtExecute ou edtOpen."},
      {"unknown useSocket", {{"type", "edtOpen"}, {"useSocket", "sim"}},
       Json{{"command", jose::base64Encode("SELECT 1 FROM RDB$DATABASE")}}.dump(),
       "Parametro Header \"useSocket\" inválido: use true ou false."},
  };
  for (const auto& c : cases) {
    auto a = call("POST", kExecute, c.headers, c.body);
    EXPECT_EQ(a.status, 400) << c.name << ": " << a.body;
    Json j = Json::parse(a.body, nullptr, false);
    EXPECT_EQ(j.value("status", true), false) << c.name;
    EXPECT_EQ(j.value("data", ""), "Falha ao executar o commando") << c.name;
    EXPECT_EQ(j.value("errorOriginal", ""), c.error) << c.name << ": " << a.body;
  }
}

TEST_F(SqlExecuteE2e, StatementsAreNotLogged) {
  auto a = execute("SELECT 'marcador-secreto' AS M FROM RDB$DATABASE", {{"type", "edtOpen"}});
  ASSERT_EQ(a.status, 200) << a.body;
  auto logged = [] {
    std::string all;
    for (const auto& r : logStore->requests()) all += r.body + "\n";
    return all;
  };
  for (int i = 0; i < 50 && logged().find("TExecuteDatabase.doAwait") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string lines = logged();
  EXPECT_NE(lines.find("TExecuteDatabase.doAwait"), std::string::npos);
  EXPECT_EQ(lines.find("marcador-secreto"), std::string::npos);
  EXPECT_EQ(lines.find(token), std::string::npos);
}

TEST_F(SqlExecuteE2e, AsynchronousRunsEndTheirProtocolRow) {
  auto started = execute("INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME) VALUES (502, 'Protocolo')",
                         {{"type", "edtExecute"}, {"useSocket", "true"}});
  ASSERT_EQ(started.status, 200) << started.body;
  const Json record = started.json()["data"];
  const std::string id = record["id"];
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{32}"))) << id;
  EXPECT_EQ(record["status"], 0);

  EXPECT_EQ(finalState(id), (std::pair<int64_t, std::string>{2, "Comando executado com sucesso."}));
  auto messages = hubMessagesOf(id, 1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["variant"], "success");
  EXPECT_EQ(messages[0]["type"], "private_msg");
  EXPECT_EQ(messages[0]["message"]["data"]["status"], 2);
  EXPECT_EQ(messages[0]["message"]["data"]["responseContent"], "Comando executado com sucesso.");
  // The row holds no usable token.
  auto tokenColumn = attach()->query("SELECT TOKEN FROM TBL_PROTOCOLO_REQUISICOES WHERE ID = '" + id + "'");
  EXPECT_EQ(tokenColumn.at(0, 0).asText().find(token), std::string::npos);

  auto failing = execute("SELECT * FROM NO_SUCH_TABLE", {{"type", "edtOpen"}, {"useSocket", "true"}});
  ASSERT_EQ(failing.status, 200) << failing.body;
  const std::string failedId = failing.json()["data"]["id"];
  const auto [status, error] = finalState(failedId);
  EXPECT_EQ(status, 4);
  EXPECT_NE(error.find("NO_SUCH_TABLE"), std::string::npos) << error;
  auto danger = hubMessagesOf(failedId, 1);
  ASSERT_EQ(danger.size(), 1u);
  EXPECT_EQ(danger[0]["variant"], "danger");

  // "edtNone" starts and ends as an error.
  auto none = execute("SELECT 1 FROM RDB$DATABASE", {{"type", "edtNone"}, {"useSocket", "true"}});
  ASSERT_EQ(none.status, 200) << none.body;
  EXPECT_EQ(finalState(none.json()["data"]["id"]),
            (std::pair<int64_t, std::string>{4, "Parametro Header \"type\" é requerido."}));
}

TEST_F(SqlExecuteE2e, TestProtocolCountsUntilEnded) {
  auto started = call("GET", "/testProtocol");
  ASSERT_EQ(started.status, 200) << started.body;
  const std::string id = started.json()["data"]["id"];
  EXPECT_EQ(started.json()["data"]["status"], 0);

  // One message at once, the next after the loop's pause.
  auto messages = hubMessagesOf(id, 2);
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[0]["message"]["data"]["responseContent"], "total teste 1");
  EXPECT_EQ(messages[1]["message"]["data"]["responseContent"], "total teste 2");

  auto ended = call("GET", "/endTestProtocol");
  ASSERT_EQ(ended.status, 200);
  EXPECT_EQ(ended.body, R"({"status":true,"data":"Teste Interrompido"})");
  const size_t afterEnd = hubMessagesOf(id, 0).size();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(hubMessagesOf(id, 0).size(), afterEnd);
  auto row = attach()->query("SELECT RESPONSE_CONTENT FROM TBL_PROTOCOLO_REQUISICOES WHERE ID = '" + id + "'");
  EXPECT_EQ(row.at(0, 0).asText(), "total teste " + std::to_string(afterEnd));

  EXPECT_EQ(process->call("GET", "/testProtocol").status, 401);
}

}  // namespace
}  // namespace ov
