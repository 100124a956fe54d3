#include "platform/core/bounded_call.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/call_stop.h"

namespace ov {
namespace {

struct Calls {
  std::mutex mutex;
  std::condition_variable changed;  // a call ended, or a stop widened
  std::map<uint64_t, std::thread> running;
  std::vector<std::thread> ended;  // still to be joined
  uint64_t next = 0;
};

// Never destroyed: a call's thread may still run while the process ends.
Calls& calls() {
  static Calls* c = [] {
    auto* made = new Calls;
    onEndCalls([made] {
      std::lock_guard lock(made->mutex);
      made->changed.notify_all();
    });
    return made;
  }();
  return *c;
}

void joinEnded(Calls& c) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(c.mutex);
    ended.swap(c.ended);
  }
  for (auto& t : ended) t.join();
}

}  // namespace

BoundedWait runBounded(std::function<void()> call, std::function<void()> abandoned,
                       std::chrono::steady_clock::time_point deadline) {
  if (callEnded()) return BoundedWait::EndedByStop;
  Calls& c = calls();
  joinEnded(c);
  struct State {
    bool finished = false;
    bool abandoned = false;
  };
  auto state = std::make_shared<State>();
  std::unique_lock lock(c.mutex);
  const uint64_t id = c.next++;
  // Registered before its body can end: the body takes the same lock.
  c.running.emplace(id, std::thread([&c, id, state, call = std::move(call), abandoned = std::move(abandoned)] {
    try {
      call();
    } catch (...) {
    }
    bool left;
    {
      std::lock_guard done(c.mutex);
      state->finished = true;
      left = state->abandoned;
      c.changed.notify_all();
    }
    if (left && abandoned) {
      try {
        abandoned();
      } catch (...) {
      }
    }
    // Only now, once nothing of it is left to run, may the process end.
    std::lock_guard done(c.mutex);
    auto self = c.running.find(id);
    c.ended.push_back(std::move(self->second));
    c.running.erase(self);
    c.changed.notify_all();
  }));
  bool stopped = false;
  while (!state->finished) {
    // Checked under the lock that the stop's wake-up takes: never missed.
    if (callEnded()) {
      stopped = true;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    c.changed.wait_until(lock, std::min(deadline, now + std::chrono::seconds(1)));
  }
  if (state->finished) return BoundedWait::Finished;
  state->abandoned = true;
  return stopped ? BoundedWait::EndedByStop : BoundedWait::TimedOut;
}

size_t boundedCallsRunning() {
  Calls& c = calls();
  std::lock_guard lock(c.mutex);
  return c.running.size();
}

bool joinBoundedCalls(std::chrono::milliseconds wait) {
  Calls& c = calls();
  bool none;
  {
    std::unique_lock lock(c.mutex);
    none = c.changed.wait_for(lock, wait, [&] { return c.running.empty(); });
  }
  joinEnded(c);
  return none;
}

}  // namespace ov
