#pragma once
// The demonstration loop of the request protocol: GET "/testProtocol" starts
// a protocol row and a loop that rewrites it every five seconds with
// "total teste N", each rewrite pushed to the caller as a client message;
// GET "/endTestProtocol" stops every loop running at that moment. Both need
// an access token.
#include "platform/web/app.h"

namespace ov::THorseAuth {

void testProtocol(web::Request& req, web::Response& res);
void endTestProtocol(web::Request& req, web::Response& res);

// Registers the two routes (the first routes of the token service).
void RegistryTestProtocolRoutes(web::App& app);

}  // namespace ov::THorseAuth
