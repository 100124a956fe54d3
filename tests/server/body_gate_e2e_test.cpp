// Bodies against the real server process. A route that needs a token
// refuses a request without a valid one from its headers, before the body is
// read, inflated or parsed; public routes read theirs; the bodies in flight
// share one budget, past which a request gets 503 at once while the server
// goes on serving.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/process/system_security.h"
#include "foundation/text/jose.h"
#include "platform/web/zlib_codec.h"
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

std::string requestHead(const std::string& target, size_t length, const Headers& headers) {
  std::string h = "POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) + "\r\n";
  for (const auto& [k, v] : headers) h += k + ": " + v + "\r\n";
  return h + "\r\n";
}

// A client on a plain socket, to send a request's headers without its body.
class RawClient {
 public:
  explicit RawClient(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  bool send(const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // What arrives until the server closes, `until` has come, or `wait` ends.
  std::string receive(milliseconds wait, const std::string& until = "") {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + wait;
    char buf[65536];
    for (;;) {
      const auto left = std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      if (!until.empty() && got.find(until) != std::string::npos) break;
    }
    return got;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// "[[],[],...]" of about `bytes` bytes: its tree costs about 25 times that.
std::string bracketPairs(size_t bytes) {
  std::string s = "[[]";
  s.reserve(bytes + 4);
  while (s.size() < bytes) s += ",[]";
  return s + "]";
}

int rawStatus(const std::string& answer) {
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}
std::string rawBody(const std::string& answer) {
  const auto at = answer.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : answer.substr(at + 4);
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

TEST_F(BodyGateE2e, BodiesInFlightShareOneBudget) {
  constexpr size_t kBody = 12u << 20;
  const Headers withToken{{"Authorization", "Bearer " + gateToken()}, {"Content-Type", "text/plain"}};
  auto announce = [&](RawClient& client, const std::string& target, const Headers& headers) {
    Headers h = headers;
    h.emplace_back("Expect", "100-continue");
    EXPECT_TRUE(client.send(requestHead(target, kBody, h)));
    return client.receive(milliseconds(5000), "\r\n\r\n");
  };
  // Two bodies announced and not yet sent hold 24 of the 32 MB.
  auto first = std::make_unique<RawClient>(server->port());
  auto second = std::make_unique<RawClient>(server->port());
  ASSERT_EQ(announce(*first, kNoDatabase, withToken), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_EQ(announce(*second, kNoDatabase, withToken), "HTTP/1.1 100 Continue\r\n\r\n");

  // A third, on a token route or a public one, is refused at once.
  for (const auto& [target, headers] : std::vector<std::pair<std::string, Headers>>{
           {kNoDatabase, withToken}, {"/notifyUpdate", {{"Content-Type", "application/json"}}}}) {
    RawClient third(server->port());
    std::string answer = announce(third, target, headers);
    answer += third.receive(milliseconds(5000));
    ASSERT_EQ(rawStatus(answer), 503) << target << ": " << answer.substr(0, 300);
    EXPECT_NE(answer.find("\r\nRetry-After: 5\r\n"), std::string::npos) << answer;
    EXPECT_EQ(Json::parse(rawBody(answer))["error"], kOverBudget);
  }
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

  // The first sends its body and is answered; the second goes away unsent.
  // Both give their share back.
  ASSERT_TRUE(first->send(std::string(kBody, 'a')));
  EXPECT_EQ(rawStatus(first->receive(milliseconds(10000))), 405);
  second.reset();
  first.reset();
  int status = 0;
  for (int i = 0; i < 50 && status != 405; ++i) {
    if (i > 0) std::this_thread::sleep_for(milliseconds(100));
    status = server->call("POST", kNoDatabase, gzip, inflating).status;
  }
  EXPECT_EQ(status, 405);
  EXPECT_EQ(server->call("POST", kNoDatabase, json, costly).status, 405);

  // The issue's load in a loop: parallel bodies past the budget get 503 or
  // their answer, never a reset, and the budget is whole again afterwards.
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
  RawClient again1(server->port()), again2(server->port());
  EXPECT_EQ(announce(again1, kNoDatabase, withToken), "HTTP/1.1 100 Continue\r\n\r\n");
  EXPECT_EQ(announce(again2, kNoDatabase, withToken), "HTTP/1.1 100 Continue\r\n\r\n");
}

}  // namespace body_gate_e2e
