#pragma once
// The main window in Qt 6 Widgets, bound to a MainWindowModel.
#include <QWidget>

#include "platform/window/main_window_model.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace ov::window {

class QtMainWindow : public QWidget, public MainWindowView {
 public:
  explicit QtMainWindow(MainWindowModel& model, QWidget* parent = nullptr);
  ~QtMainWindow() override;

  // MainWindowView
  void post(std::function<void()> work) override;
  bool askYesNo(const std::string& text) override;
  void stateChanged() override;
  void logChanged() override;

  // Shows the model's state and log at once (tests, first show).
  void refreshNow();
  QPlainTextEdit* logWidget() const { return mmoLog_; }

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void build();
  void showState();
  void showLog();

  MainWindowModel& model_;
  bool activatedOnce_ = false;
  bool logRefreshPending_ = false;

  QWidget* pnlOptions_ = nullptr;
  QLineEdit* edtPort_ = nullptr;
  QCheckBox* ckbShowlog_ = nullptr;
  QCheckBox* ckbSwagger_ = nullptr;
  QCheckBox* ckbUsePool_ = nullptr;
  QCheckBox* ckbAutoStartGuardian_ = nullptr;
  QPushButton* btnInstall_ = nullptr;
  QPushButton* btnUninstall_ = nullptr;
  QGroupBox* rgAmbiente_ = nullptr;
  QButtonGroup* ambienteGroup_ = nullptr;
  QPushButton* btnStart_ = nullptr;
  QPushButton* btnStop_ = nullptr;
  QPushButton* btnReconfig_ = nullptr;
  QWidget* pnlCistomPath_ = nullptr;
  QLineEdit* edtCustomPath_ = nullptr;
  QPushButton* btnAplicarCustomizacao_ = nullptr;
  QCheckBox* ckbAplicarCustomizacao_ = nullptr;
  QPlainTextEdit* mmoLog_ = nullptr;
  QPushButton* btnClear_ = nullptr;
  QPushButton* btnHelp_ = nullptr;
};

// Runs the desktop application with the main window and returns its exit
// code when the window has closed. Without a display it writes why to
// standard error and answers 2.
int runMainWindow(int argc, char** argv, MainWindowModel& model);

}  // namespace ov::window
