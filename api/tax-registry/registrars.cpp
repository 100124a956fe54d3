#include "api/tax-registry/registrars.h"

#include "api/tax-registry/kov_prefeitura.h"
#include "server/register_routers.h"

namespace ov::taxregistry {

void installRegistrars() {
  using namespace TRegisterRouters;
  setRegistrar(kKovPrefeitura, &TKovPrefeituraControllerClass::Registry);
}

}  // namespace ov::taxregistry
