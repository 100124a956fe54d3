#pragma once
// Named counting semaphores shared by the whole process, beside the named
// worker pools: NamedSemaphores::get("esfinge-envio", 1) gives every caller
// the same semaphore, created with that many slots on first use.
//
//   auto slot = NamedSemaphores::get("x", 1)->tryTake();   // no waiting
//   if (!slot) return busy();
//   pool->post([slot = std::move(slot)] { ... });          // given back when the job goes
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace ov {

class NamedSemaphore;

// One taken slot; given back when the last copy of it goes (or at release()).
class SemaphoreSlot {
 public:
  SemaphoreSlot() = default;
  explicit operator bool() const { return static_cast<bool>(holder_); }
  void release() { holder_.reset(); }

 private:
  friend class NamedSemaphore;
  explicit SemaphoreSlot(std::shared_ptr<void> holder) : holder_(std::move(holder)) {}
  std::shared_ptr<void> holder_;
};

class NamedSemaphore : public std::enable_shared_from_this<NamedSemaphore> {
 public:
  explicit NamedSemaphore(size_t slots) : slots_(slots), free_(slots) {}
  NamedSemaphore(const NamedSemaphore&) = delete;
  NamedSemaphore& operator=(const NamedSemaphore&) = delete;

  // A slot when one is free at once; an empty slot otherwise.
  SemaphoreSlot tryTake();
  size_t slots() const { return slots_; }
  size_t available() const;

 private:
  void giveBack();

  const size_t slots_;
  mutable std::mutex mutex_;
  size_t free_;
};

class NamedSemaphores {
 public:
  // The semaphore of that name, made with `slots` slots on first use (the
  // count of a later call does not change it). Lives until the process ends.
  static std::shared_ptr<NamedSemaphore> get(const std::string& name, size_t slots);
};

}  // namespace ov
