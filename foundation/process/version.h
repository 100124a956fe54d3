#pragma once
// The file version of a Windows executable (the installers the version route
// keeps), read from the version resource of its PE image. The file is only
// read, never loaded or run.
#include <string>

namespace ov {

// "major.minor.release.build" from the fixed file information of the
// executable's version resource; empty when the file is no PE image or has
// no version resource.
std::string GetPeFileVersion(const std::string& APath);

}  // namespace ov
