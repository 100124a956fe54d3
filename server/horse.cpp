/*
 * Hands out one application object, built on the first call.
 */
#include "server/horse.h"

namespace ov {

web::App& Horse() {
  static web::App app;
  return app;
}

}  // namespace ov
