#include "reporting/client/registrars.h"

#include "server/register_routers.h"

namespace ov::reportingclient {

void installRegistrars() {}

}  // namespace ov::reportingclient
