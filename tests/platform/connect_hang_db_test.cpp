// A database server that took the connection and agreed on a protocol, then
// stopped answering the attach (a relay holds its answers): the client
// library would wait for ever, so the open ends at the connect time-out, or
// at once at a stop, and an attachment that arrives after that is closed.
// Attaches that never answered refuse further ones at once, so a server that
// hangs does not take a thread per request.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/bounded_call.h"
#include "platform/core/call_stop.h"
#include "platform/core/gate.h"
#include "platform/db/attachment.h"
#include "platform/db/db_error.h"
#include "tests/support/calls_resumed.h"
#include "tests/support/firebird_test_db.h"
#include "tests/support/stalling_relay.h"

namespace ov::db {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct HeldServer {
  explicit HeldServer(const test::TestServer& s)
      : server(s), relay(static_cast<uint16_t>(s.port), 1), database(test::freshServerDatabase(s)) {
    direct.database = database;
    direct.user = "SYSDBA";
    direct.password = s.password;
    direct.charset = "ISO8859_1";
    held = direct;
    held.database = relay.database(database);
  }
  // Attachments to the database but the caller's own.
  int64_t othersAttached() const {
    return Attachment::open(direct)
        ->query("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                "AND MON$REMOTE_PROTOCOL IS NOT NULL")
        .at(0, 0)
        .asInt64();
  }

  test::TestServer server;
  test::StallingRelay relay;
  std::string database;
  ConnectOptions direct;  // straight to the server
  ConnectOptions held;    // through the relay
};

// The open's failure and how long it took.
struct Failed {
  std::string message;
  std::chrono::milliseconds took{};
  bool markedUnavailable = false;
};
Failed failedOpen(const ConnectOptions& o) {
  Failed f;
  clearUnavailable();
  const auto t0 = Clock::now();
  try {
    Attachment::open(o);
    f.message = "opened";
  } catch (const DbUnavailable& e) {
    f.message = e.what();
    f.markedUnavailable = unavailableOnThisThread() == e.what();
  } catch (const std::exception& e) {
    f.message = std::string("not unavailable: ") + e.what();
  }
  f.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
  return f;
}

TEST(ConnectHang, AnAttachThatGetsNoAnswerEndsAtTheConnectTimeoutAndArrivesClosed) {
  auto server = test::testServer();
  if (!server) GTEST_SKIP() << test::kNoServerReason;
  HeldServer s(*server);
  s.held.connectTimeoutSeconds = 2;
  const Failed f = failedOpen(s.held);
  EXPECT_EQ(f.message, "O banco de dados não respondeu à conexão em 2 s.");
  EXPECT_TRUE(f.markedUnavailable);
  EXPECT_GE(f.took, 1900ms);
  EXPECT_LT(f.took, 4000ms);
  EXPECT_EQ(s.relay.connections(), 1u);
  // The attach goes on without its caller; once the server answers, the
  // attachment it made is closed on the attach's own thread.
  s.relay.release();
  EXPECT_TRUE(joinBoundedCalls(20s));
  EXPECT_EQ(s.othersAttached(), 0);
  // The database itself was fine all along.
  EXPECT_EQ(Attachment::open(s.held)->query("SELECT 8 FROM RDB$DATABASE").at(0, 0), Value(8));
}

// A stop ends the wait in its scope at once, with no time-out set at all.
TEST(ConnectHang, AStopEndsAnAttachThatGetsNoAnswer) {
  auto server = test::testServer();
  if (!server) GTEST_SKIP() << test::kNoServerReason;
  const test::CallsResumedAtEnd resume;
  HeldServer s(*server);
  s.held.connectTimeoutSeconds = 0;
  for (const test::StopCase& c : test::kStopCases) {
    SCOPED_TRACE(c.name);
    Failed f;
    test::callDuringStop(c, [&] { f = failedOpen(s.held); });
    EXPECT_EQ(f.message, "Chamada ao banco de dados interrompida pela parada do servidor.");
    EXPECT_TRUE(f.markedUnavailable);
    EXPECT_LT(f.took, 2000ms);
    resumeCalls(c.scope);
  }
  s.relay.release();
  EXPECT_TRUE(joinBoundedCalls(20s));
  EXPECT_EQ(s.othersAttached(), 0);
}

TEST(ConnectHang, AttachesThatNeverAnsweredRefuseFurtherOnesAtOnce) {
  auto server = test::testServer();
  if (!server) GTEST_SKIP() << test::kNoServerReason;
  HeldServer s(*server);
  s.held.connectTimeoutSeconds = 1;
  constexpr int kLate = 64;
  std::vector<Failed> late(kLate);
  std::vector<std::thread> callers;
  for (int i = 0; i < kLate; ++i) callers.emplace_back([&, i] { late[i] = failedOpen(s.held); });
  for (auto& t : callers) t.join();
  for (int i = 0; i < kLate; ++i) EXPECT_EQ(late[i].message, "O banco de dados não respondeu à conexão em 1 s.") << i;

  const Failed refused = failedOpen(s.held);
  EXPECT_EQ(refused.message,
            "O banco de dados não respondeu às últimas 64 conexões: nenhuma outra é tentada até que responda.");
  EXPECT_TRUE(refused.markedUnavailable);
  EXPECT_LT(refused.took, 500ms);
  EXPECT_EQ(s.relay.connections(), static_cast<size_t>(kLate)) << "the refused one was never tried";
  // Other databases are not refused.
  EXPECT_EQ(Attachment::open(s.direct)->query("SELECT 9 FROM RDB$DATABASE").at(0, 0), Value(9));

  // Once the server answers, the late ones end and opens are tried again.
  s.relay.release();
  EXPECT_TRUE(joinBoundedCalls(30s));
  EXPECT_EQ(Attachment::open(s.held)->query("SELECT 10 FROM RDB$DATABASE").at(0, 0), Value(10));
}

}  // namespace
}  // namespace ov::db
