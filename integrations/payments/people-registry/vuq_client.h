#pragma once
// Clients of the people-registry service (suppliers, "fornecedores") and of
// the sanctions-check service. Both send the caller's Authorization value
// (AToken, "Bearer " included); the sanctions service also gets the
// configured "X-API-Key". Caller texts that go into an address are
// percent-encoded, so none of them can add a path segment or a query key.
#include <cstdint>
#include <string>

#include "integrations/payments/people-registry/integracao_http.h"

namespace ov::payments {

class TVuqClient {
 public:
  // GET "/api/v1/fornecedores/<normalised document>".
  static TVuqResposta ConsultarFornecedor(const std::string& ADocumento, const std::string& AToken);
  // GET "/api/v1/fornecedores?q=<term>&limit=<limit>" (limit 20 when not above 0).
  static TVuqResposta PesquisarFornecedores(const std::string& ATermo, const std::string& AToken, int32_t ALimite);
  // POST "/api/v1/fornecedores".
  static TVuqResposta InserirFornecedor(const std::string& AJson, const std::string& AToken);
  // PATCH "/api/v1/fornecedores/<normalised document>".
  static TVuqResposta AtualizarFornecedor(const std::string& ADocumento, const std::string& AJson,
                                          const std::string& AToken);
  // Insert; a 409 (already known) updates instead. The last answer.
  static TVuqResposta InserirOuAtualizar(const std::string& ADocumento, const std::string& AJson,
                                         const std::string& AToken);
};

class TMolvarinClient {
 public:
  // GET "/api/fornecedor/<ibge>/<kind>[/<document>]?status=todas", with
  // "&data_inicial=..&data_final=.." when both dates are given. A blank kind
  // is "all".
  static TVuqResposta ConsultarSancoes(const std::string& AIbge, const std::string& ATipo,
                                       const std::string& ADocumento, const std::string& AToken,
                                       const std::string& ADataInicial, const std::string& ADataFinal);
  // The Boolean member "sancionado" of a successful answer holding an object.
  static bool Sancionado(const TVuqResposta& AResposta);
};

}  // namespace ov::payments
