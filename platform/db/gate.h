#pragma once
// A bound on the threads that may wait on the database at once (see
// platform/core/gate.h): a thread holds a place while it holds a connection,
// and a caller that gets none is refused with DbUnavailable.
#include "platform/core/gate.h"

namespace ov::db {

using GateOptions = ov::GateOptions;

class Gate : public ov::Gate {
 public:
  explicit Gate(GateOptions options);
};

}  // namespace ov::db
