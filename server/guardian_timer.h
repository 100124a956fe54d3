#pragma once
// A periodic timer that any thread may change, in the manner of a window
// system's timer: while enabled it fires every interval; enabling it, or
// changing the interval of an enabled timer, starts a full interval from
// that moment. The tick runs without any lock of the timer held, so it may
// change the timer itself.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ov {

class PeriodicTimer {
 public:
  using Tick = std::function<void()>;
  virtual ~PeriodicTimer() = default;
  virtual void setOnTimer(Tick tick) = 0;
  virtual void setInterval(std::chrono::milliseconds interval) = 0;
  virtual void setEnabled(bool enabled) = 0;
  virtual bool enabled() const = 0;
  virtual std::chrono::milliseconds interval() const = 0;
};

// Ticks on a thread of its own, measured on the steady clock.
class ThreadTimer : public PeriodicTimer {
 public:
  ThreadTimer();
  ~ThreadTimer() override;
  void setOnTimer(Tick tick) override;
  void setInterval(std::chrono::milliseconds interval) override;
  void setEnabled(bool enabled) override;
  bool enabled() const override;
  std::chrono::milliseconds interval() const override;

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Tick tick_;
  std::chrono::milliseconds interval_{1000};
  bool enabled_ = false;
  bool quit_ = false;
  std::chrono::steady_clock::time_point due_;
  uint64_t generation_ = 0;  // bumped on every restart of the countdown
  std::thread thread_;
};

// Tests: time moves only through advance(), which runs the due ticks on the
// caller's thread.
class ManualTimer : public PeriodicTimer {
 public:
  void setOnTimer(Tick tick) override;
  void setInterval(std::chrono::milliseconds interval) override;
  void setEnabled(bool enabled) override;
  bool enabled() const override;
  std::chrono::milliseconds interval() const override;

  // Moves the clock forward, firing every tick that falls due on the way.
  void advance(std::chrono::milliseconds by);
  // Milliseconds since the timer was made.
  std::chrono::milliseconds now() const;
  // When the next tick is due (meaningful while enabled).
  std::chrono::milliseconds due() const;
  // The moments (now()) at which ticks fired.
  std::vector<std::chrono::milliseconds> firedAt() const;

 private:
  mutable std::mutex mutex_;
  Tick tick_;
  std::chrono::milliseconds interval_{1000};
  bool enabled_ = false;
  std::chrono::milliseconds now_{0};
  std::chrono::milliseconds due_{0};
  std::vector<std::chrono::milliseconds> fired_;
};

}  // namespace ov
