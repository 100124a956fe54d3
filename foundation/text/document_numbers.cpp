/*
 * Validates CPF and CNPJ numbers by recomputing their two modulo 11 check digits. Both families
 * use the same cpfDigit and cnpjDigit sums and differ in how they clean the text and what they
 * refuse beforehand. TLibDocumento normalises once, then tests length, repetition and digits;
 * TLibFunctions cleans with its own rules and puts the computed first check digit into the text
 * before working out the second. The sum functions index without bounds checks, so callers must
 * make sure of the length first.
 */
#include "foundation/text/document_numbers.h"

#include <stdexcept>

#include "foundation/text/code_points.h"

namespace ov {
namespace {

// Value of a character in a check-digit sum: digits 0-9, letters A-Z 17-42.
int charValue(char32_t c) { return static_cast<int>(c) - 48; }

// CPF check digit over the first n digits (n = 9 or 10).
int cpfDigit(std::u32string_view t, size_t n) {
  // Weights run from n + 1 down to 2. For 111444777 the sum is 162, and 1620 % 11 = 3 is the first
  // check digit; a remainder of 10 counts as 0.
  long long sum = 0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<long long>(charValue(t[i])) * static_cast<long long>(n + 1 - i);
  const int r = static_cast<int>(sum * 10 % 11);
  return r == 10 ? 0 : r;
}

// CNPJ check digit over the first n characters (n = 12 or 13): weights 2..9
// repeating, from the n-th character back to the first.
int cnpjDigit(std::u32string_view t, size_t n) {
  // For 112223330001 the sum is 102; 102 % 11 = 3, so the digit is 11 - 3 = 8. Remainders 0 and 1
  // give 0, since 11 - r would not be a single digit.
  long long sum = 0;
  int weight = 2;
  for (size_t i = n; i-- > 0;) {
    sum += static_cast<long long>(charValue(t[i])) * weight;
    weight = weight == 9 ? 2 : weight + 1;
  }
  int r = static_cast<int>(((sum % 11) + 11) % 11);
  return r < 2 ? 0 : 11 - r;
}

// An empty text counts as all the same; the callers test the length first.
bool allSame(std::u32string_view t) {
  for (char32_t c : t)
    if (c != t.front()) return false;
  return true;
}

std::u32string normalized(std::string_view doc) {
  std::u32string out;
  for (char32_t c : text::toChars(doc)) {
    if (text::isAsciiDigit(c) || (c >= U'A' && c <= U'Z'))
      out.push_back(c);
    else if (c >= U'a' && c <= U'z')
      out.push_back(c - 32);
  }
  return out;
}

bool cpfValid(std::u32string_view t) {
  // Repeated digits need their own test because their check digits fit: eleven ones give 1 for
  // both.
  if (t.size() != 11 || allSame(t)) return false;
  for (char32_t c : t)
    if (!text::isAsciiDigit(c)) return false;
  return cpfDigit(t, 9) == charValue(t[9]) && cpfDigit(t, 10) == charValue(t[10]);
}

bool cnpjValid(std::u32string_view t) {
  if (t.size() != 14 || allSame(t)) return false;
  if (!text::isAsciiDigit(t[12]) || !text::isAsciiDigit(t[13])) return false;
  return cnpjDigit(t, 12) == charValue(t[12]) && cnpjDigit(t, 13) == charValue(t[13]);
}

// The integer conversion of one character, failing as the platform does.
int digitOf(char32_t c) {
  if (!text::isAsciiDigit(c))
    throw std::invalid_argument("'" + text::fromChars(std::u32string(1, c)) + "' is not a valid integer value");
  return static_cast<int>(c - U'0');
}

}  // namespace

namespace TLibDocumento {

std::string Normalizar(std::string_view ADoc) { return text::fromChars(normalized(ADoc)); }

// The cleaned length alone picks the rule, 11 for CPF and 14 for CNPJ, so a number of one kind is
// never tried as the other.
TTipoDocumento Tipo(std::string_view ADoc) {
  const auto t = normalized(ADoc);
  if (t.size() == 11) return cpfValid(t) ? tdCPF : tdInvalido;
  if (t.size() == 14) return cnpjValid(t) ? tdCNPJ : tdInvalido;
  return tdInvalido;
}

bool Valido(std::string_view ADoc) { return Tipo(ADoc) != tdInvalido; }
bool ValidoCPF(std::string_view ADoc) { return cpfValid(normalized(ADoc)); }
bool ValidoCNPJ(std::string_view ADoc) { return cnpjValid(normalized(ADoc)); }

}  // namespace TLibDocumento

namespace TLibFunctions {

std::string TrimStr(std::string_view Atexto, bool ASomenteDigitos) {
  std::string out;
  bool negative = false;
  for (char c : Atexto) {  // only ASCII characters matter; UTF-8 bytes never match them
    if ((c >= '0' && c <= '9') || (c == ',' && !ASomenteDigitos)) out.push_back(c);
    if (c == '-' || c == '(') negative = true;
  }
  if (negative && !ASomenteDigitos) out.insert(out.begin(), '-');
  return out;
}

bool Verifica_NumRepetidos(std::string_view ANum, int32_t AQtde) {
  const auto t = text::toChars(ANum);
  // A negative count is treated as 0, which only an empty text matches.
  if (AQtde < 0) AQtde = 0;
  if (t.empty()) return AQtde == 0;
  return t == std::u32string(static_cast<size_t>(AQtde), t.front());
}

bool ValidaCPF(std::string_view ACPF) {
  std::string s = TrimStr(ACPF, true);
  // Leading zeros lost in numeric storage are restored here: "191" becomes "00000000191". An empty
  // text turns into eleven zeros and fails the repetition test below.
  if (s.size() < 11) s.insert(0, 11 - s.size(), '0');
  if (Verifica_NumRepetidos(s, static_cast<int32_t>(s.size()))) return false;
  const auto t = text::toChars(s);
  const int d1 = cpfDigit(t, 9);
  // The second digit is computed over the calculated first digit, not the one given; a wrong first
  // digit still fails in the final comparison.
  std::u32string withFirst(t.substr(0, 9));
  withFirst.push_back(static_cast<char32_t>(U'0' + d1));
  const int d2 = cpfDigit(withFirst, 10);
  return d1 == charValue(t[9]) && d2 == charValue(t[10]);
}

bool ValidarCNPJAlfanumerico(std::string_view CNPJ) {
  std::u32string t;
  for (char32_t c : text::toChars(CNPJ)) {
    if (text::isLetter(c) || text::isDecimalDigit(c)) t.push_back(text::asciiUpper(c));
  }
  if (t.size() != 14) return false;
  const int d1 = cnpjDigit(t, 12);
  std::u32string withFirst(t.substr(0, 12));
  withFirst.push_back(static_cast<char32_t>(U'0' + d1));
  const int d2 = cnpjDigit(withFirst, 13);
  // The order decides between false and an exception: a wrong first digit returns before position
  // 14 is converted, so a letter there throws only when the first digit fits.
  if (d1 != digitOf(t[12])) return false;
  return d2 == digitOf(t[13]);
}

bool ValidaCNPJ(std::string_view ACNPJ) { return ValidarCNPJAlfanumerico(ACNPJ); }

}  // namespace TLibFunctions

}  // namespace ov
