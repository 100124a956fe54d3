/*
 * Carries messages between this server and the message hub in both directions. Outgoing ones, from
 * sendMessage or the wsMessage route, go as JSON text to doWsMessage; a pool worker parses the
 * text, maps it with ToSendParams and sends it. Incoming ones reach wsReceive after Validate has
 * accepted the hub's credential, and are queued for the hub client as raw text. Jobs run after the
 * caller has moved on, so each owns its text. A 200 answer therefore means queued, not delivered.
 */
#include "server/client_messages.h"

#include <cstdio>

#include "foundation/answers/request_context.h"
#include "foundation/answers/return_envelope.h"
#include "foundation/database/connections.h"
#include "foundation/logging/logs.h"
#include "foundation/process/settings.h"
#include "foundation/text/hashes.h"
#include "foundation/text/jose.h"
#include "platform/core/ascii.h"
#include "platform/core/datetime.h"
#include "platform/core/json_limits.h"
#include "platform/core/worker_pool.h"
#include "server/horse.h"
#include "server/horse_auth.h"
#include "server/server_horse_authorization.h"

namespace ov::TWebSocketMessage {
namespace {

constexpr const char* kSendPool = "socketSendMessage";
constexpr size_t kSendPoolWorkers = 10;
// Receiving has its own pool, so a backlog of incoming messages does not occupy the sending
// workers.
constexpr const char* kReceivePool = "socketReceiveMessage";
constexpr size_t kReceivePoolWorkers = 2;

void log(const Tlogs& items) { TLibFunctions::PrintLogs(items, true); }

// The text of a value: a string as it is, null as empty, anything else as
// its JSON.
std::string textOf(const Json& v) {
  // Dumping a string would add JSON quotes, so it is returned directly. The number 4 and the text
  // "4" both give 4, which lets clients send either form.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  return v.dump();
}

// A number, or a text holding a whole number.
std::optional<int32_t> integerOf(const Json& v) {
  if (v.is_number_integer()) return v.get<int32_t>();
  // The fraction is cut off: 3.7 gives 3.
  if (v.is_number()) return static_cast<int32_t>(v.get<double>());
  if (v.is_string())
    if (auto n = parseInteger(v.get<std::string>())) return static_cast<int32_t>(*n);
  return std::nullopt;
}

// An unlisted number falls back to the information variant instead of rejecting the message; the
// "0" written by BuildClientMessage takes this path.
TtypeInfoVariantMessage variantOf(int32_t n) {
  switch (n) {
    case 2: return TtypeInfoVariantMessage::tivSucess;
    case 4: return TtypeInfoVariantMessage::tivDanger;
    default: return TtypeInfoVariantMessage::tivInfo;
  }
}

// Numbers without a case of their own, such as 0 and 3, count as tpInfo.
TtypeProcesso processOf(int32_t n) {
  switch (n) {
    case 1: return TtypeProcesso::tpLogin;
    case 2: return TtypeProcesso::tpFile;
    case 4: return TtypeProcesso::tpCallReport;
    case 5: return TtypeProcesso::tpCallBack;
    default: return TtypeProcesso::tpInfo;
  }
}

// The fallback is the private type, so an unknown number never widens a message to the public, a
// group or everyone.
TtypeMessage messageTypeOf(int32_t n) {
  switch (n) {
    case 1: return TtypeMessage::tmPublic;
    case 3: return TtypeMessage::tmGroup;
    case 4: return TtypeMessage::tmUser;
    case 5: return TtypeMessage::tmGetall;
    default: return TtypeMessage::tmPrivate;
  }
}

// Counts characters, not bytes, by skipping UTF-8 continuation bytes, whose top two bits are 10.
// The letter ã is stored as C3 A3; only C3 counts, giving 1.
size_t characterCount(const std::string& utf8) {
  size_t n = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Runs on a worker of the send pool.
void sendJob(const std::string& ABody) {
  const Json message = parseJsonLimited(ABody);
  if (!message.is_object()) {
    log({"TWebSocketMessage.doWsMessage", "JSON invalido: " + ABody});
    return;
  }
  std::optional<TSendParams> params = ToSendParams(message);
  if (!params) {
    log({"TWebSocketMessage.doWsMessage", "Mensagem sem variant, typeProcess ou typeMessage: descartada."});
    return;
  }
  // A failure of the hub client ends in the log: the caller was answered long before, and the
  // message is not queued again.
  try {
    TVars::getWqScokect()->SendMessage(*params);
    log({"TWebSocketMessage.ws-enviado",
         "sendTo=" + params->sendTo + " bytes=" + std::to_string(characterCount(params->body))});
  } catch (const std::exception& e) {
    log({"TWebSocketMessage.doWsMessage", std::string(e.what())});
  }
}

std::string todayYyyymmdd() {
  const DateParts d = decodeDateTime(nowLocal());
  char b[16];
  // The zero padding is part of the credential: 4 March 2025 must give 20250304, because the
  // digits go into the MD5.
  std::snprintf(b, sizeof b, "%04d%02d%02d", d.year, d.month, d.day);
  return b;
}

// The loop visits every byte and collects the differences in diff, so the time taken does not
// reveal where the first difference lies. Texts of unequal length are refused at once.
bool equalConstantTime(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Strips the scheme word, decodes the rest and compares both halves with the values expected
// today. Undecodable text or a missing colon counts as a refused credential and raises nothing.
bool validCredential(const std::string& AAuthorization) {
  const std::string encoded = trimAscii(removeFirstNoCase(AAuthorization, "basic"));
  std::string decoded;
  try {
    decoded = TLibFunctions::DecodeBase64(encoded);
  } catch (const std::exception&) {
    return false;
  }
  // The split is at the first colon, so later colons belong to the password.
  const size_t colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  const std::string user = decoded.substr(0, colon);
  // HubPassword yields upper-case digits; raising the received ones lets a hub that sends them in
  // lower case match. The user name gets no such treatment and must match exactly.
  const std::string password = upperAscii(trimAscii(decoded.substr(colon + 1)));
  const std::string expectedUser = HubUserName();
  // Both checks always run, so timing tells nothing about which one failed.
  const bool userOk = equalConstantTime(user, expectedUser);
  // The expected password is derived from the configured user name, not the received one. The date
  // is read on every check, so the accepted password changes at local midnight.
  const bool passwordOk = equalConstantTime(password, HubPassword(expectedUser, todayYyyymmdd()));
  return userOk && passwordOk;
}

void wsMessage(web::Request& req, web::Response& res) {
  // Queueing is all the route does: the answer never waits for the hub.
  std::string error;
  try {
    if (doWsMessage(req.body)) {
      res.sendJson(TReturnDefault::getReturn(true, "Menssagem Envidada"), 200);
      return;
    }
    error = "Fila de mensagens cheia ou encerrada.";
  } catch (const std::exception& e) {
    error = e.what();
  }
  res.sendJson(TReturnDefault::getReturn(false, "Menssagem não Envidada", error), 400);
}

// Answers as soon as the text is queued. A refusal by the queue and an exception while queueing
// both lead to the same log line and a 400 answer.
void wsReceive(web::Request& req, web::Response& res) {
  std::string error;
  try {
    // The job owns its copy of the text; the request is gone once answered.
    if (WorkerPools::get(kReceivePool, kReceivePoolWorkers)
            ->post([text = req.body] { TVars::getWqScokect()->ReceiveMessage(text); }, "wsReceive")) {
      res.sendJson(TReturnDefault::getReturn(true, "mensagem recebida do concentrador"), 200);
      return;
    }
    error = "Fila de mensagens cheia ou encerrada.";
  } catch (const std::exception& e) {
    error = e.what();
  }
  log({"TWebSocketMessage.wsReceive", error});
  res.sendJson(TReturnDefault::getReturn(false, "Menssagem não recebida", error), 400);
}

}  // namespace

TMessageUser MessageUserOf(const std::string& AAuthorization) {
  TMessageUser out;
  // The word is looked for anywhere in the text and in any letter case; without it the token check
  // below is skipped.
  if (lowerAscii(AAuthorization).find("bearer") == std::string::npos) {
    out.User = TLibFunctionsDatabase::GetUserInfo(AAuthorization, true).User;
    return out;
  }
  // The scheme may be followed by a plain or a URL-encoded space: "Bearer abc" and "Bearer%20abc"
  // both leave abc.
  const std::string token =
      trimAscii(removeFirstNoCase(removeFirstNoCase(AAuthorization, "bearer "), "bearer%20"));
  auto check = TServerHorseAuthorization::CheckToken(token, THorseAuth::AccessTokenKey(), jose::unixNow());
  // A verified token is not enough: its subject must also be a JSON object, since the user and the
  // system number are read from its members.
  if (check.outcome != TServerHorseAuthorization::TokenCheck::Ok || !check.subject.is_object())
    throw std::runtime_error(TLibFunctionsDatabase::kInvalidToken);
  out.User = TLibFunctionsDatabase::UserFromSubject(check.subject, true).User;
  auto system = check.subject.find("internalSystem");
  if (system != check.subject.end()) out.InternalSystem = integerOf(*system).value_or(0);
  return out;
}

Json BuildClientMessage(const std::string& Amessage, const TRequestContent& Areq, TtypeMessage AtypeMessage,
                        const TMessageUser& AUser, int32_t AEntity) {
  auto header = [&](const char* key) {
    auto it = Areq.Fheader.find(key);
    return it != Areq.Fheader.end() ? it->second : std::string();
  };
  Json m = Json::object();
  // The numbers are written as text; ToSendParams turns them back into numbers on the worker.
  m["typeMessage"] = std::to_string(static_cast<int32_t>(AtypeMessage));
  m["variant"] = "0";
  m["typeProcess"] = "0";
  // The header counts by its presence; its value is not read.
  if (Areq.Fheader.count("armazena")) m["armazena"] = true;
  // Without a positive entity the key is left out, and ToSendParams then keeps the default
  // InternalEntity.
  if (AEntity > 0) m["internalEntity"] = std::to_string(AEntity);
  m["sendTo"] = AUser.User;
  m["sistema"] = std::to_string(AUser.InternalSystem);
  m["prefix-user"] = header("prefix-user");
  m["alias"] = header("alias");
  m["message"] = TReturnDefault::getReturn(true, Amessage);
  return m;
}

void sendMessage(const std::string& Amessage, const TRequestContent& Areq, TtypeMessage AtypeMessage,
                 bool AShowLog) {
  try {
    // The request is detached from a local copy, so the caller's Areq stays as it was.
    TRequestContent copy = Areq;
    copy.DetachRequest();
    const TWqDadosCompetencia context = getDadosCompetencia(RequestRef(copy));
    const TMessageUser user = MessageUserOf(context.Ftoken);
    const Json message = BuildClientMessage(Amessage, copy, AtypeMessage, user, context.Fentidade);
    if (AShowLog) log({"UpdateProtocol-info", Amessage});
    // The refusal is raised so that the catch below logs it like any other failure; the caller
    // gets no sign of it.
    if (!doWsMessage(message.dump())) throw std::runtime_error("Fila de mensagens cheia ou encerrada.");
  } catch (const std::exception& e) {
    log({"UpdateProtocol-wqSocket.SendMessage", std::string(e.what())});
  }
}

bool doWsMessage(const std::string& ABody) {
  // The text is copied into the job because ABody may be gone by the time a worker runs it.
  return WorkerPools::get(kSendPool, kSendPoolWorkers)->post([body = ABody] { sendJob(body); }, "doWsMessage");
}

std::optional<TSendParams> ToSendParams(const Json& AMessage) {
  if (!AMessage.is_object()) return std::nullopt;
  auto find = [&](const char* key) -> const Json* {
    auto it = AMessage.find(key);
    return it != AMessage.end() ? &*it : nullptr;
  };
  // The three numbered keys: their text as a whole number, 0 otherwise.
  auto numbered = [&](const char* key) -> std::optional<int32_t> {
    // A missing key and an unreadable value differ: without "variant" the whole message is
    // rejected, while "variant" holding abc becomes 0 and takes the default case.
    const Json* v = find(key);
    if (!v) return std::nullopt;
    return static_cast<int32_t>(parseInteger(textOf(*v)).value_or(0));
  };
  // Starts from the defaults of New; the optional keys below replace a default only when they are
  // present and usable.
  TSendParams p = TSendParams::New();
  auto variant = numbered("variant");
  auto process = numbered("typeProcess");
  auto type = numbered("typeMessage");
  if (!variant || !process || !type) return std::nullopt;
  p.VariantType = variantOf(*variant);
  p.TypeProcesso = processOf(*process);
  p.typeMessage = messageTypeOf(*type);
  if (const Json* v = find("prefix-user")) p.prefixUser = textOf(*v);
  if (const Json* v = find("sendTo")) p.sendTo = textOf(*v);
  if (const Json* v = find("sistema"))
    if (auto n = integerOf(*v)) p.codSystem = *n;
  // Accepts a JSON boolean or a text; " TRUE " counts as true and any other text as false. Other
  // types leave the default.
  if (const Json* v = find("armazena")) {
    if (v->is_boolean())
      p.armazena = v->get<bool>();
    else if (v->is_string())
      p.armazena = lowerAscii(trimAscii(v->get<std::string>())) == "true";
  }
  if (const Json* v = find("alias")) p.alias = textOf(*v);
  // Only an object becomes the body; a message given as plain text leaves the default body in
  // place.
  if (const Json* v = find("message"))
    if (v->is_object()) p.body = v->dump();
  if (const Json* v = find("internalEntity"))
    if (auto n = integerOf(*v)) p.InternalEntity = *n;
  return p;
}

// Setting "MessageHubUser": the user name of the hub's callback credential
// (shared with the hub's installation).
std::string HubUserName() { return Settings::get("MessageHubUser", "OMBRIAL_SOCKET"); }

std::string HubPassword(const std::string& AUser, const std::string& AYyyymmdd) {
  // Name and date are joined without a separator, and the hub must build its text the same way.
  return TLibFunctions::GetMD5(AUser + AYyyymmdd);
}

void Validate(web::Request& req, web::Response& res, web::Next next) {
  if (validCredential(req.header("Authorization"))) {
    // The route handler runs only through this call; returning without it ends the request with
    // the refusal below.
    next();
    return;
  }
  // Refused here: the route does not run and nothing else answers.
  res.send("Token Inválido, faça o login novamente.", 401);
}

void Registry() {
  auto& app = Horse();
  const std::string base = "api/v1/ombrial";
  app.post(web::joinRoute(base, "wsMessage"), wsMessage);
  // Validate is attached to this route alone because it checks the hub's credential, not a user's
  // token.
  app.addRoute("POST", web::joinRoute(base, "wsReceive"), {Validate}, wsReceive);
}

}  // namespace ov::TWebSocketMessage
