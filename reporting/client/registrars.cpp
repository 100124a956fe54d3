#include "reporting/client/registrars.h"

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
  TEsfingeConfigControllerClass::registerSwagger(TEsfingeConfigControllerClass::getBasePath() + "/config");
  TplanoPluriAnualController::registerSwaggerEnvio();
  TPlanoPluriAnualAlteracaoController::registerSwaggerEnvio();
  TMetasFisicasRealizadaslController::registerSwaggerEnvio();
  TLeiOrcamentariaAnualController::registerSwaggerEnvio();
}

}  // namespace ov::reportingclient
