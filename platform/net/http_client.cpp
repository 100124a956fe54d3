#include "platform/net/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <memory>
#include <mutex>

namespace ov::net {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl and OpenSSL set up their exit-time clean-up when first used. Doing
// that before main means it runs after the worker pools have drained at exit
// (exit handlers run in reverse order), so a log post still in flight never
// meets a torn-down TLS library.
const bool kInitialisedBeforeMain = (globalInit(), true);

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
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

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}

bool HttpTransportError::timedOut() const { return curlCode_ == CURLE_OPERATION_TIMEDOUT; }

HttpResponse send(const HttpRequest& request) {
  globalInit();
  std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
  if (!curl) throw HttpTransportError(CURLE_FAILED_INIT, "could not create an HTTP client");
  CURL* h = curl.get();

  HttpResponse response;
  char errbuf[CURL_ERROR_SIZE] = {0};

  check(curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()), "invalid address");
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request.timeoutMs > 0 ? request.timeoutMs : 0L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);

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
    // The address without its query: queries may carry credentials.
    throw HttpTransportError(rc, msg + " (" + request.method + " " + request.url.substr(0, request.url.find('?')) + ")");
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  return response;
}

}  // namespace ov::net
