#pragma once
#include <string>

namespace ov {

// A new random GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (38
// characters, upper-case hexadecimal).
std::string newGuidText();

}  // namespace ov
