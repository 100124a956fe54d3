#pragma once
// Files the server rewrites whole: the new text goes to a temporary file
// beside the old one ("<path>.tmp"), which is then renamed over it, so a
// reader or a crash sees the old file or the new one, never half of either.
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

namespace ov {

// Writes all of `data` to `fd`, again after an interruption; false, with
// errno set, when the system took less (a full disk, say).
bool writeAll(int fd, std::string_view data);

// Replaces the file at `path` with `text` (created with `mode` when new;
// synced to disk first when `sync`). The system's reason when it could not:
// the file is then as it was and the temporary file gone; empty when done.
std::string replaceFile(const std::string& path, std::string_view text, mode_t mode, bool sync);
// The same with the new content written by `write` into the temporary file's
// descriptor (false, with errno set, when it could not): a large file is
// copied in pieces instead of being held whole.
std::string replaceFile(const std::string& path, const std::function<bool(int fd)>& write, mode_t mode, bool sync);

// Copies the bytes of `from` from `offset` to its end into `to`; false, with
// errno set, when a read or a write failed.
bool copyTail(int from, off_t offset, int to);

}  // namespace ov
