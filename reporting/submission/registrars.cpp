#include "reporting/submission/registrars.h"

#include "server/register_routers.h"

namespace ov::submission {

void installRegistrars() {}

}  // namespace ov::submission
