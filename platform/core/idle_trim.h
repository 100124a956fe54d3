#pragma once
// Memory back to the system after bursts.
//
// The allocator gives freed pages back on its own, about a second after
// they were freed (allocator.h). Besides, one thread gives back at once
// what every arena holds freed (a purge, which walks each arena under its
// lock: never per request), at two moments:
// - once the process has been idle for a while after work;
// - about a second after work that held much memory (a large answer, a
//   large request body) ended, whatever light requests keep coming: a busy
//   server is never idle. While such work keeps ending with no second
//   between, a trim still comes every five seconds.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace ov {

// Counts a piece of work (cheap; called for every request).
void noteActivity();

// What one piece of work must have held to count as heavy: its working
// memory (rows, trees) was several times as much.
inline constexpr size_t kHeavyWorkBytes = 256 * 1024;

namespace detail {
void addHeavyWork(size_t bytes);
}

// Called where work that held `bytes` (an answer's buffer, a request body
// with its inflated form and tree) lets them go. Below kHeavyWorkBytes it
// does nothing, so it costs nothing on the small requests' path.
inline void noteHeavyWork(size_t bytes) {
  if (bytes >= kHeavyWorkBytes) detail::addHeavyWork(bytes);
}

// When the trimming thread trims, from the counters it reads at each look;
// apart from the thread, so it can be followed step by step.
class TrimRule {
 public:
  using Clock = std::chrono::steady_clock;
  // `idleFor`: no work at all for that long after work. `afterHeavy`: no
  // heavy work ended for that long after heavy work, or heavy work ending
  // for five times that long. So the heavy rule trims once per `afterHeavy`
  // at most.
  // The counters start from the values given: what came before is not work.
  TrimRule(std::chrono::milliseconds idleFor, std::chrono::milliseconds afterHeavy, Clock::time_point now,
           uint64_t activity = 0, uint64_t heavyBytes = 0);
  // One look: the work counted and the heavy bytes noted so far (both only
  // grow). True when a trim is due now; it is then taken as done.
  bool look(Clock::time_point now, uint64_t activity, uint64_t heavyBytes);

 private:
  const std::chrono::milliseconds idleFor_;
  const std::chrono::milliseconds afterHeavy_;
  uint64_t seenActivity_;
  uint64_t seenHeavy_;
  Clock::time_point lastWork_;
  bool worked_ = false;
  bool heavy_ = false;  // heavy work ended since the last trim
  Clock::time_point heavyFirst_;
  Clock::time_point heavyLast_;
};

// Starts the trimming thread once (later calls do nothing), with the rule
// above.
void startIdleTrim(std::chrono::milliseconds idleFor,
                   std::chrono::milliseconds afterHeavy = std::chrono::seconds(1));

// The trims the trimming thread has made so far.
uint64_t trimsByThread();

}  // namespace ov
