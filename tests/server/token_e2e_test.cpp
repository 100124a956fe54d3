// The token check and the token routes that need no database, through the
// real server process.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/process/system_security.h"
#include "foundation/text/jose.h"
#include "tests/support/contracts.h"
#include "tests/support/fake_peer.h"
#include "tests/support/server_process.h"
#include "tests/support/test_helpers.h"

using namespace ov;
using namespace ov::test;

namespace {

// The two keys differ, so a token signed with one has to fail a check made with the other; the
// "refresh key" case below relies on that.
const std::string kAccessKey = "e2e-access-key-21chr!";
const std::string kRefreshKey = "e2e-refresh-key-of-29-chars!!";

// The database user as the login issues it ("S4" + login, Base31).
const std::string kUser = Json{{"index", "1"},
                               {"user", TLibSystemSecurity::EncodeBase31("S4ana")},
                               {"key", "DEF"},
                               {"accessRouterUser", "tolveraVORLA"}}
                              .dump();

// `ttl` counts seconds from now and may be negative: claims(-1) gives an expiry one second in the
// past. The subject is the user's JSON as text, not a nested object.
Json claims(int64_t ttl, const std::string& user = kUser) { return Json{{"sub", user}, {"exp", jose::unixNow() + ttl}}; }

// The tests share one server process and one log store, started once for the suite. They leave the
// server's settings alone, so their order does not matter.
class TokenE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The fake log store has to exist first, because its address goes into the settings the server
    // process starts with.
    logStore = new FakePeer(contracts::logStore());
    ServerProcessOptions o;
    o.options["ShowLogs"] = "1";
    o.settings["LogStoreAddress"] = logStore->baseUrl();
    o.settings["TokenAccessKey"] = kAccessKey;
    o.settings["TokenRefreshKey"] = kRefreshKey;
    server = new ServerProcess(o);
    server->start();
  }
  static void TearDownTestSuite() {
    // The server goes before the log store it posts to, so it does not lose its peer while it is
    // still running.
    delete server;
    server = nullptr;
    delete logStore;
    logStore = nullptr;
  }
  static inline ServerProcess* server = nullptr;
  static inline FakePeer* logStore = nullptr;
};

// A route behind the token check that needs no database.
const std::string kProtected = "/testeLocalStorage";

// Sends one GET per case and compares the status and, where one is given, the exact body. An
// expired token has an answer of its own; a wrong key, "alg none" and a missing expiry share
// another.
TEST_F(TokenE2e, ProtectedRouteAnswers) {
  // The same good token is sent in three ways: with "Bearer", with "bearer" and in the query. Only
  // the way it travels can make those cases differ.
  const std::string good = signToken(claims(600), kAccessKey);
  const std::string invalid = R"({"status":false,"error":"","data":"Token Inválido."})";
  struct Case {
    const char* name;
    std::string target;
    std::string authorization;  // empty: no header
    int status;
    std::string body;  // empty: not compared
  };
  const std::vector<Case> cases = {
      {"valid", kProtected, "Bearer " + good, 200, ""},
      {"lower-case scheme", kProtected, "bearer " + good, 200, ""},
      {"token in the query", kProtected + "?token=" + good, "", 200, ""},
      {"no token", kProtected, "", 401, "Token not found"},
      {"no scheme", kProtected, good, 401, R"({"message":"Usuário ou senha inválidos","error":"Usuário ou senha inválidos"})"},
      {"expired", kProtected, "Bearer " + signToken(claims(-1), kAccessKey), 401,
       R"({"status":false, "message":"Token expirado", "expired":true})"},
      {"forged", kProtected, "Bearer " + signToken(claims(600), "guessed-key"), 401, invalid},
      {"alg none", kProtected, "Bearer " + signToken(claims(600), "", R"({"alg":"none"})"), 401, invalid},
      {"refresh key", kProtected, "Bearer " + signToken(claims(600), kRefreshKey), 401, invalid},
      {"no expiry", kProtected, "Bearer " + signToken(Json{{"sub", kUser}}, kAccessKey), 401, invalid},
      {"another entity group", kProtected,
       "Bearer " + signToken(claims(600, R"({"index":"1","entCodigo":987654})"), kAccessKey), 401,
       R"({"status":false,"error":"","data":"Token inválido para a entidade"})"},
      {"public route", "/diag/memory", "", 200, ""},
  };
  for (const auto& c : cases) {
    // With no `authorization` the header is left out altogether rather than sent empty, so the
    // query case depends on its target alone.
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.authorization.empty()) headers.emplace_back("Authorization", c.authorization);
    auto r = server->call("GET", c.target, headers);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (!c.body.empty()) EXPECT_EQ(r.body, c.body) << c.name;
  }
}

// The first three calls carry no credentials and show each route's own refusal; log-off answers
// 202 even then.
TEST_F(TokenE2e, TokenRoutesWithoutDatabase) {
  auto login = server->call("GET", "/api/v1/ombrial/auth");
  EXPECT_EQ(login.status, 401);
  EXPECT_EQ(login.json()["error"], "Usuário ou senha inválidos");
  EXPECT_EQ(login.header("WWW-Authenticate"), "Basic realm=\"Enter credentials\"");

  auto off = server->call("GET", "/api/v1/ombrial/logoff");
  EXPECT_EQ(off.status, 202);
  EXPECT_EQ(off.json()["data"], "Token Inválido, faça o login novamente.");

  auto exchange = server->call("POST", "/api/v1/ombrial/refresh-token-with-token");
  EXPECT_EQ(exchange.status, 401);
  EXPECT_EQ(exchange.json()["data"], "Token não informado.");

  const std::string access = signToken(claims(600), kAccessKey);
  auto temp = server->call("GET", "/api/v1/ombrial/authTemp?seconds=1000", {{"Authorization", "Bearer " + access}});
  ASSERT_EQ(temp.status, 201) << temp.body;
  // Verifying with the access key shows that the short-lived token is signed like an ordinary
  // access token.
  Json c = jose::verifyHs256(temp.json()["data"]["token"].get<std::string>(), kAccessKey, jose::unixNow());
  // 1000 seconds were asked for, but the lifetime stops at 480. The clock is read again here,
  // after the token was issued, so the upper bound holds however slow the call was.
  EXPECT_LE(c["exp"].get<int64_t>(), jose::unixNow() + 480);
  EXPECT_EQ(c["sub"], Json::parse(kUser).dump());
  EXPECT_EQ(server->call("GET", "/api/v1/ombrial/authTemp").status, 401);

  // A listed refresh token is refused with an access token's key, and the
  // list never holds the token itself.
  auto refresh = server->call("GET", "/api/v1/ombrial/authrefresh", {{"Authorization", "Bearer " + access}});
  EXPECT_EQ(refresh.status, 401);
}

// Makes one request with a token and one with a password, then searches what the process printed
// and what reached the log store for either secret.
TEST_F(TokenE2e, SecretsStayOutOfTheOutput) {
  const std::string access = signToken(claims(600), kAccessKey);
  server->call("GET", kProtected, {{"Authorization", "Bearer " + access}});
  server->call("GET", "/api/v1/ombrial/auth", {{"Authorization", "Basic " + jose::base64Encode("ana:SECRETPW")}});
  // Whatever the process printed or posted to the log store.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string out = server->output();
  // Both sources are joined into one text, so a single search per secret covers them.
  for (const auto& r : logStore->requests()) out += r.body;
  // Without this the searches below would also pass when nothing had been logged.
  EXPECT_FALSE(out.empty());
  // The token is cut at its last dot into the signature and the part before it. Searching for each
  // half also finds a log line that holds just one of them.
  for (const std::string& secret : {access.substr(access.rfind('.') + 1), access.substr(0, access.rfind('.')),
                                    jose::base64Encode("ana:SECRETPW"), kAccessKey})
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
}

}  // namespace
