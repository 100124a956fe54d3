// The threads no object owns: a set asks them all to end and joins them,
// those started while it does too, and holds only the threads still running.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/core/background_threads.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

TEST(ThreadSet, StopAllEndsSleepersWaitersAndWhatTheyStartThenJoinsThem) {
  ThreadSet set;
  std::atomic<bool> sleeperEnded{false}, waiterEnded{false}, lateEnded{false};
  std::mutex m;
  std::condition_variable cv;
  bool quit = false;

  // Sleeps between steps until the stop.
  set.start([&] {
    while (set.sleepFor(10s)) {
    }
    std::this_thread::sleep_for(50ms);  // joined only once it has returned
    sleeperEnded = true;
  });
  // Waits on its own condition; its stop tells it.
  set.start(
      [&] {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return quit; });
        lock.unlock();
        // Ending, it starts one more thread: that one is joined too.
        set.start([&] {
          std::this_thread::sleep_for(50ms);
          lateEnded = true;
        });
        waiterEnded = true;
      },
      [&] {
        {
          std::lock_guard lock(m);
          quit = true;
        }
        cv.notify_all();
      });
  EXPECT_FALSE(set.stopping());

  const auto t0 = std::chrono::steady_clock::now();
  set.stopAll();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_TRUE(sleeperEnded);
  EXPECT_TRUE(waiterEnded);
  EXPECT_TRUE(lateEnded);
  EXPECT_EQ(set.size(), 0u);
  EXPECT_TRUE(set.stopping());
  EXPECT_FALSE(set.sleepFor(10s));
}

TEST(ThreadSet, EndedThreadsGoAtTheNextStartAndAClosedSetStartsNone) {
  ThreadSet set;
  // Without joining the ended ones the set would only grow.
  const auto until = std::chrono::steady_clock::now() + 5s;
  bool one = false;
  while (!one && std::chrono::steady_clock::now() < until) {
    set.start([] {});
    one = set.size() == 1;
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(one);

  set.stopAll();
  std::atomic<bool> ran{false};
  set.start([&] { ran = true; });  // after a stop, until closed
  set.close();
  EXPECT_TRUE(ran);
  EXPECT_THROW(set.start([] {}), std::runtime_error);
}

}  // namespace
}  // namespace ov
