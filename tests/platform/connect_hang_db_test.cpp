// A database server that took the connection and agreed on a protocol, then
// stopped answering the attach (a relay holds its answers): the client
// library would wait for ever, so the open ends at the connect time-out, or
// at once at a stop, and cuts the connection it gave up on, so the attach
// ends too. After many attaches without an answer, further ones fail at
// once but for one at a time, whose answer lets them all through again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/bounded_call.h"
#include "platform/core/call_stop.h"
#include "platform/core/gate.h"
#include "platform/db/attachment.h"
#include "platform/db/connection_files.h"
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

TEST(ConnectHang, AnAttachThatGetsNoAnswerEndsAtTheConnectTimeoutAndItsConnectionIsCut) {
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
  // The server never answers that connection, yet the attach on it ends,
  // and gives its descriptors back.
  EXPECT_TRUE(joinBoundedCalls(2s));
  EXPECT_EQ(connectionFilesInUse(), 0u);
  EXPECT_EQ(s.othersAttached(), 0);
  // The database itself was fine all along.
  s.relay.release();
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
  EXPECT_TRUE(joinBoundedCalls(2s));
  EXPECT_EQ(s.othersAttached(), 0);
}

// The database stops answering, then answers new connections again while
// those it left hanging stay silent for ever (a firewall dropped them).
TEST(ConnectHang, AttachesThatGotNoAnswerRefuseOthersUntilTheDatabaseAnswersOneTriedMeanwhile) {
  auto server = test::testServer();
  if (!server) GTEST_SKIP() << test::kNoServerReason;
  HeldServer s(*server);
  s.held.connectTimeoutSeconds = 1;
  constexpr int kUnanswered = 64;
  auto openAtOnce = [&](int n) {
    std::vector<Failed> got(n);
    std::vector<std::thread> callers;
    for (int i = 0; i < n; ++i) callers.emplace_back([&, i] { got[i] = failedOpen(s.held); });
    for (auto& t : callers) t.join();
    return got;
  };
  for (const Failed& f : openAtOnce(kUnanswered))
    EXPECT_EQ(f.message, "O banco de dados não respondeu à conexão em 1 s.");
  // Their attaches ended with their cut connections: no thread waits on them.
  EXPECT_TRUE(joinBoundedCalls(2s));

  // One attach at a time is still tried; the others fail at once meanwhile.
  const std::string refusal =
      "O banco de dados não respondeu às últimas 64 conexões: só uma por vez é tentada até que responda.";
  for (int round = 0; round < 2; ++round) {
    std::optional<Failed> tried;
    std::thread trying([&] { tried = failedOpen(s.held); });
    while (s.relay.connections() < static_cast<size_t>(kUnanswered + round + 1)) std::this_thread::sleep_for(5ms);
    for (const Failed& f : openAtOnce(8)) {
      EXPECT_EQ(f.message, refusal);
      EXPECT_TRUE(f.markedUnavailable);
      EXPECT_LT(f.took, 500ms);
    }
    trying.join();
    EXPECT_EQ(tried->message, "O banco de dados não respondeu à conexão em 1 s.");
  }
  EXPECT_EQ(s.relay.connections(), static_cast<size_t>(kUnanswered + 2)) << "the refused ones were never tried";
  // Other databases are not refused.
  EXPECT_EQ(Attachment::open(s.direct)->query("SELECT 9 FROM RDB$DATABASE").at(0, 0), Value(9));

  // The first attach the database answers lets every other through again.
  s.relay.passNewConnections();
  s.held.connectTimeoutSeconds = 10;  // a loaded machine may take over a second to answer eight
  EXPECT_EQ(Attachment::open(s.held)->query("SELECT 10 FROM RDB$DATABASE").at(0, 0), Value(10));
  std::vector<std::thread> callers;
  std::atomic<int> opened{0};
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([&] {
      try {
        if (Attachment::open(s.held)->query("SELECT 11 FROM RDB$DATABASE").at(0, 0) == Value(11)) ++opened;
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(opened.load(), 8);
  EXPECT_TRUE(joinBoundedCalls(2s));
  EXPECT_EQ(connectionFilesInUse(), 0u);
}

}  // namespace
}  // namespace ov::db
