#pragma once
// A bound on the threads that may wait on the database at once (see
// platform/core/gate.h): a thread holds a place while it holds a connection,
// and a caller that gets none is refused with DbUnavailable. The database
// is taken to be stalled only while its server sends nothing at all: first
// connections that each take many calls (a role granted, say) hold their
// places longer than the stall time, all the more with a server some way
// off, and the database is alive all along. A server that has lately kept
// a caller waiting for an answer that came (a commit on a busy disk) is
// given that long again, up to kMostPaceAllowance, before its silence counts.
#include <chrono>

#include "platform/core/gate.h"

namespace ov::db {

// The database answered: bytes came on one of its connections
// (client_socket.h), or an attach or a call ended; and when it last did.
// `waited`: how long the caller had waited for this answer, when known.
void noteDatabaseAnswer(std::chrono::steady_clock::duration waited = {});
std::chrono::steady_clock::time_point lastDatabaseAnswer();

// The longest a caller waited for an answer that came, within the last
// minute; and how much of it the gate allows the database beyond its stall
// time. A frozen server is then still told within a few seconds.
std::chrono::steady_clock::duration recentAnswerWait();
inline constexpr std::chrono::milliseconds kMostPaceAllowance{3000};

using GateOptions = ov::GateOptions;

class Gate : public ov::Gate {
 public:
  explicit Gate(GateOptions options);
};

}  // namespace ov::db
