// The configuration routes, the subsystem's route registration and its
// documentation, and the submission-id marking.
#include "reporting/client/esfinge_config.h"

#include <stdexcept>

#include "foundation/logging/logs.h"
#include "foundation/models/row_filling.h"
#include "foundation/process/server_config.h"
#include "reporting/client/lei_orcamentaria_anual.h"
#include "reporting/client/metas_fisicas_realizadas.h"
#include "reporting/client/plano_pluri_anual.h"
#include "reporting/client/plano_pluri_anual_alteracao.h"
#include "reporting/client/servicos_gerais.h"
#include "server/horse.h"
#include "server/swagger.h"

namespace ov {

// ---------------------------------------------------------------- data access

std::unique_ptr<TEsfingeConfigModelClass> TEsfingeConfigDAOClass::findByCodUg(int32_t ACodUg) {
  // A fixed statement over the integer code: the unit text of a request
  // never reaches the filter language.
  Fmodel->SetQueryFilter(TQueryFilter());
  // For unit 42 the statement ends in " WHERE COD_UG = 42".
  auto ds = Fconnection->GetDataSet(Fmodel->getSelect("") + " WHERE COD_UG = " + std::to_string(ACodUg), true);
  TMemTable& rows = ds->DataSet();
  // The caller has to test for nullptr, which means the unit has no configuration row, before
  // using the result.
  if (rows.IsEmpty()) return nullptr;
  rows.First();
  auto row = std::make_unique<TEsfingeConfigModelClass>();
  // Only the first row is copied, into a new object that the caller owns and that does not depend
  // on the data set.
  TDAOFunctions::FillRecord(*row, rows);
  return row;
}

// Builds the statement for one table. Only rows whose ID_REMESSA is null match, so rows marked by
// an earlier submission keep their id.
std::string TEsfingeConfigDAOClass::setIdRemessaStatement(int32_t AIdRemessa, const TRecIdRemessaDado& ADado) {
  std::string sql = "UPDATE " + ADado.table + " SET ID_REMESSA = " + std::to_string(AIdRemessa) +
                    " WHERE ID_REMESSA IS NULL ";
  // Looks at the first three letters, ignoring case and outer blanks, so a condition may come with
  // or without its AND. "ANO = 2024" gets one put in front; "and ANO = 2024" is appended as it is.
  const std::string head = TLibRtti::toUpperAscii(TLibFunctions::TrimView(ADado.clausula).substr(0, 3));
  if (head != "AND") sql += " AND ";
  return sql + ADado.clausula;
}

void TEsfingeConfigDAOClass::setIdRemessa(int32_t AIdRemessa, int32_t, int32_t, const TRecIdRemessaDados& ADados) {
  try {
    // One statement for each entry, in list order. If the second of three fails, the third is not
    // tried and the caller is not told.
    for (const auto& dado : ADados) Fconnection->ExecuteSql(setIdRemessaStatement(AIdRemessa, dado));
  } catch (const std::exception&) {
    // The first failure ends the run; what ran stays.
  }
}

// ---------------------------------------------------------------- routes

void TEsfingeConfigControllerClass::Registry() {
  // One call registers the whole subsystem: the configuration and login routes here, then those of
  // the other controllers. The lambdas fetch instance() when a request arrives, not at
  // registration.
  auto group = Horse().group(getBasePath());
  group.get("/config", [](web::Request& req, web::Response& res) { instance().doList(req, res); });
  group.post("/config", [](web::Request& req, web::Response& res) { instance().doSave(req, res); });
  group.del("/config", [](web::Request& req, web::Response& res) { instance().doDelete(req, res); });
  // Auth is static, so it serves as the handler itself, without a lambda.
  group.get("/auth/:codigoUG", Auth);
  TplanoPluriAnualController::Registry();
  TPlanoPluriAnualAlteracaoController::Registry();
  TMetasFisicasRealizadaslController::Registry();
  TLeiOrcamentariaAnualController::Registry();
  TAssuntoController::registry();
  TCancelarEnvioParcialController::registry();
  TcancelarPorCodigoRegistroInformacaoController::registry();
  TconsultarPorCodigoRegistroInformacaoController::registry();
}

void TEsfingeConfigControllerClass::SwaggerPathMehotd() {
  const std::string base = getBasePath();
  // One default-built item gives the documented 200 answer its shape without a real login.
  TModelList<TEsfingAuthModellClass> example;
  example.FModelArray.push_back(std::make_unique<TEsfingAuthModellClass>());
  // The part after the last slash of the base path, here "esfinge".
  swagger::Operation get("GET", base.substr(base.rfind('/') + 1));
  get.summary = "Autenticação no sistema do TCE Esfinge";
  get.path("codigoUG", "Codigo da unidade Gestora", "integer");
  // No request exists while the documentation is built, hence the empty RequestRef.
  get.response(200, "sucessful operation", TReturnDefault::getReturn(RequestRef(), true, &example));
  get.response(400, "fail operation", TReturnDefault::getReturn(false, "", "Falha ao Autenticar no sistema do TCE Esfinge"));
  swagger::Document::global().addModelSchema(TEsfingAuthModellClass::classInfo());
  // The documentation writes the parameter as {codigoUG} where the route has :codigoUG; the two
  // names must stay the same. The operation is moved away here, so it has to be complete by this
  // line.
  swagger::Document::global().add(base + "/auth/{codigoUG}", std::move(get));
}

TEsfingeConfigControllerClass& TEsfingeConfigControllerClass::SetConnection(IConnectionPtr AConnection) {
  // The connection goes into EsfingeSession, not into this object, so it also applies to other
  // code that reads the session's connection.
  EsfingeSession::setConnection(std::move(AConnection));
  return *this;
}

void TEsfingeConfigControllerClass::setIdRemessa(int32_t AIdRemessa, int32_t AexeAno, int32_t AEntCodigo,
                                                 const TRecIdRemessaDados& ADados) {
  IConnectionPtr conn = EsfingeSession::connection();
  // A connection made here is not stored in the session, so the next call without a shared one
  // makes another.
  if (!conn) conn = TLibFunctionsDatabase::newConnection();
  TEsfingeConfigDAOClass dao;
  // The DAO runs its statements on the connection handed over here, so this has to come before
  // setIdRemessa.
  dao.setObjectcs(nullptr, conn, RequestRef());
  dao.setIdRemessa(AIdRemessa, AexeAno, AEntCodigo, ADados);
}

// ---------------------------------------------------------------- answers

namespace esfinge_detail {

void answerList(web::Request& req, web::Response& res, const TModelListBase& AList) {
  // Kept in a named variable because the envelope call below takes its address.
  const Json data = AList.ToJson();
  base_controller_detail::sendJson(res, 200, TReturnDefault::getReturnObject(RequestRef(req), true, &data));
}

void answerFailure(web::Response& res, const std::string& ATag, const std::string& AMessage,
                   const std::string& AErrorText) {
  // The log line is written before the answer goes out, under the server's ShowLogs setting; the
  // client gets the 400 either way.
  TLibFunctions::PrintLogs(Tlogs{ATag, AMessage}, ServerConfig().ShowLogs);
  base_controller_detail::sendJson(res, 400, TReturnDefault::getReturn(false, AMessage, AErrorText));
}

}  // namespace esfinge_detail
}  // namespace ov
