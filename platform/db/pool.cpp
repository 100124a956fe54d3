#include "platform/db/pool.h"

#include <algorithm>

#include "platform/core/call_stop.h"

namespace ov::db {

struct PooledAttachment::Set {
  std::weak_ptr<Pool> pool;
  ConnectOptions options;
  std::vector<std::unique_ptr<Attachment>> idle;  // most recently used last
  size_t inUse = 0;                                // on loan or being opened
  size_t total() const { return inUse + idle.size(); }
};

PooledAttachment& PooledAttachment::operator=(PooledAttachment&& o) noexcept {
  if (this != &o) {
    release();
    set_ = std::move(o.set_);
    att_ = std::move(o.att_);
  }
  return *this;
}

void PooledAttachment::release() {
  if (!att_) return;
  auto set = std::move(set_);
  auto att = std::move(att_);
  if (auto pool = set ? set->pool.lock() : nullptr)
    pool->giveBack(set, std::move(att));
  // else: the pool is gone; the attachment closes here.
}

void PooledAttachment::discard() {
  if (!att_) return;
  auto set = std::move(set_);
  att_.reset();
  if (auto pool = set ? set->pool.lock() : nullptr) pool->forget(set);
}

std::shared_ptr<Pool> Pool::create(PoolOptions options) {
  std::shared_ptr<Pool> pool(new Pool(std::move(options)));
  pool->idleTaker_ = addIdleTaker([weak = std::weak_ptr<Pool>(pool)]() -> std::unique_ptr<Attachment> {
    auto p = weak.lock();
    return p ? p->takeOldestIdle() : nullptr;
  });
  return pool;
}

Pool::Pool(PoolOptions options) : options_(std::move(options)) {
  if (options_.maxPerKey == 0) options_.maxPerKey = 1;
}

Pool::~Pool() {
  removeIdleTaker(idleTaker_);
  close();
  if (idleWatch_.joinable()) idleWatch_.join();
}

std::shared_ptr<PooledAttachment::Set> Pool::setFor(const ConnectOptions& o) {
  Key key{o.database, o.user, o.password, o.role, o.charset};
  auto& slot = sets_[key];
  if (!slot) {
    slot = std::make_shared<PooledAttachment::Set>();
    slot->pool = weak_from_this();
    slot->options = o;
  }
  return slot;
}

void Pool::sweepLocked(std::chrono::steady_clock::time_point now,
                       std::vector<std::unique_ptr<Attachment>>& out) {
  for (auto it = sets_.begin(); it != sets_.end();) {
    auto& idle = it->second->idle;
    for (auto a = idle.begin(); a != idle.end();) {
      if (now - (*a)->lastUsed() > options_.idleExpiry) {
        out.push_back(std::move(*a));
        a = idle.erase(a);
        --stats_.open;
      } else {
        ++a;
      }
    }
    // A caller that waits for a place holds its set: it must stay the one
    // its key finds.
    if (it->second->total() == 0 && it->second.use_count() == 1)
      it = sets_.erase(it);
    else
      ++it;
  }
}

PooledAttachment Pool::acquire(const ConnectOptions& options) {
  std::vector<std::unique_ptr<Attachment>> toClose;  // closed outside the lock
  std::unique_lock lock(mutex_);
  auto deadline = std::chrono::steady_clock::now() + options_.waitTimeout;
  auto set = setFor(options);
  for (;;) {
    if (closed_) throw DbError("The connection pool is closed");
    auto now = std::chrono::steady_clock::now();
    while (!set->idle.empty()) {
      std::unique_ptr<Attachment> att = std::move(set->idle.back());
      set->idle.pop_back();
      ++set->inUse;
      att->markInUse();
      if (now - att->lastUsed() < options_.pingAfterIdle) {
        lock.unlock();
        toClose.clear();
        return PooledAttachment(set, std::move(att));
      }
      lock.unlock();
      toClose.clear();
      try {
        att->ping();
        return PooledAttachment(set, std::move(att));
      } catch (const DbUnavailable&) {
        // The server did not answer at all: opening another would wait on it too.
        lock.lock();
        --set->inUse;
        --stats_.open;
        ++stats_.dropped;
        returned_.notify_all();
        lock.unlock();
        att.reset();
        throw;
      } catch (const DbError&) {
        att.reset();
      }
      lock.lock();
      --set->inUse;
      --stats_.open;
      ++stats_.dropped;
      // The others idle in this set died the same way.
      for (auto& a : set->idle) toClose.push_back(std::move(a));
      stats_.open -= set->idle.size();
      stats_.dropped += set->idle.size();
      set->idle.clear();
      returned_.notify_all();
    }
    if (set->total() < options_.maxPerKey) {
      ++set->inUse;
      lock.unlock();
      toClose.clear();
      // Descriptors for it, at once or from an idle attachment closed for
      // them; else the wait goes on as for a place, and an attachment of
      // this set that comes back meanwhile is taken instead.
      FileClaim files = FileClaim::take(now);
      if (!files) {
        lock.lock();
        --set->inUse;
        if (callEnded() || now >= deadline) {
          returned_.notify_all();
          lock.unlock();
          raiseNoFilesFree(options_.waitTimeout.count() / 1000);
        }
        returned_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(100)));
        continue;
      }
      try {
        auto att = Attachment::open(options, std::move(files));
        std::lock_guard relock(mutex_);
        ++stats_.opened;
        ++stats_.open;
        stats_.peakOpen = std::max(stats_.peakOpen, stats_.open);
        return PooledAttachment(set, std::move(att));
      } catch (...) {
        std::lock_guard relock(mutex_);
        --set->inUse;
        returned_.notify_all();
        throw;
      }
    }
    if (returned_.wait_until(lock, deadline) == std::cv_status::timeout &&
        set->idle.empty() && set->total() >= options_.maxPerKey)
      throw DbUnavailable("Nenhuma conexão com o banco de dados ficou livre em " +
                          std::to_string(options_.waitTimeout.count() / 1000) + " s (" +
                          std::to_string(options_.maxPerKey) + " em uso).");
  }
}

void Pool::giveBack(const std::shared_ptr<PooledAttachment::Set>& set, std::unique_ptr<Attachment> att) {
  if (att->inTransaction() && !att->broken()) {
    try {
      att->rollback();
    } catch (const DbError&) {
    }
  }
  std::vector<std::unique_ptr<Attachment>> toClose;
  {
    std::lock_guard lock(mutex_);
    --set->inUse;
    if (closed_ || att->broken() || att->interrupted() || att->inTransaction()) {
      // An interrupted attachment may still carry the engine's cancel; the
      // others of its set are sound.
      const bool setDied = !att->interrupted();
      toClose.push_back(std::move(att));
      --stats_.open;
      if (!closed_) ++stats_.dropped;
      if (!closed_ && setDied) {
        for (auto& a : set->idle) toClose.push_back(std::move(a));
        stats_.open -= set->idle.size();
        stats_.dropped += set->idle.size();
        set->idle.clear();
      }
    } else {
      watchIdleFor(att->options());
      att->markIdle();
      set->idle.push_back(std::move(att));
      idleAttachmentAdded();
    }
    returned_.notify_all();
  }
}

std::unique_ptr<Attachment> Pool::takeOldestIdle() {
  std::lock_guard lock(mutex_);
  std::vector<std::unique_ptr<Attachment>>* from = nullptr;
  std::vector<std::unique_ptr<Attachment>>::iterator oldest;
  for (auto& [key, set] : sets_)
    for (auto a = set->idle.begin(); a != set->idle.end(); ++a)
      if ((*a)->holdsFiles() && (!from || (*a)->lastUsed() < (*oldest)->lastUsed())) {
        from = &set->idle;
        oldest = a;
      }
  if (!from) return nullptr;
  std::unique_ptr<Attachment> att = std::move(*oldest);
  from->erase(oldest);
  --stats_.open;
  returned_.notify_all();
  return att;
}

void Pool::forget(const std::shared_ptr<PooledAttachment::Set>& set) {
  std::lock_guard lock(mutex_);
  --set->inUse;
  --stats_.open;
  returned_.notify_all();
}

// Under the lock, as an attachment goes idle: the watcher runs, and looks
// often enough for the expiry and for the attachment's statement idle time.
void Pool::watchIdleFor(const ConnectOptions& o) {
  using std::chrono::milliseconds;
  auto every = std::clamp(options_.idleExpiry / 10, milliseconds(20), milliseconds(1000));
  if (o.statementCacheSize > 0)
    every = std::min(every, std::clamp(o.statementIdle / 4, milliseconds(20), milliseconds(1000)));
  if (idleWatch_.joinable()) {
    if (every < idleWatchEvery_) {
      idleWatchEvery_ = every;
      idleWatchWake_.notify_all();
    }
    return;
  }
  idleWatchEvery_ = every;
  idleWatch_ = std::thread([this] { watchIdle(); });
}

// Idle attachments past their expiry are closed within a moment of it, not
// only when a later request comes: a quiet night would keep every one open,
// with its descriptors and the database server's attachment.
void Pool::watchIdle() {
  std::unique_lock lock(mutex_);
  while (!closed_) {
    idleWatchWake_.wait_for(lock, idleWatchEvery_);
    if (closed_) break;
    std::vector<std::unique_ptr<Attachment>> expired;
    sweepLocked(std::chrono::steady_clock::now(), expired);
    lock.unlock();
    expired.clear();  // closed outside the lock
    releaseIdleStatements();
    lock.lock();
  }
}

// Idle attachments unused for their statement idle time free what they
// hold; each is taken out of its set meanwhile, so nobody gets it half done.
void Pool::releaseIdleStatements() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::pair<std::shared_ptr<PooledAttachment::Set>, std::unique_ptr<Attachment>>> taken;
  {
    std::lock_guard lock(mutex_);
    for (auto& [key, set] : sets_) {
      auto& idle = set->idle;
      for (auto a = idle.begin(); a != idle.end();) {
        if ((*a)->holdsIdleResources() && now - (*a)->lastUsed() >= (*a)->options().statementIdle) {
          taken.emplace_back(set, std::move(*a));
          a = idle.erase(a);
          ++set->inUse;
        } else {
          ++a;
        }
      }
    }
  }
  if (taken.empty()) return;
  for (auto& [set, att] : taken) att->releaseIdle();
  std::vector<std::unique_ptr<Attachment>> toClose;  // closed outside the lock
  {
    std::lock_guard lock(mutex_);
    for (auto& [set, att] : taken) {
      --set->inUse;
      if (closed_ || att->broken()) {
        --stats_.open;
        toClose.push_back(std::move(att));
      } else {
        set->idle.insert(set->idle.begin(), std::move(att));  // the least recently used
      }
    }
    returned_.notify_all();
  }
}

void Pool::close() {
  std::vector<std::unique_ptr<Attachment>> toClose;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    idleWatchWake_.notify_all();
    for (auto& [key, set] : sets_) {
      for (auto& a : set->idle) toClose.push_back(std::move(a));
      stats_.open -= set->idle.size();
      set->idle.clear();
    }
    returned_.notify_all();
  }
}

PoolStats Pool::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

}  // namespace ov::db
