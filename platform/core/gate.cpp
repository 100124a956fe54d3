/*
 * Hands out a limited number of places to threads and counts how many each thread holds. enter may
 * wait or refuse, tryEnter answers without waiting for a place, and a Place gives itself back
 * through leave, which wakes a waiter. The thread-local pointer set by ServingRequest tells a gate
 * which request the calling thread serves.
 */
#include "platform/core/gate.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace ov {

Gate::Place& Gate::Place::operator=(Place&& o) noexcept {
  if (this != &o) {
    release();
    gate_ = o.gate_;
    holder_ = o.holder_;
    counted_ = o.counted_;
    o.gate_ = nullptr;
  }
  return *this;
}

void Gate::Place::release() {
  if (!gate_) return;
  Gate* g = gate_;
  // Cleared before leaving, so a second call or the destructor gives nothing back twice.
  gate_ = nullptr;
  g->leave(holder_, counted_);
}

Gate::Gate(GateOptions options, Refuse refuse, LastAnswer lastAnswer)
    : options_(options), refuse_(std::move(refuse)), lastAnswer_(std::move(lastAnswer)) {
  if (options_.places == 0) options_.places = 1;
}

Gate::Place Gate::enter() {
  using Clock = std::chrono::steady_clock;
  const auto me = std::this_thread::get_id();
  std::unique_lock lock(mutex_);
  if (auto it = holders_.find(me); it != holders_.end()) {
    ++it->second;
    return Place(this, me, false);
  }
  auto deadline = Clock::now() + options_.wait;
  if (const RequestTiming* request = followedRequest()) {
    if (!request->mayWait) {
      // The mutex is not recursive, so it is released first to let the callback call inUse.
      lock.unlock();
      refuse_(Refusal{false, options_});
      throw std::logic_error("a gate's refusal did not throw");
    }
    // A request that arrived 4 s ago under a 10 s wait has 6 s left.
    deadline = std::min(deadline, request->arrived + options_.wait);
  }
  while (inUse_ >= options_.places) {
    const auto now = Clock::now();
    // Quiet time starts at the latest of the last return, the gate filling up and the last answer.
    // With stalledAfter at 1000 ms and a gate full and quiet since 0, a caller at 300 waits until
    // 1000 and one at 1200 is refused at once. lastAnswer_ runs under mutex_, so it must not call
    // into this gate.
    auto quietSince = std::max(lastReturn_, fullSince_);
    if (lastAnswer_) quietSince = std::max(quietSince, lastAnswer_());
    const bool stalled = now - quietSince >= options_.stalledAfter;
    if (stalled || now >= deadline) {
      lock.unlock();
      refuse_(Refusal{stalled, options_});
      throw std::logic_error("a gate's refusal did not throw");
    }
    returned_.wait_until(lock, std::min(deadline, quietSince + options_.stalledAfter));
  }
  return takeLocked(me);
}

Gate::Place Gate::tryEnter() {
  const auto me = std::this_thread::get_id();
  std::lock_guard lock(mutex_);
  if (auto it = holders_.find(me); it != holders_.end()) {
    ++it->second;
    return Place(this, me, false);
  }
  if (inUse_ >= options_.places) return Place();
  if (const RequestTiming* request = followedRequest(); request && !request->mayWait) return Place();
  return takeLocked(me);
}

const RequestTiming* Gate::followedRequest() const { return options_.followsRequests ? servingRequest() : nullptr; }

Gate::Place Gate::takeLocked(std::thread::id me) {
  if (++inUse_ == options_.places) fullSince_ = std::chrono::steady_clock::now();
  ++holders_[me];
  return Place(this, me, true);
}

void Gate::leave(std::thread::id holder, bool counted) {
  std::lock_guard lock(mutex_);
  if (auto it = holders_.find(holder); it != holders_.end() && --it->second == 0) holders_.erase(it);
  // A nested Place took no slot, so it neither frees one nor counts as a return in the stall test.
  if (!counted) return;
  --inUse_;
  lastReturn_ = std::chrono::steady_clock::now();
  returned_.notify_one();
}

namespace {
thread_local bool tRequestThread = false;
thread_local const RequestTiming* tServing = nullptr;
}  // namespace

bool onRequestThread() { return tRequestThread; }
RequestThreadMark::RequestThreadMark() : previous_(tRequestThread) { tRequestThread = true; }
RequestThreadMark::~RequestThreadMark() { tRequestThread = previous_; }

const RequestTiming* servingRequest() { return tServing; }
// tServing points into this object, so it must be destroyed on the same thread, innermost first.
ServingRequest::ServingRequest(RequestTiming timing) : timing_(timing), previous_(tServing) { tServing = &timing_; }
ServingRequest::~ServingRequest() { tServing = previous_; }

size_t Gate::inUse() const {
  std::lock_guard lock(mutex_);
  return inUse_;
}

}  // namespace ov
