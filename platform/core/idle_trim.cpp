#include "platform/core/idle_trim.h"

#include <algorithm>
#include <atomic>

#include "platform/core/allocator.h"
#include "platform/core/background_threads.h"

namespace ov {
namespace {
std::atomic<uint64_t> gActivity{0};
std::atomic<uint64_t> gHeavyBytes{0};
std::atomic<uint64_t> gTrims{0};
std::atomic<bool> gStarted{false};
}  // namespace

void noteActivity() { gActivity.fetch_add(1, std::memory_order_relaxed); }

void detail::addHeavyWork(size_t bytes) { gHeavyBytes.fetch_add(bytes, std::memory_order_relaxed); }

uint64_t trimsByThread() { return gTrims.load(std::memory_order_relaxed); }

TrimRule::TrimRule(std::chrono::milliseconds idleFor, std::chrono::milliseconds afterHeavy, Clock::time_point now,
                   uint64_t activity, uint64_t heavyBytes)
    : idleFor_(idleFor),
      afterHeavy_(afterHeavy),
      seenActivity_(activity),
      seenHeavy_(heavyBytes),
      lastWork_(now),
      heavyFirst_(now),
      heavyLast_(now) {}

bool TrimRule::look(Clock::time_point now, uint64_t activity, uint64_t heavyBytes) {
  if (activity != seenActivity_) {
    seenActivity_ = activity;
    lastWork_ = now;
    worked_ = true;
  }
  if (heavyBytes != seenHeavy_) {
    if (!heavy_) heavyFirst_ = now;
    heavy_ = true;
    seenHeavy_ = heavyBytes;
    heavyLast_ = now;
  }
  const bool idle = worked_ && now - lastWork_ >= idleFor_;
  // Heavy work that keeps ending never leaves a quiet spell: it is trimmed
  // after a while all the same, still far from once per request.
  const bool afterHeavy = heavy_ && (now - heavyLast_ >= afterHeavy_ || now - heavyFirst_ >= 5 * afterHeavy_);
  if (!idle && !afterHeavy) return false;
  // One trim gives back whatever was freed before it, by either kind of work.
  worked_ = false;
  heavy_ = false;
  return true;
}

void startIdleTrim(std::chrono::milliseconds idleFor, std::chrono::milliseconds afterHeavy) {
  if (gStarted.exchange(true)) return;
  // Work noted from here on counts, however late the thread starts.
  TrimRule rule(idleFor, afterHeavy, TrimRule::Clock::now(), gActivity.load(std::memory_order_relaxed),
                gHeavyBytes.load(std::memory_order_relaxed));
  // Ends with the process's own threads.
  backgroundThreads().start([idleFor, afterHeavy, rule]() mutable {
    using Clock = TrimRule::Clock;
    const auto tick =
        std::clamp(std::min(idleFor, afterHeavy) / 4, std::chrono::milliseconds(50), std::chrono::milliseconds(250));
    while (backgroundThreads().sleepFor(tick)) {
      if (!rule.look(Clock::now(), gActivity.load(std::memory_order_relaxed),
                     gHeavyBytes.load(std::memory_order_relaxed)))
        continue;
      trimFreedMemory();
      gTrims.fetch_add(1, std::memory_order_relaxed);
    }
  });
}

}  // namespace ov
