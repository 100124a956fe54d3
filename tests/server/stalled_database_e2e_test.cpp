// A database server that stops answering (its process stopped with SIGSTOP)
// while the server is under load: routes without database work keep
// answering at once, database requests get a 503 envelope within their
// time-outs, and all is well again once the database continues.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/private_firebird.h"
#include "tests/support/server_with_database.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kList = "/api/v2/ombrial/vorla/kov_prefeitura/";

struct Timed {
  test::HttpResult result;
  std::chrono::milliseconds took{0};
};

template <class F>
Timed timed(F&& f) {
  const auto t0 = Clock::now();
  Timed t{f(), {}};
  t.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
  return t;
}

TEST(StalledDatabaseE2e, OtherRoutesKeepAnsweringAndDatabaseRequestsGetA503) {
  if (!test::testServer()) GTEST_SKIP() << test::kNoServerReason;
  test::PrivateFirebirdServer fb;
  fb.start();
  test::ServerWithDatabaseOptions o{"stall", "HASH-STALL"};
  o.firebird = fb.server;
  o.settings["DbMaxWaitingHandlers"] = "8";
  test::ServerWithDatabase server(o);
  // The first sign-in creates the database user, which a busy machine can
  // take longer than the time-outs below for: it runs without them.
  ASSERT_TRUE(server.start());
  ASSERT_FALSE(server.token.empty()) << server.auth.body << server.process->output();
  server.options.settings["DbStatementTimeoutSeconds"] = "2";
  server.options.settings["DbPoolWaitSeconds"] = "2";
  server.options.settings["DbConnectTimeoutSeconds"] = "2";
  server.startServer();
  ASSERT_FALSE(server.token.empty()) << server.auth.body << server.process->output();
  ASSERT_EQ(server.call("GET", kList).status, 200);

  fb.freeze();
  const auto frozenAt = Clock::now();
  constexpr int kLists = 40;
  std::vector<Timed> lists(kLists);
  std::vector<std::thread> clients;
  for (int i = 0; i < kLists; ++i)
    clients.emplace_back([&, i] { lists[i] = timed([&] { return server.call("GET", kList); }); });
  // Meanwhile routes without database work, ten times a second: the memory
  // figures and a short-lived token made from the caller's own.
  std::vector<Timed> probes, tokens;
  while (Clock::now() - frozenAt < 6s) {
    probes.push_back(timed([&] { return server.process->call("GET", "/diag/memory"); }));
    tokens.push_back(timed([&] { return server.call("GET", "/api/v1/ombrial/authTemp"); }));
    std::this_thread::sleep_for(100ms);
  }
  for (auto& t : clients) t.join();
  fb.resume();

  for (size_t i = 0; i < probes.size(); ++i) {
    EXPECT_EQ(probes[i].result.status, 200) << "probe " << i;
    EXPECT_LT(probes[i].took, 1000ms) << "probe " << i;
    EXPECT_EQ(tokens[i].result.status, 201) << "token " << i << ": " << tokens[i].result.body;
    EXPECT_LT(tokens[i].took, 1000ms) << "token " << i;
  }
  for (int i = 0; i < kLists; ++i) {
    const auto& r = lists[i].result;
    // Within the statement time-out, the second before the cut and a margin.
    EXPECT_LT(lists[i].took, 2000ms + 1000ms + 3000ms) << "list " << i;
    ASSERT_EQ(r.status, 503) << "list " << i << ": " << r.body;
    EXPECT_EQ(r.header("Retry-After"), "5");
    const Json j = Json::parse(r.body, nullptr, false);
    EXPECT_EQ(j.value("status", true), false) << r.body;
    EXPECT_EQ(j.value("message", ""), "O banco de dados não respondeu a tempo. Tente novamente em instantes.")
        << r.body;
    EXPECT_FALSE(j.value("errorOriginal", "").empty()) << r.body;
  }

  // Once the database answers again, so do the lists.
  test::HttpResult again;
  for (int i = 0; i < 50; ++i) {
    again = server.call("GET", kList);
    if (again.status == 200) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(again.status, 200) << again.body;
}

}  // namespace
}  // namespace ov
