// Calls into the database that run past their time-out: a busy statement on
// a live server is cancelled by the engine; a server that answers nothing at
// all (stopped by SIGSTOP) has its connection cut. Both end in DbUnavailable
// within the limit and a second.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/db/attachment.h"
#include "platform/db/call_watch.h"
#include "platform/db/db_error.h"
#include "platform/db/pool.h"
#include "tests/support/firebird_test_db.h"
#include "tests/support/private_firebird.h"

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

}  // namespace
}  // namespace ov::db
