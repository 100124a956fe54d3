/*
 * Runs a callback periodically, either on a dedicated thread or, in the manual variant, inside
 * advance() against a counter. In both, setters and firing loop share state under one mutex, which
 * is released while the callback runs. The threaded setters move the due time, bump the generation
 * and then notify, so the waiting thread starts its wait over.
 */
#include "server/guardian_timer.h"

namespace ov {

ThreadTimer::ThreadTimer() : thread_([this] { run(); }) {}

ThreadTimer::~ThreadTimer() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) {
    // A thread cannot join itself, which would happen if the tick destroyed its own timer.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

void ThreadTimer::setOnTimer(Tick tick) {
  std::lock_guard lock(mutex_);
  tick_ = std::move(tick);
}

void ThreadTimer::setInterval(std::chrono::milliseconds interval) {
  {
    std::lock_guard lock(mutex_);
    // Setting the same interval again leaves the running countdown alone.
    if (interval == interval_) return;
    interval_ = interval;
    if (!enabled_) return;
    due_ = std::chrono::steady_clock::now() + interval_;
    ++generation_;
  }
  changed_.notify_all();
}

void ThreadTimer::setEnabled(bool enabled) {
  {
    std::lock_guard lock(mutex_);
    if (enabled == enabled_) return;
    enabled_ = enabled;
    if (enabled_) due_ = std::chrono::steady_clock::now() + interval_;
    ++generation_;
  }
  changed_.notify_all();
}

bool ThreadTimer::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

std::chrono::milliseconds ThreadTimer::interval() const {
  std::lock_guard lock(mutex_);
  return interval_;
}

void ThreadTimer::run() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (!enabled_) {
      changed_.wait(lock);
      continue;
    }
    const uint64_t gen = generation_;
    // True means quit or a restarted countdown, so everything is read again; a spurious wake-up
    // keeps waiting, and false means the due time has passed.
    if (changed_.wait_until(lock, due_, [&] { return quit_ || generation_ != gen; })) continue;
    // Due: the next tick counts from now, as a periodic timer does.
    due_ = std::chrono::steady_clock::now() + interval_;
    Tick tick = tick_;
    lock.unlock();
    if (tick) {
      // An exception leaving the thread function would end the process.
      try {
        tick();
      } catch (...) {
      }
    }
    lock.lock();
  }
}

void ManualTimer::setOnTimer(Tick tick) {
  std::lock_guard lock(mutex_);
  tick_ = std::move(tick);
}

void ManualTimer::setInterval(std::chrono::milliseconds interval) {
  std::lock_guard lock(mutex_);
  if (interval == interval_) return;
  interval_ = interval;
  if (enabled_) due_ = now_ + interval_;
}

void ManualTimer::setEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (enabled_) due_ = now_ + interval_;
}

bool ManualTimer::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

std::chrono::milliseconds ManualTimer::interval() const {
  std::lock_guard lock(mutex_);
  return interval_;
}

void ManualTimer::advance(std::chrono::milliseconds by) {
  std::unique_lock lock(mutex_);
  const auto until = now_ + by;
  // With 1000 ms enabled at 0, advance(2500) fires at 1000 and 2000, then leaves now at 2500 and
  // due at 3000. A tick that disables the timer ends the loop.
  while (enabled_ && due_ <= until) {
    now_ = due_;
    due_ = now_ + interval_;
    fired_.push_back(now_);
    Tick tick = tick_;
    lock.unlock();
    if (tick) tick();
    lock.lock();
  }
  now_ = until;
}

std::chrono::milliseconds ManualTimer::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::chrono::milliseconds ManualTimer::due() const {
  std::lock_guard lock(mutex_);
  return due_;
}

std::vector<std::chrono::milliseconds> ManualTimer::firedAt() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

}  // namespace ov
