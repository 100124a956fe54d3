#pragma once
// Client of the federal real-estate registry (SINTER): an OAuth 2
// client-credentials token from "<base>/v1/keycloak/oidc/token", kept until 5
// seconds before the registry says it ends (at least 5 seconds), and five
// property operations under "<base>/api/v1". Documents are sent in their
// transport text (foundation/peers/json_transport.h); answers come back untouched,
// whatever their status.
//
// Settings "SinterAddress" (production) and "SinterTestAddress"
// (homologation): whole base addresses, empty by default; the server's
// Ambiente picks one at each Configure. Certificates are always verified
// (system store plus "CABundle").
//
// The state is process-wide: credentials, base address, token and its
// expiry. One mutex guards it, and one token request runs at a time: callers
// that find no valid token while one is requested wait and use its result.
// The secret and the tokens never reach the log; documents and answers are
// logged only under ShowLogs.
#include <chrono>
#include <functional>
#include <string>

#include "foundation/peers/send_request.h"
#include "platform/core/json.h"

namespace ov {

enum class TSinterAmbiente { saHomologacao, saProducao };

class TSinterService {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  static TSinterAmbiente Ambiente();
  // The setting of the current environment (empty when not set).
  static std::string UrlBase();
  static std::string AmbienteNome();

  // Stores the credentials (untrimmed) and the current base address; a
  // change of any credential drops the token.
  static void Configure(const std::string& AClientId, const std::string& AClientSecret,
                        const std::string& ACodigoIbge);
  static bool IsConfigured();
  static bool IsTokenValido();
  // The cached token or a new one; raises on every failure.
  static std::string GetToken();
  // Whether a token can be had, with the user's message; never raises.
  static bool ConferirCredencial(std::string& AMensagem);

  static TRecResponse IncluirImovel(const Json& ABody);
  static TRecResponse AlterarImovel(const std::string& ACib, const Json& ABody);
  static TRecResponse DesativarImovel(const Json& ABody);
  static TRecResponse ConsultarPorCib(const std::string& ACib);
  static TRecResponse ConsultarPorInscricao(const std::string& AInscricao);

  // Tests: the time source (system clock when empty) and a clean state.
  static void setClock(Clock AClock);
  static void Reset();

 private:
  static TRecResponse DoRequest(TTipoRequisicao AMetodo, const std::string& AEndPoint, const std::string& ABody,
                                bool AComToken);
};

namespace sinter {
// Form value: letters, digits and @ ! $ ' ( ) * - . _ unchanged, blank as
// "+", every other byte as %XX.
std::string FormEncode(std::string_view AValue);
// Path segment: letters, digits and - . _ ~ unchanged, every other byte %XX.
std::string PathSegment(std::string_view AValue);
}  // namespace sinter

}  // namespace ov
