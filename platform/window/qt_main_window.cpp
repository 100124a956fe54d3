/*
 * Builds the desktop window in code and ties it to a MainWindowModel. Edits and clicks go straight
 * to the model; the model answers through stateChanged and logChanged, and the window then reads
 * the whole state or log text again, keeping no copy of its own. runMainWindow creates the
 * application, the window and the model's side in that order, runs the event loop, and lets
 * SIGTERM or SIGINT close the window the way the operator would.
 */
#include "platform/window/qt_main_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <cstdio>
#include <thread>

#include <pthread.h>
#include <signal.h>

#include "platform/window/display_check.h"

namespace ov::window {
namespace {

// std::string text is taken as UTF-8, which the accented captions and labels rely on.
QString q(const std::string& s) { return QString::fromStdString(s); }

// The box has no parent yet: it and the edit inside it belong to whichever layout the caller adds
// the box to.
QWidget* labelled(const QString& label, QLineEdit* edit) {
  auto* box = new QWidget;
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(2);
  l->addWidget(new QLabel(label));
  l->addWidget(edit);
  return box;
}

}  // namespace

QtMainWindow::QtMainWindow(MainWindowModel& model, QWidget* parent) : QWidget(parent), model_(model) { build(); }

// Runs before QWidget deletes the child widgets, so the model drops its view while they still
// exist. The model itself must outlive the window.
QtMainWindow::~QtMainWindow() { model_.release(); }

// Runs once, from the constructor. Widgets made without a parent get one when their layout or
// splitter is attached, and are deleted with the window. The signals are connected last, when
// every widget they name exists.
void QtMainWindow::build() {
  setObjectName("frmMain");
  auto* root = new QVBoxLayout(this);

  // Server options, top.
  auto* groupBox2 = new QGroupBox("Server options");
  auto* options = new QHBoxLayout(groupBox2);

  pnlOptions_ = new QWidget;
  auto* left = new QVBoxLayout(pnlOptions_);
  left->setContentsMargins(0, 0, 0, 0);
  edtPort_ = new QLineEdit;
  edtPort_->setMaximumWidth(120);
  left->addWidget(labelled("Port", edtPort_));
  ckbShowlog_ = new QCheckBox("show Logs");
  ckbSwagger_ = new QCheckBox("Enable swagger");
  ckbUsePool_ = new QCheckBox("Use Pool connections");
  ckbAutoStartGuardian_ = new QCheckBox("Auto Start Guardian");
  for (auto* c : {ckbShowlog_, ckbSwagger_, ckbUsePool_, ckbAutoStartGuardian_}) left->addWidget(c);
  left->addStretch();

  auto* pnlCenter = new QWidget;
  auto* center = new QVBoxLayout(pnlCenter);
  center->setContentsMargins(0, 0, 0, 0);
  btnStart_ = new QPushButton("Start");
  btnStop_ = new QPushButton("Stop");
  btnReconfig_ = new QPushButton("Reconfig Database System");
  for (auto* b : {btnStart_, btnStop_, btnReconfig_}) center->addWidget(b);
  pnlCistomPath_ = new QWidget;
  auto* custom = new QVBoxLayout(pnlCistomPath_);
  custom->setContentsMargins(0, 0, 0, 0);
  edtCustomPath_ = new QLineEdit;
  custom->addWidget(labelled("String de conexão", edtCustomPath_));
  btnAplicarCustomizacao_ = new QPushButton("Customizar");
  ckbAplicarCustomizacao_ = new QCheckBox("Aplicar customização ao inicializar");
  custom->addWidget(btnAplicarCustomizacao_);
  custom->addWidget(ckbAplicarCustomizacao_);
  center->addWidget(pnlCistomPath_);
  center->addStretch();

  auto* pnlRigth = new QWidget;
  auto* right = new QVBoxLayout(pnlRigth);
  right->setContentsMargins(0, 0, 0, 0);
  btnInstall_ = new QPushButton("Install Service");
  btnUninstall_ = new QPushButton("Uninstall Service");
  right->addWidget(btnInstall_);
  right->addWidget(btnUninstall_);
  rgAmbiente_ = new QGroupBox("Ambiente");
  auto* amb = new QVBoxLayout(rgAmbiente_);
  // A button group is no widget and sits in no layout, so it needs the window as its explicit
  // parent to be deleted.
  ambienteGroup_ = new QButtonGroup(this);
  auto* prod = new QRadioButton("Producao");
  auto* homol = new QRadioButton("Homologação");
  // The ids are the values of MainWindowState::ambiente, used both to report a click and to select
  // the button in showState.
  ambienteGroup_->addButton(prod, 0);
  ambienteGroup_->addButton(homol, 1);
  amb->addWidget(prod);
  amb->addWidget(homol);
  right->addWidget(rgAmbiente_);
  right->addStretch();

  options->addWidget(pnlOptions_);
  options->addWidget(pnlCenter, 1);
  options->addWidget(pnlRigth);

  // Logs, filling the rest, below a splitter.
  auto* groupBox1 = new QGroupBox("Logs");
  auto* logs = new QVBoxLayout(groupBox1);
  mmoLog_ = new QPlainTextEdit;
  mmoLog_->setReadOnly(true);
  mmoLog_->setLineWrapMode(QPlainTextEdit::NoWrap);
  mmoLog_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmoLog_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  logs->addWidget(mmoLog_);

  auto* splitter = new QSplitter(Qt::Vertical);
  splitter->addWidget(groupBox2);
  splitter->addWidget(groupBox1);
  // With factors 0 and 1, extra height goes to the logs while the options keep theirs.
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  splitter->setChildrenCollapsible(false);

  auto* groupBox3 = new QGroupBox("Log Options");
  auto* logOptions = new QHBoxLayout(groupBox3);
  btnClear_ = new QPushButton("Clear log");
  btnHelp_ = new QPushButton("Help (?)");
  logOptions->addWidget(btnClear_);
  logOptions->addWidget(btnHelp_);
  logOptions->addStretch();

  root->addWidget(splitter, 1);
  root->addWidget(groupBox3);

  setMinimumSize(700, 500);
  resize(700, 500);

  // The operator's edits go to the model as they happen.
  connect(edtPort_, &QLineEdit::textEdited, this, [this](const QString& t) { model_.setPortText(t.toStdString()); });
  // textEdited fires for typing but not for setText, so showState can fill the field without
  // sending the text back to the model.
  connect(edtCustomPath_, &QLineEdit::textEdited, this,
          [this](const QString& t) { model_.setCustomPathText(t.toStdString()); });
  const std::pair<QCheckBox*, Option> checks[] = {{ckbShowlog_, Option::ShowLogs},
                                                  {ckbSwagger_, Option::UseSwagger},
                                                  {ckbUsePool_, Option::UsePool},
                                                  {ckbAutoStartGuardian_, Option::AutoStartGuardian},
                                                  {ckbAplicarCustomizacao_, Option::AplicarCustomizacao}};
  // clicked, unlike toggled, stays silent on setChecked, so showing the state does not call
  // setOption. The option is captured by copy because the table is gone once build() returns.
  for (auto [box, option] : checks)
    connect(box, &QCheckBox::clicked, this, [this, option = option](bool on) { model_.setOption(option, on); });
  connect(ambienteGroup_, &QButtonGroup::idClicked, this, [this](int id) { model_.setAmbiente(id); });

  // Pointers to virtual members, so each call lands in the concrete model. A new button without
  // arguments needs only a row here.
  const std::pair<QPushButton*, void (MainWindowModel::*)()> buttons[] = {
      {btnStart_, &MainWindowModel::start},
      {btnStop_, &MainWindowModel::stop},
      {btnInstall_, &MainWindowModel::installService},
      {btnUninstall_, &MainWindowModel::uninstallService},
      {btnReconfig_, &MainWindowModel::reconfig},
      {btnAplicarCustomizacao_, &MainWindowModel::customize},
      {btnClear_, &MainWindowModel::clearLog},
      {btnHelp_, &MainWindowModel::help}};
  for (auto [button, action] : buttons)
    connect(button, &QPushButton::clicked, this, [this, action = action] { (model_.*action)(); });
}

void QtMainWindow::post(std::function<void()> work) {
  // The queued call makes this usable from any thread: work runs later in the window's event loop,
  // even when posted from the window's own thread. Work still queued when the window is destroyed
  // is dropped.
  QMetaObject::invokeMethod(this, [w = std::move(work)] { w(); }, Qt::QueuedConnection);
}

bool QtMainWindow::askYesNo(const std::string& text) {
  // Blocks the caller in a nested event loop, so timers and posted work still run while the box is
  // open. No is the default button, so a bare Enter declines.
  return QMessageBox::warning(this, windowTitle(), q(text), QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
         QMessageBox::Yes;
}

void QtMainWindow::stateChanged() { showState(); }

void QtMainWindow::logChanged() {
  // Bursts of lines are shown together.
  if (logRefreshPending_) return;
  // A hundred calls within 50 ms start one timer and redraw once. The flag is cleared before
  // showLog reads the text, so a later change starts a new timer.
  logRefreshPending_ = true;
  QTimer::singleShot(50, this, [this] {
    logRefreshPending_ = false;
    showLog();
  });
}

// Skips the 50 ms wait of logChanged; a refresh already pending still runs afterwards.
void QtMainWindow::refreshNow() {
  showState();
  showLog();
}

void QtMainWindow::showState() {
  const MainWindowState& s = model_.state();
  setWindowTitle(q(s.caption));
  // Set only when different, because setText moves the cursor to the end and would disturb an
  // operator typing in the middle.
  if (edtPort_->text() != q(s.port)) edtPort_->setText(q(s.port));
  ckbShowlog_->setChecked(s.showLogs);
  ckbSwagger_->setChecked(s.useSwagger);
  ckbUsePool_->setChecked(s.usePool);
  ckbAutoStartGuardian_->setChecked(s.autoStartGuardian);
  ckbAplicarCustomizacao_->setChecked(s.aplicarCustomizacao);
  pnlCistomPath_->setVisible(s.developmentMachine);
  rgAmbiente_->setVisible(s.developmentMachine);
  // An index other than 0 or 1 has no button, and the current choice then stays as it is.
  if (auto* b = ambienteGroup_->button(s.ambiente)) b->setChecked(true);
  if (edtCustomPath_->text() != q(s.customPath)) edtCustomPath_->setText(q(s.customPath));
  pnlOptions_->setEnabled(s.optionsEnabled);
  // The port field lies inside pnlOptions_, so it is usable only when optionsEnabled and
  // portEnabled are both true.
  edtPort_->setEnabled(s.portEnabled);
  rgAmbiente_->setEnabled(s.ambienteEnabled);
  btnStart_->setEnabled(s.startEnabled);
  btnStop_->setEnabled(s.stopEnabled);
}

void QtMainWindow::showLog() {
  QScrollBar* bar = mmoLog_->verticalScrollBar();
  // Read before setPlainText, which resets the scroll position. One step of slack counts as the
  // end: at 99 of 100 the view follows new lines, at 50 it stays at 50.
  const bool atEnd = bar->value() >= bar->maximum() - 1;
  const int kept = bar->value();
  mmoLog_->setPlainText(q(model_.logText()));
  bar->setValue(atEnd ? bar->maximum() : kept);
}

bool QtMainWindow::event(QEvent* e) {
  // The first activation starts the server, as a click on Start would.
  if (e->type() == QEvent::WindowActivate && !activatedOnce_) {
    activatedOnce_ = true;
    // Deferred to the next turn of the event loop, so the model's work does not run inside the
    // activation event. The flag is already set, so a later activation queues nothing.
    QTimer::singleShot(0, this, [this] { model_.activate(); });
  }
  return QWidget::event(e);
}

void QtMainWindow::closeEvent(QCloseEvent* e) {
  // The model is told first, while the window still exists. Accepting closes the window, and
  // closing the last one ends app.exec().
  model_.close();
  e->accept();
}

int runMainWindow(int argc, char** argv, MainWindowModel& model) {
  // Checked before QApplication is made, because Qt aborts the process when it cannot connect to a
  // display.
  if (const std::string why = missingDisplayMessage(); !why.empty()) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 2;
  }
  // QApplication keeps a reference to the count, so it needs a variable that lives as long as app
  // does.
  int qargc = argc;
  QApplication app(qargc, argv);
  QtMainWindow window(model);
  // create() comes before refreshNow(), so the first display already has what the model set up
  // there.
  model.create(window);
  window.refreshNow();
  if (QScreen* screen = window.screen())
    window.move(screen->availableGeometry().center() - window.rect().center());
  window.show();

  // The program takes SIGTERM and SIGINT with sigwait (they are blocked in
  // every thread): here they close the window, which stops the server.
  sigset_t stopSignals, blocked;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // With a null set this changes nothing and only reads the current mask.
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  std::atomic<bool> ended{false};
  std::thread watcher;
  // sigwait needs its signals blocked. If either one is not, no watcher starts and the signals
  // keep their usual effect.
  if (sigismember(&blocked, SIGTERM) == 1 && sigismember(&blocked, SIGINT) == 1) {
    watcher = std::thread([&] {
      int sig = 0;
      sigwait(&stopSignals, &sig);
      // This is the watcher's thread, so the close is queued to the window's thread, where it goes
      // through closeEvent.
      if (!ended) QMetaObject::invokeMethod(&window, [&window] { window.close(); }, Qt::QueuedConnection);
    });
  }
  const int rc = app.exec();
  // Set before the wake-up signal below, so the watcher sees it and does not ask a finished window
  // to close.
  ended = true;
  if (watcher.joinable()) {
    // Wakes a watcher still waiting in sigwait. It has to be joined before this function returns,
    // since it refers to window, ended and stopSignals on this stack.
    pthread_kill(watcher.native_handle(), SIGTERM);
    watcher.join();
  }
  return rc;
}

}  // namespace ov::window
