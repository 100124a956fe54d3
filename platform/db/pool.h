#pragma once
// Attachments kept open between uses, one set per database and credentials.
//
// Attaching costs milliseconds while a query on an open attachment costs
// microseconds, so every caller of the same database user reuses that user's
// attachments. A set holds at most `maxPerKey` attachments (in use or idle);
// a caller that finds the set full waits up to `waitTimeout` for one to come
// back. An attachment that saw its connection die is dropped, together with
// the idle ones of its set (they died with it), and an attachment idle for a
// while is pinged before it is handed out, so a database that went away and
// came back is reconnected without a restart. Idle attachments are watched:
// past the expiry they are closed within a moment, whether or not a request
// comes, and those that keep prepared statements, once unused for their
// statement idle time, free their statements and read transaction. When
// the descriptors kept for database connections are all taken
// (connection_files.h), an attachment to open first has the idle one unused
// the longest closed, of whatever set, or waits as for a place; the client
// sockets may have such ones closed for them too.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/db/attachment.h"

namespace ov::db {

struct PoolOptions {
  size_t maxPerKey = 50;
  std::chrono::milliseconds waitTimeout{30000};
  // Idle attachments unused this long are closed (within a second or so).
  std::chrono::milliseconds idleExpiry{90000};
  // Idle attachments older than this are pinged before reuse.
  std::chrono::milliseconds pingAfterIdle{2000};
};

struct PoolStats {
  size_t opened = 0;    // attachments made since the pool was created
  size_t open = 0;      // attachments existing now (in use or idle)
  size_t peakOpen = 0;  // the most that existed at once, over all sets
  size_t dropped = 0;   // attachments discarded as broken
};

class Pool;

// An attachment on loan from a pool; goes back when the lease ends.
class PooledAttachment {
 public:
  PooledAttachment() = default;
  PooledAttachment(PooledAttachment&&) noexcept = default;
  PooledAttachment& operator=(PooledAttachment&& o) noexcept;
  ~PooledAttachment() { release(); }

  Attachment* get() const { return att_.get(); }
  Attachment* operator->() const { return att_.get(); }
  Attachment& operator*() const { return *att_; }
  explicit operator bool() const { return att_ != nullptr; }
  // Gives the attachment back now (rolled back when a transaction is open,
  // closed when it is broken).
  void release();
  // Closes the attachment instead of giving it back (it was opened under
  // rights that have changed since); the others of its set stay.
  void discard();

 private:
  friend class Pool;
  struct Set;
  PooledAttachment(std::shared_ptr<Set> set, std::unique_ptr<Attachment> att)
      : set_(std::move(set)), att_(std::move(att)) {}
  std::shared_ptr<Set> set_;
  std::unique_ptr<Attachment> att_;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  static std::shared_ptr<Pool> create(PoolOptions options = {});
  ~Pool();

  // An attachment for these options (database, user, password, role and
  // character set make the set). Throws DbError when none can be opened, or
  // when the set stayed full for the whole wait.
  PooledAttachment acquire(const ConnectOptions& options);

  // Closes every idle attachment; attachments on loan are closed when they
  // come back. The pool accepts no more requests afterwards.
  void close();

  PoolStats stats() const;
  const PoolOptions& options() const { return options_; }

 private:
  friend class PooledAttachment;
  explicit Pool(PoolOptions options);
  using Key = std::tuple<std::string, std::string, std::string, std::string, std::string>;
  std::shared_ptr<PooledAttachment::Set> setFor(const ConnectOptions& options);
  void giveBack(const std::shared_ptr<PooledAttachment::Set>& set, std::unique_ptr<Attachment> att);
  void forget(const std::shared_ptr<PooledAttachment::Set>& set);
  void sweepLocked(std::chrono::steady_clock::time_point now, std::vector<std::unique_ptr<Attachment>>& out);
  void watchIdleFor(const ConnectOptions& options);
  void watchIdle();
  // Gives up the idle attachment unused the longest, of any set, among those
  // holding descriptors, so that they go to another or to the client
  // sockets (connection_files.h); none when there is none.
  std::unique_ptr<Attachment> takeOldestIdle();
  void releaseIdleStatements();

  PoolOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable returned_;
  std::map<Key, std::shared_ptr<PooledAttachment::Set>> sets_;
  bool closed_ = false;
  PoolStats stats_;
  std::thread idleWatch_;  // started by the first attachment to go idle
  std::chrono::milliseconds idleWatchEvery_{0};
  std::condition_variable idleWatchWake_;
  size_t idleTaker_ = 0;
};

}  // namespace ov::db
