#pragma once
// The reporting-service client: per-unit configuration, login and sending,
// budget-planning submissions and general services.
// installRegistrars puts its route registrars at their positions of the
// start-up registration (server/register_routers.h). Called by the program
// entry before the server starts.
namespace ov::reportingclient {

void installRegistrars();

}  // namespace ov::reportingclient
