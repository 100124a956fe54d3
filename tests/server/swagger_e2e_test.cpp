// The documentation pages of the real server: the OpenAPI document checked
// by a validator, the page rendered by a headless browser (its screenshot is
// kept under the build folder), and both pages absent when switched off.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/api_doc_tools.h"
#include "tests/support/server_process.h"
#include "tests/support/test_helpers.h"

using namespace ov;
using namespace ov::test;

namespace {

// No trailing slash, because the same text serves as the key under "paths" and as the data-path
// attribute in the rendered page.
constexpr const char* kKovPrefeitura = "/api/v2/ombrial/vorla/kov_prefeitura";

// The folder of page files is set even when the switch is off, so missing pages can only come from
// the switch.
ServerProcessOptions withSwagger(bool on) {
  ServerProcessOptions o;
  o.options["useSwagger"] = on ? "1" : "0";
  o.settings["SwaggerUiDir"] = swaggerUiDir();
  return o;
}

// Returns a pointer into op, which must outlive it, or null when nothing matches. The operation
// must have a parameters array, since indexing a const Json does not create a missing key.
const Json* parameter(const Json& op, const std::string& in, const std::string& name) {
  for (const auto& p : op["parameters"])
    if (p["in"] == in && p["name"] == name) return &p;
  return nullptr;
}

}  // namespace

TEST(SwaggerPagesE2e, DocumentIsValidOpenApiWithTheGenericRoutes) {
  OV_REQUIRE_TOOLS(swaggerToolsMissing());
  ServerProcess server(withSwagger(true));
  server.start();
  auto r = server.call("GET", "/swagger/doc/json");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=UTF-8");
  const Json doc = r.json();
  EXPECT_EQ(validateOpenApi(doc), "valid");
  EXPECT_EQ(doc["info"]["title"], "OMBRIAL_VORLA");

  // Fatal on purpose: the lookups below index a const Json, where a missing key is not allowed.
  ASSERT_TRUE(doc["paths"].contains(kKovPrefeitura)) << doc["paths"].dump();
  const Json& path = doc["paths"][kKovPrefeitura];
  EXPECT_EQ(path["get"]["summary"], "Listagem");
  EXPECT_EQ(path["get"]["tags"], Json::array({"kov_prefeitura"}));
  // The defaults are expected as JSON strings, "50" and not 50; a number would compare unequal.
  const std::pair<const char*, const char*> headers[] = {{"WQ-Paginate", "true"}, {"offset", "50"}, {"page", "1"}};
  for (auto [name, def] : headers) {
    const Json* p = parameter(path["get"], "header", name);
    ASSERT_TRUE(p) << name;
    EXPECT_EQ((*p)["schema"]["default"], def) << name;
  }
  EXPECT_EQ(path["post"]["summary"], "inserir ou alterar");
  EXPECT_EQ(path["delete"]["summary"], "Delete");
  EXPECT_TRUE(parameter(path["delete"], "query", "preCodigo"));

  // The page and its files come from this server, without a token.
  auto html = server.call("GET", "/swagger/doc/html");
  EXPECT_EQ(html.status, 200);
  EXPECT_EQ(html.header("Content-Type"), "text/html; charset=UTF-8");
  // The bundle is asked for with gzip accepted, and the answer must really come compressed.
  auto js = server.call("GET", "/swagger/doc/ui/swagger-ui-bundle.js", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.header("Content-Encoding"), "gzip");
}

TEST(SwaggerPagesE2e, BrowserRendersTheMunicipalityOperations) {
  OV_REQUIRE_TOOLS(swaggerToolsMissing());
  OV_REQUIRE_TOOLS(chromiumMissing());
  ServerProcess server(withSwagger(true));
  server.start();
  const std::string shot = (std::filesystem::current_path() / "screenshots" / "swagger_doc_html.png").string();
  // The checks below read the DOM after the page's scripts have run, since the operation blocks
  // are not in the served HTML but built from the JSON document.
  const PageLoad page =
      loadPage("http://127.0.0.1:" + std::to_string(server.port()) + "/swagger/doc/html", shot);
  ASSERT_TRUE(page.finished) << page.log;
  // One block per operation, under the table's tag.
  EXPECT_NE(page.dom.find("data-tag=\"kov_prefeitura\""), std::string::npos) << page.dom.substr(0, 4000);
  for (const char* method : {"get", "post", "delete"}) {
    const std::string m = method;
    // Swagger UI makes the element id from tag, method and path, with underscores for the slashes:
    // for get it ends in "-get_api_v2_ombrial_vorla_kov_prefeitura".
    const size_t at = page.dom.find("id=\"operations-kov_prefeitura-" + m + "_api_v2_ombrial_vorla_kov_prefeitura\"");
    ASSERT_NE(at, std::string::npos) << m << "\n" << page.dom.substr(0, 4000);
    // Cuts from the last "<" before the id up to the id, which is the start of that element's own
    // tag. The class is therefore only found if it is written before the id.
    const std::string tag = page.dom.substr(page.dom.rfind('<', at), at - page.dom.rfind('<', at));
    EXPECT_NE(tag.find("opblock opblock-" + m), std::string::npos) << tag;
  }
  EXPECT_NE(page.dom.find("Listagem"), std::string::npos);
  EXPECT_NE(page.dom.find("inserir ou alterar"), std::string::npos);
  EXPECT_NE(page.dom.find("data-path=\"" + std::string(kKovPrefeitura) + "\""), std::string::npos);
  // Must hold before the next line, as file_size throws for a file that does not exist.
  ASSERT_TRUE(std::filesystem::exists(shot)) << page.log;
  EXPECT_GT(std::filesystem::file_size(shot), 10000u);
  std::printf("screenshot: %s\n", shot.c_str());
}

TEST(SwaggerPagesE2e, SwitchedOffBothPagesAreAbsentAndTheRestWorks) {
  ServerProcess server(withSwagger(false));
  server.start();
  for (const char* path : {"/swagger/doc/html", "/swagger/doc/json"})
    EXPECT_EQ(server.call("GET", path).status, 404) << path;
  EXPECT_EQ(server.call("GET", "/diag/memory").status, 200);
  // The documented routes themselves are served all the same.
  EXPECT_NE(server.call("GET", kKovPrefeitura).status, 404);
  // Only a 404 is ruled out: this test never signs in, so the route may refuse the call but has to
  // exist.
  EXPECT_NE(server.call("DELETE", kKovPrefeitura).status, 404);
}

TEST(SwaggerPagesE2e, BannerSaysWhenThePagesFilesAreMissing) {
  const std::filesystem::path empty = std::filesystem::temp_directory_path() /
                                      ("ov-no-swagger-ui-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(empty);
  // The second folder exists but holds none of the page files, so the case is about missing files
  // and not about a missing folder.
  const struct {
    std::string folder;
    bool missing;
  } cases[] = {{swaggerUiDir(), false}, {empty.string(), true}};
  for (const auto& c : cases) {
    ServerProcessOptions o = withSwagger(true);
    // Replaces the folder that withSwagger has set.
    o.settings["SwaggerUiDir"] = c.folder;
    ServerProcess server(o);
    server.start();
    // The banner is written once the server listens, a moment after it
    // accepts connections; the servers' list follows the documentation block.
    ASSERT_TRUE(eventually([&] { return server.output().find("não configurado") != std::string::npos; }))
        << server.output();
    // The text awaited above comes after the documentation block, so by now the warning has either
    // been written or will not come. That makes its absence in the first case a real result.
    const bool said = server.output().find("Arquivos da página de documentação não encontrados em") != std::string::npos;
    EXPECT_EQ(said, c.missing) << c.folder << "\n" << server.output();
    // Missing files give a 503 for the page, which tells them apart from the 404 of pages switched
    // off.
    EXPECT_EQ(server.call("GET", "/swagger/doc/html").status, c.missing ? 503 : 200) << c.folder;
  }
  std::filesystem::remove_all(empty);
}

// The listing documents a filter for every field the server filters on: the
// municipality's secrets, which it refuses as filters, are none of them.
TEST(SwaggerPagesE2e, SecretFieldsAreNoFilterParameters) {
  ServerProcess server(withSwagger(true));
  server.start();
  auto r = server.call("GET", "/swagger/doc/json");
  ASSERT_EQ(r.status, 200) << r.body;
  const Json doc = r.json();
  const Json& get = doc["paths"][kKovPrefeitura]["get"];
  // These are checked first, so that the absences below cannot come from an empty parameter list.
  // Several are close neighbours of a secret: sinterClientId is a filter, sinterClientSecret is
  // not.
  for (const char* shown : {"preNome", "credencialClientId", "jucemsAcessoUrl", "sinterClientId", "datamod"})
    EXPECT_TRUE(parameter(get, "query", shown)) << shown;
  for (const char* secret : {"credencialDevAppKey", "credencialClientSecret", "credencialBasicAuthorization",
                             "jucemsAcessoChave", "jucemsAcessoSenha", "sinterClientSecret"})
    EXPECT_FALSE(parameter(get, "query", secret)) << secret;
}
