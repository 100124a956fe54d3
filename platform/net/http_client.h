#pragma once
// Synchronous outbound HTTP(S) over libcurl. HTTPS always verifies the peer's
// certificate chain and host name (system trust store, plus an optional CA
// bundle) and speaks TLS 1.2 or later; there is no way to switch that off.
// Only transport failures throw; any HTTP status is an answer. On a request
// thread a call first takes its place among the calls to its service
// (outside_calls.h) and may be refused before anything is sent.
//
// Connections are kept alive and reused by later calls, from any thread, to
// the same origin (scheme, host, port) verified with the same trust (the CA
// bundle and the file behind it); nothing else of a call is kept. A call that
// failed closes its connection. As libcurl does, an idempotent request (GET,
// HEAD, PUT, DELETE, OPTIONS, TRACE) that a reused connection loses before
// any byte of the answer is sent once more on a new connection. Any other
// (POST, PATCH...) is never sent twice: its loss throws, and the caller
// decides, knowing the peer may have acted on it.
//
// A stop that ends the calling thread's calls (platform/core/call_stop.h)
// fails a call at once, and cuts one in flight short within about a second.
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ov::net {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";  // any token: GET, POST, PUT, PATCH, DELETE, HEAD...
  std::string url;             // http:// or https:// only
  HttpHeaders headers;         // sent as given; an empty value is sent empty
  std::string body;            // sent when not empty (and always for POST)
  long timeoutMs = 60000;      // whole exchange; 0 or less means no limit
  // PEM file of further trust anchors, added to the system store (callers
  // usually pass Settings::get("CABundle", "")).
  std::string caBundle;
  // When set (e.g. "gzip"), advertised in Accept-Encoding and the answer is
  // decoded before it reaches `body`.
  std::string acceptEncoding;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // of the final answer, order kept
  std::string body;

  // First header of that name, any letter case; empty when absent.
  std::string header(std::string_view name) const;
};

// Connection refused, time-out, name resolution, TLS or certificate failure...
class HttpTransportError : public std::runtime_error {
 public:
  HttpTransportError(int curlCode, const std::string& message)
      : std::runtime_error(message), curlCode_(curlCode) {}
  int curlCode() const { return curlCode_; }
  bool timedOut() const;

 private:
  int curlCode_;
};

// Performs one exchange. Safe to call from any number of threads at once.
HttpResponse send(const HttpRequest& request);

}  // namespace ov::net
