/*
 * Runs jobs on named worker pools and checks parallel execution, queue limits, error reporting,
 * draining at shutdown and the by-name registry. Jobs capture test locals by reference, so the
 * tests call waitIdle() or shutdown() before they read the results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <string>

#include "platform/core/worker_pool.h"

using namespace ov;
using namespace std::chrono_literals;

TEST(WorkerPool, RunsJobsOnAllWorkersAtOnce) {
  WorkerPool pool("t-parallel", 4);
  std::latch allIn(4);
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(pool.post([&] {
      allIn.arrive_and_wait();  // only returns when four jobs run together
      ++done;
    }));
  pool.waitIdle();
  EXPECT_EQ(done, 4);
}

TEST(WorkerPool, BoundedQueueRefusesOrWaits) {
  WorkerPool pool("t-bounded", 1, 2);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::promise<void> started;
  ASSERT_TRUE(pool.post([&, gate] {
    started.set_value();
    gate.wait();
  }));
  // Without this wait the first job could still fill one of the two queue places, and the second
  // post below would be refused.
  started.get_future().wait();  // the worker holds the first job
  EXPECT_TRUE(pool.post([] {}));
  EXPECT_TRUE(pool.post([] {}));
  EXPECT_FALSE(pool.post([] {}));  // queue full: dropped, caller not held
  EXPECT_EQ(pool.queued(), 2u);

  std::atomic<bool> waitedJobRan{false};
  // postWait() blocks while the queue is full, so it needs a thread of its own; releasing the gate
  // lets the worker drain the queue.
  auto waiter = std::async(std::launch::async, [&] { return pool.postWait([&] { waitedJobRan = true; }); });
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);  // held until there is room
  release.set_value();
  EXPECT_TRUE(waiter.get());
  pool.waitIdle();
  EXPECT_TRUE(waitedJobRan);
}

TEST(WorkerPool, FailingJobReachesHandlerAndPoolGoesOn) {
  WorkerPool pool("t-errors", 2);
  // Two workers may report errors at once, so the handler locks before it appends.
  std::mutex m;
  std::vector<std::string> seen;
  pool.setErrorHandler([&](const std::string& p, const std::string& j, const std::string& msg) {
    std::lock_guard lock(m);
    seen.push_back(p + "|" + j + "|" + msg);
  });
  pool.post([] { throw std::runtime_error("falhou"); }, "job-1");
  std::atomic<bool> after{false};
  pool.post([&] { after = true; });
  pool.waitIdle();
  EXPECT_TRUE(after);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "t-errors|job-1|falhou");
}

TEST(WorkerPool, ShutdownRunsQueuedJobsThenRefuses) {
  std::atomic<int> ran{0};
  WorkerPool pool("t-shutdown", 1);
  // No queue limit is passed, and the count of 50 shows that none was refused.
  for (int i = 0; i < 50; ++i) pool.post([&] { ++ran; });
  pool.shutdown();
  EXPECT_EQ(ran, 50);
  EXPECT_FALSE(pool.post([] {}));
  EXPECT_FALSE(pool.postWait([] {}));
}

TEST(WorkerPools, RegistryKeepsOnePoolPerName) {
  // The registry is the process's: a name of this run's own.
  static int run = 0;
  const std::string name = "t-registry-" + std::to_string(++run);
  EXPECT_EQ(WorkerPools::find(name), nullptr);
  auto a = WorkerPools::get(name, 3);
  // The name already exists, so the 9 is ignored and the pool keeps its 3 workers.
  auto b = WorkerPools::get(name, 9);
  EXPECT_EQ(a, b);
  EXPECT_EQ(b->workerCount(), 3u);
  EXPECT_EQ(WorkerPools::find(name), a);
  EXPECT_EQ(a->name(), name);
}
