/*
 * Turns the operator's edits and clicks into server operations and keeps the state that the window
 * draws. Edits change only state_ until start() copies the options, or customize() the path, into
 * ServerConfig and saves them. The button actions run inside guarded(), which logs an exception
 * and then has the view show the state again. create() comes first, since it attaches the view and
 * loads the options; release() detaches the view from the dispatcher, the log and the
 * customisation step. Calls to the server go through WindowHost, so a replacement host can stand
 * in for Tserver.
 */
#include "server/window_controller.h"

#include <cxxabi.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <typeinfo>

#include "foundation/logging/logs.h"
#include "foundation/process/server_config.h"
#include "foundation/process/system.h"
#include "platform/os/program_folder.h"
#include "server/listen_tasks.h"
#include "server/tserver.h"

namespace ov {
namespace {

constexpr const char* kProductionQuestion = "A Aplicação está executando no Ambiente Produção. Deseja continuar?";

std::string className(const std::exception& e) {
  int status = 0;
  // The demangled name is allocated with malloc, so it is released with std::free. typeid sees the
  // thrown object's own type: a caught std::runtime_error gives "std::runtime_error", not
  // "std::exception".
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status),
                                               std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(typeid(e).name());
}

// The port field as a whole number; anything else is a conversion error.
int parsePort(const std::string& text) {
  // Only blanks and tabs around the number are dropped: " 8080 " is read as 8080. A field of
  // blanks alone becomes an empty text and is refused below.
  const auto first = text.find_first_not_of(" \t");
  const auto last = text.find_last_not_of(" \t");
  const std::string t = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  size_t used = 0;
  long long v = 0;
  try {
    // A number too long for long long throws here as well and ends up as "not a valid integer
    // value", not as a port out of range.
    v = std::stoll(t, &used, 10);
  } catch (const std::exception&) {
    used = 0;
  }
  // The whole text must have been consumed: for "80a" stoll reads 80 but used is 2 of 3
  // characters, so it is refused. The message quotes the field as typed, blanks included.
  if (t.empty() || used != t.size()) throw std::invalid_argument("'" + text + "' is not a valid integer value");
  // 0 is accepted, as StartSever takes it to mean a free port; 70000 and -1 are refused.
  if (v < 0 || v > 65535) throw std::out_of_range("'" + text + "' is not a valid port number");
  return static_cast<int>(v);
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

// ---- WindowHost ------------------------------------------------------------

void WindowHost::initialize() { Tserver::initialize(); }
void WindowHost::startServer(int port) { Tserver::StartSever(port); }
void WindowHost::stopServer() { Tserver::Stop(); }
bool WindowHost::serverRunning() { return Tserver::ServeIsRun(); }
void WindowHost::reconfig(bool customPath) { Tserver::Reconfig(customPath); }
void WindowHost::saveParams() { Tserver::SaveInitialParams(); }
void WindowHost::printHelper() { Tserver::printHelper(); }
bool WindowHost::developmentMachine() { return ServerConfig().DevelopmentMachine; }
std::string WindowHost::version() { return TLibFunctions::GetExeVersion(""); }

ProcessResult WindowHost::runSelf(const std::vector<std::string>& args) {
  std::error_code ec;
  // The link gives the program's real path whatever the working directory is; when it cannot be
  // read, the path is built from the program's folder and file name.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return runProcess(ec ? programFolder() + programFileName() : exe.string(), args, std::chrono::minutes(5));
}

void WindowHost::pause(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }

// ---- WindowController ------------------------------------------------------

// Hands log posts to the window's thread while a window is attached; drops
// them afterwards, so no thread reaches a window that is gone.
class WindowController::Dispatcher : public MainThreadDispatcher {
 public:
  void attach(window::MainWindowView* view) {
    std::lock_guard lock(mutex_);
    view_ = view;
  }
  void post(std::function<void()> work) override {
    // The lock is held while the view takes the work, so attach(nullptr) waits for a post in
    // progress. The mutex is not recursive: the view's post must queue the work, because work run
    // at once that posted again would deadlock.
    std::lock_guard lock(mutex_);
    if (view_) view_->post(std::move(work));
  }

 private:
  std::mutex mutex_;
  window::MainWindowView* view_ = nullptr;
};

WindowController::WindowController(std::shared_ptr<WindowHost> host)
    : host_(std::move(host)), log_(std::make_shared<LogView>()), dispatcher_(std::make_shared<Dispatcher>()) {}

// The controller may be destroyed without release() having been called; after an earlier release()
// this does nothing.
WindowController::~WindowController() { release(); }

template <class F>
void WindowController::guarded(F&& action) {
  try {
    action();
  } catch (const std::exception& e) {
    // Logging can fail too, and that must not escape into the window's event handling; the
    // action's error is then dropped.
    try {
      TLibFunctions::PrintLogs(Tlogs{"[Application.OnException]", className(e), e.what()}, true);
    } catch (...) {
    }
  } catch (...) {
  }
  notifyState();
}

void WindowController::notifyState() {
  if (view_) view_->stateChanged();
}

void WindowController::create(window::MainWindowView& view) {
  // The view is attached before initialize() runs, so lines logged during start-up can already
  // reach the window.
  view_ = &view;
  dispatcher_->attach(&view);
  log_->setOnChanged([this] {
    if (view_) view_->logChanged();
  });
  guarded([&] {
    auto& cfg = ServerConfig();
    state_.caption = cfg.ProductId + " v. " + host_->version();
    TLibFunctions::registerLogView(log_, dispatcher_);
    cfg.RunMode = 2;
    host_->initialize();
    const bool dev = host_->developmentMachine();
    // Outside a service, a development machine runs in production only when
    // the operator confirms it.
    if (dev && cfg.Ambiente == 0 && !view.askYesNo(kProductionQuestion)) cfg.Ambiente = 1;
    // The options are copied only after initialize() has loaded them and the production question
    // is settled: answering no sets Ambiente to 1, and the window then shows 1. If initialize()
    // throws, these fields keep their earlier values.
    state_.port = std::to_string(cfg.Port.load());
    state_.showLogs = cfg.ShowLogs;
    state_.aplicarCustomizacao = cfg.AplicarCustomizacao;
    state_.useSwagger = cfg.UseSwagger;
    state_.usePool = cfg.UsePool;
    state_.autoStartGuardian = cfg.AutoStartGuardian;
    state_.developmentMachine = dev;
    // Other machines always show 0, and applyWindowOptions() leaves their configured Ambiente
    // alone.
    state_.ambiente = dev ? cfg.Ambiente.load() : 0;
    // The start-up customisation arrives from a pool worker: it runs on the
    // window's thread, as a click on "Customizar".
    Tserver::setCustomizeStep([this, dispatcher = dispatcher_] {
      dispatcher->post([this] {
        if (ServerConfig().AplicarCustomizacao) customize();
      });
    });
  });
}

void WindowController::release() {
  // Makes a second call harmless, which the destructor relies on.
  if (!view_) return;
  dispatcher_->attach(nullptr);
  view_ = nullptr;
  Tserver::setCustomizeStep(nullptr);
  TLibFunctions::unregisterLogView();
}

// Kept as raw text, so a half-typed number raises no error; parsePort() judges it when the server
// is started.
void WindowController::setPortText(const std::string& text) { state_.port = text; }

void WindowController::setOption(window::Option option, bool checked) {
  switch (option) {
    case window::Option::ShowLogs: state_.showLogs = checked; break;
    case window::Option::UseSwagger: state_.useSwagger = checked; break;
    case window::Option::UsePool: state_.usePool = checked; break;
    case window::Option::AutoStartGuardian: state_.autoStartGuardian = checked; break;
    case window::Option::AplicarCustomizacao: state_.aplicarCustomizacao = checked; break;
  }
}

void WindowController::setAmbiente(int index) {
  // Other indexes are ignored, such as the -1 a Qt combo box reports when nothing is selected.
  if (index == 0 || index == 1) state_.ambiente = index;
}

void WindowController::setCustomPathText(const std::string& text) { state_.customPath = text; }

void WindowController::applyWindowOptions() {
  auto& cfg = ServerConfig();
  // Parsed before anything is stored: a bad port throws here, so no option is changed or saved and
  // start() does not reach the listener.
  cfg.Port = parsePort(state_.port);
  cfg.ShowLogs = state_.showLogs;
  cfg.AplicarCustomizacao = state_.aplicarCustomizacao;
  cfg.UseSwagger = state_.useSwagger;
  cfg.UsePool = state_.usePool;
  cfg.AutoStartGuardian = state_.autoStartGuardian;
  if (state_.developmentMachine) cfg.Ambiente = static_cast<uint8_t>(state_.ambiente);
  host_->saveParams();
}

void WindowController::activate() {
  // Activation starts the server only while it is not listening: a later
  // activation must not start a second listener.
  bool running = false;
  try {
    running = host_->serverRunning();
  } catch (...) {
  }
  // A failed query counts as not running; start() then meets the problem itself and logs it.
  if (!running) start();
}

void WindowController::close() {
  guarded([&] {
    if (host_->serverRunning()) host_->stopServer();
  });
}

void WindowController::start() {
  guarded([&] {
    applyWindowOptions();
    host_->startServer(ServerConfig().Port);
    // Reached only when listening succeeded. After an exception the controls stay as they were, so
    // the operator can correct the port and try again.
    state_.optionsEnabled = false;
    state_.startEnabled = false;
    state_.portEnabled = false;
    state_.ambienteEnabled = false;
    state_.stopEnabled = true;
    state_.customPath = ServerConfig().CustomPath;
  });
}

void WindowController::stop() {
  guarded([&] {
    host_->stopServer();
    // The port field stays disabled: its panel is enabled again, not the field.
    state_.optionsEnabled = true;
    state_.startEnabled = true;
    state_.ambienteEnabled = true;
    state_.stopEnabled = false;
  });
}

void WindowController::runServiceOperation(const std::string& operation) {
  const std::string arguments = " " + operation + " /Silent";
  const std::string failed = "The operation " + arguments + " could not executed.";
  ProcessResult r;
  try {
    r = host_->runSelf({operation, "/Silent"});
  } catch (const std::exception&) {
    throw std::runtime_error(failed);
  }
  // Gives the service manager two seconds to settle before the result is judged, on success and on
  // refusal alike; the calling thread waits meanwhile.
  host_->pause(std::chrono::milliseconds(2000));
  // A refusal (no rights, systemctl failing) is an error too; the program
  // wrote why.
  if (r.exitCode != 0) {
    const std::string why = trimmed(r.output);
    throw std::runtime_error(why.empty() ? failed : failed + " " + why);
  }
}

void WindowController::installService() {
  guarded([&] { runServiceOperation("/Install"); });
}

void WindowController::uninstallService() {
  guarded([&] { runServiceOperation("/UnInstall"); });
}

void WindowController::reconfig() {
  guarded([&] {
    host_->reconfig(false);
    TLibFunctions::printMemo("string de conexão modificada para " + ServerConfig().DatabaseLocation, "", false);
  });
}

void WindowController::customize() {
  guarded([&] {
    auto& cfg = ServerConfig();
    // Both values take the typed path before reconfig(true), which works on the current location
    // instead of reading it anew. Saving comes last, so a reconfiguration that throws leaves the
    // options file untouched.
    cfg.DatabaseLocation = state_.customPath;
    cfg.CustomPath = state_.customPath;
    host_->reconfig(true);
    TLibFunctions::printMemo("string de conexão modificada para " + cfg.DatabaseLocation, "", false);
    host_->saveParams();
  });
}

void WindowController::clearLog() {
  guarded([&] { log_->clear(); });
}

void WindowController::help() {
  guarded([&] { host_->printHelper(); });
}

}  // namespace ov
