/*
 * Keeps the process's one provider behind a mutex and answers the entity code and kind from the
 * configuration by default. Readers get their own shared_ptr, so replacing or releasing the
 * provider does not destroy one in use.
 */
#include "integrations/payments/people-registry/vuq_sync_provider.h"

#include <mutex>

#include "integrations/payments/people-registry/vuq_config.h"

namespace ov::payments {
namespace {

std::mutex gProviderMutex;
std::shared_ptr<TVuqSyncProvider> gProvider;

}  // namespace

std::string TVuqSyncProvider::IbgeEntidade(IConnection&) { return TVuqConfig::IbgeEntidade(); }
std::string TVuqSyncProvider::TipoEntidade(IConnection&) { return TVuqConfig::TipoEntidade(); }

void TVuqSyncRegistry::Registrar(std::shared_ptr<TVuqSyncProvider> AProvider) {
  std::lock_guard lock(gProviderMutex);
  if (AProvider != gProvider) gProvider = std::move(AProvider);
}

std::shared_ptr<TVuqSyncProvider> TVuqSyncRegistry::Provider() {
  std::lock_guard lock(gProviderMutex);
  return gProvider;
}

bool TVuqSyncRegistry::Disponivel() { return Provider() != nullptr; }

void TVuqSyncRegistry::Liberar() {
  // Declared outside the inner scope so that the registry's reference is dropped after the mutex
  // is released; a provider's destructor may then use the registry without deadlock.
  std::shared_ptr<TVuqSyncProvider> antigo;
  {
    std::lock_guard lock(gProviderMutex);
    antigo.swap(gProvider);
  }
}

}  // namespace ov::payments
