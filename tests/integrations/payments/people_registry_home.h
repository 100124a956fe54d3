#pragma once
// A program folder of its own for a test, whose "Rerazera.ini" holds the
// given keys in the server's section; the people-registry configuration is
// forgotten on the way in and out, so each test reads its own file.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>

#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "integrations/payments/people-registry/vuq_config.h"
#include "tests/support/server_process.h"

namespace ov::test {

class PeopleRegistryHome {
 public:
  using Keys = std::map<std::string, std::string>;
  PeopleRegistryHome(std::initializer_list<Keys::value_type> keys = {}) {
    home_ = makeTempDir("ov-vuq-");
    ::setenv("OMBRIAL_HOME", home_.c_str(), 1);
    write(Keys(keys));
  }
  ~PeopleRegistryHome() {
    ::unsetenv("OMBRIAL_HOME");
    ServerConfig().Ambiente = 0;
    Settings::reload();
    payments::TVuqConfig::Reset();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
  PeopleRegistryHome(const PeopleRegistryHome&) = delete;
  PeopleRegistryHome& operator=(const PeopleRegistryHome&) = delete;

  // Replaces the file's keys; the next read of the configuration sees them.
  void write(const Keys& keys) {
    std::ofstream ini(home_ + "/Rerazera.ini");
    ini << "[" << ConfigSection() << "]\n";
    for (const auto& [k, v] : keys) ini << k << "=" << v << "\n";
    ini.close();
    Settings::reload();
    payments::TVuqConfig::Reset();
  }

 private:
  std::string home_;
};

}  // namespace ov::test
