// Bodies against the real server process. A route that needs a token
// refuses a request without a valid one from its headers, before the body is
// read, inflated or parsed; public routes read theirs; the bodies in flight
// share one budget, past which a request gets 503 at once while the server
// goes on serving.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/process/system_security.h"
#include "foundation/text/jose.h"
#include "platform/web/zlib_codec.h"
#include "tests/support/raw_client.h"
#include "tests/support/server_process.h"
#include "tests/support/test_helpers.h"

using namespace ov;
using namespace ov::test;

namespace body_gate_e2e {

using Headers = std::vector<std::pair<std::string, std::string>>;
using std::chrono::milliseconds;

const std::string kAccessKey = "body-gate-access-key-21";
const std::string kRoute = "/api/v2/ombrial/vorla/kov_prefeitura/";
// Behind the token check and without database work: a POST with a valid
// token ends at the router (405), its body read.
const std::string kNoDatabase = "/testeLocalStorage";
const std::string kInvalid = R"({"status":false,"error":"","data":"Token Inválido."})";
const std::string kLoginRefused = R"({"message":"Usuário ou senha inválidos","error":"Usuário ou senha inválidos"})";
const std::string kExpired = R"({"status":false, "message":"Token expirado", "expired":true})";
const std::string kOverBudget = "O servidor está recebendo dados demais neste momento. Tente novamente em instantes.";

std::string gateToken(int64_t ttl = 600) {
  const Json subject{{"index", "1"}, {"user", TLibSystemSecurity::EncodeBase31("S4ana")}, {"key", "DEF"}};
  return signToken(Json{{"sub", subject.dump()}, {"exp", jose::unixNow() + ttl}}, kAccessKey);
}

std::string requestHead(const std::string& target, size_t length, const Headers& headers,
                        const std::string& method = "POST") {
  std::string h = method + " " + target + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) + "\r\n";
  for (const auto& [k, v] : headers) h += k + ": " + v + "\r\n";
  return h + "\r\n";
}

// "[[],[],...]" of about `bytes` bytes: its tree costs about 25 times that.
std::string bracketPairs(size_t bytes) {
  std::string s = "[[]";
  s.reserve(bytes + 4);
  while (s.size() < bytes) s += ",[]";
  return s + "]";
}

class BodyGateE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ServerProcessOptions o;
    o.settings["TokenAccessKey"] = kAccessKey;
    // Room for two 12 MB bodies, not three.
    o.settings["BodyBudgetMB"] = "32";
    server = new ServerProcess(o);
    server->start();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void TearDown() override {
    ASSERT_TRUE(server->alive()) << server->output();
    EXPECT_EQ(server->call("GET", "/diag/memory").status, 200);
  }
  static inline ServerProcess* server = nullptr;
};

// The client sends only the headers, announcing 15 MB, and waits: the
// refusal comes without the body (a server that reads it first would wait
// for it until its read time-out).
TEST_F(BodyGateE2e, ATokenRouteRefusesABodyFromItsHeaders) {
  constexpr size_t kAnnounced = 15u << 20;
  const std::string bomb = web::zCompress(std::string(17u << 20, ' ') + "[]", web::ZFormat::Gzip);
  struct Case {
    const char* name;
    std::string target;
    Headers headers;
    std::string body;  // the answer's
  };
  const Case cases[] = {
      {"no token", kRoute, {{"Content-Type", "application/json"}}, "Token not found"},
      {"Basic credentials", kRoute, {{"Authorization", "Basic dTpw"}}, kLoginRefused},
      {"no Bearer word", kRoute, {{"Authorization", gateToken()}}, kLoginRefused},
      {"not a token", kRoute, {{"Authorization", "Bearer abc"}}, kInvalid},
      {"expired", kRoute, {{"Authorization", "Bearer " + gateToken(-60)}}, kExpired},
      {"invalid token in the query", kRoute + "?token=abc", {}, kInvalid},
      {"gzip, no token", kRoute, {{"Content-Encoding", "gzip"}, {"Content-Type", "application/json"}},
       "Token not found"},
      {"unknown route", "/nada/aqui", {}, "Token not found"},
  };
  for (const auto& c : cases) {
    RawClient client(server->port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(requestHead(c.target, kAnnounced, c.headers))) << c.name;
    const std::string answer = client.receive(milliseconds(5000));
    EXPECT_EQ(rawStatus(answer), 401) << c.name << ": " << answer.substr(0, 200);
    EXPECT_EQ(rawBody(answer), c.body) << c.name;
  }

  // A client that sends its whole body anyway still reads the refusal, the
  // same as before; a gzip bomb is never inflated (it got 413 when it was).
  auto whole = server->call("POST", kRoute, {{"Content-Type", "application/json"}},
                            "\"" + std::string(kAnnounced, 'a') + "\"");
  EXPECT_EQ(whole.status, 401);
  EXPECT_EQ(whole.body, "Token not found");
  auto bombed = server->call("POST", kRoute, {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}}, bomb);
  EXPECT_EQ(bombed.status, 401);
  EXPECT_EQ(bombed.body, "Token not found");
  // What the chain answers before the token check stays as it was.
  EXPECT_EQ(server->call("OPTIONS", kRoute, {{"Content-Type", "application/json"}}, "{").status, 204);
}

// A body the gate lets through is read: a public route's, or a token
// route's with a valid token. A client that asks (Expect: 100-continue) is
// told to send it.
TEST_F(BodyGateE2e, PublicRoutesAndValidTokensHaveTheirBodiesRead) {
  const std::string invalid = R"({"status":false,"message":"Corpo da requisicao nao e um JSON valido.",)"
                              R"("error":"Corpo da requisicao nao e um JSON valido.",)"
                              R"("errorOriginal":"Corpo da requisicao nao e um JSON valido."})";
  struct Case {
    const char* name;
    std::string target;
    Headers headers;
    std::string body;
    int status;
    std::string answer;  // empty: not compared
  };
  const Case cases[] = {
      {"public route", "/notifyUpdate", {}, R"({"updateTime":"x"})", 200, R"({"status":true,"data":"x"})"},
      {"public route, bad JSON", "/notifyUpdate", {}, "{", 400, invalid},
      {"valid token, bad JSON", kNoDatabase, {{"Authorization", "Bearer " + gateToken()}}, "{", 400, invalid},
      {"valid token", kNoDatabase, {{"Authorization", "Bearer " + gateToken()}}, "{}", 405, ""},
  };
  for (const auto& c : cases) {
    Headers headers = c.headers;
    headers.emplace_back("Content-Type", "application/json");
    headers.emplace_back("Expect", "100-continue");
    RawClient client(server->port());
    ASSERT_TRUE(client.send(requestHead(c.target, c.body.size(), headers))) << c.name;
    EXPECT_EQ(client.receive(milliseconds(5000), "\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n") << c.name;
    ASSERT_TRUE(client.send(c.body)) << c.name;
    const std::string answer = client.receive(milliseconds(5000));
    EXPECT_EQ(rawStatus(answer), c.status) << c.name << ": " << answer.substr(0, 300);
    if (!c.answer.empty()) EXPECT_EQ(rawBody(answer), c.answer) << c.name;
  }
}

// Keeps a begun body coming, a byte every 200 ms, so that it stays in flight
// (a body that pauses longer than its grace ends its connection).
class Feeder {
 public:
  explicit Feeder(RawClient& client)
      : thread_([this, &client] {
          while (!stop_) {
            if (!client.send("a")) return;
            ++fed_;
            std::this_thread::sleep_for(milliseconds(200));
          }
        }) {}
  ~Feeder() { stop(); }
  // Stops; the bytes it sent.
  size_t stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return fed_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<size_t> fed_{0};
  std::thread thread_;
};

// Announces a body, waits to be told to go on, and sends `sent` bytes of it:
// the server's first answer ("100 Continue" or a refusal).
std::string beginBody(RawClient& client, const std::string& target, const Headers& headers, size_t announced,
                      size_t sent) {
  Headers h = headers;
  h.emplace_back("Expect", "100-continue");
  if (!client.send(requestHead(target, announced, h))) return "";
  const std::string answer = client.receive(milliseconds(5000), "\r\n\r\n");
  if (answer == "HTTP/1.1 100 Continue\r\n\r\n") client.send(std::string(sent, 'a'));
  return answer;
}

// Bodies begun and kept coming.
struct HeldBodies {
  std::vector<std::unique_ptr<RawClient>> clients;
  std::vector<std::unique_ptr<Feeder>> feeders;

  bool allWaiting() {
    for (auto& c : clients)
      if (!c->quiet()) return false;
    return true;
  }
  // Sends each the rest of its body, `announced` less `sent`, and answers
  // what each got.
  std::vector<std::string> finish(size_t rest) {
    std::vector<std::string> answers;
    for (size_t i = 0; i < clients.size(); ++i) {
      const size_t fed = feeders[i]->stop();
      clients[i]->send(std::string(rest - fed, 'a'));
      answers.push_back(clients[i]->receive(milliseconds(10000)));
    }
    return answers;
  }
};

// Begins `count` bodies and keeps them coming; once the server has read what
// came of them, a further body must be refused while they are all still in
// flight (so it was their bytes that filled the budget). The server's reading
// takes its time: each try gives it more. The held bodies and the refusal.
std::pair<std::unique_ptr<HeldBodies>, std::string> holdThenRefuse(uint16_t port, int count,
                                                                   const std::string& target,
                                                                   const Headers& headers, size_t announced,
                                                                   size_t sent, size_t further) {
  std::string refusal;
  for (int attempt = 1; attempt <= 8; ++attempt) {
    auto held = std::make_unique<HeldBodies>();
    for (int i = 0; i < count; ++i) {
      held->clients.push_back(std::make_unique<RawClient>(port));
      if (beginBody(*held->clients.back(), target, headers, announced, sent) != "HTTP/1.1 100 Continue\r\n\r\n")
        return {nullptr, "body " + std::to_string(i) + " was not let in"};
      held->feeders.push_back(std::make_unique<Feeder>(*held->clients.back()));
    }
    std::this_thread::sleep_for(milliseconds(250 * attempt));
    RawClient client(port);
    refusal = beginBody(client, target, headers, further, further);
    if (refusal == "HTTP/1.1 100 Continue\r\n\r\n") refusal = client.receive(milliseconds(10000));
    if (rawStatus(refusal) == 503 && held->allWaiting()) return {std::move(held), refusal};
  }
  return {nullptr, refusal};
}

void expectOverBudget(const std::string& answer, const std::string& what) {
  ASSERT_EQ(rawStatus(answer), 503) << what << ": " << answer.substr(0, 300);
  EXPECT_NE(answer.find("\r\nRetry-After: 5\r\n"), std::string::npos) << answer;
  EXPECT_EQ(Json::parse(rawBody(answer))["error"], kOverBudget);
}

// Only what has arrived holds the budget: announced bodies hold nothing, and
// bodies that came hold what came until their requests are done.
TEST_F(BodyGateE2e, BodiesInFlightShareOneBudget) {
  constexpr size_t kBody = 12u << 20;
  const Headers withToken{{"Authorization", "Bearer " + gateToken()}, {"Content-Type", "text/plain"}};
  // Announced, not sent: a dozen 12 MB bodies hold nothing.
  std::vector<std::unique_ptr<RawClient>> announced;
  for (int i = 0; i < 12; ++i) {
    announced.push_back(std::make_unique<RawClient>(server->port()));
    ASSERT_EQ(beginBody(*announced.back(), kNoDatabase, withToken, kBody, 0), "HTTP/1.1 100 Continue\r\n\r\n");
  }
  EXPECT_EQ(server->call("POST", kNoDatabase, withToken, std::string(kBody, 'b')).status, 405);
  announced.clear();

  // Two bodies that came but for their end hold 24 of the 32 MB: a third is
  // refused once its own bytes would pass what is left.
  auto [held, third] = holdThenRefuse(server->port(), 2, kNoDatabase, withToken, kBody + 4096, kBody, kBody);
  ASSERT_TRUE(held) << third.substr(0, 300);
  expectOverBudget(third, "third body");
  // A small body whose inflated form would pass what is left: the inflated
  // size counts too.
  const std::string inflating = web::zCompress(std::string(10u << 20, 'a'), web::ZFormat::Gzip);
  Headers gzip = withToken;
  gzip.emplace_back("Content-Encoding", "gzip");
  auto inflated = server->call("POST", kNoDatabase, gzip, inflating);
  EXPECT_EQ(inflated.status, 503) << inflated.body.substr(0, 300);
  // And so does the tree a JSON body would make.
  const Headers json{{"Authorization", "Bearer " + gateToken()}, {"Content-Type", "application/json"}};
  const std::string costly = bracketPairs(512u << 10);
  auto tree = server->call("POST", kNoDatabase, json, costly);
  EXPECT_EQ(tree.status, 503) << tree.body.substr(0, 300);
  // Meanwhile routes without bodies answer.
  EXPECT_EQ(server->call("GET", "/diag/memory").status, 200);
  EXPECT_EQ(server->call("GET", kNoDatabase, {{"Authorization", "Bearer " + gateToken()}}).status, 200);

  // They send the rest of their bodies and are answered, giving their
  // share back.
  for (const std::string& answer : held->finish(4096)) EXPECT_EQ(rawStatus(answer), 405) << answer.substr(0, 300);
  held.reset();
  int status = 0;
  for (int i = 0; i < 50 && status != 405; ++i) {
    if (i > 0) std::this_thread::sleep_for(milliseconds(100));
    status = server->call("POST", kNoDatabase, gzip, inflating).status;
  }
  EXPECT_EQ(status, 405);
  EXPECT_EQ(server->call("POST", kNoDatabase, json, costly).status, 405);

  // Parallel bodies past the budget get 503 or their answer, never a reset,
  // and the budget is whole again afterwards.
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> senders;
    std::vector<int> statuses(8);
    for (size_t i = 0; i < statuses.size(); ++i)
      senders.emplace_back([&, i] {
        try {
          statuses[i] = server->call("POST", kNoDatabase, withToken, std::string(kBody, 'b')).status;
        } catch (const std::exception&) {
          statuses[i] = -1;
        }
      });
    for (auto& t : senders) t.join();
    for (int s : statuses) EXPECT_TRUE(s == 405 || s == 503) << "round " << round << ": " << s;
  }
  std::vector<std::thread> pair;
  std::vector<int> pairStatuses(2);
  for (size_t i = 0; i < pairStatuses.size(); ++i)
    pair.emplace_back([&, i] { pairStatuses[i] = server->call("POST", kNoDatabase, withToken, std::string(kBody, 'c')).status; });
  for (auto& t : pair) t.join();
  EXPECT_EQ(pairStatuses, (std::vector<int>{405, 405}));
}

// Public routes take bodies from anyone: those without a body to take never
// read one, the three that take one keep to a small limit, and together such
// bodies hold at most an eighth of the budget (4 of the 32 MB here), so they
// never refuse a body that a token vouches for.
TEST_F(BodyGateE2e, PublicRoutesReadOnlyTheBodiesTheyTake) {
  struct Case {
    const char* method;
    std::string target;
    size_t announced;
    int status;
  };
  const Case cases[] = {
      {"GET", "/diag/memory", 16u << 20, 200},
      {"GET", "/checkStatus", 16u << 20, 200},
      {"POST", "/api/v1/ombrial/refresh-token-with-token", 1u << 20, 401},
      {"POST", "/notifyUpdate", 16u << 20, 413},
      {"POST", "/notifyUpdate", (64u << 10) + 1, 413},
      {"POST", "/api/v1/ombrial/wsMessage", (1u << 20) + 1, 413},
  };
  for (const auto& c : cases) {
    RawClient client(server->port());
    ASSERT_TRUE(client.send(requestHead(c.target, c.announced, {}, c.method))) << c.target;
    const std::string answer = client.receive(milliseconds(5000));
    EXPECT_EQ(rawStatus(answer), c.status) << c.method << " " << c.target << ": " << answer.substr(0, 200);
  }

  // A small body whose inflated form passes the route's limit.
  const auto inflated = server->call("POST", "/notifyUpdate",
                                     {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}},
                                     web::zCompress(std::string(100000, ' ') + "{}", web::ZFormat::Gzip));
  EXPECT_EQ(inflated.status, 413) << inflated.body;

  // Four client messages of 1 MB that came but for their end fill the share.
  constexpr size_t kMessage = 1u << 20;
  auto [held, fifth] =
      holdThenRefuse(server->port(), 4, "/api/v1/ombrial/wsMessage", {}, kMessage, kMessage - 4096, kMessage);
  ASSERT_TRUE(held) << fifth.substr(0, 300);
  expectOverBudget(fifth, "fifth message");
  // A body a token vouches for still has the rest.
  const Headers withToken{{"Authorization", "Bearer " + gateToken()}, {"Content-Type", "text/plain"}};
  EXPECT_EQ(server->call("POST", kNoDatabase, withToken, std::string(12u << 20, 'b')).status, 405);
  for (const std::string& answer : held->finish(4096)) EXPECT_EQ(rawStatus(answer), 200) << answer.substr(0, 300);
}

}  // namespace body_gate_e2e
