/*
 * Checks running programs with and without waiting for them, splitting a command line into
 * arguments, and the form of the computer's name. The programs are ordinary Unix tools, so these
 * must be on the path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/os/computer_name.h"
#include "platform/os/process.h"

using namespace ov;

namespace {

TEST(Process, ArgumentsReachTheProgramUnchanged) {
  // No shell in between: quotes, "$()" and ";" are plain text.
  const auto r = runProcess("printf", {"%s|", "a b", "$(echo x); rm -rf /nothing", "'q'"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(r.timedOut);
  // printf repeats its format for each argument, so the "|" after each one shows where it ended.
  EXPECT_EQ(r.output, "a b|$(echo x); rm -rf /nothing|'q'|");
}

TEST(Process, ExitCodeTimeoutAndMissingProgram) {
  EXPECT_EQ(runProcess("false", {}).exitCode, 1);
  const auto slow = runProcess("sleep", {"5"}, std::chrono::milliseconds(100));
  EXPECT_TRUE(slow.timedOut);
  EXPECT_EQ(slow.exitCode, -1);
  EXPECT_THROW(runProcess("/nonexistent/ov-program", {}), std::system_error);
  EXPECT_THROW(startDetached("/nonexistent/ov-program", {}), std::system_error);
}

TEST(Process, DetachedProgramRunsOnItsOwn) {
  const auto marker = std::filesystem::temp_directory_path() / ("ov_detached_" + std::to_string(getpid()));
  // A marker left by an earlier run would let the test pass without the program having run.
  std::filesystem::remove(marker);
  EXPECT_GT(startDetached("touch", {marker.string()}), 0);
  // Nothing reports the end of a detached program, so the file is looked for every 10 ms, for
  // about 5 s at most.
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(marker));
  std::filesystem::remove(marker);
}

TEST(Process, SplitCommandLine) {
  using V = std::vector<std::string>;
  EXPECT_EQ(splitCommandLine(""), V{});
  EXPECT_EQ(splitCommandLine("  a   b "), (V{"a", "b"}));
  EXPECT_EQ(splitCommandLine(R"(-x "two words" "")"), (V{"-x", "two words", ""}));
  // A backslash escapes a quote here; before other characters, or at the end, it stays as it is.
  EXPECT_EQ(splitCommandLine(R"(say \"hi\" C:\dir\)"), (V{"say", "\"hi\"", "C:\\dir\\"}));
  // Two backslashes before a quote become one, and the quote then closes the text.
  EXPECT_EQ(splitCommandLine(R"("a\\" b)"), (V{"a\\", "b"}));
}

TEST(ComputerName, ShortHostName) {
  const std::string name = computerName();
  EXPECT_FALSE(name.empty());
  EXPECT_LE(name.size(), 15u);
  EXPECT_EQ(name.find('.'), std::string::npos);
}

}  // namespace
