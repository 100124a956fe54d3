// What one client holds never refuses everyone else. Against the real server
// with its database: bodies announced and never sent, or sent a byte a
// second, hold none of the body budget; connections opened and left idle
// make room for other clients' requests. Meanwhile other clients' saves and
// lists are read and answered as usual.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/open_files.h"
#include "tests/support/idle_crowd.h"
#include "tests/support/private_firebird.h"
#include "tests/support/raw_client.h"
#include "tests/support/server_with_database.h"

namespace ov::greedy_clients_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::IdleCrowd;
using test::RawClient;

const std::string kOlp = "/api/v2/ombrial/vorla/kov_ola_parcelas/";
const std::string kList = "/api/v2/ombrial/vorla/kov_prefeitura/";

std::string instalment(int number) {
  return Json{{"olpNumero", number}, {"cipCodigo", 2}, {"cipAno", 2025}, {"olaCodigo", 3}, {"olpValor", 10},
              {"olpCodigodebarras", "8160000"}}
      .dump();
}

std::string head(const std::string& method, const std::string& target, size_t length,
                 const std::string& authorization = {}) {
  std::string h = method + " " + target + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
                  "Content-Length: " + std::to_string(length) + "\r\n";
  if (!authorization.empty()) h += "Authorization: " + authorization + "\r\n";
  return h + "\r\n";
}

// A client that keeps one connection going: it sends `request`, then a byte
// every `every` when set, and opens it again whenever the server ends it.
class Hog {
 public:
  Hog(uint16_t port, std::string request, std::chrono::milliseconds every = 0ms)
      : thread_([this, port, request = std::move(request), every] {
          while (!stop_) {
            RawClient client(port);
            ++connections_;
            if (!client.send(request)) continue;
            while (!stop_) {
              if (client.closedByServer(every > 0ms ? every : 100ms)) break;
              if (every > 0ms && !client.send("{")) break;
            }
            // Not a tight loop when the server answers at once.
            std::this_thread::sleep_for(20ms);
          }
        }) {}
  ~Hog() {
    stop_ = true;
    thread_.join();
  }
  int connections() const { return connections_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Bodies announced whole in their headers and never sent, anonymous, on a
// public route that takes a body and on one that takes none; bodies sent a
// byte a second with a valid token. Each of these, many at once, used to
// hold the whole body budget. Ordinary saves sent meanwhile are read and
// answered as usual, never 503.
TEST(GreedyClientsE2e, AnnouncedOrTrickledBodiesNeverRefuseOthersSaves) {
  test::ServerWithDatabase server{test::ServerWithDatabaseOptions{"greedy", "HASH-GREEDY"}};
  if (!server.start()) GTEST_SKIP() << test::kNoServerReason;
  ASSERT_FALSE(server.token.empty()) << server.auth.body << server.process->output();
  const uint16_t port = server.process->port();

  struct Case {
    const char* name;
    int clients;
    std::string request;
    std::chrono::milliseconds every;  // a byte this often; 0: nothing after the headers
  };
  const Case cases[] = {
      {"update notices of 16 MB", 5, head("POST", "/notifyUpdate", 16u << 20), 0ms},
      {"client messages of 1 MB", 70, head("POST", "/api/v1/ombrial/wsMessage", 1u << 20), 0ms},
      {"memory figures with 16 MB", 5, head("GET", "/diag/memory", 16u << 20), 0ms},
      {"saves of 16 MB a byte a second", 4, head("POST", kOlp, 16u << 20, "Bearer " + server.token), 1000ms},
  };
  int number = 0;
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<Hog>> hogs;
    for (int i = 0; i < c.clients; ++i) hogs.push_back(std::make_unique<Hog>(port, c.request, c.every));
    std::this_thread::sleep_for(1s);  // their headers are in
    std::vector<test::HttpResult> saves;
    for (int i = 0; i < 20; ++i) {
      saves.push_back(server.call("POST", kOlp, {}, instalment(++number)));
      std::this_thread::sleep_for(200ms);
    }
    hogs.clear();
    for (size_t i = 0; i < saves.size(); ++i)
      EXPECT_EQ(saves[i].status, 200) << c.name << ", save " << i << ": " << saves[i].body;
  }
  EXPECT_EQ(server.attach()->query("SELECT COUNT(*) FROM KOV_OLA_PARCELAS").at(0, 0).asInt64(), number);
}

// A byte a second is far below the rate a body must keep: the server ends
// such a connection within seconds instead of holding it for its whole read
// time-out.
TEST(GreedyClientsE2e, ATrickledBodyEndsItsConnection) {
  test::ServerWithDatabase server{test::ServerWithDatabaseOptions{"trickle", "HASH-TRICKLE"}};
  if (!server.start()) GTEST_SKIP() << test::kNoServerReason;
  ASSERT_FALSE(server.token.empty()) << server.auth.body << server.process->output();
  RawClient client(server.process->port());
  ASSERT_TRUE(client.send(head("POST", kOlp, 16u << 20, "Bearer " + server.token)));
  const auto start = Clock::now();
  bool closed = false;
  while (!closed && Clock::now() - start < 25s) {
    closed = client.closedByServer(1000ms);
    if (!closed && !client.send("{")) closed = true;
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(Clock::now() - start, 20s);
}

struct Call {
  const char* what;
  int status;
  std::chrono::milliseconds took;
};

// A client on 127.0.0.2 asks `count` times for the memory figures (no
// database work) and for an authenticated list, in turn, one at a time.
std::vector<Call> callsFromAnother(const test::ServerWithDatabase& server, int count) {
  const std::vector<std::pair<std::string, std::string>> bearer{{"Authorization", "Bearer " + server.token}};
  std::vector<Call> calls;
  auto call = [&](const char* what, const std::string& target, bool withToken) {
    const auto t0 = Clock::now();
    int status = -1;
    try {
      status = test::httpCall(server.process->port(), "GET", target, withToken ? bearer : decltype(bearer){}, {},
                              "127.0.0.1", "127.0.0.2")
                   .status;
    } catch (const std::exception&) {
    }
    calls.push_back({what, status, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0)});
  };
  for (int i = 0; i < count; ++i) {
    call("memory", "/diag/memory", false);
    call("list", kList, true);
  }
  return calls;
}

// How long the slowest of `calls` took.
std::chrono::milliseconds slowest(const std::vector<Call>& calls) {
  std::chrono::milliseconds most{0};
  for (const auto& c : calls) most = std::max(most, c.took);
  return most;
}

// Each call of the crowded run answered 200, none held up the way a server
// holding it until a time-out would: past a few seconds, and past many times
// the slowest of the same calls without the crowd, so that a busy test
// machine, which slows both, is not taken for a fault.
void expectAnsweredAtOnce(const std::vector<Call>& calls, const std::vector<Call>& alone) {
  const auto bound = std::max<std::chrono::milliseconds>(5000ms, 10 * slowest(alone));
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].status, 200) << calls[i].what << " " << i;
    EXPECT_LT(calls[i].took, bound) << calls[i].what << " " << i << "; alone, the slowest took "
                                    << slowest(alone).count() << " ms";
  }
}

// One client opens 1,100 connections, sends nothing on them and opens each
// again as soon as the server closes it; the server's cap is 1,000, or less
// where its open-file limit cannot hold so many. Another client (another
// loopback address) is answered meanwhile, at once, on a route without
// database work and on an authenticated list. Under the open-file limits a
// deployment meets: Debian gives a shell or a service a soft limit of 1,024
// with a higher hard one, which the server raises; with both at 1,024 the
// cap comes down to fit, and the terminal says so once.
TEST(GreedyClientsE2e, IdleConnectionsOfOneClientNeverRefuseAnother) {
  // The thousands of connections these tests open need this process's hard
  // limit too.
  const size_t hard = raiseOpenFileLimit();
  ASSERT_GE(hard, 4096u) << "this test needs 1,100 connections on each side";
  const std::string prlimit = "/usr/bin/prlimit";
  ASSERT_EQ(::access(prlimit.c_str(), X_OK), 0) << "prlimit (util-linux) is needed";
  struct Case {
    const char* name;
    std::vector<std::string> launcher;
    bool capComesDown;
  };
  const Case cases[] = {
      {"this machine's limit", {}, false},
      {"soft 1024, hard higher", {prlimit, "--nofile=1024:" + std::to_string(hard), "--"}, false},
      {"soft and hard 1024", {prlimit, "--nofile=1024:1024", "--"}, true},
  };
  const std::string capLine = "Conexões simultâneas limitadas a ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ServerWithDatabaseOptions options{"idle", "HASH-IDLE"};
    options.launcher = c.launcher;
    test::ServerWithDatabase server{options};
    if (!server.start()) GTEST_SKIP() << test::kNoServerReason;
    ASSERT_FALSE(server.token.empty()) << server.auth.body << server.process->output();

    const std::vector<Call> alone = callsFromAnother(server, 5);
    long reopened = 0;
    std::vector<Call> calls;
    {
      IdleCrowd crowd(server.process->port(), 1100, [](size_t) { return std::string(); });
      calls = callsFromAnother(server, 10);
      reopened = crowd.reopened();
    }
    expectAnsweredAtOnce(calls, alone);
    // The cap was full: the greedy client's connections were closed to make
    // room, and it opened them again.
    EXPECT_GT(reopened, 0);
    // Idle, the server answers as before.
    EXPECT_EQ(server.call("GET", kList).status, 200);
    const std::string out = server.process->output();
    const size_t said = out.find(capLine);
    if (c.capComesDown) {
      ASSERT_NE(said, std::string::npos) << out;
      EXPECT_EQ(out.find(capLine, said + 1), std::string::npos) << "once: " << out;
      EXPECT_NE(out.find("pelo limite de arquivos abertos do processo (1024)", said), std::string::npos) << out;
    } else {
      EXPECT_EQ(said, std::string::npos) << out;
    }
  }
}

// A burst of whole requests past the cap: 1,500 connections of one client,
// each sending an authenticated list as soon as it is open. A request that
// has arrived never makes room for another: each one is answered, 200 or
// 503, none closed unanswered.
TEST(GreedyClientsE2e, ABurstOfWholeRequestsPastTheCapIsAnsweredEveryOne) {
  ASSERT_GE(raiseOpenFileLimit(), 4096u) << "this test needs 1,500 connections on each side";
  if (!test::testServer()) GTEST_SKIP() << test::kNoServerReason;
  // A thousand lists at once would slow every other test's database work on
  // the shared server.
  test::PrivateFirebirdServer fb;
  fb.start();
  test::ServerWithDatabaseOptions options{"burst", "HASH-BURST"};
  options.firebird = fb.server;
  test::ServerWithDatabase server{options};
  ASSERT_TRUE(server.start());
  ASSERT_FALSE(server.token.empty()) << server.auth.body << server.process->output();
  const std::string request =
      "GET " + kList + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + server.token + "\r\n\r\n";

  constexpr size_t kBurst = 1500;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (size_t i = 0; i < kBurst; ++i) {
    clients.push_back(std::make_unique<RawClient>(server.process->port()));
    ASSERT_TRUE(clients.back()->connected()) << i;
    clients.back()->send(request);
  }
  std::vector<std::string> answers(kBurst);
  std::vector<bool> done(kBurst, false);
  size_t left = kBurst;
  const auto deadline = Clock::now() + 90s;
  std::vector<pollfd> fds;
  std::vector<size_t> which;
  char buffer[65536];
  while (left > 0 && Clock::now() < deadline) {
    fds.clear();
    which.clear();
    for (size_t i = 0; i < kBurst; ++i)
      if (!done[i]) {
        fds.push_back(pollfd{clients[i]->fd(), POLLIN, 0});
        which.push_back(i);
      }
    if (::poll(fds.data(), fds.size(), 200) <= 0) continue;
    for (size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      const size_t i = which[k];
      const ssize_t n = ::recv(fds[k].fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        answers[i].append(buffer, static_cast<size_t>(n));
      } else {
        done[i] = true;
        --left;
      }
    }
  }
  EXPECT_EQ(left, 0u) << "connections still open";
  std::map<int, size_t> statuses;
  for (size_t i = 0; i < kBurst; ++i) {
    const int status = test::rawStatus(answers[i]);
    ++statuses[status];
    EXPECT_TRUE(status == 200 || status == 503) << "connection " << i << ": " << answers[i].substr(0, 200) << " "
                                                << test::rawBody(answers[i]).substr(0, 400);
  }
  EXPECT_GT(statuses[200], 0u);
  for (const auto& [status, count] : statuses) std::cout << "HTTP " << status << ": " << count << "\n";
}

// What a client sending whole requests got: how many were answered, by
// status, and how many ended with no answer at all (closed or reset).
struct Outcomes {
  std::map<int, size_t> answered;
  size_t unanswered = 0;
  std::string example;  // one unanswered ending, as it came
};

// A client on 127.0.0.2 sends `total` requests, `atATime` connections at
// once, as an event-driven client does: it opens its connections without
// waiting for them, writes each request whole in one send as soon as its
// connection is open, and reads each answer to the end.
Outcomes sendAtOnce(uint16_t port, const std::string& request, size_t total, size_t atATime) {
  struct Pending {
    int fd = -1;
    bool sent = false;
    std::string got;
  };
  Outcomes out;
  auto finish = [&out](Pending& p, bool reset) {
    const int status = test::rawStatus(p.got);
    const bool refusal = status == 503 && p.got.find("Too many connections") != std::string::npos;
    if (status == 200 || refusal) {
      ++out.answered[status];
    } else {
      ++out.unanswered;
      if (out.example.empty()) out.example = (reset ? "reset after: " : "ended after: ") + p.got.substr(0, 200);
    }
    ::close(p.fd);
    p = Pending{};
  };
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<Pending> open(atATime);
  std::vector<pollfd> fds(atATime);
  size_t started = 0, done = 0;
  const auto deadline = Clock::now() + 120s;
  char buffer[65536];
  while (done < total && Clock::now() < deadline) {
    for (auto& p : open) {
      if (p.fd >= 0 || started == total) continue;
      p.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::bind(p.fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
      ::connect(p.fd, reinterpret_cast<sockaddr*>(&to), sizeof to);  // EINPROGRESS
      ++started;
    }
    for (size_t i = 0; i < open.size(); ++i)
      fds[i] = pollfd{open[i].fd, static_cast<short>(open[i].sent ? POLLIN : POLLOUT), 0};
    if (::poll(fds.data(), fds.size(), 200) <= 0) continue;
    for (size_t i = 0; i < open.size(); ++i) {
      Pending& p = open[i];
      if (p.fd < 0 || fds[i].revents == 0) continue;
      if (!p.sent) {
        p.sent = true;
        if (::send(p.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
          finish(p, true);
          ++done;
        }
        continue;
      }
      const ssize_t n = ::recv(p.fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        p.got.append(buffer, static_cast<size_t>(n));
        continue;
      }
      finish(p, n < 0);
      ++done;
    }
  }
  out.unanswered += total - done;
  for (auto& p : open)
    if (p.fd >= 0) ::close(p.fd);
  return out;
}

// 1,100 clients, each on its own loopback address, hold one idle connection
// each and open it again whenever it is closed: as many addresses holding as
// many connections. Another client sends whole authenticated lists, one
// connection at a time and many at once: its requests are answered, every
// one, however many it has in flight (which never count as connections
// waiting on it).
TEST(GreedyClientsE2e, IdleConnectionsOfManyAddressesGiveWayToOneThatSendsAtOnce) {
  ASSERT_GE(raiseOpenFileLimit(), 4096u) << "this test needs 1,100 connections on each side";
  test::ServerWithDatabase server{test::ServerWithDatabaseOptions{"addresses", "HASH-ADDRESSES"}};
  if (!server.start()) GTEST_SKIP() << test::kNoServerReason;
  ASSERT_FALSE(server.token.empty()) << server.auth.body << server.process->output();
  const uint16_t port = server.process->port();
  const std::string list = "GET " + kList + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + server.token + "\r\n\r\n";
  const std::vector<Call> alone = callsFromAnother(server, 5);
  struct Case {
    size_t atATime, total;
  };
  const Case cases[] = {{8, 320}, {100, 1000}};
  long reopened = 0;
  {
    // 127.1.0.1 and up: none of them the caller's 127.0.0.2.
    IdleCrowd crowd(port, 1100, [](size_t i) {
      return "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    });
    expectAnsweredAtOnce(callsFromAnother(server, 10), alone);
    for (const auto& c : cases) {
      const Outcomes out = sendAtOnce(port, list, c.total, c.atATime);
      EXPECT_EQ(out.unanswered, 0u) << c.atATime << " at a time; " << out.example;
      EXPECT_GT(out.answered.count(200), 0u) << c.atATime << " at a time";
      for (const auto& [status, count] : out.answered)
        std::cout << c.atATime << " at a time: HTTP " << status << ": " << count << "\n";
    }
    reopened = crowd.reopened();
  }
  EXPECT_GT(reopened, 0);
}

// Bodies refused for their size, past a client-message route's 1 MiB, sent
// chunked so that what arrived was read and charged before the refusal; their
// connections are then left open and silent while the server drains them.
// What they had read goes back at the refusal: an update notice from anyone
// else is answered meanwhile.
TEST(GreedyClientsE2e, ARefusedBodyGivesItsChargeBackAtOnce) {
  test::ServerWithDatabase server{test::ServerWithDatabaseOptions{"refused", "HASH-REFUSED"}};
  if (!server.start()) GTEST_SKIP() << test::kNoServerReason;
  const uint16_t port = server.process->port();
  std::string request =
      "POST /api/v1/ombrial/wsMessage HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 17; ++i) request += "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
  std::vector<std::unique_ptr<RawClient>> refused;
  for (int i = 0; i < 8; ++i) {
    refused.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(refused.back()->send(request)) << i;
    const std::string answer = refused.back()->receive(10s, "Payload too large");
    ASSERT_EQ(test::rawStatus(answer), 413) << i << ": " << answer.substr(0, 200);
  }
  for (const auto wait : {1s, 4s}) {
    std::this_thread::sleep_for(wait);
    const auto notice = test::httpCall(port, "POST", "/notifyUpdate", {{"Content-Type", "application/json"}},
                                       R"({"updateTime":"x"})", "127.0.0.1", "127.0.0.2");
    EXPECT_EQ(notice.status, 200) << notice.body;
  }
  for (const auto& r : refused) EXPECT_FALSE(r->closedByServer(0ms)) << "still draining";
}

}  // namespace
}  // namespace ov::greedy_clients_test
