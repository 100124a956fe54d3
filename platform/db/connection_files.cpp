#include "platform/db/connection_files.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include <string>

#include "platform/core/call_stop.h"
#include "platform/db/db_error.h"

namespace ov::db {
namespace {

struct Files {
  std::mutex mutex;
  std::condition_variable freed;  // a claim ended, an attachment went idle, or a stop came
  size_t limit = SIZE_MAX;
  size_t inUse = 0;
  std::map<size_t, IdleCloser> closers;
  size_t nextCloser = 0;
};

// Never destroyed: attachments may close while the process ends.
Files& files() {
  static Files* f = [] {
    auto* made = new Files;
    onEndCalls([made] {
      std::lock_guard lock(made->mutex);
      made->freed.notify_all();
    });
    return made;
  }();
  return *f;
}

bool fits(const Files& f) { return f.inUse <= f.limit && f.limit - f.inUse >= kAttachmentFiles; }

bool closeOneIdle(Files& f) {
  std::vector<IdleCloser> closers;
  {
    std::lock_guard lock(f.mutex);
    for (auto& [id, closer] : f.closers) closers.push_back(closer);
  }
  for (auto& close : closers)
    if (close()) return true;
  return false;
}

}  // namespace

void setConnectionFileLimit(size_t limit) {
  Files& f = files();
  std::lock_guard lock(f.mutex);
  f.limit = limit;
  f.freed.notify_all();
}

size_t connectionFileLimit() {
  Files& f = files();
  std::lock_guard lock(f.mutex);
  return f.limit;
}

size_t connectionFilesInUse() {
  Files& f = files();
  std::lock_guard lock(f.mutex);
  return f.inUse;
}

size_t addIdleCloser(IdleCloser closer) {
  Files& f = files();
  std::lock_guard lock(f.mutex);
  const size_t id = f.nextCloser++;
  f.closers.emplace(id, std::move(closer));
  return id;
}

void removeIdleCloser(size_t id) {
  Files& f = files();
  std::lock_guard lock(f.mutex);
  f.closers.erase(id);
}

void idleAttachmentAdded() {
  Files& f = files();
  std::lock_guard lock(f.mutex);
  f.freed.notify_all();
}

FileClaim& FileClaim::operator=(FileClaim&& o) noexcept {
  if (this != &o) {
    release();
    held_ = o.held_;
    o.held_ = 0;
  }
  return *this;
}

FileClaim FileClaim::take(std::chrono::steady_clock::time_point deadline) {
  Files& f = files();
  for (;;) {
    {
      std::lock_guard lock(f.mutex);
      if (fits(f)) {
        f.inUse += kAttachmentFiles;
        FileClaim claim;
        claim.held_ = kAttachmentFiles;
        return claim;
      }
    }
    if (callEnded()) return {};
    if (closeOneIdle(f)) continue;
    std::unique_lock lock(f.mutex);
    if (fits(f)) continue;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return {};
    // Also looked at now and then: a stop is checked outside the lock.
    f.freed.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(100)));
  }
}

FileClaim FileClaim::takeOrRaise(std::chrono::steady_clock::time_point deadline, long long waitSeconds) {
  FileClaim claim = take(deadline);
  if (!claim) raiseNoFilesFree(waitSeconds);
  return claim;
}

void raiseNoFilesFree(long long waitSeconds) {
  if (callEnded()) throw DbUnavailable(kCallEndedByStop);
  throw DbUnavailable("Nenhum descritor de arquivo ficou livre para outra conexão com o banco de dados em " +
                      std::to_string(waitSeconds) + " s: as conexões abertas usam os " +
                      std::to_string(connectionFileLimit()) + " reservados para elas.");
}

void FileClaim::release() noexcept {
  if (held_ == 0) return;
  Files& f = files();
  std::lock_guard lock(f.mutex);
  f.inUse -= held_;
  held_ = 0;
  f.freed.notify_all();
}

}  // namespace ov::db
