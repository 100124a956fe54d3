/*
 * Checks the service switches of Tserver without running systemctl. runServiceCommand gets a fake
 * runner that records each command line and returns a chosen exit code, while unit files go to a
 * folder under the temporary home. The tests then read the unit file back and compare the recorded
 * calls.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "platform/core/worker_pool.h"
#include "platform/service/service_command.h"
#include "server/service_mode.h"
#include "server/tserver.h"
#include "tests/support/server_process.h"

using namespace ov;
namespace fs = std::filesystem;

TEST(ServiceSwitches, ServiceOperationAndItsCommandAgree) {
  // Covers both prefixes, mixed case, extra switches and words that only resemble a service
  // switch. The expected answer comes from parseServiceCommandLine, so the two must agree even on
  // a mix such as -install -p.
  const std::vector<std::vector<std::string>> lines = {
      {}, {"-install"}, {"/UNINSTALL", "/silent"}, {"-runservice"}, {"/Restart"}, {"-install", "-p"},
      {"-protocol"}, {"install"}, {"/p"}};
  for (const auto& args : lines) {
    std::string line;
    for (auto& a : args) line += a + " ";
    const bool service = service::parseServiceCommandLine(args).command != service::ServiceCommand::kNone;
    EXPECT_EQ(Tserver::IsServiceCommandLine(args), service) << line;
  }
}

namespace {
struct ServiceModeTest : ::testing::Test {
  std::string home, units;
  std::vector<std::string> calls;
  // What the fake runner reports for each command; 1 makes systemctl seem to fail.
  int exitCode = 0;

  void SetUp() override {
    home = test::makeTempDir("ov-svc-");
    units = home + "/units";
    setenv("OMBRIAL_HOME", home.c_str(), 1);
    setenv("OV_SYSTEMDUNITDIR", units.c_str(), 1);
    // Must follow the setenv calls, so that the settings pick up the temporary unit folder.
    Settings::reload();
    Tserver::setConfigSystem();
  }
  void TearDown() override {
    unsetenv("OV_SYSTEMDUNITDIR");
    // Reloaded once the variable is gone, so later tests don't keep a unit folder that is about to
    // be deleted.
    Settings::reload();
    // Log workers may still be creating folders in the program folder.
    if (auto pool = WorkerPools::find("log")) pool->waitIdle();
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  // The lambda captures this, so it must not outlive the fixture.
  service::CommandRunner runner() {
    return [this](const std::string& program, const std::vector<std::string>& args) {
      std::string line = program;
      for (auto& a : args) line += " " + a;
      calls.push_back(line);
      ProcessResult r;
      r.exitCode = exitCode;
      return r;
    };
  }
  std::string unitText() {
    std::ifstream in(units + "/OMBRIAL_VORLA.service");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};
}  // namespace

TEST_F(ServiceModeTest, InstallWritesTheUnitOfThisProgramAndUninstallRemovesIt) {
  EXPECT_EQ(Tserver::runServiceCommand({"/Install", "/Silent"}, runner()), 0);
  const std::string text = unitText();
  EXPECT_NE(text.find("Description=Serviço de integração OMBRIAL_VORLA\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"-runservice\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("WorkingDirectory=" + home + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Environment=\"OMBRIAL_HOME=" + home + "\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Restart=on-failure\n"), std::string::npos) << text;
  // Room for the 1,000 connections: systemd's default soft limit is 1,024 files.
  EXPECT_NE(text.find("LimitNOFILE=4096\n"), std::string::npos) << text;
  EXPECT_EQ(calls, (std::vector<std::string>{"systemctl daemon-reload", "systemctl enable -- OMBRIAL_VORLA.service"}));

  // Cleared so that front() below is the first command of the uninstall, not one left from the
  // install.
  calls.clear();
  EXPECT_EQ(Tserver::runServiceCommand({"-uninstall"}, runner()), 0);
  EXPECT_FALSE(fs::exists(units + "/OMBRIAL_VORLA.service"));
  EXPECT_EQ(calls.front(), "systemctl disable --now -- OMBRIAL_VORLA.service");

  calls.clear();
  EXPECT_EQ(Tserver::runServiceCommand({"-restart"}, runner()), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"systemctl restart -- OMBRIAL_VORLA.service"}));
}

TEST_F(ServiceModeTest, FailureGivesExitCodeOneAndOtherSwitchesAreNotHandledHere) {
  exitCode = 1;
  EXPECT_EQ(Tserver::runServiceCommand({"-install"}, runner()), 1);
  EXPECT_EQ(Tserver::runServiceCommand({"-uninstall"}, runner()), 1);
  // Drops what the failing commands recorded, so the empty list at the end proves that nothing
  // ran. Unlike 0 or 1, nullopt means the command line was not handled, even for -install when /p
  // comes with it.
  calls.clear();
  EXPECT_EQ(Tserver::runServiceCommand({"-runservice"}, runner()), std::nullopt);
  EXPECT_EQ(Tserver::runServiceCommand({}, runner()), std::nullopt);
  EXPECT_EQ(Tserver::runServiceCommand({"-install", "/p"}, runner()), std::nullopt);
  EXPECT_TRUE(calls.empty());
}
