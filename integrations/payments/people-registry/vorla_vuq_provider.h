#pragma once
// This server's source of people: table PESSOAS (taxpayers and suppliers),
// read with the caller's connection. Registered at start-up.
#include <string>

#include "integrations/payments/people-registry/vuq_sync_provider.h"

namespace ov::payments {

class TVorlaVuqProvider : public TVuqSyncProvider {
 public:
  int32_t CodigoSistema() const override { return 4; }
  std::string NomeOrigem() const override { return "DBVORLA.PESSOAS"; }
  int32_t Coletar(IConnection& AConexao, const TVuqFiltro& AFiltro, std::vector<TVuqPessoa>& ALista) override;

  // The selection of a filter: only whole numbers, the normalised document
  // (as a quoted literal) and a formatted date reach the text.
  static std::string Selecao(const TVuqFiltro& AFiltro);
};

}  // namespace ov::payments
