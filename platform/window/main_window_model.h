#pragma once
// The contract between the desktop window and its controller. The window
// (Qt) only shows state and forwards the operator's edits and clicks; the
// controller (no toolkit) holds the state and does the work, so the
// behaviour can be tested without a display. Every call in either direction
// happens on the window's thread, except MainWindowView::post.
#include <cstddef>
#include <functional>
#include <string>

namespace ov::window {

enum class Option { ShowLogs, UseSwagger, UsePool, AutoStartGuardian, AplicarCustomizacao };

// What the controls show and whether they can be used.
struct MainWindowState {
  std::string caption;
  std::string port;  // the port field's text
  bool showLogs = false;
  bool useSwagger = false;
  bool usePool = true;
  bool autoStartGuardian = true;
  bool aplicarCustomizacao = false;
  bool developmentMachine = false;  // shows the environment choice and the custom location
  int ambiente = 0;                 // 0 "Producao", 1 "Homologação"
  std::string customPath;           // the custom location field's text
  bool optionsEnabled = true;
  bool portEnabled = true;
  bool ambienteEnabled = true;
  bool startEnabled = true;
  bool stopEnabled = false;
};

// What the window offers its controller.
class MainWindowView {
 public:
  virtual ~MainWindowView() = default;
  // Queues work for the window's thread and returns at once; callable from
  // any thread.
  virtual void post(std::function<void()> work) = 0;
  // A warning box with Yes and No; true for Yes.
  virtual bool askYesNo(const std::string& text) = 0;
  // The controller's state changed: show state() again.
  virtual void stateChanged() = 0;
  // The log view changed: show logText() again.
  virtual void logChanged() = 0;
};

// What the controller offers the window.
class MainWindowModel {
 public:
  virtual ~MainWindowModel() = default;

  // The window exists: configuration, routes, the log view. The view must
  // outlive the model's use of it, up to release().
  virtual void create(MainWindowView& view) = 0;
  // The window goes away: the view is not called any more.
  virtual void release() = 0;
  virtual const MainWindowState& state() const = 0;

  // The operator's edits.
  virtual void setPortText(const std::string& text) = 0;
  virtual void setOption(Option option, bool checked) = 0;
  virtual void setAmbiente(int index) = 0;
  virtual void setCustomPathText(const std::string& text) = 0;

  // Events and buttons.
  virtual void activate() = 0;
  virtual void close() = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void installService() = 0;
  virtual void uninstallService() = 0;
  virtual void reconfig() = 0;
  virtual void customize() = 0;
  virtual void clearLog() = 0;
  virtual void help() = 0;

  // The log view: its lines joined by "\n".
  virtual std::string logText() const = 0;
  virtual size_t logLineCount() const = 0;
};

}  // namespace ov::window
