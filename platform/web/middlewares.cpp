#include "platform/web/middlewares.h"
#include "platform/core/ascii.h"

#include <algorithm>
#include <cctype>

#include "platform/core/idle_trim.h"
#include "platform/core/json_limits.h"
#include "platform/web/answer_stream.h"
#include "platform/web/zlib_codec.h"

namespace ov::web {
namespace {
std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}
}  // namespace

Callback exceptionMiddleware(ExceptionCallback cb) {
  return [cb = std::move(cb)](Request&, Response& res, Next next) {
    try {
      next();
    } catch (const Interrupt&) {
      throw;
    } catch (const BodyBudgetExhausted&) {
      throw;  // the application's over-budget answer, not a failure of the route
    } catch (const std::exception& e) {
      // A streamed answer's head went out already: it was cut, nothing to mend.
      if (res.streamed()) return;
      bool send = true;
      res.headers.erase("Content-Encoding");
      cb(e, res, send);
      if (send) res.send("Internal Server Error", 500);
    }
  };
}

Callback decompressionMiddleware(size_t maxSize, RefusalCallback refuse) {
  return [maxSize, refuse = std::move(refuse)](Request& req, Response& res, Next next) {
    const std::string enc = lowerAscii(trim(req.headers.get("Content-Encoding")));
    if (!req.body.empty() && (enc == "gzip" || enc == "deflate")) {
      int status = 0;
      std::string message;
      try {
        // The inflated form counts against the body budget as it grows,
        // beside the compressed one until that is dropped.
        ZGrowth grew;
        if (BodyCharge* charge = req.bodyCharge.get())
          grew = [charge, base = charge->held()](size_t bytes) {
            if (!charge->holdTotal(base + bytes)) throw BodyBudgetExhausted();
          };
        std::string inflated = zDecompress(req.body, enc == "gzip" ? ZFormat::Gzip : ZFormat::Deflate,
                                           std::min(maxSize, req.bodyLimit), grew);
        inflated.shrink_to_fit();
        req.body = std::move(inflated);
        if (req.bodyCharge) req.bodyCharge->holdTotal(req.body.capacity());
        req.headers.erase("Content-Encoding");
        req.headers.set("Content-Length", std::to_string(req.body.size()));
      } catch (const BodyBudgetExhausted&) {
        throw;
      } catch (const ZTooLarge& e) {
        status = 413;
        message = e.what();
      } catch (const std::exception& e) {
        status = 400;
        message = e.what();
      }
      if (status != 0) {
        req.body.clear();
        req.body.shrink_to_fit();
        if (refuse)
          refuse(res, status, message);
        else
          res.send(message, status);
        throw Interrupt{};
      }
    }
    next();
  };
}

Callback corsMiddleware() {
  return [](Request& req, Response& res, Next next) {
    std::string origin = trim(req.headers.get("Origin"));
    res.headers.set("Access-Control-Allow-Origin", origin.empty() ? "*" : origin);
    res.headers.set("Access-Control-Allow-Credentials", "true");
    res.headers.set("Access-Control-Allow-Headers", "*");
    res.headers.set("Access-Control-Allow-Methods", "*");
    res.headers.set("Access-Control-Expose-Headers", "*");
    if (req.method == "OPTIONS") {
      res.status = 204;
      res.body.clear();
      res.markSent();
      return;  // the chain stops here
    }
    next();
  };
}

Callback compressionMiddleware(size_t threshold) {
  return [threshold](Request& req, Response& res, Next next) {
    next();
    // A streamed answer was compressed as it went.
    if (res.streamed() || res.body.size() <= threshold || res.headers.has("Content-Encoding")) return;
    const auto fmt = acceptedCoding(req);
    if (!fmt) return;
    // What made the plain answer is freed by now; only the packed one is
    // told to the listener.
    noteHeavyWork(res.body.size());
    res.body = zCompress(res.body, *fmt);
    res.headers.set("Content-Encoding", *fmt == ZFormat::Gzip ? "gzip" : "deflate");
  };
}

namespace {
// A tree is about to be built from the body: its cost counts against the
// body budget for as long as the request lives.
void chargeTree(Request& req, size_t treeBytes) {
  if (req.bodyCharge && !req.bodyCharge->add(treeBytes)) throw BodyBudgetExhausted();
}
}  // namespace

const JsonScan& jsonScanOf(Request& req) {
  constexpr const char* kKey = "ov.jsonScan";
  if (const JsonScan* done = req.storage().get<JsonScan>(kKey)) return *done;
  req.storage().set(kKey, scanJson(req.body));
  return *req.storage().get<JsonScan>(kKey);
}

Callback jsonBodyMiddleware() {
  return [](Request& req, Response&, Next next) {
    if (!req.jsonBody && req.contentType().find("application/json") != std::string::npos && !req.body.empty()) {
      const JsonScan& scan = jsonScanOf(req);
      if (scan.valid && scan.treeBytes <= kJsonTreeBudget) {
        chargeTree(req, scan.treeBytes);
        Json tree = parseJsonLimited(req.body);
        if (!tree.is_discarded()) req.jsonBody = std::move(tree);
      }
    }
    next();
  };
}

const Json& jsonBodyOf(Request& req) {
  if (req.jsonBody) return *req.jsonBody;
  // Kept apart: jsonBody stays what it is, the tree of a JSON content type.
  constexpr const char* kKey = "ov.jsonBodyOf";
  if (const Json* done = req.storage().get<Json>(kKey)) return *done;
  if (req.bodyCharge) {
    const JsonScan& scan = jsonScanOf(req);
    if (scan.valid && scan.treeBytes <= kJsonTreeBudget) chargeTree(req, scan.treeBytes);
  }
  req.storage().set(kKey, parseJsonLimited(req.body));
  return *req.storage().get<Json>(kKey);
}

Callback octetStreamMiddleware() {
  return [](Request& req, Response& res, Next next) {
    next();
    if (req.storage().has("octet-stream") && !res.headers.has("Content-Type"))
      res.setContentType("application/octet-stream");
  };
}

}  // namespace ov::web
