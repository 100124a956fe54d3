/*
 * Reduces the argument list to one service command and a silent flag in a single pass, ignoring
 * whatever it does not recognize.
 */
#include "platform/service/service_command.h"

#include <strings.h>

namespace ov::service {

ServiceCommandLine parseServiceCommandLine(const std::vector<std::string>& args) {
  ServiceCommandLine out;
  bool desktop = false;
  static const struct {
    const char* name;
    ServiceCommand command;
  } kSwitches[] = {{"INSTALL", ServiceCommand::kInstall},
                   {"UNINSTALL", ServiceCommand::kUninstall},
                   {"RUNSERVICE", ServiceCommand::kRunService},
                   {"RESTART", ServiceCommand::kRestart}};
  for (const auto& a : args) {
    // Just one prefix character is taken off, so "--install" is compared as "-install" and matches
    // nothing.
    if (a.size() < 2 || (a[0] != '-' && a[0] != '/')) continue;
    const char* s = a.c_str() + 1;
    if (strcasecmp(s, "P") == 0) desktop = true;
    if (strcasecmp(s, "SILENT") == 0) out.silent = true;
    for (const auto& sw : kSwitches)
      if (out.command == ServiceCommand::kNone && strcasecmp(s, sw.name) == 0) out.command = sw.command;
  }
  // Decided after the loop so that the position of "P" does not matter: "-p -install" and
  // "-install -p" both give kNone.
  if (desktop) out.command = ServiceCommand::kNone;
  return out;
}

}  // namespace ov::service
