#pragma once
// Addresses of outside services: whether an address can be sent to at all,
// which hosts a trusted-host setting admits, and the check of an address
// read from the database. No logging here: the log writer itself asks
// whether the log store's address is usable.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

namespace OutsidePeer {

// Whether AAddress (blanks around it ignored) is an http:// or https://
// address that names a host, with a valid port when one is written.
bool namesHost(std::string_view AAddress);

// Raised by a client whose service has no usable address. The start-up list
// names such a service once, so code that retries on its own does not log
// this failure again.
struct NotConfigured : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A failure's text without what changes from one attempt to the next (the
// transport's " after N ms"), so a repeated failure can be told apart from a
// new one.
std::string failureKind(std::string_view AFailure);

// The hosts of a trusted-host setting ("JwksTrustedHosts"): names or IP
// addresses separated by "," or ";", in lower case.
std::vector<std::string> trustedHosts(std::string_view AList);
// A host is trusted when it equals one of ATrusted or, for a name (not an IP
// address), ends with "." and one of them.
bool isTrustedHost(const std::string& AHost, const std::vector<std::string>& ATrusted);

// AUrl as an https address whose host every reader takes for the same one:
// the address to send to (as the transfer reads it: no user part, no
// fragment) and its host in lower case. Nothing for http, blanks, "\",
// non-ASCII text, a zone id or a host ending in ".".
struct HttpsAddress {
  std::string url;
  std::string host;
};
std::optional<HttpsAddress> httpsAddress(std::string_view AUrl);

// An outside service's address read from the database, where whoever may
// save that row can write it: it must be https and, when the setting
// ATrustedHostsSetting is filled, name one of its hosts. Answers the address
// to send to; raises otherwise, before anything is sent, with a text naming
// the service, the column and the setting.
std::string requireTrustedAddress(std::string_view AUrl, std::string_view AService, std::string_view AColumn,
                                  const std::string& ATrustedHostsSetting);

}  // namespace OutsidePeer

}  // namespace ov
