#include "reporting/client/registrars.h"

#include "foundation/peers/outside_peers.h"
#include "reporting/client/esfinge_config.h"
#include "reporting/client/lei_orcamentaria_anual.h"
#include "reporting/client/metas_fisicas_realizadas.h"
#include "reporting/client/plano_pluri_anual.h"
#include "reporting/client/plano_pluri_anual_alteracao.h"
#include "server/register_routers.h"

namespace ov::reportingclient {

void installRegistrars() {
  TRegisterRouters::setEsfingeConfigRegistrar(&TEsfingeConfigControllerClass::Registry);
  // Route documentation, whatever the useSwagger option says: the three
  // configuration routes where they are served, the login route, and the
  // planning submissions under their documented paths.
  std::string configRoute = TEsfingeConfigControllerClass::getBasePath();
  configRoute += "/config";  // appended: g++ 12 warns (-Warray-bounds) on the "+"
  TEsfingeConfigControllerClass::registerSwagger(configRoute);
  TplanoPluriAnualController::registerSwaggerEnvio();
  TPlanoPluriAnualAlteracaoController::registerSwaggerEnvio();
  TMetasFisicasRealizadaslController::registerSwaggerEnvio();
  TLeiOrcamentariaAnualController::registerSwaggerEnvio();
  OutsidePeers::add("Serviço de relatórios e-Sfinge",
                    OutsidePeers::setting("ReportingServiceAddress", "ReportingServiceTestAddress"));
}

}  // namespace ov::reportingclient
