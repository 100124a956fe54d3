// The bound on request threads' calls to outside services.
#include "platform/net/outside_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_peer.h"

namespace ov::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::FakePeer;
using test::PeerReply;

// A peer whose answers wait until it is let go.
struct HangingPeer {
  // Atomic because the test changes it while the peer's threads read it. It is declared before the
  // peer so that it outlives it: members are destroyed in reverse order, and the reply's condition
  // reads this flag.
  std::atomic<bool> hanging{true};
  FakePeer peer;
  HangingPeer() {
    peer.setDefault(PeerReply{.holdUntil = [this] { return !hanging.load(); }});
  }
  // This body runs before the members are destroyed, so waiting answers are let go while the peer
  // still exists.
  ~HangingPeer() { hanging = false; }
};

// The stall time is far below the full wait, so a test can tell by the clock which of the two
// ended a call.
OutsideCallOptions options(size_t perService, size_t total) {
  OutsideCallOptions o;
  o.perService = perService;
  o.total = total;
  o.wait = 5000ms;
  o.stalledAfter = 300ms;
  return o;
}

// A call from a request thread (bound to `calls`): its status, or the text of
// the refusal as the thread's mark holds it.
std::future<std::string> boundCall(OutsideCalls& calls, const std::string& url) {
  // Each call gets a thread of its own, because both the binding and the refusal mark belong to a
  // thread.
  return std::async(std::launch::async, [&calls, url] {
    BoundOnThisThread bound(calls);
    clearRefused();
    try {
      return std::to_string(send({"GET", url}).status);
    } catch (const OutsideCallRefused&) {
      return "refused: " + refusedOnThisThread();
    }
  });
}

// Two places per service and three in all: the two held calls fill the bank's share and leave one
// place for the other service.
TEST(OutsideCalls, AHangingServiceHoldsItsOwnPlacesOnly) {
  OutsideCalls calls(options(2, 3));
  HangingPeer bank;
  FakePeer other;
  std::vector<std::future<std::string>> held;
  for (int i = 0; i < 2; ++i) held.push_back(boundCall(calls, bank.peer.baseUrl() + "/charge"));
  ASSERT_TRUE(bank.peer.waitForRequests(2));

  // Past the bound: refused once nothing came back for a while, unsent.
  const auto t0 = Clock::now();
  // Under 3000 ms means that the 300 ms stall rule refused the call, not the 5000 ms wait. The
  // request count still being 2 shows that nothing was sent.
  const std::string refused = boundCall(calls, bank.peer.baseUrl() + "/charge").get();
  EXPECT_LT(Clock::now() - t0, 3000ms);
  EXPECT_EQ(refused.rfind("refused: ", 0), 0u) << refused;
  EXPECT_NE(refused.find(serviceOf(bank.peer.baseUrl())), std::string::npos) << refused;
  EXPECT_EQ(bank.peer.requestCount(), 2u);

  // Another service still has its place, and a thread that is not bound (a
  // background job) is never refused.
  EXPECT_EQ(boundCall(calls, other.baseUrl() + "/ok").get(), "200");
  auto background = std::async(std::launch::async, [&] { return send({"GET", bank.peer.baseUrl() + "/job"}).status; });
  EXPECT_TRUE(bank.peer.waitForRequests(3));

  bank.hanging = false;
  for (auto& f : held) EXPECT_EQ(f.get(), "200");
  EXPECT_EQ(background.get(), 200);
  EXPECT_EQ(calls.inUse(serviceOf(bank.peer.baseUrl())), 0u);
  EXPECT_EQ(boundCall(calls, bank.peer.baseUrl() + "/charge").get(), "200");
}

// Here the total of 2 is the bound that counts: one call each to a and b uses it up although both
// have places left, so even c, which answers at once, is refused.
TEST(OutsideCalls, ServicesThatAllHangKeepToTheTotal) {
  OutsideCalls calls(options(4, 2));
  HangingPeer a, b;
  FakePeer c;
  auto first = boundCall(calls, a.peer.baseUrl() + "/");
  auto second = boundCall(calls, b.peer.baseUrl() + "/");
  ASSERT_TRUE(a.peer.waitForRequests(1));
  ASSERT_TRUE(b.peer.waitForRequests(1));
  const std::string third = boundCall(calls, c.baseUrl() + "/").get();
  EXPECT_EQ(third.rfind("refused: ", 0), 0u) << third;
  EXPECT_EQ(c.requestCount(), 0u);
  a.hanging = b.hanging = false;
  EXPECT_EQ(first.get(), "200");
  EXPECT_EQ(second.get(), "200");
  EXPECT_EQ(boundCall(calls, c.baseUrl() + "/").get(), "200");
}

// With a single place in all, calls that took places of their own inside the held one would find
// none free and be refused.
TEST(OutsideCalls, APlaceHeldAroundCallsIsTheirsToo) {
  OutsideCalls calls(options(1, 1));
  FakePeer peer;
  const std::string service = serviceOf(peer.baseUrl());
  std::atomic<size_t> inUseDuringCall{0};
  peer.setDefault([&](const test::RecordedRequest&) {
    inUseDuringCall = calls.inUse(service);
    return PeerReply{};
  });
  auto r = std::async(std::launch::async, [&] {
    BoundOnThisThread bound(calls);
    const OutsideCalls::Place around = enterOutsideCall(peer.baseUrl() + "/token");
    return send({"POST", peer.baseUrl() + "/charge"}).status + send({"GET", peer.baseUrl() + "/x"}).status;
  });
  // Two answers of 200 added up, so both calls went through.
  EXPECT_EQ(r.get(), 400);
  EXPECT_EQ(inUseDuringCall.load(), 1u);
  EXPECT_EQ(calls.inUse(service), 0u);
}

// The key keeps scheme, lower-case host and port, with the scheme's default port filled in (443
// for https). User, path and query are dropped, so different spellings share one bound; text that
// is no address gives "".
TEST(OutsideCalls, OneServicePerSchemeHostAndPort) {
  EXPECT_EQ(serviceOf("https://Banco.Example.org/pix-bb/v1?x=1"), "https://banco.example.org:443");
  EXPECT_EQ(serviceOf("https://user:pw@banco.example.org:443/oauth"), "https://banco.example.org:443");
  EXPECT_EQ(serviceOf("http://127.0.0.1:8080/a"), "http://127.0.0.1:8080");
  EXPECT_EQ(serviceOf("not an address"), "");
}

}  // namespace
}  // namespace ov::net
