#include "platform/db/connection_files.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/background_threads.h"
#include "platform/core/call_stop.h"
#include "platform/db/attachment.h"
#include "platform/db/db_error.h"

namespace ov::db {
namespace {

std::shared_ptr<DescriptorBudget> unbounded() { return std::make_shared<DescriptorBudget>(SIZE_MAX, 0, SIZE_MAX); }

// Closes for the sockets that have ended none for this long are held up by
// a database that answers nothing: the sockets stop counting on them. On a
// busy machine a close may take a second or so.
constexpr auto kStalledClose = std::chrono::seconds(5);
// Closes for the sockets at once at most: each waits on the database
// server's answers, and a burst of clients waits on them all.
constexpr size_t kClosers = 8;

struct Files {
  // Guards the database side of the budget (the listener reads its counts
  // without it) and which budget that is.
  std::mutex mutex;
  std::condition_variable freed;  // a claim ended, an attachment went idle, or a stop came
  std::shared_ptr<DescriptorBudget> budget = unbounded();
  std::map<size_t, IdleTaker> takers;
  size_t nextTaker = 0;
  // Idle attachments taken for the sockets, closed in order on the closers'
  // threads, and the descriptors they hold (still counted by the budget).
  std::deque<std::unique_ptr<Attachment>> toClose;
  size_t closing = 0;
  std::condition_variable closeWork;
  size_t closers = 0;         // threads started
  size_t closersWaiting = 0;  // of them, waiting for work
  size_t closesRunning = 0;
  // A close ended, or one began while none ran.
  std::chrono::steady_clock::time_point closeProgress{};
  bool closerStopping = false;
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

std::unique_ptr<Attachment> takeOneIdle(Files& f) {
  std::vector<IdleTaker> takers;
  {
    std::lock_guard lock(f.mutex);
    for (auto& [id, taker] : f.takers) takers.push_back(taker);
  }
  for (auto& take : takers)
    if (auto att = take()) return att;
  return nullptr;
}

// Closed here, outside every lock: its claim goes back as it closes.
bool closeOneIdle(Files& f) { return takeOneIdle(f) != nullptr; }

void closeForSockets(Files& f) {
  std::unique_lock lock(f.mutex);
  for (;;) {
    ++f.closersWaiting;
    f.closeWork.wait(lock, [&] { return !f.toClose.empty() || f.closerStopping; });
    --f.closersWaiting;
    if (f.toClose.empty()) return;
    std::unique_ptr<Attachment> att = std::move(f.toClose.front());
    f.toClose.pop_front();
    if (f.closesRunning++ == 0) f.closeProgress = std::chrono::steady_clock::now();
    lock.unlock();
    att.reset();
    lock.lock();
    --f.closesRunning;
    f.closing -= kAttachmentFiles;
    f.closeProgress = std::chrono::steady_clock::now();
    const auto budget = f.budget;
    lock.unlock();
    // After the count: a listener that asks again on being told finds it.
    budget->reclaimed();
    lock.lock();
  }
}

// Under the lock, as an attachment is queued: a closer will take it, one
// started now if none waits and fewer than kClosers run.
bool closerRuns(Files& f) {
  if (f.closerStopping) return false;
  if (f.closersWaiting > f.toClose.size() || f.closers >= kClosers) return f.closers > 0;
  try {
    backgroundThreads().start([&f] { closeForSockets(f); },
                              [&f] {
                                std::lock_guard lock(f.mutex);
                                f.closerStopping = true;
                                f.closeWork.notify_all();
                              });
  } catch (const std::exception&) {
    return f.closers > 0;
  }
  ++f.closers;
  return true;
}

// The budget's way to close idle attachments for the client sockets
// (DescriptorBudget::setReclaim). They are taken from their pool here, at
// once, and closed on the closer's thread: a close talks to the database
// server, and the listener that asks must never wait on it.
bool reclaimForSockets(size_t n) {
  Files& f = files();
  for (;;) {
    {
      std::lock_guard lock(f.mutex);
      // A database that answers nothing holds its closes up: nothing is on
      // its way back that the sockets could count on.
      if (f.closesRunning > 0 && std::chrono::steady_clock::now() - f.closeProgress > kStalledClose) return false;
      if (f.closing >= n) return true;
      const DescriptorBudget& b = *f.budget;
      // The database connections keep their floor.
      if (b.database() < b.databaseFloor() + f.closing + kAttachmentFiles) return f.closing > 0;
    }
    std::unique_ptr<Attachment> att = takeOneIdle(f);
    std::unique_lock lock(f.mutex);
    if (!att) return f.closing > 0;
    if (!closerRuns(f)) {
      // No thread for it (the process ends): closed here after all.
      lock.unlock();
      att.reset();
      continue;
    }
    f.closing += kAttachmentFiles;
    f.toClose.push_back(std::move(att));
    f.closeWork.notify_one();
  }
}

thread_local std::shared_ptr<std::atomic<size_t>> tInUse;

}  // namespace

void setConnectionFileBudget(std::shared_ptr<DescriptorBudget> budget) {
  Files& f = files();
  std::lock_guard lock(f.mutex);
  if (!budget) budget = unbounded();
  // What is held now was drawn on the old budget and goes back to this one.
  budget->takeDatabase(f.budget->database(), true);
  budget->setReclaim(reclaimForSockets);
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

size_t addIdleTaker(IdleTaker taker) {
  Files& f = files();
  std::lock_guard lock(f.mutex);
  const size_t id = f.nextTaker++;
  f.takers.emplace(id, std::move(taker));
  return id;
}

void removeIdleTaker(size_t id) {
  Files& f = files();
  std::lock_guard lock(f.mutex);
  f.takers.erase(id);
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
