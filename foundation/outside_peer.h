#pragma once
// Outside services and their addresses. An address is usable only when it is
// an http:// or https:// address naming a host (and a port from 1 to 65535
// when it writes one): an empty setting, "http://:" or "https://:443/" can
// only fail, so no caller ever sends to it.
//
// Every service whose address comes from a setting or a file joins the
// start-up list with one line (usually in its library's installRegistrars):
//   OutsidePeers::add("Serviço X", OutsidePeers::setting("XAddress", "XTestAddress"));
// After the banner the server logs one line per listed service whose address
// is not usable: "<name> não configurado (<where>): não será chamado".
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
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

namespace OutsidePeers {

// Where the address of a service was looked for when it is not usable
// ("ReportingServiceAddress", "path.ini [SISTEMA] IP/PORTA"); nothing when it
// is usable.
using Check = std::function<std::optional<std::string>()>;

// Joins the start-up list; a second service of the same name replaces the
// first. Answers true so it can also initialise a constant.
bool add(std::string AName, Check ACheck);

// The setting of the current environment (Ambiente 0: AProduction,
// Ambiente 1: ATest; another environment has none).
Check setting(std::string AProduction, std::string ATest);
// Usable only when every one of AChecks is (a service that needs two
// addresses); the places of those that are not, joined by ", ".
Check allOf(std::vector<Check> AChecks);

// The start-up lines of the listed services that are not usable, in the
// order they joined.
std::vector<std::string> unconfiguredLines();
// Logs those lines (shown whatever ShowLogs says).
void logUnconfigured();
// Empties the list (tests).
void clear();

// "<name> não configurado (<where>): não será chamado".
std::string unconfiguredLine(std::string_view AName, std::string_view AWhere);

}  // namespace OutsidePeers
}  // namespace ov
