/*
 * Cancels a remittance first at the reporting service and then in the local database. The order
 * matters: cancelarNoServico returns normally only when the local clearing may go on, and its
 * exceptions keep limparLocal from running. executarCancelamento turns the outcome into one
 * closing message, finish or abort.
 */
#include "reporting/submission/esfinge_cancelamento.h"

#include <optional>
#include <stdexcept>
#include <string>

#include "api/tax-registry/base_controller.h"
#include "foundation/answers/request_context.h"
#include "foundation/logging/logs.h"
#include "foundation/text/text_helpers.h"
#include "platform/core/json_limits.h"
#include "reporting/client/esfinge_config.h"
#include "reporting/submission/dravunel_esfinge_controller.h"
#include "reporting/submission/esfinge_mensagens.h"
#include "reporting/submission/remessa.h"

namespace ov::submission {

namespace {

constexpr const char* kCancelaTag = "TDravunelEsfingeController.doCancelaRemessa";

void logarCancelamento(const std::string& AMessage) { TLibFunctions::PrintLogs(Tlogs{kCancelaTag, AMessage}, true); }

// Asks the service to cancel. A service that does not know the remittance
// is only reported: the local clearing goes on all the same.
void cancelarNoServico(TRequestContent& AReq) {
  TRecSendRequest p;
  p.TipoRequisicao = TTipoRequisicao::trPost;
  p.EndPoint = "/servicosGerais/cancelarPorCodigoRegistroInformacao";
  p.Body = AReq.Fbody;
  p.TimeOut = 3600000;
  p.TerminarComBarra = false;
  try {
    TEsfingeConfigControllerClass::send(RequestRef(AReq), p, false);
  } catch (const std::exception& e) {
    const std::string m = e.what();
    logarCancelamento(m);
    // The service's refusal is recognised by its wording, compared in lower case. Returning here
    // instead of throwing is what lets limparLocal run.
    if (TLibFunctions::LowerCaseMesmo(m).find("foi possível encontrar nenhuma remessa") != std::string::npos) {
      hint(AReq, m);
      return;
    }
    // A JSON refusal is reduced to its "mensagem" for the user and for the exception. Any other
    // failure is rethrown unchanged.
    const Json j = parseJsonLimited(m);
    if (!j.is_discarded() && j.is_object() && j.contains("mensagem")) {
      const std::string t = dumpText(j["mensagem"]);
      enviar(AReq, mensagemJsonTexto(kError, t));
      throw std::runtime_error(t);
    }
    throw;
  }
}

void limparLocal(TRequestContent& AReq) {
  // A body that is no JSON object, has no "codigoRegistro" or names a code without a positive id
  // leaves the database untouched.
  const Json corpo = parseJsonLimited(AReq.Fbody);
  if (corpo.is_discarded() || !corpo.is_object()) return;
  IConnectionPtr conn = TDravunelEsfingeController::makeConnection(RequestRef(AReq));
  auto dao = TDravunelEsfingeController::newDAO(nullptr, conn, RequestRef(AReq));
  // Null counts as absent. A value that is not a string is taken as its JSON text, so the code may
  // come as a number.
  auto texto = [&corpo](const char* name) -> std::optional<std::string> {
    auto it = corpo.find(name);
    if (it == corpo.end() || it->is_null()) return std::nullopt;
    return it->is_string() ? it->get<std::string>() : dumpText(*it);
  };
  const std::optional<std::string> codigo = texto("codigoRegistro");
  if (!codigo) return;
  const int32_t id = dao->doGetRemessaID(*codigo);
  if (id <= 0) return;
  const std::string motivo = texto("justificativa").value_or("");
  if (!conn->Starttransaction()) throw std::runtime_error("Falha ao iniciar a transação no banco de dados.");
  try {
    // limparRemessa gets the connection that holds the open transaction, so the rollback below
    // also undoes its work when the second statement or the commit fails.
    limparRemessa(AReq, id, conn);
    conn->ExecuteSql(dao->doSetCancelaRemessaID(id, motivo));
    base_controller_detail::commitOrThrow(*conn);
  } catch (...) {
    base_controller_detail::rollBack(conn);
    throw;
  }
}

}  // namespace

void executarCancelamento(TRequestContent& AReq) {
  std::optional<std::string> falha;
  try {
    getDadosCompetencia(RequestRef(AReq));
    cancelarNoServico(AReq);
    limparLocal(AReq);
    enviar(AReq, mensagem(kFinish, "Envio finalizado."));
  } catch (const std::exception& e) {
    falha = e.what();
  } catch (...) {
    falha = "Falha desconhecida no cancelamento.";
  }
  // A set falha means one of the steps above threw, so the finish message was not sent and the
  // abort takes its place.
  if (!falha) return;
  logarCancelamento(*falha);
  enviar(AReq, mensagemJsonTexto(kAbort, *falha));
}

}  // namespace ov::submission
