#pragma once
// Long calls (to outside services, to the database) at a stop. While the
// listener stops, the calls of its request threads are ended; while the
// process stops its own work, every call. A call made in scope fails at
// once, and one in flight is cut short within about a second
// (platform/net/http_client.cpp, platform/db/call_watch.cpp).
#include <functional>

namespace ov {

enum class CallScope { None, RequestThreads, All };

// Widens the scope of the calls ended (never narrows it) and tells the
// watchers registered with onEndCalls.
void endCalls(CallScope scope);
// Calls run again (a listener started again after a stop).
void resumeCalls();
// Whether a call of a request thread, or of another thread, is ended.
bool callsEnded(bool requestThread);
// The same for a call made now on this thread.
bool callEnded();
// Called, with no lock held, each time the scope widens.
void onEndCalls(std::function<void()> wake);

}  // namespace ov
