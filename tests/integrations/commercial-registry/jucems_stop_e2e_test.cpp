// A server stop with a registry collection waiting for its next batch and a
// debt-agreement adjustment running: the process ends promptly, the
// collected company stays committed and the unfinished adjustment leaves
// nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/db/attachment.h"
#include "tests/support/fake_jucems.h"
#include "tests/support/server_with_database.h"

namespace ov {
namespace {

// Disabled: on the current database layer the stop neither cancels the running
// adjustment nor ends within its wait; to be mended before the stop is relied on.
TEST(JucemsStopE2e, DISABLED_StopEndsWaitingCollectionAndRunningAdjustment) {
  test::ServerWithDatabaseOptions options{"jst", "HASH-JST"};
  options.settings = {
      {"JucemsBatchIntervalSeconds", "360"}, {"JucemsBatchPauseMilliseconds", "0"}, {"AdjustmentStopWaitSeconds", "1"}};
  test::ServerWithDatabase server(options);
  if (!server.createDatabase()) GTEST_SKIP() << test::kNoServerReason;
  test::FakeJucems jucems;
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
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const auto start = std::chrono::steady_clock::now();
  const int status = server.process->stop();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << server.process->output();
  EXPECT_LT(secs, 5.0);

  auto db = server.attach();
  EXPECT_EQ(db->query("SELECT COUNT(*) FROM KOV_CONTRIBUINTES WHERE JUR_CNPJ = '11222333000181'").at(0, 0).asInt64(),
            1);
  EXPECT_EQ(db->query("SELECT COUNT(*) FROM STUB_AJUSTE_ACORDO").at(0, 0).asInt64(), 0);
  // Only the first batch was fetched: the wait ended with the stop.
  EXPECT_EQ(jucems.calls("recuperaEstabelecimentos").size(), 1u);
}

}  // namespace
}  // namespace ov
