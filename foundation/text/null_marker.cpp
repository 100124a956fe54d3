/*
 * Recognises the values that stand for NULL and replaces them with null, in a JSON tree or in the
 * text of an SQL statement. The SQL side is one left-to-right scan that copies quoted texts,
 * comments and words as whole units, so a numeral is tested only outside them. Both sides share
 * one text test, which ignores blanks around the sentinel.
 */
#include "foundation/text/null_marker.h"

#include <vector>

#include "platform/core/ascii.h"

namespace ov::NullSentinel {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isWordChar(char c) {
  // Bytes from 0x80 up count as word characters, so a UTF-8 letter does not end an identifier.
  return isAsciiDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Length of the sentinel numeral at `i` ("-987654321", optionally followed
// by "." and zeros only), or 0 when none stands there on its own.
size_t numeralAt(std::string_view s, size_t i) {
  // compare() clamps its length at the end of the text, so a tail that is too short simply
  // differs.
  if (s.compare(i, kNullSentinelText.size(), kNullSentinelText) != 0) return 0;
  // "A-987654321", "5-987654321", "1.-987654321": part of an expression.
  if (i > 0 && (isWordChar(s[i - 1]) || s[i - 1] == '.')) return 0;
  size_t end = i + kNullSentinelText.size();
  if (end < s.size() && s[end] == '.') {
    size_t j = end + 1;
    while (j < s.size() && s[j] == '0') ++j;
    // For "-987654321.00" j stops after the zeros and the length is 13; for "-987654321.5" it
    // stops at the 5, which the next test refuses.
    end = j;
  }
  if (end < s.size() && (isWordChar(s[end]) || s[end] == '.')) return 0;
  return end - i;
}

}  // namespace

bool IsSentinelText(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && isBlank(text[b])) ++b;
  while (e > b && isBlank(text[e - 1])) --e;
  return text.substr(b, e - b) == kNullSentinelText;
}

void ToNullInJson(Json& root) {
  // The stored pointers stay valid because containers are only walked; the assignments below
  // replace scalars alone.
  std::vector<Json*> stack{&root};
  while (!stack.empty()) {
    Json* v = stack.back();
    stack.pop_back();
    switch (v->type()) {
      case Json::value_t::object:
        for (auto it = v->begin(); it != v->end(); ++it) stack.push_back(&it.value());
        break;
      case Json::value_t::array:
        for (auto& x : *v) stack.push_back(&x);
        break;
      case Json::value_t::number_integer:
        if (v->get<int64_t>() == kNullSentinel) *v = nullptr;
        break;
      case Json::value_t::number_float:
        // The sentinel is exact in a double, so == is reliable and -987654321.5 is kept.
        if (v->get<double>() == static_cast<double>(kNullSentinel)) *v = nullptr;
        break;
      case Json::value_t::string:
        if (IsSentinelText(v->get_ref<const std::string&>())) *v = nullptr;
        break;
      default:
        break;
    }
  }
}

std::string ToNullInSql(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  size_t i = 0;
  const size_t n = sql.size();
  while (i < n) {
    const char c = sql[i];
    if (c == '\'') {
      // A quoted literal ('' inside is a quote); null when it holds only the sentinel.
      size_t j = i + 1;
      while (j < n) {
        if (sql[j] == '\'') {
          // Stepping over both quotes keeps 'it''s' one literal.
          if (j + 1 < n && sql[j + 1] == '\'') {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      // An unclosed literal runs to the end of the statement and is copied unchanged.
      const size_t end = j < n ? j + 1 : n;
      const std::string_view inner = sql.substr(i + 1, (j < n ? j : n) - i - 1);
      if (j < n && IsSentinelText(inner))
        out += "null";
      else
        out.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '"') {
      // A doubled quote inside an identifier ends this piece and opens the next, which copies the
      // same text.
      const size_t j = sql.find('"', i + 1);
      const size_t end = j == std::string_view::npos ? n : j + 1;
      out.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      const size_t j = sql.find('\n', i);
      const size_t end = j == std::string_view::npos ? n : j;
      out.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const size_t j = sql.find("*/", i + 2);
      const size_t end = j == std::string_view::npos ? n : j + 2;
      out.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '-') {
      if (const size_t len = numeralAt(sql, i)) {
        out += "null";
        i += len;
      } else {
        out.push_back(c);
        ++i;
      }
    } else {
      // Whole words and numbers at once, so no sentinel is found inside one.
      size_t j = i + 1;
      if (isWordChar(c))
        while (j < n && isWordChar(sql[j])) ++j;
      out.append(sql.substr(i, j - i));
      i = j;
    }
  }
  return out;
}

}  // namespace ov::NullSentinel
