#pragma once
// Settings handed to the code under test through the environment, as an
// operator would ("OV_" and the key in capitals); every one set is removed
// again when the holder goes, so no test leaks a setting into the next.
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "foundation/process/settings.h"

namespace ov::test {

class EnvSettings {
 public:
  EnvSettings() = default;
  EnvSettings(const EnvSettings&) = delete;
  EnvSettings& operator=(const EnvSettings&) = delete;
  ~EnvSettings() {
    for (const auto& name : set_) ::unsetenv(name.c_str());
  }

  void set(const std::string& key, const std::string& value) {
    const std::string name = envName(key);
    ::setenv(name.c_str(), value.c_str(), 1);
    set_.insert(name);
  }

  static std::string envName(const std::string& key) {
    std::string name = "OV_";
    for (char c : key) name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return name;
  }

 private:
  std::set<std::string> set_;
};

// Variables set by their own names for the holder's life, with the settings
// read again on each change.
class WithSettings {
 public:
  explicit WithSettings(std::map<std::string, std::string> values) : values_(std::move(values)) {
    for (const auto& [k, v] : values_) ::setenv(k.c_str(), v.c_str(), 1);
    Settings::reload();
  }
  WithSettings(const WithSettings&) = delete;
  WithSettings& operator=(const WithSettings&) = delete;
  ~WithSettings() {
    for (const auto& [k, v] : values_) ::unsetenv(k.c_str());
    Settings::reload();
  }

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace ov::test
