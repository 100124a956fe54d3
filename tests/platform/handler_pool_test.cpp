#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "platform/web/handler_pool.h"

using ov::web::HandlerPool;
using namespace std::chrono_literals;

// Many posters at once, workers sleeping, watching and busy in turn: every
// job runs exactly once.
TEST(HandlerPool, EveryJobRunsOnceUnderConcurrentPosters) {
  constexpr int kPosters = 8, kJobs = 20000;
  std::vector<std::atomic<int>> runs(kPosters * kJobs);
  {
    HandlerPool pool(4);
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
      posters.emplace_back([&, p] {
        for (int i = 0; i < kJobs; ++i) {
          pool.post([&runs, n = p * kJobs + i] { ++runs[n]; });
          if (i % 1000 == 0) std::this_thread::sleep_for(200us);  // let workers fall asleep
        }
      });
    for (auto& t : posters) t.join();
  }  // the destructor runs what is still queued
  for (size_t n = 0; n < runs.size(); ++n) ASSERT_EQ(runs[n].load(), 1) << "job " << n;
}

// Jobs block (database work): in a burst where the first jobs hold their
// workers, the rest must still reach the other workers, whether those sleep
// or watch the queue (quick jobs just before keep some watching).
TEST(HandlerPool, BlockedJobsDoNotHoldBackTheRest) {
  constexpr int kWorkers = 6;
  HandlerPool pool(kWorkers);
  for (int round = 0; round < 30; ++round) {
    if (round % 2 == 0) std::this_thread::sleep_for(2ms);  // every worker asleep
    for (int i = 0; i < 200; ++i) pool.post([] {});
    std::promise<void> release;
    auto gate = release.get_future().share();
    // Opens only when every worker holds one.
    auto allRunning = std::make_shared<std::latch>(kWorkers);
    for (int i = 0; i < kWorkers; ++i)
      pool.post([allRunning, gate] {
        allRunning->count_down();
        gate.wait();
      });
    bool opened = false;
    for (int i = 0; i < 500 && !opened; ++i) {
      opened = allRunning->try_wait();
      if (!opened) std::this_thread::sleep_for(10ms);
    }
    release.set_value();
    ASSERT_TRUE(opened) << "round " << round;
  }
}

TEST(HandlerPool, JoinRunsWhatIsQueuedAndLaterPostsAreDropped) {
  std::atomic<int> ran{0};
  HandlerPool pool(1);
  std::promise<void> release;
  auto gate = release.get_future().share();
  pool.post([gate] { gate.wait(); });
  for (int i = 0; i < 100; ++i) pool.post([&] { ++ran; });
  std::thread joiner([&] { pool.join(); });
  std::this_thread::sleep_for(20ms);
  release.set_value();
  joiner.join();
  EXPECT_EQ(ran, 100);
  pool.post([&] { ++ran; });
  EXPECT_EQ(ran, 100);
}
