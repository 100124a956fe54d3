/*
 * Runs the token middleware directly on hand-built requests and checks who gets through, what a
 * refusal answers and what is left on the request afterwards. The fixture keeps the request and
 * response as members, sets the entity group through process-wide providers and clears them again
 * after the test. The body allowance computed from headers alone and the verifier used when a
 * connection is opened from a bare header value are held to the same rules. The tests at the end
 * need no fixture: they look at the token's own layout, its signing keys and the helpers that read
 * it from a request.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "foundation/database/connections.h"
#include "foundation/process/system_security.h"
#include "foundation/text/jose.h"
#include "server/entity_group.h"
#include "server/horse_auth.h"
#include "server/server_horse_authorization.h"
#include "tests/support/test_helpers.h"

using namespace ov;
namespace Auth = ov::TServerHorseAuthorization;

namespace {

// Text for the "sub" claim: the user object is carried as a string of JSON, not as a nested
// object. The entity decides the outcome under the fixture's providers: 7 and 8 pass, 99 and 0 are
// refused with different answers.
std::string userJson(int entity = 7) {
  return Json{{"index", "15"}, {"user", TLibSystemSecurity::EncodeBase31("S4ana")}, {"key", "DEF"}, {"entCodigo", entity}, {"accessRouterUser", "tolveraVORLA"}}
      .dump();
}

// The expiry is now plus ttl in seconds. A ttl of 0 therefore gives an "exp" equal to the current
// second, which the check already counts as expired.
std::string accessToken(int64_t ttl = 600, int entity = 7) {
  return THorseAuth::GenerateToken(jose::unixNow() + ttl, false, "", userJson(entity));
}

// One pass of the global middleware.
struct Outcome {
  // Set only by the next-handler callback, so it tells whether the middleware handed the request
  // on.
  bool passed = false;
  int status = 0;
  std::string body;
  std::string contentType;
  std::string authorization;  // the request's header afterwards
  // Points into the storage of the fixture's request, so it is valid only until the next run()
  // replaces that request. Null when the check stored no user.
  const Json* subject = nullptr;
};

class TokenCheckTest : public ::testing::Test {
 protected:
  // The first provider names the server's own entity, the second decides membership. With 7 as own
  // entity and 7 and 8 as members, a token for 8 passes although it is not the server's own.
  void SetUp() override {
    EntityGroup::setProviders([] { return 7; }, [](int32_t e) { return e == 7 || e == 8; });
  }
  // The providers are static state shared by the whole process, so they are cleared to keep them
  // from reaching tests outside this fixture.
  void TearDown() override { EntityGroup::setProviders(nullptr, nullptr); }

  Outcome run(const std::string& path, std::vector<std::pair<std::string, std::string>> headers,
              std::vector<std::pair<std::string, std::string>> query = {}) {
    // Starts from a new request and response. A subject or a rewritten header left by an earlier
    // run would otherwise make a refused request look accepted.
    req = web::Request();
    res = web::Response();
    req.method = "GET";
    req.path = path;
    for (auto& [k, v] : headers) req.headers.add(k, v);
    for (auto& [k, v] : query) req.query.add(k, v);
    Outcome o;
    // An Interrupt only stops the handling; the status and body already written to res are what
    // the test reads. Any other exception still escapes and fails the test.
    try {
      Auth::Authorization(req, res, [&] { o.passed = true; });
    } catch (const web::Interrupt&) {
    }
    o.status = res.status;
    o.body = res.body;
    o.contentType = res.contentType();
    // Read after the call because the middleware writes the accepted token back in the normal form
    // "Bearer <token>", also when it came from the query.
    o.authorization = req.header("Authorization");
    o.subject = req.storage().get<Json>(TLibFunctionsDatabase::kVerifiedTokenSubject);
    return o;
  }

  web::Request req;
  web::Response res;
};

// Refusal bodies are compared as exact text, so key order, spacing and the accent are part of what
// clients receive.
const std::string kInvalid = R"({"status":false,"error":"","data":"Token Inválido."})";
const std::string kRoute = "/api/v2/ombrial/vorla/kov_contribuintes";

TEST_F(TokenCheckTest, ValidTokenPassesAndLeavesItsUserForTheConnection) {
  const std::string t = accessToken();
  // The scheme word is matched without regard to case, and a percent-encoded blank counts as the
  // separator. Whatever the spelling, the header ends up as "Bearer " plus the token.
  for (const std::string& scheme : {"Bearer ", "bearer ", "BEARER ", "Bearer%20"}) {
    auto o = run(kRoute, {{"Authorization", scheme + t}});
    EXPECT_TRUE(o.passed) << scheme;
    // Must be an ASSERT, since the next line dereferences the pointer.
    ASSERT_NE(o.subject, nullptr) << scheme;
    EXPECT_EQ(*o.subject, Json::parse(userJson()));
    EXPECT_EQ(o.authorization, "Bearer " + t);
  }
}

TEST_F(TokenCheckTest, TokenInTheQuery) {
  const std::string t = accessToken();
  // The "token" parameter takes the bare token and drops blanks around it. The "authorization"
  // parameter below follows the header's rules instead, under either spelling of its name.
  auto o = run(kRoute, {}, {{"token", " " + t + " "}});
  EXPECT_TRUE(o.passed);
  EXPECT_EQ(o.authorization, "Bearer " + t);

  o = run(kRoute, {}, {{"authorization", "Bearer " + t}});
  EXPECT_TRUE(o.passed);
  o = run(kRoute, {}, {{"Authorization", "Bearer " + t}});
  EXPECT_TRUE(o.passed);

  o = run(kRoute, {}, {{"authorization", t}});  // the scheme word is required here
  EXPECT_FALSE(o.passed);
  EXPECT_EQ(o.status, 401);
  EXPECT_EQ(o.body, Auth::kLoginRefused);
}

TEST_F(TokenCheckTest, RefusalsAndTheirAnswers) {
  const std::string good = accessToken();
  const int64_t later = jose::unixNow() + 600;
  const std::string expiredEnvelope = Auth::kTokenExpired;
  const std::string wrongEntity = R"({"status":false,"error":"","data":"Token inválido para a entidade"})";
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };
  // The answer depends on how far the token gets. Nothing usable gives the plain "Token not
  // found"; a value without the Bearer scheme gives the login refusal; a Bearer value that fails
  // verification gives kInvalid. Only a genuine token reaches the expiry and entity answers.
  // Entity 99 gets the entity message, while entity 0 gets the general one. The forged case keeps
  // header and payload up to the last dot and swaps just the signature.
  const std::vector<Case> cases = {
      {"no token", kRoute, {}, "Token not found"},
      {"blank header", kRoute, {{"Authorization", "  "}}, "Token not found"},
      {"Basic credentials", kRoute, {{"Authorization", "Basic dTpw"}}, Auth::kLoginRefused},
      {"bare token", kRoute, {{"Authorization", good}}, Auth::kLoginRefused},
      {"two blanks", kRoute, {{"Authorization", "Bearer  " + good}}, kInvalid},
      {"not a token", kRoute, {{"Authorization", "Bearer abc"}}, kInvalid},
      {"forged signature", kRoute, {{"Authorization", "Bearer " + good.substr(0, good.rfind('.') + 1) + "AAAA"}}, kInvalid},
      {"other key", kRoute, {{"Authorization", "Bearer " + test::signToken({{"sub", userJson()}, {"exp", later}}, "x")}}, kInvalid},
      {"alg none", kRoute, {{"Authorization", "Bearer " + test::signToken({{"sub", userJson()}, {"exp", later}}, "", R"({"alg":"none"})")}}, kInvalid},
      {"no expiry", kRoute, {{"Authorization", "Bearer " + test::signToken({{"sub", userJson()}}, THorseAuth::AccessTokenKey())}}, kInvalid},
      {"refresh token elsewhere", kRoute, {{"Authorization", "Bearer " + THorseAuth::GenerateToken(later, true, "", userJson())}}, kInvalid},
      {"access token on refresh", "/api/v1/ombrial/authrefresh", {{"Authorization", "Bearer " + good}}, kInvalid},
      {"expired", kRoute, {{"Authorization", "Bearer " + accessToken(0)}}, expiredEnvelope},
      {"expired on refresh", "/api/v1/ombrial/authrefresh",
       {{"Authorization", "Bearer " + THorseAuth::GenerateToken(jose::unixNow() - 5, true, "", userJson())}}, expiredEnvelope},
      {"another entity group", kRoute, {{"Authorization", "Bearer " + accessToken(600, 99)}}, wrongEntity},
      {"entity 0 outside the group", kRoute, {{"Authorization", "Bearer " + accessToken(600, 0)}}, kInvalid},
      {"sub not an object", kRoute, {{"Authorization", "Bearer " + THorseAuth::GenerateToken(later, false, "", "[1]")}}, kInvalid},
      {"entity under subject", kRoute,
       {{"Authorization", "Bearer " + test::signToken({{"sub", "plain"}, {"subject", {{"entCodigo", 99}}}, {"exp", later}},
                                                THorseAuth::AccessTokenKey())}},
       wrongEntity},
  };
  // The null subject matters as much as the status: a refused request must not leave a user behind
  // for the connection code to pick up.
  for (const auto& c : cases) {
    auto o = run(c.path, c.headers);
    EXPECT_FALSE(o.passed) << c.name;
    EXPECT_EQ(o.status, 401) << c.name;
    EXPECT_EQ(o.body, c.body) << c.name;
    EXPECT_EQ(o.subject, nullptr) << c.name;
  }
  // A missing token is answered as plain text, other invalid tokens as JSON. rfind with position 0
  // is a prefix test, so a charset after the type does not matter.
  EXPECT_EQ(run(kRoute, {}).contentType.rfind("text/plain", 0), 0u);
  EXPECT_NE(run(kRoute, {{"Authorization", "Bearer x"}}).contentType.find("application/json"), std::string::npos);
}

TEST_F(TokenCheckTest, RefreshRouteTakesTheRefreshKey) {
  // The route selects the key: the same kind of token is refused on kRoute in the table above, and
  // an access token is refused on this route.
  const std::string refresh = THorseAuth::GenerateToken(jose::unixNow() + 600, true, "", userJson());
  EXPECT_TRUE(run("/api/v1/ombrial/authrefresh", {{"Authorization", "Bearer " + refresh}}).passed);
  // Another group member is accepted too.
  EXPECT_TRUE(run(kRoute, {{"Authorization", "Bearer " + accessToken(600, 8)}}).passed);
}

TEST_F(TokenCheckTest, PublicRoutesNeedNoToken) {
  // Matching ignores case, doubled leading slashes and a trailing slash, so "//CheckStatus" and
  // "/checkstatus/" are the same route as "/checkStatus".
  for (const char* p : {"/checkStatus", "/checkstatus/", "//CheckStatus", "/api/v1/ombrial/auth", "/API/V1/OMBRIAL/LOGOFF",
                        "/api/v1/ombrial/refresh-token-with-token", "/swagger/doc/json", "/diag/memory", "/notifyUpdate",
                        "/api/v1/ombrial/wsMessage", "/api/v1/ombrial/wsReceive", "/swagger/doc/html"}) {
    EXPECT_TRUE(Auth::IsPublicRoute(p)) << p;
    EXPECT_TRUE(run(p, {}).passed) << p;
  }
  // Public routes match as whole paths, not as prefixes. "/api/v1/ombrial/auth" is public, yet
  // "/api/v1/ombrial/auth/x", "authTemp" and "authrefresh" beside it still need a token.
  for (const char* p : {"/checkStatus/x", "/api/v1/ombrial/authTemp", "/api/v1/ombrial/authrefresh", "/", "/testProtocol",
                        "/api/v1/ombrial/auth/x"})
    EXPECT_FALSE(Auth::IsPublicRoute(p)) << p;
}

// The listener asks the same check from the headers before it reads a body;
// a body it left unread never reaches a route, whatever the check says later.
// Public routes read a body only where they take one, within a small limit,
// as a body nobody vouched for.
TEST_F(TokenCheckTest, TheBodyGateAsksTheSameCheck) {
  // Builds a request with method, path and header only, because the allowance has to be decided
  // before any body exists.
  auto allowance = [](const std::string& path, const std::string& authorization) {
    web::Request r;
    r.method = "POST";
    r.path = path;
    if (!authorization.empty()) r.headers.add("Authorization", authorization);
    return Auth::BodyAllowance(r);
  };
  struct Case {
    std::string path;
    std::string authorization;
    size_t limit;
    bool anonymous;
  };
  // For protected routes the token decides: a valid one gives the full limit, a missing, expired
  // or bare one gives 0. For public routes the path alone decides, so the login route stays at 0
  // and anonymous even with a good token. The limits are bytes: 64 * 1024 is 65536.
  const Case cases[] = {
      {kRoute, "Bearer " + accessToken(), web::kMaxRequestBody, false},
      {kRoute, "", 0, false},
      {kRoute, "Bearer " + accessToken(0), 0, false},
      {kRoute, accessToken(), 0, false},
      {"/notifyUpdate", "", 64 * 1024, true},
      {"/api/v1/ombrial/wsMessage", "", 1024 * 1024, true},
      {"//API/v1/ombrial/wsReceive/", "", 1024 * 1024, true},
      {"/diag/memory", "", 0, true},
      {"/api/v1/ombrial/auth", "Bearer " + accessToken(), 0, true},
      {"/swagger/doc/json", "", 0, true},
  };
  for (const auto& c : cases) {
    const web::BodyAllowance a = allowance(c.path, c.authorization);
    EXPECT_EQ(a.limit, c.limit) << c.path << " " << c.authorization;
    EXPECT_EQ(a.anonymous, c.anonymous) << c.path;
  }

  // Set up by hand because run() replaces the request and could not carry the bodyWithheld flag.
  req = web::Request();
  res = web::Response();
  req.method = "POST";
  req.path = kRoute;
  req.headers.add("Authorization", "Bearer " + accessToken());
  // The token is valid here, so the flag alone causes the refusal. This covers a token judged
  // differently at the two moments: the route must not run as if the body had been empty.
  req.bodyWithheld = true;
  bool passed = false;
  try {
    Auth::Authorization(req, res, [&] { passed = true; });
  } catch (const web::Interrupt&) {
  }
  EXPECT_FALSE(passed);
  EXPECT_EQ(res.status, 401);
  EXPECT_EQ(res.body, kInvalid);
}

TEST_F(TokenCheckTest, ConnectionFactoryVerifierSeesOnlyGenuineTokens) {
  // Has to come first, as the lookups below depend on the verifier it installs.
  THorseAuth::InstallHooks();
  // A request copy (no token check ran) goes through the installed verifier.
  auto user = TLibFunctionsDatabase::GetUserInfo("bearer " + accessToken(), false);
  // The "index" claim is the text "15" and arrives as the number 15.
  EXPECT_EQ(user.id, 15);
  EXPECT_EQ(user.User, TLibSystemSecurity::EncodeBase31("S4ana"));
  // There is no response to fill on this path, so a refusal is an exception. Expired,
  // foreign-entity and refresh tokens are all turned away here as well.
  EXPECT_THROW(TLibFunctionsDatabase::GetUserInfo("Bearer " + accessToken(0), false), std::runtime_error);
  EXPECT_THROW(TLibFunctionsDatabase::GetUserInfo("Bearer " + accessToken(600, 99), false), std::runtime_error);
  const std::string refresh = THorseAuth::GenerateToken(jose::unixNow() + 600, true, "", userJson());
  EXPECT_THROW(TLibFunctionsDatabase::GetUserInfo("Bearer " + refresh, false), std::runtime_error);
}

TEST(TokenShape, HeaderClaimsAndKeys) {
  // Taken before the token is made, so the expiry can be bracketed between this moment and a later
  // one plus 12000 seconds, without depending on how long the test takes.
  const int64_t before = jose::unixNow();
  const std::string t = THorseAuth::GenerateToken(THorseAuth::expiryFromNow(THorseAuth::kTokenLifetimeMs), false, "",
                                                  R"({"index":"1"})");
  jose::CompactParts p;
  ASSERT_TRUE(jose::splitCompact(t, p));
  EXPECT_EQ(jose::base64UrlDecode(p.header), R"({"typ":"JWT","alg":"HS256"})");
  Json claims = Json::parse(jose::base64UrlDecode(p.payload));
  // An empty issuer leaves the "iss" claim out, hence two claims. "sub" coming first shows that
  // insertion order is kept; sorted keys would put "exp" ahead of it.
  ASSERT_EQ(claims.size(), 2u);
  EXPECT_EQ(claims.begin().key(), "sub");
  EXPECT_EQ(claims["sub"], R"({"index":"1"})");
  EXPECT_GE(claims["exp"].get<int64_t>(), before + 12000);
  EXPECT_LE(claims["exp"].get<int64_t>(), jose::unixNow() + 12000);
  EXPECT_NO_THROW(jose::verifyHs256(t, THorseAuth::AccessTokenKey(), before));
  EXPECT_THROW(jose::verifyHs256(t, THorseAuth::RefreshTokenKey(), before), jose::JwtError);

  // An expiry of 5 is long past, which is harmless here because the payload is only decoded and
  // never verified. With an issuer given, "iss" leads the claims.
  const std::string r = THorseAuth::GenerateToken(5, true, "me", "s");
  ASSERT_TRUE(jose::splitCompact(r, p));
  EXPECT_EQ(jose::base64UrlDecode(p.payload), R"({"iss":"me","sub":"s","exp":5})");
  // Holds only while OV_TOKENACCESSKEY is not set in the environment, since that variable replaces
  // the access key.
  EXPECT_EQ(THorseAuth::AccessTokenKey().size(), 21u);
  EXPECT_EQ(THorseAuth::RefreshTokenKey().size(), 29u);
}

TEST(TokenShape, KeysAreSettings) {
  ::setenv("OV_TOKENACCESSKEY", "another-key", 1);
  // The key is looked up when the token is made, not fixed at start-up. Once the variable is gone,
  // AccessTokenKey() gives a different key and the same token no longer verifies.
  const std::string t = THorseAuth::GenerateToken(jose::unixNow() + 60, false, "", "s");
  EXPECT_NO_THROW(jose::verifyHs256(t, "another-key", jose::unixNow()));
  ::unsetenv("OV_TOKENACCESSKEY");
  EXPECT_THROW(jose::verifyHs256(t, THorseAuth::AccessTokenKey(), jose::unixNow()), jose::JwtError);
}

TEST(TokenShape, ReadRequestTokenAndSubject) {
  web::Request r;
  r.headers.add("authorization", "bearer abc");
  // Only extracts the text after the scheme: "abc" is no token and is returned all the same.
  // Verification is a separate step.
  EXPECT_EQ(THorseAuth::ReadRequestToken(r), "abc");
  web::Request q;
  q.query.add("token", " Bearer xyz ");
  EXPECT_EQ(THorseAuth::ReadRequestToken(q), "xyz");

  web::Request s;
  s.headers.add("Authorization", "Bearer " + THorseAuth::GenerateToken(jose::unixNow() + 60, false, "", userJson()));
  EXPECT_EQ(THorseAuth::ReadTokenSubject(s), Json::parse(userJson()));
}

}  // namespace
