// The Qt window over the real controller, on Qt's offscreen platform.
#ifdef OV_HAS_WINDOW
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "foundation/logging/logs.h"
#include "foundation/process/server_config.h"
#include "platform/window/qt_main_window.h"
#include "server/tserver.h"
#include "server/window_controller.h"
#include "tests/server/window_fakes.h"
#include "tests/support/server_process.h"
#include "tests/support/test_helpers.h"

using namespace ov;

namespace {

// Qt allows one QApplication per process and keeps references to argc and argv, so all of them are
// static and the object is never deleted. The platform variable has to be set before the
// constructor runs, because Qt picks its platform plugin there.
QApplication& application() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "test_server_unit";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Runs the event loop until the condition holds or two seconds pass.
bool processUntil(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 2000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  // Asked once more after the loop, so a condition met during the last pass still counts even when
  // the time is up.
  return done();
}

// Finds the first descendant whose caption matches exactly, or null. A changed label therefore
// shows up as a null pointer here.
QCheckBox* checkBox(QWidget& w, const QString& text) {
  for (auto* c : w.findChildren<QCheckBox*>())
    if (c->text() == text) return c;
  return nullptr;
}

QPushButton* button(QWidget& w, const QString& text) {
  for (auto* b : w.findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

}  // namespace

TEST(MainWindowQt, OpensOffscreenWithCaptionOptionsAndLog) {
  const std::string home = test::makeTempDir("ov-qt-");
  setenv("OMBRIAL_HOME", home.c_str(), 1);
  Tserver::setConfigSystem();
  // A reference to the shared settings: these values must be in place before the window is built,
  // since the checks below expect its boxes to show them.
  auto& c = ServerConfig();
  c.Port = 20040;
  c.ShowLogs = true;
  c.UseSwagger = false;
  c.UsePool = true;
  c.AutoStartGuardian = true;
  c.DevelopmentMachine = false;
  application();

  auto host = std::make_shared<test::FakeWindowHost>();
  WindowController controller(host);
  {
    // The inner scope destroys the window before the controller it refers to, and before the home
    // folder is removed.
    window::QtMainWindow w(controller);
    controller.create(w);
    w.refreshNow();
    // isVisible() is false for every child of a window that is not shown, so the check of the
    // hidden box below means something only after this.
    w.show();
    w.activateWindow();

    EXPECT_EQ(w.windowTitle().toStdString(), "OMBRIAL_VORLA v. 2.3.0.1");
    ASSERT_NE(checkBox(w, "show Logs"), nullptr);
    EXPECT_TRUE(checkBox(w, "show Logs")->isChecked());
    EXPECT_FALSE(checkBox(w, "Enable swagger")->isChecked());
    EXPECT_TRUE(checkBox(w, "Use Pool connections")->isChecked());
    EXPECT_TRUE(checkBox(w, "Auto Start Guardian")->isChecked());
    // Not a development machine: no custom location.
    EXPECT_FALSE(checkBox(w, "Aplicar customização ao inicializar")->isVisible());

    // The first activation starts the server, as the Start button does.
    EXPECT_TRUE(processUntil([&] { return host->count("start 20040") == 1; }));
    EXPECT_TRUE(processUntil([&] { return button(w, "Stop")->isEnabled(); }));
    EXPECT_FALSE(button(w, "Start")->isEnabled());

    TLibFunctions::printMemo("[1]-> [OMBRIAL_VORLA v. 2.3.0.1] - 09:41:07:023:Server rodando na porta 20040 ", "",
                             false);
    TLibFunctions::printMemo("[2]-> [OMBRIAL_VORLA v. 2.3.0.1] - 09:41:07:024:Protocolo HTTP ", "", false);
    EXPECT_TRUE(processUntil([&] { return w.logWidget()->toPlainText().contains("Protocolo HTTP"); }));

    // Clicking Stop through the window reaches the server.
    button(w, "Stop")->click();
    // Checked without running the event loop: the click must have stopped the server and switched
    // the buttons by the time it returns.
    EXPECT_EQ(host->count("stop"), 1u);
    EXPECT_TRUE(button(w, "Start")->isEnabled());

    // The screenshot, with the caption drawn above the client area.
    const QPixmap client = w.grab();
    const int bar = 28;
    // The image is 28 pixels taller than the client area: an 800x600 grab gives 800x628, with the
    // grab drawn from y = 28.
    QImage shot(client.width(), client.height() + bar, QImage::Format_ARGB32);
    shot.fill(QColor(220, 225, 235));
    QPainter p(&shot);
    p.drawText(QRect(8, 0, client.width() - 16, bar), Qt::AlignVCenter | Qt::AlignLeft, w.windowTitle());
    p.drawPixmap(0, bar, client);
    p.end();
    // Written to the working directory, not the temporary home, so it outlives the test.
    const auto png = std::filesystem::current_path() / "main_window.png";
    EXPECT_TRUE(shot.save(QString::fromStdString(png.string()), "PNG")) << png;
    w.close();
  }
  test::removeHome(home);
}

TEST(MainWindowQt, WithoutADisplayWindowModeEndsWithAMessage) {
  // QT_QPA_PLATFORM is cleared too, since application() may have set it to offscreen in this same
  // process, and Qt would then need no display.
  const char* keys[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  std::vector<std::pair<std::string, std::string>> saved;
  for (auto k : keys) {
    // Only variables that were set are saved, so the restore at the end leaves the others unset.
    if (const char* v = std::getenv(k)) saved.emplace_back(k, v);
    unsetenv(k);
  }
  auto host = std::make_shared<test::FakeWindowHost>();
  WindowController controller(host);
  char name[] = "ombrial_vorla";
  char* argv[] = {name, nullptr};
  testing::internal::CaptureStderr();
  EXPECT_EQ(window::runMainWindow(1, argv, controller), 2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("No display is available"), std::string::npos) << err;
  // The refusal comes before anything is asked of the host, so no server was started.
  EXPECT_TRUE(host->calls.empty());
  for (auto& [k, v] : saved) setenv(k.c_str(), v.c_str(), 1);
}
#endif
