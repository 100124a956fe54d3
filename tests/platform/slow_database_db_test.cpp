// A database server some way off answers every call, only slowly: a first
// attach of several round trips outlasts the gate's stall time with no call
// ended, yet the server is answering all along, and callers behind it wait
// for their place. A server that sends nothing at all still has them
// refused within about the stall time.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <future>
#include <string>

#include "platform/db/attachment.h"
#include "platform/db/db_error.h"
#include "platform/db/gate.h"
#include "tests/support/firebird_test_db.h"
#include "tests/support/stalling_relay.h"

namespace ov::db {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Entry {
  std::string refusal;  // empty: a place was given
  std::chrono::milliseconds took{};
};

ConnectOptions through(const test::TestServer& server, const test::StallingRelay& relay) {
  ConnectOptions o;
  o.database = relay.database(test::freshServerDatabase(server));
  o.user = "SYSDBA";
  o.password = server.password;
  o.charset = "ISO8859_1";
  o.connectTimeoutSeconds = 8;
  return o;
}

// Holds the gate's only place while it attaches through the relay and runs
// one statement; meanwhile another caller asks for a place.
Entry behindAnAttach(const test::TestServer& server, test::StallingRelay& relay,
                     std::chrono::milliseconds stalledAfter) {
  GateOptions go;
  go.places = 1;
  go.wait = 30s;
  go.stalledAfter = stalledAfter;
  Gate gate(go);
  const ConnectOptions o = through(server, relay);

  std::promise<void> entered;
  auto holder = std::async(std::launch::async, [&] {
    Gate::Place place = gate.enter();
    entered.set_value();
    try {
      Attachment::open(o)->query("SELECT 1 FROM RDB$DATABASE");
    } catch (const DbError&) {
    }
  });
  entered.get_future().wait();
  const auto t0 = Clock::now();
  Entry e;
  try {
    gate.enter();
  } catch (const DbUnavailable& u) {
    e.refusal = u.what();
  }
  e.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
  relay.release();
  holder.get();
  return e;
}

TEST(SlowDatabase, AServerThatAnswersSlowlyIsNeverTakenForOneThatAnswersNothing) {
  auto server = test::testServer();
  if (!server) GTEST_SKIP() << test::kNoServerReason;
  test::StallingRelay relay(static_cast<uint16_t>(server->port), INT_MAX);
  // Every answer 500 ms late; the attach, the statement and the detach take
  // nine of them, well past the stall time. What the server itself takes
  // for an answer counts as silence too, and a busy machine's first attach
  // takes most of a second: the stall time leaves room for that.
  relay.delayAnswers(500ms);
  const Entry e = behindAnAttach(*server, relay, 2s);
  EXPECT_EQ(e.refusal, "") << "after " << e.took.count() << " ms";
  EXPECT_GE(e.took, 2400ms) << "the attach should have outlasted the stall time";
}

// Every answer of a server on a busy machine may come later than the stall
// time (a commit waiting on its disk): once callers have waited that long
// for answers that came, as long a silence is not yet taken for a frozen
// server; a server that then sends nothing at all is still told within the
// stall time and the most that is allowed beyond it.
TEST(SlowDatabase, AServerThatLatelyKeptCallersWaitingIsGivenAsLongAgain) {
  auto server = test::testServer();
  if (!server) GTEST_SKIP() << test::kNoServerReason;
  test::StallingRelay slow(static_cast<uint16_t>(server->port), INT_MAX);
  slow.delayAnswers(1200ms);
  Attachment::open(through(*server, slow));
  const Entry e = behindAnAttach(*server, slow, 1s);
  EXPECT_EQ(e.refusal, "") << "after " << e.took.count() << " ms";

  test::StallingRelay frozen(static_cast<uint16_t>(server->port), INT_MAX);
  frozen.hold();
  const Entry f = behindAnAttach(*server, frozen, 1s);
  EXPECT_EQ(f.refusal, "O banco de dados não devolveu nenhuma das 1 conexões em uso.");
  EXPECT_LT(f.took, 1s + kMostPaceAllowance + 1s);
}

TEST(SlowDatabase, AServerThatSendsNothingHasCallersRefusedWithinTheStallTime) {
  auto server = test::testServer();
  if (!server) GTEST_SKIP() << test::kNoServerReason;
  test::StallingRelay relay(static_cast<uint16_t>(server->port), INT_MAX);
  relay.hold();
  const Entry e = behindAnAttach(*server, relay, 1s);
  EXPECT_EQ(e.refusal, "O banco de dados não devolveu nenhuma das 1 conexões em uso.");
  EXPECT_LT(e.took, 5s);
}

}  // namespace
}  // namespace ov::db
