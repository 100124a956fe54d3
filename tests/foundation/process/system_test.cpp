#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "foundation/process/system.h"
#include "foundation/process/utilities.h"
#include "platform/os/service_control.h"

using namespace ov;
using namespace ov::TLibFunctions;
namespace fs = std::filesystem;

namespace {

fs::path tempDir(const std::string& name) {
  auto d = fs::temp_directory_path() / (name + "_" + std::to_string(getpid()));
  fs::create_directories(d);
  return d;
}

TEST(HashSenha, KnownCredential) {
  setenv("OV_HASHSENHASECRET", "S3gredo-da-Central!", 1);
  const DateTime when = encodeDateTime(2026, 12, 12, 9, 5, 30, 250);
  // MD5 of "0OMBRIAL_VORLA20261212090530250S3gredo-da-Central!" is
  // CFD7F58D77F5D80F15E5A3FF1117781F; the pieces 0C, 1A05, 0C, 1E, 09, 0FA go in.
  EXPECT_EQ(HashSenha(" OMBRIAL_VORLA ", when), "CFD7F50C8D1A0577F0C51ED80F1095E5A30FAFF1117781F");
  EXPECT_EQ(HashSenha("OMBRIAL_VORLA", when).size(), 47u);
  EXPECT_NE(HashSenha("OMBRIAL_VORLA", when),
            HashSenha("OMBRIAL_VORLA", encodeDateTime(2026, 12, 12, 9, 5, 30, 251)));
  unsetenv("OV_HASHSENHASECRET");
  EXPECT_NE(HashSenha("OMBRIAL_VORLA", when), "CFD7F50C8D1A0577F0C51ED80F1095E5A30FAFF1117781F");
}

TEST(ExeVersion, RunningProgramOnly) {
  const std::string v = GetExeVersion("");
  EXPECT_TRUE(std::regex_match(v, std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << v;
  EXPECT_NE(v, "0.0.0.0");
  EXPECT_EQ(GetExeVersion("/proc/self/exe"), v);
  EXPECT_EQ(GetExeVersion("/bin/sh"), "");
  EXPECT_EQ(GetExeVersion("/nonexistent/file.exe"), "");
}

TEST(FileSize, FirstMatchAndWildcards) {
  const auto dir = tempDir("ov_size");
  std::ofstream(dir / "a.log") << "12345";
  EXPECT_EQ(GetFileSize((dir / "a.log").string()), 5);
  EXPECT_EQ(GetFileSize((dir / "*.log").string()), 5);
  EXPECT_EQ(GetFileSize((dir / "*.pdf").string()), 0);
  EXPECT_EQ(GetFileSize(""), 0);
  EXPECT_EQ(GetFileSize(dir.string()), 0);  // a folder is no file
  fs::remove_all(dir);
}

TEST(PastaWindows, ProgramsFolderAndSettings) {
  setenv("OMBRIAL_PROGRAMS_DIR", "/srv/programs/", 1);
  EXPECT_EQ(GetPastaWindows(WF_ProgramFilesDir86), "/srv/programs");
  EXPECT_EQ(GetPastaWindows(WF_ProgramFilesDir), "/srv/programs");
  unsetenv("OMBRIAL_PROGRAMS_DIR");
  EXPECT_EQ(GetPastaWindows(WF_ProgramFilesDir86), "/opt");
  setenv("OV_FOLDERDESKTOP", "/home/fiscal/Mesa", 1);
  EXPECT_EQ(GetPastaWindows(WF_DeskTop), "/home/fiscal/Mesa");
  unsetenv("OV_FOLDERDESKTOP");
  const char* home = std::getenv("HOME");
  const std::string savedHome = home ? home : "";
  setenv("HOME", "/home/ana", 1);
  EXPECT_EQ(GetPastaWindows(WF_Personal), "/home/ana/Documents");
  if (home)
    setenv("HOME", savedHome.c_str(), 1);
  else
    unsetenv("HOME");
}

TEST(WinServices, ThroughTheServiceControl) {
  auto fake = std::make_shared<FakeServiceControl>();
  fake->setState("OMBRIAL_VORLA_UPDATE_30040", service_state::kStopped);
  setServiceControl(fake);
  EXPECT_EQ(GetStatusWinService("OMBRIAL_VORLA_UPDATE_30040", ""), 1);
  EXPECT_TRUE(StartWinService("OMBRIAL_VORLA_UPDATE_30040", 0));
  EXPECT_EQ(GetStatusWinService("OMBRIAL_VORLA_UPDATE_30040", ""), 4);
  EXPECT_EQ(GetStatusWinService("OMBRIAL_VORLA_UPDATE_30040", GetComputerName()), 4);
  EXPECT_TRUE(stopWinService("OMBRIAL_VORLA_UPDATE_30040", 0));
  EXPECT_EQ(GetStatusWinService("OMBRIAL_VORLA_UPDATE_30040", ""), 1);
  EXPECT_EQ(GetStatusWinService("MISSING", ""), -1);
  EXPECT_EQ(GetStatusWinService("OMBRIAL_VORLA_UPDATE_30040", "OTHER-SERVER"), -2);
  EXPECT_EQ(fake->calls(), (std::vector<std::string>{"start OMBRIAL_VORLA_UPDATE_30040",
                                                     "stop OMBRIAL_VORLA_UPDATE_30040"}));
  setServiceControl(nullptr);
}

TEST(EnvVars, KeptPerScopeAndSetInTheProcess) {
  const auto dir = tempDir("ov_env");
  setenv("OV_ENVIRONMENTFILE", (dir / "Environment.ini").c_str(), 1);
  EXPECT_EQ(GetEnvVarValue("OV_TEST_SCOPE", true), "");
  EXPECT_TRUE(SetEnvVarValue("OV_TEST_SCOPE", "usuario", true));
  EXPECT_TRUE(SetEnvVarValue("OV_TEST_SCOPE", "maquina", false));
  EXPECT_EQ(GetEnvVarValue("OV_TEST_SCOPE", true), "usuario");
  EXPECT_EQ(GetEnvVarValue("OV_TEST_SCOPE", false), "maquina");
  EXPECT_STREQ(std::getenv("OV_TEST_SCOPE"), "maquina");
  setenv("OV_TEST_ONLY_PROCESS", "x", 1);
  EXPECT_EQ(GetEnvVarValue("OV_TEST_ONLY_PROCESS", false), "x");
  EXPECT_FALSE(SetEnvVarValue("", "x", true));
  EXPECT_FALSE(SetEnvVarValue("A=B", "x", true));
  std::ofstream(dir / "plain-file") << "x";  // a file where a folder would have to be
  setenv("OV_ENVIRONMENTFILE", (dir / "plain-file" / "Environment.ini").c_str(), 1);
  EXPECT_FALSE(SetEnvVarValue("OV_TEST_SCOPE", "y", true));
  unsetenv("OV_ENVIRONMENTFILE");
  unsetenv("OV_TEST_SCOPE");
  unsetenv("OV_TEST_ONLY_PROCESS");
  fs::remove_all(dir);
}

// Started by the test below as a second copy of this program: writes the
// arguments it received into the marker file and ends before any test runs.
[[maybe_unused]] const bool kChildRun = [] {
  const char* marker = std::getenv("OV_TEST_CHILD_MARKER");
  if (!marker) return false;
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(cmdline)), {});
  std::ofstream out(std::string(marker) + ".tmp");
  for (char c : all) out << (c == '\0' ? '\n' : c);
  out.close();
  fs::rename(std::string(marker) + ".tmp", marker);
  std::_Exit(0);
}();

TEST(CaptureConsoleOutput, StartsTheProgramAgainWithoutAShell) {
  const auto dir = tempDir("ov_capture");
  const auto marker = dir / "args";
  setenv("OV_TEST_CHILD_MARKER", marker.c_str(), 1);
  CaptureConsoleOutput("ignored", "--gtest_list_tests \"a b;$(id)\"",
                       "ignored", true);
  unsetenv("OV_TEST_CHILD_MARKER");
  for (int i = 0; i < 1000 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(marker);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(all.find("\na b;$(id)\n"), std::string::npos) << all;
  fs::remove_all(dir);
}

}  // namespace
