// When the trimming thread gives freed memory back: after idle time, and
// soon after heavy work ends even while light requests keep coming, never
// once per request.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/idle_trim.h"
#include "platform/web/body_budget.h"

namespace ov::idle_trim_test {
namespace {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;
constexpr uint64_t MB = 1024 * 1024;

constexpr ms kIdleFor = 2s;
constexpr ms kAfterHeavy = 1s;
constexpr ms kLookEvery = 250ms;  // the thread's look at these settings

struct HeavyEnd {
  ms at;
  uint64_t bytes;
};

struct TrimCase {
  std::string name;
  ms lightEvery;  // a light request this often (0: none)
  ms lightUntil;
  std::vector<HeavyEnd> heavy;
  ms heavyEvery;  // besides: 32 MB ending this often, all along (0: never)
  ms runFor;
  // The first trim no earlier and no later than these (none expected when
  // `firstBy` is empty); at most `atMost` trims in all.
  ms firstNotBefore;
  std::optional<ms> firstBy;
  int atMost;
};

// The rule followed on a simulated clock, 5 ms at a time, looked at as often
// as the thread does: the times of the trims it calls for.
std::vector<ms> simulate(const TrimCase& c) {
  const auto t0 = TrimRule::Clock::time_point{} + 1h;
  TrimRule rule(kIdleFor, kAfterHeavy, t0);
  uint64_t activity = 0, heavy = 0;
  std::vector<ms> trims;
  for (ms t{0}; t <= c.runFor; t += 5ms) {
    if (c.lightEvery.count() > 0 && t <= c.lightUntil && t.count() % c.lightEvery.count() == 0) ++activity;
    for (const auto& h : c.heavy)
      if (h.at == t) {
        ++activity;
        heavy += h.bytes;
      }
    if (c.heavyEvery.count() > 0 && t.count() > 0 && t.count() % c.heavyEvery.count() == 0) {
      ++activity;
      heavy += 32 * MB;
    }
    if (t.count() % kLookEvery.count() == 0 && rule.look(t0 + t, activity, heavy)) trims.push_back(t);
  }
  return trims;
}

TEST(IdleTrim, TrimsAfterHeavyWorkWhateverLightRequestsComeAndNeverPerRequest) {
  const std::vector<TrimCase> cases = {
      {"one large answer, then a light request every 5 ms", 5ms, 12s, {{100ms, 37 * MB}}, 0ms, 12s,
       100ms + kAfterHeavy, 100ms + kAfterHeavy + kLookEvery, 1},
      {"eight large answers ending one after the other, light requests all along", 5ms, 12s,
       {{100ms, 16 * MB}, {400ms, 16 * MB}, {700ms, 16 * MB}, {1000ms, 16 * MB},
        {1300ms, 16 * MB}, {1600ms, 16 * MB}, {1900ms, 16 * MB}, {2200ms, 16 * MB}},
       0ms, 12s, 2200ms + kAfterHeavy, 2200ms + kAfterHeavy + kLookEvery, 1},
      {"light requests alone, all along", 5ms, 12s, {}, 0ms, 12s, 0ms, std::nullopt, 0},
      {"heavy work ending every half second for 20 s", 5ms, 20s, {}, 500ms, 20s,
       500ms + kAfterHeavy, 500ms + 5 * kAfterHeavy + kLookEvery, 5},
      {"light requests that stop: the idle rule", 5ms, 1s, {}, 0ms, 8s,
       1s + kIdleFor, 1s + kIdleFor + kLookEvery, 1},
      {"a large answer and then no request at all: one trim serves both rules", 0ms, 0ms, {{100ms, 37 * MB}}, 0ms,
       8s, 100ms + kAfterHeavy, 100ms + kAfterHeavy + kLookEvery, 1},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ms> trims = simulate(c);
    EXPECT_LE(static_cast<int>(trims.size()), c.atMost);
    if (!c.firstBy) {
      EXPECT_TRUE(trims.empty()) << "first trim at " << trims.front().count() << " ms";
      continue;
    }
    if (trims.empty()) {
      ADD_FAILURE() << "no trim";
      continue;
    }
    EXPECT_GE(trims.front(), c.firstNotBefore);
    EXPECT_LE(trims.front(), *c.firstBy);
  }
}

// The thread itself, with an idle time it never reaches: only heavy work
// can make it trim while the light requests go on every few milliseconds.
void lightRequestsUntilATrim(uint64_t before) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (trimsByThread() == before && std::chrono::steady_clock::now() < until) {
    noteActivity();
    std::this_thread::sleep_for(2ms);
  }
}

TEST(IdleTrim, TheThreadTrimsSoonAfterALargeAnswerWhileLightRequestsGoOn) {
  startIdleTrim(1h, 200ms);
  const uint64_t before = trimsByThread();
  noteHeavyWork(37 * MB);
  lightRequestsUntilATrim(before);
  EXPECT_GT(trimsByThread(), before);
}

TEST(IdleTrim, ALargeRequestBodyGivenBackCountsAsHeavyWork) {
  startIdleTrim(1h, 200ms);
  const uint64_t before = trimsByThread();
  auto whole = std::make_shared<web::BodyBudget>(64 * MB);
  auto share = std::make_shared<web::BodyBudget>(8 * MB, whole);
  {
    web::BodyCharge body(whole);
    ASSERT_TRUE(body.holdTotal(16 * MB));
  }
  lightRequestsUntilATrim(before);
  EXPECT_GT(trimsByThread(), before);
  // A public route's body, given back through its share, counts too.
  const uint64_t after = trimsByThread();
  {
    web::BodyCharge body(share);
    ASSERT_TRUE(body.holdTotal(8 * MB));
  }
  lightRequestsUntilATrim(after);
  EXPECT_GT(trimsByThread(), after);
}

}  // namespace
}  // namespace ov::idle_trim_test
