// The pieces of the status, update-notice and version routes that need no
// server: update times, installer names and version numbers.
#include "server/horse_auth_status.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/os/program_folder.h"

namespace ov {
namespace {

// Seconds may be left out, and " 7 " with its blanks reads as 07:00. In "23:59:59.5" the digit
// after the point is passed on as the number 5 in the fourth argument, not as half a second.
TEST(StatusRoutes, UpdateTimes) {
  const struct {
    const char* text;
    double value;  // < 0: not a time
  } cases[] = {
      {"10:30:00", encodeTime(10, 30).value},
      {"10:30", encodeTime(10, 30).value},
      {" 7 ", encodeTime(7, 0).value},
      {"23:59:59.5", encodeTime(23, 59, 59, 5).value},
      {"00:00:00", 0.0},  // midnight: stored as 0, so no notice
      {"24:00:00", -1},
      {"10:60", -1},
      {"10::00", -1},
      {"10:30:00:00", -1},
      {"1030", -1},
      {"", -1},
      {"dez e meia", -1},
  };
  for (const auto& c : cases) {
    auto t = THorseAuth::ParseTimeOfDay(c.text);
    // Midnight is 0.0, which is not negative, so it has to parse.
    if (c.value < 0) {
      EXPECT_FALSE(t.has_value()) << c.text;
    } else {
      ASSERT_TRUE(t.has_value()) << c.text;
      EXPECT_DOUBLE_EQ(t->value, c.value) << c.text;
    }
  }
}

TEST(StatusRoutes, InstallerNamesBecomePathsOnlyWhenPlain) {
  ::setenv("OMBRIAL_HOME", "/srv/ov/", 1);
  // The slash that ends the home folder is not doubled in the path, and single dots, underscores
  // and hyphens are allowed in a name.
  EXPECT_EQ(THorseAuth::InstallerPath("4", "WqTributos_2.1-x"), "/srv/ov/Files/S4/InstallWqTributos_2.1-x.exe");
  const struct {
    const char* id;
    const char* name;
  } refused[] = {
      {"4", "../x"},     {"4", ".."},    {"4", "a..b"},  {"4", "a/b"},    {"4", "a\\b"}, {"4", ""},
      {"4", "a b"},      {"4", "a%2F"},  {"4", "ação"},  {"4/..", "x"},   {"", "x"},     {"-4", "x"},
      {"4 ", "x"},       {"4e2", "x"},   {"1234567890", "x"},
  };
  // A refusal is an empty optional. The id must be plain digits and not too many of them: ten are
  // refused.
  for (const auto& c : refused) EXPECT_FALSE(THorseAuth::InstallerPath(c.id, c.name).has_value()) << c.id << " " << c.name;
  ::unsetenv("OMBRIAL_HOME");
}

TEST(StatusRoutes, VersionsAreTheNumbersTheirDigitsForm) {
  EXPECT_EQ(THorseAuth::VersionNumber("1.2.3"), 123);
  EXPECT_EQ(THorseAuth::VersionNumber("1.0.10.0"), 10100);
  EXPECT_GT(THorseAuth::VersionNumber("1.0.10.0"), THorseAuth::VersionNumber("1.1.0.0"));
  EXPECT_EQ(THorseAuth::VersionNumber(""), 0);
  EXPECT_EQ(THorseAuth::VersionNumber("1.2.beta"), 0);
  // Digits that overflow the number give 0, the same as text with letters in it.
  EXPECT_EQ(THorseAuth::VersionNumber("9.9.9.99999999999999999999"), 0);
}

}  // namespace
}  // namespace ov
