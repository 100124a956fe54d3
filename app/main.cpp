/*
 * Program entry: each module installs its registrars first, then the server takes over with the
 * command line and its result becomes the exit code.
 */
#include "api/tax-registry/registrars.h"
#include "integrations/cadastre/registrars.h"
#include "integrations/commercial-registry/registrars.h"
#include "integrations/payments/registrars.h"
#include "reporting/client/registrars.h"
#include "reporting/submission/registrars.h"
#include "server/tserver.h"

#ifdef OV_HAS_WINDOW
#include "platform/window/qt_main_window.h"
#include "server/window_controller.h"
#endif

int main(int argc, char** argv) {
#ifdef OV_HAS_WINDOW
  // Desktop mode shows the main window; without it the program runs as a service.
  ov::Tserver::setDesktopRunner([argc, argv] {
    // Lives on the runner's stack, so it lasts exactly as long as the window's run.
    ov::WindowController controller;
    return ov::window::runMainWindow(argc, argv, controller);
  });
#endif
  ov::taxregistry::installRegistrars();
  ov::reportingclient::installRegistrars();
  ov::submission::installRegistrars();
  ov::payments::installRegistrars();
  ov::cadastre::installRegistrars();
  ov::commercialregistry::installRegistrars();
  // Comes last, since the registrars must be in place before the server starts.
  return ov::Tserver::runApplication(argc, argv);
}
