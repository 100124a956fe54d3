/*
 * Judges outside addresses before anything is sent to them. requireTrustedAddress is the full
 * check for a database address: httpsAddress reduces the text to one unambiguous url and host,
 * trustedHosts splits the setting, and isTrustedHost compares the two. The comparison is
 * case-sensitive and relies on both sides having been put in lower case earlier on that path.
 * namesHost is a looser test that also accepts http and consults no setting, and failureKind works
 * only on failure texts.
 */
#include "foundation/process/peer_address.h"

#include <arpa/inet.h>

#include <boost/url/parse.hpp>

#include "foundation/process/settings.h"
#include "platform/core/ascii.h"
#include "platform/net/url_parts.h"

namespace ov {

namespace OutsidePeer {

bool namesHost(std::string_view AAddress) {
  const std::string address = trimAscii(std::string(AAddress));
  auto parsed = boost::urls::parse_uri(address);
  if (!parsed) return false;
  const auto& u = *parsed;
  const std::string scheme = lowerAscii(std::string(u.scheme()));
  if (scheme != "http" && scheme != "https") return false;
  if (!u.has_authority() || u.encoded_host().empty()) return false;
  if (u.has_port()) {
    const auto port = u.port();
    // A bare "host:" is refused here. The limit of five digits also keeps the sum below small, so
    // it cannot overflow before the range check; "00080" still passes as 80.
    if (port.empty() || port.size() > 5) return false;
    unsigned long n = 0;
    for (char c : port) n = n * 10 + static_cast<unsigned long>(c - '0');  // the parser admits digits only
    if (n < 1 || n > 65535) return false;
  }
  return true;
}

std::string failureKind(std::string_view AFailure) {
  std::string out;
  out.reserve(AFailure.size());
  size_t i = 0;
  while (i < AFailure.size()) {
    // "timeout after 5000 ms" becomes "timeout", while " after 3 tries" fails the " ms" test and
    // is copied unchanged, character by character.
    if (AFailure.compare(i, 7, " after ") == 0) {
      size_t j = i + 7;
      while (j < AFailure.size() && AFailure[j] >= '0' && AFailure[j] <= '9') ++j;
      if (j > i + 7 && AFailure.compare(j, 3, " ms") == 0) {
        i = j + 3;
        continue;
      }
    }
    out += AFailure[i++];
  }
  return out;
}

std::vector<std::string> trustedHosts(std::string_view AList) {
  const std::string text(AList);
  std::vector<std::string> out;
  size_t start = 0;
  // The last piece sets start to size + 1, which ends the loop. "A.com; .b.com," gives "a.com" and
  // "b.com", the empty piece being dropped.
  while (start <= text.size()) {
    size_t end = text.find_first_of(",;", start);
    if (end == std::string::npos) end = text.size();
    std::string h = lowerAscii(trimAscii(text.substr(start, end - start)));
    while (!h.empty() && h.front() == '.') h.erase(0, 1);
    if (!h.empty()) out.push_back(h);
    start = end + 1;
  }
  return out;
}

namespace {
bool isIpAddress(const std::string& host) {
  unsigned char buf[16];
  std::string bare = host;
  // inet_pton reads IPv6 only without the brackets that a url host carries.
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  return inet_pton(AF_INET, bare.c_str(), buf) == 1 || inet_pton(AF_INET6, bare.c_str(), buf) == 1;
}
}  // namespace

bool isTrustedHost(const std::string& AHost, const std::vector<std::string>& ATrusted) {
  for (std::string t : ATrusted) {
    // An IPv6 entry may be written with or without its brackets.
    if (t.find(':') != std::string::npos && t.front() != '[') t = "[" + t + "]";
    if (AHost == t) return true;
    // The character before the suffix must be a dot: for the entry "b.com", "a.b.com" matches and
    // "ab.com" does not. IP entries match only as a whole, since a longer text ending in the same
    // digits is not a subdomain.
    if (!isIpAddress(t) && AHost.size() > t.size() + 1 && AHost.ends_with(t) &&
        AHost[AHost.size() - t.size() - 1] == '.')
      return true;
  }
  return false;
}

std::optional<HttpsAddress> httpsAddress(std::string_view AUrl) {
  const std::string url = trimAscii(std::string(AUrl));
  // Other readers take "\" for "/" and blanks end an address: such a text
  // could name one host to us and another to someone else.
  for (unsigned char c : url)
    if (c <= ' ' || c == '\\' || c >= 0x7F) return std::nullopt;
  // Judged on the host as the transfer will read it, and the transfer asks
  // for exactly what was judged.
  auto parts = net::parseUrl(url);
  if (!parts || parts->scheme != "https" || !parts->zoneId.empty()) return std::nullopt;
  std::string host = lowerAscii(parts->host);
  if (host.empty() || host.back() == '.' || host.find('%') != std::string::npos) return std::nullopt;
  return HttpsAddress{parts->url, std::move(host)};
}

std::string requireTrustedAddress(std::string_view AUrl, std::string_view AService, std::string_view AColumn,
                                  const std::string& ATrustedHostsSetting) {
  const auto address = httpsAddress(AUrl);
  std::string refused = "Endereço ";
  refused += AService;
  refused += " recusado (";
  refused += AColumn;
  refused += "): ";
  if (!address)
    throw std::runtime_error(refused + "use um endereço https:// que nomeie o host (hosts aceitos: " +
                             ATrustedHostsSetting + ").");
  // Read on each call, so a changed setting applies to the next address checked. An empty setting
  // leaves the https rules as the only condition.
  const auto trusted = trustedHosts(Settings::get(ATrustedHostsSetting, ""));
  if (!trusted.empty() && !isTrustedHost(address->host, trusted))
    throw std::runtime_error(refused + "o host " + address->host + " não está em " + ATrustedHostsSetting + ".");
  return address->url;
}

}  // namespace OutsidePeer

}  // namespace ov
