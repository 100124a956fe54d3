// The bound on threads that wait on the database.
#include "platform/db/gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "platform/db/db_error.h"

namespace ov::db {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

GateOptions opts(size_t places, std::chrono::milliseconds wait, std::chrono::milliseconds stalled) {
  GateOptions o;
  o.places = places;
  o.wait = wait;
  o.stalledAfter = stalled;
  return o;
}

// A thread that holds a place until told to let go (places belong to the
// threads that entered).
class Holder {
 public:
  explicit Holder(Gate& gate) {
    thread_ = std::thread([this, &gate] {
      Gate::Place p = gate.enter();
      entered_.set_value();
      letGo_.get_future().wait();
    });
    entered_.get_future().wait();
  }
  ~Holder() { release(); }
  void release() {
    if (!thread_.joinable()) return;
    letGo_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> entered_, letGo_;
  std::thread thread_;
};

TEST(DbGate, AWaiterGetsAPlaceThatComesBack) {
  Gate gate(opts(2, 5000ms, 5000ms));
  Holder a(gate), b(gate);
  EXPECT_EQ(gate.inUse(), 2u);
  auto waiter = std::async(std::launch::async, [&] { return gate.enter(); });
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  a.release();
  Gate::Place c = waiter.get();
  EXPECT_TRUE(c);
  EXPECT_EQ(gate.inUse(), 2u);
}

TEST(DbGate, RefusalsAfterTheWaitOrOnceNothingComesBack) {
  const struct {
    const char* name;
    std::chrono::milliseconds wait, stalled;
    std::chrono::milliseconds sinceFull;  // how long the places were taken before the caller came
    std::chrono::milliseconds atMost;     // the caller's answer came within this
  } cases[] = {
      {"the wait ends", 300ms, 10000ms, 0ms, 2000ms},
      {"nothing came back for the stall time", 10000ms, 300ms, 0ms, 2000ms},
      {"already stalled: refused at once", 10000ms, 300ms, 500ms, 150ms},
  };
  for (const auto& c : cases) {
    Gate gate(opts(1, c.wait, c.stalled));
    Holder held(gate);
    std::this_thread::sleep_for(c.sinceFull);
    const auto t0 = Clock::now();
    auto refused = std::async(std::launch::async, [&] {
      try {
        gate.enter();
        return std::string();
      } catch (const DbUnavailable& e) {
        // The thread is marked, whoever catches the error on its way up.
        return unavailableOnThisThread();
      }
    });
    const std::string reason = refused.get();
    EXPECT_FALSE(reason.empty()) << c.name;
    EXPECT_LT(Clock::now() - t0, c.atMost) << c.name;
    EXPECT_EQ(gate.inUse(), 1u) << c.name;
  }
}

TEST(DbGate, AThreadThatHoldsAPlaceEntersAgainWithoutWaiting) {
  Gate gate(opts(1, 200ms, 200ms));
  auto r = std::async(std::launch::async, [&] {
    Gate::Place outer = gate.enter();
    Gate::Place inner = gate.enter();  // a nested connection of the same request
    const size_t inUse = gate.inUse();
    inner.release();
    return inUse;
  });
  EXPECT_EQ(r.get(), 1u);
  EXPECT_EQ(gate.inUse(), 0u);
}

// A caller that would rather not wait: a free place, or its own held one
// again, or nothing at once (never a wait for one to come back).
TEST(DbGate, TryEnterTakesAFreePlaceOrNoneAtOnce) {
  Gate gate(opts(1, 5000ms, 5000ms));
  auto nested = std::async(std::launch::async, [&] {
    Gate::Place outer = gate.tryEnter();
    Gate::Place inner = gate.tryEnter();
    return bool(outer) && bool(inner) && gate.inUse() == 1;
  });
  EXPECT_TRUE(nested.get());
  EXPECT_EQ(gate.inUse(), 0u);

  Holder held(gate);
  const auto t0 = Clock::now();
  auto refused = std::async(std::launch::async, [&] { return bool(gate.tryEnter()); });
  EXPECT_FALSE(refused.get());
  EXPECT_LT(Clock::now() - t0, 1000ms);
  held.release();
  auto freed = std::async(std::launch::async, [&] { return bool(gate.tryEnter()); });
  EXPECT_TRUE(freed.get());
  EXPECT_EQ(gate.inUse(), 0u);
}

TEST(DbGate, ManyThreadsNeverHoldMoreThanThePlaces) {
  Gate gate(opts(4, 5000ms, 5000ms));
  std::atomic<int> inside{0}, most{0}, done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        Gate::Place p = gate.enter();
        const int now = ++inside;
        int m = most.load();
        while (now > m && !most.compare_exchange_weak(m, now)) {
        }
        std::this_thread::sleep_for(100us);
        --inside;
      }
      ++done;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(done.load(), 16);
  EXPECT_LE(most.load(), 4);
  EXPECT_EQ(gate.inUse(), 0u);
}

// At a gate that follows requests, a request's wait counts from when it
// arrived (its time queued for a thread included), and one kept from
// waiting (its route does no database work, or it spent its wait queued) is
// refused at once, even beside a free place; a thread that serves no
// request waits as ever.
TEST(DbGate, ARequestWaitsFromItsArrivalAndOneKeptFromWaitingGetsNoPlace) {
  const struct {
    const char* name;
    std::optional<std::chrono::milliseconds> arrivedAgo;  // none: no request
    bool mayWait;
    bool full;
    bool entered;
    std::chrono::milliseconds atLeast, atMost;
  } cases[] = {
      {"arrived past its wait, every place taken: refused at once", 1500ms, true, true, false, 0ms, 300ms},
      {"arrived a while ago: waits out the rest", 600ms, true, true, false, 200ms, 900ms},
      {"arrived past its wait, a place free: entered", 1500ms, true, false, true, 0ms, 300ms},
      {"kept from waiting, a place free: refused", 0ms, false, false, false, 0ms, 300ms},
      {"kept from waiting, every place taken: refused at once", 0ms, false, true, false, 0ms, 300ms},
      {"no request: waits its whole time", std::nullopt, true, true, false, 900ms, 2000ms},
  };
  for (const auto& c : cases) {
    GateOptions o = opts(1, 1000ms, 60000ms);
    o.followsRequests = true;
    Gate gate(o);
    std::optional<Holder> held;
    if (c.full) held.emplace(gate);
    const auto t0 = Clock::now();
    auto outcome = std::async(std::launch::async, [&] {
      std::optional<ServingRequest> serving;
      if (c.arrivedAgo) serving.emplace(RequestTiming{Clock::now() - *c.arrivedAgo, c.mayWait});
      const bool tried = bool(gate.tryEnter());
      try {
        return std::make_pair(tried, bool(gate.enter()));
      } catch (const DbUnavailable&) {
        return std::make_pair(tried, false);
      }
    });
    const auto [tried, entered] = outcome.get();
    const auto took = Clock::now() - t0;
    EXPECT_EQ(entered, c.entered) << c.name;
    EXPECT_EQ(tried, c.entered) << c.name;
    EXPECT_GE(took, c.atLeast) << c.name;
    EXPECT_LT(took, c.atMost) << c.name;
  }
}

}  // namespace
}  // namespace ov::db
