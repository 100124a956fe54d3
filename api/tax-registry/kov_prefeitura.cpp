/*
 * Finds the municipality code by running the controller's own list and reading its first row.
 */
#include "api/tax-registry/kov_prefeitura.h"

namespace ov {

int32_t TKovPrefeituraControllerClass::getFirstID(RequestRef req, IConnectionPtr AConnection) {
  const auto rows = instance().list(req, std::move(AConnection));
  if (rows && rows->Count() > 0) return rows->model(0)->Fpre_codigo;
  return 0;
}

}  // namespace ov
