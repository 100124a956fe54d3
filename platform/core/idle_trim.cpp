#include "platform/core/idle_trim.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>

#include "platform/core/background_threads.h"

namespace ov {
namespace {
std::atomic<unsigned long> gActivity{0};
std::atomic<bool> gStarted{false};
}  // namespace

void noteActivity() { gActivity.fetch_add(1, std::memory_order_relaxed); }

bool trimFreedMemory() { return malloc_trim(0) != 0; }

void startIdleTrim(std::chrono::milliseconds idleFor) {
  if (gStarted.exchange(true)) return;
  // glibc raises its mapping threshold to the largest block freed so far (up
  // to 32 MB); from then on large request buffers come from the per-thread
  // arenas, whose free top malloc_trim never returns. Fixed thresholds keep
  // large blocks in mappings of their own and let the arenas shrink.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 4 << 20);
  // Ends with the process's own threads.
  backgroundThreads().start([idleFor] {
    using Clock = std::chrono::steady_clock;
    const auto tick = std::max(std::chrono::milliseconds(50), std::min(idleFor / 4, std::chrono::milliseconds(500)));
    unsigned long seen = gActivity.load(std::memory_order_relaxed);
    auto lastWork = Clock::now();
    bool worked = false;
    while (backgroundThreads().sleepFor(tick)) {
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
  });
}

}  // namespace ov
