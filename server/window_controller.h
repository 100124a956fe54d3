#pragma once
// The main window's state, texts and actions, without any toolkit: the Qt
// window (platform/window) shows what this holds and forwards the
// operator's edits and clicks. Errors of an action are logged as the
// application's exception handler does, and the window stays usable.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/logging/log_view.h"
#include "platform/os/process.h"
#include "platform/window/main_window_model.h"

namespace ov {

// The server operations the window drives; Tserver's unless replaced (tests).
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual void initialize();
  virtual void startServer(int port);
  virtual void stopServer();
  virtual bool serverRunning();
  virtual void reconfig(bool customPath);
  virtual void saveParams();
  virtual void printHelper();
  virtual bool developmentMachine();
  virtual std::string version();
  // Runs this program with the arguments and waits for it.
  virtual ProcessResult runSelf(const std::vector<std::string>& args);
  virtual void pause(std::chrono::milliseconds ms);
};

class WindowController : public window::MainWindowModel {
 public:
  explicit WindowController(std::shared_ptr<WindowHost> host = std::make_shared<WindowHost>());
  ~WindowController() override;

  void create(window::MainWindowView& view) override;
  void release() override;
  const window::MainWindowState& state() const override { return state_; }

  void setPortText(const std::string& text) override;
  void setOption(window::Option option, bool checked) override;
  void setAmbiente(int index) override;
  void setCustomPathText(const std::string& text) override;

  void activate() override;
  void close() override;
  void start() override;
  void stop() override;
  void installService() override;
  void uninstallService() override;
  void reconfig() override;
  void customize() override;
  void clearLog() override;
  void help() override;

  std::string logText() const override { return log_->text(); }
  size_t logLineCount() const override { return log_->lineCount(); }
  const LogView& logView() const { return *log_; }

 private:
  class Dispatcher;

  // Runs an action; an error is logged as ["[Application.OnException]",
  // class, message]. The window is told to show the state afterwards.
  template <class F>
  void guarded(F&& action);
  void applyWindowOptions();
  void runServiceOperation(const std::string& operation);
  void notifyState();

  std::shared_ptr<WindowHost> host_;
  std::shared_ptr<LogView> log_;
  std::shared_ptr<Dispatcher> dispatcher_;
  window::MainWindowView* view_ = nullptr;
  window::MainWindowState state_;
};

}  // namespace ov
