#pragma once
// One table of values for the NULL sentinel rule (only a whole value is
// null), run through every path that applies it: statements, data sets,
// literals, JSON answers, saves and the execution route.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/core/json.h"

namespace ov::test {

struct NullSentinelCase {
  const char* name;
  Json value;        // as a client sends it (number or text)
  bool becomesNull;  // stored and answered as null; otherwise kept as it is
};

inline const std::vector<NullSentinelCase>& nullSentinelCases() {
  static const std::vector<NullSentinelCase> cases = {
      {"WholeNumber", -987654321, true},
      {"WholeNumberWithDecimals", -987654321.0, true},
      {"WholeText", "-987654321", true},
      {"WholeTextWithBlanks", " -987654321 ", true},
      {"InsideAText", "Rua -987654321 sala 1", false},
      {"StartOfAText", "-987654321 sala 1", false},
      {"EndOfAText", "sala -987654321", false},
      {"TwiceInOneText", "-987654321-987654321", false},
      {"LongerNumberAsText", "-9876543210", false},
      {"LongerNumber", -9876543210LL, false},
      {"PositiveNumber", 987654321, false},
      {"TextWithAQuote", "d'Oeste -987654321", false},
      {"TheWordNull", "null", false},
  };
  return cases;
}

// The value as an SQL literal, the way the builders write it: numbers plain
// (two decimals for a fraction), texts quoted with quotes doubled.
inline std::string sqlLiteral(const Json& v) {
  if (v.is_number_float()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v.get<double>());
    return buf;
  }
  if (v.is_number()) return v.dump();
  std::string r = "'";
  for (char c : v.get<std::string>()) {
    r.push_back(c);
    if (c == '\'') r.push_back('\'');
  }
  r.push_back('\'');
  return r;
}

}  // namespace ov::test
