// Large lists at once leave the handler threads' arenas full of freed
// memory. A server in use never goes idle, so it must give that memory back
// soon after the large answers end, while small requests keep coming.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/list_rows.h"
#include "tests/support/raw_client.h"
#include "tests/support/server_with_database.h"

namespace ov::memory_trim_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kList = "/api/v2/ombrial/vorla/kov_prefeitura/";
constexpr int kRows = 30000;
constexpr int kLargeLists = 8;
constexpr int64_t MB = 1024 * 1024;

// The server's resident memory once it is `limit` or less, or as it is 15 s
// after `since`.
int64_t residentOnceBack(const test::ServerProcess& process, int64_t limit, Clock::time_point since) {
  int64_t now = process.memoryFigure("VmRSS");
  while (now > limit && Clock::now() - since < 15s) {
    std::this_thread::sleep_for(200ms);
    now = process.memoryFigure("VmRSS");
  }
  return now;
}

// A whole list in HTTP/1.0: its answer is built whole before it is sent.
test::RawClient::Received largeList(uint16_t port, const std::string& token) {
  test::RawClient client(port);
  if (!client.connected() || !client.send("GET " + kList + " HTTP/1.0\r\nAuthorization: Bearer " + token + "\r\n\r\n"))
    return {};
  return client.receiveToEnd(180s);
}

TEST(MemoryTrimE2e, LargeListsAtOnceGiveTheirMemoryBackWhileSmallListsGoOn) {
  test::ServerWithDatabaseOptions options;
  options.loginPrefix = "trim";
  test::ServerWithDatabase server(options);
  if (!server.createDatabase()) GTEST_SKIP() << test::kNoServerReason;
  server.fillMunicipalities(kRows);
  server.startServer();
  ASSERT_FALSE(server.token.empty()) << server.auth.status << " " << server.auth.body;
  const auto memory = [&](const char* key) { return server.process->memoryFigure(key); };

  // Warm: a connection in the pool, its statement prepared.
  const std::string small = kList + "?preCodigo=1";
  ASSERT_EQ(server.call("GET", small).status, 200);
  const int64_t before = memory("VmRSS");
  ASSERT_GT(before, 0);

  // A small list every half second, from before the large ones until the end.
  std::atomic<bool> done{false};
  std::mutex failuresMutex;
  std::vector<std::string> failures;
  std::thread smallLists([&] {
    while (!done.load()) {
      const auto r = server.call("GET", small);
      if (r.status != 200) {
        std::lock_guard lock(failuresMutex);
        failures.push_back(std::to_string(r.status) + " " + r.body.substr(0, 200));
      }
      std::this_thread::sleep_for(500ms);
    }
  });

  std::vector<test::RawClient::Received> answers(kLargeLists);
  std::vector<std::thread> lists;
  for (int i = 0; i < kLargeLists; ++i)
    lists.emplace_back([&, i] { answers[i] = largeList(server.process->port(), server.token); });
  for (auto& t : lists) t.join();
  const auto lastAnswer = Clock::now();
  const int64_t peak = memory("VmHWM");

  for (const auto& a : answers) {
    EXPECT_EQ(test::rawStatus(a.bytes), 200) << a.bytes.substr(0, 300);
    EXPECT_GT(a.bytes.size(), static_cast<size_t>(kRows) * 300);
  }
  // The lists did hold more than the margin, or the check below proves nothing.
  EXPECT_GT(peak - before, 64 * MB) << "peak " << peak / MB << " MB, before " << before / MB << " MB";

  const int64_t now = residentOnceBack(*server.process, before + 64 * MB, lastAnswer);
  done = true;
  smallLists.join();
  EXPECT_LE(now, before + 64 * MB) << "resident " << now / MB << " MB 15 s after the large lists, " << before / MB
                                   << " MB before them (peak " << peak / MB << " MB)";
  std::lock_guard lock(failuresMutex);
  EXPECT_TRUE(failures.empty()) << failures.front();
}


// Answers under 1 MB are made whole, each in its handler thread's arena: a
// burst of them as large as that leaves every arena holding about its answer
// unless the arenas shrink once they are given back. With key lookups every
// half second and a 15 MB list every 3 s after the burst, memory is back
// near its level before it within 15 s.
TEST(MemoryTrimE2e, ABurstOfAnswersJustUnder1MbGivesItsMemoryBackWhileRequestsGoOn) {
  constexpr int kTableRows = 20000;  // the 15 MB list
  // 64 clients at once, three lists each in a row: however a loaded machine
  // staggers them, most of the handler threads hold such an answer at once.
  constexpr int kClients = 64;
  constexpr int kListsEach = 3;
  test::ServerWithDatabaseOptions options;
  options.loginPrefix = "trimsmall";
  // The burst is more than the database's places: the rest wait their turn,
  // however slow a loaded machine makes the first.
  options.settings = {{"DbPoolWaitSeconds", "120"}};
  test::ServerWithDatabase server(options);
  if (!server.createDatabase()) GTEST_SKIP() << test::kNoServerReason;
  server.fillMunicipalities(kTableRows);
  server.startServer();
  ASSERT_FALSE(server.token.empty()) << server.auth.status << " " << server.auth.body;
  const auto memory = [&](const char* key) { return server.process->memoryFigure(key); };
  const auto rows = [&](int n) { return kList + "?preCodigo=1-" + std::to_string(n); };

  // As many rows as make an answer just under 1 MB, from what 1,000 take.
  const auto sample = server.call("GET", rows(1000));
  ASSERT_EQ(sample.status, 200);
  const size_t perRow = sample.body.size() / 1000 + 1;
  int n = static_cast<int>((1000000 - 200) / perRow);
  auto probe = server.call("GET", rows(n));
  while (probe.body.size() < 1040000 && probe.body.size() + perRow < 1048000) probe = server.call("GET", rows(++n));
  ASSERT_EQ(probe.status, 200);
  ASSERT_LT(probe.body.size(), 1048576u);
  ASSERT_GT(probe.body.size(), 1000000u);
  ASSERT_FALSE(probe.header("Content-Length").empty()) << "an answer under 1 MB goes whole, with its length";
  const std::string nearlyMb = rows(n), fifteenMb = rows(kTableRows), lookup = kList + "?preCodigo=7";
  ASSERT_EQ(server.call("GET", fifteenMb).status, 200);
  const int64_t before = memory("VmRSS");

  std::atomic<bool> done{false}, burstOver{false};
  std::mutex failuresMutex;
  std::vector<std::string> failures;
  const auto expectWhole = [&](const std::string& target) {
    const auto r = server.call("GET", target);
    if (r.status == 200 && test::rowsOf(r.body) > 0) return;
    std::lock_guard lock(failuresMutex);
    failures.push_back(target + ": " + std::to_string(r.status) + " " + r.body.substr(0, 200));
  };
  std::thread lookups([&] {
    while (!done.load()) {
      expectWhole(lookup);
      std::this_thread::sleep_for(500ms);
    }
  });
  std::thread bigLists([&] {
    while (!done.load()) {
      if (burstOver.load()) expectWhole(fifteenMb);
      std::this_thread::sleep_for(3s);
    }
  });

  std::vector<int> statuses(kClients * kListsEach);
  std::vector<std::thread> burst;
  for (int i = 0; i < kClients; ++i)
    burst.emplace_back([&, i] {
      for (int k = 0; k < kListsEach; ++k) statuses[i * kListsEach + k] = server.call("GET", nearlyMb).status;
    });
  for (auto& t : burst) t.join();
  burstOver = true;
  const auto lastAnswer = Clock::now();
  const int64_t peak = memory("VmHWM");
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), kClients * kListsEach);
  EXPECT_GT(peak - before, 64 * MB) << "the burst held less than the margin: the check below proves nothing";

  const int64_t now = residentOnceBack(*server.process, before + 64 * MB, lastAnswer);
  done = true;
  lookups.join();
  bigLists.join();
  EXPECT_LE(now, before + 64 * MB) << "resident " << now / MB << " MB 15 s after the burst, " << before / MB
                                   << " MB before it (peak " << peak / MB << " MB)";
  std::lock_guard lock(failuresMutex);
  EXPECT_TRUE(failures.empty()) << failures.front();
}

}  // namespace
}  // namespace ov::memory_trim_test
