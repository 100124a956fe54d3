#pragma once
// The route face of the tax data submission under
// "api/v2/ombrial/vorla/esfinge". Its generic "/" routes are never
// registered; Registry installs only its own routes.
#include <string>

#include "api/tax-registry/base_controller.h"
#include "foundation/request_ref.h"
#include "reporting/submission/esfinge_parcial_dao.h"

namespace ov {

class TDravunelEsfingeController
    : public TBaseController<TDravunelEsfingeController, TESfingeParcialArrayListClass, TESfingeParcialModelClass,
                             TESfingeParcialDAOClass> {
 public:
  static std::string getBasePath() { return "api/v2/ombrial/vorla/esfinge"; }
  static void Registry();

  // GET "/:setIdRemessa/:ano/:mes/:id": stamps the rows of remittance :id
  // and writes the period into its row, in one transaction; 200 "Id de
  // Remessa Atualizados.", or 400 with the failure as data.
  static void doSetIdRemessa(web::Request& req, web::Response& res);

  // GET "/consultaLote/:codigoUg/:ano/:mes/:lote": the lot's answers from the
  // reporting service (200), or 400 with the failure as data.
  static void doConsultaLote(web::Request& req, web::Response& res);
};

namespace submission {

// The check every route of the controller makes before anything else:
// "ano" and "mes" by the period rule, "id" a signed 32-bit integer, "lote"
// an unsigned integer (each only when the route has it). Raises
// "Parâmetro inválido: <name>".
void validarRota(const web::Request& req);

}  // namespace submission

}  // namespace ov
