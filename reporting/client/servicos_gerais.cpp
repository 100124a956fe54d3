/*
 * Relays the general-service routes to the e-Sfinge reporting service and returns its answer as a
 * list. A route handler calls serve, which runs a lambda; the lambda reads the route parameters, a
 * builder in servicos_gerais_detail turns them into a TRecSendRequest, and sendLogged makes the
 * authenticated call. Builders do no I/O, so address formats can be checked apart from sending.
 * Failures travel as exceptions back to serve, the one place here that turns them into a response.
 * The code keeps no state between requests.
 */
#include "reporting/client/servicos_gerais.h"

#include <stdexcept>

#include "foundation/logging/logs.h"
#include "foundation/models/reflection.h"
#include "foundation/process/server_config.h"
#include "foundation/text/sql_literals.h"
#include "platform/web/middlewares.h"
#include "platform/web/url_codec.h"
#include "reporting/client/esfinge_config.h"
#include "server/horse.h"

namespace ov {
namespace {

// A std::string built during static initialisation, so the registry functions must run after that
// phase and not from another file's static initialiser.
const std::string kPrefix = "api/v2/ombrial/esfinge/servicos-gerais";
// These three texts are the general message for the caller; serve passes them to answerFailure
// together with the exception's own text, which holds the specific cause.
constexpr const char* kConsultaFalhou = "Não foi possível consultar o registro no sistema Esfinge";
constexpr const char* kCancelamentoFalhou = "Não foi possível cancelar o registro no sistema Esfinge";
constexpr const char* kAssuntoFalhou = "Não foi possível consultar o assunto no sistema Esfinge";

// Sets three fields and leaves the rest of the record at its defaults; a builder with a body adds
// it afterwards. ATerminarComBarra is true only for the subject query.
TRecSendRequest outbound(TTipoRequisicao AMethod, std::string AEndPoint, bool ATerminarComBarra) {
  TRecSendRequest p;
  p.TipoRequisicao = AMethod;
  p.EndPoint = std::move(AEndPoint);
  p.TerminarComBarra = ATerminarComBarra;
  return p;
}

// A missing parameter gives an empty string instead of an exception, so the caller cannot tell it
// from an empty one, and the request goes out with an empty value. Returning by value also keeps
// the result independent of later changes to req.params.
std::string param(const web::Request& req, const std::string& name) {
  auto it = req.params.find(name);
  return it == req.params.end() ? std::string() : it->second;
}

// The authenticated call; with a tag, a failure is logged under it first.
template <class T>
std::unique_ptr<TModelList<T>> sendLogged(web::Request& req, TRecSendRequest AParams, const std::string& ATag) {
  // The bare throw below passes on the original exception object, so serve still sees its real
  // type and text. A tagged failure is therefore handled twice: here under the Send tag, then in
  // serve under the handler's tag.
  try {
    return TEsfingeConfigControllerClass::send<T>(RequestRef(req), std::move(AParams), true);
  } catch (const std::exception& e) {
    if (!ATag.empty()) TLibFunctions::PrintLogs(Tlogs{ATag, std::string(e.what())}, ServerConfig().ShowLogs);
    throw;
  }
}

// Runs build and answers with its list. Both building and answering sit inside the try, so a
// validation error, a failed call and a failure while writing the answer all end in answerFailure.
// Only exceptions derived from std::exception are caught; anything else leaves the handler. Build
// is a template parameter because each controller returns a list of a different model.
template <class Build>
void serve(web::Request& req, web::Response& res, const std::string& ATag, const char* AErrorText, Build build) {
  try {
    const auto list = build();
    esfinge_detail::answerList(req, res, *list);
  } catch (const std::exception& e) {
    esfinge_detail::answerFailure(res, ATag, e.what(), AErrorText);
  }
}

}  // namespace

// ---------------------------------------------------------------- outbound calls

namespace servicos_gerais_detail {

using web::percentEncode;

// The code sits in the middle of the path, so it is encoded before joining: "12" gives
// "/servicosGerais/assunto/12/campos", with the closing slash asked for by the flag.
TRecSendRequest assunto(const std::string& codigoInformacao) {
  return outbound(TTipoRequisicao::trGet, "/servicosGerais/assunto/" + percentEncode(codigoInformacao) + "/campos",
                  true);
}

// A POST whose only input is in the query string; no body is set.
TRecSendRequest cancelarEnvioParcial(const std::string& chavePacote) {
  return outbound(TTipoRequisicao::trPost,
                  "/servicosGerais/cancelarEnvioParcial?chavePacote=" + percentEncode(chavePacote), false);
}

// Splits the input: the unit goes into the query string, encoded, and the whole body object goes
// out as JSON.
TRecSendRequest cancelarPorCodigoRegistroInformacao(const std::string& identificadorUnidadeGestora,
                                                    const TCancelarPorCodigoRegistroInformacaoBody& ABody) {
  TRecSendRequest p = outbound(TTipoRequisicao::trPost,
                               "/servicosGerais/cancelarPorCodigoRegistroInformacao?identificadorUnidadeGestora=" +
                                   percentEncode(identificadorUnidadeGestora),
                               false);
  p.Body = TLibRtti::castObjectToJsonString(ABody, tcjJson);
  return p;
}

TRecSendRequest consultarPorCodigoRegistroInformacao(const std::string& codigoRegistroInformacao) {
  return outbound(TTipoRequisicao::trGet,
                  "/servicosGerais/consultarPorCodigoRegistroInformacao?codigoRegistroInformacao=" +
                      percentEncode(codigoRegistroInformacao),
                  false);
}

TRecSendRequest consultarPorCodigoRegistroInformacaoGeral(const std::string& codigoRegistroInformacao) {
  return outbound(TTipoRequisicao::trGet,
                  "/servicosGerais/consultarPorCodigoRegistroInformacaoGeral?codigoRegistroInformacao=" +
                      percentEncode(codigoRegistroInformacao),
                  false);
}

// The end comes before the start, here and in the route. Both are strings, so swapped arguments
// would still compile. A call to "/consultarPorData/B/A" yields "dataFim=B&dataInicio=A".
TRecSendRequest consultarPorData(const std::string& dataFim, const std::string& dataInicio) {
  return outbound(TTipoRequisicao::trGet,
                  "servicosGerais/consultarPorData?dataFim=" + percentEncode(dataFim) +
                      "&dataInicio=" + percentEncode(dataInicio),
                  false);
}

}  // namespace servicos_gerais_detail

namespace sg = servicos_gerais_detail;

// ---------------------------------------------------------------- subject fields

void TAssuntoController::registry() { Horse().group(kPrefix).get("/assunto/:codigoInformacao/campos", doSend); }

void TAssuntoController::doSend(web::Request& req, web::Response& res) {
  // Capturing by reference is enough, as serve runs the lambda before it returns and does not
  // store it.
  serve(req, res, "[TAssuntoController.doSend]", kAssuntoFalhou, [&] { return Send(req); });
}

std::unique_ptr<TModelList<TAssuntoModel>> TAssuntoController::Send(web::Request& req) {
  return sendLogged<TAssuntoModel>(req, sg::assunto(param(req, "codigoInformacao")), "[TAssuntoController.Send]");
}

// ---------------------------------------------------------------- partial-send cancellation

void TCancelarEnvioParcialController::registry() {
  Horse().group(kPrefix).post("/cancelarEnvioParcial/:chavePacote", doSend);
}

void TCancelarEnvioParcialController::doSend(web::Request& req, web::Response& res) {
  serve(req, res, "[TCancelarEnvioParcialController.doSend]", kCancelamentoFalhou, [&] { return Send(req); });
}

std::unique_ptr<TModelList<TCancelarEnvioParcialModel>> TCancelarEnvioParcialController::Send(web::Request& req) {
  return sendLogged<TCancelarEnvioParcialModel>(req, sg::cancelarEnvioParcial(param(req, "chavePacote")),
                                                "[TCancelarEnvioParcialController.Send]");
}

// ---------------------------------------------------------------- cancellation by registration code

void TcancelarPorCodigoRegistroInformacaoController::registry() {
  Horse().group(kPrefix).post("/cancelarPorCodigoRegistroInformacao/:identificadorUnidadeGestora", doSend);
}

void TcancelarPorCodigoRegistroInformacaoController::doSend(web::Request& req, web::Response& res) {
  serve(req, res, "[TcancelarPorCodigoRegistroInformacaoController.doSend]", kCancelamentoFalhou, [&] {
    // The checks run before Send, so a rejected body causes no outbound call. Their exceptions
    // bypass sendLogged and are reported only through serve.
    const auto body = TLibRtti::CreateFromJson<TCancelarPorCodigoRegistroInformacaoBody>(web::jsonBodyOf(req));
    if (!body) throw std::runtime_error("Dados do Body não informados.");
    // Whitespace alone counts as missing: a justification of three blanks is refused. The trimmed
    // view serves only this test, and the body is passed on with its text as received.
    if (TLibFunctions::TrimView(body->FcodigoRegistro).empty() || TLibFunctions::TrimView(body->Fjustificativa).empty())
      throw std::runtime_error("o Código do Registro e a justificativa são obrigatórios");
    return Send(req, *body);
  });
}

std::unique_ptr<TModelList<TEsfingeRetorno>> TcancelarPorCodigoRegistroInformacaoController::Send(
    web::Request& req, const TCancelarPorCodigoRegistroInformacaoBody& ABody) {
  // A copy, used twice: as "codigoUG" for the sending and in the query string. The assignment
  // below has to come before sendLogged and replaces any "codigoUG" already in the request.
  const std::string unit = param(req, "identificadorUnidadeGestora");
  // The sending takes the unit from "codigoUG".
  req.params["codigoUG"] = unit;
  return sendLogged<TEsfingeRetorno>(req, sg::cancelarPorCodigoRegistroInformacao(unit, ABody),
                                     "[TcancelarPorCodigoRegistroInformacaoController.Send]");
}

// ---------------------------------------------------------------- queries

void TconsultarPorCodigoRegistroInformacaoController::registry() {
  auto group = Horse().group(kPrefix);
  group.get("/consultarPorCodigoRegistroInformacao/:codigoRegistroInformacao", SendConsultaPorCodigoRegistroInformacao);
  group.get("/consultarPorCodigoRegistroInformacaoGeral/:codigoRegistroInformacao",
            SendConsultaPorCodigoRegistroInformacaoGeral);
  group.get("/consultarPorData/:dataFim/:dataInicio", SendconsultarPorData);
}

// In this controller the Send methods are the route handlers and the doSend methods make the
// outbound call, the reverse of the controllers above. Registering a doSend method as a handler
// would not fit, since it takes no response.
void TconsultarPorCodigoRegistroInformacaoController::SendConsultaPorCodigoRegistroInformacao(web::Request& req,
                                                                                            web::Response& res) {
  serve(req, res, "[TconsultarPorCodigoRegistroInformacaoController.SendConsultaPorCodigoRegistroInformacao]",
        kConsultaFalhou, [&] { return doSendConsultaPorCodigoRegistroInformacao(req); });
}

void TconsultarPorCodigoRegistroInformacaoController::SendConsultaPorCodigoRegistroInformacaoGeral(
    web::Request& req, web::Response& res) {
  serve(req, res, "[TconsultarPorCodigoRegistroInformacaoController.SendConsultaPorCodigoRegistroInformacaoGeral]",
        kConsultaFalhou, [&] { return doSendConsultaPorCodigoRegistroInformacaoGeral(req); });
}

void TconsultarPorCodigoRegistroInformacaoController::SendconsultarPorData(web::Request& req, web::Response& res) {
  serve(req, res, "[TconsultarPorCodigoRegistroInformacaoController.SendconsultarPorData]", kConsultaFalhou,
        [&] { return doSendconsultarPorData(req); });
}

std::unique_ptr<TModelList<TRetornoConsultaModel>>
TconsultarPorCodigoRegistroInformacaoController::doSendConsultaPorCodigoRegistroInformacao(web::Request& req) {
  return sendLogged<TRetornoConsultaModel>(
      req, sg::consultarPorCodigoRegistroInformacao(param(req, "codigoRegistroInformacao")), "");
}

std::unique_ptr<TModelList<TRetornoConsultaModel>>
TconsultarPorCodigoRegistroInformacaoController::doSendConsultaPorCodigoRegistroInformacaoGeral(web::Request& req) {
  return sendLogged<TRetornoConsultaModel>(
      req, sg::consultarPorCodigoRegistroInformacaoGeral(param(req, "codigoRegistroInformacao")), "");
}

std::unique_ptr<TModelList<TRetornoConsultaModel>>
TconsultarPorCodigoRegistroInformacaoController::doSendconsultarPorData(web::Request& req) {
  // Passes the end first, matching the builder's parameter order.
  return sendLogged<TRetornoConsultaModel>(req, sg::consultarPorData(param(req, "dataFim"), param(req, "dataInicio")),
                                           "");
}

}  // namespace ov
