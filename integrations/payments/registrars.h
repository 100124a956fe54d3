#pragma once
// Payments and the people registry: PIX charges, their credentials and the
// people-registry and sanctions services.
// installRegistrars puts its route registrars at their positions of the
// start-up registration (server/register_routers.h). Called by the program
// entry before the server starts.
namespace ov::payments {

void installRegistrars();

}  // namespace ov::payments
