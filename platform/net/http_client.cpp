#include "platform/net/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/call_stop.h"
#include "platform/net/outside_calls.h"
#include "platform/net/url_parts.h"

namespace ov::net {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Methods whose repeat does no more than the first call; any other (POST,
// PATCH, an unknown token) may create something each time.
bool idempotent(std::string_view m) {
  for (std::string_view safe : {"GET", "HEAD", "PUT", "DELETE", "OPTIONS", "TRACE"})
    if (iequals(m, safe)) return true;
  return m.empty();
}

// Called before each send of a request on a connection, a resend included.
struct SendCount {
  int sends = 0;
};
int onlyOnce(void* user, char*, char*, int, int) {
  return ++static_cast<SendCount*>(user)->sends > 1 ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

// A stop that ends this thread's calls aborts the transfer; libcurl asks
// at least once a second, also while it connects or waits for an answer.
int endedByStop(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return callEnded() ? 1 : 0; }

constexpr const char* kEndedByStop = "call ended by the server's stop";

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl and OpenSSL set up their exit-time clean-up when first used. Doing
// that before main means it runs after the worker pools have drained at exit
// (exit handlers run in reverse order), so a log post still in flight never
// meets a torn-down TLS library.
const bool kInitialisedBeforeMain = (globalInit(), true);

struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Header lines of every answer arrive here (interim 100 answers and, were
// redirects followed, earlier hops too); a status line starts a new block so
// only the final answer's headers are kept.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<HttpHeaders*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    headers->clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

// Adds the CA bundle's certificates to the trust store curl built from the
// system store.
CURLcode addTrustAnchors(CURL*, void* sslctx, void* user) {
  const auto* path = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
  if (!store || X509_STORE_load_file(store, path->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

void check(CURLcode rc, const char* what) {
  if (rc != CURLE_OK) throw HttpTransportError(rc, std::string(what) + ": " + curl_easy_strerror(rc));
}

// Kept connections are not inherited by the programs the server starts.
int closeOnExec(void*, curl_socket_t fd, curlsocktype) {
  const int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  return CURL_SOCKOPT_OK;
}

// Where a call's connection may come from: the origin it talks to (scheme,
// user, host, port) and the trust it verifies with (the CA bundle's path and
// the identity of the file behind it, so a bundle rewritten in place counts as
// another trust). Empty for an address that does not parse: such a call gets
// a handle of its own.
std::string connectionKey(const HttpRequest& request) {
  const std::optional<UrlParts> u = parseUrl(request.url);
  if (!u) return {};
  std::string key = u->scheme + "://" + u->user + "@" + u->host + u->zoneId + ":" + u->port;
  if (!request.caBundle.empty()) {
    key += "\n";
    key += request.caBundle;
    struct stat st {};
    if (::stat(request.caBundle.c_str(), &st) == 0) {
      for (long long v : {static_cast<long long>(st.st_dev), static_cast<long long>(st.st_ino),
                          static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                          static_cast<long long>(st.st_mtim.tv_nsec)}) {
        key += ' ';
        key += std::to_string(v);
      }
    }
  }
  return key;
}

// Easy handles kept between calls with their live connection (and TLS
// session and DNS entries). A handle serves one call at a time and one key;
// it is reset after every call, so no option of one call (method, headers,
// body, credentials) reaches the next. Idle handles are closed after a
// minute, and the oldest beyond a fixed number.
class HandlePool {
 public:
  static constexpr size_t kMaxIdle = 32;
  static constexpr std::chrono::seconds kIdleFor{60};

  CURL* take(const std::string& key) {
    std::vector<CURL*> expired;
    CURL* found = nullptr;
    {
      std::lock_guard lock(mutex_);
      expire(expired);
      for (size_t i = idle_.size(); i-- > 0;)
        if (idle_[i].key == key) {
          found = idle_[i].handle;
          idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
    }
    closeAll(expired);
    return found ? found : curl_easy_init();
  }

  void give(const std::string& key, CURL* h) {
    std::vector<CURL*> closing;
    {
      std::lock_guard lock(mutex_);
      expire(closing);
      idle_.push_back({key, h, std::chrono::steady_clock::now()});
      while (idle_.size() > kMaxIdle) {
        closing.push_back(idle_.front().handle);
        idle_.erase(idle_.begin());
      }
    }
    closeAll(closing);
  }

 private:
  struct Idle {
    std::string key;
    CURL* handle;
    std::chrono::steady_clock::time_point since;
  };

  // Idle entries are kept oldest first.
  void expire(std::vector<CURL*>& out) {
    const auto limit = std::chrono::steady_clock::now() - kIdleFor;
    size_t n = 0;
    while (n < idle_.size() && idle_[n].since < limit) out.push_back(idle_[n++].handle);
    idle_.erase(idle_.begin(), idle_.begin() + static_cast<std::ptrdiff_t>(n));
  }
  static void closeAll(const std::vector<CURL*>& handles) {
    for (CURL* h : handles) curl_easy_cleanup(h);
  }

  std::mutex mutex_;
  std::vector<Idle> idle_;
};

// Never destroyed: threads still posting at exit must find it.
HandlePool& pool() {
  static HandlePool* p = new HandlePool;
  return *p;
}

// One call's handle: back to the pool after a completed exchange, closed
// after a failure (its connection is not trusted for another call).
class Lease {
 public:
  explicit Lease(const HttpRequest& request)
      : key_(connectionKey(request)), handle_(key_.empty() ? curl_easy_init() : pool().take(key_)) {}
  ~Lease() {
    if (!handle_) return;
    // Forgets this call's options (they point at its buffers) before the
    // handle waits or closes.
    curl_easy_reset(handle_);
    if (completed_ && !key_.empty())
      pool().give(key_, handle_);
    else
      curl_easy_cleanup(handle_);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  CURL* get() const { return handle_; }
  void completed() { completed_ = true; }

 private:
  std::string key_;
  CURL* handle_;
  bool completed_ = false;
};

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}

bool HttpTransportError::timedOut() const { return curlCode_ == CURLE_OPERATION_TIMEDOUT; }

HttpResponse send(const HttpRequest& request) {
  globalInit();
  if (callEnded()) throw HttpTransportError(CURLE_ABORTED_BY_CALLBACK, kEndedByStop);
  // On a request thread, a place among the calls to this service.
  const OutsideCalls::Place place = enterOutsideCall(request.url);
  Lease lease(request);
  if (!lease.get()) throw HttpTransportError(CURLE_FAILED_INIT, "could not create an HTTP client");
  CURL* h = lease.get();

  HttpResponse response;
  char errbuf[CURL_ERROR_SIZE] = {0};

  check(curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()), "invalid address");
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request.timeoutMs > 0 ? request.timeoutMs : 0L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // The handle serves one origin: one connection is all it keeps.
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &closeOnExec);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &endedByStop);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  // TLS: verified peer and host name, TLS 1.2 at least.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!request.caBundle.empty()) {
    // The cached store would be shared with later handles; ours is extended.
    curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &addTrustAnchors);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(&request.caBundle));
  }

  if (!request.acceptEncoding.empty()) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, request.acceptEncoding.c_str());

  // Method and body.
  const std::string& m = request.method;
  const bool hasBody = !request.body.empty() || iequals(m, "POST");
  if (iequals(m, "HEAD")) {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (!hasBody && (m.empty() || iequals(m, "GET"))) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    if (hasBody) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  // libcurl sends a request again on a new connection when a reused one is
  // lost before any byte of the answer, but the peer may have acted on it.
  // A request that is not idempotent is let out once: a second send within
  // this call is refused and the loss reaches the caller. (A new connection
  // for each such request would avoid the loss, at a TLS handshake each.)
  SendCount sends;
  if (!idempotent(m)) {
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &onlyOnce);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &sends);
  }

  // Headers exactly as given: curl's own defaults (form content type,
  // "Expect: 100-continue") are suppressed unless the caller named them.
  curl_slist* raw = nullptr;
  bool hasType = false, hasExpect = false;
  for (const auto& [name, value] : request.headers) {
    if (iequals(name, "Content-Type")) hasType = true;
    if (iequals(name, "Expect")) hasExpect = true;
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    raw = curl_slist_append(raw, line.c_str());
  }
  if (hasBody && !hasType) raw = curl_slist_append(raw, "Content-Type:");
  if (!hasExpect) raw = curl_slist_append(raw, "Expect:");
  std::unique_ptr<curl_slist, ListFree> headerList(raw);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());

  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    std::string msg = curl_easy_strerror(rc);
    if (errbuf[0]) msg += std::string(": ") + errbuf;
    if (rc == CURLE_ABORTED_BY_CALLBACK) msg = kEndedByStop;
    if (sends.sends > 1)
      msg = "connection lost before any answer; not sent again, the peer may have received it";
    // The address without its query: queries may carry credentials.
    throw HttpTransportError(rc, msg + " (" + request.method + " " + request.url.substr(0, request.url.find('?')) + ")");
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  lease.completed();
  return response;
}

}  // namespace ov::net
