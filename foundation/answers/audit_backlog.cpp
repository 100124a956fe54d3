#include "foundation/answers/audit_backlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "foundation/logging/logs.h"
#include "platform/core/ascii.h"
#include "platform/core/json.h"
#include "platform/core/json_limits.h"
#include "platform/os/file_replace.h"
#include "platform/os/program_folder.h"

namespace ov::AuditBacklog {
namespace {

constexpr const char* kTag = "[TLibFunctions.SendLogGw]";
// Lines between two notes of a drain's progress: what a crash sends again.
constexpr size_t kNoteEvery = 100;
constexpr size_t kPiece = 64 * 1024;
constexpr size_t kLastRead = 64;

// FNV-1a, 64 bits: a hash that goes on from where it stopped, so the
// progress of a drain carries the hash of everything it handled.
constexpr uint64_t kHashStart = 14695981039346656037ull;
uint64_t hashOn(uint64_t hash, std::string_view bytes) {
  for (const unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};
FileId idOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// What a drain handled of one file: its first `offset` bytes.
struct Progress {
  FileId file;
  uint64_t offset = 0;
  uint64_t hash = kHashStart;
  // The file's size and change time when it last showed this progress:
  // while they stay, it still does, and its head need not be read again.
  off_t size = -1;
  timespec changed{};
};

struct Backlog {
  // The file (appends, reading a piece, rewrites) and the fields below.
  std::mutex mutex;
  bool draining = false;
  // A drain's progress that the file does not show yet (its rewrite failed).
  std::optional<Progress> remembered;
  // Records not kept since keeping last worked.
  size_t notKept = 0;
  bool rewriteFails = false;
  bool unreadable = false;
};
Backlog& backlog() {
  static Backlog b;
  return b;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset();
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

std::string systemReason(int error) { return std::generic_category().message(error); }
void log(const std::string& text) { TLibFunctions::PrintLogs(Tlogs{kTag, text}, true); }

std::string progressPath() { return path() + ".sent"; }

std::optional<Progress> noted() {
  std::string text(4096, '\0');
  {
    const Fd fd(::open(progressPath().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::nullopt;
    const ssize_t n = ::read(fd.get(), text.data(), text.size());
    if (n <= 0) return std::nullopt;
    text.resize(static_cast<size_t>(n));
  }
  const Json j = parseJsonLimited(text);
  try {
    Progress p;
    p.file.device = j.at("device").get<dev_t>();
    p.file.inode = j.at("inode").get<ino_t>();
    p.offset = j.at("offset").get<uint64_t>();
    p.hash = j.at("hash").get<uint64_t>();
    return p;
  } catch (const std::exception&) {
    return std::nullopt;  // not ours to honour
  }
}

// A crash between two notes sends the lines after the last one again;
// without a note (a full disk), all of this drain's.
void note(const Progress& p) {
  const Json j = {{"device", p.file.device}, {"inode", p.file.inode}, {"offset", p.offset}, {"hash", p.hash}};
  replaceFile(progressPath(), j.dump(), 0644, false);
}

void forget(Backlog& b) {
  b.remembered.reset();
  ::unlink(progressPath().c_str());
}

void reportUnreadable(Backlog& b, const std::string& reason) {
  if (!b.unreadable) log("registros de auditoria não reenviados: não foi possível ler " + path() + ": " + reason);
  b.unreadable = true;
}

// Whether the file at `file`, open as `fd`, is the one `p` was counted on
// and still begins with the bytes it handled.
bool stillHolds(int fd, const std::string& file, Progress& p) {
  struct stat named {}, opened {};
  if (::stat(file.c_str(), &named) != 0 || ::fstat(fd, &opened) != 0) return false;
  if (idOf(named) != p.file || idOf(opened) != p.file) return false;
  if (static_cast<uint64_t>(opened.st_size) < p.offset) return false;
  if (opened.st_size == p.size && opened.st_ctim.tv_sec == p.changed.tv_sec &&
      opened.st_ctim.tv_nsec == p.changed.tv_nsec)
    return true;
  std::string piece(kPiece, '\0');
  uint64_t hash = kHashStart;
  for (uint64_t at = 0; at < p.offset;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), p.offset - at));
    const ssize_t n = ::pread(fd, piece.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    hash = hashOn(hash, std::string_view(piece.data(), static_cast<size_t>(n)));
    at += static_cast<uint64_t>(n);
  }
  if (hash != p.hash) return false;
  p.size = opened.st_size;
  p.changed = opened.st_ctim;
  return true;
}

// Whether the file at `file`, open as `fd`, is still file `id` and still
// holds the `readTo` bytes a drain read, ending in `lastRead`: an emptied
// file written anew past that point differs there.
bool stillAsRead(int fd, const std::string& file, FileId id, uint64_t readTo, const std::string& lastRead) {
  struct stat named {}, opened {};
  if (::stat(file.c_str(), &named) != 0 || ::fstat(fd, &opened) != 0) return false;
  if (idOf(named) != id || static_cast<uint64_t>(opened.st_size) < readTo) return false;
  std::string now(lastRead.size(), '\0');
  const auto at = static_cast<off_t>(readTo - lastRead.size());
  return ::pread(fd, now.data(), now.size(), at) == static_cast<ssize_t>(now.size()) && now == lastRead;
}

// Rewrites the file without the head `p` handled, keeping what follows it
// however it came; false (after saying so once) when it cannot, and the
// progress is then kept. Under the lock.
bool dropHandled(Backlog& b, int fd, const Progress& p) {
  const std::string file = path();
  const std::string error = replaceFile(
      file, [&](int to) { return copyTail(fd, static_cast<off_t>(p.offset), to); }, 0644, false);
  if (error.empty()) {
    forget(b);
    b.rewriteFails = false;
    return true;
  }
  b.remembered = p;
  note(p);
  if (!b.rewriteFails) log("reenvio parado: não foi possível regravar " + file + ": " + error);
  b.rewriteFails = true;
  return false;
}

// The backlog opened for reading; none when it is missing (any progress
// noted for it is forgotten) or cannot be read (said once per spell). Under
// the lock.
Fd openToRead(Backlog& b) {
  const std::string file = path();
  // Not blocked by a FIFO someone put in its place.
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT)
      forget(b);
    else
      reportUnreadable(b, systemReason(errno));
    return Fd();
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    reportUnreadable(b, systemReason(errno));
    return Fd();
  }
  if (!S_ISREG(st.st_mode)) {
    reportUnreadable(b, S_ISDIR(st.st_mode) ? systemReason(EISDIR) : "não é um arquivo comum");
    return Fd();
  }
  b.unreadable = false;
  return fd;
}

// Sends one line; false when the drain must stop before it.
bool handle(std::string_view line, const Send& send, size_t& taken) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (trimView(line).empty()) return true;
  const auto brace = line.find('{');
  const std::string body(brace == std::string_view::npos ? line : line.substr(brace));
  if (brace != std::string_view::npos) {
    // What a crash or a full disk cut short: sent, it would be refused.
    if (Json record = parseJsonLimited(body); record.is_discarded() || !record.is_object()) {
      TLibFunctions::PrintLogs(Tlogs{std::string(kTag) + " linha incompleta descartada de " + path(), body}, "Audit",
                               "log.log");
      return true;
    }
  }
  switch (send(body)) {
    case Sent::Taken:
      ++taken;
      return true;
    case Sent::Refused:
      return true;
    case Sent::Later:
      return false;
  }
  return false;
}

// Adds the record as one whole line or not at all: whatever a failed or
// short write added is cut off again, so no half line is left for the next
// record to be glued to. A file that does not end in a line end (cut short
// by a crash) gets one first. The system's reason when not kept.
std::string appendLine(const std::string& file, const std::string& line) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
  const Fd fd(::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) return systemReason(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return systemReason(errno);
  char last = '\n';
  if (st.st_size > 0 && ::pread(fd.get(), &last, 1, st.st_size - 1) != 1) return systemReason(errno);
  std::string text;
  text.reserve(line.size() + 2);
  if (last != '\n') text += '\n';
  text += line;
  text += '\n';
  if (writeAll(fd.get(), text)) return {};
  const int error = errno;
  // Should this fail too, the drain drops the half line.
  while (::ftruncate(fd.get(), st.st_size) != 0 && errno == EINTR) {
  }
  return systemReason(error);
}

}  // namespace

std::string path() { return joinPath(programFolder(), "Audit\\log"); }

void keep(const std::string& text) {
  auto& b = backlog();
  const std::string file = path();
  std::lock_guard lock(b.mutex);
  const std::string error = appendLine(file, text);
  if (error.empty()) {
    if (b.notKept > 0)
      log(file + " guarda registros outra vez; " + std::to_string(b.notKept) +
          " registro(s) de auditoria não guardado(s)");
    b.notKept = 0;
    return;
  }
  if (b.notKept++ == 0) log("registros de auditoria não guardados em " + file + ": " + error);
}

size_t drain(const Send& send) {
  auto& b = backlog();
  {
    std::lock_guard lock(b.mutex);
    if (b.draining) return 0;  // the running one reads on to the file's end
    b.draining = true;
  }
  struct Ends {
    Backlog& b;
    ~Ends() {
      std::lock_guard lock(b.mutex);
      b.draining = false;
    }
  } ends{b};

  const std::string file = path();
  std::unique_lock lock(b.mutex);
  Fd fd = openToRead(b);
  if (!fd) return 0;
  // What an earlier drain (of this process, or of one that crashed) handled
  // goes first; while it cannot, nothing is sent, or every record would send
  // the same lines again.
  if (std::optional<Progress> earlier = b.remembered ? b.remembered : noted()) {
    if (!stillHolds(fd.get(), file, *earlier)) {
      forget(b);
    } else {
      if (!dropHandled(b, fd.get(), *earlier)) return 0;
      fd = openToRead(b);
      if (!fd) return 0;
    }
  }
  struct stat st {};
  ::fstat(fd.get(), &st);
  Progress done;
  done.file = idOf(st);

  // Ends the drain under the lock: the file loses what was handled, unless
  // it is no longer the file (or the content) those lines were read from.
  auto finish = [&] {
    if (!lock.owns_lock()) lock.lock();
    if (done.offset == 0) return;
    if (!stillHolds(fd.get(), file, done)) {
      forget(b);
      return;
    }
    dropHandled(b, fd.get(), done);
  };

  size_t taken = 0, sinceNoted = 0;
  std::string buffer;  // bytes read and not yet handled, from `start` on
  size_t start = 0, searched = 0;
  uint64_t readTo = 0;
  std::string lastRead;  // the last bytes read, up to kLastRead
  for (;;) {
    size_t end = buffer.find('\n', std::max(start, searched));
    bool cut = false;
    if (end == std::string::npos) {
      searched = buffer.size();
      if (!lock.owns_lock()) lock.lock();
      // Removed, replaced or emptied meanwhile: what was read is no longer
      // there, and what is there now is not this drain's to remove.
      if (!stillAsRead(fd.get(), file, done.file, readTo, lastRead)) {
        forget(b);
        return taken;
      }
      buffer.erase(0, start);
      searched -= start;
      start = 0;
      const size_t had = buffer.size();
      buffer.resize(had + kPiece);
      ssize_t n;
      do {
        n = ::pread(fd.get(), buffer.data() + had, kPiece, static_cast<off_t>(readTo));
      } while (n < 0 && errno == EINTR);
      const int readError = errno;
      buffer.resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
      if (n < 0) {
        reportUnreadable(b, systemReason(readError));
        finish();
        return taken;
      }
      if (n > 0) {
        readTo += static_cast<uint64_t>(n);
        lastRead.append(buffer, had, static_cast<size_t>(n));
        if (lastRead.size() > kLastRead) lastRead.erase(0, lastRead.size() - kLastRead);
        lock.unlock();
        continue;
      }
      // The file's end. Records are appended whole under the lock, so what
      // no line end follows was cut short by a crash (or is a record that
      // lost only its line end).
      if (buffer.empty()) {
        finish();
        return taken;
      }
      end = buffer.size();
      cut = true;
    }
    if (lock.owns_lock()) lock.unlock();
    const size_t used = end - start + (cut ? 0 : 1);
    if (!handle(std::string_view(buffer).substr(start, end - start), send, taken)) {
      finish();
      return taken;
    }
    done.hash = hashOn(done.hash, std::string_view(buffer).substr(start, used));
    done.offset += used;
    start += used;
    if (++sinceNoted == kNoteEvery) {
      note(done);
      sinceNoted = 0;
    }
  }
}

}  // namespace ov::AuditBacklog
