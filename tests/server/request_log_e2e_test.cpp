// The request log of the running server, seen from a fake log store.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/contracts.h"
#include "tests/support/fake_peer.h"
#include "tests/support/server_process.h"

namespace ov::test {
namespace {

std::vector<std::string> requestLines(const FakePeer& store) {
  std::vector<std::string> lines;
  for (auto& r : store.requests()) {
    const std::string content = r.json().value("CONTENT", "");
    if (content.find("METHOD:") != std::string::npos) lines.push_back(content);
  }
  return lines;
}

TEST(RequestLogE2e, ShowLogsWritesOneLinePerRequestButNotForProtocolStatus) {
  FakePeer store(contracts::logStore());
  ServerProcessOptions o;
  o.options.emplace("ShowLogs", "1");
  o.settings["LogStoreAddress"] = store.baseUrl();
  ServerProcess server(o);
  server.start();

  // The line is written on the way in, whatever the route answers later.
  server.call("GET", "/api/statusProtocol/1");
  server.call("GET", "/diag/memory", {{"User-Agent", "e2e-agente"}, {"wqRemote", "192.168.0.9"}});
  std::vector<std::string> lines;
  for (int i = 0; i < 100 && lines.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lines = requestLines(store);
  }
  // Give a line of the first request, had there been one, time to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  lines = requestLines(store);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(":- METHOD: GET ORIGEM: 1 USER:   ROTA:  /diag/memory IP_CLIENT: 192.168.0.9 GW: 127.0.0.1 "
                          "AGENT: e2e-agente "),
            std::string::npos)
      << lines[0];
}

}  // namespace
}  // namespace ov::test
