// The token routes' answers that need no database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/database/technician_login.h"
#include "foundation/process/server_config.h"
#include "foundation/process/system_security.h"
#include "foundation/text/jose.h"
#include "server/auth_controller.h"
#include "server/auth_model.h"
#include "server/entity_group.h"
#include "server/horse_auth.h"
#include "server/refresh_token_store.h"
#include "server/server_horse_authorization.h"
#include "tests/support/test_helpers.h"

using namespace ov;
namespace fs = std::filesystem;

namespace {

// The database user as the login issues it ("S4" + login, Base31).
const std::string kUser = Json{{"index", "15"},
                               {"user", TLibSystemSecurity::EncodeBase31("S4ana")},
                               {"key", "DEF"},
                               {"entCodigo", 7},
                               {"accessRouterUser", "tolveraVORLA"}}
                              .dump();

// Builds the request in memory; the tests hand it straight to the route handlers, with no server
// process or socket between.
web::Request withBearer(const std::string& token) {
  web::Request r;
  r.method = "GET";
  r.headers.add("Authorization", "Bearer " + token);
  return r;
}

Json body(const web::Response& res) { return Json::parse(res.body); }

// Gives the handlers a program folder and an entity group of their own. The folder, and with it
// the refresh-token list, lasts for the whole suite, while the group providers are set anew for
// each test.
class TokenRoutesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The refresh-token list lives in the program folder.
    home = fs::temp_directory_path() / ("ov_token_routes_" + std::to_string(::getpid()));
    // The process id in the name keeps test processes that run at the same time out of each
    // other's list.
    fs::create_directories(home);
    ::setenv("OMBRIAL_HOME", home.c_str(), 1);
  }
  static void TearDownTestSuite() { test::removeHome(home); }
  // The first provider reports group 7 and the second accepts only 7, which matches the entCodigo
  // of 7 in `kUser`, so tokens made from it belong to the current group.
  void SetUp() override { EntityGroup::setProviders([] { return 7; }, [](int32_t e) { return e == 7; }); }
  void TearDown() override { EntityGroup::setProviders(nullptr, nullptr); }
  static inline fs::path home;
};

// Follows one refresh token through its life: listed, exchanged twice, logged off, then refused.
TEST_F(TokenRoutesTest, RefreshLogoffCycle) {
  const std::string refresh = THorseAuth::GenerateToken(jose::unixNow() + 600, true, "", kUser);
  THorseAuth::StoreRefreshToken(refresh);
  EXPECT_EQ(refreshTokenStore().path(), home.string() + "/dataRefresh.wqh");

  // The same request object serves each call with this token, so a changed answer can only come
  // from the changed list.
  auto req = withBearer(refresh);
  web::Response res;
  THorseAuth::AuthRefresh(req, res);
  ASSERT_EQ(res.status, 201) << res.body;
  Json j = body(res);
  EXPECT_EQ(j["status"], true);
  // The answer carries a new access token but an empty refresh token: the caller goes on using the
  // one it has.
  EXPECT_EQ(j["data"]["tokenRefresh"], "");
  const std::string access = j["data"]["token"];
  // The request held a refresh token, yet the result verifies with the access key, so the exchange
  // really switches the kind of token.
  Json claims = jose::verifyHs256(access, THorseAuth::AccessTokenKey(), jose::unixNow());
  EXPECT_EQ(claims["sub"], kUser);

  // The refresh token stays usable until log-off.
  web::Response again;
  THorseAuth::AuthRefresh(req, again);
  EXPECT_EQ(again.status, 201);

  web::Response off;
  THorseAuth::LogOff(req, off);
  EXPECT_EQ(off.status, 202);
  EXPECT_EQ(off.body, R"({"status":true,"data":"Token Inválido, faça o login novamente."})");

  // The token has most of its 600 seconds left and its signature is unchanged, so this refusal
  // comes from its removal from the list, not from the token check.
  web::Response after;
  THorseAuth::AuthRefresh(req, after);
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(after.body, R"({"status":false,"error":"","data":"Token Inválido, faça o login novamente."})");

  // Log-off of a token that is not listed, or of none, answers the same.
  web::Request none;
  web::Response offNone;
  THorseAuth::LogOff(none, offNone);
  EXPECT_EQ(offNone.status, 202);
}

// Being listed is not enough: a token one second past its expiry is refused as expired, and the
// failed attempt also takes it off the list.
TEST_F(TokenRoutesTest, RefreshTokenThatFailsTheCheckLeavesTheList) {
  const std::string expired = THorseAuth::GenerateToken(jose::unixNow() - 1, true, "", kUser);
  THorseAuth::StoreRefreshToken(expired);
  auto req = withBearer(expired);
  web::Response res;
  THorseAuth::AuthRefresh(req, res);
  EXPECT_EQ(res.status, 401);
  EXPECT_EQ(res.body, TServerHorseAuthorization::kTokenExpired);
  EXPECT_FALSE(THorseAuth::RefreshTokenListed(expired));
}

TEST_F(TokenRoutesTest, ShortLivedToken) {
  const std::string access = THorseAuth::GenerateToken(jose::unixNow() + 600, false, "", kUser);
  struct Case {
    const char* seconds;  // nullptr: no parameter
    int64_t lifetime;
  };
  // No parameter gives 60 seconds, 1000 is cut to 480 and 120 is taken as it is. There is no lower
  // limit: 0 and -30 still answer 201, with a token whose expiry has already been reached.
  for (const Case& c : {Case{nullptr, 60}, Case{"1000", 480}, Case{"120", 120}, Case{"0", 0}, Case{"-30", -30}}) {
    auto req = withBearer(access);
    if (c.seconds) req.query.add("seconds", c.seconds);
    web::Response res;
    const int64_t before = jose::unixNow();
    THorseAuth::authTemp(req, res);
    ASSERT_EQ(res.status, 201);
    Json j = body(res);
    EXPECT_EQ(j["status"], true);
    ASSERT_EQ(j["data"].size(), 1u);
    // The payload is decoded without verification, so the tokens for 0 and -30 seconds can be read
    // although they have expired.
    jose::CompactParts p;
    ASSERT_TRUE(jose::splitCompact(j["data"]["token"].get<std::string>(), p));
    Json claims = Json::parse(jose::base64UrlDecode(p.payload));
    EXPECT_EQ(claims["sub"], kUser);
    // The token is issued between the two clock readings, so its expiry must lie between them plus
    // the lifetime. With 120 seconds and readings of 1000 and 1001, both 1120 and 1121 pass.
    EXPECT_GE(claims["exp"].get<int64_t>(), before + c.lifetime);
    EXPECT_LE(claims["exp"].get<int64_t>(), jose::unixNow() + c.lifetime);
  }
  // Text that is not a number is not replaced by the default of 60; the handler throws and leaves
  // the answer to its caller.
  auto bad = withBearer(access);
  bad.query.add("seconds", "abc");
  web::Response res;
  EXPECT_ANY_THROW(THorseAuth::authTemp(bad, res));
}

// Covers the two refusals that come before a database is needed: no token at all, and a token
// signed with an algorithm this route does not accept.
TEST_F(TokenRoutesTest, OutsideTokenExchangeRefusalsNeedNoDatabase) {
  web::Request none;
  web::Response res;
  THorseAuth::refreshTokenWithToken(none, res);
  EXPECT_EQ(res.status, 401);
  EXPECT_EQ(res.body, R"({"status":false,"error":"","data":"Token não informado."})");

  // This token is valid for the server's own routes, but here its algorithm alone rules it out,
  // and the message names that algorithm.
  auto hs = withBearer(THorseAuth::GenerateToken(jose::unixNow() + 60, false, "", kUser));
  web::Response res2;
  THorseAuth::refreshTokenWithToken(hs, res2);
  EXPECT_EQ(res2.status, 401);
  EXPECT_EQ(body(res2)["data"], "Algoritmo não suportado: HS256");
}

TEST(BasicCheck, EveryRefusalIsTheSameAnswer) {
  // No database is reachable: a check that got as far as the user store fails too.
  ServerConfig().DatabaseLocation = "127.0.0.1/1:/nowhere/x.fdb";
  ServerConfig().FirebirdVersion = 3;
  // The sets go one step further each time: no header, another scheme, text that is not Base64, a
  // value without a colon, and a well-formed pair that fails only at the user store.
  const std::vector<std::vector<std::pair<std::string, std::string>>> headerSets = {
      {}, {{"Authorization", "Bearer abc"}}, {{"Authorization", "Basic !!!"}},
      {{"Authorization", "Basic " + jose::base64Encode("nocolon")}},
      {{"Authorization", "Basic " + jose::base64Encode("user:2F3G")}},
  };
  for (size_t i = 0; i < headerSets.size(); ++i) {
    web::Request req;
    for (auto& [k, v] : headerSets[i]) req.headers.add(k, v);
    web::Response res;
    // Set by the callback that stands for the protected route; it must stay false, because a
    // refusal may not let the request continue.
    bool reached = false;
    TServerHorseAuthorization::BasicAuthorization(req, res, [&] { reached = true; });
    EXPECT_FALSE(reached) << i;
    EXPECT_EQ(res.status, 401) << i;
    EXPECT_EQ(res.body, TServerHorseAuthorization::kLoginRefused) << i;
    // Only the request without an Authorization header (index 0) is asked for credentials; one
    // that sent something unusable gets the same 401 and body without the challenge.
    EXPECT_EQ(res.headers.has("WWW-Authenticate"), i == 0) << i;
  }
  EXPECT_EQ(TServerHorseAuthorization::kLoginRefused,
            std::string(R"({"message":"Usuário ou senha inválidos","error":"Usuário ou senha inválidos"})"));
}

// Known names are copied and others ignored. `Requerente` stays empty even when the text holds it,
// and it does not appear in the JSON written back.
TEST(AuthModel, FilledFromTheDataHeader) {
  auto m = TAuthModel::FromJsonText(R"({"TokenRefresh":"r1","other":1,"Requerente":"x"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->TokenRefresh, "r1");
  EXPECT_EQ(m->Requerente, "");
  EXPECT_EQ(m->ToJson().dump(), R"({"token":"","tokenRefresh":"r1"})");
  EXPECT_FALSE(TAuthModel::FromJsonText(""));
  EXPECT_FALSE(TAuthModel::FromJsonText("[1]"));
  // A known name with a value of the wrong type rejects the whole text, not just that field.
  EXPECT_FALSE(TAuthModel::FromJsonText(R"({"token":5})"));
}

TEST(AuthDao, UserQueries) {
  // The login is upper-cased and its quote doubled before it goes into the three comparisons:
  // jo'ão@x becomes JO''ãO@X. The ã stays as it is, since only ASCII letters change.
  EXPECT_EQ(TAuthDAO::DataUserSql("jo'ão@x"),
            "SELECT U.USU_CODIGO AS USER_ID, 'S4' || replace(USU_USUARIO,'#','') AS USER_NAME,"
            "U.USU_SENHAMD5 AS PASSKEY,'tolveraVORLA' AS USER_ACCESS FROM KOV_USUARIO U "
            "WHERE (UPPER(U.USU_USUARIO) = 'JO''ãO@X'    OR UPPER(U.USU_EMAIL) = 'JO''ãO@X'    OR "
            "UPPER(U.USU_CPF) = 'JO''ãO@X') AND U.USU_DESABILITADO = 'N' ORDER BY U.USU_CODIGO");
  EXPECT_EQ(TAuthDAO::DataUserByIdSql("12"),
            "SELECT U.USU_CODIGO AS USER_ID, 'S4' || replace(USU_USUARIO,'#','') AS USER_NAME,"
            "U.USU_SENHAMD5 AS PASSKEY,'tolveraVORLA' AS USER_ACCESS FROM KOV_USUARIO U "
            " WHERE U.USU_CODIGO = 12 AND U.USU_DESABILITADO = 'N'");
  // An id that is not wholly a number is replaced by 0, so none of the text after "12" reaches the
  // statement.
  EXPECT_NE(TAuthDAO::DataUserByIdSql("12; DROP TABLE X").find("USU_CODIGO = 0 "), std::string::npos);
}

// Gives each test an empty programs folder with the path where the technicians' file is looked up;
// a test that needs the file writes it itself.
class TechnicianTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("ov_tech_" + std::to_string(::getpid()));
    fs::create_directories(dir / "Tolvera/ServidorApl/source");
    ::setenv("OMBRIAL_PROGRAMS_DIR", dir.c_str(), 1);
    // Any connection attempt would fail loudly.
    ServerConfig().DatabaseLocation = "127.0.0.1/1:/nowhere/x.fdb";
    ServerConfig().FirebirdVersion = 3;
  }
  void TearDown() override {
    ::unsetenv("OMBRIAL_PROGRAMS_DIR");
    fs::remove_all(dir);
  }
  // The path depends on the variable set in SetUp. The unnamed stream closes at the end of the
  // statement, so the rows are on disk before the next call reads them.
  void writeFile(const Json& rows) { std::ofstream(TLibSystemSecurity::TechniciansFile()) << rows.dump(); }
  fs::path dir;
};

// A result of false means the file alone settled the answer; an exception means that the file is
// missing or that the check went on to the unreachable database.
TEST_F(TechnicianTest, WrongPasswordOrUnknownLoginTouchesNothing) {
  EXPECT_EQ(TLibSystemSecurity::TechniciansFile(), dir.string() + "/Tolvera/ServidorApl/source/wqsCIDWQ.dat");
  EXPECT_THROW(TLibSystemSecurity::isUserTolvera("ana", "h"), std::runtime_error);  // no file
  // The stored login is "#ANA", yet "Ana" and "#ana" both find it below: letter case and a leading
  // # do not count for the login. The hash does depend on case, so "hash1" is refused.
  writeFile(Json::array({{{"TEC_LGN", "#ANA"}, {"TEC_PSSWDMD5", "HASH1"}, {"TEC_CODIGO", 3}, {"TEC_EMAIL", "a@x"}}}));
  EXPECT_FALSE(TLibSystemSecurity::isUserTolvera("bob", "HASH1"));
  EXPECT_FALSE(TLibSystemSecurity::isUserTolvera("ana", "hash1"));
  EXPECT_FALSE(TLibSystemSecurity::isUserTolvera("#Ana", ""));
  // The right password goes on to the database (unreachable here).
  EXPECT_THROW(TLibSystemSecurity::isUserTolvera("Ana", "HASH1"), std::exception);
  EXPECT_THROW(TLibSystemSecurity::isUserTolvera("#ana", "HASH1"), std::exception);
}

}  // namespace
