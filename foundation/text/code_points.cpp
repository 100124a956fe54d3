/*
 * Turns UTF-8 bytes into code points or UTF-16 units and back, and builds counting, trimming,
 * ASCII case mapping and character class tests on top. Reading goes through decodeOne, which moves
 * forward at least one byte per step, so the loops in toChars, toUnits and charCount end on
 * malformed input too. Writing goes through appendChar, which emits well-formed UTF-8 for ordinary
 * characters, so a stray byte 0xE9 read by toChars comes back from fromChars as the two bytes C3
 * A9. The functions keep no state; the range tables are constant.
 */
#include "foundation/text/code_points.h"

#include <cstdint>

namespace ov::text {
namespace {

// Decodes one character at s[i]; returns its length in bytes. A byte that
// does not start a well-formed sequence is taken alone as a Latin-1 character.
// Encoded surrogates are accepted so that scrambled texts round-trip.
size_t decodeOne(std::string_view s, size_t i, char32_t& out) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  out = c;
  if (c < 0x80) return 1;
  // The high bits of the lead byte give the sequence length; 0 marks a continuation byte or an
  // impossible lead, which falls back to one Latin-1 character.
  const size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 1;
  // Keeps the payload bits of the lead byte. For C3 A9, n is 2 and the mask 0x1F leaves 3; the
  // loop then yields (3 << 6) | 0x29 = 0xE9.
  uint32_t cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 1;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Smallest code point that needs n bytes. It refuses overlong forms: C0 80 would decode to 0,
  // below 0x80, so C0 is taken alone.
  static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF) return 1;
  out = cp;
  return n;
}

void appendChar(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    if (cp > 0x10FFFF) cp = 0xFFFD;
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

struct Range {
  char32_t lo, hi;
};

// Linear search with both ends included, so the tables need no particular order.
template <size_t N>
bool inRanges(const Range (&ranges)[N], char32_t c) {
  for (const auto& r : ranges)
    if (c >= r.lo && c <= r.hi) return true;
  return false;
}

// Letters of the scripts a Brazilian database may hold text in; enough to
// tell letters from punctuation and symbols.
const Range kLetters[] = {
    {0x41, 0x5A},     {0x61, 0x7A},     {0xAA, 0xAA},     {0xB5, 0xB5},     {0xBA, 0xBA},
    {0xC0, 0xD6},     {0xD8, 0xF6},     {0xF8, 0x2C1},    {0x370, 0x373},   {0x376, 0x377},
    {0x37B, 0x37D},   {0x37F, 0x37F},   {0x386, 0x386},   {0x388, 0x38A},   {0x38C, 0x38C},
    {0x38E, 0x3A1},   {0x3A3, 0x3F5},   {0x3F7, 0x481},   {0x48A, 0x52F},   {0x531, 0x556},
    {0x561, 0x587},   {0x5D0, 0x5EA},   {0x620, 0x64A},   {0x671, 0x6D3},   {0x904, 0x939},
    {0x1E00, 0x1F15}, {0x1F18, 0x1FBC}, {0x3041, 0x3096}, {0x30A1, 0x30FA}, {0x4E00, 0x9FFF},
    {0xAC00, 0xD7A3}, {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A},
};

const Range kDigits[] = {
    {0x30, 0x39},   {0x660, 0x669}, {0x6F0, 0x6F9}, {0x7C0, 0x7C9}, {0x966, 0x96F},
    {0x9E6, 0x9EF}, {0xA66, 0xA6F}, {0xAE6, 0xAEF}, {0xB66, 0xB6F}, {0xBE6, 0xBEF},
    {0xC66, 0xC6F}, {0xCE6, 0xCEF}, {0xD66, 0xD6F}, {0xE50, 0xE59}, {0xED0, 0xED9},
    {0xF20, 0xF29}, {0x1040, 0x1049}, {0xFF10, 0xFF19},
};

}  // namespace

std::u32string toChars(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t c;
    i += decodeOne(s, i, c);
    out.push_back(c);
  }
  return out;
}

// The reserve counts one byte per character and is only a starting size; the string grows when
// characters need more.
std::string fromChars(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) appendChar(out, c);
  return out;
}

std::u16string toUnits(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t c;
    i += decodeOne(s, i, c);
    // Characters above U+FFFF become a surrogate pair. U+1F600 leaves 0xF600, whose upper bits
    // give D83D and lower ten bits DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string fromUnits(std::u16string_view u) {
  std::string out;
  out.reserve(u.size());
  for (size_t i = 0; i < u.size(); ++i) {
    char32_t c = u[i];
    // Only a high surrogate directly followed by a low one is joined. An unpaired one is written
    // as its own three-byte sequence, which decodeOne accepts, so toUnits gives the same unit
    // back.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    }
    appendChar(out, c);
  }
  return out;
}

size_t charCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    char32_t c;
    i += decodeOne(s, i, c);
  }
  return n;
}

// For a text of blanks only, b reaches e in the first loop and the second loop does not run, which
// gives an empty result.
std::u32string trim(std::u32string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return std::u32string(s.substr(b, e - b));
}

std::string trim(std::string_view s) {
  // Blanks are single bytes, so the UTF-8 text can be cut in place.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return std::string(s.substr(b, e - b));
}

// Bytes of multi-byte characters are 0x80 or more and never fall in the range, so accented letters
// pass through unchanged.
std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool isLetter(char32_t c) { return inRanges(kLetters, c); }
bool isDecimalDigit(char32_t c) { return inRanges(kDigits, c); }

}  // namespace ov::text
