/*
 * Builds the text of a systemd service unit and installs, removes or restarts that unit. The
 * values of a description are checked and escaped while the text is built, so a bad one throws
 * before install() touches the disk. Each systemctl call goes through the injected runner, and one
 * private method turns a failed start, a time-out or a non-zero exit code into a
 * std::runtime_error that names the command line. A failed step ends the operation there; earlier
 * steps are not undone.
 */
#include "platform/service/systemd_unit.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace ov::service {
namespace fs = std::filesystem;
namespace {

// A line break inside a value would end its directive and begin another one in the unit file. Tabs
// are refused too, while bytes from 0x80 up pass, so UTF-8 text is accepted.
void requireOneLine(const std::string& what, const std::string& value) {
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7f) throw std::invalid_argument(what + " holds a control character");
}

void requireAbsolute(const std::string& what, const std::string& path) {
  if (path.empty() || path.front() != '/') throw std::invalid_argument(what + " must be an absolute path: " + path);
  requireOneLine(what, path);
}

// systemd expands "%" specifiers in every value.
std::string escapeSpecifiers(const std::string& v) {
  // "50% load" becomes "50%% load", which systemd reads back as "50% load".
  std::string out;
  for (char c : v) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// One word of ExecStart or Environment: double-quoted, with "\" and the
// quote escaped; ExecStart also expands "$", which doubles.
std::string quoted(const std::string& v, bool dollar) {
  // With dollar set, a"b$c becomes "a\"b$$c". Environment= does not expand "$", so a doubled one
  // would stay in the value there.
  std::string out = "\"";
  for (char c : v) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%') out += '%';
    if (dollar && c == '$') out += '$';
    out += c;
  }
  return out + "\"";
}

std::string unitFile(const std::string& name) { return name + ".service"; }

}  // namespace

CommandRunner defaultCommandRunner() {
  return [](const std::string& program, const std::vector<std::string>& args) {
    // systemd by default gives a stopping service 90 seconds before it kills it, so the usual 30
    // would give up too early on a restart or a "disable --now".
    return runProcess(program, args, std::chrono::seconds(120));
  };
}

bool validUnitName(const std::string& name) {
  // With ".service" added a name reaches at most 208 characters, below systemd's limit of 255.
  if (name.empty() || name.size() > 200 || name.front() == '-') return false;
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':' || c == '@')) return false;
  return true;
}

std::string systemdUnitText(const ServiceDescription& d) {
  if (!validUnitName(d.name)) throw std::invalid_argument("invalid service name: " + d.name);
  requireOneLine("the description", d.description);
  requireAbsolute("the program", d.executable);
  requireAbsolute("the working directory", d.workingDirectory);
  std::string exec = quoted(d.executable, true);
  for (const auto& a : d.arguments) {
    requireOneLine("an argument", a);
    exec += ' ';
    exec += quoted(a, true);
  }
  std::string t;
  t += "[Unit]\n";
  t += "Description=" + escapeSpecifiers(d.description) + "\n";
  // After= only sets the order; Wants= is what pulls the target in, so both are needed.
  t += "After=network-online.target\n";
  t += "Wants=network-online.target\n";
  t += "\n[Service]\n";
  t += "Type=simple\n";
  t += "ExecStart=" + exec + "\n";
  // Not quoted, unlike ExecStart: the path runs to the end of the line, so blanks in it need no
  // care.
  t += "WorkingDirectory=" + escapeSpecifiers(d.workingDirectory) + "\n";
  for (const auto& e : d.environment) {
    requireOneLine("an environment entry", e);
    if (e.find('=') == std::string::npos) throw std::invalid_argument("environment entry without '=': " + e);
    t += "Environment=" + quoted(e, false) + "\n";
  }
  if (d.openFiles > 0) t += "LimitNOFILE=" + std::to_string(d.openFiles) + "\n";
  // A clean exit is final; after a failure systemd waits five seconds and starts the program
  // again.
  t += "Restart=on-failure\n";
  t += "RestartSec=5\n";
  t += "\n[Install]\n";
  t += "WantedBy=multi-user.target\n";
  return t;
}

SystemdInstaller::SystemdInstaller(std::string unitDirectory, CommandRunner runner, std::string systemctl)
    : unitDirectory_(std::move(unitDirectory)), runner_(std::move(runner)), systemctl_(std::move(systemctl)) {}

std::string SystemdInstaller::unitPath(const std::string& name) const {
  return (fs::path(unitDirectory_) / unitFile(name)).string();
}

void SystemdInstaller::systemctl(const std::vector<std::string>& args) {
  // The joined line is for error messages only; the runner gets the arguments as a list.
  std::string line = systemctl_;
  for (const auto& a : args) line += " " + a;
  ProcessResult r;
  try {
    r = runner_(systemctl_, args);
  } catch (const std::exception& e) {
    throw std::runtime_error(line + ": " + e.what());
  }
  // Tested before the exit code, because a killed process also reports -1 and would otherwise be
  // described as a plain failure.
  if (r.timedOut) throw std::runtime_error(line + ": no answer in time");
  if (r.exitCode != 0) throw std::runtime_error(line + ": failed with exit code " + std::to_string(r.exitCode));
}

void SystemdInstaller::install(const ServiceDescription& d) {
  const std::string text = systemdUnitText(d);
  const fs::path target = unitPath(d.name);
  // Kept beside the target, so the rename stays within one file system and replaces an older unit
  // in one step.
  const fs::path temp = target.string() + ".tmp";
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed by hand so that a write error at the last flush, such as a full disk, shows in the
    // stream before the rename.
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      throw std::runtime_error("cannot write " + target.string());
    }
  }
  fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                  ec);
  // Renamed into place so systemd never reads half a unit.
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    throw std::runtime_error("cannot write " + target.string());
  }
  systemctl({"daemon-reload"});
  // Without --now this only arranges the start at boot; the service is not started here.
  systemctl({"enable", "--", unitFile(d.name)});
}

void SystemdInstaller::uninstall(const std::string& name) {
  if (!validUnitName(name)) throw std::invalid_argument("invalid service name: " + name);
  const fs::path target = unitPath(name);
  std::error_code ec;
  if (!fs::exists(target, ec))
    throw std::runtime_error("service " + name + " is not installed (" + target.string() + ")");
  // Stopped first: a service left running after its unit is gone cannot be
  // managed any more.
  systemctl({"disable", "--now", "--", unitFile(name)});
  // remove() returns false with no error when the file is already gone, which is accepted; only a
  // real error throws.
  if (!fs::remove(target, ec) && ec) throw std::runtime_error("cannot remove " + target.string() + ": " + ec.message());
  systemctl({"daemon-reload"});
}

void SystemdInstaller::restart(const std::string& name) {
  if (!validUnitName(name)) throw std::invalid_argument("invalid service name: " + name);
  systemctl({"restart", "--", unitFile(name)});
}

}  // namespace ov::service
