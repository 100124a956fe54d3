// At Debian's usual open-file limit (1,024, soft and hard, as a server
// started from a shell has it), many users' connections to a database server
// and many idle client connections share the process's descriptors. A list
// answers 200, or 503 when no connection to the database could be had in
// time (or when its client, starved on a busy machine, sent it so late that
// its connection was closed to make room); never 400, which a client takes
// for its own fault and never retries, and never nothing.
// Once the crowd has gone, every user lists again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/process/system_security.h"
#include "foundation/text/jose.h"
#include "platform/os/open_files.h"
#include "tests/support/idle_crowd.h"
#include "tests/support/private_firebird.h"
#include "tests/support/raw_client.h"
#include "tests/support/server_with_database.h"

namespace ov::file_limit_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kList = "/api/v2/ombrial/vorla/kov_prefeitura/";
const std::string kHash = "HASH-NOFILE";
constexpr int kUsers = 16;

// A list whose connection this side could not make (its own ports or
// descriptors): no request reached the server, so there is no answer to judge.
constexpr int kNotConnected = -1;

// One list on a connection of its own: the status (0 when none came) and body.
std::pair<int, std::string> list(uint16_t port, const std::string& token) {
  test::RawClient client(port);
  if (!client.connected()) return {kNotConnected, std::strerror(errno)};
  if (!client.send("GET " + kList + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                   "\r\nConnection: close\r\n\r\n"))
    return {0, "not sent"};
  const std::string answer = client.receiveToEnd(60s).bytes;
  return {test::rawStatus(answer), test::rawBody(answer)};
}

TEST(FileLimitE2e, ManyUsersBesideIdleClientsGetTheirListsOr503AndNeverAFailureOfTheirOwn) {
  // The idle crowd needs descriptors on this side too.
  ASSERT_GE(raiseOpenFileLimit(), 4096u) << "this test needs a thousand connections on each side";
  const std::string prlimit = "/usr/bin/prlimit";
  ASSERT_EQ(::access(prlimit.c_str(), X_OK), 0) << "prlimit (util-linux) is needed";
  if (!test::testServer()) GTEST_SKIP() << test::kNoServerReason;
  // Hundreds of attachments at once would slow the shared server's other tests.
  test::PrivateFirebirdServer fb;
  fb.start();
  test::ServerWithDatabaseOptions o{"nofile", kHash};
  o.firebird = fb.server;
  o.launcher = {prlimit, "--nofile=1024:1024", "--"};
  test::ServerWithDatabase server(o);
  ASSERT_TRUE(server.createDatabase());
  std::vector<std::string> logins{server.login};
  for (int i = 2; i <= kUsers; ++i) logins.push_back(server.login + "u" + std::to_string(i));
  server.addLogins({logins.begin() + 1, logins.end()}, 2);
  server.startServer();
  ASSERT_FALSE(server.token.empty()) << server.auth.body << server.process->output();
  const uint16_t port = server.process->port();
  std::vector<std::string> tokens;
  for (const auto& login : logins) {
    const auto auth = server.process->call(
        "GET", "/api/v1/ombrial/auth",
        {{"Authorization", "Basic " + jose::base64Encode(login + ":" + TLibSystemSecurity::EncodeBase31(kHash))}});
    ASSERT_EQ(auth.status, 201) << login << ": " << auth.body;
    tokens.push_back(auth.json()["data"]["token"]);
    // The first list makes the user's database login (one at a time: the
    // database server answers a burst of refused logins only after seconds).
    const auto first = list(port, tokens.back());
    ASSERT_EQ(first.first, 200) << login << ": " << first.second;
  }

  std::map<int, std::pair<int, std::string>> seen;  // status: how many, a body
  std::mutex mutex;
  {
    test::IdleCrowd crowd(port, 760);
    // Each user in turn lists from 40 clients at once for 3 s.
    for (int u = 0; u < kUsers; ++u) {
      std::atomic<int> listed{0};
      const auto end = Clock::now() + 3s;
      std::vector<std::thread> clients;
      for (int c = 0; c < 40; ++c)
        clients.emplace_back([&] {
          while (Clock::now() < end) {
            const auto [status, body] = list(port, tokens[u]);
            if (status == 200) ++listed;
            std::lock_guard lock(mutex);
            auto& [n, last] = seen[status];
            ++n;
            last = body.substr(0, 300);
          }
        });
      for (auto& t : clients) t.join();
      EXPECT_GT(listed.load(), 0) << logins[u];
    }
  }
  std::string tally;
  for (const auto& [status, what] : seen)
    tally += "\n" + std::to_string(status) + " x" + std::to_string(what.first) + ": " + what.second;
  for (const auto& [status, what] : seen)
    EXPECT_TRUE(status == 200 || status == 503 || status == kNotConnected) << tally;

  // The crowd gone, every user lists as before.
  std::this_thread::sleep_for(10s);
  for (int u = 0; u < kUsers; ++u) {
    const auto [status, body] = list(port, tokens[u]);
    EXPECT_EQ(status, 200) << logins[u] << ": " << body;
  }
}

}  // namespace
}  // namespace ov::file_limit_test
