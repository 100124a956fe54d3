/*
 * Fills the start-up registration with this module's route registrars and registers the route
 * documentation. The registrars are handed over as function addresses under fixed position keys,
 * whereas registerSwagger is called right here with each controller's base path. A new controller
 * needs an entry in both groups to have routes and documentation.
 */
#include "api/tax-registry/registrars.h"

#include "api/tax-registry/dorvani_bi.h"
#include "api/tax-registry/kov_out_lanc.h"
#include "api/tax-registry/kov_bloqueto.h"
#include "api/tax-registry/kov_contribuintes.h"
#include "api/tax-registry/kov_ola_parcelas.h"
#include "api/tax-registry/kov_prefeitura.h"
#include "server/register_routers.h"

namespace ov::taxregistry {

void installRegistrars() {
  using namespace TRegisterRouters;
  setRegistrar(kKovOutLanc, &TKovOutLancControllerClass::Registry);
  setRegistrar(kKovContribuintes, &TKovContribuintesControllerClass::Registry);
  setRegistrar(kKovPrefeitura, &TKovPrefeituraControllerClass::Registry);
  setRegistrar(kKovOlaParcelas, &TKovOlaParcelasControllerClass::Registry);
  setRegistrar(kKovBloqueto, &TKovBloquetoControllerClass::Registry);
  // The only registrar here with no matching registerSwagger call below.
  setRegistrar(kDorvaniBI, &TDorvaniBIController::Registry);
  // Route documentation, whatever the useSwagger option says.
  TKovOutLancControllerClass::registerSwagger(TKovOutLancControllerClass::getBasePath());
  TKovContribuintesControllerClass::registerSwagger(TKovContribuintesControllerClass::getBasePath());
  TKovPrefeituraControllerClass::registerSwagger(TKovPrefeituraControllerClass::getBasePath());
  TKovOlaParcelasControllerClass::registerSwagger(TKovOlaParcelasControllerClass::getBasePath());
  TKovBloquetoControllerClass::registerSwagger(TKovBloquetoControllerClass::getBasePath());
}

}  // namespace ov::taxregistry
