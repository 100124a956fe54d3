/*
 * Hands the start-up registration four controllers' route functions, one per position constant,
 * and adds two outside services to the peer list, one entry with its own pair of address settings
 * for the protest service and one for SINTER.
 */
#include "integrations/cadastre/registrars.h"

#include "foundation/peers/outside_peers.h"
#include "integrations/cadastre/ctmgeo_controller.h"
#include "integrations/cadastre/protesto_ms_controller.h"
#include "integrations/cadastre/sinter_controller.h"
#include "server/register_routers.h"

namespace ov::cadastre {

void installRegistrars() {
  using namespace TRegisterRouters;
  // Only the function's address is stored here; its routes appear when it is called.
  setRegistrar(kKovCTMGEO, &TKovCTMGEOControllerClass::Registry);
  setRegistrar(kProTestoMS, &TProTestoMSController::Registry);
  setRegistrar(kSinterImovel, &TSinterImovelControllerClass::Registry);
  setRegistrar(kSinterImovelRural, &TSinterImovelRuralControllerClass::Registry);
  OutsidePeers::add("Protesto de títulos", OutsidePeers::setting("ProtestoAddress", "ProtestoTestAddress"));
  OutsidePeers::add("Registro imobiliário federal (SINTER)", OutsidePeers::setting("SinterAddress", "SinterTestAddress"));
}

}  // namespace ov::cadastre
