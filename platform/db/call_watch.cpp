#include "platform/db/call_watch.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

#include "platform/core/background_threads.h"
#include "platform/core/call_stop.h"
#include "platform/core/gate.h"

namespace ov::db {

class CallWatcher {
 public:
  // Never destroyed: calls may still be watched while the process exits.
  static CallWatcher& instance() {
    static CallWatcher* w = new CallWatcher;
    return *w;
  }

  // False when no watcher can run (the process has stopped its threads):
  // the call goes unwatched.
  bool add(CallWatch* w) {
    std::lock_guard lock(mutex_);
    if (!running_) {
      try {
        backgroundThreads().start([this] { run(); }, [this] { stop(); });
      } catch (...) {
        return false;
      }
      running_ = true;
      quit_ = false;
    }
    calls_.insert(w);
    // The watcher sleeps until its next deadline (a second at most), so a
    // later deadline needs no wake-up: most calls cost no context switch.
    if (w->deadline_ < nextWake_ || callsEnded(w->requestThread_, w->endedByOwner_)) changed_.notify_one();
    return true;
  }

  // Waits for a cancel in progress on `w`: the attachment must outlive it.
  void remove(CallWatch* w) {
    std::lock_guard lock(mutex_);
    calls_.erase(w);
    if (quit_ && calls_.empty()) changed_.notify_one();
  }

 private:
  CallWatcher() {
    onEndCalls([this] {
      std::lock_guard lock(mutex_);
      changed_.notify_one();
    });
  }

  // Asked by the process's stop: the watcher ends once no call is left to
  // watch (those still running are the ones a stop cuts short).
  void stop() {
    std::lock_guard lock(mutex_);
    quit_ = true;
    changed_.notify_one();
  }

  void run() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(mutex_);
    while (!(quit_ && calls_.empty())) {
      const auto now = Clock::now();
      auto next = Clock::time_point::max();
      for (CallWatch* w : calls_) {
        const bool ended = callsEnded(w->requestThread_, w->endedByOwner_);
        if (ended && w->closing_) {
          // A close is cut only once it has waited a while: the client
          // library does not survive a cut that meets a detach on its way
          // out, and a server that answers closes in moments.
          const auto cutAt = w->started_ + CallWatch::kCloseCutAfter;
          if (!w->cut_ && now >= cutAt) {
            w->fired_ = true;
            w->ended_ = true;
            w->cut_ = true;
            w->cancel_(true);
          } else if (!w->cut_) {
            next = std::min(next, cutAt);
          }
          continue;
        }
        if (!w->fired_ && (now >= w->deadline_ || ended)) {
          w->fired_ = true;
          w->ended_ = ended;
          w->cancel_(false);
          w->deadline_ = now + CallWatch::kCutAfter;
        } else if (w->fired_ && !w->cut_ && now >= w->deadline_) {
          w->cut_ = true;
          w->cancel_(true);
        }
        if (!w->cut_) next = std::min(next, w->deadline_);
      }
      nextWake_ = std::min(next, now + std::chrono::seconds(1));
      changed_.wait_until(lock, nextWake_);
    }
    running_ = false;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<CallWatch*> calls_;
  bool running_ = false;
  bool quit_ = false;
  std::chrono::steady_clock::time_point nextWake_{};
};

CallWatch::CallWatch(std::chrono::milliseconds limit, Cancel cancel, bool closing)
    : cancel_(std::move(cancel)),
      started_(std::chrono::steady_clock::now()),
      closing_(closing),
      requestThread_(onRequestThread()),
      endedByOwner_(CallsEndedByOwner::onThisThread()) {
  if (!cancel_) return;
  // Without a limit the call is watched all the same: a stop may end it.
  deadline_ = limit.count() > 0 ? std::chrono::steady_clock::now() + limit
                                : std::chrono::steady_clock::time_point::max();
  registered_ = CallWatcher::instance().add(this);
}

CallWatch::~CallWatch() {
  if (registered_) CallWatcher::instance().remove(this);
}

}  // namespace ov::db
