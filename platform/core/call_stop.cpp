/*
 * Keeps one process-wide stop level and decides, per thread, whether it covers a call. endCalls
 * raises the level before running the registered wakes, so a waiter that wakes and asks callEnded
 * sees the new one.
 */
#include "platform/core/call_stop.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/core/gate.h"

namespace ov {
namespace {
std::atomic<int> gScope{static_cast<int>(CallScope::None)};
thread_local bool tEndedByOwner = false;

struct Watchers {
  std::mutex mutex;
  std::vector<std::function<void()>> wakes;
};
// Never destroyed: a watcher may be told while the process ends.
Watchers& watchers() {
  static Watchers* w = new Watchers;
  return *w;
}
}  // namespace

void endCalls(CallScope scope) {
  int now = gScope.load();
  while (now < static_cast<int>(scope) && !gScope.compare_exchange_weak(now, static_cast<int>(scope))) {
  }
  // A failed exchange reloads now, but a successful one leaves the old, lower value. So only the
  // thread that widened the scope goes on to the wakes.
  if (now >= static_cast<int>(scope)) return;
  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard lock(watchers().mutex);
    // Copied so that the wakes run unlocked and may take locks of their own.
    wakes = watchers().wakes;
  }
  for (auto& wake : wakes) wake();
}

void resumeCalls(CallScope scope) {
  int expected = static_cast<int>(scope);
  gScope.compare_exchange_strong(expected, static_cast<int>(CallScope::None));
}

bool callsEnded(bool requestThread, bool endedByOwner) {
  const auto scope = static_cast<CallScope>(gScope.load(std::memory_order_relaxed));
  if (scope == CallScope::RequestThreads) return requestThread;
  // Under All, a request thread is ended even if its owner flag is set.
  return scope == CallScope::All && (requestThread || !endedByOwner);
}

bool callEnded() { return callsEnded(onRequestThread(), CallsEndedByOwner::onThisThread()); }

void onEndCalls(std::function<void()> wake) {
  std::lock_guard lock(watchers().mutex);
  watchers().wakes.push_back(std::move(wake));
}

// Keeping the previous value lets guards nest on one thread.
CallsEndedByOwner::CallsEndedByOwner() : previous_(tEndedByOwner) { tEndedByOwner = true; }
CallsEndedByOwner::~CallsEndedByOwner() { tEndedByOwner = previous_; }
bool CallsEndedByOwner::onThisThread() { return tEndedByOwner; }

}  // namespace ov
