// The documentation the generic controller registers for its three routes.
#include <gtest/gtest.h>

#include "api/tax-registry/base_controller_swagger.h"
#include "api/tax-registry/kov_prefeitura.h"
#include "foundation/models/model_list.h"

namespace ov {
namespace {

using generic_routes_doc::registerSwagger;
using generic_routes_doc::SwaggerDescriptionQueryList;

// Keeps the document's order, which the comparisons below rely on. An operation without
// "parameters" gives an empty list.
std::vector<std::string> names(const Json& op, const std::string& in) {
  std::vector<std::string> r;
  for (const auto& p : op.value("parameters", Json::array()))
    if (p["in"] == in) r.push_back(p["name"]);
  return r;
}

const Json& param(const Json& op, const std::string& name) {
  for (const auto& p : op["parameters"])
    if (p["name"] == name) return p;
  // Static, because the function returns a reference that must outlive the call.
  static const Json none;
  return none;
}

// Each test gets its own document holding just this controller's routes, so nothing registered
// elsewhere can change the counts.
struct KovPrefeituraDoc : ::testing::Test {
  swagger::Document doc;
  Json paths;
  void SetUp() override {
    registerSwagger<TKovPrefeituraArrayListClass, TKovPrefeituraModelClass>(TKovPrefeituraControllerClass::getBasePath(),
                                                                           {}, {}, doc);
    paths = doc.toJson()["paths"];
  }
  // The path is spelled out instead of taken from getBasePath(), so a changed base path makes the
  // tests fail.
  const Json& op(const char* method) { return paths["/api/v2/ombrial/vorla/kov_prefeitura"][method]; }
};

TEST_F(KovPrefeituraDoc, ListingWithPagingHeadersFiltersProjectionAndOrder) {
  // Counted before op() is called: its lookup on a non-const Json would insert a missing path and
  // alter the count.
  ASSERT_EQ(paths.size(), 1u);
  const Json& get = op("get");
  EXPECT_EQ(get["tags"], Json::array({"kov_prefeitura"}));
  EXPECT_EQ(get["summary"], "Listagem");
  EXPECT_EQ(get["description"], SwaggerDescriptionQueryList());
  EXPECT_EQ(names(get, "header"), (std::vector<std::string>{"WQ-Paginate", "offset", "page"}));
  // The defaults are compared as text, so "50" must be a string in the schema and not the number
  // 50.
  const std::tuple<const char*, const char*, const char*> headers[] = {
      {"WQ-Paginate", "usa paginacao", "true"}, {"offset", "quantidade por pagina ", "50"}, {"page", "pagina atual", "1"}};
  for (auto [name, description, def] : headers) {
    EXPECT_EQ(param(get, name)["description"], description);
    EXPECT_EQ(param(get, name)["schema"]["default"], def);
  }
  // One filter per field but the six secrets, then the column projection
  // and the order.
  const auto query = names(get, "query");
  // 39 fields less 6 without a filter leave 33, at indexes 0 to 32; "[r0]" and "orderBy" follow at
  // 33 and 34. The assertion stops the test before those indexes are read from a shorter list.
  ASSERT_EQ(query.size(), 33u + 2u);
  EXPECT_EQ(query.front(), "preCodigo");
  EXPECT_EQ(query[32], "sinterExigenciaEspecie");
  EXPECT_EQ(query[33], "[r0]");
  EXPECT_EQ(query[34], "orderBy");
  EXPECT_EQ(param(get, "[r0]")["description"],
            "indica quais colunas serão retornada no response, \"Zero\" é o incremental por campo. "
            "ex: [r0]=field1&[r1]=field2");
  EXPECT_EQ(param(get, "orderBy")["description"],
            "indica como será a ordenação da listagem. ex: orderBy=(field1,field2)");

  const Json& ok = get["responses"]["200"];
  EXPECT_EQ(ok["description"], "successful operation");
  const Json& list = ok["content"]["application/json"]["example"];
  EXPECT_EQ(list["status"], true);
  ASSERT_EQ(list["data"]["modelArray"].size(), 1u);
  // The example row shows all 39 fields, including the six that have no filter.
  EXPECT_EQ(list["data"]["modelArray"][0].size(), 39u);
  const Json& fail = get["responses"]["400"];
  EXPECT_EQ(fail["description"], "fail operation");
  EXPECT_EQ(fail["content"]["application/json"]["example"]["status"], false);
  EXPECT_EQ(fail["content"]["application/json"]["example"]["data"],
            Json::parse(R"([{"path":"","message":"Especificação do erro"}])"));
  // The error text differs by route; the save and delete tests below expect their own.
  EXPECT_EQ(fail["content"]["application/json"]["example"]["errorOriginal"], "Falha ao Atualizar o registro");
}

TEST_F(KovPrefeituraDoc, SaveWithSingleAndMultipleExamples) {
  const Json& post = op("post");
  EXPECT_EQ(post["tags"], Json::array({"kov_prefeitura"}));
  EXPECT_EQ(post["summary"], "inserir ou alterar");
  EXPECT_EQ(post["description"], "insere ou altera conforme o valor das chaves primarias");
  EXPECT_EQ(post["requestBody"]["required"], false);
  const Json& examples = post["requestBody"]["content"]["application/json"]["examples"];
  ASSERT_EQ(examples.size(), 2u);
  // Examples must keep the order in which they were added: sorted by character code, "Single
  // Records" would come first, as "S" precedes "m".
  EXPECT_EQ(examples.begin().key(), "multiplos Records");
  // The body for several records equals the listing's response example, so a listing shows the
  // very shape that can be posted.
  EXPECT_EQ(examples["multiplos Records"]["value"], op("get")["responses"]["200"]["content"]["application/json"]["example"]);
  const Json& single = examples["Single Records"]["value"];
  EXPECT_EQ(single.size(), 39u);
  // The fields follow the model's order too, with the key in front.
  EXPECT_EQ(single.begin().key(), "preCodigo");
  EXPECT_EQ(post["responses"]["400"]["content"]["application/json"]["example"]["errorOriginal"],
            "Falha ao inserir o registro");
}

TEST_F(KovPrefeituraDoc, DeleteByTheKeyField) {
  const Json& del = op("delete");
  EXPECT_EQ(del["summary"], "Delete");
  EXPECT_EQ(del["description"], "Deletando um item");
  // Only the key is a parameter here, although the model has 39 fields.
  EXPECT_EQ(names(del, "query"), std::vector<std::string>{"preCodigo"});
  // On success "data" is a plain text here, unlike the listing, where it is an object holding
  // "modelArray".
  EXPECT_EQ(del["responses"]["200"]["content"]["application/json"]["example"],
            Json::parse(R"({"status":true,"data":"Registro excluido com sucesso."})"));
  EXPECT_EQ(del["responses"]["400"]["content"]["application/json"]["example"]["errorOriginal"],
            "Falha ao exluir o registro");
}

TEST_F(KovPrefeituraDoc, ModelSchemaAndListMode) {
  const Json schema = doc.toJson()["components"]["schemas"]["TKovPrefeituraModelClass"];
  // The schema lists all 39 properties, while only the two named next are required.
  EXPECT_EQ(schema["properties"].size(), 39u);
  EXPECT_EQ(schema["required"], Json::array({"preCodigo", "preNome"}));
  EXPECT_EQ(doc.docExpansion(), "list");
}

TEST(GenericRoutesDoc, DescriptionOfTheListingLineByLine) {
  const std::string text = SwaggerDescriptionQueryList();
  std::vector<std::string> lines;
  size_t start = 0;
  // The separator is a line feed followed by a carriage return, two characters, so the next piece
  // starts at at + 2.
  for (size_t at; (at = text.find("\n\r", start)) != std::string::npos; start = at + 2)
    lines.push_back(text.substr(start, at - start));
  // The last piece has no separator after it and is added here; 22 separators make the 23 lines.
  lines.push_back(text.substr(start));
  ASSERT_EQ(lines.size(), 23u);
  EXPECT_EQ(lines[0], "Listagem Geral");
  // With position 0, rfind can match only at the beginning, so this checks how the line starts.
  EXPECT_EQ(lines[1].rfind("Você pode utilizar a busca para filtrar por <br>intervalos", 0), 0u);
  // The asterisk is expected as an HTML entity, not as the character itself.
  EXPECT_NE(lines[1].find("<strong>ex: 1-9;&#42;8.</strong><br>"), std::string::npos);
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[17], "texto ou número, maior. ou igual ex: field=GREATER_EQUALS(valor)");
  EXPECT_EQ(lines[22], "número entre. ex: field=NUMBER_IN(valor1,valor2)");
}

// Small models for the cases the municipality table does not show.
class TwoKeysNoDocs : public TModelBase {
 public:
  // Two fields carry TPropertyFields and Fnome does not, so the model covers both a composite key
  // and a field left out of the filters. The documentation uses the names given in OV_FIELD:
  // Fcodigo appears as "codigoItem".
  int32_t Fano = 0;
  int32_t Fcodigo = 0;
  std::string Fnome;
  OV_MODEL(TwoKeysNoDocs, TModelBase, TTableName("TWO_KEYS", false), TTableMatching(""),
           OV_FIELD(Fano, "ano", TPropertyFields(true, false, true, fstInteger, "", true, false, true)),
           OV_FIELD(Fcodigo, "codigoItem", TPropertyFields(true, false, true, fstInteger, "", true, false, true)),
           OV_FIELD(Fnome, "nome"))
};
class TwoKeysList : public TModelList<TwoKeysNoDocs> {};

class PlainNoDocs : public TModelBase {
 public:
  // Its only field has no TPropertyFields, so the listing has no field to filter by.
  std::string Fnome;
  OV_MODEL(PlainNoDocs, TModelBase, TTableName("PLAIN", false), TTableMatching(""), OV_FIELD(Fnome, "nome"))
};
class PlainList : public TModelList<PlainNoDocs> {};

TEST(GenericRoutesDoc, KeysAndDocumentedFieldsOfOtherModels) {
  swagger::Document doc;
  registerSwagger<TwoKeysList, TwoKeysNoDocs>("api/v2/x/two_keys", {}, {}, doc);
  // The trailing slash is deliberate: the route must still appear as "/api/v2/x/plain" and take
  // the tag "plain", not an empty one.
  registerSwagger<PlainList, PlainNoDocs>("api/v2/x/plain/", {}, {}, doc);
  const Json paths = doc.toJson()["paths"];
  // Both key fields become delete parameters, in the order of their declaration.
  EXPECT_EQ(names(paths["/api/v2/x/two_keys"]["delete"], "query"), (std::vector<std::string>{"ano", "codigoItem"}));
  EXPECT_EQ(names(paths["/api/v2/x/two_keys"]["get"], "query"),
            (std::vector<std::string>{"ano", "codigoItem", "[r0]", "orderBy"}));
  // Without documented fields: the paging headers, "[r0]" and "orderBy" only.
  const Json& plain = paths["/api/v2/x/plain"]["get"];
  EXPECT_EQ(plain["tags"], Json::array({"plain"}));
  EXPECT_EQ(names(plain, "query"), (std::vector<std::string>{"[r0]", "orderBy"}));
  EXPECT_EQ(names(plain, "header").size(), 3u);
}

TEST(GenericRoutesDoc, HooksAddToTheGetAndDescribeMorePaths) {
  swagger::Document doc;
  // Starts false, so the test also fails when the second hook is not called at all.
  bool deleteSeen = false;
  registerSwagger<PlainList, PlainNoDocs>(
      "api/v2/ombrial/esfinge/config", [](swagger::Operation& get) { get.header("codigoUG", "unidade"); },
      [&] {
        // Read inside the hook, this shows that the three routes are registered before it runs,
        // down to the delete.
        deleteSeen = doc.toJson()["paths"]["/api/v2/ombrial/esfinge/config"].contains("delete");
        swagger::Operation auth("GET", "config");
        auth.path("codigoUG", "Codigo da unidade Gestora", "integer");
        doc.add("api/v2/ombrial/esfinge/auth/:codigoUG", auth);
      },
      doc);
  EXPECT_TRUE(deleteSeen);
  const Json paths = doc.toJson()["paths"];
  // The hook's header comes after the paging headers, so it is the last one.
  EXPECT_EQ(names(paths["/api/v2/ombrial/esfinge/config"]["get"], "header").back(), "codigoUG");
  // The first hook receives the GET operation alone; its header must not leak into the save.
  EXPECT_EQ(names(paths["/api/v2/ombrial/esfinge/config"]["post"], "header").size(), 0u);
  // A ":codigoUG" segment in the added path is expected in the braces form that OpenAPI uses.
  EXPECT_TRUE(paths.contains("/api/v2/ombrial/esfinge/auth/{codigoUG}"));
}

}  // namespace
}  // namespace ov
