#pragma once
// One budget for the large answers in flight: the bytes their clients have
// not read yet, and the answers held whole before they go (to HTTP/1.0
// clients). Who gives way when it is full is what matters most here: an
// answer that needs room makes it from the answer that holds the most (its
// client reads slowest, or not at all) when that one holds more than the
// taker would; otherwise the taker gives way itself: refused (503 before
// any byte) when not started yet, cut when it has. So one client that reads
// nothing never gets the answers of clients that keep up cut or refused:
// its own goes first.
// An answer alone in holding any is never refused for its own size.
// The one chosen learns it through its give-way call and stops at its next
// step; what it held counts as given back from that moment.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ov::web {

class AnswerCharge;

// "148.0 MB": how the terminal tells an answer's bytes.
std::string megabytesText(size_t bytes);

class AnswerBudget {
 public:
  explicit AnswerBudget(size_t bytes) : limit_(bytes) {}
  AnswerBudget(const AnswerBudget&) = delete;
  AnswerBudget& operator=(const AnswerBudget&) = delete;
  size_t limit() const { return limit_; }
  size_t inUse() const;

 private:
  friend class AnswerCharge;
  // A give-way call to make once the lock is let go.
  using Calls = std::vector<std::function<void()>>;
  bool hold(AnswerCharge& c, size_t total, Calls& calls, size_t& givenBack);
  void enter(AnswerCharge& c);
  void leave(AnswerCharge& c);

  const size_t limit_;
  mutable std::mutex mutex_;
  size_t used_ = 0;
  std::vector<AnswerCharge*> charges_;
};

// What one answer holds of the budget; all of it goes back with it.
class AnswerCharge {
 public:
  // `name` says which answer it is in the terminal (method, path, client);
  // `giveWay` tells it, from any thread and at most once, to stop: it is
  // never called under a lock of the budget's.
  AnswerCharge(std::shared_ptr<AnswerBudget> budget, std::string name, std::function<void()> giveWay);
  ~AnswerCharge();
  AnswerCharge(const AnswerCharge&) = delete;
  AnswerCharge& operator=(const AnswerCharge&) = delete;

  // Holds `total` bytes from now on: takes what is missing, or gives back
  // the rest. False when it must give way itself (it then holds nothing):
  // no room and no other answer holds more than `total`, or another answer
  // chose it.
  bool holdTotal(size_t total);
  size_t held() const;
  // Its head went out: from now on it can only be cut, and never refused.
  void markStarted();
  // Why it gave way, for the terminal; empty while it has not.
  std::string whyGaveWay() const;

 private:
  friend class AnswerBudget;
  const std::shared_ptr<AnswerBudget> budget_;
  const std::string name_;
  const std::function<void()> giveWay_;
  // Under the budget's lock.
  size_t held_ = 0;
  bool started_ = false;
  std::string why_;  // set once it gave way
};

}  // namespace ov::web
