/*
 * Turns a command line that asks for a service operation into a call on the systemd installer and
 * a process exit code. serviceDescription gathers what the unit needs from the configuration, the
 * running executable and the environment, and runServiceCommand passes it on only for an install.
 * Uninstall and restart work by the service name alone, so the configured name has to be the one
 * the unit was installed under.
 */
#include "server/service_mode.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "foundation/logging/logs.h"
#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "platform/os/program_folder.h"
#include "platform/service/service_command.h"

namespace ov::Tserver {
namespace {

// The kernel's link gives the real path of the running binary, whatever name or relative path
// started it. The fallback joins folder and file name with no separator, so it counts on
// programFolder() ending in a slash.
std::string selfExecutable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? programFolder() + programFileName() : p.string();
}

// "/opt/app//" becomes "/opt/app", while "/" stays as it is because the last character is never
// removed.
std::string withoutTrailingSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

service::ServiceDescription serviceDescription() {
  const auto& c = ServerConfig();
  service::ServiceDescription d;
  d.name = c.ServiceName;
  d.description = "Serviço de integração " + c.ProductId;
  d.executable = selfExecutable();
  d.arguments = {"-runservice"};
  d.workingDirectory = withoutTrailingSlash(programFolder());
  // A program folder chosen apart from the executable's must reach the
  // service too, or it would read another "Rerazera.ini".
  if (const char* home = std::getenv("OMBRIAL_HOME"); home && *home)
    d.environment.push_back(std::string("OMBRIAL_HOME=") + home);
  // systemd's default soft limit (1,024 files) holds fewer than the 1,000
  // connections and the server's own files; this holds them with room.
  d.openFiles = 4096;
  return d;
}

std::string systemdUnitDirectory() {
  // Where "-install" writes the unit file.
  return Settings::get("SystemdUnitDir", "/etc/systemd/system");
}

std::optional<int> runServiceCommand(const std::vector<std::string>& args, const service::CommandRunner& runner) {
  using service::ServiceCommand;
  const auto cmd = service::parseServiceCommandLine(args);
  // Nothing is answered before the configuration is read or an installer made, so an ordinary
  // start goes on untouched.
  if (cmd.command == ServiceCommand::kNone || cmd.command == ServiceCommand::kRunService) return std::nullopt;
  const std::string name = ServerConfig().ServiceName;
  service::SystemdInstaller installer(systemdUnitDirectory(), runner);
  std::string done;
  try {
    switch (cmd.command) {
      case ServiceCommand::kInstall:
        installer.install(serviceDescription());
        done = "Service " + name + " installed (" + installer.unitPath(name) + ").";
        break;
      case ServiceCommand::kUninstall:
        installer.uninstall(name);
        done = "Service " + name + " uninstalled.";
        break;
      // Only restart can arrive here: the early return above took the other two commands.
      default:
        installer.restart(name);
        done = "Service " + name + " restarted.";
        break;
    }
  } catch (const std::exception& e) {
    // Failures are printed even in silent mode; only the success line below depends on it.
    TLibFunctions::PrintLogs({"[Tserver.runApplication:]", e.what()}, true);
    std::printf("%s\n", e.what());
    std::fflush(stdout);
    return 1;
  }
  TLibFunctions::PrintLogs({"[Tserver.runApplication:]", done}, true);
  if (!cmd.silent) {
    std::printf("%s\n", done.c_str());
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace ov::Tserver
