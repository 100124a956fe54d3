/*
 * Ties the listen step to the watchdog and to two single-worker pools. The customise step passes
 * through one slot guarded by a mutex: setCustomizeStep fills it, and the delayed job of
 * startListenJobs copies it out only after its wait, so a step set during that second is still
 * picked up.
 */
#include "server/listen_tasks.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "foundation/logging/logs.h"
#include "foundation/process/server_config.h"
#include "platform/core/worker_pool.h"
#include "server/horse_guardian.h"

namespace ov::Tserver {
namespace {

std::mutex gStepMutex;
std::function<void()> gCustomizeStep;

}  // namespace

void startGuardianAfterListen() {
  THorseGuardian::setWatchedServiceName(ServerConfig().UpdateServiceName);
  THorseGuardian::Registry();
  if (ServerConfig().AutoStartGuardian) THorseGuardian::doStartGuardian();
}

void startListenJobs() {
  WorkerPools::get("default", 1)->setErrorHandler(
      [](const std::string& pool, const std::string& job, const std::string& message) {
        TLibFunctions::PrintLogs(Tlogs{"O worker [" + pool + "] \"" + job + "\" falhou: " + message}, true);
      });
  WorkerPools::get("customPath", 1)->post(
      [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        std::function<void()> step;
        {
          std::lock_guard lock(gStepMutex);
          step = gCustomizeStep;
        }
        // Called on the copy with the lock released, so a step that itself calls setCustomizeStep
        // does not deadlock.
        if (step) step();
      },
      "customPath");
}

void setCustomizeStep(std::function<void()> step) {
  std::lock_guard lock(gStepMutex);
  gCustomizeStep = std::move(step);
}

}  // namespace ov::Tserver
