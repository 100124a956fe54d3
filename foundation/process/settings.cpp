/*
 * Reads settings from the environment first, then from the ini file, then from the caller's
 * default. The number and boolean readers convert the text that get returns. The ini object is
 * shared, opened on first use and dropped by reload, so the next lookup opens it again.
 */
#include "foundation/process/settings.h"

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/core/ini_file.h"
#include "platform/os/program_folder.h"

namespace ov {
namespace {
std::mutex gMutex;
std::shared_ptr<IniFile> gFile;

std::shared_ptr<IniFile> file() {
  std::lock_guard lock(gMutex);
  if (!gFile) gFile = std::make_shared<IniFile>(programFolder() + "Rerazera.ini");
  return gFile;
}
}  // namespace

std::string Settings::get(const std::string& key, const std::string& def) {
  std::string env = "OV_";
  // The key "Log.Level" is looked up as "OV_LOG_LEVEL".
  for (char c : key) env.push_back(std::isalnum(static_cast<unsigned char>(c)) ? std::toupper(c) : '_');
  // A variable that is set but empty still wins over the file.
  if (const char* v = std::getenv(env.c_str())) return v;
  return file()->readString("Settings", key, def);
}

long long Settings::getInt(const std::string& key, long long def) {
  std::string v = get(key, "");
  if (v.empty()) return def;
  try {
    // Leading digits are enough: "12abc" gives 12.
    return std::stoll(v);
  } catch (...) {
    return def;
  }
}

bool Settings::getBool(const std::string& key, bool def) {
  std::string v = get(key, "");
  if (v.empty()) return def;
  if (v == "true" || v == "True") return true;
  if (v == "false" || v == "False") return false;
  try {
    return std::stoll(v) != 0;
  } catch (...) {
    return def;
  }
}

void Settings::reload() {
  std::lock_guard lock(gMutex);
  gFile.reset();
}

}  // namespace ov
