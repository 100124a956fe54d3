/*
 * Issues, renews and withdraws the server's tokens over HTTP. A login passes the Basic check, then
 * Auth reads the user row, turns it into JSON and signs that text as the subject of an access
 * token, and of a refresh token when asked. The refresh route accepts a token only while it is in
 * the store, and LogOff takes it out. The remaining handlers derive a new token from the subject
 * of the request's token or from an outside token. Registry installs the hooks first and then adds
 * the routes to the shared application.
 */
#include "platform/core/ascii.h"
#include "server/horse_auth.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "foundation/answers/return_envelope.h"
#include "foundation/database/connections.h"
#include "foundation/database/technician_login.h"
#include "foundation/logging/logs.h"
#include "foundation/process/settings.h"
#include "foundation/process/system_security.h"
#include "foundation/text/jose.h"
#include "platform/core/json_limits.h"
#include "server/auth_controller.h"
#include "server/auth_model.h"
#include "server/auth_route_doc.h"
#include "server/entity_group.h"
#include "server/horse.h"
#include "server/horse_auth_status.h"
#include "server/jwks_validator.h"
#include "server/refresh_token_store.h"
#include "server/server_horse_authorization.h"
#include "server/test_protocol.h"

namespace ov {

// Fills only the two token fields, matching member names without regard to ASCII letter case and
// skipping unknown members. A value that is not an object, or a token that is not a string, gives
// nothing, which Auth replaces with an empty model.
std::optional<TAuthModel> TAuthModel::FromJsonText(const std::string& AJson) {
  Json j = parseJsonLimited(AJson);
  if (!j.is_object()) return std::nullopt;
  TAuthModel m;
  for (const auto& [k, v] : j.items()) {
    std::string name;
    for (char c : k) name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    std::string* field = name == "token" ? &m.Token : name == "tokenrefresh" ? &m.TokenRefresh : nullptr;
    if (!field) continue;
    if (!v.is_string()) return std::nullopt;
    *field = v.get<std::string>();
  }
  return m;
}

namespace THorseAuth {
namespace {

// A column the query did not select reads as empty text.
std::string fieldText(const TMemTable& row, const char* name) {
  const Value* v = row.FindField(name);
  return v ? v->asText() : std::string();
}

constexpr const char* kLoginAgain = "Token Inválido, faça o login novamente.";

void answer(web::Response& res, const Json& body, int status) { res.sendJson(body, status); }

}  // namespace

namespace {
constexpr const char* kBuiltInAccessKey = "Vorla#Acc3ss.T0ken!21";
constexpr const char* kBuiltInRefreshKey = "Vorla#Refr3sh.T0ken!Key.29chr";
}  // namespace

// Setting "TokenAccessKey": HMAC key of access tokens.
std::string AccessTokenKey() { return Settings::get("TokenAccessKey", kBuiltInAccessKey); }
// Setting "TokenRefreshKey": HMAC key of refresh tokens.
std::string RefreshTokenKey() { return Settings::get("TokenRefreshKey", kBuiltInRefreshKey); }

// Compares the values in effect, so a setting that merely repeats the built-in key is reported as
// well. With both keys unchanged the names are joined by " e "; with neither, nothing is logged.
void WarnOfBuiltInTokenKeys() {
  std::string names;
  if (AccessTokenKey() == kBuiltInAccessKey) names = "TokenAccessKey";
  if (RefreshTokenKey() == kBuiltInRefreshKey) names += names.empty() ? "TokenRefreshKey" : " e TokenRefreshKey";
  if (names.empty()) return;
  std::string text = "[ATENCAO] Chave de assinatura de fabrica em uso (";
  text += names;
  text += "). Quem conhece a chave de fabrica pode emitir tokens aceitos por este servidor: "
          "defina uma chave propria na secao Settings de Rerazera.ini.";
  TLibFunctions::PrintLogs(Tlogs{text}, true);
}

int64_t expiryFromNow(int64_t AMilliseconds) {
  using namespace std::chrono;
  const int64_t nowMs = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const int64_t at = nowMs + AMilliseconds;
  // Rounds down on both sides of zero, where plain division would round towards it: 1999 gives 1,
  // and -1 gives -((1 + 999) / 1000) = -1.
  return at >= 0 ? at / 1000 : -((-at + 999) / 1000);
}

std::string GenerateToken(int64_t AExpirationUnix, bool ARefresh, const std::string& AIssuer,
                          const std::string& ASubject) {
  Json claims = Json::object();
  if (!AIssuer.empty()) claims["iss"] = AIssuer;
  claims["sub"] = ASubject;
  claims["exp"] = AExpirationUnix;
  return jose::signHs256(claims, ARefresh ? RefreshTokenKey() : AccessTokenKey());
}

std::string ReadRequestToken(const web::Request& req) {
  std::string value = req.header("authorization");
  if (trimAscii(value).empty() && req.query.has("token")) value = trimAscii(req.query.get("token"));
  return removeFirstNoCase(value, "bearer ");
}

// Only decodes the payload; signature and expiry are not checked here. A caller that needs a
// verified user has to run the token check first, as AuthRefresh does.
Json ReadTokenSubject(const web::Request& req) {
  std::string token = removeFirstNoCase(ReadRequestToken(req), "bearer ");
  jose::CompactParts parts;
  if (!jose::splitCompact(token, parts)) throw std::runtime_error("Token Inválido.");
  Json claims = parseJsonLimited(jose::base64UrlDecode(parts.payload));
  if (!claims.is_object() || !claims.contains("sub") || !claims["sub"].is_string())
    throw std::runtime_error("Token Inválido.");
  // The subject is itself JSON written as a string, hence the second parse.
  Json user = parseJsonLimited(claims["sub"].get<std::string>());
  if (!user.is_object()) throw std::runtime_error("Token Inválido.");
  return user;
}

Json UserJson(const TMemTable& row, const std::optional<std::string>& internalSystem) {
  // An empty or exhausted data set yields empty texts instead of reading a row that is not there.
  const bool hasRow = !row.IsEmpty() && !row.Eof();
  auto text = [&](const char* name) { return hasRow ? fieldText(row, name) : std::string(); };
  Json user;
  user["index"] = text("USER_ID");
  user["user"] = TLibSystemSecurity::EncodeBase31(text("USER_NAME"));
  user["key"] = TLibSystemSecurity::EncodeBase31(text("PASSKEY"));
  user["entCodigo"] = EntityGroup::queueEntityCode();
  user["accessRouterUser"] = text("USER_ACCESS");
  // Columns a richer user query may carry.
  static constexpr std::pair<const char*, const char*> kOptional[] = {
      {"USER_ADMINISTRADOR", "userAdmnistrador"},
      {"USER_ENVIA_PCA", "enviaPCA"},
      {"USER_PNCP_ID", "userIdPNCP"},
      {"GRU_CODIGO", "gruCodigo"},
  };
  // The column's presence decides whether the key exists: a query without it leaves the key out
  // rather than sending it empty.
  for (const auto& [column, key] : kOptional)
    if (row.FindField(column)) user[key] = text(column);
  if (internalSystem) user["internalSystem"] = *internalSystem;
  if (row.FindField("CENTRALC_USER_GESTOR")) user["centralc_User_gestor"] = text("CENTRALC_USER_GESTOR");
  return user;
}

std::string makeAuthTokenFromDataset(const TMemTable& objDataset) {
  return GenerateToken(expiryFromNow(kTokenLifetimeMs), false, "", UserJson(objDataset, std::nullopt).dump());
}

bool RefreshTokenListed(const std::string& token) { return refreshTokenStore().listed(token); }
void StoreRefreshToken(const std::string& token) { refreshTokenStore().store(token); }
void RemoveRefreshToken(const std::string& token) { refreshTokenStore().remove(token); }

void Auth(web::Request& req, web::Response& res) {
  std::string credentials = removeFirstNoCase(req.header("Authorization"), "basic ");
  // Repeats until a pass changes nothing: for "Basic Basic abc" the line above leaves "Basic abc",
  // and this loop leaves "abc".
  for (std::string again; (again = removeFirstNoCase(credentials, "basic ")) != credentials;) credentials = again;
  const std::string decoded = jose::base64Decode(trimAscii(credentials));
  // Only the login is taken from the credentials here, up to the first colon; without a colon it
  // is empty. The password was the Basic check's concern, which runs before this handler on the
  // login route.
  const auto colon = decoded.find(':');
  // Trimmed as the Basic check trimmed it, so both read the same user row.
  const std::string login = trimAscii(colon == std::string::npos ? std::string() : decoded.substr(0, colon));

  IConnectionPtr conn = TLibFunctionsDatabase::newConnection();
  // The "data" header seeds the answer. Token is overwritten below, while a TokenRefresh given
  // there stays unless keepconnection asks for a new one.
  TAuthModel model = TAuthModel::FromJsonText(req.header("data")).value_or(TAuthModel{});

  std::string key;
  IDataSetPtr ds = TServerHorseAuthorization::DataUser(login, key, conn);
  TMemTable& rows = ds->DataSet();
  // Only the one enabled user the Basic check accepted gets a token.
  if (rows.RecordCount() != 1) throw std::runtime_error("no single enabled user for the login");
  rows.First();

  const std::optional<std::string> internalSystem = req.headers.tryGet("internalSystem");
  model.Requerente = UserJson(rows, internalSystem).dump();
  model.Token = GenerateToken(expiryFromNow(kTokenLifetimeMs), false, model.Emitente, model.Requerente);
  if (lowerAscii(req.header("keepconnection")) == "true") {
    model.TokenRefresh = GenerateToken(expiryFromNow(kTokenLifetimeMs), true, model.Emitente, model.Requerente);
    // Without this entry AuthRefresh would turn the new token away before even checking its
    // signature.
    StoreRefreshToken(model.TokenRefresh);
  }
  answer(res, TReturnDefault::getReturn(RequestRef(req), true, &model), 201);
}

// Renews an access token: the list is consulted first, then the token is checked with the refresh
// key, and its user JSON is signed again with the access key. The refresh token is neither
// replaced nor removed on success, so it can be presented again.
void AuthRefresh(web::Request& req, web::Response& res) {
  if (!RefreshTokenListed(ReadRequestToken(req))) {
    answer(res, TReturnDefault::getReturn(false, kLoginAgain), 401);
    return;
  }
  // Any exception in this block takes the token off the list, including one thrown after the check
  // has passed.
  try {
    TServerHorseAuthorization::AutenticateToken(req, res, ReadRequestToken(req), RefreshTokenKey());
    const Json user = ReadTokenSubject(req);
    TAuthModel model;
    model.Token = GenerateToken(expiryFromNow(kTokenLifetimeMs), false, "", user.dump());
    answer(res, TReturnDefault::getReturn(RequestRef(req), true, &model), 201);
  } catch (...) {
    // The check has answered already; a token that failed it leaves the list.
    RemoveRefreshToken(ReadRequestToken(req));
    // Keeps an answer that was written before the exception and sends the general refusal only
    // when there is none.
    if (!res.hasBody()) answer(res, TReturnDefault::getReturn(false, "Token Inválido."), 401);
  }
}

// Signs the user of the request's token into a new access token that lives 60 seconds unless
// "seconds" says otherwise.
void authTemp(web::Request& req, web::Response& res) {
  const Json user = ReadTokenSubject(req);
  int64_t seconds = 60;
  if (req.query.has("seconds")) {
    const std::string text = trimAscii(req.query.get("seconds"));
    size_t used = 0;
    seconds = std::stoll(text, &used);  // not a number: a request failure
    // stoll stops at the first character it cannot use, so "60s" would be taken as 60 without this
    // comparison.
    if (used != text.size()) throw std::invalid_argument("'" + text + "' is not a valid integer value");
  }
  // Clamped before it becomes milliseconds, so no value can wrap around into
  // a long life; a negative one gives a token expired already.
  seconds = std::clamp<int64_t>(seconds, -480, 480);
  // A request for 3600 seconds arrives here as 480, that is 480000 ms; one for -5 gives an expiry
  // five seconds in the past.
  const std::string token = GenerateToken(expiryFromNow(seconds * 1000), false, "", user.dump());
  answer(res, TReturnDefault::getReturn(true, Json{{"token", token}}.dump()), 201);
}

void LogOff(web::Request& req, web::Response& res) {
  const std::string token = ReadRequestToken(req);
  // The answer is the same whether or not the token was listed, so repeating a log-off succeeds
  // too.
  if (RefreshTokenListed(token)) RemoveRefreshToken(token);
  answer(res, TReturnDefault::getReturn(true, kLoginAgain), 202);
}

// Exchanges an outside token for one of this server's. The validator supplies the user on success
// or the error text on failure, and AuthWithId turns that user into a token; blank text from it is
// answered as an unknown user.
void refreshTokenWithToken(web::Request& req, web::Response& res) {
  const std::string token = ReadRequestToken(req);
  if (trimAscii(token).empty()) {
    answer(res, TReturnDefault::getReturn(false, "Token não informado."), 401);
    return;
  }
  std::string user, error;
  if (!TJwksValidator::ValidateExternalToken(token, user, error)) {
    answer(res, TReturnDefault::getReturn(false, error), 401);
    return;
  }
  IConnectionPtr conn = TLibFunctionsDatabase::newConnection();
  const std::string issued = TServerHorseAuthorization::AuthWithId(user, conn);
  if (trimAscii(issued).empty()) {
    answer(res, TReturnDefault::getReturn(false, "Usuário não encontrado."), 401);
    return;
  }
  // This success answer is a bare object, without the return envelope used by the other handlers
  // here.
  answer(res, Json{{"token", issued}}, 200);
}

namespace {

// The connection factory's check of a bearer token it meets outside the
// token check (request copies): the same verification, access key only.
std::optional<Json> verifyBearer(const std::string& AAuthorization) {
  // The scheme's space may arrive URL-encoded, so "bearer%20" is removed as well as "bearer ".
  const std::string token = removeFirstNoCase(removeFirstNoCase(AAuthorization, "bearer "), "bearer%20");
  auto check = TServerHorseAuthorization::CheckToken(token, AccessTokenKey(), jose::unixNow());
  // A verified token whose subject is not a JSON object counts as no user, so callers can rely on
  // getting an object.
  if (check.outcome != TServerHorseAuthorization::TokenCheck::Ok || !check.subject.is_object()) return std::nullopt;
  return check.subject;
}

void RegistryTokenRoutes(web::App& app) {
  const std::string base = "api/v1/ombrial";
  app.post(web::joinRoute(base, "/refresh-token-with-token"), refreshTokenWithToken);
  // The login route alone is guarded by the Basic check.
  app.addRoute("GET", web::joinRoute(base, "auth"), {TServerHorseAuthorization::BasicAuthorization}, Auth);
  app.get(web::joinRoute(base, "authrefresh"), AuthRefresh);
  app.get(web::joinRoute(base, "logoff"), LogOff);
  app.get(web::joinRoute(base, "authTemp"), authTemp);
}

}  // namespace

// Hands server functions down as callbacks, so the database and security units can use them
// without including server headers.
void InstallHooks() {
  TLibFunctionsDatabase::SetTokenVerifier(verifyBearer);
  SetOnCreateUser(TServerHorseAuthorization::oncreateUser);
  TLibSystemSecurity::SetTechnicianHook(TAuthController::DoIsUserTolvera);
}

void Registry() {
  InstallHooks();
  auto& app = Horse();
  // The service routes ("/testProtocol", "/endTestProtocol", "/checkStatus",
  // "/notifyUpdate" and, first in the group, POST "/checkVersion") are
  // registered here, before the token routes, by their own units.
  RegistryTestProtocolRoutes(app);
  RegistryStatusRoutes(app);
  RegistryTokenRoutes(app);
  // The login route's entry on the documentation pages.
  DocumentAuthRoute();
}

}  // namespace THorseAuth
}  // namespace ov
