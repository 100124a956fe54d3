#pragma once
// The process's open-file limit. Debian gives a shell and a systemd service a
// soft limit of 1,024 with a far higher hard one; a server with a thousand
// connections needs the hard one.
#include <cstddef>

namespace ov {

// Raises the soft open-file limit to the hard one; the soft limit now in force.
size_t raiseOpenFileLimit();
// The soft limit in force (SIZE_MAX when unlimited).
size_t openFileLimit();
// Descriptors the process holds open now.
size_t openDescriptors();
// Descriptors another process (`pid`) holds open now: 0 once it has ended.
size_t openDescriptors(int pid);

}  // namespace ov
