#pragma once
// The server's own middlewares and diagnostic routes.
#include "platform/web/app.h"
#include "platform/web/middlewares.h"

namespace ov {

// The exception middleware's callback: every error becomes a 500 envelope.
void HandleExceptionCallback(const std::exception& E, web::Response& Res, bool& ASend);

// The answer of a body refused before any handler (too large, corrupt): the
// envelope with the status.
void RefuseRequestBody(web::Response& Res, int AStatus, const std::string& AMessage);

// The answer when the request bodies in flight hold the whole body budget
// (setting "BodyBudgetMB"): 503 with the envelope and "Retry-After". The
// listener gives it from its I/O thread, before the body is read.
void RefuseOverBudget(web::Request& Req, web::Response& Res);

namespace Tserver {
// Rejects PUT, POST and PATCH bodies that claim to be JSON and are not (or
// are nested deeper than the limit): 400; and those whose tree would cost
// more than the budget: 413. Builds no tree. A body the listener left unread
// (no token) is not looked at: the token check answers.
void ValidateJsonBody(web::Request& Req, web::Response& Res, web::Next Next);
// GET "/diag/memory": the allocator's figures.
void DiagMemory(web::Request& Req, web::Response& Res);
}  // namespace Tserver

// A request whose database work did not get an answer in time (see
// db::DbUnavailable) is answered 503 with the envelope and "Retry-After",
// however its handler caught and re-worded the failure.
void DatabaseUnavailableMiddleware(web::Request& Req, web::Response& Res, web::Next Next);

// The request's calls to outside services hold places among the calls in
// flight per service and in all (net::OutsideCalls; settings
// "OutsideMaxCallsPerService", "OutsideMaxCalls"); a call that gets none makes
// the request a 503 with the envelope and "Retry-After", as above.
void OutsideCallsMiddleware(web::Request& Req, web::Response& Res, web::Next Next);

// Fills "format-date" and "request-id" in the request storage and answers
// the request id in the "request-id" header.
void RequestIdMiddleware(web::Request& Req, web::Response& Res, web::Next Next);

namespace TIntenalSetStorage {
void setData(web::Request& Req);
}

namespace TTesteAsyncLocal {
void testeLocalStorage(web::Request& Req, web::Response& Res);
void Registry();
}  // namespace TTesteAsyncLocal

}  // namespace ov
