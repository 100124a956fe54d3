#pragma once
// The global token check, the Basic check of the login route, and the user
// look-ups the token routes share.
//
// Every request but the public routes must carry a bearer token this server
// issued: in the Authorization header ("Bearer", any letter case) or in the
// query parameter "token". A verified token's user JSON is left in the
// request's storage under TLibFunctionsDatabase::kVerifiedTokenSubject; the
// connection factory takes the database user from there.
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/database/database.h"
#include "platform/core/json.h"
#include "platform/web/app.h"

namespace ov::TServerHorseAuthorization {

// The verdict on one token, without HTTP.
struct TokenCheck {
  enum Outcome { Ok, Unreadable, Invalid, Expired, WrongEntity };
  Outcome outcome = Invalid;
  Json claims;            // the verified claims (Ok)
  Json subject;           // the user JSON of "sub" when it is an object (Ok)
  int32_t entCodigo = 0;  // the entity code read, when one was
};
// Verifies the compact token with the key at `now` (seconds since 1970):
// signature, algorithm HS256, expiry, and the entity group of "entCodigo".
TokenCheck CheckToken(std::string_view token, const std::string& key, int64_t now);

// The global middleware.
void Authorization(web::Request& req, web::Response& res, web::Next next);
// The listener's body gate: the same check from the headers alone, before
// the body is read. A token the check lets through has its body read; a
// public route's body is read only on the few public routes that take one,
// within a small limit of their own, and counted as a body nobody vouched
// for. Otherwise the body stays unread and the chain answers the request as
// usual (the middleware's refusal, or a route that needs no body). Only
// verifies (HMAC, no outside call), so it may run on an I/O thread.
web::BodyAllowance BodyAllowance(web::Request& req);
// Verifies a token (an empty key means the access-token key). True on
// success; otherwise the answer is set and web::Interrupt is thrown.
bool AutenticateToken(web::Request& req, web::Response& res, const std::string& Atoken, std::string AsecretKey);
// The route-level Basic check of the login route.
void BasicAuthorization(web::Request& req, web::Response& res, web::Next next);

IDataSetPtr DataUser(const std::string& AUser, std::string& Akey, IConnectionPtr AConnection);
std::string AuthWithId(const std::string& AId, IConnectionPtr AConnection);
bool oncreateUser(const TUserParams& AUserParams);

// Public paths: compared after normalisation ("/" around, "//" folded, any
// letter case).
bool IsPublicRoute(const std::string& APath);
// The credential check of the Basic login: the password is the Base31 text
// of the stored password hash.
bool ValidateBasicCredentials(std::string AUser, std::string APassword);

// The fixed answers.
inline constexpr const char* kLoginRefused =
    R"({"message":"Usuário ou senha inválidos","error":"Usuário ou senha inválidos"})";
inline constexpr const char* kTokenExpired = R"({"status":false, "message":"Token expirado", "expired":true})";

}  // namespace ov::TServerHorseAuthorization
