/*
 * Talks to the SINTER web service: it keeps one process-wide set of credentials, obtains an access
 * token with them and sends the property requests. Configure must run first, because requests use
 * the base address and credentials it stored. Each public call builds a path and goes through
 * DoRequest, which asks GetToken for a cached or new token. One mutex guards the shared state and
 * is held only for short reads and writes, while a second lets a single token request run at a
 * time. Missing settings and failed authentication surface as exceptions; HTTP statuses of the
 * property calls are returned for the caller to judge.
 */
#include "integrations/cadastre/sinter_service.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "foundation/logging/logs.h"
#include "foundation/peers/json_transport.h"
#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "foundation/text/sql_literals.h"
#include "platform/core/json_limits.h"

namespace ov {

namespace {

constexpr const char* kServicoSemCredenciais =
    "[TSinterService] Credenciais do SINTER nao configuradas. Configure em Arquivo > Entidade > Credenciais Sinter.";
constexpr const char* kSemUrlProducao =
    "[TSinterService] Nao existe URL do SINTER definida para o ambiente de PRODUCAO. Este ombrial esta rodando com "
    "Ambiente=0 (producao) no Rerazera.ini; para homologar, use Ambiente=1.";
constexpr const char* kSemUrlHomologacao =
    "[TSinterService] Nao existe URL do SINTER definida para o ambiente de HOMOLOGACAO. Defina a configuracao "
    "SinterTestAddress.";
// Set on the token request and on each API request separately, so a call that first has to fetch a
// token uses it twice.
constexpr int32_t kTimeOut = 30000;

// Everything the service remembers between calls. The mutex covers all the other members,
// including the clock, so read or write them only while holding it.
struct Estado {
  std::mutex mutex;
  std::string clientId, clientSecret, ibge, base;
  std::string token;
  std::chrono::system_clock::time_point expira{};
  TSinterService::Clock clock;
};

// Built on first use, which C++ makes thread-safe, so there is no dependence on the initialisation
// order of other globals.
Estado& estado() {
  static Estado e;
  return e;
}

// One token request at a time.
std::mutex& travaToken() {
  // Take this lock before the state mutex, as GetToken does. Taking them in the opposite order
  // elsewhere could deadlock.
  static std::mutex m;
  return m;
}

// The caller holds the state mutex. An injected clock therefore runs under that lock and must not
// call back into TSinterService, whose methods lock the same non-recursive mutex.
std::chrono::system_clock::time_point agora(const Estado& e) {
  return e.clock ? e.clock() : std::chrono::system_clock::now();
}

// The caller holds the state mutex. The comparison is strict: a token whose expiry equals the
// current time is already refused.
bool validoTravado(const Estado& e) { return !e.token.empty() && e.expira > agora(e); }

bool vazio(std::string_view s) { return TLibFunctions::TrimView(s).empty(); }

// A value made only of blanks counts as missing. The base address is not part of this test;
// pedirToken checks it separately.
bool configuradoTravado(const Estado& e) { return !vazio(e.clientId) && !vazio(e.clientSecret) && !vazio(e.ibge); }

// Encodes byte by byte, keeping ASCII letters, digits and the characters in livres. With
// maisParaBranco, "a b&c" becomes "a+b%26c"; without it, "a%20b%26c". A UTF-8 letter turns into
// one escape per byte, so "é" gives "%C3%A9".
std::string percent(std::string_view v, std::string_view livres, bool maisParaBranco) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(v.size());
  for (const char ch : v) {
    // Where char is signed, bytes from 0x80 up are negative and would index outside kHex below;
    // the unsigned value avoids that.
    const auto c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || (c < 0x80 && livres.find(static_cast<char>(c)) != std::string_view::npos)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && maisParaBranco) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Accepts the lifetime as an integer, a float cut to whole seconds, or numeric text, and takes 60
// when it is absent or null. Anything else throws.
int64_t expiresIn(const Json& j) {
  auto it = j.find("expires_in");
  if (it == j.end() || it->is_null()) return 60;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) return static_cast<int64_t>(it->get<double>());
  if (it->is_string()) {
    int64_t n = 0;
    if (TLibFunctions::TryParseInt64(it->get_ref<const std::string&>(), n)) return n;
  }
  throw std::runtime_error("[TSinterService] Resposta de autenticacao invalida.");
}

// The token request itself; the caller holds the token lock.
std::string pedirToken() {
  Estado& e = estado();
  std::string id, segredo, base;
  {
    // Copies the settings and releases the lock before the network call, so other threads are not
    // held up and Configure can run meanwhile.
    std::lock_guard lock(e.mutex);
    if (!configuradoTravado(e)) throw std::runtime_error(kServicoSemCredenciais);
    id = e.clientId;
    segredo = e.clientSecret;
    base = e.base;
  }
  if (vazio(base))
    throw std::runtime_error(TSinterService::Ambiente() == TSinterAmbiente::saProducao ? kSemUrlProducao
                                                                                       : kSemUrlHomologacao);
  TRecSendRequest p;
  p.TipoRequisicao = TTipoRequisicao::trPost;
  p.BaseURL = base;
  p.EndPoint = "/v1/keycloak/oidc/token";
  p.Body = "grant_type=client_credentials&client_id=";
  p.Body += sinter::FormEncode(id);
  p.Body += "&client_secret=";
  p.Body += sinter::FormEncode(segredo);
  p.ContentType = "application/x-www-form-urlencoded";
  p.TerminarComBarra = false;
  p.TimeOut = kTimeOut;
  // Never logged: the body carries the secret.
  const TRecResponse r = TLibFunctions::sendRequest(p, false);
  if (r.StatusCode != 200 && r.StatusCode != 201)
    throw std::runtime_error("[TSinterService] Falha ao autenticar no SINTER: HTTP " + std::to_string(r.StatusCode) +
                             " - " + r.Content);
  const Json j = parseJsonLimited(r.Content);
  if (j.is_discarded() || !j.is_object()) throw std::runtime_error("[TSinterService] Resposta de autenticacao invalida.");
  std::string token;
  // A null token counts as missing, and a value that is not text is kept as its JSON form.
  if (auto it = j.find("access_token"); it != j.end() && !it->is_null())
    token = it->is_string() ? it->get<std::string>() : it->dump();
  std::lock_guard lock(e.mutex);
  if (token.empty()) {
    e.token.clear();
    e.expira = {};
    throw std::runtime_error("[TSinterService] Resposta de autenticacao sem \"access_token\".");
  }
  // Retires the token 5 seconds early so it does not run out on the way, with a floor of 5: an
  // answer of 300 is cached for 295 seconds, one of 8 for 5.
  const int64_t segundos = std::max<int64_t>(expiresIn(j) - 5, 5);
  // Credentials changed while the request ran: the answer belongs to the old ones.
  if (e.clientId == id && e.clientSecret == segredo) {
    e.token = token;
    e.expira = agora(e) + std::chrono::seconds(segundos);
  }
  return token;
}

}  // namespace

namespace sinter {
std::string FormEncode(std::string_view v) { return percent(v, "@!$'()*-._", true); }
// A slash is not among the kept characters, so "12/3" becomes "12%2F3" and stays one path segment.
std::string PathSegment(std::string_view v) { return percent(v, "-._~", false); }
}  // namespace sinter

// Only the value 1 selects homologation; any other number means production.
TSinterAmbiente TSinterService::Ambiente() {
  return ServerConfig().Ambiente.load() == 1 ? TSinterAmbiente::saHomologacao : TSinterAmbiente::saProducao;
}

// Reads the setting on each call and trims it; the result is empty when nothing is set. Requests
// use the copy stored by Configure, so a changed address takes effect at the next Configure.
std::string TSinterService::UrlBase() {
  const std::string v =
      Settings::get(Ambiente() == TSinterAmbiente::saProducao ? "SinterAddress" : "SinterTestAddress", "");
  return std::string(TLibFunctions::TrimView(v));
}

std::string TSinterService::AmbienteNome() {
  return Ambiente() == TSinterAmbiente::saProducao ? "PRODUCAO" : "HOMOLOGACAO";
}

void TSinterService::Configure(const std::string& AClientId, const std::string& AClientSecret,
                               const std::string& ACodigoIbge) {
  const std::string base = UrlBase();
  Estado& e = estado();
  std::lock_guard lock(e.mutex);
  // Calling again with the same three values keeps the cached token, so repeated configuration
  // does not force a new login.
  const bool mudou = e.clientId != AClientId || e.clientSecret != AClientSecret || e.ibge != ACodigoIbge;
  e.clientId = AClientId;
  e.clientSecret = AClientSecret;
  e.ibge = ACodigoIbge;
  e.base = base;
  if (mudou) {
    e.token.clear();
    e.expira = {};
  }
}

bool TSinterService::IsConfigured() {
  Estado& e = estado();
  std::lock_guard lock(e.mutex);
  return configuradoTravado(e);
}

bool TSinterService::IsTokenValido() {
  Estado& e = estado();
  std::lock_guard lock(e.mutex);
  return validoTravado(e);
}

// Checks the cache twice, before and after waiting for the request lock, so callers arriving
// together on an expired token share the first one's result.
std::string TSinterService::GetToken() {
  Estado& e = estado();
  {
    std::lock_guard lock(e.mutex);
    if (validoTravado(e)) return e.token;
  }
  std::lock_guard pedido(travaToken());
  {
    // A request that ran while this caller waited may have brought one.
    std::lock_guard lock(e.mutex);
    if (validoTravado(e)) return e.token;
  }
  return pedirToken();
}

// Turns an authentication failure into a message. A token still valid in the cache is enough, with
// no new request; Configure drops it when a credential changes.
bool TSinterService::ConferirCredencial(std::string& AMensagem) {
  AMensagem.clear();
  try {
    GetToken();
  } catch (const std::exception& ex) {
    AMensagem = ex.what();
    return false;
  }
  AMensagem = "Credenciais validas. Ambiente do servidor: " + AmbienteNome() + ".";
  return true;
}

TRecResponse TSinterService::DoRequest(TTipoRequisicao AMetodo, const std::string& AEndPoint,
                                       const std::string& ABody, bool AComToken) {
  TRecSendRequest p;
  p.TipoRequisicao = AMetodo;
  {
    // This scope must close before GetToken, which locks the same mutex.
    Estado& e = estado();
    std::lock_guard lock(e.mutex);
    p.BaseURL = e.base;
  }
  p.EndPoint = AEndPoint;
  p.Body = ABody;
  p.ContentType = "application/json";
  p.TerminarComBarra = false;
  p.TimeOut = kTimeOut;
  // May throw when no token can be obtained, in which case the request is not sent.
  if (AComToken) p.Token = "Bearer " + GetToken();
  const bool mostrar = ServerConfig().ShowLogs.load();
  TRecResponse r = TLibFunctions::sendRequest(p, mostrar);
  TLibFunctions::PrintLogs(
      Tlogs{"[TSinterService.DoRequest]", AEndPoint, "HTTP " + std::to_string(r.StatusCode), r.Content}, mostrar);
  return r;
}

namespace {
// Returns a copy already escaped for a path and frees the mutex before DoRequest needs it.
std::string ibge() {
  Estado& e = estado();
  std::lock_guard lock(e.mutex);
  return sinter::PathSegment(e.ibge);
}
}  // namespace

TRecResponse TSinterService::IncluirImovel(const Json& ABody) {
  return DoRequest(TTipoRequisicao::trPost, "/api/v1/" + ibge() + "/ui", ToTransportJson(ABody), true);
}

TRecResponse TSinterService::AlterarImovel(const std::string& ACib, const Json& ABody) {
  return DoRequest(TTipoRequisicao::trPut, "/api/v1/" + ibge() + "/ui/" + sinter::PathSegment(ACib),
                   ToTransportJson(ABody), true);
}

// The path names no property, so the body has to identify the one to deactivate.
TRecResponse TSinterService::DesativarImovel(const Json& ABody) {
  return DoRequest(TTipoRequisicao::trPut, "/api/v1/" + ibge() + "/ui/desativacao", ToTransportJson(ABody), true);
}

// The only property path without the municipality code; the CIB alone selects the property.
TRecResponse TSinterService::ConsultarPorCib(const std::string& ACib) {
  return DoRequest(TTipoRequisicao::trGet, "/api/v1/ui/" + sinter::PathSegment(ACib), "", true);
}

TRecResponse TSinterService::ConsultarPorInscricao(const std::string& AInscricao) {
  return DoRequest(TTipoRequisicao::trGet, "/api/v1/" + ibge() + "/ui/" + sinter::PathSegment(AInscricao), "", true);
}

// An empty clock brings back the system clock. An expiry already stored is not recalculated.
void TSinterService::setClock(Clock AClock) {
  Estado& e = estado();
  std::lock_guard lock(e.mutex);
  e.clock = std::move(AClock);
}

// Leaves an injected clock in place. A token request still running will not fill the cache
// afterwards, since its credentials no longer match the cleared ones.
void TSinterService::Reset() {
  Estado& e = estado();
  std::lock_guard lock(e.mutex);
  e.clientId.clear();
  e.clientSecret.clear();
  e.ibge.clear();
  e.base.clear();
  e.token.clear();
  e.expira = {};
}

}  // namespace ov
