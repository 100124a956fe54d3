#include "integrations/commercial-registry/registrars.h"

#include "server/register_routers.h"

namespace ov::commercialregistry {

void installRegistrars() {}

}  // namespace ov::commercialregistry
