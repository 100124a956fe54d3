#pragma once
// A bound on the threads that may wait on the database at once (see
// platform/core/gate.h): a thread holds a place while it holds a connection,
// and a caller that gets none is refused with DbUnavailable. The database
// is taken to be stalled only while it answers nothing at all: first
// connections that each take many calls (a role granted, say) hold their
// places longer than the stall time, and the database is alive all along.
#include <chrono>

#include "platform/core/gate.h"

namespace ov::db {

// An attach or a call got the database's answer, and when the last did.
void noteDatabaseAnswer();
std::chrono::steady_clock::time_point lastDatabaseAnswer();

using GateOptions = ov::GateOptions;

class Gate : public ov::Gate {
 public:
  explicit Gate(GateOptions options);
};

}  // namespace ov::db
