#pragma once
// The reporting service's general services under
// "api/v2/ombrial/esfinge/servicos-gerais": a subject's fields, the
// cancellation of a partial send or of a record, and queries of submitted
// records. Each route passes one call on through the authenticated sending
// (reporting/client/esfinge_config.h) and answers the service's item in the
// envelope, or 400 with its own text and the failure as data. Path values
// go out percent-encoded. Only the cancellation by registration code names
// a unit; the others go out under the current login's unit.
#include <memory>
#include <string>

#include "foundation/models/model_base.h"
#include "foundation/models/model_list.h"
#include "foundation/peers/send_request.h"
#include "platform/web/request.h"
#include "platform/web/response.h"
#include "reporting/client/esfinge_models.h"

namespace ov {

class TAssuntoModel : public TModelBase {
 public:
  std::string FcampoFormatado;
  std::string Fkey;
  Json Fvalues;
  OV_MODEL(TAssuntoModel, TModelBase, OV_FIELD(FcampoFormatado, ""), OV_FIELD(Fkey, ""), OV_FIELD(Fvalues, ""))
};

// Only the success of the call is kept, not what the service answered.
class TCancelarEnvioParcialModel : public TModelBase {
 public:
  OV_MODEL(TCancelarEnvioParcialModel, TModelBase)
};

// The cancellation's body, received and sent on; FId is neither read nor sent.
class TCancelarPorCodigoRegistroInformacaoBody : public TModelBase {
 public:
  std::string FcodigoRegistro;
  std::string Fjustificativa;
  int32_t FId = 0;
  OV_MODEL(TCancelarPorCodigoRegistroInformacaoBody, TModelBase, OV_FIELD(FcodigoRegistro, ""),
           OV_FIELD(Fjustificativa, ""))
};

// The outbound calls, one per route, before the sending adds address and key.
namespace servicos_gerais_detail {
TRecSendRequest assunto(const std::string& codigoInformacao);
TRecSendRequest cancelarEnvioParcial(const std::string& chavePacote);
TRecSendRequest cancelarPorCodigoRegistroInformacao(const std::string& identificadorUnidadeGestora,
                                                    const TCancelarPorCodigoRegistroInformacaoBody& ABody);
TRecSendRequest consultarPorCodigoRegistroInformacao(const std::string& codigoRegistroInformacao);
TRecSendRequest consultarPorCodigoRegistroInformacaoGeral(const std::string& codigoRegistroInformacao);
TRecSendRequest consultarPorData(const std::string& dataFim, const std::string& dataInicio);
}  // namespace servicos_gerais_detail

class TAssuntoController {
 public:
  static void registry();
  static void doSend(web::Request& req, web::Response& res);
  static std::unique_ptr<TModelList<TAssuntoModel>> Send(web::Request& req);
};

class TCancelarEnvioParcialController {
 public:
  static void registry();
  static void doSend(web::Request& req, web::Response& res);
  static std::unique_ptr<TModelList<TCancelarEnvioParcialModel>> Send(web::Request& req);
};

class TcancelarPorCodigoRegistroInformacaoController {
 public:
  static void registry();
  static void doSend(web::Request& req, web::Response& res);
  static std::unique_ptr<TModelList<TEsfingeRetorno>> Send(web::Request& req,
                                                           const TCancelarPorCodigoRegistroInformacaoBody& ABody);
};

class TconsultarPorCodigoRegistroInformacaoController {
 public:
  static void registry();
  static void SendConsultaPorCodigoRegistroInformacao(web::Request& req, web::Response& res);
  static void SendConsultaPorCodigoRegistroInformacaoGeral(web::Request& req, web::Response& res);
  static void SendconsultarPorData(web::Request& req, web::Response& res);
  static std::unique_ptr<TModelList<TRetornoConsultaModel>> doSendConsultaPorCodigoRegistroInformacao(
      web::Request& req);
  static std::unique_ptr<TModelList<TRetornoConsultaModel>> doSendConsultaPorCodigoRegistroInformacaoGeral(
      web::Request& req);
  static std::unique_ptr<TModelList<TRetornoConsultaModel>> doSendconsultarPorData(web::Request& req);
};

}  // namespace ov
