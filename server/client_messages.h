#pragma once
// Client messages: the JSON object a client (or this server) hands over to be
// forwarded to the suite's applications through the local message hub, its
// mapping onto the hub client's send parameters, the queue that sends them
// (worker pool "socketSendMessage", 10 workers: sending never happens on the
// caller's thread) and the routes POST "/api/v1/ombrial/wsMessage" and
// "/api/v1/ombrial/wsReceive".
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/peers/message_hub.h"
#include "foundation/requests/request_copy.h"
#include "platform/core/json.h"
#include "platform/web/app.h"

namespace ov::TWebSocketMessage {

// The user a message is addressed to: the access token's user (name
// decoded) and its internal system number ("internalSystem", 0 when
// absent or not a number). For a text without a bearer token, the system
// user. Raises when a bearer token does not verify.
struct TMessageUser {
  std::string User;
  int32_t InternalSystem = 0;
};
TMessageUser MessageUserOf(const std::string& AAuthorization);

// Builds a client message about AMessage for the user of the request copy
// and queues it. Errors are logged, never raised.
void sendMessage(const std::string& Amessage, const TRequestContent& Areq, TtypeMessage AtypeMessage,
                 bool AShowLog);
// The client message sendMessage queues (exposed for tests).
Json BuildClientMessage(const std::string& Amessage, const TRequestContent& Areq, TtypeMessage AtypeMessage,
                        const TMessageUser& AUser, int32_t AEntity);

// Queues one client message, given as JSON text, for sending. False when
// the queue refused it (full or shutting down).
bool doWsMessage(const std::string& ABody);

// The send parameters of a client message; nothing when the text is not a
// JSON object or lacks "variant", "typeProcess" or "typeMessage".
std::optional<TSendParams> ToSendParams(const Json& AMessage);

// The hub's callback credential (Basic): user name and today's password.
// User name: setting "MessageHubUser".
std::string HubUserName();
// MD5 (upper-case hexadecimal) of the user name followed by the local date
// as YYYYMMDD.
std::string HubPassword(const std::string& AUser, const std::string& AYyyymmdd);

// Route-level check of the hub's callback: refuses with 401 unless the
// request carries the hub's Basic credential of today.
void Validate(web::Request& req, web::Response& res, web::Next next);

// Registers POST "wsMessage" and "wsReceive" under "api/v1/ombrial".
void Registry();

}  // namespace ov::TWebSocketMessage
