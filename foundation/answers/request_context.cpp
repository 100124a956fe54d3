/*
 * Works out the context a request runs in and copies a live request into plain maps that can be
 * read in its place. A live request's context is built once by buildLive, cached in the request's
 * storage and handed out by value; an entry cached without a verified identity is completed once a
 * verified token subject appears in that storage. A copied request has no such cache, so its
 * context is worked out from its headers at each call. User name and key come from a verified
 * token alone, while entity, period and origin are read from plain headers. The getRequest,
 * setRequest and clearRequest helpers reach query, headers and params of either kind through one
 * RequestRef.
 */
#include "foundation/answers/request_context.h"
#include "platform/core/ascii.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "foundation/answers/audit_gateway.h"
#include "foundation/database/connections.h"
#include "foundation/logging/redact.h"
#include "foundation/process/server_config.h"
#include "foundation/text/text_helpers.h"
#include "platform/core/json.h"
#include "platform/core/json_limits.h"

namespace ov {
namespace {

// A whole 32-bit number (blanks around allowed); nothing otherwise.
std::optional<int32_t> wholeNumber(std::string_view text) {
  text = trimView(text);
  // std::from_chars takes a leading minus but no plus, so the plus is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The parse must use up the whole text: "12a" stops at the "a" and gives nothing, and so does
  // 2147483648, which does not fit in 32 bits.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

int32_t numberOr(std::string_view text, int32_t def) { return wholeNumber(text).value_or(def); }

TAccessConnection accessKind(std::string_view text) {
  // Anything but an explicit acIntranet stays on the outside kind.
  return lowerAscii(trimView(text)) == "acintranet" ? acIntranet : acWeb;
}

// The identity a verified token carries.
struct VerifiedIdentity {
  // Zero or less means the token names no user; applyIdentity then turns to the header.
  int32_t id = 0;
  std::string user;
  std::string key;
};

// Whatever UserFromSubject throws becomes "no identity", which lets buildLive still try the
// Authorization header.
std::optional<VerifiedIdentity> fromSubject(const Json& subject) {
  try {
    TTokenUser u = TLibFunctionsDatabase::UserFromSubject(subject, true);
    return VerifiedIdentity{u.id, std::move(u.User), std::move(u.PassWord)};
  } catch (...) {
    return std::nullopt;
  }
}

// Through the installed verifier (signature, expiry); nothing when the token
// does not verify or no verifier is installed.
std::optional<VerifiedIdentity> fromVerifier(const std::string& authorization) {
  try {
    TTokenUser u = TLibFunctionsDatabase::GetUserInfo(authorization, true);
    return VerifiedIdentity{u.id, std::move(u.User), std::move(u.PassWord)};
  } catch (...) {
    return std::nullopt;
  }
}

// The token's id wins; the header "idusuario" is only heard from a caller
// whose verified token names no user of its own.
void applyIdentity(TWqDadosCompetencia& ctx, const VerifiedIdentity& who, std::string_view idHeader) {
  // Token id 7 with header "9" gives 7; token id 0 with header "9" gives 9, and with header "abc"
  // gives 0.
  ctx.Fidusuario = who.id > 0 ? who.id : numberOr(idHeader, 0);
  ctx.Fuser = who.user;
  ctx.Fkey = who.key;
}

// Entity 0 stands for a header that is missing, unreadable or zero, so this must run after
// Fentidade has been read.
void applyEntity(TWqDadosCompetencia& ctx) {
  if (ctx.Fentidade == 0) ctx.Fentidade = ServerConfig().EntityCode.load();
}

// What the storage keeps: the context and whether its identity came from a
// verified token, so a token verified later in the chain still reaches it.
struct CachedContext {
  TWqDadosCompetencia ctx;
  bool verified = false;
  // Kept because buildLive overwrites the request's own header; a later applyIdentity could no
  // longer find the caller's value there.
  std::string idHeader;  // "idusuario" as the caller sent it
};

// The live request's context; `verified` tells whether a verified token was
// found (storage or verifier).
CachedContext buildLive(web::Request& Req) {
  CachedContext out;
  TWqDadosCompetencia& ctx = out.ctx;
  // The root path gets an untouched context: no header is read or rewritten and no default entity
  // is filled in.
  if (Req.path == "/") return out;
  out.idHeader = Req.header("idusuario");
  const std::string& idHeader = out.idHeader;
  const std::string authorization = Req.header("authorization");
  std::optional<VerifiedIdentity> who;
  if (const Json* subject = Req.storage().get<Json>(TLibFunctionsDatabase::kVerifiedTokenSubject))
    who = fromSubject(*subject);
  // The token is recorded whether or not it verifies. The verifier is asked only when the storage
  // gave no identity.
  if (hasBearer(authorization)) {
    ctx.Ftoken = authorization;
    if (!who) who = fromVerifier(authorization);
  }
  // Without an identity Fidusuario keeps its initial value, and that value still replaces the
  // caller's header below.
  if (who) {
    applyIdentity(ctx, *who, idHeader);
    out.verified = true;
  }
  // Later readers of the header see the id the token carries, never a
  // value the caller wrote.
  Req.headers.set("idusuario", std::to_string(ctx.Fidusuario));
  ctx.Fcompetencia = numberOr(Req.header("competencia"), 0);
  ctx.Fexercicio = numberOr(Req.header("exercicio"), 0);
  ctx.Fentidade = numberOr(Req.header("entidade"), 0);
  ctx.FidSistemaOrigem = numberOr(Req.header("idsistemaorigem"), 1);
  ctx.FAccessConnection = accessKind(Req.header("AccessConnection"));
  applyEntity(ctx);
  return out;
}

// The order of the names decides which entry wins. The pointer leads into the map itself, so it
// holds only while that entry exists.
const std::string* findKey(const TRequestValue& d, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (auto it = d.find(n); it != d.end()) return &it->second;
  return nullptr;
}

// An absent key and an empty value look the same to the caller; numberOr gives its default for
// both.
std::string valueOf(const TRequestValue& d, const char* name) {
  auto it = d.find(name);
  return it == d.end() ? std::string() : it->second;
}

// ---- multipart ------------------------------------------------------------

std::string boundaryOf(std::string_view contentType) {
  // The search runs on a lower-cased copy, but the value is cut from the original because a
  // boundary is case-sensitive. For example, multipart/form-data; Boundary="AbC" gives AbC.
  const std::string lower = lowerAscii(contentType);
  auto at = lower.find("boundary=");
  if (at == std::string::npos) return {};
  std::string_view b = contentType.substr(at + 9);
  if (auto semi = b.find(';'); semi != std::string_view::npos) b = b.substr(0, semi);
  b = trimView(b);
  if (b.size() >= 2 && b.front() == '"' && b.back() == '"') b = b.substr(1, b.size() - 2);
  return std::string(b);
}

// The value of a parameter (name="x") of a Content-Disposition header line.
std::optional<std::string> dispositionParam(std::string_view line, std::string_view name) {
  const std::string lower = lowerAscii(line);
  size_t at = 0;
  while ((at = lower.find(name, at)) != std::string::npos) {
    // The match must start a parameter: looking for "name" in filename="a"; name="b" first hits
    // the end of "filename", is turned down because an "e" precedes it, and goes on to b. The name
    // passed in must be lower case, as the searched line is.
    const bool boundaryBefore = at == 0 || lower[at - 1] == ' ' || lower[at - 1] == ';' || lower[at - 1] == '\t';
    size_t p = at + name.size();
    if (boundaryBefore && p < line.size() && line[p] == '=') {
      ++p;
      if (p < line.size() && line[p] == '"') {
        auto end = line.find('"', p + 1);
        if (end == std::string_view::npos) return std::nullopt;
        return std::string(line.substr(p + 1, end - p - 1));
      }
      auto end = line.find(';', p);
      return std::string(trimView(line.substr(p, end == std::string_view::npos ? end : end - p)));
    }
    at = p;
  }
  return std::nullopt;
}

// The first plain field (no file name) of a multipart body as name=value.
std::optional<std::string> firstFormField(std::string_view body, std::string_view contentType) {
  const std::string boundary = boundaryOf(contentType);
  if (boundary.empty()) return std::nullopt;
  const std::string delimiter = "--" + boundary;
  size_t pos = body.find(delimiter);
  while (pos != std::string_view::npos) {
    pos += delimiter.size();
    // The two characters after a delimiter tell whether another part follows or the body ends.
    if (body.substr(pos, 2) == "--") return std::nullopt;  // closing delimiter
    if (body.substr(pos, 2) == "\r\n") pos += 2;
    const size_t headersEnd = body.find("\r\n\r\n", pos);
    if (headersEnd == std::string_view::npos) return std::nullopt;
    const size_t dataStart = headersEnd + 4;
    // The line break before the next delimiter belongs to the delimiter, not to the value. A part
    // with no delimiter after it counts as cut off and gives nothing.
    const size_t next = body.find("\r\n" + delimiter, dataStart);
    if (next == std::string_view::npos) return std::nullopt;
    std::optional<std::string> name;
    bool isFile = false;
    std::string_view headers = body.substr(pos, headersEnd - pos);
    while (!headers.empty()) {
      auto eol = headers.find("\r\n");
      std::string_view line = headers.substr(0, eol);
      if (lowerAscii(line).rfind("content-disposition:", 0) == 0) {
        name = dispositionParam(line, "name");
        // The parameter's presence is what counts: filename="" (a file input left blank) still
        // marks the part as a file.
        isFile = dispositionParam(line, "filename").has_value();
      }
      if (eol == std::string_view::npos) break;
      headers.remove_prefix(eol + 2);
    }
    if (name && !isFile) return *name + "=" + std::string(body.substr(dataStart, next - dataStart));
    // Steps over the line break only, so pos stands on the delimiter's first dash, and the top of
    // the loop then skips the whole delimiter.
    pos = next + 2;
  }
  return std::nullopt;
}

std::string copyBody(const web::Request& req) {
  try {
    if (lowerAscii(req.contentType()).rfind("multipart/form-data", 0) == 0) {
      auto field = firstFormField(req.body, req.contentType());
      // A form holding only files leaves an empty body, so file contents do not enter the copy.
      if (!field) return {};
      Json j;
      j["contentType"] = "multiPartForm";
      j["content"] = *field;
      // Form values can hold bytes that are not UTF-8; with the default handler dump would throw
      // on them, here they are replaced.
      return j.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    // A tree that was already parsed is written out again, which spares a second parse of the
    // text.
    if (req.jsonBody) return req.jsonBody->dump();
    // Other content types too: a body nested too deep, or too costly as a
    // tree, is kept as its text.
    Json parsed = parseJsonLimited(req.body);
    if (!parsed.is_discarded()) return parsed.dump();
    return req.body;
  } catch (...) {
    // A body that cannot be copied becomes empty, so the failure does not reach the code that
    // asked for the copy.
    return {};
  }
}

}  // namespace

namespace TMakeDadosCompetencia {

// Builds the context afresh, past the cache of getDadosCompetencia, and rewrites the "idusuario"
// header as buildLive does.
TWqDadosCompetencia wqDadosCompetencia(web::Request& Req) { return buildLive(Req).ctx; }

TWqDadosCompetencia WqDadosCompetenciaRequest(const TRequestContent& Req) {
  TWqDadosCompetencia ctx;
  const auto& h = Req.Fheader;
  const std::string idHeader = valueOf(h, "idusuario");
  // The lower-case spelling comes first because FillFromRequest stores its keys that way.
  const std::string* authorization = findKey(h, {"authorization", "AUTHORIZATION", "Authorization"});
  if (authorization && hasBearer(*authorization)) {
    ctx.Ftoken = *authorization;
    if (auto who = fromVerifier(*authorization)) {
      applyIdentity(ctx, *who, idHeader);
      // Remembered for RequestUserId calls that have no request at hand; buildLive does not store
      // it.
      LastRequestUserId.store(ctx.Fidusuario);
    }
  }
  ctx.Fcompetencia = numberOr(TLibFunctions::SomenteNumero(valueOf(h, "competencia")), 0);
  ctx.Fexercicio = numberOr(TLibFunctions::SomenteNumero(valueOf(h, "exercicio")), 0);
  ctx.Fentidade = numberOr(TLibFunctions::SomenteNumero(valueOf(h, "entidade")), 0);
  // Read as the live request reads them, so a copy answers what its request
  // answered.
  ctx.FidSistemaOrigem = numberOr(valueOf(h, "idsistemaorigem"), 1);
  ctx.FAccessConnection = accessKind(valueOf(h, "accessconnection"));
  applyEntity(ctx);
  return ctx;
}

}  // namespace TMakeDadosCompetencia

TWqDadosCompetencia getDadosCompetencia(RequestRef Req) {
  if (auto* copy = Req.copy()) return TMakeDadosCompetencia::WqDadosCompetenciaRequest(*copy);
  web::Request* live = Req.live();
  if (!live) return {};
  auto& storage = live->storage();
  // The pointer leads to the stored entry, so the changes below last for later calls. Only token
  // and identity are renewed; entity, period and origin stay as first read, even if the headers
  // have changed since.
  if (auto* cached = storage.get<CachedContext>(kDadosCompetenciaKey)) {
    if (!cached->verified) {
      // Built before the token check: take the identity it has verified since.
      if (const Json* subject = storage.get<Json>(TLibFunctionsDatabase::kVerifiedTokenSubject)) {
        if (auto who = fromSubject(*subject)) {
          const std::string authorization = live->header("authorization");
          if (hasBearer(authorization)) cached->ctx.Ftoken = authorization;
          applyIdentity(cached->ctx, *who, cached->idHeader);
          // From here on the identity is settled, and later calls return the entry as it is.
          cached->verified = true;
          live->headers.set("idusuario", std::to_string(cached->ctx.Fidusuario));
        }
      }
    }
    return cached->ctx;
  }
  CachedContext entry = buildLive(*live);
  // Taken before the entry is moved into the storage, since its contents cannot be relied on
  // afterwards.
  TWqDadosCompetencia result = entry.ctx;
  storage.set(kDadosCompetenciaKey, std::move(entry));
  return result;
}

// With an empty reference the answer is the id last stored in LastRequestUserId, whichever request
// that came from.
int32_t RequestUserId(RequestRef Req) {
  if (Req.empty()) return LastRequestUserId.load();
  return getDadosCompetencia(Req).Fidusuario;
}

// A null request gives a copy with nothing filled in but the flag.
std::unique_ptr<TRequestContent> newRequestContent(web::Request* AReq, bool AFreeHashCode) {
  auto copy = std::make_unique<TRequestContent>();
  copy->FFreeHashCode = AFreeHashCode;
  if (AReq) FillFromRequest(*copy, *AReq);
  return copy;
}

void FillFromRequest(TRequestContent& ACopy, web::Request& ARequest) {
  // This refers to the live request without keeping it alive, so a copy meant to outlast it has to
  // be detached first, as SendLogGw does before it queues a job.
  ACopy.FRequestReference = &ARequest;
  ACopy.FPathInfo = ARequest.path;
  ACopy.Fbody = copyBody(ARequest);
  ACopy.Fheader.clear();
  ACopy.Fquery.clear();
  ACopy.Fparams.clear();
  // Keys that differ only in case fall together here, and the last one read wins.
  for (const auto& [k, v] : ARequest.headers.entries()) ACopy.Fheader[lowerAscii(k)] = v;
  for (const auto& [k, v] : ARequest.query.entries()) ACopy.Fquery[lowerAscii(k)] = v;
  for (const auto& [k, v] : ARequest.params) ACopy.Fparams[lowerAscii(k)] = v;
  // Any other method, GET included, leaves this empty, and makeJob then records "POST".
  ACopy.FMethod.clear();
  if (ARequest.method == "PUT" || ARequest.method == "POST" || ARequest.method == "DELETE")
    ACopy.FMethod = ARequest.method;
  ACopy.FRota = ARequest.path;
  try {
    ACopy.FClienteIP = TLibFunctions::ClientIP(ARequest);
  } catch (...) {
    ACopy.FClienteIP.clear();
  }
}

// A null or empty map gives an empty text, not "{}". Masking has to come before the dump, as it
// works on the tree.
std::string ToJsonString(const TRequestValue* AValue) {
  if (!AValue || AValue->empty()) return {};
  Json j = Json::object();
  for (const auto& [k, v] : *AValue) j[k] = v;
  redactJson(j);
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace TLibFunctions {

// A false answer leaves AValue empty; a true answer with an empty AValue means the field is there
// but blank.
bool getRequest(RequestRef AReq, TTypeRequest AType, const std::string& AField, std::string& AValue) {
  AValue.clear();
  std::optional<std::string> found;
  if (auto* live = AReq.live()) {
    switch (AType) {
      case trQuery: found = live->query.tryGet(AField); break;
      case trHeader: found = live->headers.tryGet(AField); break;
      case trParams:
        if (auto it = live->params.find(AField); it != live->params.end()) found = it->second;
        break;
    }
  } else if (auto* copy = AReq.copy()) {
    const TRequestValue& d = AType == trQuery ? copy->Fquery : AType == trHeader ? copy->Fheader : copy->Fparams;
    if (auto it = d.find(AField); it != d.end()) found = it->second;
  }
  if (!found) return false;
  AValue = std::move(*found);
  return true;
}

// Changing a header does not rebuild a context that getDadosCompetencia has already cached. An
// empty reference changes nothing.
void setRequest(RequestRef AReq, TTypeRequest AType, const std::string& AField, const std::string& AValue) {
  if (auto* live = AReq.live()) {
    switch (AType) {
      case trQuery: {
        // A query may repeat a key, so the list is rebuilt: the first match takes the new value in
        // its place and further matches are dropped. Setting a to 9 in a=1&b=2&a=3 gives a=9&b=2;
        // an absent key is added at the end.
        web::QueryParams q;
        bool replaced = false;
        for (const auto& [k, v] : live->query.entries()) {
          if (k == AField) {
            if (!replaced) q.add(k, AValue);
            replaced = true;
          } else {
            q.add(k, v);
          }
        }
        if (!replaced) q.add(AField, AValue);
        live->query = std::move(q);
        break;
      }
      case trHeader: live->headers.set(AField, AValue); break;
      case trParams: live->params[AField] = AValue; break;
    }
  } else if (auto* copy = AReq.copy()) {
    TRequestValue& d = AType == trQuery ? copy->Fquery : AType == trHeader ? copy->Fheader : copy->Fparams;
    d[AField] = AValue;
  }
}

// Clearing the headers also removes "authorization" and "idusuario": a context cached earlier
// keeps its values, while one built afterwards finds neither.
void clearRequest(RequestRef AReq, TTypeRequest AType) {
  if (auto* live = AReq.live()) {
    switch (AType) {
      case trQuery: live->query = web::QueryParams(); break;
      case trHeader: live->headers = web::HeaderMap(); break;
      case trParams: live->params.clear(); break;
    }
  } else if (auto* copy = AReq.copy()) {
    TRequestValue& d = AType == trQuery ? copy->Fquery : AType == trHeader ? copy->Fheader : copy->Fparams;
    d.clear();
  }
}

}  // namespace TLibFunctions
}  // namespace ov
