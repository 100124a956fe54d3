#pragma once
// The NULL sentinel: integer fields stand for a NULL value by -987654321.
//
// One rule for every place that turns it into null (statements run on the
// database, JSON answers, literals): only a whole value is the sentinel, that
// is a number equal to it (also written with a zero fraction) or a text that,
// blanks around it aside, is exactly "-987654321". Texts and numbers that
// merely contain the digits ("Rua -987654321 sala 1", -9876543210) are data
// and are kept as they are.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/json.h"

namespace ov {

inline constexpr int32_t kNullSentinel = -987654321;
inline constexpr std::string_view kNullSentinelText = "-987654321";

namespace NullSentinel {

// A text that stands for null: the sentinel, blanks around it aside.
bool IsSentinelText(std::string_view text);

// Turns every whole sentinel value of the tree (number, or text as above)
// into null, in place. Iterative, so deep trees cannot exhaust the stack.
void ToNullInJson(Json& value);

// A statement with every sentinel value written as null: a numeric literal
// -987654321 (also -987654321.0, -987654321.00, ...) standing on its own, and
// a quoted literal whose whole content is the sentinel. Quoted texts that
// contain it among other characters, identifiers, comments and arithmetic
// such as "A-987654321" are left alone.
std::string ToNullInSql(std::string_view sql);

}  // namespace NullSentinel
}  // namespace ov
