/*
 * Loads an XML data packet into a memory table. The field list under METADATA is read first and
 * fixes the columns; each ROW is then turned into one value per column, found by attribute name
 * and converted by column type. A malformed packet or value throws a runtime_error with a
 * Portuguese text, and the target table is left empty in that case, because it is cleared at the
 * start and filled only after the last row has been converted.
 */
#include "foundation/database/client_dataset_xml.h"

#include <pugixml.hpp>

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/ascii.h"

namespace ov::TLibFunctions {
namespace {

// Builds the exception without throwing it, so callers write the throw themselves.
std::runtime_error invalid(const std::string& what) {
  return std::runtime_error("Pacote de dados XML inválido: " + what);
}

db::Column columnOf(const pugi::xml_node& field) {
  db::Column c;
  c.name = field.attribute("attrname").as_string();
  // Rows are matched to columns by this name, so a field without one could not receive a value.
  if (c.name.empty()) throw invalid("campo sem nome");
  // Type names are compared in exact case, SUBTYPE in any case. An unknown or missing fieldtype
  // becomes VarChar instead of failing.
  const std::string type = field.attribute("fieldtype").as_string();
  const std::string subtype = upperAscii(field.attribute("SUBTYPE").as_string());
  if (type == "i1" || type == "i2" || type == "ui1" || type == "ui2")
    c.type = db::ColumnType::SmallInt;
  else if (type == "i4" || type == "ui4")
    c.type = db::ColumnType::Integer;
  else if (type == "i8")
    c.type = db::ColumnType::BigInt;
  else if (type == "r8" || type == "fixed" || type == "fixedFMT")
    c.type = db::ColumnType::Double;
  else if (type == "boolean")
    c.type = db::ColumnType::Boolean;
  else if (type == "date")
    c.type = db::ColumnType::Date;
  else if (type == "time")
    c.type = db::ColumnType::Time;
  else if (type == "dateTime" || type == "SQLdateTime")
    c.type = db::ColumnType::Timestamp;
  else if (type == "bin.hex")
    c.type = subtype == "TEXT" ? db::ColumnType::TextBlob : db::ColumnType::BinaryBlob;
  else
    c.type = db::ColumnType::VarChar;
  // A missing WIDTH reads as 0.
  c.length = field.attribute("WIDTH").as_int();
  return c;
}

// Digits at [at, at + n) as a number.
bool digitsAt(std::string_view s, size_t at, size_t n, int& out) {
  // Accepts digits alone, with no sign or blank. On false, `out` may hold a partial number and
  // must not be used.
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// "hh:mm:ss" and optional milliseconds "mmm" from `at`.
bool timeAt(std::string_view s, size_t at, int& h, int& mi, int& se, int& ms) {
  // Set first so that a time without milliseconds still hands back a defined value.
  ms = 0;
  if (!digitsAt(s, at, 2, h) || s.size() < at + 8 || s[at + 2] != ':' || !digitsAt(s, at + 3, 2, mi) ||
      s[at + 5] != ':' || !digitsAt(s, at + 6, 2, se))
    return false;
  // After the seconds there must be nothing or exactly three digits: "10:20:30123" gives 123 ms,
  // while "10:20:30.123" leaves four characters and is refused.
  const size_t rest = s.size() - (at + 8);
  return rest == 0 || (rest == 3 && digitsAt(s, at + 8, 3, ms));
}

Value columnValue(const db::Column& c, std::string_view text) {
  auto fail = [&] { return invalid(c.name + " = \"" + std::string(text) + "\""); };
  try {
    switch (c.type) {
      case db::ColumnType::SmallInt:
      case db::ColumnType::Integer: {
        auto n = parseInteger(text);
        // Both types share the 32-bit range: a "ui2" of 40000 loads, and a "ui4" above 2147483647
        // is refused instead of wrapping to a negative number.
        if (!n || *n < INT32_MIN || *n > INT32_MAX) throw fail();
        return Value(static_cast<int>(*n));
      }
      case db::ColumnType::BigInt: {
        auto n = parseInteger(text);
        if (!n) throw fail();
        return Value(static_cast<int64_t>(*n));
      }
      case db::ColumnType::Double: {
        const std::string t = trimAscii(text);
        char* end = nullptr;
        const double d = std::strtod(t.c_str(), &end);
        // strtod stops quietly at the first character it cannot use and also accepts infinity, NaN
        // and hexadecimal forms. These tests refuse all of them, so "1.5abc" and "0x10" fail.
        if (t.empty() || *end != '\0' || !std::isfinite(d) || t.find_first_of("xXpP") != std::string::npos)
          throw fail();
        return Value(d);
      }
      case db::ColumnType::Boolean: {
        const std::string u = upperAscii(trimAscii(text));
        if (u != "TRUE" && u != "FALSE") throw fail();
        return Value(u == "TRUE");
      }
      case db::ColumnType::Date: {
        int y, mo, d;
        // Exactly yyyymmdd, such as 20240131; just the digits are checked here, not whether the
        // date exists.
        if (text.size() != 8 || !digitsAt(text, 0, 4, y) || !digitsAt(text, 4, 2, mo) || !digitsAt(text, 6, 2, d))
          throw fail();
        return Value(encodeDateTime(y, mo, d));
      }
      case db::ColumnType::Time: {
        int h, mi, se, ms;
        if (!timeAt(text, 0, h, mi, se, ms)) throw fail();
        return Value(encodeTime(h, mi, se, ms));
      }
      case db::ColumnType::Timestamp: {
        int y, mo, d, h = 0, mi = 0, se = 0, ms = 0;
        if (!digitsAt(text, 0, 4, y) || !digitsAt(text, 4, 2, mo) || !digitsAt(text, 6, 2, d)) throw fail();
        // The date digits guarantee eight characters, and the size test keeps text[8] within
        // bounds. "20240131" alone means midnight; "20240131T10:20:30" adds the time.
        if (text.size() > 8 && (text[8] != 'T' || !timeAt(text, 9, h, mi, se, ms))) throw fail();
        return Value(encodeDateTime(y, mo, d, h, mi, se, ms));
      }
      // VarChar and both blob types take the attribute text as it stands, with no decoding.
      default: return Value(std::string(text));
    }
  } catch (const std::runtime_error&) {
    // Errors from fail() already name the column and pass unchanged; other exceptions are
    // rewritten below into that same form.
    throw;
  } catch (const std::exception&) {
    throw fail();  // a date out of range
  }
}

}  // namespace

void LoadXmlData(TMemTable& ADataSet, std::string_view AXml) {
  // Cleared before parsing, so a failed load cannot leave earlier rows looking like the new
  // packet's.
  ADataSet = TMemTable();
  pugi::xml_document doc;
  // No DTD is read and no outside entity fetched: the packet is taken as text.
  const auto parsed = doc.load_buffer(AXml.data(), AXml.size(), pugi::parse_default, pugi::encoding_auto);
  if (!parsed) throw invalid(parsed.description());
  // A missing node yields an empty handle whose children are empty too, so the chain can be
  // followed first and tested once.
  const pugi::xml_node packet = doc.child("DATAPACKET");
  const pugi::xml_node fields = packet.child("METADATA").child("FIELDS");
  if (!packet || !fields) throw invalid("sem DATAPACKET/METADATA/FIELDS");

  std::vector<db::Column> columns;
  for (const auto& f : fields.children("FIELD")) columns.push_back(columnOf(f));
  // Row values are added by position, so they must follow the order of `columns`.
  db::ResultTable table(columns);
  for (const auto& row : packet.child("ROWDATA").children("ROW")) {
    std::vector<Value> values;
    values.reserve(columns.size());
    for (const auto& c : columns) {
      const pugi::xml_attribute a = row.attribute(c.name.c_str());
      // A missing attribute loads as an empty Value, but one present with empty text is still
      // converted: a VarChar becomes an empty string and a Date is refused. Attributes that match
      // no column are ignored.
      values.push_back(a ? columnValue(c, a.value()) : Value());
    }
    table.addRow(std::move(values));
  }
  ADataSet = TMemTable(std::move(table));
}

}  // namespace ov::TLibFunctions
