#include "platform/core/background_threads.h"

#include <stdexcept>
#include <vector>

namespace ov {

ThreadSet::~ThreadSet() { close(); }

void ThreadSet::start(std::function<void()> body, std::function<void()> stop) {
  std::unique_lock lock(mutex_);
  if (closed_) throw std::runtime_error("the process has stopped its threads");
  // Threads that ended since the last start are joined here, so a set that
  // starts a thread per job holds only those still running.
  joinEnded(lock);
  const uint64_t id = next_++;
  Entry& entry = entries_[id];
  entry.stop = std::move(stop);
  try {
    entry.thread = std::thread([this, id, body = std::move(body)]() mutable {
      try {
        body();
      } catch (...) {
      }
      body = nullptr;  // its captures go before the thread counts as ended
      std::lock_guard done(mutex_);
      if (auto it = entries_.find(id); it != entries_.end()) it->second.ended = true;
    });
  } catch (...) {
    entries_.erase(id);
    throw;
  }
}

void ThreadSet::joinEnded(std::unique_lock<std::mutex>& lock) {
  std::vector<std::thread> ended;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.ended) {
      ended.push_back(std::move(it->second.thread));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  if (ended.empty()) return;
  lock.unlock();
  for (auto& t : ended) t.join();
  lock.lock();
}

bool ThreadSet::stopping() const {
  std::lock_guard lock(mutex_);
  return stopRequested_;
}

bool ThreadSet::sleepFor(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !stopping_.wait_for(lock, duration, [this] { return stopRequested_; });
}

void ThreadSet::stopAll() {
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
  }
  stopping_.notify_all();
  // A thread may start another while it ends: rounds until none is left.
  for (;;) {
    std::vector<std::function<void()>> stops;
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      if (entries_.empty()) return;
      for (auto& [id, entry] : entries_) {
        if (entry.stop) stops.push_back(std::move(entry.stop));
        threads.push_back(std::move(entry.thread));
      }
      entries_.clear();
    }
    for (auto& stop : stops) {
      try {
        stop();
      } catch (...) {
      }
    }
    for (auto& t : threads) t.join();
  }
}

void ThreadSet::close() {
  // Another thread may start one between stopAll's end and the refusal.
  for (;;) {
    stopAll();
    std::lock_guard lock(mutex_);
    if (entries_.empty()) {
      closed_ = true;
      return;
    }
  }
}

size_t ThreadSet::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

ThreadSet& backgroundThreads() {
  static ThreadSet* set = new ThreadSet;
  return *set;
}

}  // namespace ov
