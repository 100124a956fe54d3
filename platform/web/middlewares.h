#pragma once
// The framework's stock middlewares, configured as the server uses them.
#include <exception>
#include <functional>

#include "platform/web/app.h"

namespace ov::web {

// Wraps the rest of the chain: any exception but Interrupt reaches the
// callback, which fills the response; with `send` left true a plain 500 is
// written instead.
using ExceptionCallback = std::function<void(const std::exception& e, Response& res, bool& send)>;
Callback exceptionMiddleware(ExceptionCallback cb);

// Request bodies sent with Content-Encoding gzip or deflate are inflated
// (bounded by maxSize); a corrupt one is answered 400.
Callback decompressionMiddleware(size_t maxSize = 64 * 1024 * 1024);

// Sets the CORS headers on every answer and answers OPTIONS at once with 204.
Callback corsMiddleware();

// Compresses answers larger than `threshold` bytes when the request accepts
// gzip or deflate.
Callback compressionMiddleware(size_t threshold = 1024);

// Parses JSON request bodies into Request::jsonBody for the handlers.
Callback jsonBodyMiddleware();

// Answers a handler marked as a byte stream with application/octet-stream
// when it named no content type of its own.
Callback octetStreamMiddleware();

}  // namespace ov::web
