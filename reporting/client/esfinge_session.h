#pragma once
// The one login to the reporting service that the whole process shares, and
// the pure rules around it.
//
// A login for a management unit gives a key that serves every call for the
// same unit for up to two hours. Only a successful login changes the state,
// and it writes key, unit, time and token kind together under a lock, so a
// reader never sees the values of two logins mixed; a failed login leaves no
// key. Callers take a snapshot and send with the key of that snapshot (or
// of the login they just made), never re-reading the shared key mid-call.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/database/database.h"
#include "foundation/peers/send_request.h"
#include "platform/core/json.h"

namespace ov {

using EsfingeClock = std::chrono::system_clock;

struct EsfingeLogin {
  std::string key;   // "chave" of the login answer; empty when none
  std::string unit;  // the unit code as the request named it (compared as text)
  EsfingeClock::time_point time{};
  int32_t tokenKind = 0;  // 1 homologation (or no token), 2 production
};

class EsfingeSession {
 public:
  static EsfingeLogin current();
  // A successful login replaces the whole state.
  static void loggedIn(const EsfingeLogin& ALogin);
  // A failed login: the key goes, the last unit stays for callers that name none.
  static void forgetKey();
  // Back to the empty state (shut-down, tests); the shared connection goes too.
  static void clear();

  static EsfingeClock::time_point now();
  // Tests put their own clock in place; an empty function restores the system clock.
  static void setClock(std::function<EsfingeClock::time_point()> AClock);

  // The shared connection that SetConnection stores; nothing here uses it.
  static void setConnection(IConnectionPtr AConnection);
  static IConnectionPtr connection();
};

namespace esfinge_detail {

inline constexpr const char* kLoginEndPoint = "/autenticacao/login";
inline constexpr int32_t kLoginTimeOut = 3600000;
inline constexpr int32_t kMinTimeOut = 600000;
inline constexpr const char* kConfigNotFound = "Configurações do e-Sfinge para a Unidade Gestora não encontrada";
inline constexpr const char* kArquivoInvalido = "O Arquivo informado não é válido";

// True when at least two whole hours lie between the two times, either way.
bool loginExpired(EsfingeClock::time_point ALogin, EsfingeClock::time_point ANow);

// The unit code as the configuration's key: decimal digits only, within the
// integer range; anything else names no unit.
std::optional<int32_t> unitNumber(std::string_view AUnit);

// The token a login sends and the token kind it records, by the server's
// environment and the unit's configured one.
struct TLoginToken {
  std::optional<std::string> token;  // absent: no "tokenAmbiente"
  int32_t kind = 1;
};
TLoginToken loginToken(int AServerAmbiente, int32_t ARowAmbiente, const std::string& ATokenHomologacao,
                       const std::string& ATokenProducao);

// The setting that holds the service's base address for an environment
// (nullptr for an environment that has none).
const char* baseURLSetting(int AAmbiente);
// The service's base address for an environment: the setting
// "ReportingServiceAddress" (0) or "ReportingServiceTestAddress" (1);
// nothing for any other. Raises, naming what is missing, when it is empty.
std::string requireBaseURL(int AAmbiente);
// A setting that must be filled before a login goes out.
std::string requireSetting(const std::string& AKey);

// The description as it goes out: base address, time-out of at least ten
// minutes, unencoded header values, "AUTH_TOKEN" replaced by the key (left
// out when the key is empty).
TRecSendRequest prepare(const TRecSendRequest& AParams, const std::string& ABaseURL, const std::string& AKey);

// The message of a refusal: the answer reshaped ("[TCE] " before the
// service's message, its error object's text folded in, document contents
// dropped) as JSON text; the answer itself when it is not a JSON object.
std::string reshapeRefusal(const std::string& AContent);

}  // namespace esfinge_detail
}  // namespace ov
