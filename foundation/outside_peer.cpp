/*
 * Judges whether a text is a usable http or https address, matches https hosts against a
 * configured list, and keeps a start-up list of services with a check for each. httpsAddress hands
 * back both the address to send to and the host taken from the same parse, and
 * requireTrustedAddress compares that host with the entries of a setting. The registry behind
 * OutsidePeers is shared under its mutex: services join through add, then logUnconfigured runs the
 * checks and logs a line for each one that reports a place. A service that joins after that call
 * is not in its lines.
 */
#include "foundation/outside_peer.h"

#include <arpa/inet.h>

#include <boost/url/parse.hpp>

#include <mutex>
#include <stdexcept>

#include "foundation/lib_logs.h"
#include "foundation/server_config.h"
#include "foundation/settings.h"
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
  // A port that is written but empty is refused. The length limit comes before the sum, so n
  // reaches at most 99999 and cannot overflow; "65536" passes the length test and fails the range
  // test.
  if (u.has_port()) {
    const auto port = u.port();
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
    // Near the end of the text compare sees a shorter piece and does not match, so no bounds check
    // is needed. "timeout after 250 ms: x" becomes "timeout: x", while " after noon" has no digits
    // and is copied character by character.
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
  // The "<=" lets an empty last piece through once, where it is dropped. "A.com; .b.org," gives
  // "a.com", "b.org" and an empty piece.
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
  // inet_pton takes an IPv6 address without brackets, while hosts and list entries carry them.
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  return inet_pton(AF_INET, bare.c_str(), buf) == 1 || inet_pton(AF_INET6, bare.c_str(), buf) == 1;
}
}  // namespace

bool isTrustedHost(const std::string& AHost, const std::vector<std::string>& ATrusted) {
  for (std::string t : ATrusted) {
    // An IPv6 entry may be written with or without its brackets.
    if (t.find(':') != std::string::npos && t.front() != '[') t = "[" + t + "]";
    if (AHost == t) return true;
    // For the entry "b.org", "api.b.org" matches because a "." stands before the tail, and
    // "xb.org" does not. The size test keeps that index inside AHost. The comparison is
    // case-sensitive, so AHost must already be in lower case, as httpsAddress gives it.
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
  const auto trusted = trustedHosts(Settings::get(ATrustedHostsSetting, ""));
  if (!trusted.empty() && !isTrustedHost(address->host, trusted))
    throw std::runtime_error(refused + "o host " + address->host + " não está em " + ATrustedHostsSetting + ".");
  return address->url;
}

}  // namespace OutsidePeer

namespace OutsidePeers {
namespace {

struct Entry {
  std::string name;
  Check check;
};

struct Registry {
  std::mutex mutex;
  std::vector<Entry> entries;
};

// Never destroyed: a late log line may still read it at exit.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

bool add(std::string AName, Check ACheck) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& e : r.entries)
    if (e.name == AName) {
      // The entry keeps its place, so the order of the start-up lines does not change.
      e.check = std::move(ACheck);
      return true;
    }
  r.entries.push_back({std::move(AName), std::move(ACheck)});
  return true;
}

Check setting(std::string AProduction, std::string ATest) {
  // The check owns its copies of the two keys and reads Ambiente when it runs, not when the
  // service joins.
  return [production = std::move(AProduction), test = std::move(ATest)]() -> std::optional<std::string> {
    const uint8_t ambiente = ServerConfig().Ambiente.load();
    // Ambiente 2 has no key, so the place reported is "Ambiente 2"; an empty key is reported the
    // same way, by its environment number.
    const std::string* key = ambiente == 0 ? &production : ambiente == 1 ? &test : nullptr;
    if (!key || key->empty()) return "Ambiente " + std::to_string(ambiente);
    if (OutsidePeer::namesHost(Settings::get(*key, ""))) return std::nullopt;
    return *key;
  };
}

Check allOf(std::vector<Check> AChecks) {
  return [checks = std::move(AChecks)]() -> std::optional<std::string> {
    std::string where;
    for (const auto& c : checks) {
      // The loop goes on after a failure so that the line names every unusable place, such as "A,
      // B".
      if (auto w = c()) {
        if (!where.empty()) where += ", ";
        where += *w;
      }
    }
    if (where.empty()) return std::nullopt;
    return where;
  };
}

std::string unconfiguredLine(std::string_view AName, std::string_view AWhere) {
  std::string line(AName);
  line += " não configurado (";
  line += AWhere;
  line += "): não será chamado";
  return line;
}

std::vector<std::string> unconfiguredLines() {
  std::vector<Entry> entries;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // The checks run on a copy, after the lock is released: one that called add would otherwise
    // block on the mutex its own thread holds.
    entries = r.entries;
  }
  std::vector<std::string> lines;
  for (const auto& e : entries) {
    std::optional<std::string> where;
    // A check that throws counts as not usable, with its message as the place, and the services
    // after it are still checked. An entry without a check counts as usable.
    try {
      where = e.check ? e.check() : std::optional<std::string>();
    } catch (const std::exception& ex) {
      where = ex.what();
    }
    if (where) lines.push_back(unconfiguredLine(e.name, *where));
  }
  return lines;
}

void logUnconfigured() {
  for (const auto& line : unconfiguredLines()) TLibFunctions::PrintLogs(Tlogs{Value("[Tserver.ListenCallback]"), Value(line)}, true);
}

void clear() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.entries.clear();
}

}  // namespace OutsidePeers
}  // namespace ov
