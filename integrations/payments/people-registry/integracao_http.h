#pragma once
// The one JSON request routine of the people-registry and sanctions-check
// clients, and its answer record. No call raises: every failure is in the
// answer (Sucesso false with StatusCode, Codigo and Mensagem).
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/peers/send_request.h"
#include "platform/core/json.h"

namespace ov::payments {

struct TVuqResposta {
  int32_t StatusCode = 0;  // 0 when nothing was received
  bool Sucesso = false;    // status 200 to 299
  std::string Corpo;       // the body as received
  // "NOT_CONFIGURED", "TRANSPORT_ERROR" or the service's "error" code.
  std::string Codigo;
  std::string Mensagem;
  // The body parsed; absent when it is empty or not JSON.
  std::optional<Json> JSON;

  void LiberarJson() { JSON.reset(); }
};

class TIntegracaoHttp {
 public:
  // One request to ABaseUrl joined to AEndPoint (no trailing '/'), JSON in
  // and out. AToken, when not blank, is the whole Authorization value; AApiKey,
  // when not blank, goes in "X-API-Key". A blank base address sends nothing.
  static TVuqResposta Executar(TTipoRequisicao ATipo, const std::string& ABaseUrl, const std::string& AEndPoint,
                               const std::string& ABody, const std::string& AToken, const std::string& AApiKey);
};

}  // namespace ov::payments
