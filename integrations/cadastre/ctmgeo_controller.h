#pragma once
// The geo client's routes: urban and rural property lists with their units
// and detail documents, the save of one property at a time (row, units and
// document in one transaction), and seven reference lists. The same eleven
// routes are served under "api/v2/ombrial/vorla/ctmgeo" and
// "api/v2/ombrial/vorla/geo"; none of the generic "/" routes.
#include "api/tax-registry/base_controller.h"
#include "integrations/cadastre/ctmgeo_model.h"

namespace ov {

class TKovCTMGEOControllerClass
    : public TBaseController<TKovCTMGEOControllerClass, TModelList<TCTMGEOImovelModel>, TCTMGEOImovelModel,
                             TCTMGEOImovelDAO> {
 public:
  static std::string getBasePath() { return "api/v2/ombrial/vorla/ctmgeo"; }
  static void Registry();

  static void doGetImovelRural(web::Request& Req, web::Response& Res);
  static void doSaveImovelRural(web::Request& Req, web::Response& Res);
  static void doGetImovel(web::Request& Req, web::Response& Res);
  static void doSaveImovel(web::Request& Req, web::Response& Res);
  static void doGetBairro(web::Request& Req, web::Response& Res);
  static void doGetLogradouro(web::Request& Req, web::Response& Res);
  static void doGetDistrito(web::Request& Req, web::Response& Res);
  static void doGetSetor(web::Request& Req, web::Response& Res);
  static void doGetTipoLogradouro(web::Request& Req, web::Response& Res);
  static void doGetUtilizacao(web::Request& Req, web::Response& Res);
  static void doGetLoteamento(web::Request& Req, web::Response& Res);

  // Hooks of the generic save (no registered route runs it; the save
  // handlers make the same checks themselves).
  using TBaseController::AfterSave;
  using TBaseController::ValidateSave;
  TReturnError ValidateSave(web::Request& req, TCTMGEOImovelModel& AModel,
                            const IConnectionPtr& AConnection) override;
  void AfterSave(web::Request& req, TCTMGEOImovelModel& AModel, const IConnectionPtr& AConnection) override;
};

// The answer objects, keys in the client's order.
Json imovelToJSON(const TCTMGEOImovelModel& AImovel);
Json imovelRuralToJSON(const TCTMGEOImovelRuralModel& AImovel);

}  // namespace ov
