#pragma once
#include <string>

namespace ov {

// The machine's name as Windows would give it: the host name up to its first
// dot, at most 15 characters.
std::string computerName();

}  // namespace ov
