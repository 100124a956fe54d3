/*
 * Converts text between Latin-1 and UTF-8 and swaps typographic punctuation for plain forms. The
 * UTF-8 readers step through their input with decodeOne, which gives the length of the character
 * or 0 for bytes that are not UTF-8. On 0 the validity check stops, while the others move on by
 * one byte, so a damaged text still ends the loop.
 */
#include "platform/core/text_codec.h"

#include <cstdint>

namespace ov {

std::string latin1ToUtf8(std::string_view in) {
  std::string out;
  out.reserve(in.size() + in.size() / 8);
  for (unsigned char c : in) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // Latin-1 bytes equal their code points, so two UTF-8 bytes are enough: 0xE9 gives 0xC0 | 3
      // = 0xC3, then 0x80 | 0x29 = 0xA9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

namespace {
// Decodes one code point; returns its length in bytes, or 0 when invalid.
size_t decodeOne(std::string_view s, size_t i, uint32_t& cp) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) { cp = c; return 1; }
  // A continuation byte (0x80 to 0xBF) matches none of the lead patterns and gives 0. The length
  // check on the next line keeps the loop below from reading past a character cut off at the end.
  size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  // Strips the length bits from the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
  // 0x07 for four.
  cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Smallest code point allowed per length, indexed by n. It refuses overlong forms: C0 80 decodes
  // to 0, below the 0x80 that two bytes must reach. Surrogates are refused too.
  static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}
}  // namespace

// The caller must keep i below s.size(), and use codePoint only when the result is not 0.
size_t decodeUtf8(std::string_view s, size_t i, uint32_t& codePoint) { return decodeOne(s, i, codePoint); }

bool isValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    size_t n = decodeOne(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8ToLatin1(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    uint32_t cp;
    size_t n = decodeOne(in, i, cp);
    if (n == 0) {  // stray byte: keep it as it is, it already is Latin-1
      out.push_back(in[i]);
      ++i;
      continue;
    }
    out.push_back(cp <= 0xFF ? static_cast<char>(cp) : '?');
    i += n;
  }
  return out;
}

std::string toUtf8Lenient(std::string_view bytes) {
  // The choice is made for the whole text: one invalid byte makes every byte Latin-1, so a valid
  // two-byte character elsewhere in it becomes two characters.
  return isValidUtf8(bytes) ? std::string(bytes) : latin1ToUtf8(bytes);
}

std::string_view plainPunctuation(uint32_t cp) {
  switch (cp) {
    case 0x2018: case 0x2019: case 0x201A: case 0x201B: case 0x2032: return "'";
    case 0x201C: case 0x201D: case 0x201E: case 0x201F: case 0x2033: return "\"";
    case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015: case 0x2212: return "-";
    case 0x2026: return "...";
    case 0x2039: return "<";
    case 0x203A: return ">";
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005: case 0x2006:
    case 0x2007: case 0x2008: case 0x2009: case 0x200A: case 0x202F: case 0x205F: return " ";
    default: return {};
  }
}

std::string withPlainPunctuation(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    uint32_t cp;
    const size_t n = decodeOne(in, i, cp);
    if (n == 0) {
      out.push_back(in[i++]);
      continue;
    }
    const auto plain = cp > 0xFF ? plainPunctuation(cp) : std::string_view();
    if (plain.empty())
      out.append(in.substr(i, n));
    else
      out.append(plain);
    i += n;
  }
  return out;
}

std::string firstNonLatin1(std::string_view in) {
  for (size_t i = 0; i < in.size();) {
    uint32_t cp;
    const size_t n = decodeOne(in, i, cp);
    // A stray byte counts as Latin-1, so it is never reported.
    if (n == 0) {
      ++i;
      continue;
    }
    if (cp > 0xFF && plainPunctuation(cp).empty()) return std::string(in.substr(i, n));
    i += n;
  }
  return {};
}

// out is emptied first, so `in` must not be a view of it. After a false return it holds the part
// converted before the refused character.
bool utf8ToLatin1Plain(std::string_view in, std::string& out, std::string* refused) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    uint32_t cp;
    const size_t n = decodeOne(in, i, cp);
    if (n == 0) {  // stray byte: keep it as it is, it already is Latin-1
      out.push_back(in[i++]);
      continue;
    }
    if (cp <= 0xFF) {
      out.push_back(static_cast<char>(cp));
    } else if (const auto plain = plainPunctuation(cp); !plain.empty()) {
      out.append(plain);
    } else {
      if (refused) refused->assign(in.substr(i, n));
      return false;
    }
    i += n;
  }
  return true;
}

}  // namespace ov
