#pragma once
// Cadastre integrations: the geo client's cadastre, the federal real-estate
// registry and the notary-protest service.
// installRegistrars puts its route registrars at their positions of the
// start-up registration (server/register_routers.h). Called by the program
// entry before the server starts.
namespace ov::cadastre {

void installRegistrars();

}  // namespace ov::cadastre
