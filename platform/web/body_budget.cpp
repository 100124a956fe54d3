#include "platform/web/body_budget.h"

#include "platform/core/idle_trim.h"

namespace ov::web {

namespace {
// n more fit beside `used`, or the taker (holding `held`) is alone in holding any.
bool budgetFits(size_t used, size_t n, size_t held, size_t limit) {
  return used == held || (n <= limit && used <= limit - n);
}
}  // namespace

bool BodyBudget::roomHere(size_t n, size_t held) const {
  return budgetFits(used_.load(std::memory_order_relaxed), n, held, limit_);
}

bool BodyBudget::takeHere(size_t n, size_t held) {
  size_t used = used_.load(std::memory_order_relaxed);
  do {
    if (!budgetFits(used, n, held, limit_)) return false;
  } while (!used_.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
  return true;
}

bool BodyBudget::take(size_t n, size_t held) {
  if (!takeHere(n, held)) return false;
  if (whole_ && !whole_->take(n, held)) {
    used_.fetch_sub(n, std::memory_order_relaxed);
    return false;
  }
  return true;
}

void BodyBudget::give(size_t n) {
  used_.fetch_sub(n, std::memory_order_relaxed);
  // Noted once, by the budget that is no share: the arena memory behind a
  // large charge given back is then trimmed soon, however busy the server.
  if (whole_)
    whole_->give(n);
  else
    noteHeavyWork(n);
}

bool BodyBudget::hasRoom(size_t n, size_t held) const {
  return roomHere(n, held) && (!whole_ || whole_->hasRoom(n, held));
}

bool BodyCharge::holdTotal(size_t total) {
  if (total > held_) {
    if (!budget_->take(total - held_, held_)) return false;
  } else {
    budget_->give(held_ - total);
  }
  held_ = total;
  return true;
}

}  // namespace ov::web
