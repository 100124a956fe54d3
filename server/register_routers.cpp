/*
 * Holds callbacks that other code registers, and runs them at start-up and on destroy. One mutex
 * guards all the slots; each runner copies its callbacks under the lock and calls them after
 * releasing it, so a callback may register another without deadlock, but the pass already running
 * does not see it.
 */
#include "server/register_routers.h"

#include <array>
#include <mutex>
#include <vector>

#include "foundation/process/server_config.h"

namespace ov::TRegisterRouters {
namespace {
std::mutex gMutex;
std::array<Registrar, kPositions + 1> gRegistrars;
Registrar gEsfinge;
std::vector<Registrar> gStopHooks;
}  // namespace

void setRegistrar(int position, Registrar registrar) {
  std::lock_guard lock(gMutex);
  // Slot 0 stays empty because positions start at 1. A position outside 1 to 17 is ignored, and a
  // second call for the same position replaces the first.
  if (position >= 1 && position <= kPositions) gRegistrars[position] = std::move(registrar);
}

void setEsfingeConfigRegistrar(Registrar registrar) {
  std::lock_guard lock(gMutex);
  gEsfinge = std::move(registrar);
}

void runEsfingeConfigRegistrar() {
  Registrar r;
  {
    std::lock_guard lock(gMutex);
    r = gEsfinge;
  }
  if (r) r();
}

void setConfigSystem() {
  auto& c = ServerConfig();
  c.ProductId = "OMBRIAL_VORLA";
  c.SystemId = 4;
  c.Port = 20040;
  c.UpdatePort = 30040;
  c.UpdateServiceName = c.ProductId + "_UPDATE_" + "30040";
}

void Registry() {
  std::array<Registrar, kPositions + 1> copy;
  {
    std::lock_guard lock(gMutex);
    copy = gRegistrars;
  }
  for (int i = 1; i <= kPositions; ++i)
    if (copy[i]) copy[i]();
}

void addStopHook(Registrar hook) {
  std::lock_guard lock(gMutex);
  gStopHooks.push_back(std::move(hook));
}

void AfterStart() {}

void onDestroy() {
  std::vector<Registrar> hooks;
  {
    std::lock_guard lock(gMutex);
    hooks = gStopHooks;
  }
  for (auto& hook : hooks)
    if (hook) hook();
}

}  // namespace ov::TRegisterRouters
