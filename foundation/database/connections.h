#pragma once
// The connection factory: turns the configured database location and the
// caller's identity into connection settings and opens a connection.
//
// Who a connection logs in as:
// - no request, or a request without a bearer token: the administrator
//   SYSDBA (on Firebird 3 and later with the derived administrator password);
// - a request with a bearer token: on Firebird 3 and 5 the database user
//   named in the token ("S" + system id + login, with the token's password
//   and the role SUBADMIN); on Firebird 2 always SYSDBA.
//
// The token's user is only ever taken from a verified token: the token check
// leaves the verified user JSON in the request's storage under
// kVerifiedTokenSubject, and any other bearer token (a request copy, a route
// without the check) goes through the verifier the server installs with
// SetTokenVerifier. A bearer token that cannot be verified is refused; it
// never falls back to the administrator.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/database/database.h"
#include "foundation/requests/request_ref.h"
#include "platform/core/json.h"

namespace ov {

enum TCommandLineOptionsType { cloHost, cloPort, cloPath };

// The user a token carries, decoded ("index", "user", "key" of its user JSON).
struct TTokenUser {
  int32_t id = 0;
  std::string User;
  std::string PassWord;
};

namespace TLibFunctionsDatabase {

// Request-storage key of the verified user JSON (an ov::Json object: the
// content of the token's "sub" claim).
inline constexpr const char* kVerifiedTokenSubject = "ov.verifiedTokenSubject";

// Checks a bearer token (the whole Authorization value, "Bearer ..." in any
// letter case) and answers the user JSON inside it; nothing when the token
// is not valid (signature, expiry, shape).
using TTokenVerifier = std::function<std::optional<Json>(const std::string& AAuthorization)>;
void SetTokenVerifier(TTokenVerifier verifier);

// Raised for a bearer token that cannot be verified.
inline constexpr const char* kInvalidToken = "Token de acesso inválido ou expirado.";

// Connections, opened (a failure to connect raises the driver's error).
IConnectionPtr newConnection();                     // the system user
IConnectionPtr newConnection(web::Request& Req);    // the live request's caller
IConnectionPtr newConnection(TRequestContent& Req);  // the request copy's caller
IConnectionPtr newConnection(const RequestRef& Req);  // either; the system user when empty

// Connection settings for a token ("" for the system user).
TConnectionParams LoadFileIni(const std::string& AToken);
// The same for a user JSON already verified by the token check.
TConnectionParams LoadFileIniVerified(const Json& AVerifiedSubject);

// The token's user (verified through the verifier), or SYSDBA with the
// administrator password when the text holds no bearer token. With
// AdecriptUser the user name is Base31-decoded; the password always is.
TTokenUser GetUserInfo(const std::string& AToken, bool AdecriptUser);
// The user of a verified user JSON.
TTokenUser UserFromSubject(const Json& ASubject, bool AdecriptUser);

// The administrator password: on Firebird 3 and later the 40 lower-case
// hexadecimal digits of SHA-1(secret + the module of the system id); on
// Firebird 2 the default database password. Empty text on any failure.
std::string GetPassWordDatabase(int32_t AIdSistema, bool AFirebird3);

// Host, port or path of a database text "host[/port]:path"; defaults
// "127.0.0.1" and "3050", the whole text as path when it holds no ":".
std::string ExtractCommandLineDatabase(const std::string& ACommandLine,
                                       TCommandLineOptionsType ACommandLineOptionsType);

// "Server.conf" beside the program: the values of "mth1".."mthN" of section
// "METHODS" ("Count" = N), and the "key|value" pairs of "pkg1".."pkgN" of
// section "PACKAGES" (a repeated key raises).
std::vector<std::string> LoadMethodStartUp();
std::map<std::string, std::string> LoadPackageStartUp();

}  // namespace TLibFunctionsDatabase
}  // namespace ov
