// The database's column types load on a thread of their own after the
// server listens. A save of a text over a date column (the instalment's PIX
// creation time) and a date filter on it, sent right after start, must read
// "dd/mm/yyyy" day first whatever that load is doing: they wait for it
// within a bound, load the types again after a failed load, and answer 503
// with nothing written when the types cannot be had.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/attachment.h"
#include "platform/web/url_codec.h"
#include "tests/support/server_with_database.h"

namespace ov::field_types_load_test {
namespace {

using namespace std::chrono_literals;

const std::string kOlp = "/api/v2/ombrial/vorla/kov_ola_parcelas/";

std::string pixInstalment(int number, const std::string& pixTime) {
  return Json{{"olpNumero", number}, {"cipCodigo", 2}, {"cipAno", 2025}, {"olaCodigo", 3}, {"olpValor", 10},
              {"olpCodigodebarras", "8160000"}, {"pixCriacaoSolicitacao", pixTime}}
      .dump();
}

// The instalments whose PIX creation time falls on 5 January 2025.
const std::string kFifthOfJanuary =
    kOlp + "?pixCriacaoSolicitacao=" + web::percentEncode("GREATER_DATE_EQUALS(05/01/2025)") +
    "&pixCriacaoSolicitacao-fim=" + web::percentEncode("LESS_DATE(06/01/2025)");

struct LoadCase {
  const char* name;
  int delayMs;       // the load is held back this long
  int failures;      // the first loads of the process that fail
  int waitSeconds;   // how long a request waits for a running load
  bool served;       // whether the first requests get their answer
  int places = 0;    // threads that may hold a database connection at once (0: as configured)
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class FieldTypesLoadE2e : public ::testing::TestWithParam<LoadCase> {
 protected:
  void SetUp() override {
    const LoadCase& c = GetParam();
    server.options.settings["TestFieldTypesLoadDelayMs"] = std::to_string(c.delayMs);
    server.options.settings["TestFieldTypesLoadFailures"] = std::to_string(c.failures);
    server.options.settings["FieldTypesWaitSeconds"] = std::to_string(c.waitSeconds);
    if (c.places > 0) server.options.settings["DbMaxWaitingHandlers"] = std::to_string(c.places);
    if (!server.createDatabase()) GTEST_SKIP() << test::kNoServerReason;
    server.attach()->execute(
        "INSERT INTO KOV_OLA_PARCELAS (OLP_NUMERO, CIP_CODIGO, CIP_ANO, OLA_CODIGO, OLP_VALOR, OLP_CODIGODEBARRAS, "
        "PIX_CRIACAO_SOLICITACAO) VALUES (9, 2, 2025, 3, 10, '8160001', '2025-01-05 10:00:00')");
    server.startServer();
    ASSERT_FALSE(server.token.empty()) << server.auth.body << server.process->output();
  }

  // The PIX creation time of instalment 1; none when there is no such row
  // or the time is NULL.
  std::optional<std::string> savedTime() {
    const auto t = server.attach()->query(
        "SELECT CAST(PIX_CRIACAO_SOLICITACAO AS VARCHAR(30)) FROM KOV_OLA_PARCELAS WHERE OLP_NUMERO = 1");
    if (t.rowCount() == 0 || t.at(0, 0).isNull()) return std::nullopt;
    return t.at(0, 0).asText();
  }
  static void expectUnavailable(const test::HttpResult& r) {
    EXPECT_EQ(r.status, 503) << r.body;
    EXPECT_EQ(r.header("Retry-After"), "5");
    const Json j = Json::parse(r.body, nullptr, false);
    EXPECT_EQ(j.value("status", true), false) << r.body;
    EXPECT_EQ(j.value("message", ""), "O banco de dados não respondeu a tempo. Tente novamente em instantes.");
    EXPECT_EQ(j.value("errorOriginal", ""), "Os tipos das colunas do banco de dados não puderam ser carregados.");
  }
  void expectServed(const test::HttpResult& save, const test::HttpResult& filter) {
    ASSERT_EQ(save.status, 200) << save.body;
    EXPECT_EQ(savedTime(), "2025-01-02 03:04:05.0000");
    ASSERT_EQ(filter.status, 200) << filter.body;
    const Json found = filter.json()["data"]["modelArray"];
    ASSERT_EQ(found.size(), 1u) << filter.body;
    EXPECT_EQ(found[0]["olpNumero"], 9);
  }

  test::ServerWithDatabase server{test::ServerWithDatabaseOptions{"ftl", "HASH-FTL"}};
};

TEST_P(FieldTypesLoadE2e, SaveAndDateFilterRightAfterStartReadTheDayFirst) {
  if (IsSkipped() || HasFatalFailure()) return;
  const LoadCase& c = GetParam();
  test::HttpResult filter;
  std::thread lister([&] { filter = server.call("GET", kFifthOfJanuary); });
  const test::HttpResult save = server.call("POST", kOlp, {}, pixInstalment(1, "02/01/2025 03:04:05"));
  lister.join();
  if (c.served) {
    expectServed(save, filter);
    return;
  }
  expectUnavailable(save);
  expectUnavailable(filter);
  EXPECT_EQ(savedTime(), std::nullopt);
  EXPECT_EQ(server.attach()->query("SELECT COUNT(*) FROM KOV_OLA_PARCELAS").at(0, 0).asInt64(), 1);

  // Work that needs no column types goes on meanwhile.
  EXPECT_EQ(server.call("GET", kOlp + "?olpNumero=9").status, 200);
  EXPECT_EQ(server.call("POST", kOlp, {}, pixInstalment(2, "")).status, 200);

  // Once the held load has ended, the same requests are served; a load that
  // keeps failing keeps refusing them.
  test::HttpResult again;
  for (int i = 0; i < 300; ++i) {
    again = server.call("POST", kOlp, {}, pixInstalment(1, "02/01/2025 03:04:05"));
    if (again.status != 503 || c.failures > 0) break;
    std::this_thread::sleep_for(100ms);
  }
  const test::HttpResult againFilter = server.call("GET", kFifthOfJanuary);
  if (c.failures > 0) {
    expectUnavailable(again);
    expectUnavailable(againFilter);
    EXPECT_EQ(savedTime(), std::nullopt);
  } else {
    expectServed(again, againFilter);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Load, FieldTypesLoadE2e,
    ::testing::Values(LoadCase{"HeldBackWithinTheWait", 3000, 0, 30, true},
                      // The two requests hold the two places there are at
                      // the database while they wait; the load itself runs
                      // outside that bound, or they would starve it.
                      LoadCase{"HeldBackWithTwoDatabasePlaces", 3000, 0, 30, true, 2},
                      LoadCase{"FailedOnceThenLoadedByTheRequest", 0, 1, 30, true},
                      // Held back well past the sign-in that follows the
                      // start, however long a busy machine makes it.
                      LoadCase{"HeldBackPastTheWait", 12000, 0, 1, false},
                      LoadCase{"FailingForGood", 0, 1000000, 2, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The types held back far longer than the test: saves that need them wait
// holding a place at the database's bound, and past it are refused at once,
// so they never take every handler thread. A route without database work
// keeps its time throughout: were every handler taken, a probe would wait
// for a save's whole wait to end (10 s), where a busy machine costs it a
// second at most.
TEST(FieldTypesWaitE2e, WaitingSavesNeverTakeEveryHandler) {
  test::ServerWithDatabase server{test::ServerWithDatabaseOptions{"ftw", "HASH-FTW"}};
  server.options.settings["TestFieldTypesLoadDelayMs"] = "60000";
  server.options.settings["FieldTypesWaitSeconds"] = "10";
  if (!server.createDatabase()) GTEST_SKIP() << test::kNoServerReason;
  server.startServer();
  ASSERT_FALSE(server.token.empty()) << server.auth.body << server.process->output();

  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + 25s;
  constexpr int kClients = 80;
  std::vector<std::vector<int>> statuses(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      while (Clock::now() < until) {
        try {
          statuses[i].push_back(server.call("POST", kOlp, {}, pixInstalment(100 + i, "02/01/2025 03:04:05")).status);
        } catch (const std::exception&) {
          statuses[i].push_back(-1);
        }
      }
    });
  std::vector<std::chrono::milliseconds> probes;
  std::vector<int> probeStatuses;
  while (Clock::now() < until) {
    const auto t0 = Clock::now();
    probeStatuses.push_back(server.process->call("GET", "/diag/memory").status);
    probes.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0));
    std::this_thread::sleep_for(100ms);
  }
  for (auto& t : clients) t.join();

  ASSERT_GT(probes.size(), 20u);
  for (size_t i = 0; i < probes.size(); ++i) {
    EXPECT_EQ(probeStatuses[i], 200) << "probe " << i;
    EXPECT_LT(probes[i], 5s) << "probe " << i;
  }
  size_t saves = 0;
  for (const auto& client : statuses)
    for (int status : client) {
      ++saves;
      EXPECT_EQ(status, 503);
    }
  EXPECT_GT(saves, size_t{kClients});
  EXPECT_EQ(server.attach()->query("SELECT COUNT(*) FROM KOV_OLA_PARCELAS").at(0, 0).asInt64(), 0);
}

}  // namespace
}  // namespace ov::field_types_load_test
