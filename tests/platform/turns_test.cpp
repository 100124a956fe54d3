#include "platform/core/turns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/call_stop.h"
#include "tests/support/test_helpers.h"

using namespace ov;
using namespace std::chrono_literals;

namespace {
Turns::Clock::time_point in(std::chrono::milliseconds d) { return Turns::Clock::now() + d; }
}  // namespace

// Turns go to the waiters in the order they asked, each handed over as the
// one before goes, never to one that came later.
TEST(Turns, WaitersHaveTheirTurnsInTheOrderTheyAsked) {
  Turns turns(1);
  auto first = turns.take(in(1s));
  ASSERT_TRUE(first);
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(test::eventually([&] { return turns.waiting() == static_cast<size_t>(i); }, 5s));
    waiters.emplace_back([&, i] {
      auto turn = turns.take(in(20s));
      std::lock_guard lock(mutex);
      EXPECT_TRUE(turn);
      order.push_back(i);
    });
  }
  ASSERT_TRUE(test::eventually([&] { return turns.waiting() == 4; }, 5s));
  first.release();
  for (auto& w : waiters) w.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(turns.held(), 0u);
  EXPECT_EQ(turns.waiting(), 0u);
}

// A wait is bounded: past it, or at a stop, the caller is given no turn and
// leaves the line.
TEST(Turns, AWaitThatRunsOutOrAStopLeavesTheCallerWithoutATurn) {
  Turns turns(1);
  auto held = turns.take(in(1s));
  ASSERT_TRUE(held);
  const auto asked = Turns::Clock::now();
  auto none = turns.take(in(200ms));
  EXPECT_FALSE(none);
  EXPECT_GE(Turns::Clock::now() - asked, 200ms);
  EXPECT_EQ(turns.waiting(), 0u);

  std::atomic<bool> done{false};
  std::thread waiter([&] {
    auto t = turns.take(in(60s));
    EXPECT_FALSE(t);
    done = true;
  });
  ASSERT_TRUE(test::eventually([&] { return turns.waiting() == 1; }, 5s));
  endCalls(CallScope::All);
  EXPECT_TRUE(test::eventually([&] { return done.load(); }, 5s));
  waiter.join();
  resumeCalls(CallScope::All);
  held.release();
  EXPECT_TRUE(turns.take(in(1s)));
}
