#pragma once
// The model classes reachable by name: every class declared with OV_MODEL
// registers itself here when the program starts (a class is reachable by
// being declared and linked in, never by a hand-kept list), and TModelBase
// itself. Lookups are exact; a name that two classes share reaches neither.
#include <memory>
#include <string_view>

#include "foundation/models/model_info.h"

namespace ov {

// One registered class: the reflection type the by-name operations work on.
struct TRttiModelType {
  std::string_view name;           // "TKovBloquetoModelClass"
  std::string_view qualifiedName;  // "ov::TKovBloquetoModelClass"
  const TModelInfo& (*classInfo)() = nullptr;
  // A new object by the class's parameterless constructor; raises "Cannot
  // find a propert constructor for <name>" when it has none.
  std::unique_ptr<TModelBase> (*create)() = nullptr;
};

namespace ModelRegistry {

// The class registered under that qualified name.
const TRttiModelType* FindType(std::string_view AQualifiedName);
// The class registered under that class name (without namespaces).
const TRttiModelType* FindClass(std::string_view AClassName);
// The registered class whose declaration AInfo is.
const TRttiModelType* TypeOf(const TModelInfo& AInfo);

}  // namespace ModelRegistry
}  // namespace ov
