#pragma once
#include <string>
#include <string_view>

#include "platform/web/request.h"

namespace ov::web {

// "%41" -> "A"; with plusIsSpace, "+" -> " " (query strings). Malformed
// escapes are kept as they are.
std::string percentDecode(std::string_view s, bool plusIsSpace);
std::string percentEncode(std::string_view s);
void splitTarget(const std::string& target, std::string& path, std::string& query);
void parseQuery(std::string_view raw, QueryParams& out);

}  // namespace ov::web
