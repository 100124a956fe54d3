// Calls into the database that run past their time-out: a busy statement on
// a live server is cancelled by the engine; a server that answers nothing at
// all (stopped by SIGSTOP) has its connection cut. Both end in DbUnavailable
// within the limit and a second. Connecting to a server out of reach is
// DbUnavailable too; a server that refuses the login or database is not.
// Another thread can interrupt a call too, and so can a stop.
#include <gtest/gtest.h>
#include <ibase.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/call_stop.h"
#include "tests/support/calls_resumed.h"
#include "platform/core/concat.h"
#include "platform/core/gate.h"
#include "platform/db/attachment.h"
#include "platform/db/call_watch.h"
#include "platform/db/db_error.h"
#include "platform/db/pool.h"
#include "tests/support/firebird_test_db.h"
#include "tests/support/private_firebird.h"
#include "tests/support/stalling_relay.h"

namespace ov::db {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* kBusyStatement =
    "EXECUTE BLOCK AS DECLARE I BIGINT = 0; BEGIN WHILE (I < 100000000000) DO I = I + 1; END";

ConnectOptions optionsOn(const test::TestServer& s, int timeoutSeconds) {
  ConnectOptions o;
  o.database = test::freshServerDatabase(s);
  o.user = "SYSDBA";
  o.password = s.password;
  o.charset = "ISO8859_1";
  o.statementTimeoutSeconds = timeoutSeconds;
  return o;
}

// Runs f and answers how long it took; f must raise DbUnavailable.
template <class F>
std::chrono::milliseconds timedUnavailable(F&& f) {
  const auto t0 = Clock::now();
  clearUnavailable();
  try {
    f();
    ADD_FAILURE() << "the call was not stopped";
  } catch (const DbUnavailable& e) {
    EXPECT_EQ(unavailableOnThisThread(), e.what());
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
}

TEST(CallTimeout, ABusyStatementIsCancelledAndTheAttachmentStaysUsable) {
  auto server = test::testServer();
  if (!server) GTEST_SKIP() << test::kNoServerReason;
  auto att = Attachment::open(optionsOn(*server, 1));
  const auto took = timedUnavailable([&] { att->execute(kBusyStatement); });
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 4000ms);
  EXPECT_FALSE(att->broken());
  EXPECT_EQ(att->query("SELECT 5 FROM RDB$DATABASE").at(0, 0), Value(5));
  // Inside an explicit transaction too; it can be rolled back afterwards.
  att->startTransaction();
  timedUnavailable([&] { att->execute(kBusyStatement); });
  att->rollback();
  EXPECT_EQ(att->query("SELECT 6 FROM RDB$DATABASE").at(0, 0), Value(6));
}

TEST(CallTimeout, AServerThatAnswersNothingHasItsConnectionCut) {
  if (!test::testServer()) GTEST_SKIP() << test::kNoServerReason;
  test::PrivateFirebirdServer fb;
  fb.start();
  PoolOptions po;
  po.pingAfterIdle = std::chrono::hours(1);
  auto pool = Pool::create(po);
  const ConnectOptions o = optionsOn(fb.server, 1);
  {
    auto a = pool->acquire(o);
    a->query("SELECT 1 FROM RDB$DATABASE");
  }
  fb.freeze();
  {
    auto a = pool->acquire(o);
    const auto took = timedUnavailable([&] { a->query("SELECT 2 FROM RDB$DATABASE"); });
    EXPECT_LT(took, 1000ms + CallWatch::kCutAfter + 2000ms);
    EXPECT_TRUE(a->broken());
  }
  // Closing the cut attachment did not wait for the server either.
  fb.resume();
  auto a = pool->acquire(o);
  EXPECT_EQ(a->query("SELECT 3 FROM RDB$DATABASE").at(0, 0), Value(3));
}

// A call waiting on a server that answers nothing is cut, and its thread
// wakes only after the process has opened other sockets (the caller and the
// cutter share one processor): the call still ends, and never goes on to
// wait on, or read from, one of those sockets under a descriptor number the
// cut gave up.
TEST(CallTimeout, ACutCallThatWakesAfterTheProcessOpenedSocketsEnds) {
  auto server = test::testServer();
  if (!server) GTEST_SKIP() << test::kNoServerReason;
  test::StallingRelay relay(static_cast<uint16_t>(server->port), INT_MAX);
  ConnectOptions o = optionsOn(*server, 0);
  o.database = relay.database(o.database);
  std::vector<std::unique_ptr<Attachment>> attachments;
  for (int i = 0; i < 10; ++i) {
    attachments.push_back(Attachment::open(o));
    attachments.back()->query("SELECT 1 FROM RDB$DATABASE");
  }
  relay.hold();
  cpu_set_t all, one;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof all, &all), 0);
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  int stuck = 0;
  for (auto& a : attachments) {
    std::atomic<bool> ended{false};
    std::thread caller([&] {
      try {
        a->query("SELECT 2 FROM RDB$DATABASE");
      } catch (const DbError&) {
      }
      ended = true;
    });
    std::this_thread::sleep_for(20ms);  // into its wait
    pthread_setaffinity_np(caller.native_handle(), sizeof one, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    a->interrupt(true);
    // Sockets that answer nothing, on the lowest free numbers.
    std::vector<int> taken;
    for (int k = 0; k < 64; ++k) {
      int pair[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0) taken.insert(taken.end(), {pair[0], pair[1]});
    }
    pthread_setaffinity_np(pthread_self(), sizeof all, &all);
    const auto t0 = Clock::now();
    while (!ended && Clock::now() - t0 < 3s) std::this_thread::sleep_for(5ms);
    for (int fd : taken) ::close(fd);
    if (ended) {
      caller.join();
    } else {
      // Left inside the client for good: the attachment stays with it.
      ++stuck;
      caller.detach();
      (void)a.release();
    }
  }
  EXPECT_EQ(stuck, 0) << "of " << attachments.size() << " calls cut";
  relay.release();
}

TEST(CallTimeout, APingOfAStoppedServerFailsTheAcquireInsteadOfOpeningAnother) {
  if (!test::testServer()) GTEST_SKIP() << test::kNoServerReason;
  test::PrivateFirebirdServer fb;
  fb.start();
  PoolOptions po;
  po.pingAfterIdle = 0ms;  // every reuse pings
  auto pool = Pool::create(po);
  const ConnectOptions o = optionsOn(fb.server, 1);
  pool->acquire(o)->query("SELECT 1 FROM RDB$DATABASE");
  fb.freeze();
  const auto took = timedUnavailable([&] { pool->acquire(o); });
  EXPECT_LT(took, 1000ms + CallWatch::kCutAfter + 2000ms);
  fb.resume();
  EXPECT_EQ(pool->acquire(o)->query("SELECT 4 FROM RDB$DATABASE").at(0, 0), Value(4));
}

// A loopback port nobody listens on.
int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST(ConnectFailure, AStoppedServerIsUnavailableAfterTheConnectTimeout) {
  if (!test::testServer()) GTEST_SKIP() << test::kNoServerReason;
  test::PrivateFirebirdServer fb;
  fb.start();
  ConnectOptions o = optionsOn(fb.server, 1);
  o.connectTimeoutSeconds = 2;
  // The first connection to a fresh server and database can take longer than
  // that on a busy machine: it, and the one once the server goes on, do
  // without the time-outs.
  ConnectOptions unhurried = o;
  unhurried.connectTimeoutSeconds = 0;
  unhurried.statementTimeoutSeconds = 0;
  Attachment::open(unhurried);
  fb.freeze();
  // Its listener still takes the TCP connection; the handshake gets no answer.
  std::string message;
  const auto took = timedUnavailable([&] {
    try {
      Attachment::open(o);
    } catch (const DbUnavailable& e) {
      message = e.what();
      throw;
    }
  });
  EXPECT_EQ(message, "O banco de dados não respondeu à conexão em 2 s.");
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 4000ms);
  fb.resume();
  EXPECT_EQ(Attachment::open(unhurried)->query("SELECT 7 FROM RDB$DATABASE").at(0, 0), Value(7));
}

TEST(ConnectFailure, NothingListeningIsUnavailableAtOnce) {
  if (!test::testServer()) GTEST_SKIP() << test::kNoServerReason;
  ConnectOptions o;
  o.database = concat("127.0.0.1/", std::to_string(closedPort()), ":/nowhere/x.fdb");
  o.user = std::string("SYSDBA");
  o.password = std::string("x");
  o.connectTimeoutSeconds = 5;
  const auto took = timedUnavailable([&] { Attachment::open(o); });
  EXPECT_LT(took, 2000ms);
}

// A live server's refusals are the caller's to see, not "try again later".
TEST(ConnectFailure, ALiveServersRefusalKeepsItsError) {
  auto server = test::testServer();
  if (!server) GTEST_SKIP() << test::kNoServerReason;
  const ConnectOptions good = optionsOn(*server, 1);
  struct Case {
    const char* name;
    ConnectOptions options;
    intptr_t code;
  };
  ConnectOptions badPassword = good;
  badPassword.password += "x";
  ConnectOptions noFile = good;
  noFile.database = server->address() + ":/nonexistent/ov-connect-failure.fdb";
  const Case cases[] = {{"wrong password", badPassword, isc_login}, {"missing file", noFile, isc_io_error}};
  for (const auto& c : cases) {
    clearUnavailable();
    try {
      Attachment::open(c.options);
      ADD_FAILURE() << c.name << ": opened";
    } catch (const DbUnavailable& e) {
      ADD_FAILURE() << c.name << ": unavailable: " << e.what();
    } catch (const DbError& e) {
      EXPECT_TRUE(e.hasCode(c.code)) << c.name << ": " << e.what();
    }
    EXPECT_EQ(unavailableOnThisThread(), "") << c.name;
  }
}

TEST(Interrupt, AnotherThreadStopsTheCallItsWorkIsRolledBackAndThePoolClosesIt) {
  auto server = test::testServer();
  if (!server) GTEST_SKIP() << test::kNoServerReason;
  const ConnectOptions o = optionsOn(*server, 0);
  Attachment::open(o)->execute("CREATE TABLE T_INTERRUPT (N INTEGER)");
  auto pool = Pool::create();
  {
    auto a = pool->acquire(o);
    pool->acquire(o);  // an idle member of the same set
    a->startTransaction();
    a->execute("INSERT INTO T_INTERRUPT VALUES (1)");
    std::thread stopper([&] {
      std::this_thread::sleep_for(300ms);
      a->interrupt();
    });
    const auto t0 = Clock::now();
    EXPECT_THROW(a->execute(kBusyStatement), DbError);
    stopper.join();
    EXPECT_LT(Clock::now() - t0, 3000ms);
    EXPECT_TRUE(a->interrupted());
    EXPECT_FALSE(a->broken());
    a->rollback();
  }
  EXPECT_EQ(pool->stats().dropped, 1u);
  EXPECT_EQ(pool->stats().open, 1u);  // the idle one stays
  auto b = pool->acquire(o);
  EXPECT_FALSE(b->interrupted());
  EXPECT_EQ(b->query("SELECT COUNT(*) FROM T_INTERRUPT").at(0, 0).asInt64(), 0);
}

// A stop ends a call that has no time limit: the engine stops it at once,
// on a request thread while the listener stops, on any thread once the
// process stops its own work; the attachment stays usable after.
TEST(CallStop, AStopEndsAStatementWithoutALimitInItsScope) {
  auto server = test::testServer();
  if (!server) GTEST_SKIP() << test::kNoServerReason;
  const test::CallsResumedAtEnd resume;
  const ConnectOptions o = optionsOn(*server, 0);
  for (const test::StopCase& c : test::kStopCases) {
    SCOPED_TRACE(c.name);
    auto att = Attachment::open(o);
    std::string failure;
    std::chrono::milliseconds took{};
    test::callDuringStop(c, [&] {
      took = timedUnavailable([&] {
        try {
          att->execute(kBusyStatement);
        } catch (const DbUnavailable& e) {
          failure = e.what();
          throw;
        }
      });
    });
    EXPECT_LT(took, 3000ms);
    EXPECT_EQ(failure, "Chamada ao banco de dados interrompida pela parada do servidor.");
    resumeCalls(c.scope);
    EXPECT_EQ(att->query("SELECT 7 FROM RDB$DATABASE").at(0, 0), Value(7));
  }
}

// A close waits on a server that answers nothing, until the process's stop
// cuts its connection at once: a stop that closes a pool's attachments one
// after another never waits on them.
TEST(CallStop, AStopCutsClosesThatTheServerDoesNotAnswer) {
  if (!test::testServer()) GTEST_SKIP() << test::kNoServerReason;
  const test::CallsResumedAtEnd resume;
  test::PrivateFirebirdServer fb;
  fb.start();
  const ConnectOptions o = optionsOn(fb.server, 0);
  std::vector<std::unique_ptr<Attachment>> attachments;
  for (int i = 0; i < 5; ++i) {
    attachments.push_back(Attachment::open(o));
    attachments.back()->startTransaction();
    attachments.back()->execute("SELECT 1 FROM RDB$DATABASE");
  }
  fb.freeze();
  std::thread stopper([] {
    std::this_thread::sleep_for(300ms);
    endCalls(CallScope::All);
  });
  const auto t0 = Clock::now();
  attachments.clear();
  stopper.join();
  EXPECT_LT(Clock::now() - t0, 3000ms);
  fb.resume();
}

// Closes that begin once a stop has ended the calls cut their connection
// first, on their own thread: many in a row end at once, and the attachments
// opened after them are sound.
TEST(CallStop, ClosesAfterTheStopCutTheirConnectionFirst) {
  auto server = test::testServer();
  if (!server) GTEST_SKIP() << test::kNoServerReason;
  const test::CallsResumedAtEnd resume;
  const ConnectOptions o = optionsOn(*server, 0);
  for (int round = 0; round < 5; ++round) {
    std::vector<std::unique_ptr<Attachment>> attachments;
    for (int i = 0; i < 20; ++i) attachments.push_back(Attachment::open(o));
    endCalls(CallScope::All);
    const auto t0 = Clock::now();
    attachments.clear();
    EXPECT_LT(Clock::now() - t0, 3000ms) << "round " << round;
    resumeCalls(CallScope::All);
  }
}

// Only the calls in scope: the listener's stop leaves the server's own work,
// and the process's stop leaves a job whose owner ends it (it waits, then
// interrupts it itself).
TEST(CallStop, CallsOutOfScopeGoOnUntilTheirOwnerEndsThem) {
  auto server = test::testServer();
  if (!server) GTEST_SKIP() << test::kNoServerReason;
  const test::CallsResumedAtEnd resume;
  const ConnectOptions o = optionsOn(*server, 0);
  struct Case {
    const char* name;
    CallScope scope;
    bool endedByOwner;
  };
  for (const Case& c : {Case{"own work, listener stop", CallScope::RequestThreads, false},
                        Case{"a hook's job, process stop", CallScope::All, true}}) {
    SCOPED_TRACE(c.name);
    auto att = Attachment::open(o);
    std::thread owner([&] {
      std::this_thread::sleep_for(300ms);
      endCalls(c.scope);
      std::this_thread::sleep_for(1500ms);
      att->interrupt();
    });
    const auto t0 = Clock::now();
    {
      std::optional<CallsEndedByOwner> mark;
      if (c.endedByOwner) mark.emplace();
      try {
        att->execute(kBusyStatement);
        ADD_FAILURE() << "the call was not stopped";
      } catch (const DbError& e) {
        EXPECT_TRUE(att->interrupted()) << e.what();
      }
    }
    owner.join();
    EXPECT_GE(Clock::now() - t0, 1800ms);
    resumeCalls(c.scope);
  }
}

}  // namespace
}  // namespace ov::db
