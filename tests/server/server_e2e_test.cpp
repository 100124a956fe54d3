#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>

#include "tests/support/contracts.h"
#include "tests/support/fake_peer.h"
#include "tests/support/server_process.h"

using namespace ov;
using namespace ov::test;

TEST(ServerProcess, ListensOnConfiguredPortAndAnswers) {
  ServerProcess server;
  server.start();
  auto r = server.call("GET", "/diag/memory");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("request-id").size(), 38u);
  EXPECT_NE(r.header("request-id"), server.call("GET", "/diag/memory").header("request-id"));
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_EQ(server.call("OPTIONS", "/whatever").status, 204);
  auto bad = server.call("POST", "/notifyUpdate", {{"Content-Type", "application/json"}}, "{");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json()["error"], "Corpo da requisicao nao e um JSON valido.");
  EXPECT_EQ(server.stop(), 0);
}

TEST(ServerProcess, ASecondServerOnAPortInUseEndsWithOneClearLine) {
  ServerProcess first;
  first.start();
  ServerProcessOptions o;
  o.port = first.port();
  ServerProcess second(o);
  second.launch();
  const auto status = second.waitForExit(std::chrono::seconds(30));
  ASSERT_TRUE(status) << "still running without listening:\n" << second.output();
  EXPECT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_NE(WEXITSTATUS(*status), 0);
  const std::string out = second.output();
  const std::string line =
      "Não foi possível escutar na porta " + std::to_string(first.port()) + " (bind: Address already in use)";
  const auto at = out.find(line);
  EXPECT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find("Não foi possível escutar", at + 1), std::string::npos) << out;
  // The server that holds the port goes on serving.
  EXPECT_EQ(first.call("GET", "/diag/memory").status, 200);
}

// Test processes pick ports at random at the same time: a server handed the
// port another one holds must not pass for started, or its test talks to
// the other server (whose database refuses its login with 401).
TEST(ServerProcess, AnotherServerOnThePortDoesNotPassForThisOne) {
  ServerProcess first;
  first.start();
  ServerProcessOptions o;
  o.port = first.port();
  ServerProcess second(o);
  try {
    second.start();
    ADD_FAILURE() << "started while another process holds the port";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Não foi possível escutar na porta"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(second.alive());
}

TEST(ServerProcess, LogLinesReachTheLogStoreUnderTheDailyKey) {
  FakePeer store{contracts::logStore()};
  ServerProcessOptions o;
  o.settings["LogStoreAddress"] = store.baseUrl();
  ServerProcess server(o);
  server.start();
  // The start banner is shown whatever the options say. Lines are posted by
  // several log workers, so they arrive in any order: wait for the banner.
  const std::string bannerText = "Server rodando na porta " + std::to_string(server.port());
  bool banner = false;
  size_t checked = 0;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !banner && std::chrono::steady_clock::now() < until;) {
    ASSERT_TRUE(store.waitForRequests(checked + 1, std::chrono::seconds(10)));
    const auto all = store.requests();
    for (; checked < all.size(); ++checked) {
      const auto& r = all[checked];
      EXPECT_EQ(r.path, "/ombrial/logs");
      auto j = r.json();
      const std::string key = j["FILENAME"];
      EXPECT_EQ(key.rfind(server.home() + "/log", 0), 0u) << key;
      EXPECT_NE(key.find("OMBRIAL_VORLA_"), std::string::npos) << key;
      EXPECT_EQ(key.substr(key.size() - 5), ".log3") << key;
      EXPECT_EQ(j["TITLE"], "log");
      const std::string content = j["CONTENT"];
      if (content.find(bannerText) != std::string::npos) banner = true;
    }
  }
  EXPECT_TRUE(banner);
}
