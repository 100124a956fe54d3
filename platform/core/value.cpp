/*
 * Converts a Value to the type asked for by switching on the kind it holds. The pointers from
 * get<T>() are used unchecked because kind() is the variant's index, so Kind must list its names
 * in the same order as the variant's types. Text goes through the two parsers above the methods,
 * and asBool and asDateTime fall back on asDouble for the kinds they do not handle themselves.
 */
#include "platform/core/value.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace ov {
namespace {

int64_t parseInt(const std::string& s) {
  size_t pos = 0;
  std::string t = s;
  while (!t.empty() && t.front() == ' ') t.erase(0, 1);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  // Text with no digits throws from stoll itself; pos catches what it left unread: "12abc" stops
  // at 2 of 5 and is refused.
  long long v = std::stoll(t, &pos, 10);
  if (pos != t.size()) throw std::invalid_argument("'" + s + "' is not a valid integer value");
  return v;
}

double parseDouble(const std::string& s) {
  std::string t = s;
  // A comma is read as the decimal point, so "3,5" gives 3.5. Thousands separators are not
  // understood: "1.234,5" becomes "1.234.5" and is refused below.
  for (auto& c : t)
    if (c == ',') c = '.';
  size_t pos = 0;
  double v = std::stod(t, &pos);
  if (pos != t.size()) throw std::invalid_argument("'" + s + "' is not a valid floating point value");
  return v;
}

}  // namespace

int64_t Value::asInt64() const {
  switch (kind()) {
    case Kind::Null: return 0;
    case Kind::Int: return *get<int32_t>();
    case Kind::Int64: return *get<int64_t>();
    // Halves round away from zero (2.5 gives 3, -2.5 gives -3), whereas a DateTime below just
    // loses its fraction.
    case Kind::Double: return std::llround(*get<double>());
    case Kind::Bool: return *get<bool>() ? -1 : 0;
    case Kind::DateTime: return static_cast<int64_t>(get<DateTime>()->value);
    case Kind::Text: return parseInt(*get<std::string>());
  }
  return 0;
}

int32_t Value::asInt() const { return static_cast<int32_t>(asInt64()); }

double Value::asDouble() const {
  switch (kind()) {
    case Kind::Null: return 0;
    case Kind::Int: return *get<int32_t>();
    case Kind::Int64: return static_cast<double>(*get<int64_t>());
    case Kind::Double: return *get<double>();
    case Kind::Bool: return *get<bool>() ? -1 : 0;
    case Kind::DateTime: return get<DateTime>()->value;
    case Kind::Text: return parseDouble(*get<std::string>());
  }
  return 0;
}

bool Value::asBool() const {
  switch (kind()) {
    case Kind::Null: return false;
    case Kind::Bool: return *get<bool>();
    case Kind::Text: {
      const auto& s = *get<std::string>();
      if (s == "true" || s == "True" || s == "TRUE") return true;
      if (s == "false" || s == "False" || s == "FALSE" || s.empty()) return false;
      // Other text must be a number: "0,5" is true, "0" is false, and a word such as "yes" throws.
      return asDouble() != 0;
    }
    default: return asDouble() != 0;
  }
}

DateTime Value::asDateTime() const {
  if (auto d = get<DateTime>()) return *d;
  return DateTime(asDouble());
}

std::string Value::asText() const {
  switch (kind()) {
    case Kind::Null: return {};
    case Kind::Int: return std::to_string(*get<int32_t>());
    case Kind::Int64: return std::to_string(*get<int64_t>());
    case Kind::Bool: return *get<bool>() ? "True" : "False";
    case Kind::DateTime: return formatDateTime(*get<DateTime>());
    case Kind::Text: return *get<std::string>();
    case Kind::Double: {
      char buf[64];
      // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 comes out as "0,3".
      std::snprintf(buf, sizeof buf, "%.15g", *get<double>());
      std::string s = buf;
      for (auto& c : s)
        if (c == '.') c = ',';
      return s;
    }
  }
  return {};
}

}  // namespace ov
