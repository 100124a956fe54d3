// The planning submissions without a network: each tree's counters, the
// pruning and end points by the request's path, the wire form of absent
// list entries and internal members, document names, and the list
// operations.
#include <gtest/gtest.h>

#include <functional>

#include "reporting/client/lei_orcamentaria_anual.h"
#include "reporting/client/metas_fisicas_realizadas.h"
#include "reporting/client/plano_pluri_anual.h"
#include "reporting/client/plano_pluri_anual_alteracao.h"

namespace ov {
namespace {

// Takes a JSON body through the steps the four planning controllers share and looks at what would
// be sent. wireOf has fromBody build the model tree, gives it to planningRequest together with a
// request, and keeps the resulting body and end point in a Wire. Tables of cases then compare
// counters, pruned members and end points; the remaining tests call the list operations,
// fileNamePart, fromBody and planningRequest directly. The tests share no state, and no server,
// database or file is needed.
struct Wire {
  Json body;
  std::string endPoint;
};

// The outbound call a controller makes of a body, for a live request on a
// path (empty path: a request copy, which takes no path rules).
template <class C>
Wire wireOf(const std::string& body, const std::string& path) {
  // Both kinds of request are locals of this function, so whichever one is picked below outlives
  // the call to planningRequest.
  web::Request live;
  live.path = path;
  TRequestContent copy;
  const RequestRef req = path.empty() ? RequestRef(copy) : RequestRef(live);
  // The tree stays owned here and planningRequest gets a bare pointer. The bodies in this file's
  // tables are JSON objects; text that is not JSON would give a null root, which planningRequest
  // refuses with an exception.
  auto root = planning_detail::fromBody<typename C::Root>(body);
  const TRecSendRequest p = planningRequest(C::values(), req, root.get());
  // Parsed back from the text to be sent, so the tests see the wire form and not the model.
  return {Json::parse(p.Body), p.EndPoint};
}

// No routing takes place, so the x stands where a submission name would be. The same path serves
// the plan, the amendment and the law, because the pruning depends on the version and the
// controller.
const std::string kV2 = "/api/v2/ombrial/esfinge/x/10";

// The members of `o` whose names contain `part`.
Json membersWith(const Json& o, const std::string& part) {
  // Looks at the top level only and keeps the members in the order they were sent.
  Json r = Json::object();
  for (auto it = o.begin(); it != o.end(); ++it)
    if (it.key().find(part) != std::string::npos) r[it.key()] = it.value();
  return r;
}

// The cases run with an empty path, that is as a request copy. Nothing is pruned then, so the
// counters that version 2 would drop can be checked too.
TEST(PlanningTotalizar, CountersAreCountsWhateverTheRequestHeld) {
  struct Case {
    const char* name;
    // Holds wireOf for one controller, which lets one table cover four different model trees.
    std::function<Wire(const std::string&, const std::string&)> wire;
    const char* body;
    const char* counters;  // every member whose name holds "quantidadeRegistro", in order
  };
  // In the nested plan the first program has two actions, one of them null, and the third has one:
  // 3 actions. Themes are 2 + 1 = 3, since a null theme counts. The null program counts among the
  // 3 programs but adds nothing below it. In the amendment, the indicator counters 7 and 8 are
  // sent as posted, while the audience counter 5 becomes 0. In the law the themes are 3 + 2 = 5
  // and the breakdowns 1 + 2 = 3, with the null project adding to neither.
  const Case cases[] = {
      {"plan, empty", wireOf<TplanoPluriAnualController>, "{}",
       R"({"quantidadeRegistrosAcoes":0,"quantidadeRegistrosAudiencia":0,"quantidadeRegistrosDocumentos":0,)"
       R"("quantidadeRegistrosMetasFisicasAcoes":0,"quantidadeRegistrosPeriodosMetasFisicasAcoes":0,)"
       R"("quantidadeRegistrosPrograma":0,"quantidadeRegistrosPublicidades":0,)"
       R"("quantidadeRegistrosTemasTransversais":0,"quantidadeRegistrosObjetivosOds":0,)"
       R"("quantidadeRegistrosIndicadorProgramaPeriodos":0,"quantidadeRegistrosIndicadorPrograma":0})"},
      {"plan, nested with absent entries", wireOf<TplanoPluriAnualController>,
       R"({"quantidadeRegistrosPrograma":99,"quantidadeRegistrosAcoes":99,"audiencias":[{},null],)"
       R"("documentos":[{"arquivo":"QQ==","nomeArquivo":"a\\b.pdf"}],"publicidades":[],"programas":[)"
       R"({"acoes":[{"temasTransversais":[{},{}],"metasFisicasAcoes":[{"periodoMetaFisicaAcao":[{},{},{}]},null]},)"
       R"(null],"indicadorProgramas":[{"indicadorProgramaPeriodo":[{},{}]},null],"objetivosODS":[{}]},)"
       R"(null,{"acoes":[{"temasTransversais":[null]}]}]})",
       R"({"quantidadeRegistrosAcoes":3,"quantidadeRegistrosAudiencia":2,"quantidadeRegistrosDocumentos":1,)"
       R"("quantidadeRegistrosMetasFisicasAcoes":2,"quantidadeRegistrosPeriodosMetasFisicasAcoes":3,)"
       R"("quantidadeRegistrosPrograma":3,"quantidadeRegistrosPublicidades":0,)"
       R"("quantidadeRegistrosTemasTransversais":3,"quantidadeRegistrosObjetivosOds":1,)"
       R"("quantidadeRegistrosIndicadorProgramaPeriodos":2,"quantidadeRegistrosIndicadorPrograma":2})"},
      {"amendment", wireOf<TPlanoPluriAnualAlteracaoController>,
       R"({"alteracoesAcao":[{},{}],"alteracoesMetaTransversal":[{},null,{}],"quantidadeRegistrosAudiencia":5,)"
       R"("quantidadeRegistrosIndicadorPrograma":7,"quantidadeRegistrosIndicadorProgramaPeriodos":8,)"
       R"("alteracoesObjetivosODS":[{}],"alteracoesPeriodoMetaFisicaAcao":[{}],)"
       R"("quantidadeRegistrosAlteracaoPrograma":4})",
       R"({"quantidadeRegistrosAlteracaoAcao":2,"quantidadeRegistrosAlteracaoDocumentos":0,)"
       R"("quantidadeRegistrosAlteracaoMetaFisicaAcao":0,"quantidadeRegistrosAlteracaoPrograma":0,)"
       R"("quantidadeRegistrosAlteracaoPublicidades":0,"quantidadeRegistrosAudiencia":0,)"
       R"("quantidadeRegistrosIndicadorPrograma":7,"quantidadeRegistrosIndicadorProgramaPeriodos":8,)"
       R"("quantidadeRegistrosMarcadorMetasTransversal":3,"quantidadeRegistrosObjetivosOds":1,)"
       R"("quantidadeRegistrosPeriodosMetasFisicasAcoes":1})"},
      {"physical goals", wireOf<TMetasFisicasRealizadaslController>,
       R"({"metasFisicasRealizadas":[{},null,{"codigoAcao":3}],"quantidadeRegistrosMetasFisicasRealizadas":9})",
       R"({"quantidadeRegistrosMetasFisicasRealizadas":3})"},
      {"budget law", wireOf<TLeiOrcamentariaAnualController>,
       R"({"quantidadeRegistrosAudiencia":99,"audiencias":[{},{}],"fontesRecursos":[{}],"projetosAtividades":[)"
       R"({"temasTransversais":[{},{},{}],"desdobramentoAcoes":[{}]},)"
       R"({"temasTransversais":[{},{}],"desdobramentoAcoes":[{},{}]},null]})",
       R"({"quantidadeRegistrosAudiencia":2,"quantidadeRegistrosDocumentos":0,"quantidadeRegistrosFonteRecursos":1,)"
       R"("quantidadeRegistrosPrevisaoReceita":0,"quantidadeRegistrosProjetoAtividade":3,)"
       R"("quantidadeRegistrosPublicidades":0,"quantidadeRegistrosUnidadeOrcamentaria":0,)"
       R"("quantidadeRegistroTemasTransversais":5,"quantidadeRegistrosDesdobramentoAcoes":3})"},
  };
  for (const auto& c : cases) {
    const Wire w = c.wire(c.body, "");
    // The search text stops before the s because the law's theme counter is spelled
    // quantidadeRegistroTemasTransversais, in the singular.
    const Json counters = membersWith(w.body, "quantidadeRegistro");
    // Both sides go through dump(), which evens out spacing but leaves order and number types to
    // be compared.
    EXPECT_EQ(counters.dump(), Json::parse(c.counters).dump()) << c.name;
  }
}

// The members expected to be gone and those expected to stay are listed together, so a case fails
// both when too little and when too much is removed.
TEST(PlanningPathRules, VersionTwoPrunesVersionThreeRedirects) {
  struct Case {
    const char* name;
    std::function<Wire(const std::string&, const std::string&)> wire;
    std::string path;
    const char* body;
    std::vector<std::string> gone;     // root members, or "list[i].member"
    std::vector<std::string> present;
    const char* endPoint;
  };
  // indicadorProgramas is an empty list on purpose: it has to go under version 2 even with nothing
  // in it. The null second program is used again after the loop.
  const char* plan = R"({"programas":[{"publicoAlvo":"p","objetivosODS":[{}],"indicadorProgramas":[],"codigoPrograma":1},null]})";
  const char* law =
      R"({"valorAutorizadoCreditosSuplementares":"9","projetosAtividades":[{"descricaoAcao":"d","iniciativaAcao":"i",)"
      R"("produtoAcao":"p","desdobramentoAcoes":[{}],"temasTransversais":[{}]}]})";
  // Under version 3 the plan keeps its members and its end point gains the prefix v2/. A request
  // copy gets neither rule. The goals are given a path holding both v2 and v3 and must come out
  // untouched, with the plain end point.
  const Case cases[] = {
      {"plan v2", wireOf<TplanoPluriAnualController>, kV2, plan,
       {"quantidadeRegistrosObjetivosOds", "quantidadeRegistrosIndicadorPrograma",
        "quantidadeRegistrosIndicadorProgramaPeriodos", "programas[0].publicoAlvo", "programas[0].objetivosODS",
        "programas[0].indicadorProgramas"},
       {"quantidadeRegistrosAcoes", "programas[0].codigoPrograma", "programas[0].acoes"},
       "planejamento/planoplurianual/enviar"},
      {"plan v3", wireOf<TplanoPluriAnualController>, "/api/v3/ombrial/esfinge/x/10", plan, {},
       {"quantidadeRegistrosObjetivosOds", "programas[0].publicoAlvo"}, "v2/planejamento/planoplurianual/enviar"},
      {"plan, request copy", wireOf<TplanoPluriAnualController>, "", plan, {},
       {"quantidadeRegistrosIndicadorPrograma", "programas[0].indicadorProgramas"},
       "planejamento/planoplurianual/enviar"},
      {"amendment v2", wireOf<TPlanoPluriAnualAlteracaoController>, kV2,
       R"({"alteracoesProgramas":[{"publicoAlvo":"p","codigoPrograma":2}],"alteracoesObjetivosODS":[{}]})",
       {"alteracoesIndicadorProgramas", "quantidadeRegistrosIndicadorPrograma", "alteracoesIndicadorProgramasPeriodo",
        "quantidadeRegistrosIndicadorProgramaPeriodos", "alteracoesObjetivosODS", "quantidadeRegistrosObjetivosOds",
        "alteracoesProgramas[0].publicoAlvo"},
       {"alteracoesAcao", "quantidadeRegistrosAudiencia", "alteracoesProgramas[0].codigoPrograma"},
       "planejamento/alteracaoplanoplurianual/enviar"},
      {"physical goals v2 and v3", wireOf<TMetasFisicasRealizadaslController>, "/api/v2/v3/x",
       R"({"metasFisicasRealizadas":[{"tipoAcao":1}]})", {},
       {"anoInicioPPA", "anoRealizacao", "quantidadeRegistrosMetasFisicasRealizadas",
        "metasFisicasRealizadas[0].tipoAcao", "metasFisicasRealizadas[0].descricaoUnidadeMedida"},
       "planejamento/metafisicarealizada/enviar"},
      {"budget law v2", wireOf<TLeiOrcamentariaAnualController>, kV2, law,
       {"quantidadeRegistrosDesdobramentoAcoes", "valorAutorizadoCreditosSuplementares",
        "projetosAtividades[0].desdobramentoAcoes", "projetosAtividades[0].descricaoAcao",
        "projetosAtividades[0].iniciativaAcao", "projetosAtividades[0].produtoAcao"},
       {"quantidadeRegistroTemasTransversais", "projetosAtividades[0].temasTransversais"},
       "planejamento/leiorcamentariaanual/enviar"},
  };
  // Returns a pointer into the body, or null when the member is absent, so it is good only while
  // that body lives. The body is const, so looking up a missing name cannot add it.
  auto find = [](const Json& body, const std::string& name) -> const Json* {
    const auto open = name.find('[');
    if (open == std::string::npos) return body.contains(name) ? &body[name] : nullptr;
    // For programas[0].publicoAlvo the bracket is at 9, which gives the list programas; stoul
    // reads 0 and stops at the closing bracket. A missing list or index throws here, so a case
    // fails instead of passing as gone.
    const Json& entry = body.at(name.substr(0, open)).at(std::stoul(name.substr(open + 1)));
    // Takes what follows the first dot, so a name reaches one level into a list and no deeper.
    const std::string member = name.substr(name.find('.') + 1);
    return entry.contains(member) ? &entry[member] : nullptr;
  };
  for (const auto& c : cases) {
    const Wire w = c.wire(c.body, c.path);
    for (const auto& g : c.gone) EXPECT_FALSE(find(w.body, g)) << c.name << ": " << g;
    for (const auto& p : c.present) EXPECT_TRUE(find(w.body, p)) << c.name << ": " << p;
    // The end point has no leading or trailing slash at this stage.
    EXPECT_EQ(w.endPoint, c.endPoint) << c.name;
  }
  // An absent program is sent as null and left alone by the pruning.
  EXPECT_TRUE(wireOf<TplanoPluriAnualController>(plan, kV2).body["programas"][1].is_null());
  // What is left of a project, in its order.
  const Json projeto = wireOf<TLeiOrcamentariaAnualController>(law, kV2).body["projetosAtividades"][0];
  std::vector<std::string> keys;
  for (auto it = projeto.begin(); it != projeto.end(); ++it) keys.push_back(it.key());
  // Eight members remain. The three texts and the breakdown list posted in law are gone, and
  // idAcao is internal. Most of those left were not posted and carry defaults.
  EXPECT_EQ(keys, (std::vector<std::string>{"codigoAcao", "descricaoAtividades", "descricaoProjetos", "funcao",
                                            "naturezaPoliticaPublica", "subFuncao", "temasTransversais",
                                            "valorGlobalAcao"}));
}

TEST(PlanningWire, InternalMembersAndDatesOfEachTree) {
  // The action's id is posted in two spellings, and the date comes with a time part that has to
  // survive.
  const Json plan = wireOf<TplanoPluriAnualController>(
                        R"({"programas":[{"acoes":[{"idAcao":5,"id_acao":5,"codigoAcao":1}]}],)"
                        R"("dataEnvioLegislativo":"2024-03-05T00:00:00.000Z"})",
                        kV2)
                        .body;
  // Searching for dAcao finds idAcao but passes over codigoAcao, which has to stay.
  EXPECT_EQ(plan["programas"][0]["acoes"][0].dump().find("dAcao"), std::string::npos);
  EXPECT_EQ(plan["programas"][0]["acoes"][0]["codigoAcao"], 1);
  EXPECT_EQ(plan["dataEnvioLegislativo"], "2024-03-05T00:00:00.000Z");
  // A date that was not posted goes out as an empty string.
  EXPECT_EQ(plan["dataDevolucaoExecutivo"], "");

  // tipoAtualizacao has two types in this tree: a date in a program change and a number in an
  // action change. Each has to come back in the form it was posted.
  const Json amendment = wireOf<TPlanoPluriAnualAlteracaoController>(
                             R"({"id_lei":3,"ano_lei":2024,"idLei":3,"alteracoesProgramas":[{"tipoAtualizacao":)"
                             R"("2024-03-05T00:00:00.000Z"}],"alteracoesAcao":[{"naturezaPoliticaPublica":"",)"
                             R"("tipoAtualizacao":2}]})",
                             kV2)
                             .body;
  // Tries both spellings of the two law members, since either could be the name used on the wire.
  for (const char* m : {"id_lei", "ano_lei", "idLei", "anoLei"}) EXPECT_FALSE(amendment.contains(m)) << m;
  EXPECT_EQ(amendment["alteracoesProgramas"][0]["tipoAtualizacao"], "2024-03-05T00:00:00.000Z");
  EXPECT_EQ(amendment["alteracoesAcao"][0]["tipoAtualizacao"], 2);
  // Without SuppressZero a zero date is written as a date, not as "".
  EXPECT_TRUE(amendment["alteracoesAcao"][0]["naturezaPoliticaPublica"].is_string());
  EXPECT_NE(amendment["alteracoesAcao"][0]["naturezaPoliticaPublica"], "");

  const Json law = wireOf<TLeiOrcamentariaAnualController>(
                       R"({"idLei":1,"projetosAtividades":[{"idAcao":2}],"dataEnvioLegislativo":""})", kV2)
                       .body;
  // Searches the whole text, so the root and the projects are covered at once.
  EXPECT_EQ(law.dump().find("idLei"), std::string::npos);
  EXPECT_EQ(law.dump().find("idAcao"), std::string::npos);
  EXPECT_EQ(law["dataEnvioLegislativo"], "");
}

TEST(PlanningDocuments, NameIsCutAfterTheLastBackslashOrColon) {
  // The later of the two separators decides: in a\b:c.pdf the colon comes after the backslash,
  // which leaves c.pdf. A forward slash does not separate, so leis/ppa.pdf stays whole. A name
  // without a separator, or an empty one, comes back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"leis\\ppa.pdf", "ppa.pdf"}, {"C:ppa.pdf", "ppa.pdf"},   {"a\\b:c.pdf", "c.pdf"},
      {"leis/ppa.pdf", "leis/ppa.pdf"}, {"ppa.pdf", "ppa.pdf"}, {"", ""},
  };
  for (auto [name, part] : cases) EXPECT_EQ(planning_detail::fileNamePart(name), part) << name;
}

TEST(PlanningLists, OperationsCountAbsentEntries) {
  TMetasFisicasRealizadasModel goals;
  // Three ways to add an entry: without arguments the new entry is returned for filling in, with
  // an entry given its index is returned, and the Index form creates one and returns the index.
  // The indexes are therefore 0, 1 and 2.
  goals.addMetasFisicas()->FCodigoAcao = 1;
  EXPECT_EQ(goals.addMetasFisicas(nullptr), 1);
  EXPECT_EQ(goals.addMetasFisicasIndex(), 2);
  EXPECT_EQ(goals.qtdMetasFisicas(), 3);
  // The counter field is set by Totalizar, and the null entry counts in it just as it does in
  // qtdMetasFisicas.
  goals.Totalizar();
  EXPECT_EQ(goals.FQuantidadeRegistrosMetasFisicasRealizadas, 3);

  TPlanoPluriAnualModelClass plan;
  // Each add returns the new entry, so the chain goes one level deeper every time: a program, an
  // action in it and a theme in that.
  plan.addprogramas()->addacoes()->addtemasTransversais();
  // This form takes over the unique_ptr. The result is an index, 1 for the second program, and not
  // the entry.
  EXPECT_EQ(plan.addprogramas(std::make_unique<plano_pluri_anual::TProgramasModelClass>()), 1);
  EXPECT_EQ(plan.qtdprogramas(), 2);
  // Adding the second program leaves the first in its place with its action.
  EXPECT_EQ(plan.FprogramasArray[0]->qtdacoes(), 1);
}

TEST(PlanningSubmission, WithoutModelOrObject) {
  // The law says "inválidos" here and "invalidos" for a body without an object.
  TRequestContent copy;
  // Caught by hand because the text matters and not just the throw. ADD_FAILURE covers the case
  // where planningRequest returns normally.
  try {
    // The cast gives the null pointer a type, from which the model class can be deduced.
    planningRequest(TLeiOrcamentariaAnualController::values(), RequestRef(copy),
                    static_cast<TLeiOrcamentariaAnualModelClass*>(nullptr));
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Dados inválidos.");
  }
  // Text that is not JSON and an empty body give null without an exception. Valid JSON that is an
  // array throws instead, so callers have to handle both outcomes.
  EXPECT_EQ(planning_detail::fromBody<TLeiOrcamentariaAnualModelClass>("não é JSON"), nullptr);
  EXPECT_EQ(planning_detail::fromBody<TMetasFisicasRealizadasModel>(""), nullptr);
  EXPECT_THROW(planning_detail::fromBody<TMetasFisicasRealizadasModel>("[1]"), std::runtime_error);
  EXPECT_THROW(planning_detail::fromBody<TPlanoPluriAnualModelClass>("[1]"), std::runtime_error);
}

}  // namespace
}  // namespace ov
