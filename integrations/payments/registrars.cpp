#include "integrations/payments/registrars.h"

#include <memory>

#include "integrations/payments/people-registry/vorla_vuq_provider.h"
#include "integrations/payments/people-registry/vuq_controller.h"
#include "integrations/payments/people-registry/vuq_sync_provider.h"
#include "integrations/payments/pix/cfg_api_controller.h"
#include "integrations/payments/pix/pix_bb.h"
#include "server/register_routers.h"

namespace ov::payments {

void installRegistrars() {
  using namespace TRegisterRouters;
  setRegistrar(kVuq, &TVuqController::Registry);
  setRegistrar(kPixBB, &TPixBB::Registry);
  setRegistrar(kCfgApi, &TcfgApiController::Registry);
  // PESSOAS is this server's source of people for the people registry.
  TVuqSyncRegistry::Registrar(std::make_shared<TVorlaVuqProvider>());
}

}  // namespace ov::payments
