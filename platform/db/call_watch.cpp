#include "platform/db/call_watch.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace ov::db {

class CallWatcher {
 public:
  // Never destroyed: calls may still be watched while the process exits.
  static CallWatcher& instance() {
    static CallWatcher* w = new CallWatcher;
    return *w;
  }

  void add(CallWatch* w) {
    std::lock_guard lock(mutex_);
    if (!started_) {
      std::thread([this] { run(); }).detach();
      started_ = true;
    }
    calls_.insert(w);
    // The watcher sleeps until its next deadline (a second at most), so a
    // later deadline needs no wake-up: most calls cost no context switch.
    if (w->deadline_ < nextWake_) changed_.notify_one();
  }

  // Waits for a cancel in progress on `w`: the attachment must outlive it.
  void remove(CallWatch* w) {
    std::lock_guard lock(mutex_);
    calls_.erase(w);
  }

 private:
  void run() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(mutex_);
    for (;;) {
      const auto now = Clock::now();
      auto next = Clock::time_point::max();
      for (CallWatch* w : calls_) {
        if (!w->fired_ && now >= w->deadline_) {
          w->fired_ = true;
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
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<CallWatch*> calls_;
  bool started_ = false;
  std::chrono::steady_clock::time_point nextWake_{};
};

CallWatch::CallWatch(std::chrono::milliseconds limit, Cancel cancel) : cancel_(std::move(cancel)) {
  if (limit.count() <= 0 || !cancel_) return;
  deadline_ = std::chrono::steady_clock::now() + limit;
  CallWatcher::instance().add(this);
  registered_ = true;
}

CallWatch::~CallWatch() {
  if (registered_) CallWatcher::instance().remove(this);
}

}  // namespace ov::db
