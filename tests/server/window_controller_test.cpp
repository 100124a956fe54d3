/*
 * Drives the window's controller without a real window or server: the tests set its inputs, call
 * its commands and check the state it publishes, the process-wide configuration, the ini file and
 * the calls a fake host recorded. Work meant for the window thread waits in the fake view's queue
 * until a test pumps it, so log lines and posted clicks take effect only then. `create` has to
 * come before the other commands, because it connects the controller to its view.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "foundation/logging/logs.h"
#include "foundation/process/server_config.h"
#include "platform/core/ini_file.h"
#include "platform/core/worker_pool.h"
#include "server/listen_tasks.h"
#include "server/tserver.h"
#include "server/window_controller.h"
#include "tests/server/window_fakes.h"
#include "tests/support/server_process.h"

using namespace ov;
using window::Option;

namespace {

// Each test gets its own program folder, host, view and controller, while the configuration and
// the worker pools belong to the process and outlive the test.
struct WindowControllerTest : ::testing::Test {
  std::string home;
  // Shared with the controller, so a test can read the recorded calls and change the host's
  // behaviour between commands.
  std::shared_ptr<test::FakeWindowHost> host = std::make_shared<test::FakeWindowHost>();
  test::FakeWindowView view;
  std::unique_ptr<WindowController> controller;

  void SetUp() override {
    home = test::makeTempDir("ov-win-");
    setenv("OMBRIAL_HOME", home.c_str(), 1);
    Tserver::setConfigSystem();
    // These values are set after setConfigSystem so that they win over what it loaded, and they
    // undo what an earlier test changed in the shared configuration.
    auto& c = ServerConfig();
    c.Port = 20041;
    c.ShowLogs = true;
    c.UseSwagger = false;
    c.UsePool = true;
    c.AutoStartGuardian = true;
    c.AplicarCustomizacao = false;
    c.Ambiente = 0;
    c.CustomPath = "";
    c.DatabaseLocation = "";
    c.DevelopmentMachine = false;
    controller = std::make_unique<WindowController>(host);
  }
  void TearDown() override {
    // The controller goes first, while its view still exists; the folder is removed only after the
    // log workers have finished.
    controller.reset();
    // Log workers may still be creating folders in the program folder.
    if (auto pool = WorkerPools::find("log")) pool->waitIdle();
    // With an error code a failed removal does not throw, so cleaning up cannot fail a test.
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  void create() { controller->create(view); }
  // Opens the file anew on each call, so the tests see what was saved and not the configuration in
  // memory.
  IniFile ini() const { return IniFile(home + "/Rerazera.ini"); }
  // Log lines travel through the "log" workers, then the window's queue.
  void flushLog() {
    // The order matters: a pump before the workers are done would miss lines they have not queued
    // yet. If no "log" pool exists there is nothing to wait for.
    if (auto pool = WorkerPools::find("log")) pool->waitIdle();
    view.thread.pump();
  }
  bool logHas(const std::string& text) const { return controller->logText().find(text) != std::string::npos; }
};

}  // namespace

// Creating the window initializes the host but does not start the server. The controls show the
// values from SetUp, and nothing is asked because this is not a development machine.
TEST_F(WindowControllerTest, CreationShowsCaptionAndOptionsInIdleState) {
  create();
  const auto& s = controller->state();
  EXPECT_EQ(s.caption, "OMBRIAL_VORLA v. 2.3.0.1");
  EXPECT_EQ(ServerConfig().RunMode, 2);
  EXPECT_EQ(host->calls, (std::vector<std::string>{"initialize"}));
  EXPECT_EQ(s.port, "20041");
  EXPECT_TRUE(s.showLogs);
  EXPECT_FALSE(s.useSwagger);
  EXPECT_TRUE(s.usePool);
  EXPECT_TRUE(s.autoStartGuardian);
  EXPECT_FALSE(s.developmentMachine);
  EXPECT_EQ(s.ambiente, 0);
  EXPECT_TRUE(s.startEnabled && s.optionsEnabled && s.portEnabled);
  EXPECT_FALSE(s.stopEnabled);
  EXPECT_TRUE(view.asked.empty());
}

TEST_F(WindowControllerTest, StartAppliesAndSavesOptionsThenLocksThem) {
  create();
  controller->setPortText("20050");
  controller->setOption(Option::ShowLogs, false);
  controller->setOption(Option::UsePool, false);
  controller->setOption(Option::UseSwagger, true);
  controller->setAmbiente(1);  // not a development machine: ignored
  // Changed directly in the configuration, not through the window; the check of `customPath` below
  // shows that starting refreshes the window from the configuration.
  ServerConfig().CustomPath = "srv:/db.fdb";
  controller->start();

  EXPECT_EQ(host->calls.back(), "start 20050");
  auto& c = ServerConfig();
  EXPECT_EQ(c.Port, 20050);
  EXPECT_FALSE(c.ShowLogs);
  EXPECT_FALSE(c.UsePool);
  EXPECT_TRUE(c.UseSwagger);
  EXPECT_EQ(c.Ambiente, 0);
  const auto file = ini();
  EXPECT_EQ(file.readInteger("OMBRIAL_VORLA", "port", 0), 20050);
  EXPECT_EQ(file.readString("OMBRIAL_VORLA", "ShowLogs"), "0");
  EXPECT_EQ(file.readString("OMBRIAL_VORLA", "usePool"), "0");
  EXPECT_EQ(file.readString("OMBRIAL_VORLA", "useSwagger"), "1");
  // Off a development machine the environment is neither changed nor saved: the configuration
  // keeps 0 and the key is missing from the file.
  EXPECT_FALSE(file.hasKey("OMBRIAL_VORLA", "Ambiente"));

  const auto& s = controller->state();
  EXPECT_FALSE(s.optionsEnabled || s.startEnabled || s.portEnabled || s.ambienteEnabled);
  EXPECT_TRUE(s.stopEnabled);
  EXPECT_EQ(s.customPath, "srv:/db.fdb");
  EXPECT_GT(view.stateChanges, 0);
}

// After a stop the options can be edited again but the port cannot, so the second start listens on
// 20041 as before.
TEST_F(WindowControllerTest, StopReturnsToIdleExceptThePortAndStartListensAgain) {
  create();
  controller->start();
  controller->stop();
  const auto& s = controller->state();
  EXPECT_TRUE(s.optionsEnabled && s.startEnabled && s.ambienteEnabled);
  EXPECT_FALSE(s.stopEnabled);
  EXPECT_FALSE(s.portEnabled);
  controller->start();
  EXPECT_EQ(host->calls, (std::vector<std::string>{"initialize", "start 20041", "stop", "start 20041"}));
}

TEST_F(WindowControllerTest, FailedStartLeavesTheWindowIdleAndIsLogged) {
  create();
  struct Case {
    std::string port, failStart, errorClass;
  };
  // The first two fail on the port text, one as no number and one as too large for a port. The
  // third has a valid port and fails in the host, so the controller must handle errors from both
  // places.
  const Case cases[] = {{"abc", "", "std::invalid_argument"},
                        {"70000", "", "std::out_of_range"},
                        {"20041", "address in use", "std::runtime_error"}};
  for (const auto& c : cases) {
    controller->setPortText(c.port);
    host->failStart = c.failStart;
    controller->start();
    // The fake host throws before it records the call, so the count stays 0 for the third case as
    // well.
    EXPECT_EQ(host->count("start 20041"), 0u) << c.port;
    EXPECT_TRUE(controller->state().startEnabled) << c.port;
    EXPECT_FALSE(controller->state().stopEnabled) << c.port;
    EXPECT_EQ(TLibFunctions::GetLastLog(), c.errorClass) << c.port;
  }
  flushLog();
  EXPECT_TRUE(logHas("[Application.OnException] std::invalid_argument 'abc' is not a valid integer value"));
}

TEST_F(WindowControllerTest, ActivationStartsOnlyWhileNotListening) {
  create();
  controller->activate();
  // The host reports that it is running, so this activation must not record a second start.
  controller->activate();  // e.g. after a dialog closed
  EXPECT_EQ(host->count("start 20041"), 1u);
  controller->stop();
  controller->activate();
  EXPECT_EQ(host->count("start 20041"), 2u);
}

// Closing asks the host to stop only if it is running: the first close records nothing, the second
// exactly one stop.
TEST_F(WindowControllerTest, ClosingStopsOnlyAListeningServer) {
  create();
  controller->close();
  EXPECT_EQ(host->count("stop"), 0u);
  controller->start();
  controller->close();
  EXPECT_EQ(host->count("stop"), 1u);
}

TEST_F(WindowControllerTest, DevelopmentMachineAsksAboutProductionAndOffersTheEnvironment) {
  host->dev = true;
  ServerConfig().DevelopmentMachine = true;
  view.answer = false;  // "No": run in homologation
  create();
  ASSERT_EQ(view.asked.size(), 1u);
  EXPECT_EQ(view.asked[0], "A Aplicação está executando no Ambiente Produção. Deseja continuar?");
  // Answering "No" changes the environment from 0 to 1 during creation, and the window already
  // shows the new value.
  EXPECT_EQ(ServerConfig().Ambiente, 1);
  EXPECT_TRUE(controller->state().developmentMachine);
  EXPECT_EQ(controller->state().ambiente, 1);

  // On a development machine the choice counts, unlike in the start test above: starting applies 0
  // and writes it to the file.
  controller->setAmbiente(0);
  controller->setCustomPathText("dev:/x.fdb");
  controller->start();
  EXPECT_EQ(ServerConfig().Ambiente, 0);
  EXPECT_EQ(ini().readString("OMBRIAL_VORLA", "Ambiente"), "0");

  // Confirmed production is kept; homologation asks nothing.
  for (int ambiente : {0, 1}) {
    // The host is shared with the first controller and still counts as running after the start
    // above, so the flag is cleared before a second controller uses it.
    host->running = false;
    ServerConfig().Ambiente = static_cast<uint8_t>(ambiente);
    test::FakeWindowView other;
    other.answer = true;
    WindowController again(host);
    again.create(other);
    EXPECT_EQ(other.asked.size(), ambiente == 0 ? 1u : 0u);
    EXPECT_EQ(ServerConfig().Ambiente, ambiente);
  }
  ServerConfig().DevelopmentMachine = false;
}

// The program runs itself once per command, followed by a pause of 2000 milliseconds. A failure is
// logged and not thrown to the caller.
TEST_F(WindowControllerTest, InstallAndUninstallRunTheProgramWithItsSwitches) {
  create();
  controller->installService();
  controller->uninstallService();
  EXPECT_EQ(host->calls, (std::vector<std::string>{"initialize", "self /Install /Silent", "pause 2000",
                                                   "self /UnInstall /Silent", "pause 2000"}));

  // Two kinds of failure are tried: the program cannot be run at all, or it runs and ends with
  // code 1. Both are logged with the same sentence, and the second adds the program's own output.
  host->selfThrows = true;
  controller->installService();
  host->selfThrows = false;
  host->selfResult = ProcessResult{1, false, "cannot write /etc/systemd/system/OMBRIAL_VORLA.service\n"};
  controller->installService();
  flushLog();
  EXPECT_TRUE(logHas("std::runtime_error The operation  /Install /Silent could not executed. "));
  EXPECT_TRUE(logHas("could not executed. cannot write /etc/systemd/system/OMBRIAL_VORLA.service"));
}

TEST_F(WindowControllerTest, ReconfigCustomiseHelpAndClearLog) {
  create();
  ServerConfig().DatabaseLocation = "srv:/tax.fdb";
  controller->reconfig();
  // The text is taken over whole, including the part after the bar, and `customize` puts it into
  // both the custom path and the database location.
  controller->setCustomPathText("dev:/other.fdb|3");
  controller->customize();
  controller->help();
  EXPECT_EQ(host->calls, (std::vector<std::string>{"initialize", "reconfig", "reconfig custom", "help"}));
  EXPECT_EQ(std::string(ServerConfig().DatabaseLocation), "dev:/other.fdb|3");
  EXPECT_EQ(std::string(ServerConfig().CustomPath), "dev:/other.fdb|3");
  // A pump alone is enough here, so the test does not wait for the log workers as flushLog does.
  view.thread.pump();
  EXPECT_EQ(controller->logView().lines(),
            (std::deque<std::string>{"string de conexão modificada para srv:/tax.fdb",
                                     "string de conexão modificada para dev:/other.fdb|3"}));
  EXPECT_GT(view.logChanges, 0);
  controller->clearLog();
  EXPECT_EQ(controller->logLineCount(), 0u);
}

// Of 1201 lines the newest 1000 stay, so the first one left is 1201 - 1000 + 1 = 202.
TEST_F(WindowControllerTest, LogViewIsTrimmedToTheNewestThousandLines) {
  create();
  for (int i = 1; i <= 1201; ++i) {
    TLibFunctions::printMemo("line " + std::to_string(i), "", false);
    if (i % 100 == 0) view.thread.pump();  // at most 200 posts may wait
  }
  view.thread.pump();
  ASSERT_EQ(controller->logLineCount(), 1000u);
  EXPECT_EQ(controller->logView().lines().front(), "line 202");
  EXPECT_EQ(controller->logView().lines().back(), "line 1201");
}

TEST_F(WindowControllerTest, StartUpCustomisationClicksCustomiseOnTheWindowThread) {
  create();
  ServerConfig().AplicarCustomizacao = true;
  Tserver::startListenJobs();
  // Once the pool is idle its job has run, so a count of 0 shows that it only queued the click.
  WorkerPools::get("customPath", 1)->waitIdle();
  EXPECT_EQ(host->count("reconfig custom"), 0u);  // not on the pool's thread
  view.thread.pump();
  EXPECT_EQ(host->count("reconfig custom"), 1u);

  // Without the option, or once the window is gone, nothing happens.
  ServerConfig().AplicarCustomizacao = false;
  Tserver::startListenJobs();
  WorkerPools::get("customPath", 1)->waitIdle();
  view.thread.pump();
  // The job runs again with the option on, but a released controller no longer takes the click.
  // The final count of 1 covers both this case and the one without the option.
  controller->release();
  ServerConfig().AplicarCustomizacao = true;
  Tserver::startListenJobs();
  WorkerPools::get("customPath", 1)->waitIdle();
  view.thread.pump();
  EXPECT_EQ(host->count("reconfig custom"), 1u);
}
