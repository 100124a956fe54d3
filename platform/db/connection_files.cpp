#include "platform/db/connection_files.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/call_stop.h"
#include "platform/db/db_error.h"

namespace ov::db {
namespace {

std::shared_ptr<DescriptorBudget> unbounded() { return std::make_shared<DescriptorBudget>(SIZE_MAX, 0, SIZE_MAX); }

struct Files {
  // Guards the database side of the budget (the listener reads its counts
  // without it) and which budget that is.
  std::mutex mutex;
  std::condition_variable freed;  // a claim ended, an attachment went idle, or a stop came
  std::shared_ptr<DescriptorBudget> budget = unbounded();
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

thread_local std::shared_ptr<std::atomic<size_t>> tInUse;

}  // namespace

void setConnectionFileBudget(std::shared_ptr<DescriptorBudget> budget) {
  Files& f = files();
  std::lock_guard lock(f.mutex);
  if (!budget) budget = unbounded();
  // What is held now was drawn on the old budget and goes back to this one.
  budget->takeDatabase(f.budget->database(), true);
  f.budget = std::move(budget);
  f.freed.notify_all();
}

void setConnectionFileLimit(size_t limit) {
  setConnectionFileBudget(limit == SIZE_MAX ? nullptr : std::make_shared<DescriptorBudget>(limit, 0, limit));
}

size_t connectionFilesInUse() {
  Files& f = files();
  std::lock_guard lock(f.mutex);
  return f.budget->database();
}

void AttachmentInUse::begin() {
  if (!tInUse) tInUse = std::make_shared<std::atomic<size_t>>(0);
  if (thread_ == tInUse) return;
  end();  // in use on another thread before: it follows the thread using it
  thread_ = tInUse;
  ++*thread_;
}

void AttachmentInUse::end() noexcept {
  if (!thread_) return;
  --*thread_;
  thread_.reset();
}

size_t attachmentsInUseOnThisThread() { return tInUse ? tInUse->load() : 0; }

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
  // Only this thread's own release could end its wait for a second.
  const bool second = attachmentsInUseOnThisThread() > 0;
  bool beyond = false;
  for (;;) {
    {
      std::lock_guard lock(f.mutex);
      if (f.budget->takeDatabase(kAttachmentFiles, beyond)) {
        FileClaim claim;
        claim.held_ = kAttachmentFiles;
        return claim;
      }
    }
    if (callEnded()) return {};
    if (closeOneIdle(f)) continue;
    if (second) {
      // Nothing idle to close: taken beyond the room all the same.
      beyond = true;
      continue;
    }
    std::unique_lock lock(f.mutex);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return {};
    // Looked at again now and then: a stop is checked outside the lock, and
    // client sockets that close make room without a word to this side.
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
  std::shared_ptr<DescriptorBudget> budget;
  {
    Files& f = files();
    std::lock_guard lock(f.mutex);
    budget = f.budget;
  }
  throw DbUnavailable("Nenhum descritor de arquivo ficou livre para outra conexão com o banco de dados em " +
                      std::to_string(waitSeconds) + " s: as conexões com o banco de dados usam " +
                      std::to_string(budget->database()) + " e as dos clientes " +
                      std::to_string(budget->sockets()) + " dos " + std::to_string(budget->total()) +
                      " que lhes cabem.");
}

void FileClaim::release() noexcept {
  if (held_ == 0) return;
  Files& f = files();
  std::lock_guard lock(f.mutex);
  f.budget->giveDatabase(held_);
  held_ = 0;
  f.freed.notify_all();
}

}  // namespace ov::db
