/*
 * Drives the guardian's start and stop routes through the global token check in one process, with
 * a fake service control and a manual timer in place of the real ones. The middlewares go in first
 * and the guardian's routes after them; a request without a token must get 401 and leave the
 * guardian stopped, while one with a good token must start it.
 */
#include <gtest/gtest.h>

#include "foundation/process/system_security.h"
#include "foundation/text/jose.h"
#include "platform/os/service_control.h"
#include "server/entity_group.h"
#include "server/horse.h"
#include "server/horse_auth.h"
#include "server/horse_guardian.h"
#include "server/tserver.h"

using namespace ov;

// The watchdog's routes are registered after listening, behind the global
// token check.
TEST(GuardianRoutes, RefusedWithoutAToken) {
  EntityGroup::setProviders([] { return 7; }, [](int32_t e) { return e == 7; });
  auto services = std::make_shared<FakeServiceControl>();
  setServiceControl(services);
  THorseGuardian::Environment env;
  env.timer = std::make_shared<ManualTimer>();
  THorseGuardian::setEnvironment(std::move(env));
  Tserver::registerMiddlewaresAndRoutes();
  THorseGuardian::Registry();

  auto get = [](const std::string& path, const std::string& token) {
    web::Request req;
    req.method = "GET";
    req.path = path;
    req.target = path;
    if (!token.empty()) req.headers.add("Authorization", "Bearer " + token);
    web::Response res;
    Horse().dispatch(req, res);
    return res;
  };
  EXPECT_EQ(get("/startGuardian", "").status, 401);
  EXPECT_EQ(get("/stopGuardian", "").status, 401);
  EXPECT_TRUE(THorseGuardian::isStopped());

  // The claims carry entity 7, the one entity the provider above accepts, and the token expires
  // 600 past the current time.
  const std::string user = Json{{"index", "15"}, {"user", TLibSystemSecurity::EncodeBase31("S4ana")}, {"key", "DEF"}, {"entCodigo", 7}}.dump();
  const std::string token = THorseAuth::GenerateToken(jose::unixNow() + 600, false, "", user);
  auto res = get("/startGuardian", token);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(Json::parse(res.body), Json::parse(R"({"status":true,"message":"Guardian started."})"));
  EXPECT_FALSE(THorseGuardian::isStopped());

  // These three are set through static or free functions and would outlast the test, so they are
  // put back for whatever runs next in the same process.
  THorseGuardian::setEnvironment({});
  setServiceControl(nullptr);
  EntityGroup::setProviders(nullptr, nullptr);
}
