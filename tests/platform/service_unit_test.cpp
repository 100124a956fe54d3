/*
 * Checks how the service switches are read from the command line, what text a systemd unit gets,
 * and how the installer puts units in place. The first two parts compare plain results with
 * expected values. The installer tests work in a temporary folder of their own and pass in a
 * command runner that records each systemctl line instead of running it. The recorded lines prove
 * the order of the steps, and setting failOn makes chosen commands fail so that the error paths
 * can be followed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/service/service_command.h"
#include "platform/service/systemd_unit.h"

using namespace ov;
using namespace ov::service;
namespace fs = std::filesystem;

TEST(ServiceCommandLine, SwitchRule) {
  struct Case {
    std::vector<std::string> args;
    ServiceCommand command;
    bool silent;
  };
  // Matching ignores case and takes either "-" or "/" as the sign, but needs the whole word, so
  // "-installer" gives no command. When two commands are present the first one wins: "-uninstall"
  // before "-install" uninstalls, and the plain "x" ahead of them is passed over.
  const Case cases[] = {
      {{}, ServiceCommand::kNone, false},
      {{"-install"}, ServiceCommand::kInstall, false},
      {{"/INSTALL", "/Silent"}, ServiceCommand::kInstall, true},
      {{"/UnInstall", "-silent"}, ServiceCommand::kUninstall, true},
      {{"-RunService"}, ServiceCommand::kRunService, false},
      {{"/restart"}, ServiceCommand::kRestart, false},
      {{"install"}, ServiceCommand::kNone, false},       // no switch sign
      {{"-install", "/P"}, ServiceCommand::kNone, false},  // "P" keeps desktop mode
      {{"-protocol"}, ServiceCommand::kNone, false},
      {{"-installer"}, ServiceCommand::kNone, false},
      {{"x", "-uninstall", "-install"}, ServiceCommand::kUninstall, false},
  };
  for (const auto& c : cases) {
    const auto r = parseServiceCommandLine(c.args);
    std::string line;
    for (auto& a : c.args) line += a + " ";
    EXPECT_EQ(r.command, c.command) << line;
    EXPECT_EQ(r.silent, c.silent) << line;
  }
}

TEST(SystemdUnit, TextOfTheUnit) {
  ServiceDescription d;
  d.name = "OMBRIAL_VORLA";
  d.description = "Serviço de integração OMBRIAL_VORLA";
  d.executable = "/opt/ombrial vorla/ombrial_vorla";
  d.workingDirectory = "/opt/ombrial vorla";
  // The whole text is compared, so order and blank lines count too. The path with a space is
  // quoted in ExecStart but stands bare in WorkingDirectory, and "-runservice" appears although
  // the test sets no arguments.
  EXPECT_EQ(systemdUnitText(d),
            "[Unit]\n"
            "Description=Serviço de integração OMBRIAL_VORLA\n"
            "After=network-online.target\n"
            "Wants=network-online.target\n"
            "\n[Service]\n"
            "Type=simple\n"
            "ExecStart=\"/opt/ombrial vorla/ombrial_vorla\" \"-runservice\"\n"
            "WorkingDirectory=/opt/ombrial vorla\n"
            "Restart=on-failure\n"
            "RestartSec=5\n"
            "\n[Install]\n"
            "WantedBy=multi-user.target\n");
}

TEST(SystemdUnit, SpecialCharactersAreEscapedAndLineBreaksRefused) {
  ServiceDescription d;
  d.name = "svc";
  d.description = "100% up";
  d.executable = "/opt/a\"b$c%d/prog";
  d.workingDirectory = "/srv/50%";
  d.environment = {"OMBRIAL_HOME=/srv/50%"};
  // systemd expands "%" in unit values and "$" in command lines, so a literal one has to be
  // doubled. Here "b$c%d" becomes "b$$c%%d" in ExecStart, and the quote inside the path gets a
  // backslash.
  const std::string t = systemdUnitText(d);
  EXPECT_NE(t.find("Description=100%% up\n"), std::string::npos) << t;
  EXPECT_NE(t.find("ExecStart=\"/opt/a\\\"b$$c%%d/prog\" \"-runservice\"\n"), std::string::npos) << t;
  EXPECT_NE(t.find("WorkingDirectory=/srv/50%%\n"), std::string::npos) << t;
  EXPECT_NE(t.find("Environment=\"OMBRIAL_HOME=/srv/50%%\"\n"), std::string::npos) << t;

  // Each refusal starts from a copy of the description that was just accepted above, with a single
  // change, so the exception can only come from that change.
  auto bad = [&](auto change) {
    ServiceDescription x = d;
    change(x);
    EXPECT_THROW(systemdUnitText(x), std::invalid_argument);
  };
  // A line break in a value would start a new line of the unit, here a command of its own; the
  // working directory below would open a new section the same way.
  bad([](ServiceDescription& x) { x.description = "a\nExecStartPre=/bin/rm -rf /"; });
  bad([](ServiceDescription& x) { x.name = "bad name"; });
  bad([](ServiceDescription& x) { x.name = "-x"; });
  bad([](ServiceDescription& x) { x.executable = "relative/prog"; });
  bad([](ServiceDescription& x) { x.workingDirectory = "/a\n[Install]"; });
  bad([](ServiceDescription& x) { x.arguments.push_back("a\rb"); });
  bad([](ServiceDescription& x) { x.environment = {"NOEQUALS"}; });
}

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs side by side out of each other's folder. SetUp
    // still clears it first, in case an earlier process with the same id left one behind.
    dir = fs::temp_directory_path() / ("ov-units-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // The returned function holds a pointer to the fixture, so an installer using it must not
  // outlive the test. It reads failOn at each call, which lets a test change the failing command
  // after the installer is built.
  CommandRunner runner() {
    return [this](const std::string& program, const std::vector<std::string>& args) {
      std::string line = program;
      for (auto& a : args) line += " " + a;
      // Recorded before the exit code is chosen, so a command that fails is listed as well.
      calls.push_back(line);
      ProcessResult r;
      // failOn matches any part of the command line. The test for empty is needed because an empty
      // string is found in every line, which would make all commands fail.
      r.exitCode = (!failOn.empty() && line.find(failOn) != std::string::npos) ? 1 : 0;
      return r;
    };
  }
  ServiceDescription description() {
    ServiceDescription d;
    d.name = "OMBRIAL_VORLA";
    d.description = "Serviço de integração OMBRIAL_VORLA";
    d.executable = "/opt/ov/ombrial_vorla";
    d.workingDirectory = "/opt/ov";
    return d;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir;
  std::vector<std::string> calls;
  std::string failOn;
};

TEST_F(InstallerTest, InstallWritesTheUnitThenReloadsAndEnables) {
  SystemdInstaller inst(dir.string(), runner());
  inst.install(description());
  const fs::path unit = dir / "OMBRIAL_VORLA.service";
  ASSERT_TRUE(fs::exists(unit));
  EXPECT_EQ(read(unit), systemdUnitText(description()));
  // The mode must be exactly 0644, whatever bits the temporary file was made with.
  EXPECT_EQ((fs::status(unit).permissions() & fs::perms::all),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // Comparing the whole list also fixes the order: systemd has to reload before it can enable the
  // new unit. The "--" ends the options, so what follows is taken as a unit name.
  EXPECT_EQ(calls, (std::vector<std::string>{"systemctl daemon-reload", "systemctl enable -- OMBRIAL_VORLA.service"}));
  EXPECT_FALSE(fs::exists(dir / "OMBRIAL_VORLA.service.tmp"));

  // A second install replaces the unit.
  auto d = description();
  d.executable = "/opt/other/ombrial_vorla";
  inst.install(d);
  EXPECT_NE(read(unit).find("/opt/other/ombrial_vorla"), std::string::npos);
}

TEST_F(InstallerTest, UninstallDisablesRemovesAndReloads) {
  SystemdInstaller inst(dir.string(), runner());
  inst.install(description());
  // Drops the commands of the install, leaving only those of the uninstall to compare.
  calls.clear();
  inst.uninstall("OMBRIAL_VORLA");
  EXPECT_FALSE(fs::exists(dir / "OMBRIAL_VORLA.service"));
  EXPECT_EQ(calls, (std::vector<std::string>{"systemctl disable --now -- OMBRIAL_VORLA.service",
                                             "systemctl daemon-reload"}));
}

TEST_F(InstallerTest, FailuresAreReportedNotSwallowed) {
  SystemdInstaller inst(dir.string(), runner());
  // Not installed: nothing runs.
  EXPECT_THROW(inst.uninstall("OMBRIAL_VORLA"), std::runtime_error);
  EXPECT_TRUE(calls.empty());

  // The reload still succeeds and only the enable fails, so the unit has been written by then.
  failOn = "enable";
  try {
    inst.install(description());
    FAIL() << "install succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("systemctl enable"), std::string::npos) << e.what();
  }

  // A disable that fails keeps the unit file, so the service stays manageable.
  failOn = "disable";
  // No new install is needed here: the unit left by the failed enable above lets this call get as
  // far as the disable.
  EXPECT_THROW(inst.uninstall("OMBRIAL_VORLA"), std::runtime_error);
  EXPECT_TRUE(fs::exists(dir / "OMBRIAL_VORLA.service"));

  // An unwritable folder.
  SystemdInstaller nowhere("/proc/no-such-folder", runner());
  // Folders cannot be created under /proc, not even by root, so this fails whoever runs the test.
  EXPECT_THROW(nowhere.install(description()), std::runtime_error);
}

TEST_F(InstallerTest, RestartAsksSystemctl) {
  SystemdInstaller inst(dir.string(), runner());
  inst.restart("OMBRIAL_VORLA");
  EXPECT_EQ(calls, (std::vector<std::string>{"systemctl restart -- OMBRIAL_VORLA.service"}));
  failOn = "restart";
  EXPECT_THROW(inst.restart("OMBRIAL_VORLA"), std::runtime_error);
  // failOn is still "restart", so a name that reached systemctl would give a runtime_error as
  // above. The invalid_argument shows that the name is refused first.
  EXPECT_THROW(inst.restart("../etc"), std::invalid_argument);
}
