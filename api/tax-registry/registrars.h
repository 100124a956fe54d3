#pragma once
// Puts the tax registry's route registrars at their positions of the
// start-up registration (server/register_routers.h). Called by the program
// entry before the server starts.
namespace ov::taxregistry {

void installRegistrars();

}  // namespace ov::taxregistry
