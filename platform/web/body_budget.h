#pragma once
// One budget for the request bodies in flight: each body as it arrives, its
// inflated form and the tree built from it count against it until the request
// is gone. A request that would pass it is answered 503 at once, so resident
// memory stays bounded whatever arrives. Only what has arrived counts: a
// length announced in the headers holds nothing.
#include <atomic>
#include <cstddef>
#include <memory>
#include <stdexcept>

namespace ov::web {

class BodyBudget {
 public:
  explicit BodyBudget(size_t bytes) : limit_(bytes) {}
  // A share of `whole`: what is taken here is taken there too, and this one
  // never holds more than `bytes` of it, so the bodies charged here cannot
  // use up what the others need.
  BodyBudget(size_t bytes, std::shared_ptr<BodyBudget> whole) : limit_(bytes), whole_(std::move(whole)) {}
  size_t limit() const { return limit_; }
  size_t inUse() const { return used_.load(std::memory_order_relaxed); }
  // False, nothing taken, when n more would pass the limit, unless the
  // taker (holding `held` already) is alone in holding any: a request is
  // never refused for its own size, which the per-request limits bound.
  bool take(size_t n, size_t held = 0);
  void give(size_t n);
  // Whether n more would be taken now (nothing is).
  bool hasRoom(size_t n, size_t held = 0) const;

 private:
  bool takeHere(size_t n, size_t held);
  bool roomHere(size_t n, size_t held) const;

  const size_t limit_;
  const std::shared_ptr<BodyBudget> whole_;
  std::atomic<size_t> used_{0};
};

// What one request holds of a budget; all of it goes back with the last
// holder.
class BodyCharge {
 public:
  explicit BodyCharge(std::shared_ptr<BodyBudget> budget) : budget_(std::move(budget)) {}
  ~BodyCharge() { budget_->give(held_); }
  BodyCharge(const BodyCharge&) = delete;
  BodyCharge& operator=(const BodyCharge&) = delete;

  // Holds `total` bytes from now on: takes what is missing (false, nothing
  // changed, when the budget has not that much left) or gives back the rest.
  bool holdTotal(size_t total);
  bool add(size_t n) { return holdTotal(held_ + n); }
  size_t held() const { return held_; }
  bool hasRoom(size_t n) const { return budget_->hasRoom(n, held_); }

 private:
  std::shared_ptr<BodyBudget> budget_;
  size_t held_ = 0;
};

// Thrown where a body's inflated form or tree would pass the budget; the
// chain answers it with the application's over-budget answer (503).
class BodyBudgetExhausted : public std::runtime_error {
 public:
  BodyBudgetExhausted() : std::runtime_error("request bodies in flight past their budget") {}
};

}  // namespace ov::web
