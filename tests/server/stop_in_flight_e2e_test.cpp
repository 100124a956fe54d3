// A server stopped in the middle of everything: requests waiting on the
// database, a body half sent, idle connections, log lines and client
// messages waiting on peers that do not answer, and background jobs (an
// adjustment and an asynchronous statement in the database, a test-protocol
// loop). Every stop ends cleanly and before the test's SIGKILL (the stop's
// own check, tests/support/server_process.cpp), and nothing of the stopped
// server still runs in the database.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/text/jose.h"
#include "platform/core/json.h"
#include "tests/support/fake_peer.h"
#include "tests/support/raw_client.h"
#include "tests/support/server_with_database.h"

namespace ov::stop_in_flight_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kExecute = "/api/v1/ombrial/execute/";
// Runs until something ends it; no statement time-out is set below.
const std::string kBusy = "EXECUTE BLOCK AS DECLARE I BIGINT = 0; BEGIN WHILE (I < 100000000000) DO I = I + 1; END";

// Statements running in the database for other attachments than the
// caller's, that loop (the busy statement, the adjustment's procedure).
int64_t loopsRunning(const test::ServerWithDatabase& server) {
  // A new attachment each time: the monitoring tables hold still within a
  // transaction.
  return server.attach()
      ->query("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
              "AND (MON$SQL_TEXT CONTAINING 'WHILE' OR MON$SQL_TEXT CONTAINING 'SP_AJUSTA_PARC_DETALHES_ACORDO')")
      .at(0, 0)
      .asInt64();
}

template <class Pred>
bool waitFor(Pred pred, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return pred();
}

TEST(StopInFlightE2e, AStopInTheMiddleOfEverythingEndsCleanlyEachTime) {
  test::FakePeer silent;  // the log store and the message hub: they never answer in time
  silent.setDefault(test::PeerReply{.delay = 60s});
  test::ServerWithDatabaseOptions options{"bsy", "HASH-BSY"};
  options.settings = {{"LogStoreAddress", silent.baseUrl()},
                      {"MessageHubAddress", silent.baseUrl()},
                      {"DbStatementTimeoutSeconds", "0"},
                      {"AdjustmentStopWaitSeconds", "1"}};
  test::ServerWithDatabase server(options);
  if (!server.createDatabase()) GTEST_SKIP() << test::kNoServerReason;

  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    server.startServer();
    ASSERT_FALSE(server.token.empty()) << server.auth.body << server.process->output();
    const uint16_t port = server.process->port();
    const std::string bearer = "Bearer " + server.token;
    const std::string busyBody = Json{{"command", jose::base64Encode(kBusy)}}.dump();

    std::vector<std::unique_ptr<test::RawClient>> idle;
    for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<test::RawClient>(port));
    test::RawClient halfBody(port);
    halfBody.send("POST " + kExecute + " HTTP/1.1\r\nHost: x\r\nAuthorization: " + bearer +
                  "\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n{\"command\":");

    // Two requests wait on the database on handler threads.
    std::vector<std::thread> requests;
    for (int i = 0; i < 2; ++i)
      requests.emplace_back([&] {
        try {
          server.call("POST", kExecute, {{"type", "edtExecute"}, {"useSocket", "false"}}, busyBody);
        } catch (const std::exception&) {
          // Cut by the stop: what matters is how the server ends.
        }
      });
    // Background work: a statement of its own, an adjustment, a loop.
    EXPECT_EQ(server.call("POST", kExecute, {{"type", "edtExecute"}, {"useSocket", "true"}}, busyBody).status, 200);
    EXPECT_EQ(server.call("GET", "/api/v1/ombrial/vorla/acordo/detalhesacordoparcdividas/999").status, 200);
    EXPECT_EQ(server.call("GET", "/testProtocol").status, 200);
    EXPECT_TRUE(waitFor([&] { return loopsRunning(server) >= 4; }, 30s)) << server.process->output();
    EXPECT_TRUE(silent.waitForRequests(1)) << "no log line in flight";

    // Fails the test unless it ends cleanly, and long before the calls it
    // cut short (a minute) would have ended.
    server.process->stop(10s);
    for (auto& t : requests) t.join();
    const std::string out = server.process->output();
    EXPECT_NE(out.find("- Stopping Server"), std::string::npos) << out;
    EXPECT_TRUE(waitFor([&] { return loopsRunning(server) == 0; }, 15s)) << "still running in the database";
    silent.clearRequests();
  }
}

}  // namespace
}  // namespace ov::stop_in_flight_test
