#include "platform/web/body_budget.h"

namespace ov::web {

bool BodyBudget::roomHere(size_t n, size_t held) const {
  const size_t used = used_.load(std::memory_order_relaxed);
  return used == held || (n <= limit_ && used <= limit_ - n);
}

bool BodyBudget::takeHere(size_t n, size_t held) {
  size_t used = used_.load(std::memory_order_relaxed);
  do {
    if (used != held && (n > limit_ || used > limit_ - n)) return false;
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
  if (whole_) whole_->give(n);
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
