/*
 * Keeps one process-wide dictionary as a shared map that is swapped whole, not edited: a reader
 * holding a Snapshot keeps its map unchanged while Replace publishes another.
 */
#include "foundation/database/field_types.h"
#include "platform/core/ascii.h"

#include <atomic>
#include <mutex>

namespace ov {
namespace {

std::mutex gMutex;
std::atomic<bool> gLoaded{false};
// Callers hold gMutex while they use the returned reference.
std::shared_ptr<const TFieldTypes::Map>& current() {
  static std::shared_ptr<const TFieldTypes::Map> m = std::make_shared<TFieldTypes::Map>();
  return m;
}

}  // namespace

void TFieldTypes::Replace(Map types) {
  auto m = std::make_shared<Map>();
  m->reserve(types.size());
  for (auto& [k, v] : types) m->emplace(upperAscii(k), std::move(v));
  std::lock_guard lock(gMutex);
  // Set before the move below, which leaves m null.
  gLoaded = !m->empty();
  current() = std::move(m);
}

bool TFieldTypes::Loaded() { return gLoaded.load(); }

std::shared_ptr<const TFieldTypes::Map> TFieldTypes::Snapshot() {
  std::lock_guard lock(gMutex);
  return current();
}

std::optional<std::string> TFieldTypes::Find(std::string_view table, std::string_view column) {
  const auto snap = Snapshot();
  if (snap->empty()) return std::nullopt;
  std::string key = upperAscii(table);
  key.push_back('.');
  key += upperAscii(column);
  auto it = snap->find(key);
  if (it == snap->end()) return std::nullopt;
  return it->second;
}

}  // namespace ov
