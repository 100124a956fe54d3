#include "reporting/client/registrars.h"

#include "reporting/client/esfinge_config.h"
#include "server/register_routers.h"

namespace ov::reportingclient {

void installRegistrars() {
  TRegisterRouters::setEsfingeConfigRegistrar(&TEsfingeConfigControllerClass::Registry);
  // Route documentation, whatever the useSwagger option says: the three
  // configuration routes where they are served, and the login route.
  TEsfingeConfigControllerClass::registerSwagger(TEsfingeConfigControllerClass::getBasePath() + "/config");
}

}  // namespace ov::reportingclient
