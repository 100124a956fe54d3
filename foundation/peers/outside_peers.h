#pragma once
// The start-up list of outside services. An address is usable only when it
// is an http:// or https:// address naming a host (and a port from 1 to
// 65535 when it writes one; peer_address.h): an empty setting, "http://:" or
// "https://:443/" can only fail, so no caller ever sends to it.
//
// Every service whose address comes from a setting or a file joins the
// start-up list with one line (usually in its library's installRegistrars):
//   OutsidePeers::add("Serviço X", OutsidePeers::setting("XAddress", "XTestAddress"));
// After the banner the server logs one line per listed service whose address
// is not usable: "<name> não configurado (<where>): não será chamado".
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/process/peer_address.h"

namespace ov {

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
