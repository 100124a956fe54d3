#pragma once
// The framework's stock middlewares, configured as the server uses them.
#include <exception>
#include <functional>
#include <string>

#include "platform/core/json_limits.h"
#include "platform/web/app.h"

namespace ov::web {

// Wraps the rest of the chain: any exception but Interrupt and
// BodyBudgetExhausted (App::dispatch answers that one) reaches the callback,
// which fills the response; with `send` left true a plain 500 is written
// instead.
using ExceptionCallback = std::function<void(const std::exception& e, Response& res, bool& send)>;
Callback exceptionMiddleware(ExceptionCallback cb);

// How a refused request is answered; the plain text of `message` when none.
using RefusalCallback = std::function<void(Response& res, int status, const std::string& message)>;

// Request bodies sent with Content-Encoding gzip or deflate are inflated:
// one that would pass maxSize (or the request's own body limit) is answered
// 413, a corrupt one 400. The
// inflated form counts against the request's body charge as it grows
// (BodyBudgetExhausted past the budget).
Callback decompressionMiddleware(size_t maxSize = kMaxRequestBody, RefusalCallback refuse = {});

// Sets the CORS headers on every answer and answers OPTIONS at once with 204.
Callback corsMiddleware();

// Compresses answers larger than `threshold` bytes when the request accepts
// gzip or deflate.
Callback compressionMiddleware(size_t threshold = 1024);

// The body read through once without building a tree (syntax, depth, what
// its tree would cost); later calls answer from that reading.
const JsonScan& jsonScanOf(Request& req);

// Parses JSON request bodies into Request::jsonBody for the handlers, when
// they are JSON within the depth limit and the tree budget. The server runs
// it after the token check, so a refused request never costs a tree. The
// tree's cost counts against the request's body charge (BodyBudgetExhausted
// past the budget), as it does for jsonBodyOf.
Callback jsonBodyMiddleware();

// The body as JSON within the bounds of outside JSON, whatever its content
// type: the tree the JSON-body middleware built, or one built now and kept
// for later calls (Request::jsonBody is left as it is). Discarded when the
// body is no JSON within the bounds. Handlers read the body through this,
// never parsing it again.
const Json& jsonBodyOf(Request& req);

// Answers a handler marked as a byte stream with application/octet-stream
// when it named no content type of its own.
Callback octetStreamMiddleware();

}  // namespace ov::web
