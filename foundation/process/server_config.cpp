/*
 * Holds the single set of configuration values, built on first call, and derives the ini section
 * name.
 */
#include "foundation/process/server_config.h"

namespace ov {

ServerConfigValues& ServerConfig() {
  static ServerConfigValues values;
  return values;
}

std::string ConfigSection() {
  std::string s = ServerConfig().ProductId;
  for (size_t p; (p = s.find("x64")) != std::string::npos;) s.erase(p, 3);
  return s;
}

}  // namespace ov
