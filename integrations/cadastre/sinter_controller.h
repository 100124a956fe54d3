#pragma once
// Routes of the federal real-estate registry under
// "api/v2/ombrial/vorla/sinter": the generic list and save of the registry
// columns of urban ("/imovel") and rural ("/imovel/rural") properties (no
// DELETE), the two registry code lists, and the registry operations: check
// the municipality's credentials, send, deactivate and consult a property.
// No transaction: each write-back is a statement of its own.
#include <string>

#include "api/tax-registry/base_controller.h"
#include "integrations/cadastre/sinter_imovel.h"

namespace ov {

class TSinterImovelControllerClass
    : public TBaseController<TSinterImovelControllerClass, TModelList<TSinterImovelModel>, TSinterImovelModel,
                             TSinterImovelDAO> {
 public:
  static std::string getBasePath() { return "api/v2/ombrial/vorla/sinter"; }
  static void Registry();

  static void doGetTipoArquitetonico(web::Request& req, web::Response& Res);
  static void doGetPadraoConstrutivo(web::Request& req, web::Response& Res);
  static void doConferirCredencial(web::Request& req, web::Response& Res);
  static void doEnviar(web::Request& req, web::Response& Res);
  static void doDesativar(web::Request& req, web::Response& Res);
  static void doConsultar(web::Request& req, web::Response& Res);

  // The municipality's registry credentials handed to the client; false
  // when there is no municipality row or a credential is blank.
  static bool CarregarCredenciais(const IConnectionPtr& AConnection);
  // The CIB and its situation in a registry answer.
  static bool ExtrairCibDaResposta(const Json& AValue, std::string& ACib, std::string& ASituacao);
  // A refusal answer as one message.
  static std::string MontarMensagemRecusa(const std::string& AContent);
};

class TSinterImovelRuralControllerClass
    : public TBaseController<TSinterImovelRuralControllerClass, TModelList<TSinterImovelRuralModel>,
                             TSinterImovelRuralModel, TSinterImovelRuralDAO> {
 public:
  static std::string getBasePath() { return "api/v2/ombrial/vorla/sinter"; }
  static void Registry();
};

}  // namespace ov
