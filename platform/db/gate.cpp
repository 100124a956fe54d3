#include "platform/db/gate.h"

#include <atomic>
#include <string>

#include "platform/db/db_error.h"

namespace ov::db {
namespace {
using Clock = std::chrono::steady_clock;
std::atomic<Clock::rep> gLastAnswer{0};
}  // namespace

void noteDatabaseAnswer() {
  // Written by every call of every thread: stored only when it moves on by
  // a millisecond, so the line is mostly read.
  const Clock::rep now = Clock::now().time_since_epoch().count();
  constexpr Clock::rep kStep = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(1)).count();
  if (now - gLastAnswer.load(std::memory_order_relaxed) >= kStep) gLastAnswer.store(now, std::memory_order_relaxed);
}

Clock::time_point lastDatabaseAnswer() {
  return Clock::time_point(Clock::duration(gLastAnswer.load(std::memory_order_relaxed)));
}

Gate::Gate(GateOptions options)
    : ov::Gate(options, [](const Refusal& r) {
        if (r.stalled)
          throw DbUnavailable("O banco de dados não devolveu nenhuma das " + std::to_string(r.options.places) +
                              " conexões em uso.");
        throw DbUnavailable("Nenhuma conexão com o banco de dados ficou livre em " +
                            std::to_string(r.options.wait.count() / 1000) + " s.");
      }, &lastDatabaseAnswer) {}

}  // namespace ov::db
