// The watcher's last resort: a call still running after its connection was
// cut (the client library's poll was seen not to wake under load) has its
// thread interrupted until it returns.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "platform/db/call_watch.h"

namespace ov::db {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(CallWatch, AThreadStillInItsCallAfterTheCutIsInterrupted) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::atomic<int> asked{0}, cut{0};
  int result = 0, error = 0;
  const auto t0 = Clock::now();
  {
    // A cut that ends nothing: only the interruption can.
    CallWatch watch(100ms, [&](bool cutting) { ++(cutting ? cut : asked); });
    pollfd nothingComes{fds[0], POLLIN, 0};
    result = ::poll(&nothingComes, 1, 10000);
    error = errno;
  }
  const auto took = Clock::now() - t0;
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(error, EINTR);
  EXPECT_EQ(asked.load(), 1);
  EXPECT_EQ(cut.load(), 1);
  EXPECT_GE(took, 100ms + CallWatch::kCutAfter);
  EXPECT_LT(took, 100ms + CallWatch::kCutAfter + CallWatch::kKickEvery + 2s);
}

}  // namespace
}  // namespace ov::db
