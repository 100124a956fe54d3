#include "integrations/cadastre/registrars.h"

#include "foundation/outside_peer.h"
#include "integrations/cadastre/protesto_ms_controller.h"
#include "server/register_routers.h"

namespace ov::cadastre {

void installRegistrars() {
  using namespace TRegisterRouters;
  setRegistrar(kProTestoMS, &TProTestoMSController::Registry);
  OutsidePeers::add("Protesto de títulos", OutsidePeers::setting("ProtestoAddress", "ProtestoTestAddress"));
}

}  // namespace ov::cadastre
