#pragma once
// "Base31": the reversible encoding the suite uses to carry user names and
// password hashes inside tokens and Basic credentials. Eight-bit characters
// are regrouped into five-bit groups, each written as one character of a
// 32-character alphabet. It is not a cipher, only a plain character set.
#include <cstdint>
#include <string>
#include <string_view>

namespace ov::TLibSystemSecurity {

// The alphabet shared with every client of the suite: the setting
// "Base31Alphabet" (32 distinct characters), by default the ten digits and
// the capitals without I, L, O and U. Throws std::runtime_error when the
// setting does not hold 32 distinct characters.
std::u32string Base31Alphabet();

// ceil(8 x length / 5) characters, no padding. A character above U+00FF is
// written from the 8 most significant digits of its code and does not come
// back.
std::string EncodeBase31(std::string_view value);
// Characters outside the alphabet (letter case counts) are skipped; bits
// left over at the end are dropped. Gives characters U+0000 to U+00FF.
std::string DecodeBase31(std::string_view Base31);

// Binary digits of |Numero| without leading zeros, "-" in front when
// negative; 0 gives thirty-two "0".
std::string IntToBin(int32_t Numero);
// Sum of 2^(L-i) for each "1" at position i (1-based) of the L characters;
// anything else counts 0. 32-bit arithmetic.
int32_t BinToInt(std::string_view Binario);
// num to the power Elevado; an exponent of 1 or less than 0 gives num.
// 32-bit arithmetic.
int32_t Expo(int32_t num, int32_t Elevado);
// N trimmed and filled with "0" to Qtos characters (in front when Antes);
// longer texts give the first Qtos characters of N as it came.
std::string Zeros(std::string_view N, int32_t Qtos, bool Antes);

}  // namespace ov::TLibSystemSecurity
