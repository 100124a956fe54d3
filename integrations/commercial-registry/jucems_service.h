#pragma once
// The commercial registry's web service, client side: JSON over HTTPS POST to
// the address of the municipality record (refused unsent unless https and,
// with "JucemsTrustedHosts" filled, one of its hosts), one end point per
// operation, the access key pair in every body. Bodies keep the service's
// layout byte for byte; every value in them is encoded by the JSON library.
#include <memory>
#include <string>
#include <vector>

#include "foundation/peers/send_request.h"
#include "integrations/commercial-registry/jucems_dao.h"
#include "integrations/commercial-registry/jucems_records.h"

namespace ov {

namespace jucems {
inline constexpr const char* kVersao = "2.21";
inline constexpr int kMaximoRegistros = 50;
inline constexpr int32_t kTimeOutMs = 60000;
inline constexpr const char* kSemCredenciais = "As credenciais de acesso a JUCEMS não foram configuradas.";
inline constexpr const char* kSemCredenciaisLog = "As credenciais de acesso a JUCEMS não foram configuradas";
// Setting: the registry's hosts (or parent domains); when filled, the
// address of the municipality row must name one of them.
inline constexpr const char* kTrustedHostsSetting = "JucemsTrustedHosts";
}  // namespace jucems

class TJucemsRegistry {
 public:
  explicit TJucemsRegistry(TrecDadosConvenioJucems settings) : settings_(std::move(settings)) {}

  // The bodies, exactly as sent.
  std::string bodyRecuperaEstabelecimentos() const;
  // identificador: a JSON number (all digits) or a JSON string.
  std::string bodyPorIdentificador(const Json& identificador) const;
  // lista: the identifiers already encoded and joined ("a","b").
  std::string bodyLista(const std::string& lista) const;

  TRecResponse recuperaEstabelecimentos();
  TRecResponse recuperaEstabelecimentoPorIdentificador(const Json& identificador);
  TRecResponse informaRecebimento(const std::string& lista);
  TRecResponse reenviaEstabelecimento(const std::string& lista);

  const TrecDadosConvenioJucems& settings() const { return settings_; }

 private:
  TRecResponse post(const char* endPoint, std::string body);
  std::string credentials() const;

  TrecDadosConvenioJucems settings_;
};

namespace jucems {

// Identifiers each as a JSON string, joined by commas.
std::string lista(const std::vector<std::string>& ids);
// An identifier for a single fetch: a JSON number when all digits (up to 18),
// else a JSON string.
Json identificadorJson(const std::string& id);

// A fetch answer: a status other than 200/201 fails with the body; text that
// is no JSON fails "[tag] retorno vazio da JUCEMS."; then the registry's own
// status is logged and judged (blank or OK passes).
std::unique_ptr<TRetornoRedesim> checkFetch(const TRecResponse& answer, const std::string& tag);
void validaRetorno(const TRetornoRedesim* answer, const std::string& tag);
// Confirmation and resend answers: only the HTTP status counts.
void checkStatus(const TRecResponse& answer);

// The settings from row 1 on a system-user connection; a failure naming
// them when they are blank (logged under tag first).
TrecDadosConvenioJucems loadSettings(RequestRef req, const char* tag);

}  // namespace jucems
}  // namespace ov
