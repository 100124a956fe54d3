#pragma once
// The login route's entry in the API documentation.
#include "server/swagger.h"

namespace ov::THorseAuth {

// GET "api/v1/ombrial/auth" under the tag "auth", with its answers: the
// token pair on success, the error record otherwise.
void DocumentAuthRoute(swagger::Document& doc = swagger::Document::global());

}  // namespace ov::THorseAuth
