#include "integrations/commercial-registry/registrars.h"

#include "integrations/commercial-registry/ipc_lote_controller.h"
#include "server/register_routers.h"

namespace ov::commercialregistry {

void installRegistrars() {
  using namespace TRegisterRouters;
  setRegistrar(kIpcLote, &TIpcLoteController::Registry);
}

}  // namespace ov::commercialregistry
