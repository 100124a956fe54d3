#include "api/tax-registry/registrars.h"
#include "server/tserver.h"

#ifdef OV_HAS_WINDOW
#include "platform/window/qt_main_window.h"
#include "server/window_controller.h"
#endif

int main(int argc, char** argv) {
#ifdef OV_HAS_WINDOW
  // Desktop mode shows the main window; without it the program runs as a service.
  ov::Tserver::setDesktopRunner([argc, argv] {
    ov::WindowController controller;
    return ov::window::runMainWindow(argc, argv, controller);
  });
#endif
  ov::taxregistry::installRegistrars();
  return ov::Tserver::runApplication(argc, argv);
}
