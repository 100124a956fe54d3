#include "platform/db/marked_sql.h"

#include <cstring>

namespace ov::db {
namespace {

thread_local int tMarking = 0;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == '_' || c == '$' || c == '.';
}

// Length of the quoted literal at s[i] ('...' with doubled quotes), or 0 when
// it is not closed.
size_t quotedLength(std::string_view s, size_t i) {
  for (size_t j = i + 1; j < s.size(); ++j) {
    if (s[j] != '\'') continue;
    if (j + 1 < s.size() && s[j + 1] == '\'') {
      ++j;
      continue;
    }
    return j + 1 - i;
  }
  return 0;
}

// Length of the plain number at s[i] (-?digits[.digits]) when nothing that
// continues a token follows it, else 0.
size_t numberLength(std::string_view s, size_t i) {
  size_t j = i;
  if (j < s.size() && s[j] == '-') ++j;
  const size_t digits = j;
  while (j < s.size() && isDigit(s[j])) ++j;
  if (j == digits) return 0;
  if (j < s.size() && s[j] == '.') {
    const size_t frac = ++j;
    while (j < s.size() && isDigit(s[j])) ++j;
    if (j == frac) return 0;
  }
  if (j < s.size() && (isIdentChar(s[j]) || s[j] == '\'')) return 0;
  return j - i;
}

bool plainNumber(std::string_view s) { return !s.empty() && numberLength(s, 0) == s.size(); }

bool plainQuoted(std::string_view s) { return !s.empty() && s[0] == '\'' && quotedLength(s, 0) == s.size(); }

std::string unquote(std::string_view q) {
  std::string r;
  r.reserve(q.size());
  for (size_t i = 1; i + 1 < q.size(); ++i) {
    r.push_back(q[i]);
    if (q[i] == '\'') ++i;
  }
  return r;
}

// Walks the text: `plain(from, to)` for text copied as is, `value(...)` for a
// marked literal.
template <class Plain, class OnValue>
void walk(std::string_view s, Plain&& plain, OnValue&& value) {
  size_t i = 0, start = 0;
  const size_t n = s.size();
  while (i < n) {
    const char c = s[i];
    if (c == '\'' || c == '"') {
      size_t j = i + 1;
      while (j < n) {
        if (s[j] == c) {
          if (j + 1 < n && s[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      i = j < n ? j + 1 : n;
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      const size_t e = s.find('\n', i);
      i = e == std::string_view::npos ? n : e;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      const size_t e = s.find("*/", i + 2);
      i = e == std::string_view::npos ? n : e + 2;
    } else if (c == kValueMark) {
      plain(start, i);
      const size_t at = i + 1;
      size_t len = 0;
      MarkedValue::Kind kind = MarkedValue::Kind::Text;
      if (at < n && s[at] == '\'') {
        len = quotedLength(s, at);
      } else if (at < n) {
        len = numberLength(s, at);
        kind = MarkedValue::Kind::Number;
      }
      if (len > 0) {
        value(kind, s.substr(at, len));
        i = at + len;
      } else {
        i = at;  // not a value: the mark goes, the text stays
      }
      start = i;
    } else {
      ++i;
    }
  }
  plain(start, n);
}

}  // namespace

MarkValues::MarkValues() { ++tMarking; }
MarkValues::~MarkValues() { --tMarking; }
bool markingValues() { return tMarking > 0; }

std::string markValue(std::string literal) {
  if (tMarking <= 0 || !(plainQuoted(literal) || plainNumber(literal))) return literal;
  // A new text of the exact size: inserting in front of a full one would
  // take twice its length.
  std::string marked;
  marked.reserve(literal.size() + 1);
  marked.push_back(kValueMark);
  marked.append(literal);
  return marked;
}

bool hasMarks(std::string_view sql) { return std::memchr(sql.data(), kValueMark, sql.size()) != nullptr; }

MarkedSql splitMarked(std::string_view sql) {
  MarkedSql r;
  if (!hasMarks(sql)) {
    r.literal.assign(sql);
    return r;
  }
  // The bound form is the text less its values: reserving the whole length
  // for it too would cost a long value twice over.
  r.literal.reserve(sql.size());
  walk(
      sql,
      [&](size_t from, size_t to) {
        r.literal.append(sql.substr(from, to - from));
        r.bound.append(sql.substr(from, to - from));
      },
      [&](MarkedValue::Kind kind, std::string_view text) {
        r.literal.append(text);
        r.bound.push_back('?');
        r.values.push_back({kind, kind == MarkedValue::Kind::Text ? unquote(text) : std::string(text)});
      });
  if (r.values.empty()) r.bound.clear();  // no value: no bound form
  return r;
}

std::string stripMarks(std::string_view sql) {
  if (!hasMarks(sql)) return std::string(sql);
  std::string r;
  r.reserve(sql.size());
  walk(
      sql, [&](size_t from, size_t to) { r.append(sql.substr(from, to - from)); },
      [&](MarkedValue::Kind, std::string_view text) { r.append(text); });
  return r;
}

}  // namespace ov::db
