#pragma once
// Which database users a token may name.
#include <string>

namespace ov::TLibFunctionsDatabase {

// Whether a token's database user (decoded) is one the login issues: the
// system's prefix ("S" + system id, any letter case) followed by a login.
// SYSDBA never is. Whoever holds the signing key could name any user, and
// the embedded engine checks no password: the name alone must be ours.
bool IsIssuedDatabaseUser(const std::string& AUser);

}  // namespace ov::TLibFunctionsDatabase
