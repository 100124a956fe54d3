#pragma once
// The database speaks ISO8859_1; the program is UTF-8 inside.
#include <string>
#include <string_view>

namespace ov {

std::string latin1ToUtf8(std::string_view latin1);
// Characters outside Latin-1 become "?".
std::string utf8ToLatin1(std::string_view utf8);
bool isValidUtf8(std::string_view s);
// Valid UTF-8 is kept, anything else is read as Latin-1.
std::string toUtf8Lenient(std::string_view bytes);

}  // namespace ov
