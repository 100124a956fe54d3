#pragma once
// An address read the way the transfers read it (libcurl's URL parser), so
// a check on its host judges the host that will be asked.
#include <optional>
#include <string>

namespace ov::net {

struct UrlParts {
  std::string scheme;  // lower case
  std::string user;    // empty when none
  std::string host;    // as libcurl holds it: IPv6 in brackets, IPv4 normalised
  std::string zoneId;  // of an IPv6 address ("%25eth0"), empty when none
  std::string port;    // empty when none is written
  std::string path;    // "/" at least
  std::string query;   // without "?", empty when none
  // scheme://host[:port]path[?query], written back by libcurl: no user part,
  // no fragment. Fetching this asks exactly the parts above.
  std::string url;
};

// Nothing when libcurl refuses the text as an address.
std::optional<UrlParts> parseUrl(const std::string& text);

}  // namespace ov::net
