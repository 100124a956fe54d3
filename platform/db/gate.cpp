#include "platform/db/gate.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "platform/db/db_error.h"

namespace ov::db {
namespace {
using Clock = std::chrono::steady_clock;
std::atomic<Clock::rep> gLastAnswer{0};

// Waits shorter than this tell nothing of the database's pace, and are never
// worth the lock.
constexpr std::chrono::milliseconds kPaceFrom{50};
constexpr std::chrono::seconds kPaceKept{60};
std::mutex gPaceMutex;
Clock::duration gSlowest{};
Clock::time_point gSlowestAt{};
}  // namespace

void noteDatabaseAnswer(Clock::duration waited) {
  const auto at = Clock::now();
  if (waited >= kPaceFrom) {
    std::lock_guard lock(gPaceMutex);
    if (waited >= gSlowest || at - gSlowestAt > kPaceKept) {
      gSlowest = waited;
      gSlowestAt = at;
    }
  }
  // Written by every call of every thread: stored only when it moves on by
  // a millisecond, so the line is mostly read.
  const Clock::rep now = at.time_since_epoch().count();
  constexpr Clock::rep kStep = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(1)).count();
  if (now - gLastAnswer.load(std::memory_order_relaxed) >= kStep) gLastAnswer.store(now, std::memory_order_relaxed);
}

Clock::time_point lastDatabaseAnswer() {
  return Clock::time_point(Clock::duration(gLastAnswer.load(std::memory_order_relaxed)));
}

Clock::duration recentAnswerWait() {
  const auto now = Clock::now();
  std::lock_guard lock(gPaceMutex);
  return now - gSlowestAt > kPaceKept ? Clock::duration{} : gSlowest;
}

Gate::Gate(GateOptions options)
    : ov::Gate(options, [](const Refusal& r) {
        if (r.stalled)
          throw DbUnavailable("O banco de dados não devolveu nenhuma das " + std::to_string(r.options.places) +
                              " conexões em uso.");
        throw DbUnavailable("Nenhuma conexão com o banco de dados ficou livre em " +
                            std::to_string(r.options.wait.count() / 1000) + " s.");
      }, [] { return lastDatabaseAnswer() + std::min<Clock::duration>(recentAnswerWait(), kMostPaceAllowance); }) {}

}  // namespace ov::db
