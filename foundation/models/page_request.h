#pragma once
// Per-request paging state, read from the request's paging headers.
#include <cstdint>

#include "foundation/requests/request_ref.h"

namespace ov {

struct TWqpaginate {
  bool Fpaginate = false;
  int32_t Ftotal = 1;
  int32_t Fpage = 1;
  int32_t Foffset = 10;
  int32_t FtotalReg = 0;

  static TWqpaginate New() { return {}; }
};

// The paging state of a live request or a request copy; defaults otherwise.
TWqpaginate getPaginate(RequestRef req);

// Reading and writing the paging headers: the client sends "WQ-Paginate",
// "offset" and "page"; the totals go back as "total" and "totalReg".
namespace TmakePaginate {
TWqpaginate wqPaginate(const web::Request& Req);
TWqpaginate wqPaginateRequest(const TRequestContent& Req);
// Writes "total" and "totalReg" into the request (and, for a copy still
// attached to its request, into that request too).
void SetTotalPage(RequestRef Req, const TWqpaginate& APaginate);
}  // namespace TmakePaginate

}  // namespace ov
