// Login, refresh, log-off, outside-token exchange and the database identity
// of a token, through the real route table and middleware against a
// database with "KOV_USUARIO" rows: the test Firebird server when
// scripts/test started one (passwords and roles are checked there), else
// the embedded engine.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "foundation/database/connections.h"
#include "foundation/database/database.h"
#include "foundation/database/technician_login.h"
#include "foundation/process/server_config.h"
#include "foundation/process/system_security.h"
#include "foundation/text/jose.h"
#include "server/entity_group.h"
#include "server/horse.h"
#include "server/horse_auth.h"
#include "server/jwks_validator.h"
#include "server/server_horse_authorization.h"
#include "tests/support/fake_peer.h"
#include "tests/support/firebird_test_db.h"
#include "tests/support/rsa_signer.h"
#include "tests/support/test_certs.h"
#include "tests/support/test_helpers.h"

using namespace ov;
namespace fs = std::filesystem;
using Headers = std::vector<std::pair<std::string, std::string>>;

namespace {

// The process ID keeps names apart when several runs share one database server or temporary
// directory.
const std::string kSuffix = std::to_string(::getpid());

// The token routes, the token check, and a probe of the connection a
// request gets.
void setUpRoutes() {
  // Horse() is one instance for the whole process, so routes and middleware must be registered
  // once, however many suites or repeats call this.
  static std::once_flag once;
  std::call_once(once, [] {
    Horse().use(TServerHorseAuthorization::Authorization);
    THorseAuth::Registry();
    // Reports the identity the database itself sees, which is what the token is supposed to
    // determine. RDB$DATABASE has exactly one row, so the query yields one result.
    Horse().get("/probe/whoami", [](web::Request& req, web::Response& res) {
      auto conn = TLibFunctionsDatabase::newConnection(req);
      auto who = conn->GetValueFromSql("SELECT CURRENT_USER AS U, CURRENT_ROLE AS R FROM RDB$DATABASE");
      res.sendJson(Json{{"user", who["U"].asText()}, {"role", who["R"].asText()}}, 200);
    });
  });
}

struct Answer {
  int status = 0;
  std::string body;
  web::Response res;
  // Throws when the body is not JSON, as with the plain "Token not found" answer; compare body
  // directly in such cases.
  Json json() const { return Json::parse(body); }
};

// Dispatches in-process without a socket, so middleware, routing and handler all run on the
// calling thread before the answer is copied out.
Answer call(const std::string& method, const std::string& path, Headers headers = {}, Headers query = {}) {
  web::Request req;
  req.method = method;
  req.path = path;
  req.target = path;
  for (auto& [k, v] : headers) req.headers.add(k, v);
  for (auto& [k, v] : query) req.query.add(k, v);
  Answer a;
  Horse().dispatch(req, a.res);
  a.status = a.res.status;
  a.body = a.res.body;
  return a;
}

// The password part is the Base31 form of the stored hash, and the whole "login:password" pair is
// then Base64 encoded as Basic credentials require. Sending the hash as plain text is refused.
std::string basic(const std::string& login, const std::string& storedHash) {
  return "Basic " + jose::base64Encode(login + ":" + TLibSystemSecurity::EncodeBase31(storedHash));
}

// Parses twice because "sub" is a string that itself contains JSON. The signature is not checked,
// so this only shows content; a text that does not split into token parts gives a null value.
Json subjectOf(const std::string& token) {
  jose::CompactParts p;
  if (!jose::splitCompact(token, p)) return {};
  return Json::parse(Json::parse(jose::base64UrlDecode(p.payload))["sub"].get<std::string>());
}

class TokenDbTest : public ::testing::Test {
 protected:
  // One home directory serves the whole suite. The environment variables are set before the routes
  // are registered, so nothing set up there can see another home.
  static void SetUpTestSuite() {
    home = fs::temp_directory_path() / ("ov_token_db_" + kSuffix);
    fs::create_directories(home / "programs/Tolvera/ServidorApl/source");
    ::setenv("OMBRIAL_HOME", home.c_str(), 1);
    ::setenv("OMBRIAL_PROGRAMS_DIR", (home / "programs").c_str(), 1);
    setUpRoutes();
  }
  static void TearDownTestSuite() { test::removeHome(home); }

  void SetUp() override {
    // Database users outlive a test's database: each test has users of its own.
    static int serial = 0;
    // With process ID 4242 the first test uses a name ending in "4242x1" and the next one
    // "4242x2". Without the counter, a user provisioned by one test would already exist in the
    // next.
    kMaria = "maria" + kSuffix + "x" + std::to_string(++serial);
    server = test::testServer();
    if (server) {
      // Either branch gives the test an empty database of its own, so the fixed USU_CODIGO values
      // 1 to 5 below cannot collide with earlier rows.
      test::useFreshServerDatabase(*server);
    } else {
      ServerConfig().DatabaseLocation = test::freshEmbeddedDatabase();
      ServerConfig().FirebirdVersion = 3;
    }
    ServerConfig().UsePool = true;
    // Login writes this entity into the token as "entCodigo", and the token check then asks the
    // second provider about it; the two must agree or fresh tokens would be refused.
    EntityGroup::setProviders([] { return 7; }, [](int32_t e) { return e == 7; });
    // Resets the technician list, which a previous test may have filled. The temporary stream
    // closes at the end of the statement, so the file is complete before anything reads it.
    std::ofstream(TLibSystemSecurity::TechniciansFile()) << "[]";
    auto conn = TLibFunctionsDatabase::newConnection();
    // Values follow the column order of the INSERT: code, login, e-mail, taxpayer number, hash,
    // disabled flag. Row 2 is disabled ("S"). The e-mail of row 3 equals the login of row 4 and
    // both have the same hash, so that name fits two users. Row 5 has a "#" login and a hash
    // already stored in Base31.
    const std::string rows[] = {
        "1, '" + kMaria + "', '" + kMaria + "@x.br', '11122233344', 'HASH-M', 'N'",
        "2, 'jose" + kSuffix + "', 'jose@x.br', '222', 'HASH-J', 'S'",
        "3, 'ana" + kSuffix + "', 'shared@x.br', '333', 'HASH-A', 'N'",
        "4, 'shared@x.br', 'bia@x.br', '444', 'HASH-A', 'N'",
        "5, '#sup" + kSuffix + "', 'sup@x.br', '555', '" + TLibSystemSecurity::EncodeBase31("HASH-S") + "', 'N'",
    };
    for (const auto& r : rows)
      conn->ExecuteSql("INSERT INTO KOV_USUARIO (USU_CODIGO, USU_USUARIO, USU_EMAIL, USU_CPF, USU_SENHAMD5, "
                       "USU_DESABILITADO) VALUES (" + r + ")");
  }
  void TearDown() override {
    EntityGroup::setProviders(nullptr, nullptr);
    test::leaveServerDatabase();
  }

  // Returns the access token, or an empty string after recording a failure. The failure does not
  // stop the calling test, which then goes on with an empty token.
  std::string login(const std::string& user, const std::string& hash, Headers extra = {}) {
    extra.emplace_back("Authorization", basic(user, hash));
    auto a = call("GET", "/api/v1/ombrial/auth", extra);
    EXPECT_EQ(a.status, 201) << a.body;
    if (a.status != 201) return {};
    return a.json()["data"]["token"];
  }

  static inline fs::path home;
  std::optional<test::TestServer> server;
  // Despite its name not a constant: SetUp gives it a new value for each test.
  std::string kMaria;
};

TEST_F(TokenDbTest, LoginAnswersTheTokenOfTheMatchingUser) {
  auto a = call("GET", "/api/v1/ombrial/auth", {{"Authorization", basic(kMaria, "HASH-M")}, {"internalSystem", "12"}});
  ASSERT_EQ(a.status, 201) << a.body;
  Json j = a.json();
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j["status"], true);
  ASSERT_EQ(j["data"].size(), 2u);
  // A refresh token is issued only on request, and this login did not ask for one.
  EXPECT_EQ(j["data"]["tokenRefresh"], "");
  const std::string token = j["data"]["token"];
  Json claims = jose::verifyHs256(token, THorseAuth::AccessTokenKey(), jose::unixNow());
  // The lifetime is 12000 seconds; the lower bound leaves ten seconds for the time between issuing
  // the token and this check.
  EXPECT_GE(claims["exp"].get<int64_t>(), jose::unixNow() + 11990);
  // Comparing the dumped text also fixes the key order and rules out extra keys. "user" is the
  // database user name, "S4" plus the login, in Base31, and the internalSystem header is carried
  // over as text.
  EXPECT_EQ(subjectOf(token).dump(),
            Json({{"index", "1"},
                  {"user", TLibSystemSecurity::EncodeBase31("S4" + kMaria)},
                  {"key", TLibSystemSecurity::EncodeBase31("HASH-M")},
                  {"entCodigo", 7},
                  {"accessRouterUser", "tolveraVORLA"},
                  {"internalSystem", "12"}})
                .dump());

  // E-mail address and taxpayer number name the same user; the login's case does not matter.
  for (const std::string& other : {kMaria + "@X.BR", std::string("11122233344"), "M" + kMaria.substr(1)}) {
    // The index is "1" whichever name was used, so the token identifies the row and not the text
    // typed at login. Without the header, internalSystem is left out rather than stored empty.
    Json s = subjectOf(login(other, "HASH-M"));
    EXPECT_EQ(s["index"], "1") << other;
    EXPECT_FALSE(s.contains("internalSystem"));
  }
  // A stored hash kept in Base31 form itself, and a "#" in the login.
  EXPECT_EQ(subjectOf(login("#sup" + kSuffix, "HASH-S"))["user"], TLibSystemSecurity::EncodeBase31("S4sup" + kSuffix));
  // The "data" header may carry a refresh token to echo.
  auto echoed = call("GET", "/api/v1/ombrial/auth",
                     {{"Authorization", basic(kMaria, "HASH-M")}, {"data", R"({"tokenRefresh":"kept"})"}});
  // The value comes back as it was sent, although "kept" is no token at all: the login does not
  // verify what it echoes.
  EXPECT_EQ(echoed.json()["data"]["tokenRefresh"], "kept");
}

TEST_F(TokenDbTest, RefusedLogins) {
  const Headers refused[] = {
      {{"Authorization", basic(kMaria, "HASH-X")}},            // wrong password
      {{"Authorization", basic(kMaria, "hash-m")}},            // case counts
      {{"Authorization", "Basic " + jose::base64Encode(kMaria + ":HASH-M")}},  // plain hash text
      {{"Authorization", basic("jose" + kSuffix, "HASH-J")}},  // disabled user, right password
      {{"Authorization", basic("shared@x.br", "HASH-A")}},     // names two enabled users
      {{"Authorization", basic("nobody", "HASH-M")}},
      {{"Authorization", basic(kMaria + "' OR '1'='1", "HASH-M")}},
  };
  // The reasons differ but status and body are the same, so the answer does not reveal whether a
  // login exists, is disabled or is ambiguous.
  for (const auto& h : refused) {
    auto a = call("GET", "/api/v1/ombrial/auth", h);
    EXPECT_EQ(a.status, 401) << h[0].second;
    EXPECT_EQ(a.body, TServerHorseAuthorization::kLoginRefused);
  }
}

TEST_F(TokenDbTest, RefreshTokenWorksUntilLogoff) {
  // The keepconnection header is what asks for a refresh token; its value is accepted here in
  // capitals.
  auto a = call("GET", "/api/v1/ombrial/auth", {{"Authorization", basic(kMaria, "HASH-M")}, {"keepconnection", "TRUE"}});
  ASSERT_EQ(a.status, 201) << a.body;
  const std::string access = a.json()["data"]["token"], refresh = a.json()["data"]["tokenRefresh"];
  ASSERT_FALSE(refresh.empty());
  EXPECT_NO_THROW(jose::verifyHs256(refresh, THorseAuth::RefreshTokenKey(), jose::unixNow()));
  // Both tokens name the same user. What separates them is the signing key, which is why neither
  // can stand in for the other below.
  EXPECT_EQ(subjectOf(refresh), subjectOf(access));

  auto r = call("GET", "/api/v1/ombrial/authrefresh", {{"Authorization", "Bearer " + refresh}});
  ASSERT_EQ(r.status, 201) << r.body;
  const std::string renewed = r.json()["data"]["token"];
  // Refreshing renews the access token only. The client goes on using the refresh token it already
  // holds.
  EXPECT_EQ(r.json()["data"]["tokenRefresh"], "");
  EXPECT_EQ(subjectOf(renewed), subjectOf(access));
  EXPECT_EQ(call("GET", "/probe/whoami", {{"Authorization", "Bearer " + renewed}}).status, 200);

  // The access token does not refresh; the refresh token opens nothing else.
  EXPECT_EQ(call("GET", "/api/v1/ombrial/authrefresh", {{"Authorization", "Bearer " + access}}).status, 401);
  EXPECT_EQ(call("GET", "/probe/whoami", {{"Authorization", "Bearer " + refresh}}).status, 401);

  // Log-off is given the refresh token, since that is the one to be withdrawn.
  auto off = call("GET", "/api/v1/ombrial/logoff", {{"Authorization", "Bearer " + refresh}});
  EXPECT_EQ(off.status, 202);
  EXPECT_EQ(off.json()["status"], true);
  // The token has not changed and has not run out, so this refusal comes from the log-off. Its
  // message also differs from the "Token Inválido." that the token check gives for a bad
  // signature.
  auto after = call("GET", "/api/v1/ombrial/authrefresh", {{"Authorization", "Bearer " + refresh}});
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(after.json()["data"], "Token Inválido, faça o login novamente.");
}

TEST_F(TokenDbTest, TokenConnectsAsItsOwnDatabaseUserUnderSubadmin) {
  const std::string token = login(kMaria, "HASH-M");
  const std::string expectedUser = "S4" + kMaria;
  // The three spellings of the scheme must lead to the same database user, not merely get past the
  // check.
  for (const Headers& h : {Headers{{"Authorization", "Bearer " + token}}, Headers{{"Authorization", "bearer " + token}},
                           Headers{{"Authorization", "BEARER%20" + token}}}) {
    auto a = call("GET", "/probe/whoami", h);
    ASSERT_EQ(a.status, 200) << a.body;
    std::string user = a.json()["user"];
    // Both names are raised to upper case before comparing, because the server may report a user
    // name in capitals. The cast to unsigned char is needed as toupper is undefined for negative
    // values.
    for (char& c : user) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string want = expectedUser;
    for (char& c : want) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Only the first seven characters go into the failure message, enough to show the spelling of
    // the scheme without printing the token.
    EXPECT_EQ(user, want) << h[0].second.substr(0, 7);
    // The embedded engine trusts any name, so it never provisions the user
    // nor grants the role: the role is checked against a real server.
    if (server) EXPECT_EQ(a.json()["role"], "SUBADMIN");
  }
  auto q = call("GET", "/probe/whoami", {}, {{"token", token}});
  ASSERT_EQ(q.status, 200) << q.body;
  // SYSDBA is Firebird's administrator. Seeing it here would mean that the token was accepted but
  // its identity was not used for the connection.
  EXPECT_NE(q.json()["user"], "SYSDBA");

  // Without a valid token the probe is never reached.
  EXPECT_EQ(call("GET", "/probe/whoami").body, "Token not found");
  // One added character breaks the signature, so the request is stopped before a connection is
  // opened.
  EXPECT_EQ(call("GET", "/probe/whoami", {{"Authorization", "Bearer " + token + "x"}}).status, 401);
}

TEST_F(TokenDbTest, TechnicianIsProvisionedOnlyWithTheRightPassword) {
  // The embedded engine does not check logins, so there would be no provisioned user to count.
  if (!server) GTEST_SKIP() << "users are provisioned only by a server that checks logins";
  // Database users outlive the test: a technician of this run's own.
  static int run = 0;
  // The counter separates repeats within one process, the process ID separates runs. With 4242 the
  // login is "tec4242_1", while the file below lists "#TEC4242_1": the "#" and the case must not
  // prevent the match.
  const std::string id = kSuffix + "_" + std::to_string(++run);
  const std::string tech = "tec" + id;
  std::ofstream(TLibSystemSecurity::TechniciansFile())
      << Json::array({{{"TEC_LGN", "#" + std::string("TEC") + id}, {"TEC_PSSWDMD5", "HASH-T"}, {"TEC_CODIGO", 90},
                       {"TEC_EMAIL", "t@x.br"}}})
             .dump();
  std::vector<TUserParams> created;
  std::mutex m;
  // The callback holds references to local variables, so it must not stay installed once this test
  // has returned. The lock covers the list, which the callback fills and the test reads.
  SetOnCreateUser([&](const TUserParams& u) {
    std::lock_guard lock(m);
    created.push_back(u);
    return true;
  });
  // Counts database users with the technician's name, giving 0 or 1. UPPER is needed because
  // Firebird stores names created without quotes in capitals. The pool is switched off only while
  // the connection is opened, so other connections keep using it.
  auto countUsers = [&] {
    // A connection of its own: the security table is read as of a transaction's start.
    ServerConfig().UsePool = false;
    auto conn = TLibFunctionsDatabase::newConnection();
    ServerConfig().UsePool = true;
    return conn->GetValueFromSql("SELECT COUNT(*) AS N FROM SEC$USERS WHERE SEC$USER_NAME = UPPER('S4" + tech + "')")["N"]
        .asInt();
  };
  // A wrong password provisions nothing.
  EXPECT_EQ(call("GET", "/api/v1/ombrial/auth", {{"Authorization", basic(tech, "HASH-X")}}).status, 401);
  // Checked before the successful login, so the later count of 1 can only come from the right
  // password.
  EXPECT_EQ(countUsers(), 0);
  EXPECT_TRUE(created.empty());
  // The right one provisions the technician's database user; the technician
  // is no municipal user, so no token comes of it.
  EXPECT_EQ(call("GET", "/api/v1/ombrial/auth", {{"Authorization", basic(tech, "HASH-T")}}).status, 401);
  EXPECT_EQ(countUsers(), 1);
  {
    std::lock_guard lock(m);
    // Exactly one call is expected, and the ASSERT keeps the element accesses below within bounds.
    ASSERT_EQ(created.size(), 1u);
    EXPECT_TRUE(created[0].UserTolvera);
    // The number and e-mail come from the technician's entry in the file, not from KOV_USUARIO,
    // which has no such row.
    EXPECT_EQ(created[0].ID, 90);
    EXPECT_EQ(created[0].email, "t@x.br");
  }
  THorseAuth::InstallHooks();
}

// An outside identity provider on 127.0.0.1 with a test CA.
TEST_F(TokenDbTest, OutsideTokenIsExchangedForAnAccessToken) {
  auto certs = test::makeTestCertificates();
  const fs::path ca = home / "ca.pem";
  // The temporary stream is closed at the end of this statement, so the bundle is fully written
  // before its path is put into the environment.
  std::ofstream(ca) << certs.caPem;
  ::setenv("OV_CABUNDLE", ca.c_str(), 1);
  ::setenv("OV_JWKSTRUSTEDHOSTS", "localhost", 1);
  // The key cache is shared by the process. Clearing it makes the validator fetch key "k" from the
  // peer started below instead of reusing an earlier answer.
  TJwksValidator::clearCache();
  test::RsaSigner idp;
  test::FakePeer peer(test::PeerTls{certs.certificatePem, certs.privateKeyPem});
  // Publishes only the public key of idp under the ID "k", the same ID that the tokens name in
  // their header.
  peer.on("/jwks", test::PeerReply{200, {}, Json{{"keys", Json::array({idp.jwk("k")})}}.dump()});
  // The token names the place of its own key set in "jku". That URL uses the host name localhost,
  // matching the trusted host list set above. "sub_legacy" holds the USU_CODIGO of the user, so
  // "1" means the first row.
  auto outside = [&](const std::string& user) {
    return idp.sign({{"alg", "RS256"}, {"kid", "k"}},
                    {{"jku", peer.baseUrlLocalhost() + "/jwks"}, {"sub_legacy", user}, {"exp", jose::unixNow() + 60}});
  };

  auto a = call("POST", "/api/v1/ombrial/refresh-token-with-token", {{"Authorization", "Bearer " + outside("1")}});
  ASSERT_EQ(a.status, 200) << a.body;
  // This answer is a bare object with the token alone, unlike the login, which wraps it in
  // "status" and "data".
  ASSERT_EQ(a.json().size(), 1u);
  const std::string token = a.json()["token"];
  Json s = subjectOf(token);
  EXPECT_EQ(s["index"], "1");
  EXPECT_EQ(s["user"], TLibSystemSecurity::EncodeBase31("S4" + kMaria));
  EXPECT_FALSE(s.contains("internalSystem"));
  // The exchanged token is an ordinary access token: it passes the middleware and opens a database
  // connection.
  EXPECT_EQ(call("GET", "/probe/whoami", {{"Authorization", "Bearer " + token}}).status, 200);

  // Both outside tokens are correctly signed, so the refusal comes from the user lookup. A
  // disabled user and a missing one get the same answer.
  for (const std::string& user : {"2", "999"}) {  // disabled, unknown
    auto r = call("POST", "/api/v1/ombrial/refresh-token-with-token", {{"Authorization", "Bearer " + outside(user)}});
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.json()["data"], "Usuário não encontrado.");
  }
  // Signed by someone else: refused before the database is asked.
  test::RsaSigner stranger;
  // Same key ID and same key set address, but signed with another private key. The lookup
  // therefore finds idp's public key and the signature does not match it. User 1 exists and is
  // enabled, so the user cannot be the reason for the refusal.
  auto forged = stranger.sign({{"alg", "RS256"}, {"kid", "k"}},
                              {{"jku", peer.baseUrlLocalhost() + "/jwks"}, {"sub_legacy", "1"}});
  auto r = call("POST", "/api/v1/ombrial/refresh-token-with-token", {{"Authorization", "Bearer " + forged}});
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.json()["data"], "Assinatura do token inválida");

  ::unsetenv("OV_CABUNDLE");
  ::unsetenv("OV_JWKSTRUSTEDHOSTS");
}

}  // namespace
