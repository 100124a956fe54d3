// What one client holds never refuses everyone else. Against the real server
// with its database: bodies announced and never sent, or sent a byte a
// second, hold none of the body budget; connections opened and left idle
// make room for other clients' requests. Meanwhile other clients' saves and
// lists are read and answered as usual.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/raw_client.h"
#include "tests/support/server_with_database.h"

namespace ov::greedy_clients_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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
    const auto start = Clock::now();
    while (Clock::now() - start < 6s) {
      saves.push_back(server.call("POST", kOlp, {}, instalment(++number)));
      std::this_thread::sleep_for(200ms);
    }
    hogs.clear();
    ASSERT_GE(saves.size(), 10u) << c.name;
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

// One client opens 1,100 connections, sends nothing on them and opens each
// again as soon as the server closes it; the server's cap is 1,000. Another
// client (another loopback address) is answered meanwhile, on a route
// without database work and on an authenticated list.
TEST(GreedyClientsE2e, IdleConnectionsOfOneClientNeverRefuseAnother) {
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);  // the server, started next, inherits it
  ASSERT_GE(files.rlim_cur, 4096u) << "this test needs 1,100 connections on each side";

  test::ServerWithDatabase server{test::ServerWithDatabaseOptions{"idle", "HASH-IDLE"}};
  if (!server.start()) GTEST_SKIP() << test::kNoServerReason;
  ASSERT_FALSE(server.token.empty()) << server.auth.body << server.process->output();
  const uint16_t port = server.process->port();

  constexpr size_t kIdle = 1100;
  std::atomic<bool> stop{false}, opened{false};
  std::atomic<long> reopened{0};
  std::thread greedy([&] {
    std::vector<std::unique_ptr<RawClient>> idle;
    for (size_t i = 0; i < kIdle; ++i) idle.push_back(std::make_unique<RawClient>(port));
    opened = true;
    std::vector<pollfd> fds(kIdle);
    while (!stop) {
      for (size_t i = 0; i < kIdle; ++i) fds[i] = pollfd{idle[i]->fd(), POLLIN, 0};
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      for (size_t i = 0; i < kIdle; ++i) {
        if (fds[i].revents == 0) continue;
        char c;
        if (::recv(fds[i].fd, &c, 1, MSG_DONTWAIT) > 0) continue;
        idle[i] = std::make_unique<RawClient>(port);
        ++reopened;
      }
    }
  });
  while (!opened) std::this_thread::sleep_for(10ms);

  const std::vector<std::pair<std::string, std::string>> bearer{{"Authorization", "Bearer " + server.token}};
  struct Call {
    const char* what;
    int status;
    std::chrono::milliseconds took;
  };
  std::vector<Call> calls;
  auto callFromAnother = [&](const char* what, const std::string& target, bool withToken) {
    const auto t0 = Clock::now();
    int status = -1;
    try {
      status = test::httpCall(port, "GET", target, withToken ? bearer : decltype(bearer){}, {}, "127.0.0.1",
                              "127.0.0.2")
                   .status;
    } catch (const std::exception&) {
    }
    calls.push_back({what, status, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0)});
  };
  const auto start = Clock::now();
  while (Clock::now() - start < 10s) {
    callFromAnother("memory", "/diag/memory", false);
    callFromAnother("list", kList, true);
    std::this_thread::sleep_for(200ms);
  }
  stop = true;
  greedy.join();

  ASSERT_GE(calls.size(), 20u);
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].status, 200) << calls[i].what << " " << i;
    EXPECT_LT(calls[i].took, 5000ms) << calls[i].what << " " << i;
  }
  // The cap was full: the greedy client's connections were closed to make
  // room, and it opened them again.
  EXPECT_GT(reopened.load(), 0);
}

}  // namespace
}  // namespace ov::greedy_clients_test
