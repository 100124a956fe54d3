#include "platform/core/idle_trim.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace ov {
namespace {
std::atomic<unsigned long> gActivity{0};
std::atomic<bool> gStarted{false};
}  // namespace

void noteActivity() { gActivity.fetch_add(1, std::memory_order_relaxed); }

bool trimFreedMemory() { return malloc_trim(0) != 0; }

void startIdleTrim(std::chrono::milliseconds idleFor) {
  if (gStarted.exchange(true)) return;
  std::thread([idleFor] {
    using Clock = std::chrono::steady_clock;
    const auto tick = std::max(std::chrono::milliseconds(50), std::min(idleFor / 4, std::chrono::milliseconds(500)));
    unsigned long seen = gActivity.load(std::memory_order_relaxed);
    auto lastWork = Clock::now();
    bool worked = false;
    for (;;) {
      std::this_thread::sleep_for(tick);
      const unsigned long now = gActivity.load(std::memory_order_relaxed);
      if (now != seen) {
        seen = now;
        lastWork = Clock::now();
        worked = true;
      } else if (worked && Clock::now() - lastWork >= idleFor) {
        trimFreedMemory();
        worked = false;
      }
    }
  }).detach();
}

}  // namespace ov
