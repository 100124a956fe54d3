/*
 * Turns values into SQL literal text for the registry writer, and decides what literal a column
 * should receive when a registry value meets the stored one. The DBConcat overloads do the
 * formatting, with -1, a zero date and empty text standing for NULL. DBCheckAtributeValue builds
 * on them: it reads the stored row through the DAO, classes the column by type, may record a
 * before/after history line, then picks the overload that fits. Incrementowhere reads the next key
 * on the caller's connection. No state is kept here between calls.
 */
#include "integrations/commercial-registry/library_tools.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "foundation/text/sql_literals.h"
#include "foundation/text/text_helpers.h"
#include "integrations/commercial-registry/jucems_dao.h"
#include "integrations/commercial-registry/jucems_util.h"
#include "platform/db/marked_sql.h"

namespace ov::TLibraryTools {
namespace {

using jucems::trim;

std::string withoutQuotes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\'') out += c;
  return out;
}

std::string replaceSlashes(std::string s) {
  for (char& c : s)
    if (c == '/') c = '.';
  return s;
}

// Parses at 64 bits and then checks the range, so 3000000000 is refused instead of wrapping. On
// failure out keeps its old value, so callers set a default first.
bool readInt32(std::string_view text, int32_t& out) {
  int64_t n = 0;
  if (!TLibFunctions::TryParseInt64(text, n) || n < std::numeric_limits<int32_t>::min() ||
      n > std::numeric_limits<int32_t>::max())
    return false;
  out = static_cast<int32_t>(n);
  return true;
}

std::string twoDigits(int n) {
  std::string s = std::to_string(n);
  if (s.size() < 2) s.insert(s.begin(), '0');
  return s;
}

// How a column's literal is built, which is coarser than its database type.
enum class Kind { Text, Integer, Decimal, Date, Other };

Kind kindOf(const db::Column& c) {
  using T = db::ColumnType;
  switch (c.type) {
    case T::Char:
    case T::VarChar:
    case T::Unknown:
      return Kind::Text;
    case T::Integer:
      // A scaled integer column holds a fixed-point number, so it must be written with decimals
      // and not as a whole number.
      return c.scaled() ? Kind::Decimal : Kind::Integer;
    case T::SmallInt:
    case T::BigInt:
      // Unscaled columns of these two types count as Other, so a nonblank value for them is
      // written as quoted text.
      return c.scaled() ? Kind::Decimal : Kind::Other;
    case T::Float:
    case T::Double:
      return Kind::Decimal;
    case T::Date:
    case T::Timestamp:
      return Kind::Date;
    default:
      return Kind::Other;
  }
}

}  // namespace

std::string DBConcat(int32_t Value) { return Value == -1 ? std::string("NULL") : std::to_string(Value); }

std::string DBConcat(double Value, int32_t Decimals) {
  if (Value == -1.0) return "NULL";
  if (Decimals < 0) Decimals = 0;
  // Clamping to 18 decimals bounds the fraction; a number whose digits still overflow the buffer
  // throws below and is never cut short.
  if (Decimals > 18) Decimals = 18;
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%.*f", Decimals, Value);
  if (n <= 0 || n >= static_cast<int>(sizeof buf)) throw std::invalid_argument("valor fora do intervalo");
  return std::string(buf, static_cast<size_t>(n));
}

std::string DBConcat(DateTime Value, std::string_view FormatString) {
  if (Value.value == 0) return "NULL";
  const std::string_view fmt = FormatString.empty() ? std::string_view("MM/DD/YYYY") : FormatString;
  const DateParts p = decodeDateTime(Value);
  std::string out = "'";
  for (size_t i = 0; i < fmt.size();) {
    // Tokens must be passed in upper case, because only the format's characters are folded before
    // comparing.
    auto at = [&](std::string_view token) {
      if (fmt.size() - i < token.size()) return false;
      for (size_t k = 0; k < token.size(); ++k)
        if (std::toupper(static_cast<unsigned char>(fmt[i + k])) != token[k]) return false;
      return true;
    };
    // YYYY has to be tested before YY, or a four-digit year would be read as two short ones.
    // Minutes are NN because MM is the month: "DD.MM.YYYY HH:NN" gives '07.03.2024 09:05'.
    if (at("YYYY")) {
      std::string y = std::to_string(p.year);
      while (y.size() < 4) y.insert(y.begin(), '0');
      out += y;
      i += 4;
    } else if (at("YY")) {
      out += twoDigits(p.year % 100);
      i += 2;
    } else if (at("MM")) {
      out += twoDigits(p.month);
      i += 2;
    } else if (at("DD")) {
      out += twoDigits(p.day);
      i += 2;
    } else if (at("HH")) {
      out += twoDigits(p.hour);
      i += 2;
    } else if (at("NN")) {
      out += twoDigits(p.minute);
      i += 2;
    } else if (at("SS")) {
      out += twoDigits(p.second);
      i += 2;
    } else {
      // A quote in the format is doubled so that it stays inside the SQL literal.
      if (fmt[i] == '\'') out += '\'';
      out += fmt[i++];
    }
  }
  out += '\'';
  return out;
}

std::string DBConcat(std::string_view Value, bool Data_YYYYMMDD) {
  if (!Data_YYYYMMDD) return Value.empty() ? std::string("NULL") : TLibFunctions::QuotedStr(Value);
  if (trim(Value).empty()) return "NULL";
  // Yields an empty piece when the text is too short, where substr alone could throw
  // std::out_of_range; the digit check then rejects it.
  auto part = [&](size_t from, size_t count) {
    return from < Value.size() ? std::string(Value.substr(from, count)) : std::string();
  };
  std::string shown = part(6, 2);
  shown += '/';
  shown += part(4, 2);
  shown += '/';
  shown += part(0, 4);
  int32_t d = 0, m = 0, y = 0;
  auto digits = [](const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
  };
  // The digit test comes first so that signs and blanks inside a piece are refused. The value is
  // not trimmed, so a leading blank also makes it throw. "20240307" splits into 07, 03 and 2024
  // and becomes '07.03.2024'.
  if (!digits(part(6, 2)) || !digits(part(4, 2)) || !digits(part(0, 4)) || !readInt32(part(6, 2), d) ||
      !readInt32(part(4, 2), m) || !readInt32(part(0, 4), y) || y < 1 || !isValidDate(y, m, d)) {
    std::string msg = "'";
    msg += shown;
    msg += "' is not a valid date";
    throw std::invalid_argument(msg);
  }
  std::string out = "'";
  out += twoDigits(d);
  out += '.';
  out += twoDigits(m);
  out += '.';
  std::string year = std::to_string(y);
  while (year.size() < 4) year.insert(year.begin(), '0');
  out += year;
  out += '\'';
  return out;
}

std::string GetNumeroToFBInteger(std::string_view aValue) {
  int32_t n = 0;
  return readInt32(aValue, n) ? std::to_string(n) : std::string();
}

std::string DBIntegerOrNull(std::string_view aValue) {
  int32_t n = 0;
  return readInt32(trim(aValue), n) ? std::to_string(n) : std::string("NULL");
}

std::string UpperCaseMesmo(std::string_view aValue) { return TLibFunctions::UpperCaseMesmo(aValue); }

std::string SubString(std::string_view Texto, std::string_view Separador, int32_t Sequencia) {
  return TLibFunctions::SubString(Texto, Separador, Sequencia);
}

int32_t Incrementowhere(IConnection& AConnection, std::string_view Tabela, std::string_view Campo,
                        std::string_view ClausulaWhere) {
  std::string sql = "SELECT MAX(";
  sql += Campo;
  sql += ") AS NUM FROM ";
  sql += Tabela;
  if (!trim(ClausulaWhere).empty()) {
    sql += " WHERE ";
    sql += ClausulaWhere;
  }
  auto ds = AConnection.GetDataSet(sql, true);
  const TMemTable& t = ds->DataSet();
  if (t.IsEmpty()) return 1;
  // MAX over no matching rows still returns one row holding null, which counts as 0, so the first
  // key is 1; a maximum of 41 gives 42.
  const Value& v = t.table().at(0, 0);
  return (v.isNull() ? 0 : v.asInt()) + 1;
}

bool ParseDecimal(std::string_view aValue, double& out) {
  std::string s(trim(aValue));
  if (s.empty()) return false;
  // A comma marks the decimal point, so points are then dropped as thousands separators:
  // "1.234,56" becomes "1234.56". Without a comma a point is the decimal point, and "1.234" stays
  // 1.234.
  if (s.find(',') != std::string::npos) {
    std::string plain;
    for (char c : s) {
      if (c == '.') continue;
      plain += c == ',' ? '.' : c;
    }
    s = std::move(plain);
  }
  // strtod also accepts exponents, hexadecimal, "inf" and "nan"; this filter keeps those out.
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '+') return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // The whole text must be consumed: "1,2,3" turns into "1.2.3", where strtod stops after "1.2",
  // so it is refused. errno is cleared beforehand because strtod sets it only on failure.
  if (end != s.c_str() + s.size() || errno == ERANGE) return false;
  out = v;
  return true;
}

std::string DBCheckAtributeValue(IJucemsDAO& ADao, std::string_view aField, std::string_view aTableName,
                                 std::string_view aWhere, std::string_view aVallue, bool Data_YYYYMMDD) {
  const TMemTable& t = ADao.StoredRow(aTableName, aWhere, aField);
  const size_t column = t.table().columnIndex(aField);
  // The kind comes from the column's metadata, so it is known even when no row was found; the
  // stored value is then null.
  const Kind kind = kindOf(t.Fields()[column]);
  const Value stored = t.IsEmpty() ? Value() : t.table().at(0, column);
  const std::string storedText = stored.isNull() ? std::string() : stored.asText();

  const bool hasValue = !trim(aVallue).empty();
  // History needs a nonblank value on both sides, so filling an empty column or receiving a blank
  // leaves no line.
  if (hasValue && !trim(storedText).empty() && TLibFunctions::UpperCaseMesmo(trim(aTableName)) == "KOV_CONTRIBUINTES") {
    std::string before, after;
    if (kind == Kind::Date) {
      // Both dates are brought to dotted form before comparing: stored "07/03/2024" and incoming
      // "20240307" both become 07.03.2024, so no change is logged. An invalid incoming date throws
      // here, before any history is written.
      before = replaceSlashes(storedText);
      after = withoutQuotes(trim(DBConcat(aVallue, Data_YYYYMMDD)));
    } else {
      before = withoutQuotes(trim(storedText));
      after = withoutQuotes(trim(aVallue));
    }
    if (before != after) {
      const std::string codigo(trim(db::stripMarks(SubString(aWhere, "=", 1))));
      std::string line = "[ANTES ";
      line += aField;
      line += " = ";
      line += withoutQuotes(trim(storedText));
      line += "] >>> [APÓS ";
      line += aField;
      line += " = ";
      line += withoutQuotes(trim(aVallue));
      line += ']';
      ADao.SetHistoricoContribuinte(codigo, nullptr, line, true);
    }
  }

  if (hasValue) {
    switch (kind) {
      case Kind::Integer: {
        int32_t n = 0;
        // Text that readInt32 refuses is written as 0, not NULL; the decimal case does the same
        // with 0.00.
        return DBConcat(readInt32(aVallue, n) ? n : 0);
      }
      case Kind::Decimal: {
        double d = 0;
        return DBConcat(ParseDecimal(aVallue, d) ? d : 0.0, 2);
      }
      case Kind::Date:
        return DBConcat(aVallue, Data_YYYYMMDD);
      default:
        return DBConcat(aVallue, false);
    }
  }
  // With a blank incoming value, text, integer, decimal and date columns get their stored value
  // back. A stored null becomes 0 or 0.00 for numbers, but NULL for text and dates.
  switch (kind) {
    case Kind::Text:
      return DBConcat(storedText, false);
    case Kind::Integer:
      return DBConcat(stored.isNull() ? 0 : stored.asInt());
    case Kind::Decimal:
      return DBConcat(stored.isNull() ? 0.0 : stored.asDouble(), 2);
    case Kind::Date:
      return storedText.empty() ? std::string("NULL") : TLibFunctions::QuotedStr(replaceSlashes(storedText));
    default:
      return DBConcat(aVallue, false);
  }
}

}  // namespace ov::TLibraryTools
