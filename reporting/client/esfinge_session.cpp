// The login to the reporting service, the authenticated call and what an
// accepted submission leaves behind.
#include "reporting/client/esfinge_session.h"

#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "foundation/answers/audit_gateway.h"
#include "foundation/answers/request_context.h"
#include "foundation/database/connections.h"
#include "foundation/logging/logs.h"
#include "foundation/peers/central_server.h"
#include "foundation/peers/outside_peers.h"
#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "foundation/text/hashes.h"
#include "foundation/text/sql_literals.h"
#include "platform/core/datetime.h"
#include "platform/core/json_limits.h"
#include "platform/web/url_codec.h"
#include "reporting/client/esfinge_config.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using TLibFunctions::TrimView;

// The tags name the controller's entry points although the work sits in free functions:
// authenticate logs under doAuth's tag, exchange logs accepted answers under response's, and
// sendFailed logs under send's.
const std::string kTagDoAuth = "[TEsfingeConfigControllerClass.doAuth]";
const std::string kTagSend = "[TEsfingeConfigControllerClass.send]";
const std::string kTagResponse = "[TEsfingeConfigControllerClass.response]";
const std::string kTagAuth = "[TEsfingeConfigControllerClass.Auth]";
constexpr const char* kAuthFailed = "Não foi possível autenticar no sistema Esfinge";
constexpr const char* kAuditModule = "ESFINGE";

// One record per process, and the mutex guards the other three members. An empty clock means the
// system clock.
struct SessionState {
  std::mutex mutex;
  EsfingeLogin login;
  std::function<EsfingeClock::time_point()> clock;
  IConnectionPtr connection;
};

// A function-local static is built on first use, and the language makes that thread-safe, so the
// state does not depend on the order in which source files initialise their globals.
SessionState& state() {
  static SessionState s;
  return s;
}

// Applies to calls made through exchange. The login is stricter and takes 200 alone.
bool accepted(int32_t AStatus) { return AStatus == 200 || AStatus == 201; }

// The unit a request names: its route parameter "codigo_ug", "codigoUG" or
// "codigoug" (a copy holds its keys lower-cased, so only two can match there).
std::string unitOf(RequestRef ARequest) {
  std::string unit;
  for (const char* name : {"codigo_ug", "codigoUG", "codigoug"})
    if (TLibFunctions::getRequest(ARequest, trParams, name, unit)) return unit;
  // Empty is a valid result here: exchange falls back on the unit of the last login, while doAuth
  // passes it on and unitNumber turns it down.
  return {};
}

// Carries both halves of a login: doAuth hands the service's whole answer to its caller, while
// exchange needs the key and token kind it has just obtained without reading the shared state
// again.
struct TLoginResult {
  Json answer;
  EsfingeLogin login;
};

// One login attempt for a unit. Every failure is logged under the login's
// tag and leaves the session without a key.
TLoginResult authenticate(const std::string& AUnit) {
  // Taken before the request goes out, so the key's age counts from the start of the login and a
  // slow answer cannot stretch its two hours.
  const EsfingeClock::time_point started = EsfingeSession::now();
  try {
    const auto code = esfinge_detail::unitNumber(AUnit);
    if (!code) throw std::runtime_error(esfinge_detail::kConfigNotFound);
    // Declared outside the block so that the row outlives the DAO. The DAO is gone before the
    // login is sent, which may wait as long as an hour.
    std::unique_ptr<TEsfingeConfigModelClass> row;
    {
      TEsfingeConfigDAOClass dao;
      dao.setObjectcs(nullptr, TLibFunctionsDatabase::newConnection(), RequestRef());
      row = dao.findByCodUg(*code);
    }
    if (!row) throw std::runtime_error(esfinge_detail::kConfigNotFound);

    const int ambiente = ServerConfig().Ambiente;
    TRecSendRequest p;
    p.TipoRequisicao = TTipoRequisicao::trPost;
    p.BaseURL = esfinge_detail::requireBaseURL(ambiente);
    p.EndPoint = esfinge_detail::kLoginEndPoint;
    p.TerminarComBarra = false;
    p.EncodeHeader = false;
    p.TimeOut = esfinge_detail::kLoginTimeOut;
    p.getHeader().push_back("codigoAcesso=" + esfinge_detail::requireSetting("ReportingServiceAccessCode"));
    p.getHeader().push_back("senha=" + esfinge_detail::requireSetting("ReportingServicePassword"));
    // The unit goes out as the request wrote it, leading zeros included. Its number serves only to
    // find the configuration row.
    p.getQuery().push_back("codigoUg=" + web::percentEncode(AUnit));
    const auto token =
        esfinge_detail::loginToken(ambiente, row->Fambiente, row->Ftoken_homologacao, row->Ftoken_producao);
    // Only an absent token drops the parameter. An empty configured token is still sent, as an
    // empty value.
    if (token.token) p.getQuery().push_back("tokenAmbiente=" + web::percentEncode(*token.token));

    const TRecResponse answer = TLibFunctions::sendRequest(p, true);
    if (answer.StatusCode != 200) throw std::runtime_error(std::to_string(answer.StatusCode) + " - " + answer.Content);
    Json parsed = parseJsonLimited(answer.Content);
    if (parsed.is_discarded() || !parsed.is_object())
      throw std::runtime_error("A resposta do login do e-Sfinge não é um objeto JSON");

    TLoginResult r;
    auto chave = parsed.find("chave");
    // An answer without a text "chave" still counts as a login, but with an empty key. The next
    // exchange finds no key in the snapshot and logs in again.
    if (chave != parsed.end() && chave->is_string()) r.login.key = chave->get<std::string>();
    r.login.unit = AUnit;
    r.login.time = started;
    r.login.tokenKind = token.kind;
    r.answer = std::move(parsed);
    // Published only once the record is complete, so other threads see either the previous login
    // or all of this one.
    EsfingeSession::loggedIn(r.login);
    return r;
  } catch (const std::exception& e) {
    // The key goes whichever unit failed: a failed login for one unit also ends the key held for
    // another, whose next call then logs in afresh.
    EsfingeSession::forgetKey();
    TLibFunctions::PrintLogs(Tlogs{kTagDoAuth, std::string(e.what())}, ServerConfig().ShowLogs);
    throw std::runtime_error(e.what());
  }
}

// Chooses the overload by what the reference still holds: the live request, a copy of it, or an
// empty content when there is neither, so a call without a request is audited too.
void audit(RequestRef ARequest, const TRecSendRequest& AParams, const std::string& AContent, int32_t AStatus) {
  if (auto* live = ARequest.live())
    TLibFunctions::SendLogGw(*live, AParams, AContent, AStatus, kAuditModule);
  else if (auto* copy = ARequest.copy())
    TLibFunctions::SendLogGw(*copy, AParams, AContent, AStatus, kAuditModule);
  else
    TLibFunctions::SendLogGw(TRequestContent(), AParams, AContent, AStatus, kAuditModule);
}

// Whether `inner` lies strictly below `folder` (both canonical).
bool below(const fs::path& folder, const fs::path& inner) {
  // Compares whole path components, not text: with folder "/srv/repo", "/srv/repo/a.pdf" passes,
  // while "/srv/repo2/a.pdf" fails at "repo2".
  auto f = folder.begin();
  auto i = inner.begin();
  for (; f != folder.end(); ++f, ++i) {
    if (f->empty()) continue;  // the trailing "" of "dir/"
    if (i == inner.end() || *f != *i) return false;
  }
  // Something must remain after the folder's own components, so the folder itself does not count
  // as below.
  return i != inner.end();
}

}  // namespace

// ---------------------------------------------------------------- state

EsfingeLogin EsfingeSession::current() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Returns a copy, made before the guard releases the lock. The caller may change it freely, as
  // exchange does when it clears an outdated key.
  return s.login;
}

void EsfingeSession::loggedIn(const EsfingeLogin& ALogin) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.login = ALogin;
}

void EsfingeSession::forgetKey() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Unit, time and token kind stay as the last successful login left them. The unit that failed is
  // not recorded.
  s.login.key.clear();
}

void EsfingeSession::clear() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Resets the login and, below, the connection. A clock put in place with setClock stays.
  s.login = EsfingeLogin();
  s.connection.reset();
}

EsfingeClock::time_point EsfingeSession::now() {
  auto& s = state();
  // The clock is copied under the lock and called after it is released, so a clock function that
  // itself uses EsfingeSession cannot block on this non-recursive mutex.
  std::function<EsfingeClock::time_point()> clock;
  {
    std::lock_guard lock(s.mutex);
    clock = s.clock;
  }
  return clock ? clock() : EsfingeClock::now();
}

void EsfingeSession::setClock(std::function<EsfingeClock::time_point()> AClock) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.clock = std::move(AClock);
}

void EsfingeSession::setConnection(IConnectionPtr AConnection) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.connection = std::move(AConnection);
}

IConnectionPtr EsfingeSession::connection() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.connection;
}

// ---------------------------------------------------------------- rules

namespace esfinge_detail {

bool loginExpired(EsfingeClock::time_point ALogin, EsfingeClock::time_point ANow) {
  // The distance is taken without its sign, so a system clock set back by hours also ends the
  // login instead of prolonging it.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ANow - ALogin).count();
  // Whole hours by integer division: 7,199,999 ms gives 1 and the key still serves, 7,200,000 ms
  // gives 2 and it has expired.
  return (ms < 0 ? -ms : ms) / 3600000 >= 2;
}

std::optional<int32_t> unitNumber(std::string_view AUnit) {
  // Ten digits are enough for the largest int32_t, 2147483647, and keep the sum below far inside
  // int64_t. The limit counts characters, so leading zeros use it up too.
  if (AUnit.empty() || AUnit.size() > 10) return std::nullopt;
  int64_t n = 0;
  for (char c : AUnit) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  // Ten digits can still be too large: "2147483647" passes, "2147483648" names no unit. "0042"
  // gives 42.
  if (n > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(n);
}

TLoginToken loginToken(int AServerAmbiente, int32_t ARowAmbiente, const std::string& ATokenHomologacao,
                       const std::string& ATokenProducao) {
  // Environment 0 lets the unit's row decide: 1 takes the homologation token with kind 1, anything
  // else the production token with kind 2. Environment 1 ignores the row and takes the
  // homologation token. Other values yield no token, though authenticate has already raised for
  // them in requireBaseURL.
  switch (AServerAmbiente) {
    case 0: return ARowAmbiente == 1 ? TLoginToken{ATokenHomologacao, 1} : TLoginToken{ATokenProducao, 2};
    case 1: return {ATokenHomologacao, 1};
    default: return {std::nullopt, 1};
  }
}

const char* baseURLSetting(int AAmbiente) {
  switch (AAmbiente) {
    case 0: return "ReportingServiceAddress";
    case 1: return "ReportingServiceTestAddress";
    default: return nullptr;
  }
}

std::string requireBaseURL(int AAmbiente) {
  const char* key = baseURLSetting(AAmbiente);
  if (!key) throw std::runtime_error("Nenhum endereço do e-Sfinge para o Ambiente " + std::to_string(AAmbiente));
  std::string value = Settings::get(key, "");
  // An address that names no host ("https://") is as good as none.
  if (!OutsidePeer::namesHost(value)) throw std::runtime_error(std::string(key) + " não configurado");
  return value;
}

std::string requireSetting(const std::string& AKey) {
  std::string value = Settings::get(AKey, "");
  // The message names the setting and not its content, since authenticate writes it to the log.
  if (value.empty()) throw std::runtime_error(AKey + " não configurado");
  return value;
}

TRecSendRequest prepare(const TRecSendRequest& AParams, const std::string& ABaseURL, const std::string& AKey) {
  // Works on a copy, so the caller's description stays as it was and exchange can prepare it a
  // second time with a new key.
  TRecSendRequest p = AParams;
  // Raises short time-outs only: 30000 becomes 600000, while 900000 stays.
  if (p.TimeOut < kMinTimeOut) p.TimeOut = kMinTimeOut;
  p.BaseURL = ABaseURL;
  p.EncodeHeader = false;
  auto& headers = p.getHeader();
  // Compares the trimmed name before "=" without regard to case, so "auth_token = x" goes as well.
  // A line without "=" is compared whole. Removing first leaves at most one key header after the
  // push below.
  std::erase_if(headers, [](const std::string& line) {
    return TLibRtti::iequalsAscii(TrimView(std::string_view(line).substr(0, line.find('='))), "AUTH_TOKEN");
  });
  if (!TrimView(AKey).empty()) headers.push_back("AUTH_TOKEN=" + AKey);
  return p;
}

std::string reshapeRefusal(const std::string& AContent) {
  Json o = parseJsonLimited(AContent);
  if (o.is_discarded() || !o.is_object()) return AContent;
  // Yields a copy of a text member, or nothing when it is missing or of another type. The copy
  // matters because the steps below erase the member they have just read.
  auto text = [&o](const char* name) -> std::optional<std::string> {
    auto it = o.find(name);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto dropArquivo = [](Json& holder) {
    if (holder.is_object()) holder.erase("arquivo");
  };

  // The error text is folded in before the prefix is added, so the prefix covers both: "mensagem"
  // "A" with "objetoErro" "B" becomes "A\r\nB" here and "[TCE] A\r\nB" in the next step.
  if (auto objeto = text("objetoErro")) {
    std::string m = text("mensagem").value_or("");
    o.erase("mensagem");
    o["mensagem"] = m + (m.empty() ? "" : "\r\n") + *objeto;
    o.erase("objetoErro");
  }
  if (auto m = text("mensagem")) {
    o.erase("mensagem");
    o["mensagem"] = "[TCE] " + *m;
  }
  if (auto error = text("error")) {
    std::string m = text("mensagem").value_or("");
    o.erase("mensagem");
    o["mensagem"] = "[TCE] " + *error + " " + m;
  }
  // A text "objetoErro" is already gone by now. What is left is of another type, and only an
  // object can hold an "arquivo" to drop.
  if (auto it = o.find("objetoErro"); it != o.end()) dropArquivo(*it);
  if (auto erros = o.find("erros"); erros != o.end() && erros->is_array()) {
    for (auto& item : *erros) {
      if (!item.is_object()) continue;
      auto objeto = item.find("objetoErro");
      if (objeto == item.end() || !objeto->is_object()) continue;
      dropArquivo(*objeto);
      // Documents sit one level deeper, in a list inside the error object, and each may echo the
      // content that was sent.
      if (auto docs = objeto->find("documentos"); docs != objeto->end() && docs->is_array())
        for (auto& d : *docs) dropArquivo(d);
    }
  }
  // The replace handler puts a substitute character in place of invalid UTF-8. The default would
  // throw, and the refusal's text would be lost to an encoding error.
  return o.dump(-1, ' ', false, Json::error_handler_t::replace);
}

TAccepted exchange(RequestRef ARequest, const TRecSendRequest& AParams, bool AShowBody) {
  // Fetched first, so that a missing address raises before any login is attempted.
  const std::string baseURL = requireBaseURL(ServerConfig().Ambiente);
  EsfingeLogin login = EsfingeSession::current();
  std::string unit = unitOf(ARequest);
  if (unit.empty()) unit = login.unit;  // routes that name no unit use the current login's
  // A call to the login address itself needs neither a unit nor a key, so it skips the login made
  // in advance.
  if (AParams.EndPoint != kLoginEndPoint) {
    if (unit.empty()) throw std::runtime_error(kConfigNotFound);
    // Units are compared as text, so "1" and "01" count as different and cause a new login.
    // Clearing touches this snapshot only; the shared key remains for other callers.
    if (unit != login.unit || loginExpired(login.time, EsfingeSession::now())) login.key.clear();
    if (TrimView(login.key).empty()) {
      // One retry. The first failure has already been logged by authenticate, and the second one
      // reaches the caller.
      try {
        login = authenticate(unit).login;
      } catch (const std::exception&) {
        login = authenticate(unit).login;
      }
    }
  }

  TRecSendRequest outgoing = prepare(AParams, baseURL, login.key);
  TRecResponse answer = TLibFunctions::sendRequest(outgoing, AShowBody);
  bool showBody = AShowBody;
  if (answer.StatusCode == 401) {
    // A key the service no longer takes (or another unit's): one fresh login
    // and one resend, with no audit record for the refused call.
    login = authenticate(unit).login;
    // Starts again from AParams rather than from the refused description, with the key of the
    // login just made.
    outgoing = prepare(AParams, baseURL, login.key);
    answer = TLibFunctions::sendRequest(outgoing, true);
    // The resend is shown whatever the caller asked for, so its answer is logged below as well.
    showBody = true;
    if (!accepted(answer.StatusCode)) throw std::runtime_error(answer.Content);
  }
  if (!accepted(answer.StatusCode)) {
    // The audit gets the service's answer as it came; only the raised message is reshaped.
    audit(ARequest, outgoing, answer.Content, answer.StatusCode);
    throw std::runtime_error(reshapeRefusal(answer.Content));
  }
  if (showBody) TLibFunctions::PrintLogs(Tlogs{kTagResponse, answer.Content}, ServerConfig().ShowLogs);
  audit(ARequest, outgoing, answer.Content, answer.StatusCode);
  // The content is moved out, so logging and auditing have to come first. The token kind is that
  // of the login that carried this call, even if another thread has logged in since.
  return {std::move(answer.Content), login.tokenKind};
}

// Does not return: it logs the failure and raises it again as a runtime_error with the same text,
// whatever its type was.
void sendFailed(const std::exception& AError) {
  TLibFunctions::PrintLogs(Tlogs{kTagSend, std::string(AError.what())}, ServerConfig().ShowLogs);
  throw std::runtime_error(AError.what());
}

}  // namespace esfinge_detail

// ---------------------------------------------------------------- controller

Json TEsfingeConfigControllerClass::doAuth(RequestRef ARequest) { return doAuth(ARequest, unitOf(ARequest)); }

// Logs in even when the session still holds a valid key, and the new login then replaces it for
// the whole process. The request itself is not used.
Json TEsfingeConfigControllerClass::doAuth(RequestRef, const std::string& AUnit) {
  return authenticate(AUnit).answer;
}

// Unlike requireBaseURL this does not raise: an environment without an address, or an unset
// setting, gives an empty string.
std::string TEsfingeConfigControllerClass::getBaseURL() {
  const char* key = esfinge_detail::baseURLSetting(ServerConfig().Ambiente);
  return key ? Settings::get(key, "") : std::string();
}

void TEsfingeConfigControllerClass::saveRemessa(RequestRef ARequest, TEsfingeRetorno* AItem, int32_t ATokenKind) {
  // Without a positive submission number there is nothing to record, and the item's
  // FIdControleInterno is left untouched.
  if (!AItem || AItem->FIdRemessaOnline <= 0) return;
  TEsfingeRemessaModelClass remessa;
  remessa.Fid_remessa_online = AItem->FIdRemessaOnline;
  remessa.Fws_protocolo = AItem->FCodigoRegistroInformacao;
  // The reception time is this server's local time at saving, not a time reported by the service.
  remessa.Fws_data_recepcao = formatDateTime(nowLocal());
  remessa.Fws_usuario = getDadosCompetencia(ARequest).Fidusuario;
  remessa.Fambiente = ATokenKind;
  TEsfingeRemessaDAOClass dao;
  dao.setObjectcs(&remessa, TLibFunctionsDatabase::newConnection(), ARequest);
  dao.doSave();
  // Read only after doSave, since Fid starts at zero and is the row's key.
  AItem->FIdControleInterno = remessa.Fid;
}

std::string TEsfingeConfigControllerClass::FileToBase64(const std::string& Afile) {
  return FileToBase64(TWqServer::pathRepositorio(), Afile);
}

std::string TEsfingeConfigControllerClass::FileToBase64(const std::string& AFolder, const std::string& Afile) {
  // One message for every refusal, so the caller learns nothing about which check failed or
  // whether the file exists.
  const auto invalid = [] { return std::runtime_error(esfinge_detail::kArquivoInvalido); };
  std::string name(TrimView(Afile));
  std::string folder(TrimView(AFolder));
  // An embedded NUL is turned down because system calls would end the path there and open another
  // name than the one checked.
  if (name.empty() || folder.empty() || name.find('\0') != std::string::npos) throw invalid();
  // Backslashes become slashes before the path is split. Otherwise "a\\..\\b" would be a single
  // component on systems that separate with "/", and the ".." check would miss it.
  for (char& c : name)
    if (c == '\\') c = '/';
  for (char& c : folder)
    if (c == '\\') c = '/';
  const fs::path relative(name);
  for (const auto& part : relative)
    if (part == "..") throw invalid();
  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) throw invalid();
  // An absolute name is taken as it stands, a relative one under the root. Symbolic links are
  // resolved here, so a link inside the folder that leads out of it fails the check in below.
  const fs::path file = fs::weakly_canonical(relative.is_absolute() ? relative : root / relative, ec);
  if (ec || !below(root, file) || !fs::is_regular_file(file, ec)) throw invalid();
  return TLibFunctions::EncodeBase64Arquivo(file.string());
}

void TEsfingeConfigControllerClass::Auth(web::Request& req, web::Response& res) {
  // Failures of the login end here as an answer; exceptions derived from std::exception do not
  // leave the handler.
  try {
    const Json answer = doAuth(RequestRef(req));
    base_controller_detail::sendJson(res, 200, TReturnDefault::getReturn(RequestRef(req), true, answer));
  } catch (const std::exception& e) {
    esfinge_detail::answerFailure(res, kTagAuth, e.what(), kAuthFailed);
  }
}

}  // namespace ov
