// The BI feed end to end: the real server process over a database on the
// test Firebird server, called with a token from the login route. A refresh
// is counted by its "inicio" line at the log store (a fake peer); the test
// holds the refresh inside the daily-receipts procedure until the burst has
// been answered, so a second refresh could only come from the burst itself.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/db/attachment.h"
#include "tests/support/contracts.h"
#include "tests/support/fake_peer.h"
#include "tests/support/server_with_database.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

const std::string kRoute = "/api/v1/ombrial/vorla/dorvani/impostopago";
const std::string kHash = "HASH-BI-E2E";

// The stub with a wait up front: it spins until BI_TEST_GATE opens (at most
// 60 s), then answers as before.
const char* const kGatedProcedure = R"(
CREATE OR ALTER PROCEDURE RECEBIMENTO_DIARIO (
  DATA_INICIAL DATE, DATA_FINAL DATE, FILTRO_3 INTEGER, FILTRO_4 INTEGER, FILTRO_5 INTEGER, FILTRO_6 INTEGER,
  FILTRO_7 INTEGER, FILTRO_8 VARCHAR(100), FILTRO_9 VARCHAR(100), FILTRO_10 VARCHAR(100), FILTRO_11 VARCHAR(100))
RETURNS (DT_CREDITO DATE, CIP_IMPOSTO INTEGER, COB_CODIGO INTEGER, VPAGO NUMERIC(15,2))
AS
DECLARE T0 TIMESTAMP;
BEGIN
  T0 = CAST('NOW' AS TIMESTAMP);
  WHILE ((SELECT ABERTO FROM BI_TEST_GATE) = 0
         AND DATEDIFF(SECOND FROM T0 TO CAST('NOW' AS TIMESTAMP)) < 60) DO
    T0 = T0;
  FOR SELECT R.DT_CREDITO, R.CIP_IMPOSTO, R.COB_CODIGO, R.VPAGO
        FROM STUB_RECEBIMENTO_DIARIO R
       WHERE R.DT_CREDITO BETWEEN :DATA_INICIAL AND :DATA_FINAL
        INTO :DT_CREDITO, :CIP_IMPOSTO, :COB_CODIGO, :VPAGO
  DO
    SUSPEND;
END)";

class DorvaniBiE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    server.options.settings["LogStoreAddress"] = logStore.baseUrl();
    if (!server.createDatabase()) GTEST_SKIP() << test::kNoServerReason;
    auto db = attach();
    for (const std::string& sql : {
             std::string("INSERT INTO KOV_IMPOSTO (CIP_CODIGO, CIP_DESCRICAO) VALUES (1, 'IPTU')"),
             std::string("INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA) VALUES (20, 'Loja', 0)"),
             std::string("INSERT INTO STUB_RECEBIMENTO_DIARIO (DT_CREDITO, CIP_IMPOSTO, COB_CODIGO, VPAGO) "
                         "VALUES ('2024-02-15', 1, 20, 80.10)"),
             std::string("INSERT INTO STUB_REL_DAM_IMPOSTO (IMPOSTO_ANO, CIP_IMPOSTOCOD, COB_PESSOA, IMPOSTO_VALOR) "
                         "VALUES (2024, 1, 0, 95.40)"),
             std::string("CREATE TABLE BI_TEST_GATE (ABERTO INTEGER)"),
         })
      db->execute(sql);
    db->execute("INSERT INTO BI_TEST_GATE (ABERTO) VALUES (0)");
    db->execute("GRANT SELECT ON BI_TEST_GATE TO PROCEDURE RECEBIMENTO_DIARIO");
    db->execute(kGatedProcedure);
    db.reset();

    server.startServer();
    ASSERT_EQ(server.auth.status, 201) << server.auth.body << server.process->output();
  }

  std::unique_ptr<db::Attachment> attach() { return server.attach(); }

  test::HttpResult get() const {
    return server.call("GET", kRoute, {{"exercicio", "2024"}});
  }

  // Log-store lines that hold the text.
  size_t logged(const std::string& text) const {
    size_t n = 0;
    for (auto& r : logStore.requests())
      if (r.json().value("CONTENT", "").find(text) != std::string::npos) ++n;
    return n;
  }
  bool waitLogged(const std::string& text, size_t count, std::chrono::seconds limit) const {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (logged(text) >= count) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  const std::string kStarted = "TDorvaniBIController.doListImpostoPago inicio";
  const std::string kEnded = "TDorvaniBIController.doListImpostoPago fim";
  test::FakePeer logStore{test::contracts::logStore()};
  test::ServerWithDatabase server{test::ServerWithDatabaseOptions{"bi", kHash}};
};

TEST_F(DorvaniBiE2e, BurstAnswersAtOnceAndStartsOneRefreshWhoseResultLaterRequestsGet) {
  // 50 first requests at once: none waits for the aggregation.
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  std::vector<std::future<test::HttpResult>> burst;
  for (int i = 0; i < 50; ++i)
    burst.push_back(std::async(std::launch::async, [this, start] {
      start.wait();
      return get();
    }));
  go.set_value();
  for (auto& f : burst) {
    const test::HttpResult r = f.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"status":true,"data":{}})");
  }
  ASSERT_TRUE(waitLogged(kStarted, 1, 10s)) << server.process->output();
  EXPECT_EQ(logged(kEnded), 0u) << "the refresh ended before the gate opened";

  attach()->execute("UPDATE BI_TEST_GATE SET ABERTO = 1");
  ASSERT_TRUE(waitLogged(kEnded, 1, 60s)) << server.process->output();
  EXPECT_EQ(logged(kStarted), 1u);

  const test::HttpResult later = get();
  ASSERT_EQ(later.status, 200);
  EXPECT_EQ(later.json(), Json::parse(R"({"status":true,"data":{
      "impostoPago":[{"ano_imposto":2024,"cip_codigo":1,"cip_descricao":"IPTU","pessoa":"JURIDICA",
                      "mespagamento":2,"valorpago":80.1}],
      "valorLancado":[{"ano":2024,"valorimposto":95.4}]}})"))
      << later.body;
  // Nothing ran when it was asked, so that request started the next refresh.
  EXPECT_TRUE(waitLogged(kStarted, 2, 10s));

  // Without a token there is no feed.
  EXPECT_EQ(server.process->call("GET", kRoute, {{"exercicio", "2024"}}).status, 401);
}

}  // namespace
}  // namespace ov
