#pragma once
// Joins texts into one string with one allocation: concat("S", id, user).
// Use it instead of `a + b + c` chains: g++ 12 at -O3 inlines the inserts of
// those chains and reports -Wstringop-overflow / -Warray-bounds on them, and
// each step copies the text again. The joining body is not inlined.
#include <initializer_list>
#include <string>
#include <string_view>

namespace ov {

std::string concatViews(std::initializer_list<std::string_view> parts);

template <class... Parts>
std::string concat(const Parts&... parts) {
  return concatViews({std::string_view(parts)...});
}

}  // namespace ov
