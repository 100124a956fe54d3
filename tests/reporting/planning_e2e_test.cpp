// The four budget-planning submissions of the running server over a fresh
// database (unit 10 configured), against the fake reporting service: what
// reaches the service, the documents of the repository folder, the answers,
// refused input, and the documentation entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>

#include "tests/support/api_doc_tools.h"
#include "tests/support/fake_reporting_service.h"
#include "tests/support/server_process.h"
#include "tests/support/server_with_database.h"
#include "tests/support/test_helpers.h"

using ov::test::keysOf;

namespace ov {
namespace {

namespace fs = std::filesystem;
using Headers = std::vector<std::pair<std::string, std::string>>;
using test::FakeReportingService;
using test::PeerReply;

// Drives a running server over HTTP and checks both ends of a submission: the answer the caller
// gets, and what the fake service and the ESFINGE_REMESSA table hold afterwards. SetUp starts the
// server against the fake, configures unit 10 and scripts a success for the four end points; a
// test then posts with call(), reads the outgoing body with sent() and counts rows with
// remessas(). The fake gathers calls over a whole test, so clearCalls() has to come before a
// repeated submission that sent() is to check. The documentation test stands apart and needs
// neither the database nor the fake.
const std::string kPlanningBase = "/api/v2/ombrial/esfinge";
const std::string kPlano = kPlanningBase + "/planoPluriAnual/10";
const std::string kAlteracao = kPlanningBase + "/planoPluriAnualAlteracao/10";
const std::string kMetas = kPlanningBase + "/planoPluriAnual/metasFisicasRealizadas/10";
const std::string kLei = kPlanningBase + "/leiorcamentariaanual/10";
// Keys for scripting the fake and for asking it about calls. They carry no trailing slash, while
// the target the service records does end in one, as the tests check separately.
const std::string kEnvioPlano = "POST /planejamento/planoplurianual/enviar";
const std::string kEnvioAlteracao = "POST /planejamento/alteracaoplanoplurianual/enviar";
const std::string kEnvioMetas = "POST /planejamento/metafisicarealizada/enviar";
const std::string kEnvioLei = "POST /planejamento/leiorcamentariaanual/enviar";
// Also the failure text of the amendment and of the physical goals; the budget law alone has its
// own.
const std::string kFalhaPlano = "Não foi possível enviar o plano pluri anual para o sistema Esfinge";
const std::string kFalhaLei = "Não foi possível enviar a lei orçamentária para o sistema Esfinge";

// The fixture is built anew for each test, so rows, scripted replies and recorded calls do not
// carry over from one test to the next.
class PlanningE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // Database users outlive a database: a login of its own.
    server_.options.loginPrefix = "ppa";
    server_.options.passwordHash = "HASH-PPA";
    server_.options.settings = esfinge_.settings();
    // A skip or a failed ASSERT here keeps the test body from running, so the tests can take a
    // started server and a configured unit for granted.
    if (!server_.start()) GTEST_SKIP() << test::kNoServerReason;
    ASSERT_EQ(server_.auth.status, 201) << server_.auth.body << server_.process->output();
    auto configured =
        call(kPlanningBase + "/config", R"({"codUg":10,"tokenHomologacao":"TH","tokenProducao":"TP","ambiente":0})");
    ASSERT_EQ(configured.status, 200) << configured.body;
    int id = 0;
    // The braced lists are evaluated left to right, so ++id takes effect before 9 + id is read.
    // The plan therefore answers P1 with remittance 10, the amendment P2 with 11, the goals P3
    // with 12 and the law P4 with 13. One scripted reply serves repeated calls: the first test
    // gets P1 three times.
    for (const auto& e : {kEnvioPlano, kEnvioAlteracao, kEnvioMetas, kEnvioLei})
      esfinge_.script(e, {{201, {}, Json{{"codigoRegistroInformacao", "P" + std::to_string(++id)},
                                         {"idRemessaOnline", 9 + id},
                                         {"restricoesCONs", Json::array()}}
                                        .dump()}});
  }

  test::HttpResult call(const std::string& target, const std::string& body) {
    return server_.call("POST", target, {}, body);
  }
  // The body the service received on an end point's only call.
  Json sent(const std::string& endPoint) {
    // EXPECT is used because an ASSERT cannot leave a function that returns a value. With no call
    // the result is a null Json, so the caller's own checks fail instead of reading past an empty
    // list; with several, the last one is returned.
    const auto calls = esfinge_.callsTo(endPoint);
    EXPECT_EQ(calls.size(), 1u) << endPoint;
    return calls.empty() ? Json() : calls.back().json();
  }
  void document(const std::string& name, const std::string& content) {
    // The name is joined to the repository folder as it stands, so the caller decides whether a
    // slash makes a subfolder.
    const fs::path p = server_.repository / name;
    fs::create_directories(p.parent_path());
    // Binary mode keeps the bytes exact for the Base64 comparison. The temporary stream closes at
    // the end of the statement, so the content is on disk before the next request is posted.
    std::ofstream(p, std::ios::binary) << content;
  }
  int64_t remessas() {
    // Counts the rows of the whole table, whatever their unit or kind, so a test has to add up
    // what its earlier submissions left behind.
    return server_.attach()->query("SELECT COUNT(*) FROM ESFINGE_REMESSA").at(0, 0).asInt64();
  }

  // Declared before the server because members are destroyed in reverse order: the fake service is
  // still there while the server shuts down.
  FakeReportingService esfinge_;
  test::ServerWithDatabase server_;
};

// The steps build on each other: the row of the first submission is still in the table at the end,
// and the last step replaces the scripted reply.
TEST_F(PlanningE2e, MultiYearPlan) {
  auto a = call(kPlano, "{}");
  ASSERT_EQ(a.status, 200) << a.body;
  const auto calls = esfinge_.callsTo(kEnvioPlano);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].target, "/planejamento/planoplurianual/enviar/");
  // The service sees K1, which is neither of the two tokens configured for the unit (TH and TP).
  EXPECT_EQ(calls[0].header("AUTH_TOKEN"), "K1");
  // Compared as text, so member order and number types count as well as values. An empty object
  // still sends the full set of members, with zeros, empty strings and empty lists.
  EXPECT_EQ(calls[0].json().dump(),
            R"({"anoFimPPA":0,"anoInicioPPA":0,"audiencias":[],"dataDevolucaoExecutivo":"",)"
            R"("dataEnvioLegislativo":"","descricaoEmenta":"","documentos":[],"numeroProtocoloLegislativo":"",)"
            R"("numeroTextoJuridico":"","programas":[],"publicidades":[],"quantidadeRegistrosAcoes":0,)"
            R"("quantidadeRegistrosAudiencia":0,"quantidadeRegistrosDocumentos":0,)"
            R"("quantidadeRegistrosMetasFisicasAcoes":0,"quantidadeRegistrosPeriodosMetasFisicasAcoes":0,)"
            R"("quantidadeRegistrosPrograma":0,"quantidadeRegistrosPublicidades":0,)"
            R"("quantidadeRegistrosTemasTransversais":0})");
  auto row = server_.attach()->query("SELECT ID, ID_REMESSA_ONLINE, WS_PROTOCOLO FROM ESFINGE_REMESSA");
  ASSERT_EQ(row.rowCount(), 1u);
  EXPECT_EQ(row.at(0, 1).asInt64(), 10);
  // The answer is the service's own reply with idControleInterno added at the end. That value is
  // the ID of the row just written, which is why the row is read first.
  EXPECT_EQ(a.json().dump(), Json::parse(R"({"status":true,"data":{"modelArray":[{"codigoRegistroInformacao":"P1",)"
                                         R"("idRemessaOnline":10,"restricoesCONs":[],"idControleInterno":)" +
                                         std::to_string(row.at(0, 0).asInt64()) + "}]}}")
                                 .dump());

  // Counters are counts; an absent program counts and goes as null; programs
  // lose what version 2 does not take; the internal action id stays here.
  esfinge_.clearCalls();
  // Both posted counters say 7, but the list holds two entries, one of them null, and one action
  // with one theme, so 2, 1 and 1 must go out.
  a = call(kPlano, R"({"quantidadeRegistrosPrograma":7,"quantidadeRegistrosAcoes":7,"programas":[)"
                   R"({"publicoAlvo":"todos","objetivosODS":[{"codigoODS":1}],"indicadorProgramas":[{}],)"
                   R"("acoes":[{"idAcao":77,"codigoAcao":3,"temasTransversais":[{"marcador":"m"}]}]},null]})");
  ASSERT_EQ(a.status, 200) << a.body;
  Json plan = sent(kEnvioPlano);
  EXPECT_EQ(plan["quantidadeRegistrosPrograma"], 2);
  EXPECT_EQ(plan["quantidadeRegistrosAcoes"], 1);
  EXPECT_EQ(plan["quantidadeRegistrosTemasTransversais"], 1);
  EXPECT_TRUE(plan["programas"][1].is_null());
  // publicoAlvo, objetivosODS and indicadorProgramas were posted and are gone; the members that
  // were not posted are sent with their defaults.
  EXPECT_EQ(keysOf(plan["programas"][0]),
            (std::vector<std::string>{"acoes", "codigoPrograma", "descricaoObjetivo", "descricaoPrograma",
                                      "indicativoFonteFinanciamentoFiscal",
                                      "indicativoFonteFinanciamentoSeguridadeSocial", "valorGlobalPrograma"}));
  // Searches the raw body, so the internal id is caught at whatever depth it might appear.
  EXPECT_EQ(esfinge_.callsTo(kEnvioPlano)[0].body.find("idAcao"), std::string::npos);

  // Documents of the repository folder.
  document("leis/ppa.pdf", "PDF-PPA");
  esfinge_.clearCalls();
  // In the JSON the double backslash stands for one, so the first name is leis\ppa.pdf and is read
  // from leis/ppa.pdf. The 7 bytes PDF-PPA become UERGLVBQQQ== and the name loses its folder. The
  // second entry already has content, so its name stays whole and no file is needed.
  a = call(kPlano, R"({"numeroTextoJuridico":"12","documentos":[{"arquivo":"","nomeArquivo":"leis\\ppa.pdf"},)"
                   R"({"arquivo":"QQ==","nomeArquivo":"x\\y.pdf"},null]})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(sent(kEnvioPlano)["documentos"],
            Json::parse(R"([{"arquivo":"UERGLVBQQQ==","nomeArquivo":"ppa.pdf"},{"arquivo":"QQ==","nomeArquivo":"x\\y.pdf"},null])"));
  // A missing file, a path climbing two folders up and an empty name get the same answer. These
  // literals are not raw: four backslashes make two in the JSON and one in the name.
  for (const char* name : {"leis\\\\falta.pdf", "..\\\\..\\\\Rerazera.ini", ""}) {
    SCOPED_TRACE(name);
    esfinge_.clearCalls();
    a = call(kPlano, std::string(R"({"numeroTextoJuridico":"12","documentos":[{"arquivo":"","nomeArquivo":")") + name +
                         R"("}]})");
    EXPECT_EQ(a.status, 400) << a.body;
    EXPECT_EQ(a.json()["error"], kFalhaPlano);
    EXPECT_EQ(a.json()["data"], "Arquivo PDF não encontrado para a Lei 12");
    // The document is looked up before anything is sent, so one bad name stops the whole
    // submission.
    EXPECT_TRUE(esfinge_.calls().empty());
  }

  // A refusal of the service.
  esfinge_.script(kEnvioPlano, {{400, {}, R"({"mensagem":"Erro X"})"}});
  // The new script takes the place of the P1 reply. The service's message comes back with [TCE]
  // put before it.
  a = call(kPlano, "{}");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.json()["error"], kFalhaPlano);
  EXPECT_EQ(a.json()["data"], Json::parse(R"({"mensagem":"[TCE] Erro X"})"));
  EXPECT_EQ(remessas(), 1);  // P1 three times: one row
}

TEST_F(PlanningE2e, AmendmentPhysicalGoalsAndBudgetLaw) {
  // The posted audience counter of 4 has no list behind it, so it must go out as 0; the action and
  // goal lists give 2 and 3.
  auto a = call(kAlteracao, R"({"alteracoesAcao":[{},{}],"alteracoesMetaTransversal":[{},{},{}],)"
                            R"("quantidadeRegistrosAudiencia":4,"alteracoesProgramas":[{"publicoAlvo":"p"}],)"
                            R"("alteracoesIndicadorProgramas":[{}],"id_lei":1})");
  ASSERT_EQ(a.status, 200) << a.body;
  const Json amendment = sent(kEnvioAlteracao);
  EXPECT_EQ(amendment["quantidadeRegistrosAlteracaoAcao"], 2);
  EXPECT_EQ(amendment["quantidadeRegistrosMarcadorMetasTransversal"], 3);
  EXPECT_EQ(amendment["quantidadeRegistrosAudiencia"], 0);
  // Several of these were not posted. Unposted members normally go out with defaults, so their
  // absence shows that they were removed.
  for (const char* gone : {"alteracoesIndicadorProgramas", "quantidadeRegistrosIndicadorPrograma",
                           "alteracoesIndicadorProgramasPeriodo", "quantidadeRegistrosIndicadorProgramaPeriodos",
                           "alteracoesObjetivosODS", "quantidadeRegistrosObjetivosOds", "id_lei"})
    EXPECT_FALSE(amendment.contains(gone)) << gone;
  EXPECT_FALSE(amendment["alteracoesProgramas"][0].contains("publicoAlvo"));
  EXPECT_EQ(keysOf(amendment).size(), 18u);

  // A body with the full set of members in the order they are sent, so it can double as the
  // expected result. Only the counter differs: 0 is posted and 3 is sent. Empty strings and a
  // tipoAcao of 0 must come through unchanged.
  const std::string goals =
      R"({"anoInicioPPA":2022,"anoRealizacao":2024,"metasFisicasRealizadas":[{"codigoAcao":1,)"
      R"("descricaoUnidadeMedida":"km","quantidadeMeta":"10","tipoAcao":2},{"codigoAcao":2,)"
      R"("descricaoUnidadeMedida":"","quantidadeMeta":"","tipoAcao":0},{"codigoAcao":3,)"
      R"("descricaoUnidadeMedida":"un","quantidadeMeta":"1","tipoAcao":1}],)"
      R"("quantidadeRegistrosMetasFisicasRealizadas":0})";
  a = call(kMetas, goals);
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_EQ(esfinge_.callsTo(kEnvioMetas).size(), 1u);
  EXPECT_EQ(esfinge_.callsTo(kEnvioMetas)[0].target, "/planejamento/metafisicarealizada/enviar/");
  Json expected = Json::parse(goals);
  expected["quantidadeRegistrosMetasFisicasRealizadas"] = 3;
  EXPECT_EQ(sent(kEnvioMetas).dump(), expected.dump());

  document("leis\\loa.pdf", "nao");  // a file named with the backslash itself is not the one read
  document("leis/loa.pdf", "PDF-PPA");
  // Themes are summed over the projects, 3 + 2 = 5. Had the file with the backslash in its name
  // been read, the content would be bmFv instead of UERGLVBQQQ==.
  a = call(kLei, R"({"idLei":4,"dataEnvioLegislativo":"","valorAutorizadoCreditosSuplementares":"10",)"
                 R"("quantidadeRegistrosDesdobramentoAcoes":9,"documentos":[{"nomeArquivo":"leis\\loa.pdf","arquivo":""}],)"
                 R"("projetosAtividades":[{"temasTransversais":[{},{},{}],"desdobramentoAcoes":[{}],"idAcao":1},)"
                 R"({"temasTransversais":[{},{}]}]})");
  ASSERT_EQ(a.status, 200) << a.body;
  const Json law = sent(kEnvioLei);
  EXPECT_EQ(esfinge_.callsTo(kEnvioLei)[0].target, "/planejamento/leiorcamentariaanual/enviar/");
  EXPECT_EQ(law["quantidadeRegistroTemasTransversais"], 5);
  EXPECT_EQ(law["dataEnvioLegislativo"], "");
  EXPECT_EQ(law["documentos"], Json::parse(R"([{"nomeArquivo":"loa.pdf","arquivo":"UERGLVBQQQ=="}])"));
  for (const char* gone : {"valorAutorizadoCreditosSuplementares", "quantidadeRegistrosDesdobramentoAcoes", "idLei"})
    EXPECT_FALSE(law.contains(gone)) << gone;
  for (const auto& projeto : law["projetosAtividades"]) {
    EXPECT_FALSE(projeto.contains("desdobramentoAcoes"));
    EXPECT_FALSE(projeto.contains("idAcao"));
  }
  esfinge_.clearCalls();
  // The law has its own text for a missing document, without the law number that the plan puts in.
  a = call(kLei, R"({"documentos":[{"nomeArquivo":"leis\\falta.pdf","arquivo":""}]})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.json()["error"], kFalhaLei);
  EXPECT_EQ(a.json()["data"], "O Arquivo informado não é válido");
  EXPECT_TRUE(esfinge_.calls().empty());
  // One row each for the amendment, the goals and the first law; the law with the missing file
  // adds none.
  EXPECT_EQ(remessas(), 3);
}

TEST_F(PlanningE2e, RefusedInputSendsAndWritesNothing) {
  struct Case {
    std::string target;
    std::string body;
    std::string contentType;
    std::string failure;
    Json data;
  };
  // An empty or non-JSON body gives "Dados invalidos.", and a JSON array gives the typecast text.
  // A unit that is not a number is answered like one that is not configured. The expected failure
  // text follows the route, also when the unit is the problem.
  const Case cases[] = {
      {kPlano, "", "", kFalhaPlano, "Dados invalidos."},
      {kAlteracao, "plano", "text/plain", kFalhaPlano, "Dados invalidos."},
      {kMetas, "[{}]", "application/json", kFalhaPlano, "Invalid class typecast"},
      {kLei, "", "", kFalhaLei, "Dados invalidos."},
      {kLei, "[]", "application/json", kFalhaLei, "Invalid class typecast"},
      {kPlanningBase + "/leiorcamentariaanual/99", "{}", "application/json", kFalhaLei,
       "Configurações do e-Sfinge para a Unidade Gestora não encontrada"},
      {kPlanningBase + "/planoPluriAnual/abc", "{}", "application/json", kFalhaPlano,
       "Configurações do e-Sfinge para a Unidade Gestora não encontrada"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    // Goes to the process directly so that the test sets the headers itself, and a case without a
    // content type sends none.
    Headers headers{{"Authorization", "Bearer " + server_.token}};
    if (!c.contentType.empty()) headers.emplace_back("Content-Type", c.contentType);
    auto a = server_.process->call("POST", c.target, headers, c.body);
    EXPECT_EQ(a.status, 400) << a.body;
    EXPECT_EQ(a.json()["error"], c.failure);
    EXPECT_EQ(a.json()["data"], c.data);
  }
  // Checked once after the loop, so a single call or row from one of the seven cases fails the
  // test.
  EXPECT_TRUE(esfinge_.calls().empty());
  EXPECT_EQ(remessas(), 0);
}

TEST(PlanningDocumentation, FourDocumentedPathsInAValidDocument) {
  // Uses a bare server process with the documentation switched on; the document is fetched without
  // a token.
  test::ServerProcessOptions o;
  o.options["useSwagger"] = "1";
  test::ServerProcess server(o);
  server.start();
  auto r = server.call("GET", "/swagger/doc/json");
  ASSERT_EQ(r.status, 200) << r.body;
  const Json doc = r.json();
  // Compared as literal text, double braces included. These paths are spelled differently from the
  // routes the submissions above are posted to, so the two sets have to be kept up separately.
  const std::pair<const char*, const char*> paths[] = {
      {"/api/v2/ombrial/esfinge/planejamento/planoplurianual/enviar/{{codigoUG}}", "planoplurianual"},
      {"/api/v2/ombrial/esfinge/planejamento/alteracaoplanoplurianual/enviar/{{codigoUG}}",
       "alteracaoplanoplurianual"},
      {"/api/v2/ombrial/esfinge/planoplurianual/metasfisicasrealizadas/enviar/{{codigoUG}}",
       "metasfisicasrealizadas"},
      {"/api/v2/ombrial/esfinge/planejamento/leiorcamentariaanual/enviar/{{codigoUG}}", "leiorcamentariaanual"},
  };
  for (auto [path, tag] : paths) {
    SCOPED_TRACE(path);
    // Stops here if the path is missing, because the lines below index into it.
    ASSERT_TRUE(doc["paths"].contains(path));
    const Json& post = doc["paths"][path]["post"];
    EXPECT_EQ(post["summary"], "Envio");
    EXPECT_EQ(post["tags"], Json::array({tag}));
    EXPECT_EQ(post["parameters"][0]["name"], "codigoUG");
    EXPECT_TRUE(post["responses"].contains("200"));
    EXPECT_TRUE(post["responses"].contains("400"));
  }
  const Json& schemas = doc["components"]["schemas"];
  std::vector<std::string> names = keysOf(schemas);
  // Position of a schema in document order. A name that is not found gets the position past the
  // end, so a missing left-hand name cannot pass the comparisons below.
  auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(at("TPlanoPluriAnualModelClass"), at("TAudienciasModelClass"));
  EXPECT_LT(at("TProgramasModelClass"), at("TPublicidadesModelClass"));
  EXPECT_LT(at("TLeiOrcamentariaAnualModelClass"), at("TFontesRecursosModelClass"));
  // Placed last so that the checks above run whether or not the external validation tools are
  // installed.
  OV_REQUIRE_TOOLS(test::swaggerToolsMissing());
  EXPECT_EQ(test::validateOpenApi(doc), "valid");
}

}  // namespace
}  // namespace ov
