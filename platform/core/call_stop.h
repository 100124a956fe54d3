#pragma once
// Long calls (to outside services, to the database) at a stop. While the
// listener stops, the calls of its request threads are ended; while the
// process stops its own work, every call but those of threads whose owner
// ends them itself (CallsEndedByOwner). A call made in scope fails at once,
// and one in flight is cut short within about a second
// (platform/net/http_client.cpp, platform/db/call_watch.cpp).
#include <functional>

namespace ov {

enum class CallScope { None, RequestThreads, All };

// Widens the scope of the calls ended (never narrows it) and tells the
// watchers registered with onEndCalls.
void endCalls(CallScope scope);
// Calls run again when `scope` is the one in force: a listener started
// again after its stop (a process's stop is never undone by the listener's).
void resumeCalls(CallScope scope);
// Whether a call of a request thread, or of another thread (one whose
// owner ends its calls, or not), is ended.
bool callsEnded(bool requestThread, bool endedByOwner);
// The same for a call made now on this thread.
bool callEnded();
// Called, with no lock held, each time the scope widens.
void onEndCalls(std::function<void()> wake);

// While it lives, the calls of this thread are left to its owner: a stop
// hook that gives its jobs their time, then interrupts them itself.
class CallsEndedByOwner {
 public:
  CallsEndedByOwner();
  ~CallsEndedByOwner();
  CallsEndedByOwner(const CallsEndedByOwner&) = delete;
  CallsEndedByOwner& operator=(const CallsEndedByOwner&) = delete;
  static bool onThisThread();

 private:
  bool previous_;
};

}  // namespace ov
