#pragma once
// Turns at work that gains nothing from running many at once (large lists
// read from a database: more readers at once only make each slower, the
// database's client library above all, while every one of them holds its
// connection and its client waits the longer). At most `places` callers hold
// a turn; the others wait for theirs in the order they asked, so the work
// ends one piece after another rather than all of it late.
// A wait is bounded: past its deadline, or once a stop ends the calls of
// the waiting thread (platform/core/call_stop.h), the caller is told it has
// none, and decides.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace ov {

class Turns {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Turns(size_t places);
  Turns(const Turns&) = delete;
  Turns& operator=(const Turns&) = delete;

  // A turn held; the next waiter's when it goes. Empty when the wait for one
  // ran out.
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& o) noexcept : turns_(o.turns_) { o.turns_ = nullptr; }
    Turn& operator=(Turn&& o) noexcept;
    ~Turn() { release(); }
    void release();
    explicit operator bool() const { return turns_ != nullptr; }

   private:
    friend class Turns;
    explicit Turn(Turns* turns) : turns_(turns) {}
    Turns* turns_ = nullptr;
  };

  // A turn, as soon as one is free and every earlier caller has had
  // theirs; an empty one once `until` has passed or calls are ended.
  Turn take(Clock::time_point until);

  size_t held() const;
  size_t waiting() const;

 private:
  struct Waiter {
    bool granted = false;
  };
  void giveBack();

  const size_t places_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  size_t held_ = 0;
  std::deque<Waiter*> queue_;
};

}  // namespace ov
