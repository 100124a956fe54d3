// Hostile requests with a valid token, against the real server process and
// a database: deeply nested bodies on the routes that copy, dump or audit
// them, a save whose statement is megabytes long, and credentials saved
// while the audit gateway is down.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "foundation/text/jose.h"
#include "tests/support/contracts.h"
#include "tests/support/fake_peer.h"
#include "tests/support/server_with_database.h"
#include "tests/support/test_helpers.h"

using ov::test::nestedArrays;
using ov::test::readFile;

namespace ov {
namespace {

namespace fs = std::filesystem;
using Headers = std::vector<std::pair<std::string, std::string>>;

const std::string kHostileBase = "/api/v2/ombrial/vorla/kov_prefeitura/";

// Each test gets its own server process and database, with three fake peers for it to talk to. The
// checks after each test make sure that the process outlived what was sent to it.
class HostileDatabaseE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // With every audit delivery answered 503, records have to go to the backlog file, which the
    // credentials test reads.
    gateway_.on("/api/v2/logs/audit/", test::PeerReply{503, {}, "{}"});  // the gateway is down
    server_.options.options["ShowLogs"] = "1";
    // The peers' addresses are only known at run time and must be in the settings before the
    // server starts.
    server_.options.settings["AuditGatewayAddress"] = gateway_.baseUrl();
    server_.options.settings["LogStoreAddress"] = logStore_.baseUrl();
    server_.options.settings["MessageHubAddress"] = hub_.baseUrl();
    if (!server_.start()) GTEST_SKIP() << test::kNoServerReason;
    ASSERT_EQ(server_.auth.status, 201) << server_.auth.body << server_.process->output();
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when there may be no process to ask.
    if (!server_.process) return;
    server_.call("GET", "/endTestProtocol");
    // Leaves time for background work to bring the process down, so that a late crash is still
    // caught by the check that follows.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(server_.process->alive()) << server_.process->output();
    EXPECT_EQ(server_.call("GET", "/diag/memory").status, 200);
  }

  // With the token and exactly the headers given.
  test::HttpResult send(const std::string& method, const std::string& target, Headers headers,
                        const std::string& body) {
    headers.emplace_back("Authorization", "Bearer " + server_.token);
    return server_.process->call(method, target, headers, body);
  }

  // Declared before the server, so they are destroyed after it and their addresses stay good as
  // long as it runs.
  test::FakePeer gateway_{test::contracts::auditGateway()}, logStore_{test::contracts::logStore()},
      hub_{test::contracts::messageHub()};
  // Database users outlive a test's database: each test has its own login.
  test::ServerWithDatabase server_{test::ServerWithDatabaseOptions{"hostile", "HASH-HOSTILE"}};
};

TEST_F(HostileDatabaseE2e, DeeplyNestedBodiesNeverReachACopyOrADump) {
  // Nested 100000 levels deep, so code that copies or dumps the value by recursion could run out
  // of stack and end the whole process.
  const std::string deep = nestedArrays(100000);
  const std::string command = jose::base64Encode("SELECT 1 AS N FROM RDB$DATABASE");
  // The command itself is valid and the nesting sits in an extra key. The body is joined as text,
  // so this test never builds or dumps the deep value itself.
  const std::string execute = R"({"command":")" + command + R"(","x":)" + deep + "}";
  struct Case {
    const char* name;
    std::string method, target;
    Headers headers;
    std::string body;
  };
  // Execution and save are sent both as plain text and as JSON, since the content type may decide
  // who parses the body first.
  const Case cases[] = {
      {"background execution",
       "POST",
       "/api/v1/ombrial/execute/",
       {{"type", "edtOpen"}, {"useSocket", "true"}, {"Content-Type", "text/plain"}},
       execute},
      {"background execution, JSON",
       "POST",
       "/api/v1/ombrial/execute/",
       {{"type", "edtOpen"}, {"useSocket", "true"}, {"Content-Type", "application/json"}},
       execute},
      {"test protocol", "GET", "/testProtocol", {{"Content-Type", "text/plain"}}, deep},
      {"audited save", "POST", kHostileBase, {{"Content-Type", "text/plain"}}, deep},
      {"audited save, JSON",
       "POST",
       kHostileBase,
       {{"Content-Type", "application/json"}},
       "{\"preNome\":" + deep + "}"},
  };
  for (const auto& c : cases) {
    auto r = send(c.method, c.target, c.headers, c.body);
    EXPECT_GT(r.status, 0) << c.name;
    // Refusing the body and accepting it both pass; only a server error or a lost process fails.
    EXPECT_LT(r.status, 500) << c.name << ": " << r.body.substr(0, 300);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // background work and audit records
    // Checked inside the loop so that a failure names the request that ended the process.
    ASSERT_TRUE(server_.process->alive()) << c.name;
  }
  // The server still does its work.
  auto ok = server_.call("POST", "/api/v1/ombrial/execute/", {{"type", "edtOpen"}, {"useSocket", "false"}},
                         Json{{"command", command}}.dump());
  EXPECT_EQ(ok.status, 200) << ok.body;
}

TEST_F(HostileDatabaseE2e, AFailingSaveQuotesAShortStatement) {
  // Far longer than the column: the database refuses the statement.
  const std::string name(3 << 20, 'n');
  // Output so far, so that only what this save adds is measured at the end.
  const size_t before = server_.process->output().size();
  auto r = server_.call("POST", kHostileBase, {}, Json{{"preCodigo", nullptr}, {"preNome", name}}.dump());
  ASSERT_EQ(r.status, 400) << r.body.substr(0, 300);
  // The name alone is 3145728 characters and the limit is 65536, so an answer that quoted the
  // statement whole would be 48 times too long.
  EXPECT_LT(r.body.size(), 64u * 1024);
  // The mark left where the statement was cut; it shows that the statement is quoted in short form
  // and not just left out.
  EXPECT_NE(r.body.find("... (+"), std::string::npos) << r.body.substr(0, 300);
  // Gives log lines written after the answer time to arrive, so they count towards the limit too.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LT(server_.process->output().size() - before, 64u * 1024);
}

TEST_F(HostileDatabaseE2e, CredentialsStayOutOfRecordsLogsAndTheBacklog) {
  // Every credential field of the municipality, each with its own value.
  const std::pair<const char*, const char*> credentials[] = {
      {"credencialDevAppKey", "Zq1DevAppKey"},
      {"credencialClientSecret", "Zq2ClientSecret"},
      {"credencialBasicAuthorization", "Zq3BasicAuth"},
      {"jucemsAcessoChave", "Zq4AcessoChave"},
      {"jucemsAcessoSenha", "Zq5AcessoSenha"},
      {"sinterClientSecret", "Zq6SinterSecret"},
  };
  Json body{{"preCodigo", nullptr}, {"preNome", "Vila Azul"}};
  // The values are distinct and unlike anything else in the body, so a hit in the search below
  // points to one field.
  for (const auto& [key, value] : credentials) body[key] = value;
  auto saved = server_.call("POST", kHostileBase, {}, body.dump());
  ASSERT_EQ(saved.status, 200) << saved.body;

  // The refused delivery comes before the backlog entry, so this wait comes first. It also makes
  // sure that there is a first request to read further down.
  ASSERT_TRUE(gateway_.waitForRequests(1, std::chrono::seconds(10)));
  const fs::path backlog = fs::path(server_.process->home()) / "Audit/log";
  // Polls for up to 5 s, 100 times 50 ms, and stops as soon as the file has content; the pause
  // after it lets the remaining writes finish.
  for (int i = 0; i < 100 && readFile(backlog).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Proves that the save's record is in the backlog. Without this, an empty file would pass the
  // search for credentials.
  ASSERT_NE(readFile(backlog).find("Vila Azul"), std::string::npos);

  struct Place {
    const char* name;
    std::string text;
  };
  std::vector<Place> places{{"backlog", readFile(backlog)}, {"output", server_.process->output()}};
  for (const auto& q : gateway_.requests()) places.push_back({"audit record", q.body});
  for (const auto& q : logStore_.requests()) places.push_back({"log store", q.body});
  const Json record = gateway_.requests().at(0).json();
  for (const auto& [key, value] : credentials) {
    // The key stays in the record and only its value is masked, so a reader can still see that the
    // field was sent.
    EXPECT_EQ(record["body"][key], "***") << key;
    for (const auto& p : places) EXPECT_EQ(p.text.find(value), std::string::npos) << key << " in the " << p.name;
  }
}

}  // namespace
}  // namespace ov
