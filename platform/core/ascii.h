#pragma once
// Small ASCII text helpers shared by the whole program: header values, keys
// and configuration texts. Letters outside a-z/A-Z keep their case; the
// accent-aware mappings live with the text helpers of the foundation.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ov {

inline bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
// Without leading and trailing blanks, tabs, carriage returns and line feeds.
std::string_view trimView(std::string_view s);
std::string trimAscii(std::string_view s);
std::string lowerAscii(std::string_view s);
std::string upperAscii(std::string_view s);
// A whole decimal integer after trimming; nothing for anything else.
std::optional<int64_t> parseInteger(std::string_view text);
// s without the first occurrence of lowerWord, found without regard to case.
std::string removeFirstNoCase(std::string_view s, std::string_view lowerWord);
// Whether an Authorization value names a bearer token (anywhere, any case).
bool hasBearer(std::string_view authorization);

}  // namespace ov
