#pragma once
// Client of the bank's PIX collection API and its routes under
// "api/v1/ombrial/vorla/pix-bb": the charge of one instalment ("qrcode"), its
// lookup ("consultar"), the disabled write-off ("baixar"), the bank's
// notification ("pixCallBack"), batch charges with progress ("qrcodeall")
// and the payer-document check ("statusPix").
//
// Settings (empty by default; a call with an empty address fails naming it):
//   "PixOAuthAddress", "PixOAuthTestAddress"  base of the token end point
//                                             ("oauth/token" is added)
//   "PixApiAddress", "PixApiTestAddress"      base of the PIX API (".../pix-bb/v1")
//   "PixTestBasicAuthorization", "PixTestDevAppKey"  the test account's
//                                             credentials (production ones come
//                                             from KOV_PREFEITURA)
//   "PixBatchWorkers" (4)  bank calls of all batch runs at once
// "Ambiente" is read at every call: 1 is the bank's test environment.
//
// The access token is kept until the bank refuses it (401); only the refused
// token is dropped, and one token request at a time is made, its outcome
// shared by every caller waiting for a token, so calls refused together cause
// one token request. A refused charge gets a new token and is sent once more;
// a second refusal fails. A lookup before a charge only chooses between
// replacing and creating: whatever happens to it, the charge is sent.
//
// One charge per instalment is made at a time: a call for an instalment whose
// charge is under way waits for it and answers with its outcome. One batch
// run per year and kind (and other-revenue code) runs at a time; another is
// refused with 429. No database connection is held while the bank is called.
//
// Developer keys, the Basic value and the token never reach a log line, an
// audit record, a protocol row or a client message.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "foundation/peers/send_request.h"
#include "foundation/requests/request_copy.h"
#include "integrations/payments/pix/pix_models.h"
#include "platform/core/datetime.h"
#include "platform/web/request.h"
#include "platform/web/response.h"

namespace ov {
class TTblProtocoloRequisicoes;
}

namespace ov::payments {

// A failed bank operation: its message and, when the bank answered with its
// failure model, that answer.
class TPixBBFalha : public std::runtime_error {
 public:
  TPixBBFalha(const std::string& AMessage, std::shared_ptr<TPixBBError> AErro = {})
      : std::runtime_error(AMessage), Erro(std::move(AErro)) {}
  std::shared_ptr<TPixBBError> Erro;
};

// What an environment gives the client.
struct TPixAmbiente {
  bool teste = false;
  std::string oauth;      // token end point base
  std::string api;        // PIX API base
  std::string basic;      // Authorization of the token request
  std::string devAppKey;  // "gw-dev-app-key"
  const char* texto() const { return teste ? "*** HOMOLOGACAO ***" : "*** PRODUCAO ***"; }
};

// Writes that the items of a batch run share one transaction for (defined
// with the batch runs).
class TPixGrupoGravacao;

// Work written in the transaction that stores a charge, after the
// instalment and its log row (a batch run's progress). With `grupo` that
// transaction is the group's; `gravado` tells whether the work was committed
// with the charge (a call that joined another's charge of the same
// instalment writes nothing).
struct TPixGravacaoJunto {
  TPixGrupoGravacao* grupo = nullptr;
  std::function<void(IConnection&)> gravar;
  bool gravado = false;
};

class TPixBB {
 public:
  static const char* getBasePath() { return "api/v1/ombrial/vorla/pix-bb"; }
  static void Registry();

  static void doQrCode(web::Request& Req, web::Response& Res);
  static void doConsultar(web::Request& Req, web::Response& Res);
  static void doBaixar(web::Request& Req, web::Response& Res);
  static void doStatusPix(web::Request& Req, web::Response& Res);
  static void doPixCallBack(web::Request& Req, web::Response& Res);
  static void doQrCodeAll(web::Request& Req, web::Response& Res);

  // The environment of this call: addresses from the settings, credentials
  // of the test account or the stored ones.
  static TPixAmbiente ambiente(const TrecDadosConvenio& ACredenciais);

  // "Bearer <token>", from the cache or a new token request; empty when the
  // bank answered 201. Raises when the Basic value is empty or the bank
  // refuses.
  static std::string getTokenBB(const TPixAmbiente& AAmbiente);
  // Drops the cached token when it is still ARecusado.
  static void descartarToken(const std::string& ARecusado);
  // Forgets the cached token (tests, shut-down).
  static void limparToken();

  // Creates or replaces the charge of the instalment the copy names and
  // stores it; raises TPixBBFalha.
  static std::unique_ptr<TPixBBModel> getQrCodeBB(TRequestContent& req, TPixGravacaoJunto* AJunto = nullptr);
  // The bank's charge of the instalment; raises TPixBBFalha.
  static std::unique_ptr<TPixBBModel> getConsultarGuiaBB(TRequestContent& req);
  // The charge of a transaction id, as the bank answered.
  static TRecResponse getConsultarTxIdBB(const std::string& ATxId, const std::string& ANumeroConvenio,
                                         const TPixAmbiente& AAmbiente);

  // Prepares a charge body for the bank; ANow is the clock.
  static std::string AjustarBodyQrCode(const std::string& AJson, DateTime ANow);
  static std::string AjustarBodyQrCode(const std::string& AJson);

  // The batch runs and the status check (run on the pool "pixRuns").
  static void IptuAll(TRequestContent& req, TTblProtocoloRequisicoes& AProtocolo);
  static void OutrosTxLixoAll(TRequestContent& req, TTblProtocoloRequisicoes& AProtocolo);
  static void statusPIX(int32_t ALimite, int32_t AAno);
};

}  // namespace ov::payments
