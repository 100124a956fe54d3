#pragma once
// The database's column types, "TABLE.COLUMN" (upper case) to a type name
// ("TDate", "TDateTime", "TTime", "Integer", "String", ...). The database
// layer fills it from the catalogue after start-up; requests read it.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ov {

class TFieldTypes {
 public:
  using Map = std::unordered_map<std::string, std::string>;

  // Replaces the whole dictionary (keys are upper-cased here).
  static void Replace(Map types);
  // The current dictionary; empty before the first load, never null.
  static std::shared_ptr<const Map> Snapshot();
  // Whether the current dictionary holds any column (no lock taken).
  static bool Loaded();
  // The type name of table.column (any case), when known.
  static std::optional<std::string> Find(std::string_view table, std::string_view column);
  static bool HasColumn(std::string_view table, std::string_view column) {
    return Find(table, column).has_value();
  }
};

}  // namespace ov
