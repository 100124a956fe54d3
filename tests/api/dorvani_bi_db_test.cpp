// The BI feed of taxes paid through the route table against a fresh embedded
// database: the cached answer, the background refresh and its two
// statements over the stub procedures, and the one-refresh-at-a-time rule.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "api/tax-registry/dorvani_bi.h"
#include "foundation/database/connections.h"
#include "foundation/database/database.h"
#include "foundation/process/process_store.h"
#include "foundation/process/server_config.h"
#include "platform/core/worker_pool.h"
#include "server/horse.h"
#include "tests/support/firebird_test_db.h"
#include "tests/support/test_helpers.h"

namespace ov {
namespace {

namespace fs = std::filesystem;

const std::string kRoute = "/api/v1/ombrial/vorla/dorvani/impostopago";

// Dispatches the request inside the test process, without a socket. An unreadable body gives a
// discarded JSON value instead of an exception, so the caller's comparison fails with the body
// already reported.
Json get(const std::string& exercicio, bool withHeader = true) {
  web::Request req;
  req.method = "GET";
  req.path = kRoute;
  req.target = kRoute;
  if (withHeader) req.headers.add("exercicio", exercicio);
  web::Response res;
  Horse().dispatch(req, res);
  EXPECT_EQ(res.status, 200) << res.body;
  return Json::parse(res.body, nullptr, false);
}

// The pool may not exist yet, as before the first request; then there is nothing to wait for.
void waitRefresh() {
  if (auto pool = WorkerPools::find(dorvani_bi_detail::kPool)) pool->waitIdle();
}

// Rows compared without regard to their order.
std::vector<std::string> sorted(const Json& rows) {
  // Each row is compared as its dumped text, so names, values and the form of a number (300, not
  // 300.0) still count; only the order of the rows does not.
  std::vector<std::string> r;
  for (const auto& row : rows) r.push_back(row.dump());
  std::sort(r.begin(), r.end());
  return r;
}

// Each test starts with empty storage and a newly filled database, while the home directory and
// the route registration are shared. A request answers from storage and may start a refresh on the
// pool, so tests call waitRefresh before they look at what a refresh left behind.
class DorvaniBiDb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time out of each other's directory.
    home = fs::temp_directory_path() / ("ov_dorvani_bi_db_" + std::to_string(::getpid()));
    fs::create_directories(home);
    ::setenv("OMBRIAL_HOME", home.c_str(), 1);
    static std::once_flag once;
    // Suite setup runs again when the tests are repeated in one process, and the route must not be
    // registered a second time.
    std::call_once(once, [] { TDorvaniBIController::Registry(); });
  }
  static void TearDownTestSuite() { test::removeHome(home); }

  void SetUp() override {
    // The order matters: a refresh left from earlier could still store its result after the
    // storage is released, or read a database that is being replaced.
    waitRefresh();
    TSingletonStorage::ReleaseInstance();
    test::useFreshEmbeddedDatabase(3, true);
    auto conn = TLibFunctionsDatabase::newConnection();
    // For 2024 the feed keeps 2023 and 2024. The two January credits add up to 100.25 + 50 =
    // 150.25, and the assessed amounts of 2023 to 200.50 + 100 = 300.50. The credit of 99 and the
    // amount of 7 belong to 2022 and must not appear.
    for (const char* sql : {
             "INSERT INTO KOV_IMPOSTO (CIP_CODIGO, CIP_DESCRICAO) VALUES (1, 'IPTU')",
             "INSERT INTO KOV_IMPOSTO (CIP_CODIGO, CIP_DESCRICAO) VALUES (2, 'ISS')",
             "INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA) VALUES (10, 'Ana', 1)",
             "INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA) VALUES (20, 'Loja', 0)",
             // The last day before the year kept, then two credits of one group.
             "INSERT INTO STUB_RECEBIMENTO_DIARIO (DT_CREDITO, CIP_IMPOSTO, COB_CODIGO, VPAGO) "
             "VALUES ('2022-12-31', 1, 10, 99)",
             "INSERT INTO STUB_RECEBIMENTO_DIARIO (DT_CREDITO, CIP_IMPOSTO, COB_CODIGO, VPAGO) "
             "VALUES ('2023-01-01', 1, 10, 100.25)",
             "INSERT INTO STUB_RECEBIMENTO_DIARIO (DT_CREDITO, CIP_IMPOSTO, COB_CODIGO, VPAGO) "
             "VALUES ('2023-01-20', 1, 10, 50)",
             "INSERT INTO STUB_RECEBIMENTO_DIARIO (DT_CREDITO, CIP_IMPOSTO, COB_CODIGO, VPAGO) "
             "VALUES ('2024-05-10', 2, 20, 300)",
             "INSERT INTO STUB_REL_DAM_IMPOSTO (IMPOSTO_ANO, CIP_IMPOSTOCOD, COB_PESSOA, IMPOSTO_VALOR) "
             "VALUES (2022, 1, 1, 7)",
             "INSERT INTO STUB_REL_DAM_IMPOSTO (IMPOSTO_ANO, CIP_IMPOSTOCOD, COB_PESSOA, IMPOSTO_VALOR) "
             "VALUES (2023, 1, 1, 200.50)",
             "INSERT INTO STUB_REL_DAM_IMPOSTO (IMPOSTO_ANO, CIP_IMPOSTOCOD, COB_PESSOA, IMPOSTO_VALOR) "
             "VALUES (2023, 2, 0, 100)",
             "INSERT INTO STUB_REL_DAM_IMPOSTO (IMPOSTO_ANO, CIP_IMPOSTOCOD, COB_PESSOA, IMPOSTO_VALOR) "
             "VALUES (2024, 2, 0, 300)",
         })
      conn->ExecuteSql(sql);
  }
  void TearDown() override {
    // The last request of a test may have started a refresh that still reads the database, so it
    // has to end before the pool manager is finalized.
    waitRefresh();
    TPoolManager::finalize();
  }

  static inline fs::path home;
};

TEST_F(DorvaniBiDb, FirstAnswerIsEmptyThenTheRefreshedRowsOfBothYears) {
  // The counter runs on across the tests of the process, so only its difference means anything.
  const uint64_t before = dorvani_bi_detail::refreshesStarted();
  // Nothing is stored yet, so the answer is an empty object; the same request starts the refresh
  // that fills it.
  EXPECT_EQ(get("2024").dump(), R"({"status":true,"data":{}})");
  waitRefresh();
  EXPECT_EQ(dorvani_bi_detail::refreshesStarted(), before + 1);
  // The flag object stays in storage after the refresh, set to false.
  EXPECT_EQ(*TSingletonStorage::New()->getObjectStorage("processImpostoPago"), Json({{"inProcess", false}}));

  // This request reads the stored rows and also starts another refresh, which TearDown waits for.
  const Json a = get("2024");
  ASSERT_EQ(a["status"], true) << a.dump();
  const Json& data = a["data"];
  ASSERT_TRUE(data.is_object()) << a.dump();
  std::vector<std::string> keys;
  for (auto it = data.begin(); it != data.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"impostoPago", "valorLancado"}));

  // Credits from 01.01.2023 on, per year, tax, person kind and month; column
  // names in lower case.
  EXPECT_EQ(sorted(data["impostoPago"]),
            sorted(Json::parse(R"([
      {"ano_imposto":2023,"cip_codigo":1,"cip_descricao":"IPTU","pessoa":"FISICA","mespagamento":1,"valorpago":150.25},
      {"ano_imposto":2024,"cip_codigo":2,"cip_descricao":"ISS","pessoa":"JURIDICA","mespagamento":5,"valorpago":300}
    ])")));
  // Assessed amounts of 2023 and 2024 only.
  EXPECT_EQ(sorted(data["valorLancado"]),
            sorted(Json::parse(R"([{"ano":2023,"valorimposto":300.5},{"ano":2024,"valorimposto":300}])")));
}

TEST_F(DorvaniBiDb, AStatementWithoutRowsGivesTheEmptyMarker) {
  get("2031");
  // The years 2030 and 2031 have no rows. The refresh must end first, since the next request would
  // otherwise still get the empty object instead of the marker rows.
  waitRefresh();
  const Json data = get("2031")["data"];
  ASSERT_EQ(data["impostoPago"].size(), 1u) << data.dump();
  EXPECT_EQ(data["impostoPago"][0]["isempty"], "True");
  ASSERT_EQ(data["valorLancado"].size(), 1u) << data.dump();
  EXPECT_EQ(data["valorLancado"][0]["isempty"], "True");
}

// A refresh that fails keeps the previous result and clears the flag, so the
// next request starts another one.
TEST_F(DorvaniBiDb, AFailedRefreshKeepsThePreviousResult) {
  get("2024");
  waitRefresh();
  // Reading the good result starts one more refresh; it is waited for so that it cannot disturb
  // the counts taken in the loop.
  const Json good = get("2024");
  waitRefresh();
  ASSERT_TRUE(good["data"].contains("impostoPago")) << good.dump();

  struct Case {
    const char* name;
    bool withHeader;
    const char* exercicio;
  };
  // Without the header the statements cannot be built. With "dois mil" they are built for the
  // years -1 and 0, and the database cannot turn '01.01.-1' into a date.
  for (const Case& c : {Case{"no header", false, ""}, Case{"not a number (years -1 and 0)", true, "dois mil"}}) {
    SCOPED_TRACE(c.name);
    const uint64_t before = dorvani_bi_detail::refreshesStarted();
    // The header matters only to the refresh, so even the request that causes the failure is
    // answered with the stored result.
    EXPECT_EQ(get(c.exercicio, c.withHeader), good);
    waitRefresh();
    EXPECT_EQ(dorvani_bi_detail::refreshesStarted(), before + 1);
    EXPECT_FALSE(dorvani_bi_detail::refreshRunning());
    EXPECT_EQ(*TSingletonStorage::New()->getObjectStorage("processImpostoPago"), Json({{"inProcess", false}}));
    // The earlier result is still there after the failure. This request starts a working refresh,
    // which must end before the next case reads the counter.
    EXPECT_EQ(get("2024"), good);
    waitRefresh();
  }
}

// While a refresh is queued or running no request starts another, however
// many arrive at once.
TEST_F(DorvaniBiDb, ConcurrentRequestsStartOneRefresh) {
  // While this gate is shut the single worker is busy, so a refresh can be queued but cannot
  // finish during the burst.
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  // The refresh queues behind this job on the feed's single worker.
  WorkerPools::get(dorvani_bi_detail::kPool, 1)->post([gate] { gate.wait(); });
  const uint64_t before = dorvani_bi_detail::refreshesStarted();

  // A second gate lets the 50 threads go together, so that their requests overlap.
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  std::vector<std::future<Json>> answers;
  for (int i = 0; i < 50; ++i)
    answers.push_back(std::async(std::launch::async, [start] {
      start.wait();
      return get("2024");
    }));
  go.set_value();
  // The worker is still held here, so these answers arrive only if no request waits for the
  // refresh.
  for (auto& a : answers) EXPECT_EQ(a.get().dump(), R"({"status":true,"data":{}})");
  EXPECT_EQ(dorvani_bi_detail::refreshesStarted(), before + 1);
  // The refresh has not begun yet: being queued already counts as running, which is what stops the
  // other 49 requests from starting one.
  EXPECT_TRUE(dorvani_bi_detail::refreshRunning());

  // The gate has to open before the wait, or the pool would never become idle.
  open.set_value();
  waitRefresh();
  EXPECT_FALSE(dorvani_bi_detail::refreshRunning());
  EXPECT_EQ(dorvani_bi_detail::refreshesStarted(), before + 1);
  EXPECT_TRUE(get("2024")["data"].contains("valorLancado"));
}

}  // namespace
}  // namespace ov
