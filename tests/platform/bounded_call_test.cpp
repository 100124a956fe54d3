// Calls that nothing can end, waited for until a deadline or a stop: the
// caller goes on without a call that hangs, and what the call makes once
// nobody waits is disposed of on its own thread, before the process may
// count it as ended.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "platform/core/bounded_call.h"
#include "platform/core/call_stop.h"
#include "platform/core/gate.h"
#include "tests/support/calls_resumed.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A call that hangs until the test lets it go.
struct HeldCall {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> made{false};
  std::atomic<bool> disposed{false};
  std::atomic<bool> disposedBeforeItEnded{false};

  BoundedWait run(Clock::time_point deadline) {
    return runBounded(
        [this, r = released] {
          r.wait();
          made = true;
        },
        [this] {
          disposed = true;
          // Still counted while it disposes: the process must not end under it.
          disposedBeforeItEnded = boundedCallsRunning() > 0;
        },
        deadline);
  }
};

TEST(BoundedCall, ACallThatEndsInTimeIsTheCallersAndNothingIsDisposed) {
  int result = 0;
  bool disposed = false;
  const auto waited = runBounded([&] { result = 42; }, [&] { disposed = true; }, Clock::now() + 10s);
  EXPECT_EQ(waited, BoundedWait::Finished);
  EXPECT_EQ(result, 42);
  EXPECT_TRUE(joinBoundedCalls(5s));
  EXPECT_FALSE(disposed);
}

TEST(BoundedCall, ACallPastItsDeadlineIsLeftAndDisposedOfOnceItEnds) {
  HeldCall call;
  const auto t0 = Clock::now();
  EXPECT_EQ(call.run(t0 + 300ms), BoundedWait::TimedOut);
  const auto took = Clock::now() - t0;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 2s);
  EXPECT_EQ(boundedCallsRunning(), 1u);
  EXPECT_FALSE(joinBoundedCalls(100ms)) << "a call still inside the library is not ended";
  call.release.set_value();
  EXPECT_TRUE(joinBoundedCalls(5s));
  EXPECT_TRUE(call.made);
  EXPECT_TRUE(call.disposed);
  EXPECT_TRUE(call.disposedBeforeItEnded);
}

// A stop ends the wait of the calls in its scope at once, whatever their
// deadline; a call asked for while the stop is in force is never made.
TEST(BoundedCall, AStopEndsTheWaitOfCallsInItsScope) {
  const test::CallsResumedAtEnd resume;
  HeldCall call;
  std::optional<BoundedWait> waited;
  Clock::duration took{};
  std::thread caller([&] {
    RequestThreadMark mark;
    const auto t0 = Clock::now();
    waited = call.run(Clock::time_point::max());
    took = Clock::now() - t0;
  });
  std::this_thread::sleep_for(200ms);
  endCalls(CallScope::RequestThreads);
  caller.join();
  EXPECT_EQ(waited, BoundedWait::EndedByStop);
  EXPECT_LT(took, 2s);

  bool made = false;
  {
    RequestThreadMark mark;
    EXPECT_EQ(runBounded([&] { made = true; }, {}, Clock::now() + 10s), BoundedWait::EndedByStop);
  }
  EXPECT_FALSE(made);
  // Out of the stop's scope, a call goes on as before.
  EXPECT_EQ(runBounded([&] { made = true; }, {}, Clock::now() + 10s), BoundedWait::Finished);
  EXPECT_TRUE(made);

  call.release.set_value();
  EXPECT_TRUE(joinBoundedCalls(5s));
  EXPECT_TRUE(call.disposed);
}

}  // namespace
}  // namespace ov
