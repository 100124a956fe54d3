#pragma once
// The tax data submission: record extraction, the staged run, lot polling,
// cancellation and the dataset controllers.
// installRegistrars puts its route registrars at their positions of the
// start-up registration (server/register_routers.h). Called by the program
// entry before the server starts.
namespace ov::submission {

void installRegistrars();

}  // namespace ov::submission
