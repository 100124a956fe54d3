#pragma once
// The token service: the access and refresh tokens this server issues (compact
// HS256 JWS whose "sub" claim holds the user JSON as text), their routes
// (login, refresh, short-lived token, log-off, exchange of an outside
// token) and the list of refresh tokens.
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/database/database.h"
#include "platform/core/json.h"
#include "platform/web/request.h"
#include "platform/web/response.h"

namespace ov::THorseAuth {

// Lifetime of access and refresh tokens.
inline constexpr int64_t kTokenLifetimeMs = 12'000'000;

// The signing keys (settings; they must match every server that checks the
// suite's tokens).
std::string AccessTokenKey();
std::string RefreshTokenKey();
// One plain warning in the log while either key is still the built-in one
// (anyone who knows it can sign tokens this server accepts).
void WarnOfBuiltInTokenKeys();

// Compact JWS with "iss" (only when AIssuer is not empty), "sub" and "exp"
// (whole seconds since 1970, UTC), signed with the refresh or the access key.
std::string GenerateToken(int64_t AExpirationUnix, bool ARefresh, const std::string& AIssuer,
                          const std::string& ASubject);
// Now plus the lifetime, in whole seconds since 1970.
int64_t expiryFromNow(int64_t AMilliseconds);

// The raw token of a request: the Authorization header, or the query
// parameter "token" when the header is blank; the first "bearer " (any
// letter case) removed.
std::string ReadRequestToken(const web::Request& req);
// The user JSON of the request's token (the content of its "sub" claim).
// Throws std::runtime_error when the token holds none.
Json ReadTokenSubject(const web::Request& req);

// The user JSON of the current row of a user data set (USER_ID, USER_NAME,
// PASSKEY, USER_ACCESS and the optional columns), with "internalSystem"
// when given.
Json UserJson(const TMemTable& row, const std::optional<std::string>& internalSystem);
// An access token for the current row of a user data set.
std::string makeAuthTokenFromDataset(const TMemTable& objDataset);

// The refresh-token list.
bool RefreshTokenListed(const std::string& token);
void StoreRefreshToken(const std::string& token);
void RemoveRefreshToken(const std::string& token);

// Route handlers.
void Auth(web::Request& req, web::Response& res);
void AuthRefresh(web::Request& req, web::Response& res);
void LogOff(web::Request& req, web::Response& res);
void authTemp(web::Request& req, web::Response& res);
void refreshTokenWithToken(web::Request& req, web::Response& res);

// Registers the routes of this service on Horse(), after InstallHooks.
void Registry();
// Installs the connection factory's token verifier, the hook run after a
// database user was created, and the technician-login hook.
void InstallHooks();

}  // namespace ov::THorseAuth
