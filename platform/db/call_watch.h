#pragma once
// Time-outs for calls into the database.
//
// Firebird 3 has no time-out per statement, so one watcher thread keeps the
// calls in progress and their limits. A call that runs past its limit is
// cancelled: first the engine is asked to stop it; when the call has not
// returned a second later (a server that answers nothing at all) the
// connection is cut, which ends the call with a network error. A call that
// a stop ends (platform/core/call_stop.h) is cancelled the same way, at once;
// a close has its connection cut once it has run kCloseCutAfter (the server
// cleans up after it).
#include <atomic>
#include <chrono>
#include <functional>

#include "platform/db/client_socket.h"

namespace ov::db {

class CallWatch {
 public:
  // `cancel(false)` asks the engine to stop; `cancel(true)` cuts the
  // connection. Both are called from the watcher thread while the call runs.
  using Cancel = std::function<void(bool cut)>;

  // Watches the current call until destruction; a limit <= 0 sets no time
  // limit. `closing`: the call closes an attachment, which has nothing for
  // the engine to stop: a stop cuts it, rather than wait for a busy server.
  CallWatch(std::chrono::milliseconds limit, Cancel cancel, bool closing = false);
  ~CallWatch();
  CallWatch(const CallWatch&) = delete;
  CallWatch& operator=(const CallWatch&) = delete;

  // The watcher cancelled this call (it ran past its limit, or a stop
  // ended it).
  bool fired() const { return fired_.load(); }
  // A stop ended it.
  bool endedByStop() const { return ended_.load(); }
  // It also cut the connection.
  bool cut() const { return cut_.load(); }

  // The time the watcher waits for a cancelled call before it cuts the
  // connection.
  static constexpr std::chrono::milliseconds kCutAfter{1000};
  // How long a close that a stop ends may run before its connection is cut.
  static constexpr std::chrono::milliseconds kCloseCutAfter{500};

 private:
  friend class CallWatcher;
  std::chrono::steady_clock::time_point deadline_;
  Cancel cancel_;
  const std::chrono::steady_clock::time_point started_;
  std::atomic<bool> fired_{false};
  std::atomic<bool> cut_{false};
  std::atomic<bool> ended_{false};
  const bool closing_;
  const bool requestThread_;
  const bool endedByOwner_;
  bool registered_ = false;
  // What the call reads is the database answering (client_socket.h).
  AnswerReads reads_;
};

}  // namespace ov::db
