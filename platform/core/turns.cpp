#include "platform/core/turns.h"

#include <algorithm>
#include <utility>

#include "platform/core/call_stop.h"

namespace ov {

Turns::Turns(size_t places) : places_(std::max<size_t>(places, 1)) {}

Turns::Turn& Turns::Turn::operator=(Turn&& o) noexcept {
  if (this != &o) {
    release();
    turns_ = o.turns_;
    o.turns_ = nullptr;
  }
  return *this;
}

void Turns::Turn::release() {
  if (turns_) std::exchange(turns_, nullptr)->giveBack();
}

Turns::Turn Turns::take(Clock::time_point until) {
  std::unique_lock lock(mutex_);
  if (queue_.empty() && held_ < places_) {
    ++held_;
    return Turn(this);
  }
  Waiter me;
  queue_.push_back(&me);
  // A stop is looked for every tenth of a second.
  while (!me.granted && !callEnded() && Clock::now() < until)
    changed_.wait_until(lock, std::min(until, Clock::now() + std::chrono::milliseconds(100)));
  if (me.granted) return Turn(this);
  // Gone without one: the next in line may be due now.
  queue_.erase(std::find(queue_.begin(), queue_.end(), &me));
  return Turn();
}

void Turns::giveBack() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) {
    --held_;
    return;
  }
  // Handed straight to the first in line: nobody arriving meanwhile takes it.
  queue_.front()->granted = true;
  queue_.pop_front();
  changed_.notify_all();
}

size_t Turns::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

size_t Turns::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace ov
