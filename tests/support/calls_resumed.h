#pragma once
// A test that ends calls lets them run again when it finishes, pass or fail,
// so the tests after it in the same process are not refused.
#include <chrono>
#include <optional>
#include <thread>

#include "platform/core/call_stop.h"
#include "platform/core/gate.h"

namespace ov::test {

// The two stops a call may meet: the listener's ends the calls of request
// threads, the process's those of its own work too.
struct StopCase {
  const char* name;
  bool requestThread;
  CallScope scope;
};
inline constexpr StopCase kStopCases[] = {{"request thread, listener stop", true, CallScope::RequestThreads},
                                          {"own work, process stop", false, CallScope::All}};

// Runs `call` on this thread, marked as a request thread when the case's
// is, while another thread ends the calls of the case's scope 300 ms in.
template <class F>
void callDuringStop(const StopCase& c, F&& call) {
  std::thread stopper([&c] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    endCalls(c.scope);
  });
  {
    std::optional<RequestThreadMark> mark;
    if (c.requestThread) mark.emplace();
    call();
  }
  stopper.join();
}

struct CallsResumedAtEnd {
  CallsResumedAtEnd() = default;
  CallsResumedAtEnd(const CallsResumedAtEnd&) = delete;
  CallsResumedAtEnd& operator=(const CallsResumedAtEnd&) = delete;
  ~CallsResumedAtEnd() { resumeCalls(CallScope::All); }
};

}  // namespace ov::test
