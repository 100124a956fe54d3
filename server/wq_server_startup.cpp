/*
 * Covers the parts of start-up that depend on the client configuration, the central server and the
 * database, without letting their failures stop the server. A stored entity code is used at once;
 * otherwise, or while the entity group is incomplete, a single background thread keeps asking with
 * growing pauses. Its stop flag is shared under a mutex, and a condition variable cuts the pause
 * short. The report functions write what is missing to the log, and the database report also
 * passes its outcome to TVars.
 */
#include "server/wq_server_startup.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "foundation/database/connections.h"
#include "foundation/database/runtime_vars.h"
#include "foundation/logging/logs.h"
#include "foundation/peers/central_server.h"
#include "foundation/peers/central_server_http.h"
#include "foundation/peers/outside_peers.h"
#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "platform/core/ascii.h"
#include "server/entity_group.h"

namespace ov::Tserver {
namespace {

// The doubling stops here: with the default of 60 the pauses are 60, 120, 240, 480, 960 and then
// 1800 seconds, since 1920 is capped.
constexpr std::chrono::seconds kLongestPause{1800};

void logStartup(const Tlogs& items, bool show) { TLibFunctions::PrintLogs(items, show); }

class EntityCodeLookup {
 public:
  ~EntityCodeLookup() { stop(); }

  void start() {
    // A previous thread must be ended first: assigning to a std::thread that is still joinable
    // terminates the program.
    stop();
    std::lock_guard lock(mutex_);
    stopping_ = false;
    thread_ = TVars::AddThreadMonitor(std::thread([this] { run(); }));
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    // Joined outside the lock, because the waiting thread needs the mutex to wake up and leave. A
    // thread cannot join itself, hence the id check. Without a started thread this does nothing.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

 private:
  void run() {
    // Setting "CentralServerRetrySeconds": first pause before asking the
    // central server again after a failure (default 60).
    auto pause = std::chrono::seconds(std::max<long long>(1, Settings::getInt("CentralServerRetrySeconds", 60)));
    std::string lastFailure;
    // A setting of 0 or less was raised to 1 second, so failures never loop without a pause.
    while (!attempt(lastFailure)) {
      std::unique_lock lock(mutex_);
      // The flag is tested before waiting too, so a stop requested during an attempt is not lost;
      // it takes effect once that attempt returns.
      if (wake_.wait_for(lock, pause, [this] { return stopping_; })) return;
      pause = std::min(pause * 2, kLongestPause);
    }
    // Success is announced only when a failure was logged before; a first attempt that works stays
    // silent.
    if (!lastFailure.empty())
      logStartup({"[Tserver.StartSever]", "Código da entidade " + std::to_string(ServerConfig().EntityCode.load()) +
                                              " recebido do servidor central."},
                 true);
  }

  // True when the code is known and the entity group complete.
  static bool attempt(std::string& lastFailure) {
    try {
      const int32_t code = TWqServer::getCodigoEntidade();
      if (code == 0) throw std::runtime_error("O servidor central não informou o código da entidade.");
      // Stored before the group is completed, so the code is usable even when the next step fails
      // and the attempt is repeated.
      ServerConfig().EntityCode = code;
      if (!TWqServer::EntityGroupReady()) TWqServer::SetCodigosEstrtuturantes();
      return TWqServer::EntityGroupReady();
    } catch (const OutsidePeer::NotConfigured&) {
      return false;  // named once by the start-up list
    } catch (const std::exception& e) {
      // The same failure again is not logged again.
      std::string kind = OutsidePeer::failureKind(e.what());
      // Kinds are compared but the full message is logged. Failures of kinds A, A, B, A give three
      // lines: A, B and A again.
      if (lastFailure != kind) logStartup({"[Tserver.StartSever]", std::string(e.what())}, true);
      lastFailure = std::move(kind);
      return false;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

EntityCodeLookup& lookup() {
  static EntityCodeLookup instance;
  return instance;
}

}  // namespace

void prepareClientConfiguration() {
  ServerConfig().DevelopmentMachine = TWqServer::IsMaquinaTolvera();
  // The providers are functions, so the entity facts are looked up when asked for, not fixed at
  // start-up.
  EntityGroup::setProviders([] { return TWqServer::getCodigoEntidadeQueue(); },
                            [](int32_t id) { return TWqServer::IsGroupEntities(id); });
}

void startEntityCodeLookup() {
  const std::string stored = TWqServer::ReadValue("ENT_CODIGO");
  try {
    size_t pos = 0;
    const long code = std::stol(stored, &pos);
    // The whole text must be a number other than 0: "42" is taken, "42x" stops at position 2 of 3
    // and is ignored. An empty value makes stol throw and leads to the lookup.
    if (pos == stored.size() && code != 0) ServerConfig().EntityCode = static_cast<int32_t>(code);
    // With a code but an incomplete group, the code is already in use while the thread completes
    // the group.
    if (pos == stored.size() && code != 0 && TWqServer::EntityGroupReady()) return;
  } catch (const std::exception&) {
    // No code kept: the central server is asked.
  }
  lookup().start();
}

void stopEntityCodeLookup() { lookup().stop(); }

void reportOutsidePeers() {
  static std::once_flag once;
  // The list is filled once per process, so a later start adds no duplicates, while the check
  // below runs at each call. The captured keys and defaults are string literals, so the pointers
  // stay valid.
  std::call_once(once, [] {
    auto oneSetting = [](const char* key, const char* def) -> OutsidePeers::Check {
      return [key, def]() -> std::optional<std::string> {
        if (OutsidePeer::namesHost(Settings::get(key, def))) return std::nullopt;
        return std::string(key);
      };
    };
    OutsidePeers::add("Servidor central", [] { return WqCentral::centralServerMissing(); });
    OutsidePeers::add("Serviço SQL do servidor central", [] { return WqCentral::sqlServiceMissing(); });
    OutsidePeers::add("Armazenamento de logs", oneSetting("LogStoreAddress", "http://127.0.0.1:20096"));
    OutsidePeers::add("Concentrador de mensagens", oneSetting("MessageHubAddress", "http://127.0.0.1:20096"));
    OutsidePeers::add("Gateway de auditoria", OutsidePeers::setting("AuditGatewayAddress", "AuditGatewayTestAddress"));
    OutsidePeers::add("Gateway dos servidores do conjunto (servidor contábil)", oneSetting("SiblingGatewayAddress", ""));
  });
  OutsidePeers::logUnconfigured();
}

void reportDatabase() {
  const auto& config = ServerConfig();
  const std::string location = trimAscii(config.DatabaseLocation.get());
  if (location.empty()) {
    logStartup({"[Tserver.ListenCallback]", "Banco de dados não configurado (" + TWqServer::ClientConfigFile() +
                                                ", chave " + std::to_string(config.SystemId) +
                                                "): todo login será recusado"},
               true);
    TVars::DatabaseReported(false);
    return;
  }
  // Written from its parts, as the connections read it.
  using namespace TLibFunctionsDatabase;
  // A location without a colon is a local path. With version 3, "/dados/base.fdb" gives
  // "/dados/base.fdb (local, Firebird 3)"; a remote one gives "host/port:path (Firebird 3)".
  const std::string path = ExtractCommandLineDatabase(location, cloPath);
  std::string line = "Banco de dados: ";
  if (location.find(':') == std::string::npos)
    line += path + " (local, ";
  else
    line += ExtractCommandLineDatabase(location, cloHost) + "/" + ExtractCommandLineDatabase(location, cloPort) + ":" +
            path + " (";
  line += "Firebird " + std::to_string(config.FirebirdVersion.load()) + ")";
  logStartup({"[Tserver.ListenCallback]", line}, true);
  bool opens = true;
  try {
    // Opened only to see whether it throws; the result is not kept.
    newConnection();
  } catch (const std::exception& e) {
    opens = false;
    logStartup({"[Tserver.ListenCallback]", std::string("Banco de dados não abre: ") + e.what()}, true);
  }
  TVars::DatabaseReported(opens);
}

void reconfigRuntime(bool ACustomPath) {
  try {
    logStartup({"[Tserver.Reconfig]", "Bibliotecas de execução (cliente Firebird, OpenSSL) mantidas pelo sistema."},
               true);
    TWqServer::pathDatabase(ACustomPath);
  } catch (const std::exception&) {
    // The error ends here as a log line, so the caller carries on with the server.
    logStartup({"", "Servidor Tolvera não respondeu."}, true);
  }
}

}  // namespace ov::Tserver
