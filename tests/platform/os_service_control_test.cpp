/*
 * Checks the control of services through systemctl, using a shell script in its place, and the
 * in-memory fake that other tests can use. The fixture writes the script to a temporary directory
 * for each test; the script logs its arguments and answers by unit name. A test hands the script's
 * path to the control, calls it, and then compares the returned state or the whole log.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "platform/os/service_control.h"

using namespace ov;
namespace fs = std::filesystem;

namespace {

// A stand-in for systemctl: records its arguments and answers "show" from
// the unit name.
class FakeSystemctl : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ov_systemctl_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    script_ = (dir_ / "systemctl").string();
    log_ = (dir_ / "calls").string();
    // Every call is logged, and anything but "show" then succeeds without output. For "show" the
    // unit name must be the fourth argument: if the control's arguments moved, the units would
    // fall to the last branch and read as not found. The temporary stream closes at the end of
    // this statement, so the script is complete before it is run.
    std::ofstream(script_) << "#!/bin/sh\n"
                              "echo \"$@\" >> '" << log_ << "'\n"
                              "[ \"$1\" = show ] || exit 0\n"
                              "case \"$4\" in\n"
                              "  running) printf 'LoadState=loaded\\nActiveState=active\\n' ;;\n"
                              "  stopped) printf 'LoadState=loaded\\nActiveState=inactive\\n' ;;\n"
                              "  crashed) printf 'LoadState=loaded\\nActiveState=failed\\n' ;;\n"
                              "  starting) printf 'LoadState=loaded\\nActiveState=activating\\n' ;;\n"
                              "  stopping) printf 'LoadState=loaded\\nActiveState=deactivating\\n' ;;\n"
                              "  odd) printf 'LoadState=loaded\\nActiveState=maintenance\\n' ;;\n"
                              "  nomanager) echo 'System has not been booted with systemd' >&2; exit 1 ;;\n"
                              "  *) printf 'LoadState=not-found\\nActiveState=inactive\\n' ;;\n"
                              "esac\n";
    chmod(script_.c_str(), 0755);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Gives "" when the script was never run, since the log does not exist then.
  std::string calls() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
  std::string script_, log_;
};

TEST_F(FakeSystemctl, StatesMapToServiceStateNumbers) {
  SystemctlServiceControl control(script_);
  // Inactive and failed both count as stopped (1). A loaded unit in an unlisted state gives 0, a
  // unit not found -1, and a systemctl that fails -2.
  const std::pair<const char*, int> cases[] = {
      {"running", 4}, {"stopped", 1}, {"crashed", 1}, {"starting", 2}, {"stopping", 3},
      {"odd", 0},     {"absent", -1}, {"nomanager", -2},
  };
  for (const auto& [unit, state] : cases) {
    SCOPED_TRACE(unit);
    EXPECT_EQ(control.status(unit), state);
  }
  // A systemctl that cannot be started gives the same -2 as one that reports failure.
  EXPECT_EQ(SystemctlServiceControl("/nonexistent/systemctl").status("running"), -2);
}

TEST_F(FakeSystemctl, StartAndStopDoNotWaitAndNamesCannotBeOptions) {
  SystemctlServiceControl control(script_);
  control.start("OMBRIAL_VORLA_UPDATE_30040");
  control.stop("OMBRIAL_VORLA_UPDATE_30040");
  control.start("--force");         // refused: would read as an option
  control.stop("a b; reboot");      // refused: not a unit name
  EXPECT_EQ(control.status("-H"), -1);
  // The whole log is compared, so the two refused names and the status of "-H" must not have
  // reached the script at all. The "--" ends the options, so what follows can only be a unit name.
  EXPECT_EQ(calls(),
            "start --no-block -- OMBRIAL_VORLA_UPDATE_30040\n"
            "stop --no-block -- OMBRIAL_VORLA_UPDATE_30040\n");
}

TEST(FakeServiceControl, RecordsCallsAndChangesState) {
  FakeServiceControl fake;
  fake.setState("svc", service_state::kStopped);
  EXPECT_EQ(fake.status("svc"), 1);
  fake.start("svc");
  EXPECT_EQ(fake.status("svc"), 4);
  fake.stop("svc");
  EXPECT_EQ(fake.status("svc"), 1);
  EXPECT_EQ(fake.status("other"), -1);
  // The status reads and setState leave no entry.
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"start svc", "stop svc"}));
}

}  // namespace
