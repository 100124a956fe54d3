#pragma once
// Installing the program as a systemd service: the unit file and the
// systemctl calls that enable, disable and restart it. systemctl runs
// through a CommandRunner (arguments passed as they are, no shell), so tests
// can record the calls instead.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/os/process.h"

namespace ov::service {

struct ServiceDescription {
  std::string name;         // unit name without ".service"
  std::string description;  // shown by systemctl status
  std::string executable;   // absolute path of the program
  std::vector<std::string> arguments{"-runservice"};
  std::string workingDirectory;  // absolute
  // Extra environment of the service, "NAME=value" entries.
  std::vector<std::string> environment;
  // The service's open-file limit (LimitNOFILE); 0 leaves systemd's default.
  size_t openFiles = 0;
};

// Runs one program with its arguments and waits for it.
using CommandRunner = std::function<ProcessResult(const std::string& program, const std::vector<std::string>& args)>;

// runProcess with a time-out long enough for a service to stop.
CommandRunner defaultCommandRunner();

// Whether the name can serve as a unit name (letters, digits, ":_.-@", not
// starting with "-").
bool validUnitName(const std::string& name);

// The unit file text. Throws std::invalid_argument for a bad name, a
// relative path or a value holding a line break.
std::string systemdUnitText(const ServiceDescription& d);

class SystemdInstaller {
 public:
  SystemdInstaller(std::string unitDirectory, CommandRunner runner, std::string systemctl = "systemctl");

  // "<dir>/<name>.service".
  std::string unitPath(const std::string& name) const;
  // Writes the unit (replacing an older one), reloads systemd and enables
  // the unit. Throws std::runtime_error naming the step that failed.
  void install(const ServiceDescription& d);
  // Stops and disables the unit, removes its file and reloads systemd.
  // Throws std::runtime_error when the unit is not installed or a step fails.
  void uninstall(const std::string& name);
  // Throws std::runtime_error when systemctl refuses.
  void restart(const std::string& name);

 private:
  void systemctl(const std::vector<std::string>& args);

  std::string unitDirectory_;
  CommandRunner runner_;
  std::string systemctl_;
};

}  // namespace ov::service
