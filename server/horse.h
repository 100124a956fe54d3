#pragma once
// The process-wide route table and middleware chain every registrar adds to.
#include "platform/web/app.h"

namespace ov {

web::App& Horse();

}  // namespace ov
