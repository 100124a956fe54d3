#include "integrations/commercial-registry/registrars.h"

#include "integrations/commercial-registry/acordo_dividas.h"
#include "integrations/commercial-registry/ipc_lote_controller.h"
#include "integrations/commercial-registry/jucems_controller.h"
#include "server/register_routers.h"

namespace ov::commercialregistry {

void installRegistrars() {
  using namespace TRegisterRouters;
  setRegistrar(kJucems, &TControllerJucems::Registry);
  setRegistrar(kIpcLote, &TIpcLoteController::Registry);
  setRegistrar(kAcordoDividas, &TAcordoDividasController::Registry);
  addStopHook(&TControllerJucems::StopCollections);
  addStopHook(&TAcordoDividasController::StopJobs);
}

}  // namespace ov::commercialregistry
