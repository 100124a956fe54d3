#include "platform/core/ascii.h"
#include "server/server_horse_authorization.h"

#include <array>
#include <mutex>

#include "foundation/answers/return_envelope.h"
#include "foundation/database/connections.h"
#include "foundation/database/database_user.h"
#include "foundation/database/technician_login.h"
#include "foundation/logging/logs.h"
#include "foundation/process/peer_address.h"
#include "foundation/process/server_config.h"
#include "foundation/process/system_security.h"
#include "foundation/text/jose.h"
#include "platform/core/json_limits.h"
#include "server/auth_controller.h"
#include "server/entity_group.h"
#include "server/horse_auth.h"

namespace ov::TServerHorseAuthorization {
namespace {

void sendFixedJson(web::Response& res, const char* text, int status) {
  res.setContentType("application/json; charset=UTF-8");
  res.send(text, status);
}

void sendEnvelope(web::Response& res, const std::string& data, int status) {
  res.sendJson(TReturnDefault::getReturn(false, data), status);
}

// Public routes: the login (guarded by the Basic check instead), log-off,
// status, update notice, exchange of an outside token, documentation pages,
// the client-message callbacks (checked on their own) and memory figures.
// Anyone may call them, so only the three that take a body read one, within
// what they receive: an update notice's time, a client message.
struct PublicRoute {
  const char* path;
  size_t bodyLimit;  // 0: the route takes no body and never reads one
};
constexpr size_t kNoticeBody = 64 * 1024;
constexpr size_t kMessageBody = 1024 * 1024;
constexpr std::array<PublicRoute, 10> kPublicRoutes = {{
    {"api/v1/ombrial/auth", 0},
    {"api/v1/ombrial/logoff", 0},
    {"checkStatus", 0},
    {"notifyUpdate", kNoticeBody},
    {"api/v1/ombrial/refresh-token-with-token", 0},
    {"swagger/doc/html", 0},
    {"/swagger/doc/json", 0},
    {"/api/v1/ombrial/wsReceive", kMessageBody},
    {"/api/v1/ombrial/wsMessage", kMessageBody},
    {"/diag/memory", 0},
}};

// The public route of a path ("/" around, "//" folded, any letter case).
const PublicRoute* publicRoute(const std::string& APath) {
  std::string path = lowerAscii(APath);
  for (size_t at; (at = path.find("//")) != std::string::npos;) path.erase(at, 1);
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (path.back() != '/') path.push_back('/');
  for (const PublicRoute& route : kPublicRoutes) {
    std::string e = lowerAscii(route.path);
    if (e.empty() || e.front() != '/') e.insert(e.begin(), '/');
    if (e.back() != '/') e.push_back('/');
    if (e == path) return &route;
  }
  return nullptr;
}

std::optional<int64_t> integerAt(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

// The request's check of a non-public route.
void CheckRequestToken(web::Request& req, web::Response& res, web::Next& next) {
  const std::string key =
      req.path.find("authrefresh") != std::string::npos ? THorseAuth::RefreshTokenKey() : THorseAuth::AccessTokenKey();
  std::string value = req.header("Authorization");
  if (trimAscii(value).empty() && req.query.has("token")) {
    value = req.query.get("token");
    if (upperAscii(value).find("BEARER") == std::string::npos) {
      value = "Bearer " + trimAscii(value);
      req.headers.set("Authorization", value);
    }
  }
  if (trimAscii(value).empty()) {
    if (auto q = req.query.tryGet("authorization"))
      value = *q;
    else if (auto Q = req.query.tryGet("Authorization"))
      value = *Q;
    else {
      res.send("Token not found", 401);
      return;
    }
  }
  if (lowerAscii(value).find("bearer") == std::string::npos) {
    sendFixedJson(res, kLoginRefused, 401);
    return;
  }
  const std::string token = removeFirstNoCase(removeFirstNoCase(value, "bearer "), "bearer%20");
  if (AutenticateToken(req, res, token, key)) next();
}

// The credentials themselves were refused (the other causes are failures).
struct CredentialsRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Every refused login gets one answer; the log tells the causes apart. A
// cause is shown once, until another cause or a login that succeeds (with
// ShowLogs, every time): a database that does not open fills no terminal.
std::mutex gLoginCauseMutex;
std::string gLastLoginCause;

void logRefusedLogin(const std::string& login, const std::string& cause) {
  bool repeated;
  {
    std::string kind = OutsidePeer::failureKind(cause);
    std::lock_guard lock(gLoginCauseMutex);
    repeated = kind == gLastLoginCause;
    gLastLoginCause = std::move(kind);
  }
  if (repeated && !ServerConfig().ShowLogs.load()) return;
  std::string line = login.empty() ? std::string("Login") : "Login de \"" + logExcerpt(login, 64) + "\"";
  line += " recusado: ";
  line += cause;
  TLibFunctions::PrintLogs(Tlogs{"[TServerHorseAuthorization.BasicAuthorization]", line}, true);
}

void loginSucceeded() {
  std::lock_guard lock(gLoginCauseMutex);
  gLastLoginCause.clear();
}

}  // namespace

TokenCheck CheckToken(std::string_view token, const std::string& key, int64_t now) {
  TokenCheck r;
  try {
    r.claims = jose::verifyHs256(token, key, now);
  } catch (const jose::JwtError& e) {
    switch (e.fault()) {
      case jose::JwtFault::Malformed: r.outcome = TokenCheck::Unreadable; break;
      case jose::JwtFault::Expired: r.outcome = TokenCheck::Expired; break;
      default: r.outcome = TokenCheck::Invalid; break;
    }
    return r;
  }
  std::optional<int64_t> entity;
  bool forged = false;
  if (auto sub = r.claims.find("sub"); sub != r.claims.end()) {
    if (!sub->is_string()) {
      r.outcome = TokenCheck::Invalid;
      return r;
    }
    Json user = parseJsonLimited(sub->get_ref<const std::string&>());
    if (user.is_discarded()) {
      if (auto subject = r.claims.find("subject"); subject != r.claims.end() && subject->is_object())
        entity = integerAt(*subject, "entCodigo");
    } else if (user.is_object()) {
      // A database user the login never issues (SYSDBA, a name without the
      // system's prefix) means a forged token.
      auto name = user.find("user");
      forged = name == user.end() || !name->is_string() ||
               !TLibFunctionsDatabase::IsIssuedDatabaseUser(TLibSystemSecurity::DecodeBase31(name->get<std::string>()));
      entity = integerAt(user, "entCodigo");
      r.subject = std::move(user);
    } else {
      r.outcome = TokenCheck::Invalid;
      return r;
    }
  }
  if (entity) {
    r.entCodigo = static_cast<int32_t>(*entity);
    if (*entity != r.entCodigo || !EntityGroup::contains(r.entCodigo)) {
      r.outcome = TokenCheck::WrongEntity;
      return r;
    }
  }
  if (forged) {
    r.subject = Json();
    r.outcome = TokenCheck::Invalid;
    return r;
  }
  r.outcome = TokenCheck::Ok;
  return r;
}

bool AutenticateToken(web::Request& req, web::Response& res, const std::string& Atoken, std::string AsecretKey) {
  if (AsecretKey.empty()) AsecretKey = THorseAuth::AccessTokenKey();
  TokenCheck check = CheckToken(Atoken, AsecretKey, jose::unixNow());
  switch (check.outcome) {
    case TokenCheck::Ok:
      if (check.subject.is_object())
        req.storage().set(TLibFunctionsDatabase::kVerifiedTokenSubject, std::move(check.subject));
      // Later readers (request copies, the connection factory) find the
      // verified token in the one form they all read.
      req.headers.set("Authorization", "Bearer " + Atoken);
      return true;
    case TokenCheck::Expired:
      sendFixedJson(res, kTokenExpired, 401);
      break;
    case TokenCheck::WrongEntity:
      sendEnvelope(res, check.entCodigo > 0 ? "Token inválido para a entidade" : "Token Inválido.", 401);
      break;
    default:
      // Whatever else fails (signature, key, algorithm, expiry missing,
      // unreadable text) is refused the same way.
      sendEnvelope(res, "Token Inválido.", 401);
      break;
  }
  throw web::Interrupt{};
}

bool IsPublicRoute(const std::string& APath) { return publicRoute(APath) != nullptr; }

void Authorization(web::Request& req, web::Response& res, web::Next next) {
  if (IsPublicRoute(req.path)) {
    next();
    return;
  }
  if (!req.bodyWithheld) {
    CheckRequestToken(req, res, next);
    return;
  }
  // The gate refused this token a moment ago and its body was never read:
  // the same refusal, and never the route with no body.
  web::Next refuse = [&] { sendEnvelope(res, "Token Inválido.", 401); };
  CheckRequestToken(req, res, refuse);
}

web::BodyAllowance BodyAllowance(web::Request& req) {
  if (const PublicRoute* route = publicRoute(req.path)) return {route->bodyLimit, true};
  web::Response scratch;
  bool passed = false;
  web::Next pass = [&] { passed = true; };
  try {
    CheckRequestToken(req, scratch, pass);
  } catch (const web::Interrupt&) {
  }
  return {passed ? web::kMaxRequestBody : 0, false};
}

bool ValidateBasicCredentials(std::string AUser, std::string APassword) {
  AUser = trimAscii(AUser);
  APassword = trimAscii(APassword);
  IConnectionPtr conn = TLibFunctionsDatabase::newConnection();
  // Clients send the Base31 text of the stored password hash.
  APassword = TLibSystemSecurity::DecodeBase31(APassword);
  bool ok = TAuthController::ValidateUser(AUser, APassword, conn);
  try {
    if (!ok && TLibSystemSecurity::isUserTolvera(AUser, APassword))
      ok = TAuthController::ValidateUser(AUser, APassword, conn);
  } catch (const TLibSystemSecurity::TechniciansFileUnreadable& e) {
    // Most installations keep no technicians: the login simply did not match.
    throw CredentialsRefused(std::string("usuário ou senha não conferem (") + e.what() + ")");
  }
  // A stored hash kept in Base31 form itself.
  if (!ok) ok = TAuthController::ValidateUser(AUser, TLibSystemSecurity::EncodeBase31(APassword), conn);
  return ok;
}

void BasicAuthorization(web::Request& req, web::Response& res, web::Next next) {
  std::string login;
  auto refuse = [&](const std::string& cause) {
    logRefusedLogin(login, cause);
    sendFixedJson(res, kLoginRefused, 401);
  };
  try {
    std::string value = req.header("Authorization");
    if (value.empty()) value = req.query.get("Authorization");
    if (value.empty()) {
      res.headers.set("WWW-Authenticate", "Basic realm=\"Enter credentials\"");
      throw CredentialsRefused("sem credenciais");
    }
    if (lowerAscii(value.substr(0, 6)) != "basic ") throw CredentialsRefused("credenciais não são Basic");
    const std::string decoded = jose::base64Decode(trimAscii(value.substr(6)));
    const auto colon = decoded.find(':');
    if (colon == std::string::npos) throw CredentialsRefused("credenciais sem senha");
    login = trimAscii(decoded.substr(0, colon));
    if (!ValidateBasicCredentials(decoded.substr(0, colon), decoded.substr(colon + 1)))
      throw CredentialsRefused("usuário ou senha não conferem");
    next();
    loginSucceeded();
  } catch (const web::Interrupt&) {
    throw;
  } catch (const std::exception& e) {
    // The login handler's own failures end here too: one answer for all.
    refuse(e.what());
  } catch (...) {
    refuse("falha desconhecida");
  }
}

IDataSetPtr DataUser(const std::string& AUser, std::string& Akey, IConnectionPtr AConnection) {
  IDataSetPtr ds = TAuthController::ValidateDataUser(AUser, Akey, std::move(AConnection));
  TMemTable& rows = ds->DataSet();
  if (!rows.IsEmpty()) {
    rows.First();
    if (const Value* key = rows.FindField("PASSKEY")) Akey = key->asText();
  }
  return ds;
}

std::string AuthWithId(const std::string& AId, IConnectionPtr AConnection) {
  return TAuthController::AuthWithId(AId, std::move(AConnection));
}

bool oncreateUser(const TUserParams& AUserParams) { return TAuthController::oncreateUser(AUserParams); }

}  // namespace ov::TServerHorseAuthorization
