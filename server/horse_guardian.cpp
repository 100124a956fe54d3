#include "server/horse_guardian.h"

#include <mutex>

#include "foundation/logging/logs.h"
#include "foundation/process/server_config.h"
#include "foundation/process/system.h"
#include "platform/core/background_threads.h"
#include "platform/core/json.h"
#include "platform/os/service_control.h"
#include "server/horse.h"

namespace ov::THorseGuardian {
namespace {

// One lock orders every change of the flags and the timer, so a stop can
// never be undone by a check that was already running.
struct State {
  std::mutex mutex;
  bool stopped = true;
  bool shortFirstInterval = true;
  std::string watched;
  std::shared_ptr<PeriodicTimer> timer;
  std::function<void(std::function<void()>)> runWork;
  int startWaitMs = kStartWaitMs;
  // The absence (no such unit, no service manager) last reported; 0 while
  // the service is there.
  int reportedAbsence = 0;
};

// Never destroyed: a check thread may still finish while the process ends.
State& state() {
  static State* s = new State;
  return *s;
}

void log(Tlogs items) { TLibFunctions::PrintLogs(items, true); }

// With the lock held.
std::shared_ptr<PeriodicTimer>& timerLocked(State& s) {
  if (!s.timer) {
    s.timer = std::make_shared<ThreadTimer>();
    s.timer->setOnTimer(onGuardian);
  }
  return s.timer;
}

void startLocked(State& s) {
  auto& t = timerLocked(s);
  t->setInterval(s.shortFirstInterval ? kFirstInterval : kLaterInterval);
  t->setOnTimer(onGuardian);
  t->setEnabled(true);
  s.stopped = false;
}

void stopLocked(State& s) {
  s.shortFirstInterval = true;
  s.stopped = true;
  if (s.timer) s.timer->setEnabled(false);
}

// A service that does not exist, or a manager that cannot be asked, is not
// "started": said once, plainly, until the state changes.
void reportAbsence(const std::string& watched, int32_t status) {
  auto& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (s.reportedAbsence == status) return;
    s.reportedAbsence = status;
  }
  log({"[THorseGuardian.onGuardian:004]",
       status == service_state::kMissing
           ? "Serviço de atualização " + watched + " não está instalado neste computador: não será iniciado."
           : "Gerenciador de serviços indisponível: o serviço de atualização " + watched +
                 " não pode ser verificado nem iniciado."});
}

void check(const std::string& watched, int startWaitMs) {
  auto& s = state();
  try {
    const int32_t status = TLibFunctions::GetStatusWinService(watched, "");
    const bool absent = status == service_state::kMissing || status == service_state::kManagerUnavailable;
    if (!absent) {
      std::lock_guard lock(s.mutex);
      s.reportedAbsence = 0;
    }
    if (status != service_state::kRunning) {
      try {
        TLibFunctions::StartWinService(watched, startWaitMs);
        if (absent)
          reportAbsence(watched, status);
        else
          log({"[THorseGuardian.onGuardian:001]", "Service Started: " + watched, "Status:", status});
      } catch (const std::exception& e) {
        log({"[THorseGuardian.onGuardian:002]", "Failed Start Service: " + watched, e.what()});
      }
    }
  } catch (const std::exception& e) {
    log({"[THorseGuardian.onGuardian:003]", "Failed Start Service: " + watched, e.what()});
  }
  // The timer runs again (500000 ms) unless a stop came in meanwhile: a stop
  // is for good until the next start.
  std::lock_guard lock(s.mutex);
  if (!s.stopped) startLocked(s);
}

}  // namespace

bool doStartGuardian() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  startLocked(s);
  return true;
}

bool doStopGuardian() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  stopLocked(s);
  return true;
}

void onGuardian() {
  auto& s = state();
  std::string watched;
  std::function<void(std::function<void()>)> runWork;
  int wait;
  {
    std::lock_guard lock(s.mutex);
    s.shortFirstInterval = false;
    try {
      if (!s.stopped && s.timer) s.timer->setEnabled(false);
    } catch (const std::exception& e) {
      log({"[THorseGuardian.onGuardian]", "Failed Start Service: " + ServerConfig().ServiceName, e.what()});
    }
    watched = s.watched;
    runWork = s.runWork;
    wait = s.startWaitMs;
  }
  auto work = [watched, wait] { check(watched, wait); };
  try {
    if (runWork)
      runWork(std::move(work));
    else
      backgroundThreads().start(std::move(work));
  } catch (const std::exception& e) {
    log({"[THorseGuardian.onGuardian:003]", "Failed Start Service: " + watched, e.what()});
  }
}

void startGuardian(web::Request&, web::Response& Res) {
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.shortFirstInterval = true;
    startLocked(s);
  }
  Json body;
  body["status"] = true;
  body["message"] = "Guardian started.";
  Res.sendJson(body, 200);
}

void stopGuardian(web::Request&, web::Response& Res) {
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    stopLocked(s);
  }
  Json body;
  body["status"] = true;
  body["message"] = "Guardian stoped.";
  Res.sendJson(body, 200);
}

void Registry() {
  Horse().get("/stopGuardian", stopGuardian);
  Horse().get("/startGuardian", startGuardian);
}

void finalize() {
  std::shared_ptr<PeriodicTimer> old;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    stopLocked(s);
    old = std::move(s.timer);
  }
  // Released outside the lock: a tick in progress may be waiting for it.
  old.reset();
}

void setWatchedServiceName(const std::string& name) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.watched = name;
}

std::string watchedServiceName() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.watched;
}

bool isStopped() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.stopped;
}

void setEnvironment(Environment env) {
  std::shared_ptr<PeriodicTimer> old;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    stopLocked(s);
    old = std::move(s.timer);
    s.timer = std::move(env.timer);
    if (s.timer) {
      s.timer->setEnabled(false);
      s.timer->setOnTimer(onGuardian);
    }
    s.runWork = std::move(env.runWork);
    s.startWaitMs = env.startWaitMs;
    s.reportedAbsence = 0;
  }
  old.reset();
}

}  // namespace ov::THorseGuardian
