#include "server/tserver.h"

#include <signal.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/database/database.h"
#include "foundation/database/runtime_vars.h"
#include "foundation/logging/console_echo.h"
#include "foundation/logging/logs.h"
#include "foundation/peers/central_server.h"
#include "foundation/peers/message_hub.h"
#include "foundation/process/process_store.h"
#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "foundation/process/system.h"
#include "platform/core/ascii.h"
#include "platform/core/background_threads.h"
#include "platform/core/bounded_call.h"
#include "platform/core/call_stop.h"
#include "platform/core/idle_trim.h"
#include "platform/core/ini_file.h"
#include "platform/core/worker_pool.h"
#include "platform/db/connection_files.h"
#include "platform/os/open_files.h"
#include "platform/os/program_folder.h"
#include "platform/service/service_command.h"
#include "platform/web/http_server.h"
#include "platform/web/middlewares.h"
#include "server/client_messages.h"
#include "server/horse.h"
#include "server/horse_auth.h"
#include "server/horse_guardian.h"
#include "server/housekeeping.h"
#include "server/listen_tasks.h"
#include "server/register_routers.h"
#include "server/request_log.h"
#include "server/server_horse_authorization.h"
#include "server/server_middlewares.h"
#include "server/service_mode.h"
#include "server/sql_execute.h"
#include "server/swagger_pages.h"
#include "server/wq_server_startup.h"

namespace ov::Tserver {
namespace {

// Connections served at once, when the open-file limit leaves room for them.
constexpr size_t kMaxConnections = 1000;

std::mutex gServerMutex;
std::unique_ptr<web::HttpServer> gServer;
std::vector<std::string> gCommandLine;
std::function<int()> gDesktopRunner;
std::once_flag gRoutesOnce;

// At a stop, what is still running gets this long from the stop's start to
// end before its calls to the database and to outside services are ended:
// the requests in flight, then the process's own work (the jobs a stop hook
// waits for and interrupts itself excepted).
constexpr std::chrono::seconds kRequestGrace{1};
constexpr std::chrono::seconds kWorkGrace{2};

std::string iniPath() { return programFolder() + "Rerazera.ini"; }

// Runs `action` once `after` has passed, unless it goes out of scope first.
class Deadline {
 public:
  Deadline(std::chrono::milliseconds after, std::function<void()> action)
      : thread_([this, after, action = std::move(action)] {
          std::unique_lock lock(mutex_);
          if (changed_.wait_for(lock, after, [this] { return done_; })) return;
          lock.unlock();
          action();
        }) {}
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;  // last: the members above exist before it runs
};

void log(std::initializer_list<Value> items, bool show = true) { TLibFunctions::PrintLogs(Tlogs(items), show); }

}  // namespace

bool IsServiceCommandLine(const std::vector<std::string>& args) {
  bool service = false, p = false;
  for (auto& a : args) {
    if (a.size() < 2 || (a[0] != '-' && a[0] != '/')) continue;
    const std::string s = a.substr(1);
    for (const char* sw : {"INSTALL", "UNINSTALL", "RUNSERVICE", "RESTART"})
      if (strcasecmp(s.c_str(), sw) == 0) service = true;
    if (strcasecmp(s.c_str(), "P") == 0) p = true;
  }
  return service && !p;
}

void setDesktopRunner(std::function<int()> runner) { gDesktopRunner = std::move(runner); }

const std::vector<std::string>& CommandLine() { return gCommandLine; }

void setConfigSystem() {
  TRegisterRouters::setConfigSystem();
  ServerConfig().ServiceName = ServerConfig().ProductId.get();
}

void initializeVars() {
  auto& c = ServerConfig();
  IniFile ini(iniPath());
  const std::string section = ConfigSection();
  const long long port = ini.readInteger(section, "port", c.Port);
  if (port > 0 && port <= 65535) c.Port = static_cast<int32_t>(port);
  c.ShowLogs = ini.readBool(section, "ShowLogs", false);
  c.UseSwagger = ini.readBool(section, "useSwagger", false);
  c.UsePool = ini.readBool(section, "usePool", true);
  c.AplicarCustomizacao = ini.readBool(section, "aplicarCustomizacao", false);
  c.AutoStartGuardian = ini.readBool(section, "AutoStartGuardian", true);
  c.Ambiente = static_cast<uint8_t>(ini.readInteger(section, "Ambiente", 0));
  if (!c.DevelopmentMachine) {
    c.Ambiente = 0;
    return;
  }
  // A service on a development machine always runs in homologation; the
  // window asks its own question (see the window controller).
  if (c.RunMode == 1) c.Ambiente = 1;
  c.CustomPath = ini.readString(section, "customPath", "");
}

void SaveInitialParams() {
  auto& c = ServerConfig();
  IniFile ini(iniPath());
  const std::string section = ConfigSection();
  ini.writeInteger(section, "port", c.Port);
  ini.writeBool(section, "ShowLogs", c.ShowLogs);
  ini.writeBool(section, "aplicarCustomizacao", c.AplicarCustomizacao);
  ini.writeBool(section, "useSwagger", c.UseSwagger);
  ini.writeBool(section, "usePool", c.UsePool);
  ini.writeBool(section, "AutoStartGuardian", c.AutoStartGuardian);
  if (c.DevelopmentMachine) {
    ini.writeInteger(section, "Ambiente", c.Ambiente);
    ini.writeString(section, "customPath", c.CustomPath);
  }
  ini.save();
}

void registerMiddlewaresAndRoutes() {
  std::call_once(gRoutesOnce, [] {
    auto& app = Horse();
    // The global chain, in order of execution.
    // 1. every later error becomes a 500 envelope
    app.use(web::exceptionMiddleware(HandleExceptionCallback));
    // 2. gzip/deflate request bodies, inflated up to 16 MB as plain ones
    app.use(web::decompressionMiddleware(web::kMaxRequestBody, RefuseRequestBody));
    // 3. CORS headers; OPTIONS answered at once with 204
    app.use(web::corsMiddleware());
    // 4. answers over 1024 bytes compressed when the client accepts it
    app.use(web::compressionMiddleware(1024));
    // 5. JSON bodies that do not parse (or nest too deep, or would make too
    // large a tree) are refused; no tree is built here
    app.use(ValidateJsonBody);
    // 6. (the JSON bodies' trees: after the token check, below)
    // 7. request-scoped storage: every request carries its own store
    // 8. request id and date format
    app.use(RequestIdMiddleware);
    // 9. request log line
    app.use(RequestLogMiddleware);
    // 10. byte-stream answers
    app.use(web::octetStreamMiddleware());
    // 11. response post-processor
    app.use(ResponsePostProcessor);
    // 11b. database work that got no answer in time becomes 503 (the log
    // line and the post-processor above see the 503)
    app.use(DatabaseUnavailableMiddleware);
    // 11c. calls to outside services are bounded; one refused becomes 503
    app.use(OutsideCallsMiddleware);
    // 12. documentation pages, only when switched on at start-up
    if (ServerConfig().UseSwagger) app.use(swagger::pagesMiddleware());

    // Routes, in order.
    // 1. tokens, status, update notice, version check, test protocol
    THorseAuth::InstallHooks();
    THorseAuth::Registry();
    // 2. client messages
    TWebSocketMessage::Registry();
    // 3. memory diagnostics
    app.get("/diag/memory", DiagMemory);
    app.answersAtOnce("GET", "/diag/memory");
    // 13. the token check, for every route; a request that announces a body
    // meets it first at the listener, from its headers, so a refused one is
    // never read, inflated or parsed
    app.use(TServerHorseAuthorization::Authorization);
    app.setBodyGate(TServerHorseAuthorization::BodyAllowance);
    app.setOverBudgetAnswer(RefuseOverBudget);
    // 6. JSON bodies parsed for the handlers, only for requests let through
    app.use(web::jsonBodyMiddleware());
    // 4. reporting service
    TRegisterRouters::runEsfingeConfigRegistrar();
    // 5. SQL execution
    TExecuteDatabase::Registry();
    // 6. the business controllers
    TRegisterRouters::Registry();
    // 7. request-storage diagnostics
    TTesteAsyncLocal::Registry();
  });
}

void initialize() {
  try {
    log({"[Tserver.initialize:] start"}, ServerConfig().ShowLogs);
    setConfigSystem();
    THorseAuth::WarnOfBuiltInTokenKeys();
    prepareClientConfiguration();  // development machine, entity group
    initializeVars();
    TWqServer::pathDatabase(false);
    registerMiddlewaresAndRoutes();
    if (!CheckCommandLine() && ServerConfig().RunMode <= 1) StartSever(ServerConfig().Port);
  } catch (const std::exception& e) {
    log({"[Tserver.initialize:Exception]", e.what()});
  }
}

void StartSever(int APort) {
  {
    std::lock_guard lock(gServerMutex);
    if (gServer && gServer->running()) return;  // one listener at a time
    ServerConfig().Port = APort;
    log({"wellcome!"}, ServerConfig().ShowLogs);
    web::ServerOptions opts;
    opts.port = static_cast<uint16_t>(APort);
    opts.maxConnections = kMaxConnections;
    // Setting "BodyBudgetMB": what the request bodies in flight may hold
    // together, as read, inflated and parsed.
    const long long budgetMB = Settings::getInt("BodyBudgetMB", 64);
    if (budgetMB > 0) opts.bodyBudget = static_cast<size_t>(std::min<long long>(budgetMB, 1 << 20)) << 20;
    // The public routes' bodies, from anyone, never hold more than an eighth
    // of it: the rest stays for the callers a token vouches for.
    opts.anonymousBodyBudget = opts.bodyBudget / 8;
    // Setting "AnswerBudgetMB": what the large answers in flight may hold
    // together, made whole or waiting for their clients.
    const long long answersMB = Settings::getInt("AnswerBudgetMB", 1024);
    if (answersMB > 0) opts.answerBudget = static_cast<size_t>(std::min<long long>(answersMB, 1 << 20)) << 20;
    // An answer the listener cut to give way to the others, or closed as
    // its client did not read it in time: the terminal says which and why.
    opts.notice = [](web::Notice why, const std::string& text) {
      log({why == web::Notice::answerBudget ? "[Tserver.AnswerBudget]" : "[Tserver.AnswerDeadline]", text});
    };
    // A request waits for a database place this long from its arrival,
    // whether queued for a thread or at the places themselves.
    opts.queueWaitMs = static_cast<int>(ConnectionGate().options().wait.count());
    auto server = std::make_unique<web::HttpServer>(Horse(), opts);
    // The column types load after listening; the first requests wait for them.
    TVars::ExpectFieldTypes();
    try {
      server->start();
    } catch (const web::NoConnectionRoom& e) {
      throw std::runtime_error("O limite de arquivos abertos do processo (" + std::to_string(e.fileLimit) +
                               ") não deixa lugar para conexões (são necessários mais de " +
                               std::to_string(e.needed) +
                               "): aumente-o (LimitNOFILE no serviço, ulimit -n no terminal).");
    } catch (const std::exception& e) {
      // Nothing listens (another process holds the port, most often): the
      // caller must not go on as if it did.
      throw std::runtime_error("Não foi possível escutar na porta " + std::to_string(APort) + " (" + e.what() + ")");
    }
    // Database connections draw on the descriptors beside the client
    // sockets, and those the clients leave free.
    db::setConnectionFileBudget(server->descriptors());
    gServer = std::move(server);
    startEntityCodeLookup();  // never holds up the listener
    // After a burst the handler threads' arenas would keep their peak: they
    // are trimmed after 2 s with no request, and a second after heavy work
    // (large answers or bodies) ends, however many light requests follow.
    startIdleTrim(std::chrono::seconds(2), std::chrono::seconds(1));
  }
  ListenCallback();
}

namespace {
// Said at each start where the open-file limit leaves room for fewer
// connections than the server is meant to hold.
void reportConnectionCap() {
  size_t cap = 0;
  {
    std::lock_guard lock(gServerMutex);
    if (gServer) cap = gServer->connectionCap();
  }
  if (cap == 0 || cap >= kMaxConnections) return;
  log({"[Tserver.ListenCallback]", "Conexões simultâneas limitadas a " + std::to_string(cap) + " (em vez de " +
                                       std::to_string(kMaxConnections) +
                                       ") pelo limite de arquivos abertos do processo (" +
                                       std::to_string(openFileLimit()) +
                                       "): aumente-o (LimitNOFILE no serviço, ulimit -n no terminal)."});
}
}  // namespace

void ListenCallback() {
  const std::string p = std::to_string(ListeningPort());
  TVars::GetTablePropertsFields(false);  // loads on a thread of its own
  {
    // One block on the terminal, whatever other threads log meanwhile.
    TLibFunctions::TLogBlock block;
    log({"Server rodando na porta " + p});
    log({"Protocolo HTTP"});
    log({""});
    log({"*************** URL SERVER ******************"});
    log({"http://localhost:" + p + "/"});
    log({"[Tserver.StartSever - AMBIENTE]", ServerConfig().Ambiente == 1 ? "*** HOMOLOGACAO ***" : "*** PRODUCAO ***"});
    log({"Versão " + TLibFunctions::GetExeVersion("")});
    log({""});
    if (ServerConfig().UseSwagger) {
      log({"********** URL DOC-API SWAGGER ***************"});
      log({"http://localhost:" + p + "/swagger/doc/html"});
      // Run outside its installation the program may not find the page's
      // files: say so here rather than advertise a page that answers 503.
      if (const std::string folder = swagger::uiFolder(); !swagger::uiFilesInstalled(folder))
        log({"Arquivos da página de documentação não encontrados em " + folder +
             " (SwaggerUiDir): a página responde 503"});
      log({""});
    }
  }
  reportConnectionCap();
  Reconfig(false);
  reportDatabase();
  reportOutsidePeers();
  startGuardianAfterListen();
  TRegisterRouters::AfterStart();
  TLibFunctions::Clear();
  TVars::RegisterSocket();  // the message hub learns of this server
  startListenJobs();
}

void Reconfig(bool ACustomPath) { reconfigRuntime(ACustomPath); }

void Stop() {
  TLibFunctions::printMemo("- Stopping Server", "", false);
  {
    std::lock_guard lock(gServerMutex);
    if (gServer) {
      // The handlers in flight finish and answer; one that waits on the
      // database or an outside service past the grace has that call ended.
      Deadline endRequestCalls(kRequestGrace, [] { endCalls(CallScope::RequestThreads); });
      gServer->stop();
    }
    gServer.reset();
  }
  // No request thread is left: a listener started again calls freely.
  resumeCalls(CallScope::RequestThreads);
  TRegisterRouters::onDestroy();
  stopEntityCodeLookup();
  THorseGuardian::finalize();
  TPoolManager::finalize();
  TWqServer::clear();
  TVars::clear();
  TVars::clearWqSocket();
  TLibFunctions::Clear();
  TSingletonStorage::ReleaseInstance();
}

bool ServeIsRun() {
  std::lock_guard lock(gServerMutex);
  return gServer && gServer->running();
}

uint16_t ListeningPort() {
  std::lock_guard lock(gServerMutex);
  return gServer ? gServer->port() : 0;
}

void printHelper() {
  std::string exe = programFileName();
  std::transform(exe.begin(), exe.end(), exe.begin(), ::toupper);
  log({""});
  log({"  ", exe, "  [OPTIONS] "});
  log({""});
  log({"   show-log", "      Exibe mensagem personalizadas de desenvolvimento."});
  log({"   doc-api ", "      Habilita api swagger para documentação do projeto."});
  log({"   port    ", "      [0..9999] Inicializa o serviço na porta especificada."});
  log({"           ", "      Se não informado, por padrão rodará na porta [" + std::to_string(ServerConfig().Port) + "]"});
  log({""});
  log({""});
}

namespace {
// Ends the calls of the process's own work once its grace has passed; from
// the start of the process's stop until its threads are joined.
std::unique_ptr<Deadline> gEndOwnCalls;

void startProcessStop() {
  if (!gEndOwnCalls)
    gEndOwnCalls = std::make_unique<Deadline>(kWorkGrace, [] { endCalls(CallScope::All); });
}

// The end of the process: nothing of its own may run once `main` returns,
// for the static objects its threads use go then. Its threads are asked to
// end and joined (field-type loads, loops, watchers), then the pools drain,
// the newest first, so the log and audit pools take the last lines of the
// jobs; what the drain started goes last.
void finishOwnWork() {
  // A database or a peer that does not answer never holds the stop.
  startProcessStop();
  backgroundThreads().stopAll();
  WorkerPools::shutdownAll();
  TPoolManager::finalize();  // connections the jobs opened after the server's stop
  backgroundThreads().close();
  gEndOwnCalls.reset();
}

// Service operation: listen at once, stop cleanly on SIGTERM or SIGINT.
// In service mode the log lines also go to standard output (the journal, or
// the terminal of scripts/run).
void echoLogToConsole() {
  TLibFunctions::registerConsoleEcho([](const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  });
}

int runService() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // Taken from the start, on a thread of their own: a stop asked for while
  // the start waits (on a database that does not answer, say) ends the
  // start's calls after the grace, instead of waiting for the start to end.
  std::thread signals([set] {
    int sig = 0;
    sigwait(&set, &sig);
    startProcessStop();
  });
  initialize();
  // A service that does not listen serves nobody: it ends with a failure
  // status, so its manager sees it. initialize has logged why.
  const bool listening = ServeIsRun();
  if (!listening) pthread_kill(signals.native_handle(), SIGTERM);
  signals.join();
  Stop();
  return listening ? 0 : 1;
}
}  // namespace

int runApplication(int argc, char** argv) {
  // Signals are taken by sigwait on this thread only: block them before any
  // other thread starts.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // A write past a file-size limit (prlimit --fsize) then fails with EFBIG,
  // as on a full disk, where its caller cuts back and says so, instead of
  // ending the process.
  signal(SIGXFSZ, SIG_IGN);
  // Every connection is a descriptor: the soft limit Debian starts a shell or
  // a service with (1,024) is below what the connection cap needs.
  raiseOpenFileLimit();

  std::vector<std::string> args(argv + 1, argv + argc);
  gCommandLine = args;
  // The service's terminal shows its log from the first line on; the
  // operations that only manage the unit print their own outcome.
  const auto command = service::parseServiceCommandLine(args).command;
  const bool unitOperation = command != service::ServiceCommand::kNone && command != service::ServiceCommand::kRunService;
  if (!unitOperation && (IsServiceCommandLine(args) || !gDesktopRunner)) echoLogToConsole();
  BackupServerLog();
  ClearLog();  // on a thread of its own: every way out below joins it
  int rc = 0;
  if (!CheckCommandLine(args)) {
    setConfigSystem();
    ServerConfig().RunMode = 1;
    try {
      if (auto done = runServiceCommand(args)) {
        rc = *done;  // -install, -uninstall, -restart
      } else if (IsServiceCommandLine(args) || !gDesktopRunner) {
        rc = runService();
      } else {
        ServerConfig().RunMode = 2;
        rc = gDesktopRunner();
      }
    } catch (const std::exception& e) {
      log({"[Tserver.runApplication:]", e.what()});
      rc = 1;
    }
  }
  finishOwnWork();
  TLibFunctions::unregisterConsoleEcho();  // what is still queued is written
  // An attach to a database that never answered may still hold its thread
  // inside the Firebird client, which nothing ends: with everything else
  // joined and written, the process leaves without the destructors that
  // would run under that thread.
  if (!joinBoundedCalls(std::chrono::milliseconds(0))) {
    std::fflush(nullptr);
    std::_Exit(rc);
  }
  return rc;
}

}  // namespace ov::Tserver

namespace ov {

bool TCheckParams::Start(const std::vector<std::string>& AArgs) {
  return !AArgs.empty() && lowerAscii(AArgs[0]) == "-protocol";
}

bool CheckCommandLine(const std::vector<std::string>& AArgs, std::chrono::milliseconds AWaitLimit) {
  const std::string first = AArgs.empty() ? std::string() : lowerAscii(AArgs[0]);
  if (first == "-runservice" || first == "/install") return false;
  if (!trimAscii(first).empty()) {
    Tserver::setConfigSystem();
    Tserver::initializeVars();
    Tserver::setConfigSystem();
    TWqServer::pathDatabase(false);
    // The load goes on in the background when the wait runs out: a database
    // that does not answer must not hold start-up forever.
    TVars::GetTablePropertsFields(false);
    if (TVars::WaitFieldTypes(AWaitLimit) == TVars::TFieldTypesLoad::Loading) {
      const auto ms = AWaitLimit.count();
      const std::string limit = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
      TLibFunctions::PrintLogs(Tlogs{"[CheckCommandLine]", "Tipos de campo do banco de dados não carregados em " +
                                                               limit +
                                                               ": a inicialização segue e a carga continua em "
                                                               "segundo plano."},
                               true);
    }
  }
  TCheckParams::Start(AArgs);
  return false;
}

}  // namespace ov
