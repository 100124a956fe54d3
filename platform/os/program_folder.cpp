/*
 * Finds the folders the program works from, with a non-empty environment variable winning over the
 * built-in answer, and turns Windows-style relative paths into ones that open here.
 */
#include "platform/os/program_folder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace ov {
namespace {
std::string withSlash(std::string s) {
  if (s.empty() || s.back() != '/') s.push_back('/');
  return s;
}
std::filesystem::path exePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read, the current folder plus a fixed name still gives both callers a
  // folder and a file name to take apart.
  return ec ? std::filesystem::current_path() / "ombrial_vorla" : p;
}
}  // namespace

std::string programFolder() {
  if (const char* home = std::getenv("OMBRIAL_HOME"); home && *home) return withSlash(home);
  return withSlash(exePath().parent_path().string());
}

std::string programFileName() { return exePath().filename().string(); }

std::string programsFolder() {
  if (const char* d = std::getenv("OMBRIAL_PROGRAMS_DIR"); d && *d) return withSlash(d);
  return "/opt/";
}

std::string joinPath(const std::string& folder, const std::string& relative) {
  std::string r = relative;
  for (auto& c : r)
    if (c == '\\') c = '/';
  while (!r.empty() && r.front() == '/') r.erase(0, 1);
  // The folder brings the one slash between the two: "/opt" with "\a\b.ini" gives "/opt/a/b.ini".
  return withSlash(folder) + r;
}

}  // namespace ov
