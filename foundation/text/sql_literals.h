#pragma once
// Firebird literals: every value that is pasted into SQL text leaves through
// one of these. Text is always quoted with its single quotes doubled, so no
// content can end the literal; numbers leave with "." and no thousands
// separator; dates as 'MM/DD/YYYY' whatever the process formats say.
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/text/null_marker.h"
#include "platform/core/datetime.h"

namespace ov {

// Fixed-point amount with four decimals, held scaled by 10000.
struct Currency {
  int64_t scaled = 0;
  static Currency fromDouble(double v);
  double toDouble() const { return static_cast<double>(scaled) / 10000.0; }
  bool operator==(const Currency&) const = default;
};

namespace TLibFunctions {

// 'text' with every quote doubled; nothing else is inspected.
std::string QuotedStr(std::string_view text);
// Trims the characters the original trims (control characters and blanks).
std::string_view TrimView(std::string_view text);
std::string_view TrimView(std::string&& text) = delete;  // the view would outlive the text
inline std::string Trimmed(std::string_view text) { return std::string(TrimView(text)); }

// The trimmed value quoted; the sentinel text and blank values fall back to
// the trimmed default quoted, or "null" when that is blank too.
std::string StringToFBValue(std::string_view AValue, std::string_view ADefaultValue);
// Digits when AValue > 0; otherwise "Null" or "0".
std::string IntToFBValue(int32_t AValue, bool IntIsNullValue);
// Decimal literal: "." as decimal point, exactly two decimals unless the value
// has two or more significant places in its first four.
std::string CurToFBCur(double AValue);
// A number written in the local format ("1.234,56") as a decimal literal.
// Throws std::runtime_error("O Valor não pode ser vazio") for blank text.
std::string CurToFBCurStr(std::string_view AValue);

// Date literal from text: Unix seconds (also between quotes), the local
// "dd/mm/yyyy[ hh:nn[:ss]]" form or ISO 8601. Text that is no date gives
// "null"; a date that cannot be written (out of the calendar) gives "null",
// or throws "Data inválida '<text>'" when ARaiseUp.
std::string DateToFBDate(std::string_view ADate, bool AWithTime, bool ARaiseUp = false);
inline std::string DateToFBDate(const char* ADate, bool AWithTime, bool ARaiseUp = false) {
  return DateToFBDate(std::string_view(ADate), AWithTime, ARaiseUp);
}
inline std::string DateToFBDate(const std::string& ADate, bool AWithTime, bool ARaiseUp = false) {
  return DateToFBDate(std::string_view(ADate), AWithTime, ARaiseUp);
}
// From Unix seconds, taken as UTC. Throws std::invalid_argument beyond the calendar.
std::string DateToFBDate(int64_t ADate, bool AWithTime);
// From a date-time value. Throws std::invalid_argument beyond the calendar.
std::string DateToFBDate(DateTime ADate, bool AWithTime);
// Same; false (and AToDate untouched) when the value cannot be written.
bool DateToFBDate(DateTime ADate, bool AWithTime, std::string& AToDate);

// ' hh:mm:ss' from a local time text or a day fraction; blank gives "null".
// Throws "Hora inválida '<text>'" for values that cannot be written.
std::string TimeToFBTime(std::string_view ATime);
inline std::string TimeToFBTime(const char* ATime) { return TimeToFBTime(std::string_view(ATime)); }
inline std::string TimeToFBTime(const std::string& ATime) { return TimeToFBTime(std::string_view(ATime)); }
std::string TimeToFBTime(DateTime ATime);

// "2019-2017;2020, 2022" on EXERCICIO gives
// "(EXERCICIO BETWEEN 2017 AND 2019 OR EXERCICIO IN (2020,2022))". Only digits
// and "-" of the list reach the text. Throws std::out_of_range for a range
// bound beyond 32 bits.
std::string FormataStringSqlIntervalo(std::string_view NomeCampo, std::string_view Intervalo);

// Vlr cut (not rounded) to CasasDecimais decimals.
double TotalSemArredondar(double Vlr, int32_t CasasDecimais);
// Rounded to cents, halves away from zero.
Currency Arredondar(Currency AValue);

// Parsers shared with the model and filter code. Local forms: "dd/mm/yyyy",
// optional " hh:nn[:ss[.zzz]]", or a time alone.
bool TryParseLocalDateTime(std::string_view text, DateTime& out);
bool TryParseLocalTime(std::string_view text, DateTime& out);
// ISO 8601; a zone designator turns the value into UTC.
bool TryParseIso8601(std::string_view text, DateTime& out);
// Whole number, optional sign, blanks around allowed.
bool TryParseInt64(std::string_view text, int64_t& out);
// Whether a date-time value lies within years 1..9999.
bool IsWritableDate(DateTime dt);

}  // namespace TLibFunctions
}  // namespace ov
