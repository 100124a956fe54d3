/*
 * Keeps one process-wide table of model classes behind a single mutex. Registration appends to it,
 * typically from static initialisers, and lookups scan it in order. They hand out pointers into
 * the table, which stay valid because entries are appended but never removed.
 */
#include "foundation/models/model_registry.h"

#include <deque>
#include <mutex>

#include "foundation/models/model_base.h"

namespace ov {
namespace {

struct Registry {
  std::mutex mutex;
  std::deque<TRttiModelType> types;  // entries keep their address
};

// Filled while the program's static objects are made, so it is made on first
// use whatever the order of those.
Registry& registry() {
  static Registry r;
  return r;
}

// Reads on past the first match, since a second class makes the name ambiguous: with a::T and b::T
// registered, FindClass("T") gives nullptr while FindType("a::T") still finds its class.
template <class Key>
const TRttiModelType* findUnique(Key key) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  const TRttiModelType* found = nullptr;
  for (const auto& t : r.types) {
    if (!key(t)) continue;
    if (found && found->classInfo != t.classInfo) return nullptr;  // two classes, one name
    found = &t;
  }
  return found;
}

const bool kBaseRegistered = model_detail::registerModelClass(
    "TModelBase", model_detail::qualifiedTypeName<TModelBase>(), &TModelBase::classInfo,
    &model_detail::newModelObject<TModelBase>);

}  // namespace

bool model_detail::registerModelClass(std::string_view AName, std::string_view AQualifiedName,
                                      const TModelInfo& (*AClassInfo)(), std::unique_ptr<TModelBase> (*ACreate)()) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // The accessor's address identifies the class, so registering it again adds no entry and still
  // answers true.
  for (const auto& t : r.types)
    if (t.classInfo == AClassInfo) return true;
  r.types.push_back({AName, AQualifiedName, AClassInfo, ACreate});
  return true;
}

namespace ModelRegistry {

const TRttiModelType* FindType(std::string_view AQualifiedName) {
  return findUnique([&](const TRttiModelType& t) { return t.qualifiedName == AQualifiedName; });
}

const TRttiModelType* FindClass(std::string_view AClassName) {
  return findUnique([&](const TRttiModelType& t) { return t.name == AClassName; });
}

const TRttiModelType* TypeOf(const TModelInfo& AInfo) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // The name is compared first, so classInfo(), which builds the declaration on first use, runs
  // only for a class of that name.
  for (const auto& t : r.types)
    if (t.qualifiedName == AInfo.qualifiedName && &t.classInfo() == &AInfo) return &t;
  return nullptr;
}

}  // namespace ModelRegistry
}  // namespace ov
