/*
 * Connects the payments and people-registry code to the server at start-up. Three route registrars
 * and a people provider are handed to their registries, then each outside service gets a named
 * check. The two checks written here answer nullopt when TVuqConfig reports the service enabled,
 * and otherwise a text naming the settings concerned.
 */
#include "integrations/payments/registrars.h"

#include <memory>
#include <optional>
#include <string>

#include "foundation/peers/outside_peers.h"
#include "foundation/process/server_config.h"
#include "integrations/payments/people-registry/vorla_vuq_provider.h"
#include "integrations/payments/people-registry/vuq_config.h"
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
  // The file's own address, else the environment's setting.
  auto where = [](const char* key, const char* production, const char* test) -> std::optional<std::string> {
    // Ambiente is read on each call, not at registration. With 1, the vuq check gives
    // "Rerazera.ini vuqUrl, VuqDefaultTestAddress"; any other value names VuqDefaultAddress.
    return std::string("Rerazera.ini ") + key + ", " + (ServerConfig().Ambiente.load() == 1 ? test : production);
  };
  // Captures where by copy: it is a local of this function, so a reference would dangle in a check
  // run after the return.
  OutsidePeers::add("Cadastro de pessoas (vuq)", [where] {
    return TVuqConfig::VuqHabilitado() ? std::nullopt : where("vuqUrl", "VuqDefaultAddress", "VuqDefaultTestAddress");
  });
  OutsidePeers::add("Consulta de sanções (molvarin)", [where] {
    return TVuqConfig::MolvarinHabilitado() ? std::nullopt
                                            : where("molvarinUrl", "MolvarinDefaultAddress", "MolvarinDefaultTestAddress");
  });
  // A charge needs both the bank's token server and its API.
  OutsidePeers::add("Banco (PIX)", OutsidePeers::allOf({OutsidePeers::setting("PixOAuthAddress", "PixOAuthTestAddress"),
                                                        OutsidePeers::setting("PixApiAddress", "PixApiTestAddress")}));
}

}  // namespace ov::payments
