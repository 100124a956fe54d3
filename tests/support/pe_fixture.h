#pragma once
// A minimal Windows executable image (PE32+, one ".rsrc" section) whose
// version resource carries the file version a.b.c.d: the installers the
// version route compares.
#include <cstdint>
#include <string>

namespace ov::test {

std::string peImageWithVersion(uint16_t a, uint16_t b, uint16_t c, uint16_t d);

}  // namespace ov::test
