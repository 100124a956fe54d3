#include "platform/web/body_budget.h"

namespace ov::web {

bool BodyBudget::take(size_t n, size_t held) {
  size_t used = used_.load(std::memory_order_relaxed);
  do {
    if (used != held && (n > limit_ || used > limit_ - n)) return false;
  } while (!used_.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
  return true;
}

void BodyBudget::give(size_t n) { used_.fetch_sub(n, std::memory_order_relaxed); }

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
