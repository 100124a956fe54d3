/*
 * Keeps one shared store of JSON values behind two locks: one guards the instance pointer, the
 * other the entries of a store. Values are never changed in place; a write swaps the pointer in
 * the map, so readers go on using what they already hold.
 */
#include "foundation/process/process_store.h"

#include <stdexcept>

namespace ov {
namespace {
std::mutex gInstanceMutex;
std::shared_ptr<TSingletonStorage> gInstance;
}  // namespace

TSingletonStorage::TSingletonStorage() {
  throw std::runtime_error("Método não permitido. Use New ou GetInstance.");
}

TSingletonStorage::TSingletonStorage(Private) {}

std::shared_ptr<TSingletonStorage> TSingletonStorage::New() {
  std::lock_guard lock(gInstanceMutex);
  // make_shared could not reach the private constructor, hence the plain new.
  if (!gInstance) gInstance = std::shared_ptr<TSingletonStorage>(new TSingletonStorage(Private{}));
  return gInstance;
}

void TSingletonStorage::ReleaseInstance() {
  std::lock_guard lock(gInstanceMutex);
  // Drops only this reference: whoever still holds the old instance keeps using it, apart from the
  // one New creates next.
  gInstance.reset();
}

std::shared_ptr<const Json> TSingletonStorage::getObjectStorage(const std::string& Akey) const {
  std::lock_guard lock(mutex_);
  if (auto it = FObjectStorage.find(Akey); it != FObjectStorage.end()) return it->second;
  // A dotted key descends into nested objects.
  size_t dot = Akey.find('.');
  if (dot == std::string::npos) return nullptr;
  // For "a.b.c" the entry "a" is looked up, then its member "b", then "c"; an entry stored as
  // "a.b" is not tried. An array or plain value on the way gives null.
  auto it = FObjectStorage.find(Akey.substr(0, dot));
  if (it == FObjectStorage.end()) return nullptr;
  const Json* node = it->second.get();
  size_t start = dot + 1;
  while (true) {
    size_t next = Akey.find('.', start);
    std::string name = Akey.substr(start, next == std::string::npos ? std::string::npos : next - start);
    if (!node->is_object()) return nullptr;
    auto child = node->find(name);
    if (child == node->end()) return nullptr;
    node = &*child;
    if (next == std::string::npos) break;
    start = next + 1;
  }
  // Shares ownership with the stored value it lies in.
  return std::shared_ptr<const Json>(it->second, node);
}

void TSingletonStorage::addObjectStorage(const std::string& Akey, Json Value) {
  // Built before locking, so readers do not wait for the allocation.
  auto v = std::make_shared<const Json>(std::move(Value));
  std::lock_guard lock(mutex_);
  FObjectStorage[Akey] = std::move(v);
}

void TSingletonStorage::RemoveObjectStorage(const std::string& Akey) {
  std::lock_guard lock(mutex_);
  FObjectStorage.erase(Akey);
}

}  // namespace ov
