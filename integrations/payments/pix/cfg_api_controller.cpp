/*
 * Saves and deletes PIX credential rows, each request on its own connection and in its own
 * transaction. A save passes through the type check, the model, the required-field check and the
 * DAO, in that order, and the first step that refuses ends it. Exceptions in either handler meet
 * in one place: roll back, log, answer 400.
 */
#include "integrations/payments/pix/cfg_api_controller.h"

#include <limits>
#include <stdexcept>

#include "api/tax-registry/base_controller.h"
#include "foundation/answers/return_envelope.h"
#include "foundation/database/connections.h"
#include "foundation/logging/logs.h"
#include "foundation/models/reflection.h"
#include "foundation/process/server_config.h"
#include "foundation/text/sql_literals.h"
#include "integrations/payments/pix/pix_dao.h"
#include "server/horse.h"

namespace ov::payments {
namespace {

constexpr const char* kFalhaSalvar = "Não foi possível salvar os dados da API Pix.";
constexpr const char* kFalhaExcluir = "Falha ao excluir a API Pix.";

// Members of the row must have their field's JSON type (null passes): a
// text where a number belongs is refused, not read as 0.
void conferirTipos(const Json& ABody) {
  const TModelInfo& info = TPixBBcfgApi::classInfo();
  for (auto it = ABody.begin(); it != ABody.end(); ++it) {
    // Keys match without regard to case, and a key that names no field is ignored rather than
    // refused.
    const TFieldRef* ref = info.findByJsonUpper(TLibRtti::toUpperAscii(it.key()));
    if (!ref || it->is_null()) continue;
    // Int32 fields take whole numbers within 32 bits: 7 passes, while 1.5, "7" and 2147483648 are
    // refused. Fields of any other storage must arrive as text.
    const bool ok = ref->field->storage == TFieldStorage::Int32
                        ? it->is_number_integer() && it->get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                              it->get<int64_t>() <= std::numeric_limits<int32_t>::max()
                        : it->is_string();
    if (!ok) throw std::runtime_error("Valor inválido para o campo " + it.key() + ".");
  }
}

void falhar(web::Response& Res, const char* ATag, const char* AFalha, const std::exception& e) {
  // The log setting is read at each failure, so a change applies without a restart. The status is
  // 400 for database failures too, not just for bad input.
  TLibFunctions::PrintLogs(Tlogs{ATag, std::string(e.what())}, ServerConfig().ShowLogs.load());
  Res.sendJson(TReturnDefault::getReturn(false, AFalha, e.what()), 400);
}

}  // namespace

void TcfgApiController::Registry() {
  auto group = Horse().group(getBasePath());
  // POST and PUT share one handler; the body's api_codigo, not the verb, decides between a new row
  // and an edit.
  group.post("/configapi/", &doInsertUpdate);
  group.put("/configapi/", &doInsertUpdate);
  group.del("/configapi/:id", &doDeleteRecord);
}

TReturnError TcfgApiController::ValidateSave(const TPixBBcfgApi& AcfgApi) {
  // Both fields are checked before returning, so one answer can report both as missing. A convenio
  // number of 0 counts as not filled in, and so does a key made only of blanks.
  TReturnError result = TReturnError::New();
  try {
    if (AcfgApi.Fnumero_convenio == 0)
      result.add(&AcfgApi, "numero_convenio", "O campo Número do Convênio deve ser preenchido.");
    if (TLibFunctions::TrimView(AcfgApi.Fchave_pix).empty())
      result.add(&AcfgApi, "chave_pix", "O campo Chave Pix deve ser preenchido.");
  } catch (const std::exception& e) {
    result.add(nullptr, "Undefined", e.what());
  }
  // Set last, from the number of errors gathered, since doInsertUpdate looks only at this flag.
  result.status = result.errorCount() == 0;
  return result;
}

void TcfgApiController::doInsertUpdate(web::Request& Req, web::Response& Res) {
  // Declared outside the try so the handler below can roll it back; it is still empty when the
  // failure came before newConnection.
  IConnectionPtr conn;
  try {
    if (!Req.jsonBody || !Req.jsonBody->is_object()) {
      Res.sendJson(TReturnDefault::getReturn(false, kFalhaSalvar, ""), 400);
      return;
    }
    // Must come before CreateFromJson, which would otherwise read a text in a number field as 0;
    // an api_codigo of "7" would then ask for a new row instead of editing row 7.
    conferirTipos(*Req.jsonBody);
    std::unique_ptr<TPixBBcfgApi> cfg = TLibRtti::CreateFromJson<TPixBBcfgApi>(*Req.jsonBody);
    const TTipoAcaoGravar acao = cfg->Fapi_codigo == 0 ? tpPost : tpPut;
    TReturnError validacao = ValidateSave(*cfg);
    if (!validacao.status) {
      Res.sendJson(TReturnDefault::getReturn(false, validacao.error(), ""), 400);
      return;
    }
    // Opened only once the body has passed every check, so a refused request takes no connection.
    conn = TLibFunctionsDatabase::newConnection();
    TPixDAO dao(conn);
    conn->Starttransaction();
    dao.AppendEditRecord(*cfg, acao);
    // Answered only once the row is committed.
    base_controller_detail::commitOrThrow(*conn);
    Res.sendJson(TReturnDefault::getReturn(RequestRef(Req), true, static_cast<const TModelBase*>(cfg.get())), 200);
  } catch (const std::exception& e) {
    base_controller_detail::rollBack(conn);
    falhar(Res, "[TcfgApiController.doInsertUpdate]", kFalhaSalvar, e);
  }
}

void TcfgApiController::doDeleteRecord(web::Request& Req, web::Response& Res) {
  IConnectionPtr conn;
  try {
    const TRequestValue params(Req.params.begin(), Req.params.end());
    // Read before the connection is opened, so an id that raises here costs no database work.
    const int32_t id = pix_params::obrigatorio(params, "id");
    conn = TLibFunctionsDatabase::newConnection();
    TPixDAO dao(conn);
    conn->Starttransaction();
    const bool excluiu = dao.DeleteRecordById(id);
    base_controller_detail::commitOrThrow(*conn);
    // A row that was not there is no exception: the transaction still commits and the status is
    // 200, so clients must read the success flag in the body, not the status.
    if (excluiu)
      Res.sendJson(TReturnDefault::getReturn(true, "API Pix excluída.", ""), 200);
    else
      Res.sendJson(TReturnDefault::getReturn(false, "", "API Pix não encontrada."), 200);
  } catch (const std::exception& e) {
    base_controller_detail::rollBack(conn);
    falhar(Res, "[TcfgApiController.doDeleteRecord]", kFalhaExcluir, e);
  }
}

}  // namespace ov::payments
