/*
 * Splits an address with libcurl's URL parser and rebuilds it without user, password, options and
 * fragment. parseUrl reads the single parts first, then edits the same handle and reads the whole
 * address back from it.
 */
#include "platform/net/url_parts.h"

#include <curl/curl.h>

#include <memory>

namespace ov::net {
namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The part, empty when absent.
std::string part(CURLU* u, CURLUPart which) {
  char* text = nullptr;
  // With no flags set, a missing port is an error here and so comes back empty, not as the
  // scheme's default.
  if (curl_url_get(u, which, &text, 0) != CURLUE_OK || !text) return {};
  std::string out = text;
  // libcurl allocated the text, so it is freed with curl_free once copied.
  curl_free(text);
  return out;
}

}  // namespace

std::optional<UrlParts> parseUrl(const std::string& text) {
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts p;
  p.scheme = part(u.get(), CURLUPART_SCHEME);
  p.user = part(u.get(), CURLUPART_USER);
  p.host = part(u.get(), CURLUPART_HOST);
  p.zoneId = part(u.get(), CURLUPART_ZONEID);
  p.port = part(u.get(), CURLUPART_PORT);
  p.path = part(u.get(), CURLUPART_PATH);
  p.query = part(u.get(), CURLUPART_QUERY);
  // Written back without what is not asked of the host.
  for (CURLUPart drop : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_FRAGMENT})
    curl_url_set(u.get(), drop, nullptr, 0);
  // Must follow the drops above; p.user was read before them and keeps its value.
  p.url = part(u.get(), CURLUPART_URL);
  if (p.url.empty() || p.host.empty()) return std::nullopt;
  return p;
}

}  // namespace ov::net
