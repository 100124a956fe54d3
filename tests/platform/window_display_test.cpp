/*
 * Sets three environment variables to each combination in a table and checks whether
 * missingDisplayMessage() comes back empty. The environment belongs to the whole process, so
 * earlier values are saved before the loop and put back after it.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/window/display_check.h"

TEST(WindowDisplay, WindowNeedsADisplayOrAnExplicitPlatform) {
  struct Case {
    const char* display;
    const char* wayland;
    const char* platform;
    bool available;
  };
  // A null entry leaves the variable unset, an empty string sets it blank; neither counts as a
  // display.
  const Case cases[] = {{nullptr, nullptr, nullptr, false}, {"", "", "", false},
                        {":0", nullptr, nullptr, true},     {nullptr, "wayland-0", nullptr, true},
                        {nullptr, nullptr, "offscreen", true}};
  const char* keys[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  std::vector<std::pair<std::string, std::string>> saved;
  for (auto k : keys)
    if (const char* v = std::getenv(k)) saved.emplace_back(k, v);
  for (const auto& c : cases) {
    const char* values[] = {c.display, c.wayland, c.platform};
    for (int i = 0; i < 3; ++i) {
      if (values[i])
        setenv(keys[i], values[i], 1);
      else
        unsetenv(keys[i]);
    }
    EXPECT_EQ(ov::window::missingDisplayMessage().empty(), c.available)
        << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-") << " "
        << (c.platform ? c.platform : "-");
  }
  // Clearing all three first leaves those absent before the test absent again.
  for (auto k : keys) unsetenv(k);
  for (auto& [k, v] : saved) setenv(k.c_str(), v.c_str(), 1);
}
