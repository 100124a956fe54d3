// A database server that hangs (its process frozen with SIGSTOP) while the
// server opens connections to it, under load: 50 clients list a table and
// 10 sign in, each in a loop, beside 200 idle connections. Frozen before
// the server starts, during its start, while the first attachments are
// being opened or once they are all open, and stopped soon after or long
// after: every stop ends with status 0 within the connect time-out and the
// stop's grace, and every request sent meanwhile is answered. Resumed
// instead of stopped, the server lists again without a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/private_firebird.h"
#include "tests/support/raw_client.h"
#include "tests/support/server_with_database.h"
#include "tests/support/stalling_relay.h"

namespace ov::hung_database_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kList = "/api/v2/ombrial/vorla/kov_prefeitura/";
constexpr int kConnectTimeoutSeconds = 8;
// The stop's own grace: a second for the requests, two for its own work.
constexpr auto kStopGrace = 3s;
// What a busy machine may add to a bound.
constexpr auto kMargin = 2s;

struct Call {
  bool login = false;
  Clock::time_point sent;
  Clock::duration took{};
  int status = 0;  // 0: no answer
  std::string body;
};

// How many clients list, sign in, or hold a connection and send nothing.
struct Clients {
  int listing = 50;
  int signingIn = 10;
  int idle = 200;
};

// Clients that call the server in loops until stopped; each call on a
// connection of its own, whose refusal (nothing listening) is not a call.
class Load {
 public:
  Load(uint16_t port, std::string bearer, std::string basic, Clients clients = {}) : port_(port) {
    const std::string end = "Connection: close\r\n\r\n";
    list_ = "GET " + kList + " HTTP/1.1\r\nHost: x\r\nAuthorization: " + bearer + "\r\n" + end;
    login_ = "GET /api/v1/ombrial/auth HTTP/1.1\r\nHost: x\r\nAuthorization: " + basic + "\r\n" + end;
    for (int i = 0; i < clients.listing; ++i) threads_.emplace_back([this] { loop(list_); });
    for (int i = 0; i < clients.signingIn; ++i) threads_.emplace_back([this] { loop(login_); });
    if (clients.idle > 0) threads_.emplace_back([this, n = clients.idle] { holdIdle(n); });
  }
  ~Load() { finish(); }

  // Stops the loops once their calls have ended.
  void finish() {
    stopping_ = true;
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void loop(const std::string& request) {
    while (!stopping_) {
      test::RawClient client(port_);
      if (!client.connected()) {
        std::this_thread::sleep_for(20ms);
        continue;
      }
      Call c;
      c.login = &request == &login_;
      c.sent = Clock::now();
      if (client.send(request)) {
        const std::string answer = client.receiveToEnd(60s).bytes;
        c.status = test::rawStatus(answer);
        c.body = test::rawBody(answer);
      }
      c.took = Clock::now() - c.sent;
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(c));
    }
  }
  // Connections that send nothing, opened again when closed.
  void holdIdle(int n) {
    std::vector<std::unique_ptr<test::RawClient>> idle(static_cast<size_t>(n));
    while (!stopping_) {
      for (auto& c : idle)
        if (!c || !c->connected() || c->closedByServer(0ms)) c = std::make_unique<test::RawClient>(port_);
      std::this_thread::sleep_for(100ms);
    }
  }

  uint16_t port_;
  std::string list_, login_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<std::thread> threads_;
};

// Every call sent before the stop has its answer; the calls sent in its
// last moment may meet a listener already closed.
void expectAnswered(const std::vector<Call>& calls, Clock::time_point stopAt) {
  int unanswered = 0;
  for (const auto& c : calls)
    if (c.status == 0 && c.sent < stopAt - 100ms) ++unanswered;
  EXPECT_EQ(unanswered, 0) << "of " << calls.size() << " calls";
}

// How many calls got each status, with a body of each, for failure messages.
std::string tally(const std::vector<Call>& calls) {
  std::map<int, std::pair<int, std::string>> by;
  for (const auto& c : calls) {
    auto& [n, body] = by[c.status];
    ++n;
    body = c.body.substr(0, 300);
  }
  std::string out;
  for (const auto& [status, seen] : by)
    out += "\n" + std::to_string(status) + " x" + std::to_string(seen.first) + ": " + seen.second;
  return out;
}

bool outputHas(const test::ServerWithDatabase& server, const std::string& text, std::chrono::seconds within) {
  const auto end = Clock::now() + within;
  while (Clock::now() < end) {
    if (server.process->output().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

class HungDatabaseE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::testServer()) GTEST_SKIP() << test::kNoServerReason;
    fb.start();
    test::ServerWithDatabaseOptions o{"hng", "HASH-HNG"};
    o.firebird = fb.server;
    server = std::make_unique<test::ServerWithDatabase>(o);
    // The first sign-in creates the database user, which a busy machine may
    // take longer than the time-outs below for: it runs without them.
    ASSERT_TRUE(server->start());
    ASSERT_FALSE(server->token.empty()) << server->auth.body << server->process->output();
    bearer = "Bearer " + server->token;  // the same keys sign it for every later start
    server->options.settings["DbConnectTimeoutSeconds"] = std::to_string(kConnectTimeoutSeconds);
    server->options.settings["DbStatementTimeoutSeconds"] = std::to_string(kConnectTimeoutSeconds);
    server->options.settings["DbPoolWaitSeconds"] = std::to_string(kConnectTimeoutSeconds);
  }

  // SIGTERM: the process must end cleanly within the connect time-out and
  // the grace (ServerProcess::stop fails the test otherwise).
  Clock::time_point stopServer() {
    const auto at = Clock::now();
    server->process->stop(std::chrono::seconds(kConnectTimeoutSeconds) + kStopGrace + kMargin);
    return at;
  }

  test::PrivateFirebirdServer fb;
  std::unique_ptr<test::ServerWithDatabase> server;
  std::string bearer;
};

TEST_F(HungDatabaseE2e, AStopEndsInTimeWhenTheDatabaseHangsAtAnyMoment) {
  enum class Freeze { BeforeStart, DuringStart, WhileOpening, AllOpen };
  struct Round {
    const char* name;
    Freeze freeze;
    std::chrono::milliseconds stopAfter;  // from the freeze
  };
  const Round rounds[] = {
      {"frozen before the start, stopped during it", Freeze::BeforeStart, 300ms},
      {"frozen before the start, stopped once it gave up", Freeze::BeforeStart, 10s},
      {"frozen during the start", Freeze::DuringStart, 300ms},
      {"frozen while the first attachments open, stopped soon", Freeze::WhileOpening, 300ms},
      {"frozen while the first attachments open, stopped late", Freeze::WhileOpening, 10s},
      {"frozen with every attachment open, stopped soon", Freeze::AllOpen, 300ms},
      {"frozen with every attachment open, stopped late", Freeze::AllOpen, 10s},
  };
  for (const Round& r : rounds) {
    SCOPED_TRACE(r.name);
    Clock::time_point frozenAt;
    auto freeze = [&] {
      fb.freeze();
      frozenAt = Clock::now();
    };
    if (r.freeze == Freeze::BeforeStart) {
      freeze();
      server->launchServer();
      // Stopped once the program runs (its first line is written), not
      // while the system still loads it.
      ASSERT_TRUE(outputHas(*server, "\n", 30s)) << server->process->output();
    } else if (r.freeze == Freeze::DuringStart) {
      server->launchServer();
      // The banner comes as the first attachments are being opened.
      ASSERT_TRUE(outputHas(*server, "Server rodando na porta", 30s)) << server->process->output();
      freeze();
    } else {
      server->startServer();
    }
    auto load = std::make_unique<Load>(server->process->port(), bearer, server->basicAuthorization());
    if (r.freeze == Freeze::WhileOpening) {
      std::this_thread::sleep_for(50ms);
      freeze();
    } else if (r.freeze == Freeze::AllOpen) {
      std::this_thread::sleep_for(1500ms);
      freeze();
    }
    std::this_thread::sleep_until(frozenAt + r.stopAfter);
    const auto stoppedAt = stopServer();
    load->finish();
    expectAnswered(load->calls(), stoppedAt);
    fb.resume();
  }
}

TEST_F(HungDatabaseE2e, RequestsGetTheirAnswerInTimeAndListsComeBackOnceTheDatabaseResumes) {
  // Statements that get no answer are cut soon, so the requests after them
  // wait on new connections, until the connect time-out.
  server->options.settings["DbStatementTimeoutSeconds"] = "2";
  server->startServer();
  Load load(server->process->port(), bearer, server->basicAuthorization());
  std::this_thread::sleep_for(1500ms);
  fb.freeze();
  const auto frozenAt = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(kConnectTimeoutSeconds) + 6s);
  fb.resume();
  const auto resumedAt = Clock::now();

  // A list answers again, without a restart.
  test::HttpResult again;
  while (Clock::now() - resumedAt < 20s) {
    again = server->call("GET", kList);
    if (again.status == 200) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(again.status, 200) << again.body;
  load.finish();

  // Every call was answered; one that waited on a connection being opened
  // got its 503 within the connect time-out.
  const auto calls = load.calls();
  expectAnswered(calls, Clock::now());
  int waitedOnConnect = 0;
  for (const auto& c : calls) {
    if (c.sent < frozenAt || c.body.find("não respondeu à conexão") == std::string::npos) continue;
    ++waitedOnConnect;
    EXPECT_EQ(c.status, 503) << c.body;
    EXPECT_LT(c.took, std::chrono::seconds(kConnectTimeoutSeconds) + kMargin) << c.body;
  }
  EXPECT_GT(waitedOnConnect, 0) << "no call waited on a connection being opened; answers: " << tally(calls);
  stopServer();
}

// A private Firebird server, and the server on a database of it, reached
// through a relay that lets everything through until told otherwise.
class LostDatabaseE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::testServer()) GTEST_SKIP() << test::kNoServerReason;
    fb.start();
  }
  // Starts the server and signs in.
  void startBehindRelay(const std::string& prefix, const std::string& hash) {
    relay = std::make_unique<test::StallingRelay>(static_cast<uint16_t>(fb.server.port), INT_MAX);
    test::ServerWithDatabaseOptions o{prefix, hash};
    o.firebird = fb.server;
    o.firebird->port = relay->port();
    server = std::make_unique<test::ServerWithDatabase>(o);
    ASSERT_TRUE(server->start());
    ASSERT_FALSE(server->token.empty()) << server->auth.body << server->process->output();
  }

  test::PrivateFirebirdServer fb;
  std::unique_ptr<test::StallingRelay> relay;
  std::unique_ptr<test::ServerWithDatabase> server;
};

// The database stops answering, behind a relay that holds its answers (a
// new connection still gets its first one), while clients list and sign in.
// Then it answers new connections again, while the ones it held stay silent
// for ever: what the server sees when a firewall drops the flows of a
// database that hung, or its host is reset. Nothing tells the client
// library those connections are gone, yet the server's refusal ends with
// the hang: lists answer 200 again soon after.
TEST_F(LostDatabaseE2e, ARefusalNeverOutlivesTheDatabase) {
  ASSERT_NO_FATAL_FAILURE(startBehindRelay("lost", "HASH-LOST"));
  server->options.settings["DbConnectTimeoutSeconds"] = "5";
  server->options.settings["DbStatementTimeoutSeconds"] = "2";
  server->startServer();
  ASSERT_FALSE(server->token.empty()) << server->auth.body << server->process->output();

  Load load(server->process->port(), "Bearer " + server->token, server->basicAuthorization(), {60, 4, 0});
  std::this_thread::sleep_for(1500ms);
  relay->hold(1);
  const auto heldAt = Clock::now();
  std::this_thread::sleep_for(25s);
  relay->passNewConnections();
  const auto backAt = Clock::now();
  std::this_thread::sleep_for(25s);
  load.finish();

  const auto calls = load.calls();
  expectAnswered(calls, Clock::now());
  int refusedWhileHeld = 0;
  std::vector<Call> after;
  for (const auto& c : calls) {
    if (c.sent > heldAt + 1s && c.sent < backAt && c.status == 503) ++refusedWhileHeld;
    if (c.sent >= backAt + 15s) after.push_back(c);
  }
  EXPECT_GT(refusedWhileHeld, 0) << "the database never looked hung; answers: " << tally(calls);
  int wrong = 0;
  for (const auto& c : after) wrong += c.status != (c.login ? 201 : 200);
  EXPECT_EQ(wrong, 0) << "of " << after.size() << " calls from 15 s after it came back:" << tally(after);
  EXPECT_GT(after.size(), 100u) << tally(after);
  server->process->stop(std::chrono::seconds(5) + kStopGrace + kMargin);
}

// The database server is stopped as a restart for maintenance does
// (SIGTERM: it shuts its connections down) while 60 clients list, and
// started again on its port a few seconds later. A statement cut by the
// shutdown is the database's failure, never the request's: every list
// answers 200 or 503, and lists answer 200 again soon after its return.
TEST_F(LostDatabaseE2e, AListCutByTheDatabasesShutdownIsAnswered503) {
  test::ServerWithDatabaseOptions o{"restart", "HASH-RESTART"};
  o.firebird = fb.server;
  test::ServerWithDatabase direct(o);
  ASSERT_TRUE(direct.start());
  ASSERT_FALSE(direct.token.empty()) << direct.auth.body << direct.process->output();

  Load load(direct.process->port(), "Bearer " + direct.token, direct.basicAuthorization(), {60, 0, 0});
  std::this_thread::sleep_for(2s);
  fb.stop();
  std::this_thread::sleep_for(3s);
  fb.startAgain();
  const auto backAt = Clock::now();
  std::this_thread::sleep_for(15s);
  load.finish();

  const auto calls = load.calls();
  expectAnswered(calls, Clock::now());
  int wrong = 0, after = 0, wrongAfter = 0;
  for (const auto& c : calls) {
    wrong += c.status != 200 && c.status != 503;
    if (c.sent >= backAt + 10s) {
      ++after;
      wrongAfter += c.status != 200;
    }
  }
  EXPECT_EQ(wrong, 0) << tally(calls);
  EXPECT_EQ(wrongAfter, 0) << "of " << after << " lists from 10 s after its return";
  EXPECT_GT(after, 100);
  direct.process->stop();
}

// The database server answers, only slower than any call can use: from some
// moment on its answers come one byte every 500 ms on each connection (a
// link that drops nearly every packet, a server swapping), while 100
// clients list in loops for 45 s and another asks for the memory figures
// once a second. It answers, so it is never taken for one that sends
// nothing; yet the routes without database work answer as when it is idle,
// every list gets its answer within its bounds, and the server stops
// cleanly.
TEST_F(LostDatabaseE2e, RoutesWithoutDatabaseWorkAnswerBesideADatabaseThatCrawls) {
  ASSERT_NO_FATAL_FAILURE(startBehindRelay("crawl", "HASH-CRAWL"));
  const uint16_t port = server->process->port();

  auto load = std::make_unique<Load>(port, "Bearer " + server->token, server->basicAuthorization(), Clients{100, 0, 0});
  std::this_thread::sleep_for(1500ms);
  relay->trickleAnswers(500ms);
  std::vector<Clock::duration> memory;
  std::string slowest;
  const auto end = Clock::now() + 45s;
  while (Clock::now() < end) {
    const auto asked = Clock::now();
    test::RawClient client(port);
    client.send("GET /diag/memory HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string answer = client.receiveToEnd(60s).bytes;
    memory.push_back(Clock::now() - asked);
    if (test::rawStatus(answer) != 200) slowest = answer.substr(0, 300);
    std::this_thread::sleep_until(asked + 1s);
  }
  load->finish();

  EXPECT_EQ(slowest, "") << "an answer of /diag/memory that was not 200";
  int late = 0;
  for (const auto& took : memory) late += took > 2s;
  EXPECT_EQ(late, 0) << "of " << memory.size() << " answers of /diag/memory came after 2 s, the slowest after "
                     << std::chrono::duration_cast<std::chrono::milliseconds>(
                            *std::max_element(memory.begin(), memory.end()))
                            .count()
                     << " ms";
  const auto calls = load->calls();
  int unanswered = 0, overlong = 0, wrong = 0;
  for (const auto& c : calls) {
    unanswered += c.status == 0;
    overlong += c.took > 45s;
    wrong += c.status != 0 && c.status != 200 && c.status != 503;
  }
  EXPECT_EQ(unanswered, 0) << tally(calls);
  EXPECT_EQ(overlong, 0) << tally(calls);
  EXPECT_EQ(wrong, 0) << tally(calls);
  server->process->stop(std::chrono::seconds(15) + kStopGrace + kMargin);
}

}  // namespace
}  // namespace ov::hung_database_test
