#include "platform/core/descriptor_budget.h"

#include <algorithm>

namespace ov {
namespace {
// What `total` leaves beside `held` of the other side (held at least to
// its floor), and never less than `floor` of this side.
size_t roomBeside(size_t total, size_t held, size_t otherFloor, size_t floor) {
  const size_t other = std::max(held, otherFloor);
  return std::max(floor, total > other ? total - other : 0);
}
}  // namespace

DescriptorBudget::DescriptorBudget(size_t total, size_t socketFloor, size_t databaseFloor)
    : total_(total),
      socketFloor_(std::min(socketFloor, total)),
      databaseFloor_(std::min(databaseFloor, total - std::min(socketFloor, total))) {}

size_t DescriptorBudget::socketRoom() const {
  return roomBeside(total_, database_.load(), databaseFloor_, socketFloor_);
}

size_t DescriptorBudget::socketOpened() { return sockets_.fetch_add(1) + 1; }

size_t DescriptorBudget::socketClosed() { return sockets_.fetch_sub(1) - 1; }

size_t DescriptorBudget::databaseRoom() const {
  return roomBeside(total_, sockets_.load(), socketFloor_, databaseFloor_);
}

bool DescriptorBudget::takeDatabase(size_t n, bool anyway) {
  size_t held = database_.load();
  for (;;) {
    if (!anyway && (held > databaseRoom() || databaseRoom() - held < n)) return false;
    if (database_.compare_exchange_weak(held, held + n)) return true;
  }
}

void DescriptorBudget::giveDatabase(size_t n) { database_.fetch_sub(n); }

void DescriptorBudget::setReclaim(Reclaim reclaim) {
  std::lock_guard lock(hooks_);
  reclaim_ = std::move(reclaim);
}

bool DescriptorBudget::reclaimForSockets(size_t n) const {
  Reclaim reclaim;
  {
    std::lock_guard lock(hooks_);
    reclaim = reclaim_;
  }
  return reclaim && reclaim(n);  // without the lock: it takes the pools' own
}

void DescriptorBudget::onReclaimed(std::function<void()> told) {
  std::lock_guard lock(hooks_);
  reclaimed_ = std::move(told);
}

void DescriptorBudget::reclaimed() const {
  // Under the lock, so that a listener that stops is never called after.
  std::lock_guard lock(hooks_);
  if (reclaimed_) reclaimed_();
}

}  // namespace ov
