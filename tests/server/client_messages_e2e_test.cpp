// The real server against a fake message hub: registration at start-up, a
// client message forwarded to the hub, and the hub's callback with and
// without its credential.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/process/system.h"
#include "foundation/text/hashes.h"
#include "foundation/text/jose.h"
#include "platform/core/datetime.h"
#include "tests/support/contracts.h"
#include "tests/support/fake_peer.h"
#include "tests/support/server_process.h"
#include "tests/support/test_helpers.h"

using namespace ov;
using namespace ov::test;

namespace {

// Given to the server as a setting, expected in the messages it posts and sent back in the
// callback body; the last test then checks that it stays out of the log.
const std::string kHubAuth = "fedcba9876543210fedcba9876543210";
const std::string kHubUser = "VORLA_HUB_TEST";  // 14 characters, as the hub's

// The whole path must match, so asking for "/" returns the posted messages and leaves out
// "/register".
std::vector<RecordedRequest> requestsTo(const FakePeer& peer, const std::string& path) {
  std::vector<RecordedRequest> out;
  for (auto& r : peer.requests())
    if (r.path == path) out.push_back(r);
  return out;
}

// The password is the MD5 of the user name followed directly by the local date in eight digits: on
// 5 March 2024 the hashed text is VORLA_HUB_TEST20240305. It changes at local midnight, so it is
// computed at each use and not kept in a constant.
std::string todaysCredential(const std::string& user) {
  const DateParts d = decodeDateTime(nowLocal());
  char date[16];
  std::snprintf(date, sizeof date, "%04d%02d%02d", d.year, d.month, d.day);
  return "Basic " + jose::base64Encode(user + ":" + TLibFunctions::GetMD5(user + date));
}

// The tests share one server, one hub and one log store, so each test picks its own traffic out of
// everything recorded so far. The peers come first, because their addresses go into the server's
// settings.
class ClientMessagesE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    hub = new FakePeer(contracts::messageHub());
    logs = new FakePeer(contracts::logStore());
    ServerProcessOptions o;
    o.settings["MessageHubAddress"] = hub->baseUrl();
    o.settings["MessageHubAuth"] = kHubAuth;
    o.settings["MessageHubUser"] = kHubUser;
    o.settings["LogStoreAddress"] = logs->baseUrl();
    o.options["ShowLogs"] = "1";
    // With ENT_CODIGO in the file the server knows its entity without a central server; clientName
    // and the expected messages repeat this 321.
    o.files["Tolvera/ServidorApl/WQSCliente.ini"] = "[SERVIDOR]\r\nENT_CODIGO=321\r\n4=db.fdb\r\n";
    server = new ServerProcess(o);
    server->start();
  }
  static void TearDownTestSuite() {
    // The server is stopped before the peers it sends to.
    delete server;
    delete hub;
    delete logs;
  }

  // The parts are joined without separators: port 8080 on a computer named PC1 gives
  // OMBRIAL_VORLA8080321PC1. The port is known only once the server exists.
  static std::string clientName() {
    return "OMBRIAL_VORLA" + std::to_string(server->port()) + "321" + TLibFunctions::GetComputerName();
  }

  static FakePeer* hub;
  static FakePeer* logs;
  static ServerProcess* server;
};

FakePeer* ClientMessagesE2e::hub = nullptr;
FakePeer* ClientMessagesE2e::logs = nullptr;
ServerProcess* ClientMessagesE2e::server = nullptr;

TEST_F(ClientMessagesE2e, RegistersWithTheHubAtStart) {
  // The registration may reach the hub after start() has returned, so it is polled for.
  ASSERT_TRUE(eventually([] { return !requestsTo(*hub, "/register").empty(); })) << server->output();
  const RecordedRequest r = requestsTo(*hub, "/register")[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  // The serialized texts are compared, so the order of the keys counts as well as their values.
  EXPECT_EQ(r.body, Json({{"registerName", clientName()},
                          {"registerSystem", 4},
                          {"registerEntity", 321},
                          {"registerPort", server->port()},
                          {"callbackRoute", "/api/v1/ombrial/wsReceive"},
                          {"callbackMethod", "POST"}})
                        .dump());
}

TEST_F(ClientMessagesE2e, ForwardsAClientMessageToTheHub) {
  // The codes arrive as strings and leave as names: variant 2 becomes success, typeProcess 1 login
  // and typeMessage 0 private_msg. The prefix p_ and the addressee joao join to p_joao, while
  // sistema and internalEntity turn into numbers.
  const std::string body =
      R"({"variant":"2","typeProcess":"1","typeMessage":"0","prefix-user":"p_","sendTo":"joao","sistema":"7",)"
      R"("armazena":true,"alias":"al","message":{"status":true,"data":"lote \"12\" enviado"},"internalEntity":"55"})";
  auto r = server->call("POST", "/api/v1/ombrial/wsMessage", {{"Content-Type", "application/json"}}, body);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"status":true,"data":"Menssagem Envidada"})");

  // Messages are recognised by their user name, since the hub may have received others; the empty
  // default keeps a message without that key from throwing.
  ASSERT_TRUE(eventually([] {
    for (auto& m : requestsTo(*hub, "/"))
      if (m.json()["data"].value("username", "") == "p_joao") return true;
    return false;
  }));
  Json posted;
  for (auto& m : requestsTo(*hub, "/"))
    if (m.json()["data"].value("username", "") == "p_joao") posted = m.json();
  const Json expected = {{"registerName", clientName()},
                         {"data",
                          {{"type", "private_msg"},
                           {"username", "p_joao"},
                           {"clientId", "0c"},
                           {"entCodigo", 321},
                           {"variant", "success"},
                           {"typeProcess", "login"},
                           {"alias", "al"},
                           {"internalEntity", 55},
                           {"clientUsername", clientName()},
                           {"auth", kHubAuth},
                           {"sistema", 7},
                           {"message", {{"status", true}, {"data", "lote \"12\" enviado"}}},
                           {"armazena", true}}}};
  EXPECT_EQ(posted, expected) << posted.dump();

  // A body that is no JSON object is answered alike and only logged.
  auto text = server->call("POST", "/api/v1/ombrial/wsMessage", {{"Content-Type", "text/plain"}}, "not json");
  EXPECT_EQ(text.status, 200);
  EXPECT_EQ(text.body, R"({"status":true,"data":"Menssagem Envidada"})");
  // The sender gets the same answer as for a good message, so the log store is the one place where
  // the rejection can be seen.
  EXPECT_TRUE(eventually([] {
    for (auto& l : logs->requests())
      if (l.body.find("JSON invalido: not json") != std::string::npos) return true;
    return false;
  }));
}

TEST_F(ClientMessagesE2e, HubCallbackNeedsTheHubCredential) {
  // The body carries the right auth value even in the refused cases, which shows that it does not
  // replace the Authorization header.
  const std::string callback = R"({"type":"tmPrivate","auth":")" + kHubAuth + R"(","text":"callback-7"})";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // The wrong user comes with a password correctly derived for that other name, so only the name
  // can be the reason for the refusal.
  const std::vector<Case> refused = {
      {"no credential", {}},
      {"wrong user", {{"Authorization", todaysCredential("OMBRIAL_SOCKEX")}}},
      {"wrong password", {{"Authorization", "Basic " + jose::base64Encode(kHubUser + ":ABC")}}},
  };
  for (const auto& k : refused) {
    auto headers = k.headers;
    headers.emplace_back("Content-Type", "application/json");
    auto r = server->call("POST", "/api/v1/ombrial/wsReceive", headers, callback);
    EXPECT_EQ(r.status, 401) << k.name;
    // The refusal is plain text, unlike the JSON of the accepted callback.
    EXPECT_EQ(r.body, "Token Inválido, faça o login novamente.") << k.name;
  }

  auto ok = server->call("POST", "/api/v1/ombrial/wsReceive",
                         {{"Authorization", todaysCredential(kHubUser)}, {"Content-Type", "application/json"}},
                         callback);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"status":true,"data":"mensagem recebida do concentrador"})");

  // The received text is logged, with the hub's credential masked; neither
  // it nor the callback's password ever reaches a log line.
  ASSERT_TRUE(eventually([] {
    for (auto& l : logs->requests())
      if (l.body.find("callback-7") != std::string::npos) return true;
    return false;
  }));
  // Drops "Basic ", because the encoded pair alone must not be logged either.
  const std::string encoded = todaysCredential(kHubUser).substr(6);
  // Skips the 14 characters of the user name and the colon, which leaves the MD5 digits.
  const std::string password = jose::base64Decode(encoded).substr(kHubUser.size() + 1);
  // This means something only after the wait above: with the callback not yet logged, the search
  // would pass on an empty list.
  for (auto& l : logs->requests())
    for (const std::string& secret : {kHubAuth, encoded, password})
      EXPECT_EQ(l.body.find(secret), std::string::npos) << l.body;
}

}  // namespace
