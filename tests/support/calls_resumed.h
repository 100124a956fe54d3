#pragma once
// A test that ends calls lets them run again when it finishes, pass or fail,
// so the tests after it in the same process are not refused.
#include "platform/core/call_stop.h"

namespace ov::test {

struct CallsResumedAtEnd {
  CallsResumedAtEnd() = default;
  CallsResumedAtEnd(const CallsResumedAtEnd&) = delete;
  CallsResumedAtEnd& operator=(const CallsResumedAtEnd&) = delete;
  ~CallsResumedAtEnd() { resumeCalls(CallScope::All); }
};

}  // namespace ov::test
