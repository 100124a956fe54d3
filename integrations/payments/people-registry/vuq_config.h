#pragma once
// Configuration of the people-registry and sanctions-check services: keys of
// the server's own section of "Rerazera.ini", read on the first use of any
// value and kept for the life of the process (a changed file takes effect
// after a restart, or after Reset in tests).
//
// A blank address takes the default of the environment ("Ambiente" 0:
// production, 1: test) from the settings VuqDefaultAddress /
// VuqDefaultTestAddress and MolvarinDefaultAddress /
// MolvarinDefaultTestAddress, all empty unless configured, so an
// unconfigured service stays switched off.
#include <cstdint>
#include <string>
#include <string_view>

namespace ov::payments {

class TVuqConfig {
 public:
  // Reads the file now (the lazy load calls it once).
  static void Carregar();
  // Forgets every value; the next read loads the file again.
  static void Reset();

  // Trimmed, every trailing '/' removed.
  static std::string NormalizarUrl(std::string_view AUrl);

  static std::string VuqUrl();
  static std::string MolvarinUrl();
  static std::string MolvarinApiKey();
  // Milliseconds; 30000 when the kept value is not above 0.
  static int32_t IntegracaoTimeOut();
  static std::string IbgeEntidade();
  // Lower case; "all" when not configured.
  static std::string TipoEntidade();
  // Exactly 7 characters, all of them '0' to '9'.
  static bool IbgeValido();
  static bool IbgeValido(std::string_view ACodigo);
  static bool VuqHabilitado();
  static bool MolvarinHabilitado();

  // Kept but sent nowhere (and never logged or answered).
  static std::string VuqUser();
  static std::string VuqPassword();
};

}  // namespace ov::payments
