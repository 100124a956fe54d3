/*
 * Turns texts, integers, amounts, dates, times and number lists into the literals and conditions
 * of SQL statements, and parses the texts they come from. Amounts pass through Decimal: toDecimal
 * takes the digits of a double, roundDecimal shortens them and fixedText writes them out, so
 * rounding happens on decimal digits. Date texts are parsed into a DateTime, checked by
 * IsWritableDate and then written by formatDateLiteral. The TryParse functions report bad input by
 * returning false, while the converters throw or write null. Dates with a short or omitted year
 * also depend on the current year.
 */
#include "foundation/text/sql_literals.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <vector>

#include "platform/core/ascii.h"

namespace ov {

// The amount is held as an integer count of ten-thousandths: 1.25 becomes 12500. llround takes
// halves away from zero.
Currency Currency::fromDouble(double v) { return Currency{std::llround(v * 10000.0)}; }

namespace TLibFunctions {
namespace {

// A non-negative double as decimal digits: value = 0.d1d2... x 10^exp.
struct Decimal {
  std::string digits;  // no leading zeros; empty for zero
  // Place of the decimal point relative to the first digit: 12.5 is "125" with exp 2, and 0.005 is
  // "5" with exp -2. It means nothing while digits is empty.
  int exp = 0;
};

Decimal toDecimal(double v) {
  Decimal d;
  // Written as a negated test so that NaN ends up as zero too.
  if (!(v > 0)) return d;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.16e", v);  // d.dddddddddddddddde+XX: 17 digits
  std::string s(buf);
  const auto e = s.find('e');
  d.digits.push_back(s[0]);
  // Skips the decimal point at index 1 and takes the digits up to the exponent.
  d.digits.append(s, 2, e - 2);
  // The printed form has one digit before the point and Decimal has none, hence the + 1:
  // "1.25e+01" gives exp 2.
  d.exp = std::atoi(s.c_str() + e + 1) + 1;
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// Keeps n significant digits, halves rounded away from zero (on the decimal
// expansion, as the original formatting does).
void roundDecimal(Decimal& d, int n) {
  if (static_cast<int>(d.digits.size()) <= n) return;
  // The value is then below a tenth of the last kept place, so it can only round to zero.
  if (n < 0) {
    d.digits.clear();
    return;
  }
  const bool up = d.digits[n] >= '5';
  d.digits.resize(n);
  if (up) {
    // The carry runs left through the nines. "996" kept to 2 digits becomes "00", gains a leading
    // 1 and a higher exp, and ends as "1" once its zeros are stripped. With n = 0 there is nothing
    // to carry through, so 0.6 becomes 1.
    int i = n - 1;
    while (i >= 0 && d.digits[i] == '9') {
      d.digits[i] = '0';
      --i;
    }
    if (i < 0) {
      d.digits.insert(d.digits.begin(), '1');
      d.exp += 1;
    } else {
      d.digits[i] += 1;
    }
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
}

// Fixed text with "." and exactly `decimals` decimals (all digits when -1).
std::string fixedText(const Decimal& d, int decimals) {
  std::string intPart, frac;
  if (d.digits.empty()) {
    intPart = "0";
  } else {
    // Zeros fill the places between the last digit and the point: "5" with exp 3 gives 500.
    for (int i = 0; i < d.exp; ++i) intPart.push_back(i < static_cast<int>(d.digits.size()) ? d.digits[i] : '0');
    if (intPart.empty()) intPart.push_back('0');
    // A negative exp stands for zeros right after the point: "5" with exp -2 gives 0.005.
    for (int i = d.exp < 0 ? d.exp : 0; i < 0; ++i) frac.push_back('0');
    for (int i = std::max(d.exp, 0); i < static_cast<int>(d.digits.size()); ++i) frac.push_back(d.digits[i]);
  }
  if (decimals >= 0) {
    // Surplus decimals are cut, not rounded, so a caller that wants rounding must call
    // roundDecimal first.
    if (static_cast<int>(frac.size()) > decimals) frac.resize(decimals);
    while (static_cast<int>(frac.size()) < decimals) frac.push_back('0');
  }
  return frac.empty() ? intPart : intPart + "." + frac;
}

// The month comes first, unlike the day-first texts that TryParseLocalDateTime reads: 5 March 2024
// is written '03/05/2024'. Milliseconds are left out.
std::string formatDateLiteral(const DateParts& p, bool withTime) {
  char buf[40];
  if (withTime)
    std::snprintf(buf, sizeof buf, "'%02d/%02d/%04d %02d:%02d:%02d'", p.month, p.day, p.year, p.hour,
                  p.minute, p.second);
  else
    std::snprintf(buf, sizeof buf, "'%02d/%02d/%04d'", p.month, p.day, p.year);
  return buf;
}

// Removes one pair of enclosing single quotes and undoubles the quotes inside.
std::string unquote(std::string_view t) {
  if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') {
    std::string r;
    t = t.substr(1, t.size() - 2);
    for (size_t i = 0; i < t.size(); ++i) {
      r.push_back(t[i]);
      if (t[i] == '\'' && i + 1 < t.size() && t[i + 1] == '\'') ++i;
    }
    return r;
  }
  return std::string(t);
}

// Reads 1..maxDigits digits at pos.
bool readNumber(std::string_view s, size_t& pos, int maxDigits, int& out) {
  size_t start = pos;
  int v = 0;
  // Stopping at maxDigits keeps v small and leaves further digits for the caller to refuse:
  // "123:00" read with 2 digits stops before the 3, where a ':' is required. On failure pos and
  // out are unchanged.
  while (pos < s.size() && isAsciiDigit(s[pos]) && static_cast<int>(pos - start) < maxDigits) {
    v = v * 10 + (s[pos] - '0');
    ++pos;
  }
  if (pos == start) return false;
  out = v;
  return true;
}

int currentYear() { return decodeDateTime(nowLocal()).year; }

// h:n[:s[.zzz]] from pos to the end of s.
bool parseTimePart(std::string_view s, size_t pos, DateTime& out) {
  int h = 0, n = 0, sec = 0, ms = 0;
  if (!readNumber(s, pos, 2, h) || pos >= s.size() || s[pos] != ':') return false;
  ++pos;
  if (!readNumber(s, pos, 2, n)) return false;
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
    if (!readNumber(s, pos, 2, sec)) return false;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      size_t st = pos;
      if (!readNumber(s, pos, 3, ms)) return false;
      // Scales a short fraction to milliseconds: ".5" is 500 and ".25" is 250.
      for (size_t k = pos - st; k < 3; ++k) ms *= 10;
    }
  }
  // Leftover text makes the whole time invalid, a fourth fraction digit included.
  if (pos != s.size()) return false;
  if (h > 23 || n > 59 || sec > 59) return false;
  out = encodeTime(h, n, sec, ms);
  return true;
}

std::string_view trimBlanks(std::string_view s) { return TrimView(s); }

}  // namespace

// Strips control characters as well as blanks. The cast to unsigned keeps bytes from 0x80 up,
// which may be negative as char, from being trimmed. The result points into the argument and must
// not outlive it.
std::string_view TrimView(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}

// Doubles each quote inside, so O'Neil becomes 'O''Neil'. Nothing is trimmed here; callers do that
// first where they want it.
std::string QuotedStr(std::string_view text) {
  std::string r;
  r.reserve(text.size() + 2);
  r.push_back('\'');
  for (char c : text) {
    r.push_back(c);
    if (c == '\'') r.push_back('\'');
  }
  r.push_back('\'');
  return r;
}

std::string StringToFBValue(std::string_view AValue, std::string_view ADefaultValue) {
  std::string_view v = TrimView(AValue);
  // The sentinel counts as empty, so it too gives way to the default value.
  if (NullSentinel::IsSentinelText(v)) v = {};
  if (v.empty()) {
    const auto d = TrimView(ADefaultValue);
    // The default is quoted like any other text; only an empty one gives the bare word null.
    return d.empty() ? std::string("null") : QuotedStr(d);
  }
  return QuotedStr(v);
}

// Only positive numbers are written as they are. Zero and all negatives, the sentinel among them,
// become Null or 0 as the flag says.
std::string IntToFBValue(int32_t AValue, bool IntIsNullValue) {
  if (AValue > 0) return std::to_string(AValue);
  return IntIsNullValue ? "Null" : "0";
}

std::string CurToFBCur(double AValue) {
  if (!std::isfinite(AValue)) throw std::invalid_argument("Valor inválido");
  const bool negative = AValue < 0;
  const double v = std::fabs(AValue);
  const double fraction = v - std::trunc(v);
  // k holds the first four decimals as an integer, and k % 1000 is zero when nothing follows the
  // first of them. 0.25 gives 2500 and keeps all its digits; 0.5 gives 5000 and is written 0.50.
  const double k = std::nearbyint(fraction * 10000.0);  // halves to even
  std::string text;
  if (std::fmod(k, 1000.0) != 0) {
    // Two or more significant places within the first four: all digits, up
    // to 15 significant ones.
    Decimal d = toDecimal(v);
    // Fifteen digits drop the binary noise of the double: 1.15 expands to 1.1499999999999999 and
    // comes back as 1.15.
    roundDecimal(d, 15);
    text = fixedText(d, -1);
  } else {
    // Exactly two decimals; 12 significant digits below 10^12, every digit above.
    Decimal d = toDecimal(v);
    // exp digits before the point plus two after it. 0.99999 has exp 0, keeps 2 digits, carries
    // over and is written 1.00.
    int keep = d.exp + 2;
    if (d.exp <= 12 && keep > 12) keep = 12;
    roundDecimal(d, keep);
    text = fixedText(d, 2);
  }
  if (negative) text.insert(text.begin(), '-');
  return text;
}

// Expects the local style, with "." between thousands and "," before the decimals: "1.234,56"
// becomes 1234.56. A text already using a decimal point would lose it, so do not pass the result
// through again.
std::string CurToFBCurStr(std::string_view AValue) {
  const auto t = TrimView(AValue);
  if (t.empty()) throw std::runtime_error("O Valor não pode ser vazio");
  std::string r;
  for (char c : t) {
    if (c == '.') continue;
    r.push_back(c == ',' ? '.' : c);
  }
  return r;
}

bool IsWritableDate(DateTime dt) {
  // 0001-01-01 .. 9999-12-31 23:59:59.999
  return std::isfinite(dt.value) && dt.value >= -693593.0 && dt.value < 2958466.0;
}

bool TryParseInt64(std::string_view text, int64_t& out) {
  auto t = TrimView(text);
  if (t.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (t[0] == '+' || t[0] == '-') {
    neg = t[0] == '-';
    i = 1;
  }
  if (i >= t.size()) return false;
  uint64_t v = 0;
  // Negative numbers reach one further than positive ones, down to -2^63.
  const uint64_t limit = neg ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                             : uint64_t(std::numeric_limits<int64_t>::max());
  for (; i < t.size(); ++i) {
    if (!isAsciiDigit(t[i])) return false;
    const uint64_t d = static_cast<uint64_t>(t[i] - '0');
    // Tests before multiplying, so v * 10 + d never exceeds the limit or wraps.
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  // Negating while unsigned also covers -2^63, whose magnitude does not fit in int64_t.
  out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

bool TryParseLocalTime(std::string_view text, DateTime& out) {
  return parseTimePart(trimBlanks(text), 0, out);
}

bool TryParseLocalDateTime(std::string_view text, DateTime& out) {
  const auto s = trimBlanks(text);
  size_t pos = 0;
  int d = 0, m = 0, y = 0;
  // Without a "day/" at the start the whole text is tried as a time alone, such as "14:30".
  if (!readNumber(s, pos, 2, d) || pos >= s.size() || s[pos] != '/') return TryParseLocalTime(s, out);
  ++pos;
  if (!readNumber(s, pos, 2, m)) return false;
  bool yearGiven = false;
  size_t yearDigits = 0;
  if (pos < s.size() && s[pos] == '/') {
    ++pos;
    const size_t st = pos;
    if (!readNumber(s, pos, 4, y)) return false;
    yearGiven = true;
    yearDigits = pos - st;
  }
  if (!yearGiven) {
    // "5/3" means 5 March of the current year.
    y = currentYear();
  } else if (yearDigits <= 2) {
    // Two-digit years fall within 50 years either side of this year.
    const int cy = currentYear();
    // With 2024 as the current year the pivot is 1974: "80" becomes 1980, while "30" first becomes
    // 1930, falls below the pivot and moves to 2030. Years of three or four digits are taken as
    // written.
    const int pivot = cy - 50;
    y += (pivot / 100) * 100;
    if (y < pivot) y += 100;
  }
  if (!isValidDate(y, m, d)) return false;
  DateTime time{};
  if (pos < s.size()) {
    if (s[pos] != ' ') return false;
    while (pos < s.size() && s[pos] == ' ') ++pos;
    if (!parseTimePart(s, pos, time)) return false;
  }
  out = DateTime(encodeDateTime(y, m, d).value + time.value);
  return true;
}

bool TryParseIso8601(std::string_view text, DateTime& out) {
  const auto s = trimBlanks(text);
  size_t pos = 0;
  int y = 0, m = 0, d = 0;
  // Unlike readNumber alone, demands exactly n digits, so "2024-3-5" is refused.
  auto fixed = [&](int n, int& v) {
    size_t st = pos;
    if (!readNumber(s, pos, n, v)) return false;
    return static_cast<int>(pos - st) == n;
  };
  if (!fixed(4, y) || pos >= s.size() || s[pos] != '-') return false;
  ++pos;
  if (!fixed(2, m) || pos >= s.size() || s[pos] != '-') return false;
  ++pos;
  if (!fixed(2, d)) return false;
  if (!isValidDate(y, m, d)) return false;
  int h = 0, n = 0, sec = 0, ms = 0;
  double offsetMinutes = 0;
  if (pos < s.size()) {
    if (s[pos] != 'T' && s[pos] != 't') return false;
    ++pos;
    if (!fixed(2, h) || pos >= s.size() || s[pos] != ':') return false;
    ++pos;
    if (!fixed(2, n)) return false;
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
      if (!fixed(2, sec)) return false;
      if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        ++pos;
        size_t st = pos;
        int frac = 0;
        while (pos < s.size() && isAsciiDigit(s[pos])) {
          // Digits past the third are read but dropped: ".12345" gives 123 ms.
          if (pos - st < 3) frac = frac * 10 + (s[pos] - '0');
          ++pos;
        }
        if (pos == st) return false;
        for (size_t k = std::min<size_t>(pos - st, 3); k < 3; ++k) frac *= 10;
        ms = frac;
      }
    }
    if (h > 23 || n > 59 || sec > 59) return false;
    if (pos < s.size()) {
      if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
      } else if (s[pos] == '+' || s[pos] == '-') {
        const int sign = s[pos] == '-' ? -1 : 1;
        ++pos;
        int oh = 0, om = 0;
        if (!fixed(2, oh)) return false;
        if (pos < s.size() && s[pos] == ':') ++pos;
        if (pos < s.size() && !fixed(2, om)) return false;
        if (oh > 23 || om > 59) return false;
        offsetMinutes = sign * (oh * 60 + om);
      } else {
        return false;
      }
    }
    if (pos != s.size()) return false;
  }
  // Subtracting the offset gives UTC: 22:00-03:00 becomes 01:00 of the next day. A time without an
  // offset is taken as written.
  const double v = encodeDateTime(y, m, d, h, n, sec, ms).value - offsetMinutes / 1440.0;
  out = DateTime(v);
  // The offset can push a valid date past either end of the range, so the result is checked again;
  // out has been assigned even when this returns false.
  return IsWritableDate(out);
}

std::string DateToFBDate(DateTime ADate, bool AWithTime) {
  if (!IsWritableDate(ADate)) throw std::invalid_argument("Invalid argument to date encode");
  return formatDateLiteral(decodeDateTime(ADate), AWithTime);
}

// The variant that does not throw for an unwritable date: it returns false and leaves AToDate
// untouched.
bool DateToFBDate(DateTime ADate, bool AWithTime, std::string& AToDate) {
  if (!IsWritableDate(ADate)) return false;
  AToDate = formatDateLiteral(decodeDateTime(ADate), AWithTime);
  return true;
}

std::string DateToFBDate(int64_t ADate, bool AWithTime) {
  // Range check in whole days first: a double cannot hold every int64 exactly.
  if (ADate < -86400LL * 800000 || ADate > 86400LL * 3000000)
    throw std::invalid_argument("Invalid argument to date encode");
  return DateToFBDate(fromUnixSeconds(ADate), AWithTime);
}

std::string DateToFBDate(std::string_view ADate, bool AWithTime, bool ARaiseUp) {
  if (TrimView(ADate).empty()) return "null";
  // The "epoch" date format of a request changes nothing here: a whole number
  // is read as Unix seconds in every mode.
  try {
    int64_t secs = 0;
    // Whole numbers are tried first, with or without quotes, so "20240305" is read as seconds and
    // not as a date.
    if (TryParseInt64(unquote(TrimView(ADate)), secs)) return DateToFBDate(secs, AWithTime);
    DateTime dt;
    // The two formats do not clash: "2024-03-05" has no '/' after its first two digits, fails as a
    // local date and time, and is then read as ISO.
    if (TryParseLocalDateTime(ADate, dt) || TryParseIso8601(ADate, dt))
      return DateToFBDate(dt, AWithTime);
  } catch (const std::exception&) {
    // Reached only when a conversion throws, for example on seconds out of range. A text that no
    // parser accepts throws nothing and gives null whatever ARaiseUp is.
    if (ARaiseUp) throw std::runtime_error("Data inválida " + QuotedStr(ADate));
  }
  return "null";
}

// Only the time of day is written, and the literal has a blank after its opening quote: '
// 14:30:00'.
std::string TimeToFBTime(DateTime ATime) {
  if (!std::isfinite(ATime.value)) throw std::invalid_argument("Invalid argument to time encode");
  const auto p = decodeDateTime(timeOf(ATime));
  char buf[24];
  std::snprintf(buf, sizeof buf, "' %02d:%02d:%02d'", p.hour, p.minute, p.second);
  return buf;
}

std::string TimeToFBTime(std::string_view ATime) {
  const auto t = TrimView(ATime);
  if (t.empty()) return "null";
  try {
    DateTime dt;
    if (TryParseLocalTime(t, dt)) return TimeToFBTime(dt);
    // A number in the local format whose fraction is the time of day.
    double number = 0;
    std::string s;
    bool ok = true;
    for (char c : t) {
      // A "." rules the number out, since the local format uses "," for decimals. "45000,75" has
      // the fraction 0.75 and gives 18:00:00; a text that is no number leaves 0, which is
      // midnight.
      if (c == '.') ok = false;
      s.push_back(c == ',' ? '.' : c);
    }
    if (ok) {
      char* end = nullptr;
      const double v = std::strtod(s.c_str(), &end);
      // strtod also accepts hexadecimal, "inf" and "nan", which these letter tests exclude.
      const bool hex = s.find_first_of("xXpP") != std::string::npos;
      if (end && *end == '\0' && !hex && !s.empty() && s.find_first_of("nNiI") == std::string::npos)
        number = v;
    }
    // A number too large for a double, such as "1e999", becomes infinite without containing any of
    // those letters.
    if (!std::isfinite(number)) number = 0;
    return TimeToFBTime(DateTime(number - std::trunc(number)));
  } catch (const std::exception&) {
    throw std::runtime_error("Hora inválida " + QuotedStr(ATime));
  }
}

// Builds a condition from a list: field F with "1,3,5-9" gives (F BETWEEN 5 AND 9 OR F IN (1,3)).
// Commas and semicolons separate pieces, and characters other than digits and dashes are dropped,
// so "1 2" reads as 12.
std::string FormataStringSqlIntervalo(std::string_view NomeCampo, std::string_view Intervalo) {
  std::string src(TrimView(Intervalo));
  // "--" becomes "-", one pass left to right.
  std::string cleaned;
  for (size_t i = 0; i < src.size(); ++i) {
    cleaned.push_back(src[i]);
    if (src[i] == '-' && i + 1 < src.size() && src[i + 1] == '-') ++i;
  }
  // The added comma makes the loop below close the last piece too.
  cleaned.push_back(',');

  const std::string field(NomeCampo);
  std::string values, ranges, piece;
  auto toInt32 = [](const std::string& digits) {
    int64_t v = 0;
    if (!TryParseInt64(digits, v) || v > std::numeric_limits<int32_t>::max())
      throw std::out_of_range("'" + digits + "' is not a valid integer value");
    return static_cast<int32_t>(v);
  };
  auto endPiece = [&]() {
    if (piece.empty()) return;
    if (piece.find('-') != std::string::npos) {
      int32_t low = 0, high = 0;
      int count = 0;
      size_t start = 0;
      // The <= allows an empty last segment, as in "5-"; after it start is past the end and the
      // loop stops.
      while (start <= piece.size()) {
        size_t dash = piece.find('-', start);
        if (dash == std::string::npos) dash = piece.size();
        const std::string num = piece.substr(start, dash - start);
        start = dash + 1;
        if (num.empty()) continue;
        const int32_t v = toInt32(num);
        ++count;
        if (count == 1) {
          low = v;
        } else if (count == 2) {
          high = v;
          // "9-5" is turned round to 5 and 9. A zero as second number is not swapped, so "5-0"
          // fails the test on both ends below.
          if (low > high && high > 0) std::swap(low, high);
        } else if (v < low) {
          // Third and later numbers only widen the range: "3-9-1" covers 1 to 9.
          low = v;
        } else if (v > high) {
          high = v;
        }
      }
      // Both ends must be at least 1, so "5-", "-5" and "0-5" add nothing to the condition.
      if (low >= 1 && high >= 1) {
        if (!ranges.empty()) ranges += " OR ";
        ranges += field + " BETWEEN " + std::to_string(low) + " AND " + std::to_string(high);
      }
    } else {
      if (!values.empty()) values += ",";
      values += piece;
    }
    piece.clear();
  };
  for (char c : cleaned) {
    if (c == ',' || c == ';')
      endPiece();
    else if (c == '-' || isAsciiDigit(c))
      piece.push_back(c);
  }
  // An empty result means no usable number was found; the caller must not join it to a statement
  // as if it were a condition.
  if (values.empty() && ranges.empty()) return {};
  if (ranges.empty()) return "(" + field + " IN (" + values + "))";
  if (values.empty()) return "(" + ranges + ")";
  return "(" + ranges + " OR " + field + " IN (" + values + "))";
}

double TotalSemArredondar(double Vlr, int32_t CasasDecimais) {
  if (!std::isfinite(Vlr)) return Vlr;
  if (CasasDecimais < 0) CasasDecimais = 0;
  if (CasasDecimais > 12) CasasDecimais = 12;
  Decimal d = toDecimal(std::fabs(Vlr));
  // Rounding five places beyond the wanted ones clears binary noise before the cut. 0.29 is stored
  // as 0.28999999999999998 and would otherwise be cut to 0.28; 1.999 with 2 decimals still gives
  // 1.99.
  roundDecimal(d, d.exp + CasasDecimais + 5);
  std::string text = fixedText(d, CasasDecimais + 5);
  const auto point = text.find('.');
  if (point != std::string::npos) text.resize(point + 1 + CasasDecimais);
  double r = std::strtod(text.c_str(), nullptr);
  // The test on r keeps a small negative value that was cut to zero from becoming -0.
  if (Vlr < 0 && r != 0) r = -r;
  return r;
}

Currency Arredondar(Currency AValue) {
  // Four decimals in, two out: the last two places decide, halves away from zero.
  const int64_t s = AValue.scaled;
  // The remainder takes the sign of s, so both directions need a test. 12345 (1.2345) becomes
  // 12300, 12350 becomes 12400 and -12350 becomes -12400; the result stays in ten-thousandths.
  const int64_t rest = s % 100;
  int64_t cents = s - rest;
  if (rest >= 50) cents += 100;
  if (rest <= -50) cents -= 100;
  return Currency{cents};
}

}  // namespace TLibFunctions
}  // namespace ov
