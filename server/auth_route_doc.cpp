/*
 * Describes the login route to the API documentation: first the answer schemas, then one operation
 * whose responses name them. The link between the two is plain text, so renaming a schema means
 * changing its name in the responses as well.
 */
#include "server/auth_route_doc.h"

namespace ov::THorseAuth {

void DocumentAuthRoute(swagger::Document& doc) {
  // The answer records as the documentation shows them (TAuthModel,
  // TAPISucess over it, TAPIError): the same members the routes write.
  doc.addSchema("TAuthModel", Json{{"type", "object"},
                                   {"properties", Json{{"token", Json{{"type", "string"}}},
                                                       {"tokenRefresh", Json{{"type", "string"}}}}}});
  // The $ref path must end in the name given to the schema above, so that data shows the token
  // pair.
  doc.addSchema("TAPISucess_TAuthModel",
                Json{{"type", "object"},
                     {"properties", Json{{"status", Json{{"type", "boolean"}}},
                                         {"data", Json{{"$ref", "#/components/schemas/TAuthModel"}}}}}});
  doc.addSchema("TAPIError", Json{{"type", "object"},
                                  {"properties", Json{{"status", Json{{"type", "boolean"}}},
                                                      {"error", Json{{"type", "string"}}}}}});
  swagger::Operation get("GET", "auth");
  get.summary = "Basic Authorization";
  get.description = "obtem token para utilização das rotas";
  get.response(200, "OK", nullptr, "TAPISucess_TAuthModel")
      .response(400, "Bad Request", nullptr, "TAPIError")
      .response(401, "Unauthorized", nullptr, "TAPIError")
      .response(500, "Internal Server Error", nullptr, "TAPIError");
  // The operation is moved away here, so its responses have to be complete before this call.
  doc.add("api/v1/ombrial/auth", std::move(get));
}

}  // namespace ov::THorseAuth
