// The background jobs at their limits: a server stop with a registry
// collection waiting for its next batch and a debt-agreement adjustment
// running (the process ends promptly, the collected company stays committed
// and the interrupted adjustment leaves nothing), and a full adjustment
// queue.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/core/json.h"

#include "platform/db/attachment.h"
#include "tests/support/fake_jucems.h"
#include "tests/support/server_with_database.h"

namespace ov {
namespace {

// Waits until an adjustment's procedure runs in the database.
bool adjustmentRunning(const test::ServerWithDatabase& server) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    // A new attachment each time: the monitoring tables hold still within a transaction.
    if (server.attach()->query("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                  "AND MON$SQL_TEXT CONTAINING 'SP_AJUSTA_PARC_DETALHES_ACORDO'")
            .at(0, 0)
            .asInt64() > 0)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(JucemsStopE2e, StopEndsWaitingCollectionAndRunningAdjustment) {
  test::ServerWithDatabaseOptions options{"jst", "HASH-JST"};
  test::FakeJucems jucems;
  // No JucemsTrustedHosts: any https host serves.
  options.settings = {{"JucemsBatchIntervalSeconds", "360"},
                      {"JucemsBatchPauseMilliseconds", "0"},
                      {"AdjustmentStopWaitSeconds", "1"},
                      {"CABundle", jucems.caFile()}};
  test::ServerWithDatabase server(options);
  if (!server.createDatabase()) GTEST_SKIP() << test::kNoServerReason;
  {
    auto db = server.attach();
    db->execute(
        "INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME, PRE_CMUNICIPIO, JUCEMS_ACESSO_CHAVE, JUCEMS_ACESSO_SENHA, "
        "JUCEMS_ACESSO_URL) VALUES (1, 'P', '9051', 'k', 's', '" +
        jucems.baseUrl() + "')");
  }
  server.startServer();
  ASSERT_FALSE(server.token.empty()) << server.process->output();
  jucems.queueBatch(
      Json::array({test::FakeJucems::entry("id1", test::FakeJucems::company("11222333000181", "EMPRESA", 9051))}));

  ASSERT_EQ(server.call("GET", "/api/v1/ombrial/vorla/jucems/getidentificadores").status, 200);
  ASSERT_TRUE(jucems.waitForCalls("informaRecebimento", 1, std::chrono::seconds(30))) << server.process->output();
  ASSERT_EQ(server.call("GET", "/api/v1/ombrial/vorla/acordo/detalhesacordoparcdividas/999").status, 200);
  ASSERT_TRUE(adjustmentRunning(server)) << server.process->output();

  const auto start = std::chrono::steady_clock::now();
  const int status = server.process->stop();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << server.process->output();
  EXPECT_LT(secs, 5.0);
  const std::string output = server.process->output();
  EXPECT_NE(output.find("Ajustes interrompidos na parada do servidor: 1"), std::string::npos) << output;
  // The interrupted job reports its failure with the agreement.
  EXPECT_NE(output.find("[TAcordoDividasController.doUpdate] 999"), std::string::npos) << output;

  auto db = server.attach();
  EXPECT_EQ(db->query("SELECT COUNT(*) FROM KOV_CONTRIBUINTES WHERE JUR_CNPJ = '11222333000181'").at(0, 0).asInt64(),
            1);
  EXPECT_EQ(db->query("SELECT COUNT(*) FROM STUB_AJUSTE_ACORDO").at(0, 0).asInt64(), 0);
  // Only the first batch was fetched: the wait ended with the stop.
  EXPECT_EQ(jucems.calls("recuperaEstabelecimentos").size(), 1u);
}

TEST(AdjustmentQueueE2e, AFullQueueAnswers429AndTheStopDropsTheQueued) {
  test::ServerWithDatabaseOptions options{"aqf", "HASH-AQF"};
  options.settings = {{"AdjustmentWorkers", "1"}, {"AdjustmentQueueSize", "1"}, {"AdjustmentStopWaitSeconds", "0"}};
  test::ServerWithDatabase server(options);
  if (!server.start()) GTEST_SKIP() << test::kNoServerReason;
  ASSERT_FALSE(server.token.empty()) << server.process->output();
  const std::string base = "/api/v1/ombrial/vorla/acordo/detalhesacordoparcdividas/";

  // 999 keeps the only worker busy; 7 waits in the one place of the queue.
  ASSERT_EQ(server.call("GET", base + "999").status, 200);
  ASSERT_TRUE(adjustmentRunning(server)) << server.process->output();
  ASSERT_EQ(server.call("GET", base + "7").status, 200);
  for (const char* id : {"8", "abc"}) {
    const auto r = server.call("GET", base + id);
    EXPECT_EQ(r.status, 429) << id << ": " << r.body;
    const Json body = r.json();
    EXPECT_EQ(body["status"], false) << r.body;
    EXPECT_EQ(body["error"], "Fila de ajustes cheia. Tente novamente.") << r.body;
  }

  const auto start = std::chrono::steady_clock::now();
  const int status = server.process->stop();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << server.process->output();
  EXPECT_LT(secs, 5.0);
  const std::string output = server.process->output();
  EXPECT_NE(output.find("Ajustes interrompidos na parada do servidor: 1"), std::string::npos) << output;
  EXPECT_NE(output.find("Ajuste descartado na parada do servidor, Acordo: 7"), std::string::npos) << output;
  // Neither the interrupted, the dropped nor the refused adjustment left a row.
  EXPECT_EQ(server.attach()->query("SELECT COUNT(*) FROM STUB_AJUSTE_ACORDO").at(0, 0).asInt64(), 0);
}

}  // namespace
}  // namespace ov
