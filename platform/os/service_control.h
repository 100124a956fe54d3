#pragma once
// Starting, stopping and querying system services. Callers speak the
// Windows service-state numbers, so the systemd states are mapped to them.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ov {

namespace service_state {
inline constexpr int kManagerUnavailable = -2;  // the service manager cannot be reached
inline constexpr int kMissing = -1;             // no such service
inline constexpr int kUnknown = 0;              // the state cannot be read
inline constexpr int kStopped = 1;
inline constexpr int kStartPending = 2;
inline constexpr int kStopPending = 3;
inline constexpr int kRunning = 4;
inline constexpr int kContinuePending = 5;
inline constexpr int kPausePending = 6;
inline constexpr int kPaused = 7;
}  // namespace service_state

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  // Ask for the start or stop and return without waiting for it.
  virtual void start(const std::string& name) = 0;
  virtual void stop(const std::string& name) = 0;
  // One of the service_state numbers.
  virtual int status(const std::string& name) = 0;
};

// systemd through the systemctl tool (its path can be changed for tests).
class SystemctlServiceControl : public ServiceControl {
 public:
  explicit SystemctlServiceControl(std::string program = "systemctl") : program_(std::move(program)) {}
  void start(const std::string& name) override;
  void stop(const std::string& name) override;
  int status(const std::string& name) override;

 private:
  std::string program_;
};

// In-memory services for tests: start/stop change the state at once and are recorded.
class FakeServiceControl : public ServiceControl {
 public:
  void setState(const std::string& name, int state);
  void start(const std::string& name) override;
  void stop(const std::string& name) override;
  int status(const std::string& name) override;
  // "start NAME" / "stop NAME", in order.
  std::vector<std::string> calls() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> states_;
  std::vector<std::string> calls_;
};

// The process-wide service control: systemctl unless replaced (tests).
std::shared_ptr<ServiceControl> serviceControl();
void setServiceControl(std::shared_ptr<ServiceControl> control);

}  // namespace ov
