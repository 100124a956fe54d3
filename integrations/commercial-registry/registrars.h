#pragma once
// Commercial registry and accounting lots: company synchronisation, revenue
// lots and the debt-agreement adjustment.
// installRegistrars puts its route registrars at their positions of the
// start-up registration (server/register_routers.h). Called by the program
// entry before the server starts.
namespace ov::commercialregistry {

void installRegistrars();

}  // namespace ov::commercialregistry
