/*
 * Serves the routes that send a month's package, cancel one, set the package id on its rows and
 * query a batch. Path values are checked before any work starts, and a bad one is answered as a
 * failure. Sending and cancelling answer 201 at once and go on in the background with a detached
 * copy of the request, so that answer says nothing of the outcome. Setting the id and querying do
 * their work within the request and answer with its result.
 */
#include "reporting/submission/dravunel_esfinge_controller.h"

#include <cstdint>
#include <memory>
#include <stdexcept>

#include "foundation/answers/request_context.h"
#include "foundation/database/runtime_vars.h"
#include "platform/core/background_threads.h"
#include "platform/core/named_semaphore.h"
#include "platform/core/worker_pool.h"
#include "reporting/client/esfinge_config.h"
#include "reporting/client/esfinge_session.h"
#include "reporting/submission/esfinge_cancelamento.h"
#include "reporting/submission/esfinge_envio.h"
#include "reporting/submission/esfinge_lote.h"
#include "reporting/submission/esfinge_periodo.h"
#include "reporting/submission/remessa.h"
#include "server/horse.h"

namespace ov {

namespace submission {

// Checks only the parameters the route has, so the routes can share it; an absent one is passed
// over. Any failure is thrown.
void validarRota(const web::Request& req) {
  auto param = [&req](const char* name) -> const std::string* {
    auto it = req.params.find(name);
    return it == req.params.end() ? nullptr : &it->second;
  };
  // The unit names the reporting service's login: a code that names none
  // would only fail once the job runs.
  if (const std::string* ug = param("codigoUg"); ug && !esfinge_detail::unitNumber(*ug))
    throw std::runtime_error("Parâmetro inválido: codigoUg");
  const std::string* ano = param("ano");
  const std::string* mes = param("mes");
  // Called only for the error it raises; if one of the two is absent, it is passed as empty text.
  if (ano || mes) TEsfingePeriodo::de(ano ? *ano : std::string(), mes ? *mes : std::string());
  if (const std::string* id = param("id")) {
    std::string_view t = *id;
    const bool negativo = !t.empty() && t.front() == '-';
    if (negativo) t.remove_prefix(1);
    int64_t v = 0;
    // The sign is taken off first, so the magnitude has its own limit on each side: -2147483648
    // passes, 2147483648 does not. This keeps std::stoi in doSetIdRemessa within range.
    if (!lerInteiro(t, 10, 0, negativo ? 2147483648LL : 2147483647LL, v))
      throw std::runtime_error("Parâmetro inválido: id");
  }
  if (const std::string* lote = param("lote")) {
    int64_t v = 0;
    if (!lerInteiro(*lote, 10, 0, 4294967295LL, v)) throw std::runtime_error("Parâmetro inválido: lote");
  }
}

}  // namespace submission

void TDravunelEsfingeController::Registry() {
  auto group = Horse().group(getBasePath());
  group.get("/:codigoUg/:ano/:mes", &TDravunelEsfingeController::doSend);
  // The first segment is a parameter too, so any text matches it. The GET routes differ by their
  // number of segments: three, four and five.
  group.get("/:setIdRemessa/:ano/:mes/:id", &TDravunelEsfingeController::doSetIdRemessa);
  group.post("/cancelar/:codigoUg", &TDravunelEsfingeController::doCancelaRemessa);
  group.get("/consultaLote/:codigoUg/:ano/:mes/:lote", &TDravunelEsfingeController::doConsultaLote);
}

void TDravunelEsfingeController::doSend(web::Request& req, web::Response& res) {
  try {
    submission::validarRota(req);
  } catch (const std::exception& e) {
    esfinge_detail::answerFailure(res, "[TDravunelEsfingeController.doSend]", e.what(), "");
    return;
  }
  // Does not wait: while one send holds the single slot, a second request gets 429.
  SemaphoreSlot slot = NamedSemaphores::get(submission::kEnvio, 1)->tryTake();
  if (!slot) {
    base_controller_detail::sendJson(res, 429, TReturnDefault::getReturn(false, "", submission::kEnvioEmAndamento));
    return;
  }
  // The job outlives this handler, so it must not reach back to req.
  std::shared_ptr<TRequestContent> copy = newRequestContent(&req);
  copy->DetachRequest();
  auto job = [slot = std::move(slot), copy]() mutable {
    submission::executarEnvio(*copy);
    // The next start may come as soon as this one has ended.
    copy.reset();
    slot.release();
  };
  // A job the pool refuses is dropped at once, and with it slot and copy.
  if (!WorkerPools::get(submission::kEnvio, 1)->post(TVars::AddThreadMonitor(std::move(job)), "eSfinge.doSend"))
    throw std::runtime_error("O processo de envio não pôde ser iniciado.");
  base_controller_detail::sendJson(res, 201, TReturnDefault::getReturn(true, "Solicitação Recebida.", ""));
}

void TDravunelEsfingeController::doCancelaRemessa(web::Request& req, web::Response& res) {
  try {
    submission::validarRota(req);
  } catch (const std::exception& e) {
    esfinge_detail::answerFailure(res, "[TDravunelEsfingeController.doCancelaRemessa]", e.what(), "");
    return;
  }
  std::shared_ptr<TRequestContent> copy = newRequestContent(&req);
  copy->DetachRequest();
  // No slot is taken here, so cancellations may overlap each other or a send. The lambda's share
  // keeps the copy alive until the job ends.
  backgroundThreads().start(TVars::AddThreadMonitor([copy] { submission::executarCancelamento(*copy); }));
  base_controller_detail::sendJson(res, 201, TReturnDefault::getReturn(true, "Solicitação Recebida.", ""));
}

void TDravunelEsfingeController::doSetIdRemessa(web::Request& req, web::Response& res) {
  try {
    submission::validarRota(req);
  } catch (const std::exception& e) {
    esfinge_detail::answerFailure(res, "[TDravunelEsfingeController.doSetIdRemessa]", e.what(), "");
    return;
  }
  auto copy = newRequestContent(&req);
  // A connection that does not open is the server's failure, not this route's.
  IConnectionPtr conn = makeConnection(RequestRef(*copy));
  try {
    const int32_t id = std::stoi(req.params.at("id"));
    if (!conn->Starttransaction()) throw std::runtime_error("Falha ao iniciar a transação no banco de dados.");
    // The commit lies inside, so a failed commit is rolled back as well; the rethrow lets the
    // outer handler answer. A transaction that did not start skips the rollback.
    try {
      submission::atualizarRemessa(*copy, id, conn);
      base_controller_detail::commitOrThrow(*conn);
    } catch (...) {
      base_controller_detail::rollBack(conn);
      throw;
    }
    base_controller_detail::sendJson(res, 200, TReturnDefault::getReturn(true, "Id de Remessa Atualizados.", ""));
  } catch (const std::exception& e) {
    esfinge_detail::answerFailure(res, "[TDravunelEsfingeController.doSetIdRemessa]", e.what(), "");
  }
}

void TDravunelEsfingeController::doConsultaLote(web::Request& req, web::Response& res) {
  try {
    submission::validarRota(req);
    auto copy = newRequestContent(&req);
    // The batch number goes on as the text of the path; validarRota only checked its range.
    auto list = submission::consultaLote(*copy, req.params.at("lote"));
    esfinge_detail::answerList(req, res, *list);
  } catch (const std::exception& e) {
    esfinge_detail::answerFailure(res, "[TDravunelEsfingeController.doConsultaLote]", e.what(), "");
  }
}

}  // namespace ov
