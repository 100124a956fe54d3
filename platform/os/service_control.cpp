/*
 * Controls systemd units by running systemctl as a child process and maps the text it prints to
 * Windows service-state numbers. Starting and stopping only queue the job and drop errors, so a
 * caller learns the outcome by asking status() afterwards. The in-memory variant keeps its states
 * and its call record under one mutex. A single shared instance serves the whole process;
 * replacing it leaves the old one alive for whoever still holds its pointer.
 */
#include "platform/os/service_control.h"

#include <cctype>
#include <sstream>

#include "platform/os/process.h"

namespace ov {
namespace {

std::mutex gControlMutex;
std::shared_ptr<ServiceControl> gControl;

// systemd unit names are plain: refuse anything that could read as an option
// or a glob pattern.
bool plausibleUnitName(const std::string& name) {
  if (name.empty() || name.front() == '-' || name.size() > 256) return false;
  // Read as unsigned char because std::isalnum is undefined for negative values. The backslash
  // passes since systemd's own escaped names hold it, as in \x2d for a dash.
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == '@' || c == ':' || c == '\\')) return false;
  return true;
}

}  // namespace

void SystemctlServiceControl::start(const std::string& name) {
  if (!plausibleUnitName(name)) return;
  try {
    // With --no-block the 30 seconds bound only the systemctl call, not the time the service takes
    // to come up.
    runProcess(program_, {"start", "--no-block", "--", name}, std::chrono::seconds(30));
  } catch (const std::exception&) {
    // Like the Windows tool, the outcome is read separately through status().
  }
}

void SystemctlServiceControl::stop(const std::string& name) {
  if (!plausibleUnitName(name)) return;
  try {
    runProcess(program_, {"stop", "--no-block", "--", name}, std::chrono::seconds(30));
  } catch (const std::exception&) {
  }
}

int SystemctlServiceControl::status(const std::string& name) {
  using namespace service_state;
  if (!plausibleUnitName(name)) return kMissing;
  ProcessResult r;
  try {
    r = runProcess(program_, {"show", "--property=LoadState,ActiveState", "--", name}, std::chrono::seconds(10));
  } catch (const std::exception&) {
    return kManagerUnavailable;
  }
  // An unknown unit still ends with exit code 0 and is told by its LoadState below, so a failure
  // here is put down to the manager.
  if (r.timedOut || r.exitCode != 0) return kManagerUnavailable;
  std::string loadState, activeState;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    // Matched by prefix, so the order of the two lines does not matter; 10 and 12 are the prefix
    // lengths.
    if (line.rfind("LoadState=", 0) == 0) loadState = line.substr(10);
    if (line.rfind("ActiveState=", 0) == 0) activeState = line.substr(12);
  }
  // Tested first: a unit that is not found also reports "inactive", which would read as stopped.
  if (loadState == "not-found") return kMissing;
  if (activeState == "active" || activeState == "reloading") return kRunning;
  if (activeState == "inactive" || activeState == "failed") return kStopped;
  if (activeState == "activating") return kStartPending;
  if (activeState == "deactivating") return kStopPending;
  return kUnknown;
}

void FakeServiceControl::setState(const std::string& name, int state) {
  std::lock_guard lock(mutex_);
  states_[name] = state;
}

void FakeServiceControl::start(const std::string& name) {
  std::lock_guard lock(mutex_);
  calls_.push_back("start " + name);
  // A unit that does not exist, or a manager that cannot be asked, stays so.
  if (auto it = states_.find(name); it != states_.end() && it->second > service_state::kMissing)
    it->second = service_state::kRunning;
}

void FakeServiceControl::stop(const std::string& name) {
  std::lock_guard lock(mutex_);
  calls_.push_back("stop " + name);
  if (auto it = states_.find(name); it != states_.end()) it->second = service_state::kStopped;
}

int FakeServiceControl::status(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto it = states_.find(name);
  return it == states_.end() ? service_state::kMissing : it->second;
}

std::vector<std::string> FakeServiceControl::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::shared_ptr<ServiceControl> serviceControl() {
  std::lock_guard lock(gControlMutex);
  // Also runs after setServiceControl(nullptr), which therefore brings the systemctl control back.
  if (!gControl) gControl = std::make_shared<SystemctlServiceControl>();
  return gControl;
}

void setServiceControl(std::shared_ptr<ServiceControl> control) {
  std::lock_guard lock(gControlMutex);
  gControl = std::move(control);
}

}  // namespace ov
