#pragma once
// The service operations of the command line: "-install" and "-uninstall"
// register or remove the systemd unit of this program, "-restart" restarts
// it. "-runservice" (the unit's own command) is run by Tserver.
#include <optional>
#include <string>
#include <vector>

#include "platform/service/systemd_unit.h"

namespace ov::Tserver {

// The unit that "-install" writes: named ServiceName, described as
// "Serviço de integração " + ProductId, running this program with
// "-runservice" in the program folder.
service::ServiceDescription serviceDescription();

// The folder of the unit files: the setting "SystemdUnitDir".
std::string systemdUnitDirectory();

// Performs "-install", "-uninstall" or "-restart" when the command line asks
// for one and answers the process exit code; answers nothing otherwise
// (run the service or the window). The outcome is written to standard
// output ("/Silent" keeps quiet about success) and logged.
std::optional<int> runServiceCommand(const std::vector<std::string>& args,
                                     const service::CommandRunner& runner = service::defaultCommandRunner());

}  // namespace ov::Tserver
