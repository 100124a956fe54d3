/*
 * Writes amounts and dates as Portuguese text, reads dates from several text layouts, picks usable
 * variant values and answers small questions about requests and program files. Amounts are split
 * into groups of three digits that share one word builder; the caller then joins the groups with
 * their scale and currency words. The date readers share a digits-only number reader and rely on
 * encodeDateTime to refuse impossible dates, catching its std::invalid_argument. No state is kept
 * between calls.
 */
#include "foundation/process/utilities.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "foundation/process/system.h"
#include "foundation/text/code_points.h"
#include "platform/os/program_folder.h"

namespace ov::TLibFunctions {
namespace {

// The index is the digit itself. The empty entry at 0 lets a zero digit drop out of the text, and
// groupWords tests for that emptiness when it joins.
constexpr const char* kUnits[] = {"", "Um", "Dois", "Tres", "Quatro", "Cinco", "Seis", "Sete", "Oito", "Nove"};
// Indexed by the last digit of 11 to 19; ten itself comes from kTens.
constexpr const char* kTeens[] = {"",      "Onze",      "Doze",      "Treze",   "Quatorze",
                                  "Quinze", "Dezesseis", "Dezessete", "Dezoito", "Dezenove"};
constexpr const char* kTens[] = {"",          "Dez",      "Vinte",   "Trinta",  "Quarenta",
                                 "Cinquenta", "Sessenta", "Setenta", "Oitenta", "Noventa"};
constexpr const char* kHundreds[] = {"",           "Cento",     "Duzentos",   "Trezentos",  "Quatrocentos",
                                     "Quinhentos", "Seiscentos", "Setecentos", "Oitocentos", "Novecentos"};
constexpr const char* kMonths[] = {"Janeiro", "Fevereiro", "Março",    "Abril",   "Maio",     "Junho",
                                   "Julho",   "Agosto",    "Setembro", "Outubro", "Novembro", "Dezembro"};

// Words of a group of three digits (0 to 999).
std::string groupWords(int value) {
  const int h = value / 100, t = value / 10 % 10, u = value % 10;
  std::string tens, units;
  // 11 to 19 are a single word, held in units with tens left empty so that no " e " is put inside
  // it: 115 gives "Cento e Quinze", 110 "Cento e Dez".
  if (t == 1 && u != 0) {
    units = kTeens[u];
  } else {
    tens = kTens[t];
    units = kUnits[u];
  }
  std::string hundreds;
  // Exactly 100 is "Cem"; 101 to 199 begin with "Cento".
  if (h == 1 && tens.empty() && units.empty())
    hundreds = "Cem";
  else
    hundreds = kHundreds[h];
  std::string out = hundreds;
  if (!hundreds.empty() && (!tens.empty() || !units.empty())) out += " e ";
  out += tens;
  if (!tens.empty() && !units.empty()) out += " e ";
  out += units;
  return out;
}

// Takes digits only, no sign or blank, and leaves out untouched on failure. The sum is not checked
// against the int range, so pieces must be short; the callers here pass four digits at most.
bool readNumber(std::u32string_view s, int& out) {
  if (s.empty()) return false;
  int v = 0;
  for (char32_t c : s) {
    if (!text::isAsciiDigit(c)) return false;
    v = v * 10 + static_cast<int>(c - U'0');
  }
  out = v;
  return true;
}

// ISO 8601 in its extended form: yyyy-mm-dd, optionally "T" hh:nn[:ss[.fff]]
// and a zone ("Z" or +hh[:mm] / -hh[:mm]); a zone turns the value into UTC.
bool parseIso8601(std::u32string_view s, DateTime& out) {
  int y, mo, d, h = 0, mi = 0, sec = 0, ms = 0;
  // The length test has to come first, since s[4] and s[7] are read unchecked.
  if (s.size() < 10 || s[4] != U'-' || s[7] != U'-') return false;
  if (!readNumber(s.substr(0, 4), y) || !readNumber(s.substr(5, 2), mo) || !readNumber(s.substr(8, 2), d))
    return false;
  size_t p = 10;
  int offsetMinutes = 0;
  if (p < s.size()) {
    if (s[p] != U'T') return false;
    ++p;
    if (s.size() < p + 5 || s[p + 2] != U':') return false;
    if (!readNumber(s.substr(p, 2), h) || !readNumber(s.substr(p + 3, 2), mi)) return false;
    p += 5;
    if (p < s.size() && s[p] == U':') {
      if (s.size() < p + 3 || !readNumber(s.substr(p + 1, 2), sec)) return false;
      p += 3;
      if (p < s.size() && (s[p] == U'.' || s[p] == U',')) {
        size_t q = ++p;
        while (q < s.size() && text::isAsciiDigit(s[q])) ++q;
        if (q == p) return false;
        std::u32string frac(s.substr(p, q - p));
        // Pads or cuts to milliseconds: "5" becomes 500, "123456" becomes 123 without rounding.
        frac.resize(3, U'0');
        readNumber(frac, ms);
        p = q;
      }
    }
    if (p < s.size()) {
      if (s[p] == U'Z') {
        ++p;
      } else if (s[p] == U'+' || s[p] == U'-') {
        const int sign = s[p] == U'-' ? -1 : 1;
        int oh = 0, om = 0;
        if (s.size() < p + 3 || !readNumber(s.substr(p + 1, 2), oh)) return false;
        p += 3;
        if (p < s.size()) {
          // The colon and the minutes are optional, so +0300 and +03 are read like +03:00.
          if (s[p] == U':') ++p;
          if (s.size() < p + 2 || !readNumber(s.substr(p, 2), om)) return false;
          p += 2;
        }
        if (oh > 23 || om > 59) return false;
        offsetMinutes = sign * (oh * 60 + om);
      } else {
        return false;
      }
    }
    if (p != s.size()) return false;
  }
  try {
    DateTime v = encodeDateTime(y, mo, d, h, mi, sec, ms);
    // The value counts days of 1440 minutes. For 10:00-03:00 the offset is -180, so 0.125 day is
    // added and the result is 13:00 UTC.
    v.value -= offsetMinutes / 1440.0;
    out = v;
    return true;
  } catch (const std::invalid_argument&) {
    return false;
  }
}

// Text made of blanks alone is missing too, while the number 0 and false are values.
bool isMissing(const Value& v) {
  if (v.isNull()) return true;
  if (const auto* s = v.get<std::string>()) return text::trim(*s).empty();
  return false;
}

}  // namespace

std::string ValorExtenso(double AValue) {
  const double amount = std::fabs(AValue);
  // The limit lies half a cent below a thousand million, because rounding would carry such an
  // amount to a tenth digit, which the three groups cannot hold.
  if (!std::isfinite(amount) || amount >= 999999999.995)
    throw std::out_of_range("ValorExtenso: valor fora do limite (até 999.999.999,99)");
  // From here on the work is done in whole cents, so the parts cannot disagree through rounding.
  // An amount that rounds to 0 cents gives empty text.
  const long long cents = std::llround(amount * 100.0);
  if (cents == 0) return {};

  const long long whole = cents / 100;
  const int m = static_cast<int>(whole / 1000000);
  const int t = static_cast<int>(whole / 1000 % 1000);
  const int u = static_cast<int>(whole % 1000);
  const int c = static_cast<int>(cents % 100);
  const std::string wM = groupWords(m), wT = groupWords(t), wU = groupWords(u), wC = groupWords(c);

  std::string out = wM;
  if (!wM.empty()) {
    // Millions followed by another group end in a comma; as the last group they bring the currency
    // word themselves: 2000000 gives "Dois Milhões de Reais". Thousands follow the same pattern.
    if (t != 0 || u != 0)
      out += m == 1 ? " Milhão, " : " Milhões, ";
    else
      out += m == 1 ? " Milhão de Reais" : " Milhões de Reais";
  }
  if (!wT.empty()) out += wT + (u != 0 ? " Mil, " : " Mil Reais");
  out += wU;
  // Singular only when the whole part is exactly 1. With u at 0 nothing is added, as the currency
  // word is already there or only cents remain.
  if (wM.empty() && wT.empty() && u == 1)
    out += " Real";
  else if (u != 0)
    out += " Reais";
  if (wC.empty()) {
    out += ".";
  } else {
    // Without a whole part the cents stand alone: 0.50 gives "Cinquenta Centavos.", while 1.01
    // gives "Um Real e Um Centavo."
    if (wM.empty() && wT.empty() && wU.empty())
      out = wC;
    else
      out += " e " + wC;
    out += c == 1 ? " Centavo." : " Centavos.";
  }
  return out;
}

std::string DataExtenso(DateTime ADate) {
  // Outside the years 1 to 9999 there is no calendar date to write.
  if (!std::isfinite(ADate.value) || ADate.value < -693593.0 || ADate.value >= 2958466.0) return {};
  const auto p = decodeDateTime(ADate);
  // Also protects the month's use as an index into kMonths.
  if (!isValidDate(p.year, p.month, p.day)) return {};
  return std::to_string(p.day) + " de " + kMonths[p.month - 1] + " de " + std::to_string(p.year);
}

DateTime JSONDate_To_Datetime(std::string_view JSONDate) {
  const std::u32string s = text::toChars(JSONDate);
  auto part = [&](size_t from, size_t len, int& out) {
    // The position test keeps substr from throwing on short text. The separators between the
    // numbers are not looked at, nor is anything after the seconds.
    return from < s.size() && readNumber(std::u32string_view(s).substr(from, len), out);
  };
  int y, mo, d, h, mi, sec;
  if (part(0, 4, y) && part(5, 2, mo) && part(8, 2, d) && part(11, 2, h) && part(14, 2, mi) && part(17, 2, sec)) {
    try {
      return encodeDateTime(y, mo, d, h, mi, sec, 0);
    } catch (const std::invalid_argument&) {
    }
  }
  return nowLocal();
}

bool TryStrToDateEx(std::string_view Atext, DateTime& ADate) {
  ADate = DateTime(0);
  std::u32string s = text::toChars(Atext);
  const auto has = [&](char32_t c) { return s.find(c) != std::u32string::npos; };
  if (has(U'-') && has(U':') && s.starts_with(U"20")) {
    std::u32string iso = s;
    for (auto& c : iso)
      if (c == U' ') c = U'T';
    // parseIso8601 writes ADate only on success, so after a failure it is still 0 and the next
    // layout gets its turn.
    if (parseIso8601(iso, ADate)) return true;
  }
  // Layout dd/mm/yyyyThh:nn:ss with more text behind it: 05/03/2024T10:20:30.000Z is rebuilt as
  // 2024-03-05T10:20:30Z. The length test also keeps each substr inside the text.
  if (has(U'/') && has(U'T') && s.size() > 21) {
    const std::u32string iso = s.substr(6, 4) + U"-" + s.substr(3, 2) + U"-" + s.substr(0, 2) + U"T" +
                               s.substr(11, 8) + U"Z";
    if (parseIso8601(iso, ADate)) return true;
    ADate = DateTime(0);
  }
  return false;
}

Value Coalesce(const Value& AValue, const Value& ADefault) {
  if (isMissing(AValue)) return ADefault;
  switch (ADefault.kind()) {
    case Value::Kind::Null: return AValue;  // nothing to convert to
    case Value::Kind::Int: {
      // Read with 64 bits first, so that a value too large for the 32-bit kind is refused instead
      // of cut.
      const int64_t v = AValue.asInt64();
      if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        throw std::out_of_range("'" + AValue.asText() + "' is out of the 32-bit integer range");
      return Value(static_cast<int32_t>(v));
    }
    case Value::Kind::Int64: return Value(AValue.asInt64());
    case Value::Kind::Double: return Value(AValue.asDouble());
    case Value::Kind::Text: return Value(AValue.asText());
    case Value::Kind::Bool: return Value(AValue.asBool());
    case Value::Kind::DateTime: return Value(AValue.asDateTime());
  }
  return AValue;
}

Value Coalesce(const std::vector<Value>& AValues) {
  for (const auto& v : AValues)
    if (!isMissing(v)) return v;
  return Value();
}

std::string getVersaoEstado(char ACodigo) {
  if (ACodigo == '2') return "MS";
  if (ACodigo == '3') return "MT";
  return {};
}

bool isMultiPartForm(RequestRef AReq) {
  std::string contentType;
  // The copy is consulted only when there is no live request; with neither, the type stays empty
  // and the answer is false.
  if (AReq.live()) {
    contentType = AReq.live()->contentType();
  } else if (AReq.copy()) {
    const auto& h = AReq.copy()->Fheader;
    if (auto it = h.find("content-type"); it != h.end()) contentType = it->second;
  }
  // Only the beginning is compared, because parameters such as the boundary follow the media type.
  return text::asciiLower(contentType).starts_with("multipart/form-data");
}

// Ends in a separator, unlike the folders of GetPastaWindows. GetFileSize and GetExeVersion can
// take paths built on it, since they turn backslashes into slashes.
std::string PastaUtilitarios() { return GetPastaWindows(WF_ProgramFilesDir86) + "\\Tolvera\\Utilitarios\\"; }

void RemoveOldExe(const std::string& AName) {
  namespace fs = std::filesystem;
  const fs::path current = joinPath(programFolder(), AName);
  fs::path old = current;
  // Appended to the whole name, so App.exe pairs with App.exe.old.
  old += ".old";
  std::error_code ec;
  // Demanding the current file as well keeps the old one when it is the only copy left. A file
  // that cannot be deleted stays, without an error to the caller.
  if (fs::exists(old, ec) && fs::exists(current, ec)) fs::remove(old, ec);
}

}  // namespace ov::TLibFunctions
