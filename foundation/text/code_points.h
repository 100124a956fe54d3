#pragma once
// Character-wise work on the program's UTF-8 texts: the helpers count,
// compare and map characters (code points), never bytes. Bytes that are not
// valid UTF-8 are read as Latin-1 characters so no input is lost.
#include <string>
#include <string_view>

namespace ov::text {

std::u32string toChars(std::string_view utf8);
std::string fromChars(std::u32string_view chars);
// UTF-16 code units, for the scrambles that work on them. Unpaired
// surrogates survive the way back and forth.
std::u16string toUnits(std::string_view utf8);
std::string fromUnits(std::u16string_view units);

size_t charCount(std::string_view utf8);

// Blanks and control characters (code 32 and below) count as blanks.
inline bool isBlank(char32_t c) { return c <= 0x20; }
inline bool isAsciiDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
inline bool isAsciiLetter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
inline char32_t asciiUpper(char32_t c) { return c >= U'a' && c <= U'z' ? c - 32 : c; }
inline char32_t asciiLower(char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; }

std::u32string trim(std::u32string_view s);
std::string trim(std::string_view utf8);
// Upper/lower case of the letters a to z only.
std::string asciiUpper(std::string_view utf8);
std::string asciiLower(std::string_view utf8);

// Letters and decimal digits of any script (the common ones), for the checks
// that count them.
bool isLetter(char32_t c);
bool isDecimalDigit(char32_t c);

}  // namespace ov::text
