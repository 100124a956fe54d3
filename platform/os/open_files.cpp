/*
 * Reads and raises the soft open-file limit through getrlimit and setrlimit, and counts open
 * descriptors by listing /proc. The counting functions share entriesIn, which reports errors
 * through an error code and does not throw for them.
 */
#include "platform/os/open_files.h"

#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace ov {

namespace {
size_t asSize(rlim_t v) { return v == RLIM_INFINITY || v > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(v); }

size_t entriesIn(const std::string& folder, std::error_code& ec) {
  size_t n = 0;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}
}  // namespace

size_t raiseOpenFileLimit() {
  rlimit files{};
  // An unreadable limit gives 0 here but SIZE_MAX in openFileLimit, so callers must not treat the
  // two alike.
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return 0;
  if (files.rlim_cur != files.rlim_max) {
    rlimit raised = files;
    raised.rlim_cur = raised.rlim_max;
    // Raising the soft limit up to the hard one needs no privilege; if refused, the old limit is
    // returned.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
  }
  return asSize(files.rlim_cur);
}

size_t openFileLimit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return SIZE_MAX;
  return asSize(files.rlim_cur);
}

size_t openDescriptors() {
  std::error_code ec;
  const size_t n = entriesIn("/proc/self/fd", ec);
  // With no descriptor left to read the list with, every one is taken.
  if (ec == std::errc::too_many_files_open) return openFileLimit();
  // The iterator's own descriptor is among them.
  return n > 0 ? n - 1 : 0;
}

size_t openDescriptors(int pid) {
  std::error_code ec;
  // A missing folder fails at opening, which leaves the count at 0.
  return entriesIn("/proc/" + std::to_string(pid) + "/fd", ec);
}

}  // namespace ov
