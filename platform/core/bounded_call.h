#pragma once
// Calls into a library that offers no way to end them: the Firebird client's
// attach, once its TCP connection is made, waits for the server's answer for
// ever, and neither a cancel nor the library's own shutdown ends it. Such a
// call runs on a thread of its own; its caller waits for it until a deadline,
// or until a stop ends the calls of the caller's scope
// (platform/core/call_stop.h), and then goes on without it. What the call
// brings once nobody waits is left to `abandoned`, on the call's thread.
//
// Those threads are not in the process's ThreadSet: one may never end. The
// process joins the ones that ended and, when one is still inside its call
// at the very end, leaves without running destructors (see
// joinBoundedCalls).
#include <chrono>
#include <functional>

namespace ov {

enum class BoundedWait {
  Finished,     // the call ran to its end: its results are the caller's
  TimedOut,     // the deadline passed first
  EndedByStop,  // a stop ended the caller's calls first
};

// Runs `call` on a thread of its own and waits for it until `deadline` or a
// stop. Unless it answers Finished, `call` goes on unwatched and
// `abandoned` runs on its thread right after it, instead of the caller using
// what it made. A call in scope of a stop already in force is never started
// (EndedByStop). Throws std::system_error when no thread can be made.
BoundedWait runBounded(std::function<void()> call, std::function<void()> abandoned,
                       std::chrono::steady_clock::time_point deadline);

// Such calls still under way, whether their callers wait or gave up.
size_t boundedCallsRunning();

// Waits up to `wait` for the calls under way to end and joins the threads
// of those that ended; true when none is left. The process's last step: when
// it answers false, a thread is still inside the library and the process
// must end with std::_Exit once everything else is written.
bool joinBoundedCalls(std::chrono::milliseconds wait);

}  // namespace ov
