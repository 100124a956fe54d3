/*
 * Passes the address of one controller's Registry function to the start-up registration, keyed by
 * its position constant.
 */
#include "reporting/submission/registrars.h"

#include "reporting/submission/dravunel_esfinge_controller.h"
#include "server/register_routers.h"

namespace ov::submission {

void installRegistrars() {
  TRegisterRouters::setRegistrar(TRegisterRouters::kDravunelEsfinge, &TDravunelEsfingeController::Registry);
}

}  // namespace ov::submission
