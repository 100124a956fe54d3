/*
 * Tests the builder of the OpenAPI document and the middleware that serves it with its HTML page,
 * all inside the test process. The document tests fill a Document with operations or model schemas
 * and check the Json that toJson makes of it. The fixture tests put the middleware into an App
 * over a temporary folder and hand requests straight to dispatch, without a network. The
 * middleware is built once per test, before the test changes the folder, so those tests also show
 * that the files are looked up anew for later requests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/models/model_base.h"
#include "server/auth_route_doc.h"
#include "server/swagger.h"
#include "server/swagger_pages.h"
#include "tests/support/server_process.h"

using namespace ov;
using namespace ov::swagger;

// The result has one leading slash, no doubled and no trailing ones, and ":name" becomes "{name}".
// So ":a/b/:c" gives "/{a}/b/{c}", and an empty route gives the root.
TEST(SwaggerDocument, RoutePathsBecomeOpenApiPaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"api/v1/ombrial/auth", "/api/v1/ombrial/auth"},
      {"/api/v2/ombrial/esfinge/auth/:codigoUG", "/api/v2/ombrial/esfinge/auth/{codigoUG}"},
      {"api//v1/ombrial/vorla/ipc/lote/", "/api/v1/ombrial/vorla/ipc/lote"},
      {":a/b/:c", "/{a}/b/{c}"},
      {"", "/"},
  };
  for (auto [route, path] : cases) EXPECT_EQ(Document::openApiPath(route), path) << route;
}

TEST(SwaggerDocument, OperationsKeepOrderAndAReRegistrationReplaces) {
  Document doc;
  // The method is given in lower case here and in upper case below; in the document both end up as
  // lower-case keys.
  Operation a("get", "alpha");
  a.summary = "first";
  doc.add("x/:id", a);
  Operation b("POST", "beta");
  b.summary = "post";
  // Written with other slashes than the first registration, yet it must land under the same path,
  // so two paths remain and not three.
  doc.add("/x/:id/", b);
  doc.add("y", Operation("GET", "alpha"));
  Operation again("GET", "alpha");
  again.summary = "second";
  // Same path and method as the first operation: the new summary replaces the old one, while get
  // keeps its place before post.
  doc.add("x/:id", again);

  const Json j = doc.toJson();
  EXPECT_EQ(j["openapi"], "3.0.3");
  ASSERT_EQ(j["paths"].size(), 2u);
  EXPECT_EQ(j["paths"].begin().key(), "/x/{id}");
  const Json& x = j["paths"]["/x/{id}"];
  ASSERT_EQ(x.size(), 2u);
  EXPECT_EQ(x.begin().key(), "get");
  EXPECT_EQ(x["get"]["summary"], "second");
  EXPECT_EQ(x["post"]["tags"], Json::array({"beta"}));
  // Tags are listed once each, in the order of first use, although three registrations name alpha.
  EXPECT_EQ(j["tags"], Json::parse(R"([{"name":"alpha"},{"name":"beta"}])"));
  // Every operation names an answer, as the format requires.
  EXPECT_TRUE(j["paths"]["/y"]["get"]["responses"].contains("default"));
}

TEST(SwaggerDocument, ParametersBodiesAndResponses) {
  Document doc;
  Operation op("POST", "t");
  // The calls chain on the same operation and the parameters keep the order of the calls, which
  // the indexes 0 to 2 below rely on.
  op.header("WQ-Paginate", "usa paginacao", "true")
      .query("orderBy", "ordem")
      .path("codigoUG", "Codigo da unidade Gestora", "integer")
      .body("one", Json{{"a", 1}})
      .body("many", Json{{"modelArray", Json::array()}})
      .response(200, "ok", Json{{"status", true}})
      .response(401, "Unauthorized", nullptr, "TAPIError")
      .response(204, "empty");
  doc.add("t/:codigoUG", op);
  const Json o = doc.toJson()["paths"]["/t/{codigoUG}"]["post"];
  EXPECT_EQ(o["parameters"][0],
            Json::parse(R"({"name":"WQ-Paginate","in":"header","description":"usa paginacao","required":false,
                            "schema":{"type":"string","default":"true"}})"));
  EXPECT_EQ(o["parameters"][1]["in"], "query");
  // No default was passed for orderBy, so the key must be absent and not an empty string.
  EXPECT_FALSE(o["parameters"][1]["schema"].contains("default"));
  // OpenAPI demands that path parameters are required, so this is true without the caller asking
  // for it.
  EXPECT_EQ(o["parameters"][2]["required"], true);
  EXPECT_EQ(o["parameters"][2]["schema"]["type"], "integer");
  // Two bodies become named examples, each name also serving as its summary. A single body, as in
  // the PUT below, is written as one plain example instead.
  const Json& examples = o["requestBody"]["content"]["application/json"]["examples"];
  EXPECT_EQ(examples["one"]["value"], Json({{"a", 1}}));
  EXPECT_EQ(examples["many"]["summary"], "many");
  EXPECT_EQ(o["requestBody"]["required"], false);
  EXPECT_EQ(o["responses"]["200"]["content"]["application/json"]["example"], Json({{"status", true}}));
  // The reference is made from the name alone; this document adds no schema called TAPIError.
  EXPECT_EQ(o["responses"]["401"]["content"]["application/json"]["schema"]["$ref"],
            "#/components/schemas/TAPIError");
  // Neither example nor schema was given for the 204, so the answer has only its description.
  EXPECT_FALSE(o["responses"]["204"].contains("content"));

  // A body of a registered schema refers to it.
  Operation typed("PUT", "t");
  typed.body("Plano", Json::object());
  typed.bodySchema = "TPlano";
  doc.add("t", typed);
  const Json media = doc.toJson()["paths"]["/t"]["put"]["requestBody"]["content"]["application/json"];
  EXPECT_EQ(media["schema"]["$ref"], "#/components/schemas/TPlano");
  // An empty object still counts as an example and must not be dropped.
  EXPECT_EQ(media["example"], Json::object());
}

namespace {
struct Inner {
  int32_t Fn = 0;
  OV_PLAIN_MODEL(Inner, OV_FIELD(Fn, "n"))
};
// One field for each kind the schema has to map: both integer widths, a floating number, text,
// date, boolean, a nested model and a list of models.
class Outer : public TModelBase {
 public:
  int32_t Fcod = 0;
  int64_t Fbig = 0;
  double Fvalor = 0;
  std::string Fnome;
  DateTime Fquando;
  bool Fativo = false;
  Inner Finner;
  std::vector<Inner> Fitens;
  // Only cod and nome carry property flags, and only they come out as required. Their boolean
  // flags differ just in the first one, so that flag is not what makes a field required.
  OV_MODEL(Outer, TModelBase, TTableName("OUTER", false), TTableMatching(""),
           OV_FIELD(Fcod, "cod", TPropertyFields(true, false, true, fstInteger, "", true, false, true)),
           OV_FIELD(Fbig, "big"), OV_FIELD(Fvalor, "valor"),
           OV_FIELD(Fnome, "nome", TPropertyFields(false, false, true, fstString, "", true, false, true)),
           OV_FIELD(Fquando, "quando"), OV_FIELD(Fativo, "ativo"), OV_FIELD(Finner, "inner"),
           OV_FIELD(Fitens, "itens"))
};
}  // namespace

TEST(SwaggerDocument, ModelSchemaFromTheFieldTable) {
  Document doc;
  EXPECT_EQ(doc.addModelSchema(Outer::classInfo()), "Outer");
  const Json s = doc.toJson()["components"]["schemas"];
  const Json& p = s["Outer"]["properties"];
  EXPECT_EQ(p["cod"], Json::parse(R"({"type":"integer","format":"int32"})"));
  EXPECT_EQ(p["big"]["format"], "int64");
  EXPECT_EQ(p["valor"]["type"], "number");
  EXPECT_EQ(p["nome"]["type"], "string");
  EXPECT_EQ(p["quando"]["format"], "date-time");
  EXPECT_EQ(p["ativo"]["type"], "boolean");
  // Nested models are referred to, not written in place. Inner was never added by hand, so adding
  // Outer must register it too, or this reference would lead nowhere.
  EXPECT_EQ(p["inner"]["$ref"], "#/components/schemas/Inner");
  EXPECT_EQ(p["itens"]["items"]["$ref"], "#/components/schemas/Inner");
  EXPECT_EQ(s["Outer"]["required"], Json::array({"cod", "nome"}));
  EXPECT_TRUE(s.contains("Inner"));
}

TEST(SwaggerDocument, LoginRouteEntry) {
  Document doc;
  THorseAuth::DocumentAuthRoute(doc);
  const Json j = doc.toJson();
  const Json& get = j["paths"]["/api/v1/ombrial/auth"]["get"];
  EXPECT_EQ(get["tags"], Json::array({"auth"}));
  EXPECT_EQ(get["summary"], "Basic Authorization");
  EXPECT_EQ(get["description"], "obtem token para utilização das rotas");
  const std::pair<const char*, const char*> answers[] = {
      {"200", "OK"}, {"400", "Bad Request"}, {"401", "Unauthorized"}, {"500", "Internal Server Error"}};
  for (auto [code, text] : answers) {
    EXPECT_EQ(get["responses"][code]["description"], text) << code;
    // Takes the schema name after the last slash, "TAuthModel" from
    // "#/components/schemas/TAuthModel", and checks that the document defines it, so no answer
    // refers to a missing schema.
    const std::string ref = get["responses"][code]["content"]["application/json"]["schema"]["$ref"];
    const std::string name = ref.substr(ref.rfind('/') + 1);
    EXPECT_TRUE(j["components"]["schemas"].contains(name)) << ref;
  }
  EXPECT_EQ(j["components"]["schemas"]["TAPIError"]["properties"].size(), 2u);
  EXPECT_EQ(j["components"]["schemas"]["TAPISucess_TAuthModel"]["properties"]["data"]["$ref"],
            "#/components/schemas/TAuthModel");
}

namespace {

// The pages middleware in front of one ordinary route.
struct PagesFixture : ::testing::Test {
  // GoogleTest builds a new fixture object for each test, so each one gets its own folder and can
  // remove files without touching the others.
  std::string uiDir = test::makeTempDir("ov-swagger-ui-");
  Document doc;
  web::App app;

  void SetUp() override {
    // The streams are temporaries, closed at the end of each statement, so the files are complete
    // before the first request.
    std::ofstream(uiDir + "/swagger-ui-bundle.js") << "window.SwaggerUIBundle = function () {};";
    std::ofstream(uiDir + "/swagger-ui.css") << "body{}";
    std::ofstream(uiDir + "/secret.txt") << "not for the page";
    Operation op("GET", "t");
    op.summary = "s";
    doc.add("api/t", op);
    // The middleware is placed before the route and therefore sees every request first; whatever
    // it does not answer must go on to the route.
    app.use(pagesMiddleware(doc, uiDir));
    app.get("/other", [](web::Request&, web::Response& res) { res.send("other", 200); });
  }
  void TearDown() override { std::filesystem::remove_all(uiDir); }

  // Path and target get the same text, exactly as written, so the tests with dots and percent
  // escapes reach the middleware unchanged.
  web::Response call(const std::string& method, const std::string& path) {
    web::Request req;
    req.method = method;
    req.path = path;
    req.target = path;
    web::Response res;
    app.dispatch(req, res);
    return res;
  }
};

}  // namespace

TEST_F(PagesFixture, ServesTheDocumentThePageAndItsFiles) {
  auto json = call("GET", kJsonPath);
  EXPECT_EQ(json.status, 200);
  EXPECT_EQ(json.contentType(), "application/json; charset=UTF-8");
  EXPECT_EQ(Json::parse(json.body)["paths"].begin().key(), "/api/t");

  auto html = call("GET", kHtmlPath);
  EXPECT_EQ(html.status, 200);
  EXPECT_EQ(html.contentType(), "text/html; charset=UTF-8");
  // Everything the page loads is relative to its own address, on this server.
  EXPECT_NE(html.body.find("src=\"ui/swagger-ui-bundle.js\""), std::string::npos);
  EXPECT_NE(html.body.find("href=\"ui/swagger-ui.css\""), std::string::npos);
  EXPECT_NE(html.body.find("url: \"json\""), std::string::npos);
  EXPECT_NE(html.body.find("validatorUrl: null"), std::string::npos);
  EXPECT_NE(html.body.find("docExpansion: \"list\""), std::string::npos);
  // Broader than the checks above: no absolute address may appear anywhere in the page, not even
  // in a comment.
  EXPECT_EQ(html.body.find("http"), std::string::npos);

  auto js = call("GET", "/swagger/doc/ui/swagger-ui-bundle.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.contentType(), "application/javascript; charset=UTF-8");
  EXPECT_EQ(js.body, "window.SwaggerUIBundle = function () {};");
  EXPECT_EQ(call("GET", "/swagger/doc/ui/swagger-ui.css").contentType(), "text/css; charset=UTF-8");

  // With a trailing slash the page's relative links would resolve one level too deep, to
  // "/swagger/doc/html/ui/". The redirect "../html", taken from "/swagger/doc/html/", leads back
  // to "/swagger/doc/html".
  auto slash = call("GET", "/swagger/doc/html/");
  EXPECT_EQ(slash.status, 301);
  EXPECT_EQ(slash.headers.get("Location"), "../html");
}

TEST_F(PagesFixture, OnlyThePageFilesAreReachable) {
  // SetUp puts secret.txt into the folder, so the first 404 means that the name is refused and not
  // that the file is absent. The others try a parent step, an escaped slash and an empty name.
  for (const char* path : {"/swagger/doc/ui/secret.txt", "/swagger/doc/ui/../ui/secret.txt",
                           "/swagger/doc/ui/..%2fsecret.txt", "/swagger/doc/ui/"})
    EXPECT_EQ(call("GET", path).status, 404) << path;
}

TEST_F(PagesFixture, OtherRequestsPassOn) {
  EXPECT_EQ(call("GET", "/other").body, "other");
  // Below the same prefix but neither page, document nor page file: the middleware lets it pass
  // and, as no route matches, it ends as a 404.
  EXPECT_EQ(call("GET", "/swagger/doc/other").status, 404);
  // Only GET is answered by the pages.
  EXPECT_EQ(call("POST", kJsonPath).status, 404);
}

TEST_F(PagesFixture, MissingPageFilesAreReportedAndTheDocumentStillServed) {
  // One missing file is enough for a 503 on the page, while the JSON document does not depend on
  // the folder.
  std::filesystem::remove(uiDir + "/swagger-ui-bundle.js");
  EXPECT_EQ(call("GET", kHtmlPath).status, 503);
  EXPECT_EQ(call("GET", "/swagger/doc/ui/swagger-ui-bundle.js").status, 503);
  EXPECT_EQ(call("GET", kJsonPath).status, 200);
  // Installed later: found without a restart.
  std::ofstream(uiDir + "/swagger-ui-bundle.js") << "x";
  EXPECT_EQ(call("GET", kHtmlPath).status, 200);
}

TEST(SwaggerPages, TitleIsEscaped) {
  // The title is escaped as HTML, but the second argument lands inside a script string and is
  // reduced to its letters instead: the quote, brackets, semicolon and digit go, which leaves
  // "listalert". Otherwise the quote would end the string and the rest would run as script.
  const std::string html = pageHtml("<b>&\"", "list\");alert(1");
  EXPECT_NE(html.find("<title>&lt;b&gt;&amp;&quot;</title>"), std::string::npos);
  EXPECT_NE(html.find("docExpansion: \"listalert\""), std::string::npos);
}
