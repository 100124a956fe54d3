#include "integrations/cadastre/registrars.h"

#include "server/register_routers.h"

namespace ov::cadastre {

void installRegistrars() {}

}  // namespace ov::cadastre
