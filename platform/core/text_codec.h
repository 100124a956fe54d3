#pragma once
// The database speaks ISO8859_1; the program is UTF-8 inside.
#include <cstdint>
#include <string>
#include <string_view>

namespace ov {

std::string latin1ToUtf8(std::string_view latin1);
// Decodes the UTF-8 character at `i`: its length in bytes, or 0 when the
// bytes there are not UTF-8.
size_t decodeUtf8(std::string_view s, size_t i, uint32_t& codePoint);
// Characters outside Latin-1 become "?".
std::string utf8ToLatin1(std::string_view utf8);
bool isValidUtf8(std::string_view s);

// Typographic punctuation that Latin-1 lacks has a plain form the database
// can hold: curly quotes become ' and ", dashes "-", the ellipsis "...",
// typographic spaces a blank. The plain form of one code point, or empty.
std::string_view plainPunctuation(uint32_t codePoint);
// UTF-8 text with that punctuation in plain form; nothing else changes.
std::string withPlainPunctuation(std::string_view utf8);
// The first character of the UTF-8 text that Latin-1 cannot hold (after the
// plain forms above), as UTF-8; empty when every character fits.
std::string firstNonLatin1(std::string_view utf8);
// Latin-1 bytes of UTF-8 text with the plain forms applied; false when a
// character has no Latin-1 form (it is then written to `refused`, as UTF-8).
// Bytes that are not UTF-8 are taken as Latin-1 already.
bool utf8ToLatin1Plain(std::string_view utf8, std::string& out, std::string* refused = nullptr);
// Valid UTF-8 is kept, anything else is read as Latin-1.
std::string toUtf8Lenient(std::string_view bytes);

}  // namespace ov
