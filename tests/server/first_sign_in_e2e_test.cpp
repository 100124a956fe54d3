// First sign-ins at once: several server processes, each on its own database
// of one Firebird server, and many clients that log in for the first time and
// send their first request together. Their database users do not exist yet,
// so each server creates them while the others do the same; one login is in
// every database (one Firebird user for all the servers, who needs the role
// in each). Firebird answers such a burst of refused logins only after some
// seconds: this test takes that long.
#include <gtest/gtest.h>

#include <unistd.h>

#include <barrier>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/process/system_security.h"
#include "foundation/text/jose.h"
#include "tests/support/server_with_database.h"

namespace ov {
namespace {

const std::string kFirstSignInHash = "HASH-FIRST";

struct SignInOutcome {
  std::string who;
  int login = 0;
  int first = 0;
  std::string body;
};

TEST(FirstSignInE2e, ManyFirstLoginsAndRequestsAtOnceThroughSeveralServersAllSucceed) {
  constexpr int kServers = 4;
  constexpr int kSessionsOfTheSharedLogin = 3;  // per server
  constexpr int kOwnLogins = 4;                 // per server
  static int serial = 0;
  const std::string shared = "fsi" + std::to_string(::getpid()) + "s" + std::to_string(++serial);

  std::vector<std::unique_ptr<test::ServerWithDatabase>> servers;
  struct Client {
    test::ServerWithDatabase* server;
    std::string login;
  };
  std::vector<Client> clients;
  for (int s = 0; s < kServers; ++s) {
    auto server = std::make_unique<test::ServerWithDatabase>(test::ServerWithDatabaseOptions{"fsi", kFirstSignInHash});
    if (!server->createDatabase()) GTEST_SKIP() << test::kNoServerReason;
    std::vector<std::string> logins{shared};
    for (int u = 0; u < kOwnLogins; ++u) logins.push_back(shared + "u" + std::to_string(s) + "x" + std::to_string(u));
    server->addLogins(logins, 101);
    server->startServer();
    for (int k = 0; k < kSessionsOfTheSharedLogin; ++k) clients.push_back({server.get(), shared});
    for (size_t u = 1; u < logins.size(); ++u) clients.push_back({server.get(), logins[u]});
    servers.push_back(std::move(server));
  }

  std::vector<SignInOutcome> outcomes(clients.size());
  std::barrier start(static_cast<std::ptrdiff_t>(clients.size()));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < clients.size(); ++i)
    threads.emplace_back([&, i] {
      const Client& c = clients[i];
      SignInOutcome& o = outcomes[i];
      o.who = c.login + " on " + std::to_string(c.server->process->port());
      const std::string basic =
          "Basic " + jose::base64Encode(c.login + ":" + TLibSystemSecurity::EncodeBase31(kFirstSignInHash));
      start.arrive_and_wait();
      auto auth = c.server->process->call("GET", "/api/v1/ombrial/auth", {{"Authorization", basic}});
      o.login = auth.status;
      if (auth.status != 201) {
        o.body = auth.body;
        return;
      }
      const std::string token = auth.json()["data"]["token"];
      auto first = c.server->process->call("GET", "/api/v2/ombrial/vorla/kov_prefeitura/",
                                            {{"Authorization", "Bearer " + token}});
      o.first = first.status;
      o.body = first.body;
    });
  for (auto& t : threads) t.join();

  for (const auto& o : outcomes) {
    EXPECT_EQ(o.login, 201) << o.who << ": " << o.body;
    if (o.login == 201) EXPECT_EQ(o.first, 200) << o.who << ": " << o.body;
  }
  if (HasFailure())
    for (const auto& s : servers) ADD_FAILURE() << s->process->output();
}

}  // namespace
}  // namespace ov
