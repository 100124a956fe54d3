/*
 * Copies one database row into a model object, driven by the class's field table. ColumnMap first
 * turns each declared field into a column index, FillRecord then walks the fields and that map
 * side by side, and fillField converts each value to the field's storage. The map is positional,
 * one entry per field in the order of info.fields, so it fits only the class it was built for and
 * rows with the same column layout.
 */
#include "foundation/models/row_filling.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "foundation/models/reflection.h"
#include "foundation/text/sql_literals.h"

namespace ov::TDAOFunctions {
namespace {

// The column as a whole number, when its text reads as one.
bool readWhole(const Value& v, int64_t& out) {
  switch (v.kind()) {
    case Value::Kind::Int: out = *v.get<int32_t>(); return true;
    case Value::Kind::Int64: out = *v.get<int64_t>(); return true;
    case Value::Kind::Double: {
      const double d = *v.get<double>();
      // Only doubles with no fraction pass: 12.0 gives 12, 12.5 is refused. The bound lies just
      // under 2^63 (about 9.223e18), beyond which the cast to int64_t would be undefined.
      if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.2e18) return false;
      out = static_cast<int64_t>(d);
      return true;
    }
    case Value::Kind::Text: return TLibFunctions::TryParseInt64(*v.get<std::string>(), out);
    default: return false;
  }
}

void fillField(const TFieldInfo& f, void* m, const Value& v) {
  switch (f.storage) {
    case TFieldStorage::Int32: {
      int64_t n = 0;
      // The range is tested before narrowing: 3000000000 becomes the NULL sentinel instead of
      // wrapping to -1294967296. NULL and text that is no whole number end as the sentinel too.
      const bool ok = readWhole(v, n) && n >= std::numeric_limits<int32_t>::min() &&
                      n <= std::numeric_limits<int32_t>::max();
      *static_cast<int32_t*>(m) = ok ? static_cast<int32_t>(n) : kNullSentinel;
      return;
    }
    case TFieldStorage::Int64: {
      int64_t n = 0;
      *static_cast<int64_t*>(m) = readWhole(v, n) ? n : kNullSentinel;
      return;
    }
    case TFieldStorage::Bool: {
      bool& b = *static_cast<bool*>(m);
      switch (v.kind()) {
        // NULL overwrites a Boolean with false, whereas a Double or DateTime field keeps its
        // value.
        case Value::Kind::Null: b = false; return;
        case Value::Kind::Bool: b = *v.get<bool>(); return;
        case Value::Kind::Int:
        case Value::Kind::Int64:
        case Value::Kind::Double: b = v.asDouble() != 0; return;
        case Value::Kind::Text: {
          // "TRUE" and "false" match in any case, then a whole number counts as true unless zero,
          // so "2" is true. Other text raises, which ends FillRecord with the earlier fields
          // already written.
          const auto t = TLibFunctions::TrimView(*v.get<std::string>());
          int64_t n = 0;
          if (TLibRtti::iequalsAscii(t, "true")) b = true;
          else if (TLibRtti::iequalsAscii(t, "false")) b = false;
          else if (TLibFunctions::TryParseInt64(t, n)) b = n != 0;
          else throw std::runtime_error("Invalid class typecast");
          return;
        }
        case Value::Kind::DateTime: throw std::runtime_error("Invalid class typecast");
      }
      return;
    }
    case TFieldStorage::Double:
    case TFieldStorage::DateTime: {
      double d = 0;
      bool ok = true;
      switch (v.kind()) {
        case Value::Kind::Int:
        case Value::Kind::Int64:
        case Value::Kind::Double: d = v.asDouble(); break;
        case Value::Kind::DateTime: d = v.get<DateTime>()->value; break;
        case Value::Kind::Text: {
          const auto& t = *v.get<std::string>();
          DateTime dt;
          try {
            // A number is tried first; its exception is the signal to try the text as a local
            // date, then as ISO 8601.
            d = Value(t).asDouble();
          } catch (const std::exception&) {
            if (TLibFunctions::TryParseLocalDateTime(t, dt) || TLibFunctions::TryParseIso8601(t, dt))
              d = dt.value;
            else
              ok = false;
          }
          break;
        }
        default: ok = false;  // NULL and Booleans leave the field as it is
      }
      // The member keeps what it held before the call, so an object filled twice can carry a value
      // over from the earlier row.
      if (!ok) return;
      if (f.storage == TFieldStorage::Double)
        *static_cast<double*>(m) = d;
      else
        *static_cast<DateTime*>(m) = DateTime(d);
      return;
    }
    case TFieldStorage::String: {
      // Copied straight from a text, with no text in between.
      if (const std::string* text = v.get<std::string>())
        *static_cast<std::string*>(m) = *text;
      else
        *static_cast<std::string*>(m) = v.asText();
      return;
    }
    case TFieldStorage::Json: *static_cast<Json*>(m) = nullptr; return;
    case TFieldStorage::Object:
    case TFieldStorage::ObjectArray: return;  // no column fills a nested object
  }
}

}  // namespace

std::vector<int> ColumnMap(const TModelInfo& info, const IDataRow& row) {
  std::vector<int> cols;
  cols.reserve(info.fields.size());
  // Firebird names a column with at most 31 characters: a longer field name
  // is looked for under its first 31.
  constexpr size_t kMaxIdentifier = 31;
  for (const auto& ref : info.fields) {
    const std::string& column = ref.field->column;
    int index = row.columnIndex(column);
    if (index < 0 && column.size() > kMaxIdentifier) index = row.columnIndex(column.substr(0, kMaxIdentifier));
    // A field without a column still gets its negative index, which keeps the later entries
    // aligned with their fields.
    cols.push_back(index);
  }
  return cols;
}

void FillRecord(TModelBase& ARecord, const IDataRow& ADataSet, const std::vector<int>& columns) {
  const auto& info = ARecord.modelInfo();
  void* obj = ARecord.modelSelf();
  for (size_t i = 0; i < info.fields.size() && i < columns.size(); ++i) {
    // The field has no column in this row and stays untouched, unlike a NULL column, which still
    // goes through fillField.
    if (columns[i] < 0) continue;
    const auto& ref = info.fields[i];
    fillField(*ref.field, info.fieldPtr(obj, ref), ADataSet.value(columns[i]));
  }
}

// Looks up every column name again on each call; for many rows of one result, build the map once
// and pass it to the other overload.
void FillRecord(TModelBase& ARecord, const IDataRow& ADataSet) {
  FillRecord(ARecord, ADataSet, ColumnMap(ARecord.modelInfo(), ADataSet));
}

}  // namespace ov::TDAOFunctions
