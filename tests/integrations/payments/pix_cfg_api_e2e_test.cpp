// The PIX credential routes through the real server: saves and deletes of
// KOV_API_PIX rows, refused bodies, concurrent new rows, and the audit record
// of a save with its secrets masked.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/contracts.h"
#include "tests/support/fake_peer.h"
#include "tests/support/server_with_database.h"

namespace ov::test {
namespace {

// Sends saves and deletes over HTTP to one server shared by the suite, then reads the table
// through a separate database attachment, so that both the answer and the stored row are checked.
// A fake audit gateway receives the server's audit records. The server learns the gateway's
// address from its settings, so the gateway has to start first and stop last. The table and the
// recorded requests are emptied before each test, which is why the expected keys start at 1.
const std::string kConfig = "/api/v1/ombrial/vorla/pix-bb/configapi/";

class PixCfgApiE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gateway = std::make_unique<FakePeer>(contracts::auditGateway());
    ServerWithDatabaseOptions o;
    o.loginPrefix = "pixcfg";
    o.settings = {{"AuditGatewayAddress", gateway->baseUrl()}};
    server = std::make_unique<ServerWithDatabase>(o);
    // A server that did not start is dropped, and the null pointer is what makes SetUp skip the
    // tests instead of failing them.
    if (!server->start()) server.reset();
  }
  static void TearDownTestSuite() {
    server.reset();
    gateway.reset();
  }
  void SetUp() override {
    if (!server) GTEST_SKIP() << kNoServerReason;
    // A running server without a login token is a real failure, unlike a server that could not
    // start, so it is asserted and shows the login answer and the server's output.
    ASSERT_FALSE(server->token.empty()) << server->auth.body << server->process->output();
    server->attach()->execute("DELETE FROM KOV_API_PIX");
    gateway->clearRequests();
  }

  static HttpResult save(const std::string& method, const std::string& body) {
    return server->call(method, kConfig, {}, body);
  }
  static int64_t rows() { return server->attach()->query("SELECT COUNT(*) FROM KOV_API_PIX").at(0, 0).asInt64(); }

  static inline std::unique_ptr<FakePeer> gateway;
  static inline std::unique_ptr<ServerWithDatabase> server;
};

TEST_F(PixCfgApiE2e, NewRowTakesTheNextKeyAndStoresEmptyCredentialsAsNull) {
  auto a = save("POST", R"({"api_codigo":0,"numero_convenio":123456,"chave_pix":"pix@example.org"})");
  ASSERT_EQ(a.status, 200) << a.body;
  // rfind from position 0 compares only the start of the text. This pins the order of the first
  // fields, and the values 1 and 0 given to pre_codigo and cip_codigo, which the body left out.
  EXPECT_EQ(a.body.rfind(R"({"status":true,"data":{"api_codigo":1,"pre_codigo":1,"cip_codigo":0,)"
                         R"("numero_convenio":123456,"chave_pix":"pix@example.org",)",
                         0),
            0u)
      << a.body;
  // The answer carries the four-letter text "NULL", while the columns read below hold a real SQL
  // null.
  EXPECT_EQ(a.json()["data"]["credencial_client_secret"], "NULL");
  auto t = server->attach()->query(
      "SELECT API_CODIGO, PRE_CODIGO, CREDENCIAL_DEV_APP_KEY, CREDENCIAL_CLIENT_ID, CREDENCIAL_CLIENT_SECRET, "
      "CREDENCIAL_BASIC_AUTHORIZATION, DATAMOD FROM KOV_API_PIX");
  ASSERT_EQ(t.rowCount(), 1u);
  EXPECT_EQ(t.at(0, 0).asInt64(), 1);
  // Columns 2 to 5 are the four credentials.
  for (size_t c = 2; c <= 5; ++c) EXPECT_TRUE(t.at(0, c).isNull()) << c;
  EXPECT_FALSE(t.at(0, 6).isNull());

  // PUT with 0 is a new row too; a given key is written as given, a quote kept.
  auto b = save("PUT", R"({"api_codigo":0,"numero_convenio":7,"chave_pix":"d'avila@example.org","pre_codigo":5})");
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_EQ(b.json()["data"]["api_codigo"], 2);
  // The 5 sent as pre_codigo is ignored, and the stored row is checked for 1 as well.
  EXPECT_EQ(b.json()["data"]["pre_codigo"], 1);
  // Key 7 does not exist yet, so a save with a given key inserts the row when there is none to
  // update.
  auto c = save("POST", R"({"api_codigo":7,"numero_convenio":8,"chave_pix":"sete"})");
  ASSERT_EQ(c.status, 200) << c.body;
  EXPECT_EQ(c.json()["data"]["api_codigo"], 7);
  auto rows = server->attach()->query("SELECT API_CODIGO, CHAVE_PIX, PRE_CODIGO FROM KOV_API_PIX ORDER BY 1");
  ASSERT_EQ(rows.rowCount(), 3u);
  // Ordered by key, the rows are 1, 2 and 7, so index 1 is the one with the quote.
  EXPECT_EQ(rows.at(1, 1).asText(), "d'avila@example.org");
  EXPECT_EQ(rows.at(1, 2).asInt64(), 1);
}

TEST_F(PixCfgApiE2e, RefusedBodiesWriteNothing) {
  auto a = save("POST", R"({"api_codigo":0,"numero_convenio":0,"chave_pix":"  "})");
  ASSERT_EQ(a.status, 400) << a.body;
  EXPECT_EQ(a.json()["status"], false);
  // Both faults are reported in one answer, and a chave_pix of spaces counts as empty.
  EXPECT_EQ(a.json()["data"], Json::parse(R"([{"path":"numero_convenio","message":"O campo Número do Convênio deve ser preenchido."},{"path":"chave_pix","message":"O campo Chave Pix deve ser preenchido."}])"));

  const std::string longa(101, 'x');
  // Text that is no JSON at all is refused by the server before the route.
  EXPECT_EQ(save("POST", "nada de json").status, 400);
  // These parse as JSON but do not fit the record: an array or a string instead of an object, text
  // or an object in place of a number, 99999999999 beyond the 32-bit maximum of 2147483647, a
  // number in place of text, and a fraction. All get the general message, not the list of fields.
  const char* bodies[] = {
      "[1,2]",
      "\"texto\"",
      R"({"api_codigo":"um","numero_convenio":1,"chave_pix":"a"})",
      R"({"api_codigo":0,"numero_convenio":{"x":1},"chave_pix":"a"})",
      R"({"api_codigo":0,"numero_convenio":99999999999,"chave_pix":"a"})",
      R"({"api_codigo":0,"numero_convenio":1,"chave_pix":7})",
      R"({"api_codigo":0,"numero_convenio":1.5,"chave_pix":"a"})",
  };
  for (const char* body : bodies) {
    auto r = save("POST", body);
    EXPECT_EQ(r.status, 400) << body << ": " << r.body;
    EXPECT_EQ(r.json()["data"], "Não foi possível salvar os dados da API Pix.") << body;
  }
  auto over = save("POST", R"({"api_codigo":0,"numero_convenio":1,"chave_pix":")" + longa + "\"}");
  EXPECT_EQ(over.status, 400) << over.body;
  EXPECT_EQ(over.json()["data"], "Não foi possível salvar os dados da API Pix.");
  // The table was empty at the start, so one count at the end covers every refused body above.
  EXPECT_EQ(rows(), 0);
}

TEST_F(PixCfgApiE2e, Delete) {
  ASSERT_EQ(save("POST", R"({"api_codigo":0,"numero_convenio":1,"chave_pix":"a"})").status, 200);
  auto a = server->call("DELETE", kConfig + "1");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json(), (Json{{"status", true}, {"data", "API Pix excluída."}}));
  EXPECT_EQ(rows(), 0);

  auto b = server->call("DELETE", kConfig + "1");
  ASSERT_EQ(b.status, 200) << b.body;
  // Deleting a row that is already gone is still answered with 200; only the status field tells
  // the caller that nothing was deleted.
  EXPECT_EQ(b.json()["status"], false);

  // A word, a number followed by an SQL condition, and a number beyond 32 bits: the key must be a
  // whole number that fits, or the request ends in 400.
  for (const char* id : {"abc", "1%20OR%201=1", "99999999999"}) {
    auto c = server->call("DELETE", kConfig + id);
    EXPECT_EQ(c.status, 400) << id << ": " << c.body;
    EXPECT_EQ(c.json()["data"], "Falha ao excluir a API Pix.") << id;
  }
}

TEST_F(PixCfgApiE2e, ConcurrentNewRowsGetDistinctKeys) {
  constexpr int kSaves = 20;
  std::vector<std::thread> threads;
  std::vector<int> status(kSaves);
  // A failed save leaves -1, so several failures collapse into one value in the set and the size
  // check fails too.
  std::vector<int64_t> keys(kSaves, -1);
  for (int i = 0; i < kSaves; ++i)
    threads.emplace_back([&, i] {
      auto r = save("POST", R"({"api_codigo":0,"numero_convenio":)" + std::to_string(100 + i) +
                                R"(,"chave_pix":"k"})");
      status[i] = r.status;
      if (r.status == 200) keys[i] = r.json()["data"]["api_codigo"].get<int64_t>();
    });
  for (auto& t : threads) t.join();
  std::set<int64_t> distinct;
  for (int i = 0; i < kSaves; ++i) {
    EXPECT_EQ(status[i], 200) << i;
    distinct.insert(keys[i]);
  }
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kSaves));
  EXPECT_EQ(rows(), kSaves);
  // Each save sends its own agreement number, 100 to 119. Twenty different ones in the table show
  // that no save overwrote another's row.
  EXPECT_EQ(server->attach()->query("SELECT COUNT(DISTINCT NUMERO_CONVENIO) FROM KOV_API_PIX").at(0, 0).asInt64(),
            kSaves);
}

TEST_F(PixCfgApiE2e, TheSaveAuditRecordMasksTheSecrets) {
  auto a = save("POST", R"({"api_codigo":0,"numero_convenio":1,"chave_pix":"a",)"
                        R"("credencial_dev_app_key":"dev-key-4f1c","credencial_client_id":"cliente",)"
                        R"("credencial_client_secret":"segredo-9a8b","credencial_basic_authorization":"Basic QUJDREVGRzEyMw=="})");
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_TRUE(gateway->waitForRequests(1, std::chrono::seconds(10)));
  // The record arrives separately from the answer. After the first one, a short pause gives a
  // second record time to show up before the count is taken as final.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(gateway->requestCount(), 1u);
  const auto req = gateway->requests()[0];
  // The raw text is searched, so a secret would be found in any field. The last value is given
  // without its prefix and padding, so a partly masked copy is caught as well.
  for (const char* secret : {"dev-key-4f1c", "segredo-9a8b", "QUJDREVGRzEyMw"})
    EXPECT_EQ(req.body.find(secret), std::string::npos) << secret;
  const Json rec = req.json();
  EXPECT_EQ(rec["body"]["credencial_client_secret"], "***");
  EXPECT_EQ(rec["body"]["chave_pix"], "a");
  // Stored as sent, for the suite's other programs.
  auto t = server->attach()->query("SELECT CREDENCIAL_CLIENT_SECRET, CREDENCIAL_BASIC_AUTHORIZATION FROM KOV_API_PIX");
  EXPECT_EQ(t.at(0, 0).asText(), "segredo-9a8b");
  EXPECT_EQ(t.at(0, 1).asText(), "Basic QUJDREVGRzEyMw==");
}

}  // namespace
}  // namespace ov::test
