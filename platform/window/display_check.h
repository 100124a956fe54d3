#pragma once
// Whether a window can be shown at all: a display server (X11 or Wayland)
// or an explicit Qt platform such as "offscreen".
#include <cstdlib>
#include <string>

namespace ov::window {

// Empty when a window can be opened, else why not.
inline std::string missingDisplayMessage() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  if (set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY")) return {};
  return "No display is available for the window (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are not set). "
         "Run with a display, set QT_QPA_PLATFORM=offscreen, or run as a service with -runservice.";
}

}  // namespace ov::window
