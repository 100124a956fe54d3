#pragma once
#include <string>

namespace ov {

// The program's folder with a trailing "/": the executable's folder, or
// OMBRIAL_HOME when it is set (tests and scripts/run use it).
std::string programFolder();
// The executable's file name, without folder.
std::string programFileName();
// The folder of the Windows programs folder: OMBRIAL_PROGRAMS_DIR, default
// "/opt", with a trailing "/".
std::string programsFolder();
// Joins a folder and a relative Windows-style path ("a\b\c.ini"), turning
// "\" into "/" so the file can be opened here.
std::string joinPath(const std::string& folder, const std::string& relative);

}  // namespace ov
