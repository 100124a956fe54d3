/*
 * Accepts a name, trimmed and in upper case, that starts with "S" plus the system id and goes on:
 * for id 5, "s5ana" passes and "S5" does not.
 */
#include "foundation/database/database_user.h"

#include "foundation/process/server_config.h"
#include "platform/core/ascii.h"
#include "platform/core/concat.h"

namespace ov::TLibFunctionsDatabase {

bool IsIssuedDatabaseUser(const std::string& AUser) {
  const std::string user = upperAscii(trimAscii(AUser));
  const std::string prefix = concat("S", std::to_string(ServerConfig().SystemId));
  return user != "SYSDBA" && user.size() > prefix.size() && user.rfind(prefix, 0) == 0;
}

}  // namespace ov::TLibFunctionsDatabase
