#include "integrations/payments/registrars.h"

#include "server/register_routers.h"

namespace ov::payments {

void installRegistrars() {}

}  // namespace ov::payments
