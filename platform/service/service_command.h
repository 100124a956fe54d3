#pragma once
// The command-line switches that put the program into service operation.
// Switches begin with "-" or "/", letter case ignored.
#include <string>
#include <vector>

namespace ov::service {

enum class ServiceCommand {
  kNone,        // desktop mode
  kInstall,     // write and enable the unit, then end
  kUninstall,   // disable and remove the unit, then end
  kRestart,     // restart the installed service, then end
  kRunService,  // run as the service itself
};

struct ServiceCommandLine {
  ServiceCommand command = ServiceCommand::kNone;
  bool silent = false;  // "/Silent": no success message
};

// The service switch of the command line. Any of "INSTALL", "UNINSTALL",
// "RUNSERVICE", "RESTART" selects service operation unless the switch "P" is
// present too; with several, the first one wins.
ServiceCommandLine parseServiceCommandLine(const std::vector<std::string>& args);

}  // namespace ov::service
