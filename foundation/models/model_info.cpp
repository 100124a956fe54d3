/*
 * Turns the fields a model declares, plus those of its parent, into one flat list with lookup
 * indexes and ready column lists, and finds methods by name up the parent chain. fieldInfo
 * describes a field, finish() derives the indexes, and the two field lookups read them. A parent
 * must be finished before its child, because finish() copies the parent's flattened list.
 */
#include "foundation/models/model_info.h"

#include <unordered_set>
#include "foundation/text/sql_literals.h"
#include "platform/core/ascii.h"

namespace ov {
namespace {

void appendList(std::string& list, std::string_view item) {
  if (!list.empty()) list += ", ";
  list += item;
}

}  // namespace

namespace model_detail {
// "FNome" gives "nome"; a lone "F" is not stripped and gives "f".
std::string defaultJsonName(std::string_view fieldName) {
  std::string r(fieldName.size() > 1 && (fieldName[0] == 'F' || fieldName[0] == 'f') ? fieldName.substr(1)
                                                                                         : fieldName);
  if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z') r[0] = static_cast<char>(r[0] + 32);
  return r;
}

TFieldInfo fieldInfo(std::string_view name, std::string_view jsonName, void* (*addr)(void*),
                     void (*storage)(TFieldInfo&)) {
  TFieldInfo f;
  f.name = std::string(name);
  // The first character is dropped whatever it is; a one-letter name gets an empty column, which
  // finish() keeps out of the SELECT list.
  f.column = f.name.size() > 1 ? f.name.substr(1) : std::string();
  f.explicitJsonName = !jsonName.empty();
  f.jsonName = jsonName.empty() ? defaultJsonName(name) : std::string(jsonName);
  f.addr = addr;
  storage(f);
  return f;
}
}  // namespace model_detail

bool TFieldInfo::keepsStored(const void* member) const {
  // writeOnly is tested first because the cast is valid just for string members.
  return writeOnly && TLibFunctions::TrimView(*static_cast<const std::string*>(member)) == kWriteOnlyMask;
}

TTypeKind TFieldInfo::typeKind() const {
  switch (storage) {
    case TFieldStorage::Int32: return TTypeKind::tkInteger;
    case TFieldStorage::Int64: return TTypeKind::tkInt64;
    case TFieldStorage::Double:
    case TFieldStorage::DateTime: return TTypeKind::tkFloat;
    case TFieldStorage::String: return TTypeKind::tkString;
    case TFieldStorage::Bool: return TTypeKind::tkEnumeration;
    case TFieldStorage::Json:
    case TFieldStorage::Object: return TTypeKind::tkClass;
    case TFieldStorage::ObjectArray: return TTypeKind::tkDynArray;
  }
  return TTypeKind::tkUnknown;
}

// Call it once per object: the column lists are appended to, not reset. The entries point into
// ownFields, which must stay unchanged afterwards.
void TModelInfo::finish() {
  fields.clear();
  for (const auto& f : ownFields) fields.push_back({&f, 0});
  if (parent)
    for (const auto& r : parent->fields) fields.push_back({r.field, r.depth + 1});
  tableUpper = upperAscii(tableName);
  std::unordered_set<std::string_view> names;
  distinctJsonNames = true;
  for (const auto& r : fields)
    if (!r.field->notMarshalled && !names.insert(r.field->jsonName).second) distinctJsonNames = false;
  for (size_t i = 0; i < fields.size(); ++i) {
    const auto& f = *fields[i].field;
    // emplace keeps the first entry for a name, and own fields precede inherited ones, so a
    // child's field hides the parent's.
    if (f.explicitJsonName) byJsonUpper.emplace(upperAscii(f.jsonName), i);
    byColumnUpper.emplace(upperAscii(f.column), i);
    if (f.hasProps && f.props.FSelectField && !f.column.empty()) {
      appendList(selectColumns, f.column);
      if (f.props.FPK) appendList(pkColumns, f.column);
    }
  }
}

// The caller passes the name already in upper case, unlike findByColumn, which converts it.
const TFieldRef* TModelInfo::findByJsonUpper(const std::string& upperName) const {
  auto it = byJsonUpper.find(upperName);
  return it == byJsonUpper.end() ? nullptr : &fields[it->second];
}

const TFieldRef* TModelInfo::findByColumn(std::string_view column) const {
  auto it = byColumnUpper.find(upperAscii(column));
  return it == byColumnUpper.end() ? nullptr : &fields[it->second];
}

const TMethodInfo* TModelInfo::findMethod(std::string_view name, void*& obj) const {
  const std::string wanted = upperAscii(name);
  for (const TModelInfo* cur = this; cur; cur = cur->parent) {
    for (const auto& m : cur->ownMethods)
      if (upperAscii(m.name) == wanted) return &m;
    // Each step up converts obj to the parent's view, so on a match it fits the class that
    // declares the method.
    if (cur->parent && obj) obj = cur->toParent(obj);
  }
  return nullptr;
}

}  // namespace ov
