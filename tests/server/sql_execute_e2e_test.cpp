// The SQL execution route and the test-protocol routes through the real
// server process: a database on the test Firebird server, a token from the
// login route, and a fake message hub on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <thread>
#include <utility>

#include "foundation/text/jose.h"
#include "platform/db/attachment.h"
#include "tests/support/contracts.h"
#include "tests/support/fake_peer.h"
#include "tests/support/server_with_database.h"

namespace ov {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

const std::string kExecute = "/api/v1/ombrial/execute/";
const std::string kHash = "HASH-SQL-E2E";

// One server, its database and both fake peers are built once and shared by the tests, so a row
// inserted by one test is still there for the next; the inserts here therefore use different
// codes, 501 and 502.
class SqlExecuteE2e : public ::testing::Test {
 protected:
  // The peers come first because their addresses must be in the settings before the server starts.
  // A failed start leaves the server pointer null, which SetUp turns into a skip.
  static void SetUpTestSuite() {
    hub = std::make_unique<test::FakePeer>(test::contracts::messageHub());
    logStore = std::make_unique<test::FakePeer>(test::contracts::logStore());
    test::ServerWithDatabaseOptions o{"sqle2e", kHash};
    o.settings["MessageHubAddress"] = hub->baseUrl();
    o.settings["LogStoreAddress"] = logStore->baseUrl();
    server = std::make_unique<test::ServerWithDatabase>(o);
    if (!server->start()) server.reset();
  }
  // The server goes first, so it no longer runs when the peers it posts to disappear.
  static void TearDownTestSuite() {
    server.reset();
    hub.reset();
    logStore.reset();
  }
  // The null check must precede the token check, which dereferences the server. Either outcome
  // keeps the test body from running.
  void SetUp() override {
    if (!server) GTEST_SKIP() << test::kNoServerReason;
    ASSERT_FALSE(server->token.empty()) << server->auth.body << server->process->output();
  }

  static test::HttpResult call(const std::string& method, const std::string& target, Headers headers = {},
                               const std::string& body = {}) {
    return server->call(method, target, std::move(headers), body);
  }
  // The route takes the SQL as Base64 inside the JSON body; the type and useSocket headers choose
  // how it runs.
  static test::HttpResult execute(const std::string& sql, Headers headers) {
    return call("POST", kExecute, std::move(headers), Json{{"command", jose::base64Encode(sql)}}.dump());
  }
  static std::unique_ptr<db::Attachment> attach() { return server->attach(); }
  // Waits until the protocol row leaves status 0; answers STATUS and
  // RESPONSE_CONTENT.
  static std::pair<int64_t, std::string> finalState(const std::string& id) {
    // At most 100 rounds with 100 ms between them, so about ten seconds plus the queries. Each
    // round opens its own attachment, so no read depends on the view of an earlier transaction.
    for (int i = 0; i < 100; ++i) {
      auto t = attach()->query("SELECT STATUS, RESPONSE_CONTENT FROM TBL_PROTOCOLO_REQUISICOES WHERE ID = '" + id + "'");
      if (t.rowCount() == 1 && t.at(0, 0).asInt64() != 0) return {t.at(0, 0).asInt64(), t.at(0, 1).asText()};
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The time-out result keeps status 0, which no caller expects as an end state, so a stuck run
    // fails its comparison instead of hanging the test.
    return {0, ""};
  }
  // The hub's message posts whose data carries the protocol id.
  static std::vector<Json> hubMessagesOf(const std::string& id, size_t atLeast) {
    // Each round reads the hub's whole request list again, hence the clear: without it a message
    // seen twice would count twice. With atLeast 0 the first scan is returned without a wait.
    // After the last round the caller gets whatever was found and must check the size itself.
    std::vector<Json> found;
    for (int i = 0; i < 100; ++i) {
      found.clear();
      for (const auto& r : hub->requests()) {
        if (r.method != "POST" || r.path != "/") continue;
        // With exceptions off, a body that is not JSON becomes a discarded value; it is no object,
        // so the request is passed over.
        Json j = Json::parse(r.body, nullptr, false);
        const Json* data = j.is_object() && j.contains("data") ? &j["data"] : nullptr;
        // A message without data falls back to a null Json, whose id never equals the protocol id.
        // The match is copied, since data points into j, which ends with this round.
        if (data && data->contains("message") && (*data)["message"].value("data", Json())["id"] == id)
          found.push_back(*data);
      }
      if (found.size() >= atLeast) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return found;
  }

  static inline std::unique_ptr<test::FakePeer> hub, logStore;
  static inline std::unique_ptr<test::ServerWithDatabase> server;
};

TEST_F(SqlExecuteE2e, SynchronousExecuteAndOpen) {
  // The doubled apostrophe is SQL's escape for a single one, and the accents show that the text
  // survives the way into the database and back.
  auto inserted = execute("INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME) VALUES (501, 'São João d''Aliança Ação')",
                          {{"type", "edtExecute"}});
  ASSERT_EQ(inserted.status, 200) << inserted.body;
  EXPECT_EQ(inserted.json(), (Json{{"status", true}, {"data", "Comando executado com sucesso."}}));

  // The type is written in lower case on purpose: its case must not matter. Column names come back
  // in lower case too.
  auto read = execute("SELECT PRE_NOME FROM KOV_PREFEITURA WHERE PRE_CODIGO = 501", {{"type", "edtopen"}});
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.json()["data"][0]["pre_nome"], "São João d'Aliança Ação");

  // An explicit FALSE, again in another case, stays synchronous. The body is compared as text,
  // which also fixes the key order and the absence of spaces.
  auto one = execute("SELECT 1 AS X FROM RDB$DATABASE", {{"type", "edtOpen"}, {"useSocket", "FALSE"}});
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.body, R"({"status":true,"data":[{"x":1}]})");

  auto failing = execute("SELECT * FROM NO_SUCH_TABLE", {{"type", "edtOpen"}});
  EXPECT_EQ(failing.status, 400);
  EXPECT_EQ(failing.json()["status"], false);
  EXPECT_EQ(failing.json()["data"], "Falha ao executar o commando");
}

TEST_F(SqlExecuteE2e, RefusedRequests) {
  // The two cases with useSocket true and a missing or unknown type must be refused in the answer
  // itself, with no protocol started. The bad Base64 case sends plain SQL, whose spaces and dollar
  // sign are outside the Base64 alphabet.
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
    // The default is true, so an answer without a status fails the check as well.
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
  // Log lines reach the store some time after the answer, so this polls for up to about five
  // seconds for the line of this execution.
  for (int i = 0; i < 50 && logged().find("TExecuteDatabase.doAwait") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string lines = logged();
  // This check gives the next two their meaning: in an empty log the marker and the token would be
  // absent anyway.
  EXPECT_NE(lines.find("TExecuteDatabase.doAwait"), std::string::npos);
  EXPECT_EQ(lines.find("marcador-secreto"), std::string::npos);
  EXPECT_EQ(lines.find(server->token), std::string::npos);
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
  EXPECT_EQ(tokenColumn.at(0, 0).asText().find(server->token), std::string::npos);

  // The same statement that gets a 400 synchronously gets a 200 here, because the answer only
  // reports the start. The failure shows up later as status 4 in the row and a danger message at
  // the hub.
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
  // The count is taken after the end was answered; half a second later it must be the same, or the
  // loop is still sending.
  const size_t afterEnd = hubMessagesOf(id, 0).size();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(hubMessagesOf(id, 0).size(), afterEnd);
  auto row = attach()->query("SELECT RESPONSE_CONTENT FROM TBL_PROTOCOLO_REQUISICOES WHERE ID = '" + id + "'");
  // Row and hub must agree: after three messages the row reads "total teste 3".
  EXPECT_EQ(row.at(0, 0).asText(), "total teste " + std::to_string(afterEnd));

  // Calling the process directly leaves out the token that server->call sends, so the route must
  // refuse.
  EXPECT_EQ(server->process->call("GET", "/testProtocol").status, 401);
}

}  // namespace
}  // namespace ov
