#include "platform/core/named_semaphore.h"

#include <map>

namespace ov {

SemaphoreSlot NamedSemaphore::tryTake() {
  {
    std::lock_guard lock(mutex_);
    if (free_ == 0) return {};
    --free_;
  }
  // The slot keeps its semaphore alive, so giving it back is always safe.
  auto self = shared_from_this();
  return SemaphoreSlot(std::shared_ptr<void>(self.get(), [self](void*) { self->giveBack(); }));
}

size_t NamedSemaphore::available() const {
  std::lock_guard lock(mutex_);
  return free_;
}

void NamedSemaphore::giveBack() {
  std::lock_guard lock(mutex_);
  if (free_ < slots_) ++free_;
}

std::shared_ptr<NamedSemaphore> NamedSemaphores::get(const std::string& name, size_t slots) {
  // Never destroyed: a slot may be given back while statics are torn down.
  static auto* mutex = new std::mutex;
  static auto* semaphores = new std::map<std::string, std::shared_ptr<NamedSemaphore>>;
  std::lock_guard lock(*mutex);
  auto& s = (*semaphores)[name];
  if (!s) s = std::make_shared<NamedSemaphore>(slots);
  return s;
}

}  // namespace ov
