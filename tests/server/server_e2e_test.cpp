#include <gtest/gtest.h>

#include "platform/web/zlib_codec.h"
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
  EXPECT_EQ(server.call("GET", "/no/such/route").status, 404);
  auto bad = server.call("POST", "/diag/memory", {{"Content-Type", "application/json"}}, "{");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json()["error"], "Corpo da requisicao nao e um JSON valido.");
  EXPECT_EQ(server.stop(), 0);
}

TEST(ServerProcess, CompressesLargeAnswersOnlyWhenAccepted) {
  ServerProcess server;
  server.start();
  // /testeLocalStorage echoes a header value: make the answer large.
  const std::string big(3000, 'x');
  auto gz = server.call("GET", "/testeLocalStorage", {{"Accept-Encoding", "gzip"}, {"teste-async-local", big}});
  ASSERT_EQ(gz.header("Content-Encoding"), "gzip");
  auto j = Json::parse(web::zDecompress(gz.body, web::ZFormat::Gzip, 1 << 20));
  EXPECT_EQ(j["testeAsyncLocal"], big);
  auto small = server.call("GET", "/testeLocalStorage", {{"Accept-Encoding", "gzip"}, {"teste-async-local", "x"}});
  EXPECT_EQ(small.header("Content-Encoding"), "");
  EXPECT_EQ(small.json()["testeAsyncLocal"], "x");
}

TEST(ServerProcess, LogLinesReachTheLogStoreUnderTheDailyKey) {
  FakePeer store;
  ServerProcessOptions o;
  o.settings["LogStoreAddress"] = store.baseUrl();
  ServerProcess server(o);
  server.start();
  // The start banner is shown whatever the options say.
  ASSERT_TRUE(store.waitForRequests(8, std::chrono::seconds(10)));
  bool banner = false;
  for (auto& r : store.requests()) {
    EXPECT_EQ(r.path, "/ombrial/logs");
    auto j = r.json();
    const std::string key = j["FILENAME"];
    EXPECT_EQ(key.rfind(server.home() + "/log", 0), 0u) << key;
    EXPECT_NE(key.find("OMBRIAL_VORLA_"), std::string::npos) << key;
    EXPECT_EQ(key.substr(key.size() - 5), ".log3") << key;
    EXPECT_EQ(j["TITLE"], "log");
    const std::string content = j["CONTENT"];
    if (content.find("Server rodando na porta " + std::to_string(server.port())) != std::string::npos) banner = true;
  }
  EXPECT_TRUE(banner);
}
