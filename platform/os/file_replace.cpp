/*
 * Writes new file content to a temporary file and renames it into place, and copies the tail of
 * one descriptor to another. The text form of replaceFile passes writeAll to the callback form,
 * which does the work; a callback can use copyTail to carry over a large file.
 */
#include "platform/os/file_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace ov {

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // write may take only part of the data; the rest goes round again.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string replaceFile(const std::string& path, std::string_view text, mode_t mode, bool sync) {
  return replaceFile(path, [text](int fd) { return writeAll(fd, text); }, mode, sync);
}

std::string replaceFile(const std::string& path, const std::function<bool(int fd)>& write, mode_t mode, bool sync) {
  const std::string tmp = path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::generic_category().message(errno);
  bool ok = write(fd) && (!sync || ::fsync(fd) == 0);
  // Saved now, since close and unlink can overwrite errno.
  int error = errno;
  // A close failure counts as a failed write, but an earlier error keeps precedence in the report.
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (ok) return {};
  ::unlink(tmp.c_str());  // a full disk needs its blocks back
  return std::generic_category().message(error);
}

bool copyTail(int from, off_t offset, int to) {
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    // pread leaves the position of `from` alone, so the offset is advanced by hand.
    const ssize_t n = ::pread(from, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!writeAll(to, std::string_view(buffer.data(), static_cast<size_t>(n)))) return false;
    offset += n;
  }
}

}  // namespace ov
