#pragma once
// One synchronisation pass: the registered provider collects people, each
// valid one is inserted (or, when the service already knows it, updated) at
// the people-registry service, and the outcome is counted with a bounded
// list of what went wrong.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/database/database.h"
#include "integrations/payments/people-registry/vuq_pessoa.h"
#include "platform/core/json.h"

namespace ov::payments {

struct TVuqSyncResultado {
  static constexpr size_t kMaxOcorrencias = 200;

  int32_t Lidos = 0;      // as the provider reported
  int32_t Enviados = 0;   // accepted by the service
  int32_t Ignorados = 0;  // refused before sending
  int32_t Falhas = 0;     // refused by the service, or the sending failed
  std::vector<std::string> Ocorrencias;  // "document | code | message", at most 200
  int32_t Truncadas = 0;  // occurrences beyond the list

  void Iniciar() { *this = TVuqSyncResultado{}; }
  void Liberar() { Ocorrencias.clear(); }
  void Registrar(const std::string& ADocumento, const std::string& ACodigo, const std::string& AMensagem);
  void ContarEnviado() { ++Enviados; }
  void ContarIgnorado(const std::string& ADocumento, const std::string& ACodigo, const std::string& AMensagem);
  void ContarFalha(const std::string& ADocumento, const std::string& ACodigo, const std::string& AMensagem);
  // Every person read was sent, ignored or failed.
  bool Consistente() const { return int64_t{Enviados} + Ignorados + Falhas == Lidos; }
  // {"lidos","enviados","ignorados","falhas","consistente","ocorrencias_truncadas","ocorrencias"}
  Json ToJson() const;
};

class TVuqSync {
 public:
  // AToken is the Authorization value passed to the service ("Bearer ...").
  // A failure of the selection, or a send that raises, ends the pass with it.
  static TVuqSyncResultado Sincronizar(IConnection& AConexao, const TVuqFiltro& AFiltro, const std::string& AToken);
};

}  // namespace ov::payments
