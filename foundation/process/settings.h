#pragma once
// Settings: values the program needs that are not part of the original
// options (secrets, addresses, folders). Each has a built-in default; an
// environment variable OV_<KEY in upper case> wins over the section
// "Settings" of "Rerazera.ini" in the program folder, which wins over the
// default. Secrets are never logged.
#include <string>

namespace ov {

class Settings {
 public:
  static std::string get(const std::string& key, const std::string& def);
  static long long getInt(const std::string& key, long long def);
  static bool getBool(const std::string& key, bool def);
  // Drops the cached file so the next read sees it anew (tests, reconfigure).
  static void reload();
};

}  // namespace ov
