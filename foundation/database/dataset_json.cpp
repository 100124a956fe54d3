/*
 * Turns result tables into JSON and JSON back into tables. TableToJson writes an optional column
 * list, then calls rowToJson for the current record and steps the table's cursor to its end;
 * kindOf picks a value's written form from its column. In the other direction the columns come
 * from the column list or the first row, the target table is replaced, and loadRows fills it by
 * matching names in lower case and converting with valueFor. LoadFileToObject stands apart and
 * reads a text file.
 */
#include "foundation/database/dataset_json.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unordered_map>

#include "foundation/logging/logs.h"
#include "foundation/process/server_config.h"
#include "foundation/text/sql_literals.h"
#include "platform/core/datetime.h"
#include "platform/core/text_codec.h"
#include "platform/os/program_folder.h"

namespace ov::TLibFunctions {
namespace {

using db::ColumnType;

enum class Kind { Int32, Int64, Float, Date, DateTime, Time, Text };

// How a column's value is written, by its field type.
Kind kindOf(const db::Column& c, bool largeIntAsText) {
  // A scaled integer is a fixed-point number, so it goes out as a float whatever its width;
  // largeIntAsText reaches only an unscaled BigInt.
  switch (c.type) {
    case ColumnType::SmallInt:
    case ColumnType::Integer: return c.scaled() ? Kind::Float : Kind::Int32;
    case ColumnType::BigInt: return c.scaled() ? Kind::Float : (largeIntAsText ? Kind::Text : Kind::Int64);
    case ColumnType::Double: return Kind::Float;
    case ColumnType::Date: return Kind::Date;
    case ColumnType::Timestamp: return Kind::DateTime;
    case ColumnType::Time: return Kind::Time;
    default: return Kind::Text;  // text, memo, Boolean, blob, single ...
  }
}

// Column names in lower case, accented Latin letters included.
std::string lowerName(const std::string& name) {
  std::string l = utf8ToLatin1(name);
  for (auto& ch : l) {
    unsigned char c = static_cast<unsigned char>(ch);
    // In Latin-1 the capitals lie 32 below their small letters in both ranges: 0xC7 (Ç) becomes
    // 0xE7 (ç). 0xD7 is the multiplication sign and has no small form.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) ch = static_cast<char>(c + 32);
  }
  return latin1ToUtf8(l);
}

// The value itself gets the second backslash, apart from JSON's own escaping: one backslash
// becomes two here and four in the JSON text.
std::string doubledBackslashes(const std::string& s) {
  std::string r;
  r.reserve(s.size());
  for (char c : s) {
    r.push_back(c);
    if (c == '\\') r.push_back('\\');
  }
  return r;
}

// A whole number is written without decimals, as the suite's clients write
// their numbers (100, not 100.0).
Json number(double d) {
  // Below 9.0e15, just under 2^53, a double holds whole numbers exactly, so the cast loses
  // nothing: 100.0 becomes 100. Fractions, larger values, infinity and NaN stay doubles.
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15) return Json(static_cast<int64_t>(d));
  return Json(d);
}

std::string cellText(const db::Column& c, const Value& v) {
  if (v.isNull()) return {};
  // Binary columns hold raw bytes; JSON text must be UTF-8.
  if (c.binary) return latin1ToUtf8(v.asText());
  return v.asText();
}

// Reads the record the table's cursor stands on, so the caller moves the cursor between calls. A
// std::exception from a column is logged and not passed on: the columns already written stay, the
// rest are absent, and the row gains a null "Erro" key.
Json rowToJson(const db::ResultTable& t, bool exportFields, bool largeIntAsText) {
  Json row = Json::object();
  const auto& cols = t.columns();
  try {
    for (size_t i = 0; i < cols.size(); ++i) {
      const db::Column& c = cols[i];
      const Value& v = t.field(i);
      const std::string key = lowerName(c.name);
      const std::string text = cellText(c, v);
      // Emptiness is judged on the text before any conversion, so null and empty values alike
      // become 0 in number, date and time columns and "" in text columns.
      const bool empty = text.empty();
      switch (kindOf(c, largeIntAsText)) {
        case Kind::Int32: row[key] = empty ? 0 : v.asInt(); break;
        case Kind::Int64: row[key] = empty ? int64_t{0} : v.asInt64(); break;
        case Kind::Float: row[key] = empty ? Json(0) : number(v.asDouble()); break;
        case Kind::Date:
        case Kind::DateTime:
          if (empty)
            row[key] = 0;
          else if (exportFields)
            row[key] = formatIso(v.asDateTime()) + "Z";
          else
            row[key] = c.type == ColumnType::Date ? formatDate(v.asDateTime()) : formatDateTime(v.asDateTime());
          break;
        case Kind::Time:
          if (empty)
            row[key] = 0;
          else
            row[key] = formatTime(v.asDateTime());
          break;
        case Kind::Text: row[key] = doubledBackslashes(text); break;
      }
    }
  } catch (const std::exception& e) {
    PrintLogs(Tlogs{"[TLibFunctions.RegistroClientToJSon]", std::string(e.what())}, ServerConfig().ShowLogs.load());
    row["Erro"] = nullptr;
  }
  return row;
}

// Several names fold into one column type, so FieldTypeName can give another name back:
// "ftCurrency" is read as Double and written as "ftFloat". A name not listed gives Unknown, whose
// values valueFor keeps as text.
ColumnType columnTypeOf(const std::string& ft, int& scale) {
  scale = 0;
  if (ft == "ftString" || ft == "ftWideString" || ft == "ftGuid") return ColumnType::VarChar;
  if (ft == "ftFixedChar" || ft == "ftFixedWideChar") return ColumnType::Char;
  if (ft == "ftMemo" || ft == "ftWideMemo" || ft == "ftFmtMemo" || ft == "ftOraClob") return ColumnType::TextBlob;
  if (ft == "ftSmallint" || ft == "ftShortint" || ft == "ftByte" || ft == "ftWord") return ColumnType::SmallInt;
  if (ft == "ftInteger" || ft == "ftAutoInc" || ft == "ftLongWord") return ColumnType::Integer;
  if (ft == "ftLargeint") return ColumnType::BigInt;
  if (ft == "ftFloat" || ft == "ftCurrency" || ft == "ftExtended") return ColumnType::Double;
  if (ft == "ftSingle") return ColumnType::Float;
  if (ft == "ftBCD" || ft == "ftFMTBcd") {
    scale = -1;  // marks a fixed-point column; the decimals come from "size"
    return ColumnType::BigInt;
  }
  if (ft == "ftDate") return ColumnType::Date;
  if (ft == "ftTime") return ColumnType::Time;
  if (ft == "ftDateTime" || ft == "ftTimeStamp" || ft == "ftOraTimeStamp") return ColumnType::Timestamp;
  if (ft == "ftBoolean") return ColumnType::Boolean;
  if (ft == "ftBlob" || ft == "ftGraphic" || ft == "ftBytes" || ft == "ftVarBytes" || ft == "ftOraBlob" ||
      ft == "ftTypedBinary")
    return ColumnType::BinaryBlob;
  return ColumnType::Unknown;
}

// A JSON value read into a column of the given type.
Value valueFor(const db::Column& c, const Json& j) {
  if (j.is_null()) return Value();
  try {
    switch (c.type) {
      case ColumnType::SmallInt:
      case ColumnType::Integer:
      case ColumnType::BigInt:
        // A scaled column takes the real value as a double, not an integer with its decimals
        // shifted: 12.5 stays 12.5.
        if (c.scaled()) return Value(j.is_number() ? j.get<double>() : Value(j.get<std::string>()).asDouble());
        if (j.is_number_integer()) {
          int64_t v = j.get<int64_t>();
          return c.type == ColumnType::BigInt ? Value(v) : Value(static_cast<int>(v));
        }
        if (j.is_number()) return Value(static_cast<int64_t>(j.get<double>()));
        return c.type == ColumnType::BigInt ? Value(Value(j.get<std::string>()).asInt64())
                                            : Value(Value(j.get<std::string>()).asInt());
      case ColumnType::Float:
      case ColumnType::Double:
        return Value(j.is_number() ? j.get<double>() : Value(j.get<std::string>()).asDouble());
      case ColumnType::Date:
      case ColumnType::Time:
      case ColumnType::Timestamp: {
        if (j.is_number()) return Value(DateTime(j.get<double>()));
        DateTime dt;
        const std::string s = j.get<std::string>();
        // The formats are tried in order and the first that parses wins; text that fits none
        // becomes null instead of raising.
        if (TryParseIso8601(s, dt) || TryParseLocalDateTime(s, dt) || TryParseLocalTime(s, dt)) return Value(dt);
        return Value();
      }
      case ColumnType::Boolean:
        if (j.is_boolean()) return Value(j.get<bool>());
        return Value(Value(j.is_string() ? j.get<std::string>() : j.dump()).asBool());
      default: return Value(j.is_string() ? j.get<std::string>() : j.dump());
    }
  } catch (const std::exception&) {
    // A value whose conversion raises is kept as text, so the row is not lost: an array [1,2]
    // meant for an Integer column is stored as "[1,2]".
    return Value(j.is_string() ? j.get<std::string>() : j.dump());
  }
}

void loadRows(const Json& rows, size_t from, TMemTable& target) {
  db::ResultTable& t = target.table();
  // Rows carry names in lower case; columns keep theirs.
  std::unordered_map<std::string, size_t> index;
  // emplace keeps the first column when two names are equal in lower case, so the later one gets
  // no values.
  for (size_t i = 0; i < t.columnCount(); ++i) index.emplace(lowerName(t.columns()[i].name), i);
  for (size_t r = from; r < rows.size(); ++r) {
    const Json& row = rows[r];
    // The values start as null, so a column the row does not mention stays null, and a key without
    // a column is passed over. An element that is not an object still adds a row of nulls.
    std::vector<Value> values(t.columnCount());
    if (row.is_object())
      for (auto it = row.begin(); it != row.end(); ++it) {
        auto c = index.find(lowerName(it.key()));
        if (c != index.end()) values[c->second] = valueFor(t.columns()[c->second], it.value());
      }
    t.addRow(std::move(values));
  }
}

}  // namespace

// Names the type for the column list that columnTypeOf reads back. The way back is not exact: a
// scaled integer of any width returns as BigInt, and binary Char and VarChar return as BinaryBlob.
std::string FieldTypeName(const db::Column& c) {
  switch (c.type) {
    case ColumnType::SmallInt: return c.scaled() ? "ftBCD" : "ftSmallint";
    case ColumnType::Integer: return c.scaled() ? "ftBCD" : "ftInteger";
    case ColumnType::BigInt: return c.scaled() ? "ftBCD" : "ftLargeint";
    case ColumnType::Float: return "ftSingle";
    case ColumnType::Double: return "ftFloat";
    case ColumnType::Char: return c.binary ? "ftBytes" : "ftFixedChar";
    case ColumnType::VarChar: return c.binary ? "ftVarBytes" : "ftString";
    case ColumnType::Date: return "ftDate";
    case ColumnType::Time: return "ftTime";
    case ColumnType::Timestamp: return "ftTimeStamp";
    case ColumnType::TextBlob: return "ftMemo";
    case ColumnType::BinaryBlob: return "ftBlob";
    case ColumnType::Boolean: return "ftBoolean";
    case ColumnType::Unknown: break;
  }
  return "ftUnknown";
}

// Starts at the cursor's present record and leaves the cursor at the end, so a second call needs
// the table moved back first.
Json TableToJson(TMemTable& ATable, bool AExportFields, bool ALargeIntAsText) {
  try {
    Json result = Json::array();
    Json fields = Json::array();
    const db::ResultTable& t = ATable.table();
    if (AExportFields) {
      for (const auto& c : t.columns()) {
        int size = 0;
        if (c.scaled())
          size = -c.scale;
        else if (c.type == ColumnType::Char || c.type == ColumnType::VarChar)
          size = c.length;
        fields.push_back(Json{{"field", c.name}, {"type", FieldTypeName(c)}, {"size", size},
                              {"requerid", c.nullable ? 0 : -1}});
      }
      result.push_back(Json{{"fieldTypes", fields}});
    }
    // This row is built before the test for an empty table, because an empty result also needs a
    // row to carry "isempty".
    Json first = rowToJson(t, AExportFields, ALargeIntAsText);
    if (t.empty()) {
      first["isempty"] = "True";
      if (AExportFields)
        result[0]["fieldTypes"].push_back(
            Json{{"field", "isempty"}, {"type", "ftBoolean"}, {"size", 0}, {"requerid", 0}});
    }
    result.push_back(std::move(first));
    ATable.Next();
    while (!ATable.Eof()) {
      result.push_back(rowToJson(t, AExportFields, ALargeIntAsText));
      ATable.Next();
    }
    return result;
  } catch (const std::exception& e) {
    PrintLogs(Tlogs{"[TLibFunctions.DataSetToJson]", std::string(e.what())}, ServerConfig().ShowLogs.load());
    throw std::runtime_error(e.what());
  }
}

Json DataSetToJson(IDataSet& ADataSet, bool AExportFields) {
  return TableToJson(ADataSet.DataSet(), AExportFields, false);
}

Json ClientDataSetToJson(IDataSet& ADataSet, bool AExportFields) {
  return TableToJson(ADataSet.ClientDataset(), AExportFields, true);
}

void JsonToDataSet(const Json& AJson, TMemTable& ADataSet, bool AFiedTypes) {
  if (AFiedTypes)
    JsonToDataSetDataType(AJson, ADataSet);
  else
    JsonToDataSetAdapeter(AJson, ADataSet);
}

void JsonToDataSetDataType(const Json& AJson, TMemTable& ADataSet) {
  try {
    // The tests run left to right: a const lookup of "data" is valid only on an object that has
    // the key, so both are checked before it.
    if (!AJson.is_object() || !AJson.contains("data") || !AJson["data"].is_array() || AJson["data"].empty())
      throw std::runtime_error("JSON sem \"data\" com registros");
    Json data = AJson["data"];
    std::vector<db::Column> cols;
    size_t firstRow = 0;
    const Json& head = data[0];
    // With a column list in data[0] the rows start at index 1; without one, data[0] is itself a
    // row, which gives the columns and is loaded as well.
    if (head.is_object() && head.contains("fieldTypes")) {
      for (const Json& f : head["fieldTypes"]) {
        db::Column c;
        c.name = f.value("field", std::string());
        int scale = 0;
        c.type = columnTypeOf(f.value("type", std::string()), scale);
        const Json& size = f.contains("size") ? f["size"] : Json();
        int n = size.is_number() ? size.get<int>() : 0;
        // The size means decimals for a fixed-point type and a length otherwise: "ftBCD" with size
        // 2 gives scale -2, "ftString" with size 60 gives length 60.
        if (scale < 0)
          c.scale = -n;
        else
          c.length = n;
        c.nullable = true;  // no column of the table read back is required
        cols.push_back(std::move(c));
      }
      firstRow = 1;
    } else if (head.is_object()) {
      for (auto it = head.begin(); it != head.end(); ++it) {
        db::Column c;
        c.name = it.key();
        c.type = it.value().is_string() ? ColumnType::TextBlob : ColumnType::Double;
        cols.push_back(std::move(c));
      }
    }
    ADataSet = TMemTable(db::ResultTable(std::move(cols)));
    bool hasRows = firstRow < data.size();
    // A first row with "isempty" marks an empty result, so that placeholder is not loaded and the
    // table has columns only.
    if (hasRows && !(data[firstRow].is_object() && data[firstRow].contains("isempty"))) {
      loadRows(data, firstRow, ADataSet);
      // Reached when the column list names "isempty" but the first row lacks that key; the last
      // row loaded is then taken off.
      if (ADataSet.table().findColumn("isempty") >= 0 && !ADataSet.IsEmpty())
        ADataSet.table().removeRow(ADataSet.table().rowCount() - 1);
    }
    ADataSet.First();
  } catch (const std::exception& e) {
    throw std::runtime_error(e.what());
  }
}

void JsonToDataSetAdapeter(const Json& AJson, TMemTable& ADataSet) {
  std::vector<db::Column> cols;
  if (AJson.is_array() && !AJson.empty() && AJson[0].is_object()) {
    for (auto it = AJson[0].begin(); it != AJson[0].end(); ++it) {
      db::Column c;
      c.name = it.key();
      c.type = it.value().is_string() ? ColumnType::TextBlob : ColumnType::Double;
      cols.push_back(std::move(c));
    }
  }
  ADataSet = TMemTable(db::ResultTable(std::move(cols)));
  if (AJson.is_array()) loadRows(AJson, 0, ADataSet);
  ADataSet.First();
}

std::string LoadFileToObject(const std::string& AFileName) {
  std::ifstream in(programFolder() + AFileName + ".ath", std::ios::binary);
  if (!in) return {};
  std::string result, line;
  while (std::getline(in, line)) {
    // getline leaves the CR of a CR LF file; dropping it makes both line endings come out alike.
    // The last line gets a CR LF even if the file ends without one.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    result += line + "\r\n";
  }
  return result;
}

}  // namespace ov::TLibFunctions
