#include "platform/core/call_stop.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/core/gate.h"

namespace ov {
namespace {
std::atomic<int> gScope{static_cast<int>(CallScope::None)};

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
  if (now >= static_cast<int>(scope)) return;
  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard lock(watchers().mutex);
    wakes = watchers().wakes;
  }
  for (auto& wake : wakes) wake();
}

void resumeCalls() { gScope = static_cast<int>(CallScope::None); }

bool callsEnded(bool requestThread) {
  const auto scope = static_cast<CallScope>(gScope.load(std::memory_order_relaxed));
  return scope == CallScope::All || (scope == CallScope::RequestThreads && requestThread);
}

bool callEnded() { return callsEnded(onRequestThread()); }

void onEndCalls(std::function<void()> wake) {
  std::lock_guard lock(watchers().mutex);
  watchers().wakes.push_back(std::move(wake));
}

}  // namespace ov
