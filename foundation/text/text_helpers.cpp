/*
 * Formats and cleans text for display, file names and personal names. Functions that depend on
 * accented letters or on character counts decode UTF-8 with toChars, work on code points and
 * encode again with fromChars; the digit filters, the word search and the tag extractor work on
 * bytes. Set_Mascara picks a mask for the kind asked for and hands the cleaned value to applyMask,
 * except for hours and numbers, which build their own text. No state is kept between calls; the
 * mapping tables are constant.
 */
#include "foundation/text/text_helpers.h"

#include <stdexcept>

#include "foundation/text/code_points.h"

namespace ov::TLibFunctions {
namespace {

using text::fromChars;
using text::toChars;

// The tables work in pairs: a character at position p of a From table becomes the one at p of its
// To table. ÿ maps to a plain Y, so upper case followed by lower case turns it into y.
constexpr std::u32string_view kUpperFrom = U"çáàãâäéèêëíìîïóòôõöúùûüñýÿ";
constexpr std::u32string_view kUpperTo = U"ÇÁÀÃÂÄÉÈÊËÍÌÎÏÓÒÔÕÖÚÙÛÜÑÝY";
constexpr std::u32string_view kLowerFrom = U"ÁÀÂÃÄÉÈÊËÍÌÎÏÓÒÔÕÖÚÙÛÜÇÝYÑ";
constexpr std::u32string_view kLowerTo = U"áàâãäéèêëíìîïóòôõöúùûüçýÿñ";
constexpr std::u32string_view kPlainFrom = U"çáàãâäéèêëíìîïóòôõöúùûüñýÿÇÁÀÃÂÄÉÈÊËÍÌÎÏÓÒÔÕÖÚÙÛÜÑÝ";
constexpr std::u32string_view kPlainTo = U"caaaaaeeeeiiiiooooouuuunyyCAAAAAEEEEIIIIOOOOOUUUUNY";
// mapChar indexes the To table with a position found in the From table, so a shorter To table
// would be read past its end.
static_assert(kUpperFrom.size() == kUpperTo.size());
static_assert(kLowerFrom.size() == kLowerTo.size());
static_assert(kPlainFrom.size() == kPlainTo.size());
// Characters file names cannot hold.
constexpr std::u32string_view kFileNameForbidden = U"\"*/:<>?\\|";

char32_t mapChar(char32_t c, std::u32string_view from, std::u32string_view to) {
  const auto p = from.find(c);
  return p == std::u32string_view::npos ? c : to[p];
}

std::u32string digitsOf(std::u32string_view s) {
  std::u32string out;
  for (char32_t c : s)
    if (text::isAsciiDigit(c)) out.push_back(c);
  return out;
}

std::u32string upperMesmo(std::u32string s) {
  for (auto& c : s) {
    // ASCII letters are settled first; the table is consulted only when asciiUpper left the
    // character as it was.
    const char32_t u = text::asciiUpper(c);
    c = u != c ? u : mapChar(c, kUpperFrom, kUpperTo);
  }
  return s;
}

// Groups an integer digit text by thousands with ".".
std::string groupThousands(std::string digits) {
  // Leading zeros go first so that they are neither grouped nor shown; a text of zeros alone keeps
  // a single "0".
  size_t first = digits.find_first_not_of('0');
  digits = first == std::string::npos ? "0" : digits.substr(first);
  std::string out;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    // A dot goes in wherever a multiple of three digits is still to come: for "1234567" at i = 1
    // and i = 4, which gives "1.234.567".
    if (i > 0 && (n - i) % 3 == 0) out.push_back('.');
    out.push_back(digits[i]);
  }
  return out;
}

// The digits read as a number divided by 10^decimals, written with the
// process formats ("." thousands, "," decimals). Done on the digit text so
// any length is exact.
std::string formatNumeric(const std::u32string& digits, int32_t decimals) {
  if (digits.empty()) throw std::invalid_argument("'' is not a valid floating point value");
  std::string d = fromChars(digits);
  // Negative decimals multiply: "12" with -2 becomes "1200" and is written "1.200". The value is
  // widened before it is negated because the smallest int32_t has no positive counterpart.
  if (decimals < 0) {
    d.append(static_cast<size_t>(-static_cast<int64_t>(decimals)), '0');
    decimals = 0;
  }
  const size_t k = static_cast<size_t>(decimals);
  // At least one digit must stand before the comma: "5" with two decimals is padded to "005" and
  // comes out as "0,05".
  if (d.size() <= k) d.insert(0, k - d.size() + 1, '0');
  std::string out = groupThousands(d.substr(0, d.size() - k));
  if (k > 0) out.append(1, ',').append(d, d.size() - k);
  return out;
}

std::string formatHour(const std::u32string& digits) {
  // Only the first four digits count, which also keeps stoi within range. The trip through a
  // number drops leading zeros, so the length alone selects the form: "0830" gives "8:30" and
  // "0005" gives "0:05". Without digits the default branch answers an empty text.
  std::string t = fromChars(digits.substr(0, 4));
  if (!t.empty()) t = std::to_string(std::stoi(t));
  switch (t.size()) {
    case 1: return "0:0" + t;
    case 2: return "0:" + t;
    case 3: return t.substr(0, 1) + ":" + t.substr(1);
    case 4: return t.substr(0, 2) + ":" + t.substr(2);
    default: return {};
  }
}

std::u32string telephoneMask(const std::u32string& digits) {
  const size_t n = digits.size();
  std::u32string mask = U"9999999999999999999";
  // The last test that holds wins, so the order matters: 11 digits pass both n > 4 and n > 10 and
  // get "(99) 9 9999-9999". The prefix test stands at the end because it overrides the choice by
  // length.
  if (n > 4) mask = U"9999-9999";
  if (n == 9) mask = U"9 9999-9999";
  if (n == 10) mask = U"(99) 9999-9999";
  if (n > 10) mask = U"(99) 9 9999-9999";
  if (n > 11) mask = U"999 - (99) 9999-9999";
  if (n > 13) mask = U"999 - (99) 9 9999-9999";
  if (digits.starts_with(U"0800") || digits.starts_with(U"0900")) mask = U"9999 999 9999";
  return mask;
}

// Puts the literals of the mask into the value ("9" marks a digit position).
std::u32string applyMask(std::u32string v, std::u32string_view mask) {
  // Each insertion shifts the remaining digits right, so value and mask stay aligned at p.
  // "12345678" under "99.999-999" gets "." at 2 and "-" at 6 and becomes "12.345-678". A short
  // value simply ends early: "123" gives "12.3".
  for (size_t p = 0; p < v.size() && p < mask.size(); ++p) {
    if (mask[p] == U'9') {
      // Matters only for values that were not reduced to digits, as with M_CNS: a foreign
      // character on a digit position is dropped when the value is exactly one character too long.
      if (!text::isAsciiDigit(v[p]) && v.size() == mask.size() + 1) v.erase(p, 1);
    } else if (text::isAsciiDigit(v[p])) {
      v.insert(p, 1, mask[p]);
    }
  }
  if (v.size() > mask.size()) v.resize(mask.size());
  return v;
}

std::u32string pad(std::string_view value, int32_t size, char32_t c, bool front) {
  std::u32string v = toChars(value);
  // Texts already long enough are returned whole, never cut. The size > 0 test must come first,
  // since a negative size cast to size_t would be huge.
  if (size > 0 && v.size() < static_cast<size_t>(size)) {
    const size_t n = static_cast<size_t>(size) - v.size();
    if (front)
      v.insert(0, n, c);
    else
      v.append(n, c);
  }
  return v;
}

bool isRoman(std::u32string_view w) {
  if (w.empty()) return false;
  for (char32_t c : w)
    if (std::u32string_view(U"IVXLDCMivxldcm").find(c) == std::u32string_view::npos) return false;
  return true;
}

}  // namespace

std::string Set_Mascara(std::string_view AValue, TPMascaras AMask, int32_t ADecimals) {
  std::u32string v = text::trim(toChars(AValue));
  if (v.empty()) return {};
  std::u32string mask = U"9999999999999999999";
  switch (AMask) {
    case M_TELEFONE:
      v = digitsOf(v);
      mask = telephoneMask(v);
      break;
    case M_CPF_CNPJ:
      v = digitsOf(v);
      // Up to 11 digits take the shorter mask: "12345678901" becomes "123.456.789-01".
      mask = v.size() > 11 ? U"99.999.999/9999-99" : U"999.999.999-99";
      break;
    case M_CEP:
      v = digitsOf(v);
      mask = U"99.999-999";
      break;
    case M_CNS:
      // The value keeps its own separators here; applyMask leaves a non-digit alone where the mask
      // has a literal, so blanks already in place are not doubled.
      mask = U"999 9999 9999 9999";
      break;
    case M_NUMEROS:
      v = digitsOf(v);
      mask = U"99999999999999999999999";
      break;
    case M_MM_YYYY:
      v = digitsOf(v);
      mask = U"99/9999";
      break;
    case M_HORA: return formatHour(digitsOf(v));
    case M_DATA:
      v = digitsOf(v);
      mask = U"99/99/9999";
      break;
    case M_HORA_H:
      v = digitsOf(v);
      mask = U"99h99";
      break;
    case M_NUMERIC: return formatNumeric(digitsOf(v), ADecimals);
    case M_SIGTAP:
      v = digitsOf(v);
      mask = U"99.99.99.999";
      break;
  }
  return fromChars(applyMask(std::move(v), mask));
}

std::string Set_Mascara(std::string_view AValue, TPMascaras AMask) {
  // The length is taken after trimming and in characters. What passes may still hold no digit, and
  // the exception M_NUMERIC then raises becomes an empty text below.
  if (text::trim(toChars(AValue)).size() <= 1 && AMask != M_NUMEROS) return {};
  try {
    return Set_Mascara(AValue, AMask, 2);
  } catch (const std::exception&) {
    return {};
  }
}

std::string SomenteNumero(std::string_view AValue) {
  std::string out;
  // Going byte by byte is enough: in UTF-8 no byte of a multi-byte character equals an ASCII
  // digit.
  for (char c : text::trim(AValue))
    if (c >= '0' && c <= '9') out.push_back(c);
  return out;
}

std::string removeNumero(std::string_view AValue) {
  std::string out;
  // Trimming happens before the removal, so blanks around a removed number stay: "Rua 1.250 B"
  // keeps both blanks between "Rua" and "B".
  for (char c : text::trim(AValue))
    if (!(c >= '0' && c <= '9') && c != '.') out.push_back(c);
  return out;
}

std::string SubString(std::string_view Texto, std::string_view Separador, int32_t Sequencia) {
  if (Sequencia < 0) return {};
  const auto sep = toChars(Separador);
  // With an empty or longer separator nothing is split, so field 0 is the whole text and any later
  // field is empty.
  const bool hasSep = sep.size() == 1;
  std::u32string out;
  int32_t field = 0;
  for (char32_t c : toChars(Texto)) {
    if (hasSep && c == sep[0]) {
      // Stops at the separator that closes the wanted field: "a;b;c" with 1 collects "b" and
      // leaves the loop at the second ";".
      if (++field > Sequencia) break;
    } else if (field == Sequencia) {
      out.push_back(c);
    }
  }
  return fromChars(out);
}

std::string UpperCaseMesmo(std::string_view AValue) { return fromChars(upperMesmo(toChars(AValue))); }

std::string LowerCaseMesmo(std::string_view AValue) {
  // Unlike UpperCaseMesmo, this also trims, and PriMaiuscula starts from that trimmed text.
  std::u32string s = text::trim(toChars(AValue));
  for (auto& c : s) c = mapChar(text::asciiLower(c), kLowerFrom, kLowerTo);
  return fromChars(s);
}

std::string RemoveCaracterNome(std::string_view AValue) {
  std::u32string out;
  for (char32_t c : toChars(AValue)) {
    // Forbidden characters vanish without a substitute, while accents are flattened with the case
    // kept: "Relatório: Março/2" becomes "Relatorio Marco2".
    if (kFileNameForbidden.find(c) != std::u32string_view::npos) continue;
    out.push_back(mapChar(c, kPlainFrom, kPlainTo));
  }
  return fromChars(out);
}

bool verificaCaracterEspecial(std::string_view Str) {
  // True means nothing special was found, which includes the empty text. Accented letters count as
  // special because their UTF-8 bytes lie outside ASCII.
  for (char c : Str)
    if (!text::isAsciiLetter(static_cast<unsigned char>(c)) && !text::isAsciiDigit(static_cast<unsigned char>(c)) &&
        c != '_')
      return false;
  return true;
}

std::string PriMaiuscula(std::string_view AValue) {
  // Runs of blanks shrink to one (in one pass, so long texts stay cheap).
  std::u32string v;
  for (char32_t c : toChars(LowerCaseMesmo(AValue)))
    if (!(c == U' ' && !v.empty() && v.back() == U' ')) v.push_back(c);

  std::u32string out;
  // Writes one finished word with its leading blank, except at the start or after an apostrophe.
  // "JOÃO D'ÁVILA DOS SANTOS II" arrives in lower case and leaves as "João D'Ávila dos Santos II":
  // "dos" is in the list of small words, "ii" passes isRoman. The bars around the word make the
  // list match whole words only.
  auto writeWord = [&](std::u32string_view raw) {
    const std::u32string w = text::trim(raw);
    if (w.empty()) return;
    if (!out.empty() && out.back() != U'\'') out.push_back(U' ');
    if (isRoman(w)) {
      out += upperMesmo(w);
    } else if (std::u32string_view(U"|de|dos|da|e|di|do|du|das|").find(U"|" + w + U"|") !=
               std::u32string_view::npos) {
      out += w;
    } else {
      out += upperMesmo(w.substr(0, 1));
      out += w.substr(1);
    }
  };
  std::u32string word;
  for (char32_t c : v) {
    if (c == U' ' || c == U'\'') {
      writeWord(word);
      word.clear();
      if (c == U'\'') out.push_back(c);
    } else {
      word.push_back(c);
    }
  }
  writeWord(word);
  return fromChars(out);
}

std::string LPad(std::string_view value, int32_t Tamanho, char32_t caractere) {
  return fromChars(pad(value, Tamanho, caractere, true));
}

std::string RPad(std::string_view value, int32_t Tamanho, char32_t caractere) {
  return fromChars(pad(value, Tamanho, caractere, false));
}

std::string Preenchebrancos(std::string_view Str, int32_t Tam) { return fromChars(pad(Str, Tam, U' ', true)); }

std::string RetiraZeroInicial(std::string_view P_CAMPO) {
  // Removes one zero at most: "007" gives "07" and "0" gives an empty text.
  if (!P_CAMPO.empty() && P_CAMPO.front() == '0') P_CAMPO.remove_prefix(1);
  return std::string(P_CAMPO);
}

bool ContainsString(std::string_view ASource, const std::vector<std::string>& aList, bool AForceUpper) {
  const std::string source = AForceUpper ? text::asciiUpper(ASource) : std::string(ASource);
  for (const auto& item : aList) {
    // An empty item would be found in every source, so it is skipped.
    if (item.empty()) continue;
    if (source.find(AForceUpper ? text::asciiUpper(item) : item) != std::string::npos) return true;
  }
  return false;
}

std::string ExtractTagsBetween(std::string_view AValue, int32_t APosition, std::string_view ATagStart,
                               std::string_view ATagEnd, std::string_view ANewValue, bool AWithTags,
                               bool AModelXML) {
  std::vector<std::string> contents;
  // Both tags must have text. With an empty end tag and a one-character start tag, from would come
  // back to s and the loop would never end.
  if (!ATagStart.empty() && !ATagEnd.empty()) {
    size_t from = 0;
    for (;;) {
      const size_t s = AValue.find(ATagStart, from);
      if (s == std::string_view::npos) break;
      const size_t begin = s + ATagStart.size();
      const size_t e = AValue.find(ATagEnd, begin);
      if (e == std::string_view::npos) break;
      contents.emplace_back(AValue.substr(begin, e - begin));
      // The next start tag is looked for from the last character of this end tag.
      from = e + ATagEnd.size() - 1;
    }
  }
  const int64_t count = static_cast<int64_t>(contents.size());
  const int64_t pos = APosition;
  // Positions count from 1, or from the end when negative, so -1 is the last content. The 64-bit
  // copy lets -pos be taken for any int32_t.
  if (pos == 0 || pos > count || -pos > count) return {};
  const size_t index = static_cast<size_t>(pos > 0 ? pos - 1 : count + pos);

  if (ANewValue.empty()) {
    if (!AWithTags) return contents[index];
    return std::string(ATagStart) + contents[index] + std::string(ATagEnd);
  }
  contents[index] = std::string(ANewValue);
  std::string out;
  // Rebuilds the tagged parts only; text between them is not carried over. Without AModelXML just
  // the last part is closed, which suits one delimiter used as both tags: "|a|b|" with position 2
  // and new value "c" gives "|a|c|".
  for (size_t i = 0; i < contents.size(); ++i) {
    out += ATagStart;
    out += contents[i];
    if (AModelXML || i + 1 == contents.size()) out += ATagEnd;
  }
  return out;
}

}  // namespace ov::TLibFunctions
