#include "integrations/payments/people-registry/vuq_config.h"

#include <limits>
#include <mutex>

#include "foundation/peers/outside_peers.h"
#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "foundation/text/sql_literals.h"
#include "platform/core/ascii.h"
#include "platform/core/ini_file.h"
#include "platform/os/program_folder.h"

namespace ov::payments {
namespace {

constexpr int32_t kTimeOutPadrao = 30000;

struct Values {
  std::string vuqUrl;
  std::string vuqUser;
  std::string vuqPassword;
  std::string molvarinUrl;
  std::string molvarinApiKey;
  int32_t timeOut = 0;
  std::string ibgeEntidade;
  std::string tipoEntidade;
};

// Every request thread may be the first reader: one lock guards the load and
// the copies handed out.
std::mutex gConfigMutex;
bool gLoaded = false;
Values gValues;

// The production or test address of a service whose key is blank.
std::string enderecoPadrao(const char* producao, const char* teste) {
  switch (ServerConfig().Ambiente.load()) {
    case 0: return TVuqConfig::NormalizarUrl(Settings::get(producao, ""));
    case 1: return TVuqConfig::NormalizarUrl(Settings::get(teste, ""));
    default: return {};
  }
}

Values ler() {
  IniFile ini(programFolder() + "Rerazera.ini");
  const std::string section = ConfigSection();
  Values v;
  v.vuqUrl = TVuqConfig::NormalizarUrl(ini.readString(section, "vuqUrl"));
  if (v.vuqUrl.empty()) v.vuqUrl = enderecoPadrao("VuqDefaultAddress", "VuqDefaultTestAddress");
  v.vuqUser = TLibFunctions::Trimmed(ini.readString(section, "vuqUser"));
  v.vuqPassword = TLibFunctions::Trimmed(ini.readString(section, "vuqPassword"));
  v.molvarinUrl = TVuqConfig::NormalizarUrl(ini.readString(section, "molvarinUrl"));
  if (v.molvarinUrl.empty()) v.molvarinUrl = enderecoPadrao("MolvarinDefaultAddress", "MolvarinDefaultTestAddress");
  v.molvarinApiKey = TLibFunctions::Trimmed(ini.readString(section, "molvarinApiKey"));
  const long long timeOut = ini.readInteger(section, "integracaoTimeOut", kTimeOutPadrao);
  v.timeOut = timeOut > 0 && timeOut <= std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(timeOut)
                                                                              : kTimeOutPadrao;
  v.ibgeEntidade = TLibFunctions::Trimmed(ini.readString(section, "ibgeEntidade"));
  v.tipoEntidade = lowerAscii(TLibFunctions::Trimmed(ini.readString(section, "tipoEntidade")));
  return v;
}

template <class F>
auto lerValor(F&& campo) {
  std::lock_guard lock(gConfigMutex);
  if (!gLoaded) {
    gValues = ler();
    gLoaded = true;
  }
  return campo(gValues);
}

}  // namespace

void TVuqConfig::Carregar() {
  Values v = ler();
  std::lock_guard lock(gConfigMutex);
  gValues = std::move(v);
  gLoaded = true;
}

void TVuqConfig::Reset() {
  std::lock_guard lock(gConfigMutex);
  gValues = Values{};
  gLoaded = false;
}

std::string TVuqConfig::NormalizarUrl(std::string_view AUrl) {
  std::string url = TLibFunctions::Trimmed(AUrl);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string TVuqConfig::VuqUrl() {
  return lerValor([](const Values& v) { return v.vuqUrl; });
}
std::string TVuqConfig::MolvarinUrl() {
  return lerValor([](const Values& v) { return v.molvarinUrl; });
}
std::string TVuqConfig::MolvarinApiKey() {
  return lerValor([](const Values& v) { return v.molvarinApiKey; });
}
int32_t TVuqConfig::IntegracaoTimeOut() {
  const int32_t t = lerValor([](const Values& v) { return v.timeOut; });
  return t > 0 ? t : kTimeOutPadrao;
}
std::string TVuqConfig::IbgeEntidade() {
  return lerValor([](const Values& v) { return v.ibgeEntidade; });
}
std::string TVuqConfig::TipoEntidade() {
  std::string tipo = lerValor([](const Values& v) { return v.tipoEntidade; });
  return tipo.empty() ? "all" : tipo;
}
bool TVuqConfig::IbgeValido() { return IbgeValido(IbgeEntidade()); }
bool TVuqConfig::IbgeValido(std::string_view ACodigo) {
  if (ACodigo.size() != 7) return false;
  for (char c : ACodigo)
    if (c < '0' || c > '9') return false;
  return true;
}
// An address that names no host ("https://") is as good as none.
bool TVuqConfig::VuqHabilitado() { return OutsidePeer::namesHost(VuqUrl()); }
bool TVuqConfig::MolvarinHabilitado() { return OutsidePeer::namesHost(MolvarinUrl()); }
std::string TVuqConfig::VuqUser() {
  return lerValor([](const Values& v) { return v.vuqUser; });
}
std::string TVuqConfig::VuqPassword() {
  return lerValor([](const Values& v) { return v.vuqPassword; });
}

}  // namespace ov::payments
