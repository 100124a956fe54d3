#pragma once
// The source of the people a synchronisation pass sends, and the
// process-wide registry that holds this server's one source.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/database/database.h"
#include "integrations/payments/people-registry/vuq_pessoa.h"

namespace ov::payments {

class TVuqSyncProvider {
 public:
  virtual ~TVuqSyncProvider() = default;
  // System id of the source.
  virtual int32_t CodigoSistema() const = 0;
  // Names the source (the "/status" route shows it).
  virtual std::string NomeOrigem() const = 0;
  // Appends the selected people to ALista; answers how many it read.
  virtual int32_t Coletar(IConnection& AConexao, const TVuqFiltro& AFiltro, std::vector<TVuqPessoa>& ALista) = 0;
  // The configured code and kind, unless a source knows better.
  virtual std::string IbgeEntidade(IConnection& AConexao);
  virtual std::string TipoEntidade(IConnection& AConexao);
};

// Written at start-up and shut-down, read by request threads: a reader keeps
// its provider alive while it uses it.
class TVuqSyncRegistry {
 public:
  // Keeps AProvider in place of the one held (unless it is that one).
  static void Registrar(std::shared_ptr<TVuqSyncProvider> AProvider);
  static std::shared_ptr<TVuqSyncProvider> Provider();
  static bool Disponivel();
  static void Liberar();
};

}  // namespace ov::payments
