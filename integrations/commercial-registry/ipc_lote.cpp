/*
 * Holds the few function bodies of the lot models: the name lookup for tax kinds, the total of a
 * paging block and the appends of the three nesting classes.
 */
#include "integrations/commercial-registry/ipc_lote.h"

namespace ov {

const char* NomeTipoImposto(int32_t ACodigo) {
  static constexpr const char* kNomes[] = {"Contribuição de Melhoria", "IPTU",         "ITBI",
                                           "ISS",                      "Alvará",       "Outros",
                                           "Dívida Ativa",             "Acordo de Dívida", "Iss Retroativo",
                                           "Acordo de Débitos"};
  // The code is the position in the table: 1 gives IPTU, 9 gives Acordo de Débitos, 10 gives
  // nullptr.
  if (ACodigo < 0 || ACodigo > 9) return nullptr;
  return kNomes[ACodigo];
}

namespace ipc_lote_detail {

int totalOf(const Json& APaginacao) {
  if (!APaginacao.is_object()) return 0;
  auto it = APaginacao.find("total");
  return it != APaginacao.end() && it->is_number_integer() ? it->get<int>() : 0;
}

}  // namespace ipc_lote_detail

// Answers a position, not a reference, since a later append may move the elements.
int TIpcItemDetalheClass::addIpcItemDetalheArray() {
  FipcItemDetalheArray.emplace_back();
  return static_cast<int>(FipcItemDetalheArray.size()) - 1;
}

int TIpcLoteDetalhe::addIpcItemDetalheArray() {
  FipcItemDetalheClassArray.emplace_back();
  return static_cast<int>(FipcItemDetalheClassArray.size()) - 1;
}

int TIpcLoteDetalheClass::addIpcLoteDetalheArray() {
  FipcLoteDetalheArray.emplace_back();
  return static_cast<int>(FipcLoteDetalheArray.size()) - 1;
}

}  // namespace ov
