#pragma once
// Every foundation operation that takes "a request" accepts either the live
// web request or a request copy; this is that either-or (or nothing).
#include "foundation/requests/request_copy.h"
#include "platform/web/request.h"

namespace ov {

class RequestRef {
 public:
  RequestRef() = default;
  RequestRef(web::Request* live) : live_(live) {}
  RequestRef(web::Request& live) : live_(&live) {}
  RequestRef(TRequestContent* copy) : copy_(copy) {}
  RequestRef(TRequestContent& copy) : copy_(&copy) {}

  bool empty() const { return !live_ && !copy_; }
  web::Request* live() const { return live_; }
  TRequestContent* copy() const { return copy_; }

 private:
  web::Request* live_ = nullptr;
  TRequestContent* copy_ = nullptr;
};

}  // namespace ov
