// Audit records and column projection of the running server: a client logs
// in, saves and lists municipality rows; a fake audit gateway on 127.0.0.1
// receives the records.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include "tests/support/contracts.h"
#include "tests/support/fake_peer.h"
#include "tests/support/server_with_database.h"
#include "tests/support/test_helpers.h"

using ov::test::readFile;

namespace ov {
namespace {

namespace fs = std::filesystem;
using Headers = std::vector<std::pair<std::string, std::string>>;

const std::string kBase = "/api/v2/ombrial/vorla/kov_prefeitura/";
const std::string kHash = "HASH-AUDIT";

class AuditE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.options.settings["AuditGatewayAddress"] = gateway_.baseUrl();
    if (!server_.start()) GTEST_SKIP() << test::kNoServerReason;
    ASSERT_EQ(server_.auth.status, 201) << server_.auth.body << server_.process->output();
  }

  test::HttpResult call(const std::string& method, const std::string& target, Headers headers = {},
                        const std::string& body = {}) {
    return server_.call(method, target, std::move(headers), body);
  }
  // Waits for n records at the gateway, then a moment for any stray one.
  std::vector<Json> records(size_t n) {
    if (n > 0) gateway_.waitForRequests(n, std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<Json> r;
    for (auto& q : gateway_.requests()) r.push_back(q.json());
    return r;
  }

  test::FakePeer gateway_{test::contracts::auditGateway()};
  // Database users outlive a test's database: each test has its own login.
  test::ServerWithDatabase server_{test::ServerWithDatabaseOptions{"aud", kHash}};
};

TEST_F(AuditE2e, ASavedRowIsAuditedOnceWithoutItsToken) {
  auto saved = call("POST", kBase, {{"entidade", "1"}}, R"({"preCodigo":null,"preNome":"Vila Azul"})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  const auto recs = records(1);
  ASSERT_EQ(recs.size(), 1u);
  const Json& rec = recs[0];
  std::vector<std::string> keys;
  for (auto it = rec.begin(); it != rec.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"entidade", "sistema", "modulo", "user", "idusuario", "urlHorse", "method",
                                            "date", "response", "ClientIP", "entcodigo", "params", "query", "header",
                                            "status", "body"}));
  EXPECT_EQ(rec["modulo"], "SERVIDOR");
  EXPECT_EQ(rec["user"], "S4" + server_.login);  // the token's database user
  EXPECT_EQ(rec["idusuario"], "1");
  EXPECT_EQ(rec["method"], "POST");
  EXPECT_EQ(rec["urlHorse"], kBase);
  EXPECT_EQ(rec["header"]["authorization"], "***");
  EXPECT_EQ(rec["body"]["preNome"], "Vila Azul");
  EXPECT_EQ(rec["response"]["data"]["preNome"], "Vila Azul");
  EXPECT_EQ(gateway_.requests()[0].path, "/api/v2/logs/audit/");
  EXPECT_EQ(gateway_.requests()[0].body.find(server_.token), std::string::npos);

  // From another server of the suite: not reported.
  gateway_.clearRequests();
  ASSERT_EQ(call("POST", kBase, {{"fromNode", "1"}}, R"({"preCodigo":null,"preNome":"Outra"})").status, 200);
  EXPECT_TRUE(records(0).empty());

  // A listing asks for two columns.
  auto listed = call("GET", kBase + "?%5Br0%5D=preNome&%5Br1%5D=preCodigo&orderBy=preCodigo");
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(listed.json()["data"]["modelArray"],
            Json::parse(R"([{"preNome":"Vila Azul","preCodigo":1},{"preNome":"Outra","preCodigo":2}])"));
}

TEST_F(AuditE2e, ARecordTheGatewayRefusedIsDeliveredWithTheNextOne) {
  gateway_.on("/api/v2/logs/audit/", test::PeerReply{503, {}, "{}"});
  auto first = call("POST", kBase, {}, R"({"preCodigo":null,"preNome":"Primeira"})");
  ASSERT_EQ(first.status, 200) << first.body;
  ASSERT_EQ(records(1).size(), 1u);
  const fs::path backlog = fs::path(server_.process->home()) / "Audit/log";
  for (int i = 0; i < 50 && readFile(backlog).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(readFile(backlog).find("Primeira"), std::string::npos);

  gateway_.clearRequests();
  gateway_.on("/api/v2/logs/audit/", test::PeerReply{200, {}, "{}"});
  ASSERT_EQ(call("POST", kBase, {}, R"({"preCodigo":null,"preNome":"Segunda"})").status, 200);
  const auto recs = records(2);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0]["body"]["preNome"], "Segunda");
  EXPECT_EQ(recs[1]["body"]["preNome"], "Primeira");
  EXPECT_EQ(readFile(backlog), "");
}

}  // namespace
}  // namespace ov
