#pragma once
// The transport form of JSON: the text stored in the database and sent to
// the federal registry. Compact; '"', '\' and '/' escaped by a backslash;
// backspace, tab, line feed, form feed and carriage return as \b \t \n \f \r;
// every other control character and every character from code 128 up as
// \u and four upper-case hex digits of its UTF-16 units (so a character
// beyond 16 bits is two such escapes).
#include <string>
#include <string_view>

#include "platform/core/json.h"

namespace ov {

std::string ToTransportJson(const Json& AValue);
// One string value with its quotes.
void AppendTransportString(std::string& AOut, std::string_view AUtf8);

}  // namespace ov
