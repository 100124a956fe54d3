#pragma once
// The watchdog that keeps the suite's update service running: a timer wakes
// it, a thread reads the service's state and starts the service when it is
// not running. Off at process start; Tserver's listen step names the
// service, registers the two routes and starts it when AutoStartGuardian
// is set. An update service that does not exist, or a service manager that
// cannot be asked, is reported once until that changes.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/web/app.h"
#include "server/guardian_timer.h"

namespace ov::THorseGuardian {

inline constexpr std::chrono::milliseconds kFirstInterval{5000};    // first tick after a start
inline constexpr std::chrono::milliseconds kLaterInterval{500000};  // later ticks
inline constexpr int kStartWaitMs = 2000;                           // pause after starting the service

// Interval 5000 ms after a stop (or at process start), else 500000 ms; the
// timer runs and the watchdog is no longer stopped.
bool doStartGuardian();
// The next start uses the short interval; the timer stops.
bool doStopGuardian();
// The timer's tick: the check runs on a thread of its own.
void onGuardian();

// GET "/startGuardian" and GET "/stopGuardian".
void startGuardian(web::Request& Req, web::Response& Res);
void stopGuardian(web::Request& Req, web::Response& Res);
// Registers GET "/stopGuardian" then GET "/startGuardian", no base path.
void Registry();
// Stops the timer and releases it.
void finalize();

void setWatchedServiceName(const std::string& name);
std::string watchedServiceName();
bool isStopped();

// What the watchdog runs on; tests put a ManualTimer and an inline runner.
struct Environment {
  std::shared_ptr<PeriodicTimer> timer;                      // null: a ThreadTimer
  std::function<void(std::function<void()>)> runWork;        // null: a detached thread
  int startWaitMs = kStartWaitMs;
};
// Replaces the environment and returns the watchdog to its process-start
// state (stopped, short first interval).
void setEnvironment(Environment env);

}  // namespace ov::THorseGuardian
