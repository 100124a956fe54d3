#include "api/tax-registry/registrars.h"

#include "api/tax-registry/kov_prefeitura.h"
#include "server/register_routers.h"

namespace ov::taxregistry {

void installRegistrars() {
  using namespace TRegisterRouters;
  setRegistrar(kKovPrefeitura, &TKovPrefeituraControllerClass::Registry);
  // Route documentation, whatever the useSwagger option says.
  TKovPrefeituraControllerClass::registerSwagger(TKovPrefeituraControllerClass::getBasePath());
}

}  // namespace ov::taxregistry
