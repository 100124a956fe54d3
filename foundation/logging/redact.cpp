/*
 * Decides by its name whether a value is secret and replaces such values in text, JSON and SQL
 * with a mask. isSensitiveName is the shared test: redactText applies it to names it meets in one
 * left-to-right scan, redactJson to member names, and redactSql to identifiers outside literals.
 * redactJson hands the remaining strings to redactText, and redactSql does the same when a
 * statement names no secret column. cutSql and quoteSql shorten statements and mask nothing. The
 * functions keep no state between calls, so their order matters only where one feeds another.
 */
#include "foundation/logging/redact.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <vector>

#include "platform/db/marked_sql.h"

namespace ov {
namespace {

// redactSql spells the same mask itself, inside quotes, so a change here has to be made there too.
constexpr std::string_view kMask = "***";

// The hyphen counts as part of a name, so "gw-dev-app-key" reaches isSensitiveName as one word.
// The casts to unsigned char here and below are needed because the cctype functions are undefined
// for negative char values, which UTF-8 bytes can be.
bool isIdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}
bool isIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isB64Url(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }
bool isTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-._~+/=").find(c) != std::string_view::npos;
}
bool isSpace(char c) { return c == ' ' || c == '\t'; }
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Length of a JWT (header.payload.signature) starting at p, or 0.
size_t jwtLength(std::string_view s, size_t p) {
  // The first two parts must be non-empty and end in a dot, while the signature may be empty:
  // "eyJa.b." gives 7, "eyJa.b" gives 0.
  if (s.substr(p, 3) != "eyJ") return 0;
  size_t k = p;
  for (int part = 0; part < 3; ++part) {
    size_t start = k;
    while (k < s.size() && isB64Url(s[k])) ++k;
    if (part < 2) {
      if (k == start || k >= s.size() || s[k] != '.') return 0;
      ++k;
    }
  }
  return k - p;
}

// Base64 credentials look mixed: digits, "+/=", or upper and lower case past
// the first letter; an ordinary word after "Basic" does not.
bool looksEncoded(std::string_view t) {
  // "Authentication" has no capital past its first letter and counts as a word; "dXNlcjpw" has
  // both cases and counts as encoded.
  bool upper = false, lower = false;
  for (size_t i = 0; i < t.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (std::isdigit(c) || c == '+' || c == '/' || c == '=') return true;
    if (i > 0 && std::isupper(c)) upper = true;
    if (std::islower(c)) lower = true;
  }
  return upper && lower;
}

// "Basic" must match exactly, while the other schemes match in any case. redactText also asks
// looksEncoded about the text after "Basic", so "Basic settings" stays readable.
bool isScheme(std::string_view w) {
  return iequals(w, "Bearer") || w == "Basic" || iequals(w, "Digest") || iequals(w, "Token");
}

// End of a quoted value whose opening quote q sits at s[open]; the closing
// quote is the next one not escaped by a backslash (npos when none).
size_t closingQuote(std::string_view s, size_t open, char q) {
  for (size_t k = open + 1; k < s.size(); ++k) {
    if (s[k] == '\\') {
      ++k;
      continue;
    }
    if (s[k] == q) return k;
  }
  return std::string_view::npos;
}

// When the word s[i, j) names an XML start tag ("<senha>", "<ns:token a='1'>"),
// the position of its content; npos otherwise.
size_t xmlContentStart(std::string_view s, size_t i, size_t j) {
  size_t open = i;
  // The colon is no name character, so for "ns:token" the word starts after the prefix. The walk
  // goes back over the prefix to find the opening bracket.
  if (open > 0 && s[open - 1] == ':') {  // a namespace prefix
    --open;
    while (open > 0 && isIdentChar(s[open - 1])) --open;
  }
  if (open == 0 || s[open - 1] != '<') return std::string_view::npos;
  if (j >= s.size() || (s[j] != '>' && !isSpace(s[j]))) return std::string_view::npos;
  const size_t close = s.find('>', j);
  // A tag that closes itself has no content; without this test the text following it would be
  // masked as its value.
  if (close == std::string_view::npos || s[close - 1] == '/') return std::string_view::npos;
  return close + 1;
}

}  // namespace

namespace {
// The words of a name, lower case: split at "_", "-", blanks and dots, and
// where lower case turns to upper ("jucemsAcessoChave", "APIKey").
std::vector<std::string> wordsOf(std::string_view name) {
  std::vector<std::string> words;
  std::string cur;
  auto flush = [&] {
    if (!cur.empty()) words.push_back(std::move(cur));
    cur.clear();
  };
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!std::isalnum(c)) {
      flush();
      continue;
    }
    if (std::isupper(c) && i > 0) {
      const unsigned char prev = static_cast<unsigned char>(name[i - 1]);
      const bool nextLower = i + 1 < name.size() && std::islower(static_cast<unsigned char>(name[i + 1]));
      if (std::islower(prev) || std::isdigit(prev) || (std::isupper(prev) && nextLower)) flush();
    }
    cur.push_back(static_cast<char>(std::tolower(c)));
  }
  flush();
  return words;
}

bool oneOf(const std::string& w, std::initializer_list<std::string_view> list) {
  for (auto e : list)
    if (w == e) return true;
  return false;
}
}  // namespace

bool isSensitiveName(std::string_view name) {
  const std::vector<std::string> words = wordsOf(name);
  // Joining the words drops the separators, so "access_key", "access-key" and "accessKey" all
  // become "accesskey" and one entry in the list covers them.
  std::string joined;
  for (const auto& w : words) joined += w;
  // Whole names.
  if (oneOf(joined, {"key", "chave", "auth", "credentials"})) return true;
  // Texts inside the joined words.
  static constexpr std::array<std::string_view, 11> parts = {"password", "passwd", "senha",     "token",
                                                              "authorization", "apikey", "appkey", "accesskey",
                                                              "privatekey", "passkey", "secret"};
  // The search goes on after a "secretaria", so a later real "secret" in the same name is still
  // found.
  for (auto p : parts) {
    auto at = joined.find(p);
    // "secretaria" (a government department) is not a secret.
    while (p == "secret" && at != std::string::npos && joined.compare(at, 10, "secretaria") == 0)
      at = joined.find(p, at + 1);
    if (at != std::string::npos) return true;
  }
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (oneOf(w, {"pass", "pwd", "auth", "credentials"})) return true;
    // A key is secret as an access, secret or private key ("chave de
    // acesso", "AcessoChave"); a package or PIX key is an identifier.
    if (oneOf(w, {"chave", "key"})) {
      // Looks at up to two words on either side. In "chave_de_acesso" the key word is at 0 and
      // "acesso" at 2, which is in reach. The test on i keeps the unsigned subtraction from
      // wrapping below zero.
      for (size_t j = (i >= 2 ? i - 2 : 0); j < std::min(words.size(), i + 3); ++j)
        if (j != i && oneOf(words[j], {"acesso", "access", "secreta", "secret", "privada", "private"})) return true;
    }
  }
  return false;
}

std::string redactText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    // A word is examined only from its first character; starting in the middle would test a tail
    // such as "key" in "monkey" as if it were a whole name.
    if (!isIdentStart(s[i]) || (i > 0 && isIdentChar(s[i - 1]))) {
      out.push_back(s[i++]);
      continue;
    }
    size_t j = i;
    while (j < n && isIdentChar(s[j])) ++j;
    std::string_view word = s.substr(i, j - i);

    if (size_t len = jwtLength(s, i)) {
      out += kMask;
      i += len;
      continue;
    }

    // <senha>value</senha>: an XML element with a sensitive name.
    if (isSensitiveName(word)) {
      if (size_t content = xmlContentStart(s, i, j); content != std::string_view::npos) {
        // Scanning resumes at the next tag, so the closing tag is copied as ordinary text. An
        // empty element gets no mask, and content with no tag after it is masked to the end.
        const size_t end = std::min(s.find('<', content), n);
        out += s.substr(i, content - i);
        if (end > content) out += kMask;
        i = end;
        continue;
      }
    }

    if (isScheme(word) && j < n && isSpace(s[j])) {
      size_t k = j;
      while (k < n && isSpace(s[k])) ++k;
      size_t t = k;
      while (t < n && isTokenChar(s[t])) ++t;
      std::string_view token = s.substr(k, t - k);
      if (!token.empty() && token != kMask && (word != "Basic" || looksEncoded(token))) {
        out += s.substr(i, k - i);
        out += kMask;
        i = t;
        continue;
      }
    }

    if (isSensitiveName(word)) {
      size_t k = j;
      // Closing quote of a quoted (possibly escaped) name.
      if (k < n && s[k] == '\\') ++k;
      if (k < n && (s[k] == '"' || s[k] == '\'')) ++k;
      while (k < n && isSpace(s[k])) ++k;
      if (k < n && (s[k] == ':' || s[k] == '=')) {
        ++k;
        while (k < n && isSpace(s[k])) ++k;
        if (k + 1 < n && s[k] == '\\' && s[k + 1] == '"') {  // \"value\" inside escaped JSON
          // The output keeps everything up to the opening escaped quote, and the closing one is
          // copied by later passes. When it is missing, the rest of the text is dropped behind the
          // mask.
          size_t end = s.find("\\\"", k + 2);
          out += s.substr(i, k + 2 - i);
          out += kMask;
          i = end == std::string_view::npos ? n : end;
          continue;
        }
        if (k < n && (s[k] == '"' || s[k] == '\'')) {
          size_t end = closingQuote(s, k, s[k]);
          out += s.substr(i, k + 1 - i);
          out += kMask;
          i = end == std::string_view::npos ? n : end;
          continue;
        }
        size_t w = k;
        while (w < n && isIdentChar(s[w])) ++w;
        if (w < n && isSpace(s[w]) && isScheme(s.substr(k, w - k))) {
          // "Authorization: Bearer x": the scheme rule masks the credentials.
          out += s.substr(i, k - i);
          // The character before k is a colon, an equals sign or a blank, so the next pass accepts
          // the scheme as the start of a word.
          i = k;
          continue;
        }
        // An unquoted value runs to white space or a delimiter: "senha=abc&x=1" becomes
        // "senha=***&x=1". With nothing to mask, control falls through and the name is copied
        // unchanged.
        size_t end = k;
        while (end < n && !std::isspace(static_cast<unsigned char>(s[end])) &&
               std::string_view("&,;}])\"'<>").find(s[end]) == std::string_view::npos)
          ++end;
        if (end > k) {
          out += s.substr(i, k - i);
          out += kMask;
          i = end;
          continue;
        }
      }
    }
    out += word;
    i = j;
  }
  return out;
}

void redactJson(Json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (isSensitiveName(it.key())) {
        // Numbers, arrays and objects under a sensitive name are replaced whole, so the member
        // becomes a string whatever type it had.
        if (!it.value().is_null()) it.value() = std::string(kMask);
      } else {
        redactJson(it.value());
      }
    }
  } else if (value.is_array()) {
    for (auto& v : value) redactJson(v);
  } else if (value.is_string()) {
    value = redactText(value.get_ref<const std::string&>());
  }
}

namespace {
// Index just past the SQL literal opening at `open` ('' inside is a quote);
// the text's end for an unterminated one.
size_t literalEnd(std::string_view sql, size_t open) {
  // For 'a''b' opening at 0, the pair at 2 and 3 is stepped over and the result is 6.
  for (size_t i = open + 1; i < sql.size(); ++i) {
    if (sql[i] != '\'') continue;
    if (i + 1 < sql.size() && sql[i + 1] == '\'') {
      ++i;
      continue;
    }
    return i + 1;
  }
  return sql.size();
}

bool namesSecretColumn(std::string_view sql) {
  for (size_t i = 0; i < sql.size();) {
    // Literals are skipped so that a word inside a value cannot make the statement look as if it
    // named a secret column.
    if (sql[i] == '\'') {
      i = literalEnd(sql, i);
    } else if (!isIdentStart(sql[i])) {
      ++i;
    } else {
      size_t end = i;
      while (end < sql.size() &&
             (std::isalnum(static_cast<unsigned char>(sql[end])) || sql[end] == '_' || sql[end] == '$'))
        ++end;
      if (isSensitiveName(sql.substr(i, end - i))) return true;
      i = end;
    }
  }
  return false;
}
}  // namespace

std::string cutSql(std::string_view sql, size_t limit) {
  if (sql.size() <= limit) return std::string(sql);
  // cut is the last position outside a literal. With limit 10, "a = 'abcdefgh'" breaks at the
  // quote, because its literal ends at 14, and gives cut 4 and "+10 bytes". The early return keeps
  // cut below sql.size(), so sql[cut] can be read when stepping back over UTF-8 continuation
  // bytes.
  size_t cut = 0;
  for (size_t i = 0; i < limit;) {
    if (sql[i] == '\'') {
      const size_t end = literalEnd(sql, i);
      if (end > limit) break;
      i = end;
    } else {
      ++i;
    }
    cut = i;
  }
  while (cut > 0 && (static_cast<unsigned char>(sql[cut]) & 0xC0) == 0x80) --cut;
  std::string out(sql.substr(0, cut));
  out += " ... (+";
  out += std::to_string(sql.size() - cut);
  out += " bytes)";
  return out;
}

std::string quoteSql(std::string_view sql, size_t used) {
  // The note takes at most 34 bytes: 7 before the number, 20 digits for a 64-bit size and 7 after
  // it.
  constexpr size_t kCutNote = 40;  // " ... (+n bytes)"
  if (used + sql.size() <= kShownTextLimit) return db::stripMarks(sql);
  // With 100 bytes used, 8052 remain for the statement. From 8152 used bytes on the room is 0, and
  // the comparison keeps the unsigned subtraction from wrapping.
  const size_t room = used + kCutNote < kShownTextLimit ? kShownTextLimit - used - kCutNote : 0;
  return db::stripMarks(cutSql(sql, room));
}

std::string redactSql(std::string_view sql) {
  if (!namesSecretColumn(sql)) return redactText(sql);
  std::string out;
  out.reserve(sql.size());
  for (size_t i = 0; i < sql.size();) {
    if (sql[i] != '\'') {
      out.push_back(sql[i++]);
      continue;
    }
    // An unterminated literal ends at the end of the text, so the loop stops there and the output
    // still shows a closed '***'.
    i = literalEnd(sql, i);
    out += "'***'";
  }
  return out;
}

}  // namespace ov
