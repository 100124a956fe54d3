// The routes' own reading of their input (the "desde" date, the caller's
// token) and the answers that need neither a database nor a service.
#include "integrations/payments/people-registry/vuq_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/process/server_config.h"
#include "integrations/payments/people-registry/vorla_vuq_provider.h"
#include "integrations/payments/people-registry/vuq_sync_provider.h"
#include "server/horse.h"
#include "tests/integrations/payments/people_registry_home.h"

namespace ov::payments {
namespace {

TEST(VuqController, DesdeReadsMonthDayYearOnly) {
  struct Case {
    std::string text;
    bool ok;
    int y, m, d;
  };
  // Month and day take one or two digits, so "001" is refused, and the year "24" reads as 2024.
  // "31/12/2024" is refused and not retried with the day first. The calendar is checked too: 02/29
  // passes in 2024 but not in 2023. Outer blanks are dropped, but a time after the date is not
  // accepted.
  const std::vector<Case> cases = {
      {"12/31/2024", true, 2024, 12, 31}, {" 1/2/2024 ", true, 2024, 1, 2}, {"02/29/2024", true, 2024, 2, 29},
      {"12/31/24", true, 2024, 12, 31},   {"2024-12-31", false, 0, 0, 0},   {"31/12/2024", false, 0, 0, 0},
      {"02/29/2023", false, 0, 0, 0},     {"12/31", false, 0, 0, 0},        {"12/31/2024/1", false, 0, 0, 0},
      {"", false, 0, 0, 0},               {"1/1/99999", false, 0, 0, 0},   {"12/31/2024 10:00", false, 0, 0, 0},
      {"001/1/2024", false, 0, 0, 0},     {"a/b/c", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    DateTime d;
    ASSERT_EQ(lerDataMesDiaAno(c.text, d), c.ok) << c.text;
    // After a refusal the date is not looked at, so nothing is required of what it holds.
    if (!c.ok) continue;
    const DateParts p = decodeDateTime(d);
    EXPECT_EQ(p.year, c.y) << c.text;
    EXPECT_EQ(p.month, c.m) << c.text;
    EXPECT_EQ(p.day, c.d) << c.text;
  }
}

TEST(VuqController, TokenGetsItsBearerPrefix) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string token;
  };
  // The header name and the scheme are matched in any case, and a scheme already present keeps its
  // spelling. Another scheme is treated as part of the token, so "Basic abc" gets the prefix in
  // front. A blank or absent header gives an empty text, not a bare "Bearer", so callers can test
  // for empty.
  const std::vector<Case> cases = {
      {{{"Authorization", "Bearer abc"}}, "Bearer abc"},
      {{{"authorization", "  bearer abc  "}}, "bearer abc"},
      {{{"Authorization", "abc"}}, "Bearer abc"},
      {{{"Authorization", "Basic abc"}}, "Bearer Basic abc"},
      {{{"Authorization", "   "}}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    web::Request req;
    for (const auto& [k, v] : c.headers) req.headers.add(k, v);
    EXPECT_EQ(TVuqController::ExtrairToken(req), c.token);
  }
}

// Hands the request straight to the router, without a socket. The routes are registered on the
// first call only, because the router is shared by the whole process.
web::Response dispatch(const std::string& method, const std::string& path) {
  static std::once_flag once;
  std::call_once(once, [] { TVuqController::Registry(); });
  web::Request req;
  req.method = method;
  req.path = path;
  req.target = path;
  web::Response res;
  Horse().dispatch(req, res);
  return res;
}

TEST(VuqController, SyncWithoutProviderOrDatabase) {
  test::PeopleRegistryHome home({{"vuqUrl", "http://127.0.0.1:9"}});
  // The registry is shared by the process, so a provider left by another test is removed first.
  // With an address configured, the 501 can then be traced to the missing provider.
  TVuqSyncRegistry::Liberar();
  web::Response a = dispatch("POST", "/api/v1/ombrial/vuq/sync");
  EXPECT_EQ(a.status, 501);
  EXPECT_EQ(Json::parse(a.body), Json::parse(R"({"status":false,
      "error":"NO_PROVIDER: este servidor nao implementou coleta de pessoas para o VUQ","data":{}})"));

  // Any failure on the way answers 500 with its message.
  TVuqSyncRegistry::Registrar(std::make_shared<TVorlaVuqProvider>());
  const std::string location = ServerConfig().DatabaseLocation;
  // A location that cannot be opened makes the sync fail at the database.
  ServerConfig().DatabaseLocation = "127.0.0.1/1:/nenhum/banco.fdb";
  web::Response b = dispatch("POST", "/api/v1/ombrial/vuq/sync");
  // Location and provider are put back before the body is parsed, so an exception from the parser
  // cannot leave them changed for later tests.
  ServerConfig().DatabaseLocation = location;
  TVuqSyncRegistry::Liberar();
  EXPECT_EQ(b.status, 500);
  const Json body = Json::parse(b.body);
  EXPECT_EQ(body["status"], false);
  // Only the presence of a text is checked, since its wording comes from whatever failed.
  EXPECT_FALSE(body["error"].get<std::string>().empty()) << b.body;
}

}  // namespace
}  // namespace ov::payments
