#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "platform/core/gate.h"
#include "platform/web/handler_pool.h"

using ov::web::HandlerPool;
using namespace std::chrono_literals;

// Many posters at once, workers sleeping, watching and busy in turn: every
// job runs exactly once; also with half of them jobs that may wait, held to
// half of the workers.
TEST(HandlerPool, EveryJobRunsOnceUnderConcurrentPosters) {
  constexpr int kPosters = 8, kJobs = 20000;
  for (const bool mixed : {false, true}) {
    std::vector<std::atomic<int>> runs(kPosters * kJobs);
    std::atomic<int> waitingAtOnce{0}, mostWaitingAtOnce{0}, ran{0};
    {
      ov::web::HandlerPoolOptions o;
      o.threads = 4;
      if (mixed) {
        o.waitingCap = 2;
        o.waitFor = 60s;
      }
      HandlerPool pool(o);
      std::vector<std::thread> posters;
      for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&, p] {
          for (int i = 0; i < kJobs; ++i) {
            const bool mayWait = mixed && i % 2 == 1;
            pool.post(
                [&, mayWait, n = p * kJobs + i] {
                  if (mayWait) {
                    const int now = ++waitingAtOnce;
                    for (int most = mostWaitingAtOnce; now > most && !mostWaitingAtOnce.compare_exchange_weak(most, now);) {
                    }
                  }
                  ++runs[n];
                  if (mayWait) --waitingAtOnce;
                  ++ran;
                },
                mayWait);
            if (i % 1000 == 0) std::this_thread::sleep_for(200us);  // let workers fall asleep
          }
        });
      for (auto& t : posters) t.join();
      // Held to their cap until the end, which runs what is queued at once.
      if (mixed)
        for (int i = 0; i < 3000 && ran < kPosters * kJobs; ++i) std::this_thread::sleep_for(1ms);
    }  // the destructor runs what is still queued
    for (size_t n = 0; n < runs.size(); ++n) ASSERT_EQ(runs[n].load(), 1) << "job " << n << (mixed ? " (mixed)" : "");
    EXPECT_LE(mostWaitingAtOnce.load(), 2);
  }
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

namespace {
// What a job saw of its request as it ran.
struct Seen {
  std::chrono::steady_clock::time_point at;
  bool mayWait = false;
  std::chrono::steady_clock::time_point arrived;
};
Seen seenNow() {
  const ov::RequestTiming* t = ov::servingRequest();
  return {std::chrono::steady_clock::now(), t && t->mayWait, t ? t->arrived : std::chrono::steady_clock::time_point{}};
}
}  // namespace

// Jobs that may wait (on the database) hold no more than their cap of the
// workers: with that many stuck, jobs that never wait still run at once,
// and the waiting ones queued behind them start, once their wait since they
// were posted is over, as ones that may no longer wait.
TEST(HandlerPool, WaitingJobsLeaveTheOtherWorkersToJobsThatNeverWait) {
  ov::web::HandlerPoolOptions o;
  o.threads = 4;
  o.waitingCap = 2;
  o.waitFor = 400ms;
  HandlerPool pool(o);
  std::promise<void> release;
  auto stuck = release.get_future().share();
  auto bothStuck = std::make_shared<std::latch>(2);
  for (int i = 0; i < 2; ++i)
    pool.post(
        [bothStuck, stuck] {
          bothStuck->count_down();
          stuck.wait();
        },
        true);
  bothStuck->wait();

  const auto posted = std::chrono::steady_clock::now();
  std::vector<std::promise<Seen>> queued(3);
  for (auto& p : queued) pool.post([&p] { p.set_value(seenNow()); }, true);
  for (int i = 0; i < 50; ++i) {
    std::promise<Seen> quick;
    auto seen = quick.get_future();
    pool.post([&quick] { quick.set_value(seenNow()); });
    ASSERT_EQ(seen.wait_for(2s), std::future_status::ready) << "a job that never waits sat behind stuck ones";
    EXPECT_FALSE(seen.get().mayWait);
  }
  for (auto& p : queued) {
    const Seen s = p.get_future().get();
    EXPECT_FALSE(s.mayWait);
    EXPECT_GE(s.at - posted, 400ms);
    EXPECT_LT(s.at - posted, 400ms + 1500ms);
    EXPECT_LT(s.arrived - posted, 200ms) << "timed from when it was posted, not when it ran";
  }
  release.set_value();
}

// A waiting job that ends lets the next queued one start, still as one that
// may wait; and the pool's end runs what is queued whatever the cap.
TEST(HandlerPool, TheNextWaitingJobStartsAsOneEndsAndTheEndRunsTheRest) {
  ov::web::HandlerPoolOptions o;
  o.threads = 3;
  o.waitingCap = 1;
  o.waitFor = 60s;
  std::atomic<int> ran{0};
  std::promise<Seen> second;
  {
    HandlerPool pool(o);
    std::promise<void> release;
    auto held = release.get_future().share();
    std::promise<void> started;
    pool.post(
        [&started, held] {
          started.set_value();
          held.wait();
        },
        true);
    started.get_future().wait();
    pool.post([&second] { second.set_value(seenNow()); }, true);
    auto seen = second.get_future();
    EXPECT_EQ(seen.wait_for(200ms), std::future_status::timeout) << "past the cap";
    release.set_value();
    ASSERT_EQ(seen.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(seen.get().mayWait);

    std::promise<void> release2;
    auto held2 = release2.get_future().share();
    pool.post([held2] { held2.wait(); }, true);
    for (int i = 0; i < 20; ++i) pool.post([&ran] { ++ran; }, true);
    std::thread joiner([&] { pool.join(); });
    std::this_thread::sleep_for(50ms);
    release2.set_value();
    joiner.join();
  }
  EXPECT_EQ(ran, 20);
}
