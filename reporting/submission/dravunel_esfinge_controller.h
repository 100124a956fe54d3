#pragma once
// The route face of the tax data submission under
// "api/v2/ombrial/vorla/esfinge". Its generic "/" routes are never
// registered; Registry installs only its own routes.
#include <string>

#include "api/tax-registry/base_controller.h"
#include "foundation/requests/request_ref.h"
#include "reporting/submission/esfinge_parcial_dao.h"

namespace ov {

class TDravunelEsfingeController
    : public TBaseController<TDravunelEsfingeController, TESfingeParcialArrayListClass, TESfingeParcialModelClass,
                             TESfingeParcialDAOClass> {
 public:
  static std::string getBasePath() { return "api/v2/ombrial/vorla/esfinge"; }
  static void Registry();

  // GET "/:codigoUg/:ano/:mes": takes the one slot of the semaphore
  // "esfinge-envio" (429 "O processo de envio já está em andamento." when
  // taken), queues the staged submission with a request copy on the
  // single worker of the pool "esfinge-envio" and answers 201 "Solicitação
  // Recebida.". The job gives slot and copy back however it ends; a job
  // that could not be queued gives them back at once.
  static void doSend(web::Request& req, web::Response& res);

  // POST "/cancelar/:codigoUg": answers 201 "Solicitação Recebida." and
  // cancels the remittance the body names on a thread of its own; a unit
  // code that names no unit answers 400 and starts nothing.
  static void doCancelaRemessa(web::Request& req, web::Response& res);

  // GET "/:setIdRemessa/:ano/:mes/:id": stamps the rows of remittance :id
  // and writes the period into its row, in one transaction; 200 "Id de
  // Remessa Atualizados.", or 400 with the failure as data.
  static void doSetIdRemessa(web::Request& req, web::Response& res);

  // GET "/consultaLote/:codigoUg/:ano/:mes/:lote": the lot's answers from the
  // reporting service (200), or 400 with the failure as data.
  static void doConsultaLote(web::Request& req, web::Response& res);
};

namespace submission {

// The name of the submission's semaphore (one slot) and worker pool (one worker).
inline constexpr const char* kEnvio = "esfinge-envio";
inline constexpr const char* kEnvioEmAndamento = "O processo de envio já está em andamento.";

// The check every route of the controller makes before anything else:
// "codigoUg" a unit code (decimal digits within the integer range), "ano"
// and "mes" by the period rule, "id" a signed 32-bit integer, "lote" an
// unsigned integer (each only when the route has it). Raises
// "Parâmetro inválido: <name>".
void validarRota(const web::Request& req);

}  // namespace submission

}  // namespace ov
