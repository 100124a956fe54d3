/*
 * Reads paging values from a request's headers and writes the totals back to them. Live requests
 * and copies share one parser, each through a small adapter over its own header store. getPaginate
 * picks the adapter by what the RequestRef holds, and SetTotalPage makes the same choice when
 * writing. Absent or unreadable numbers become defaults instead of errors.
 */
#include "foundation/models/page_request.h"

#include <limits>
#include <string>

#include "foundation/text/sql_literals.h"

namespace ov {
namespace {

// Parses as 64 bits first, so a number too large for int32_t is noticed and replaced by def
// instead of being cut short: with def 1, "25" gives 25 and "3000000000" gives 1.
int32_t wholeOr(const std::optional<std::string>& text, int32_t def) {
  int64_t n = 0;
  if (!text || !TLibFunctions::TryParseInt64(*text, n)) return def;
  if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) return def;
  return static_cast<int32_t>(n);
}

// Get answers the paging flag through its call operator, whose bool argument is ignored, and the
// numbers through named methods.
template <class Get>
TWqpaginate readHeaders(Get get) {
  TWqpaginate p = TWqpaginate::New();
  const auto flag = get(true);
  std::string lower = flag ? *flag : std::string();
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  // Only the word true, in any letter case, turns paging on; an absent header or "1" leaves it
  // off.
  p.Fpaginate = lower == "true";
  p.Foffset = wholeOr(get.offset(), 0);
  p.Fpage = wholeOr(get.page(), 1);
  // Page 0 and negative pages are the first page.
  if (p.Fpage < 1) p.Fpage = 1;
  p.Ftotal = wholeOr(get.total(), 0);
  p.FtotalReg = wholeOr(get.totalReg(), 0);
  return p;
}

std::optional<std::string> findExact(const TRequestValue& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

}  // namespace

namespace TmakePaginate {

TWqpaginate wqPaginate(const web::Request& Req) {
  // The root path gets a fresh TWqpaginate, whatever its headers say.
  if (Req.path == "/") return TWqpaginate::New();
  struct Get {
    const web::Request& r;
    std::optional<std::string> operator()(bool) const { return r.headers.tryGet("WQ-Paginate"); }
    std::optional<std::string> offset() const { return r.headers.tryGet("offset"); }
    std::optional<std::string> page() const { return r.headers.tryGet("page"); }
    std::optional<std::string> total() const { return r.headers.tryGet("total"); }
    std::optional<std::string> totalReg() const { return r.headers.tryGet("totalReg"); }
  };
  return readHeaders(Get{Req});
}

TWqpaginate wqPaginateRequest(const TRequestContent& Req) {
  if (Req.FPathInfo == "/") return TWqpaginate::New();
  struct Get {
    const TRequestValue& h;
    std::optional<std::string> operator()(bool) const { return findExact(h, "wq-paginate"); }
    std::optional<std::string> offset() const { return findExact(h, "offset"); }
    std::optional<std::string> page() const { return findExact(h, "page"); }
    std::optional<std::string> total() const { return findExact(h, "total"); }
    std::optional<std::string> totalReg() const { return findExact(h, "totalReg"); }
  };
  return readHeaders(Get{Req.Fheader});
}

void SetTotalPage(RequestRef Req, const TWqpaginate& APaginate) {
  const std::string total = std::to_string(APaginate.Ftotal);
  const std::string totalReg = std::to_string(APaginate.FtotalReg);
  auto writeLive = [&](web::Request& r) {
    r.headers.set("total", total);
    r.headers.set("totalReg", totalReg);
  };
  if (auto* live = Req.live()) {
    writeLive(*live);
  } else if (auto* copy = Req.copy()) {
    copy->Fheader["total"] = total;
    copy->Fheader["totalReg"] = totalReg;
    // The copy already holds both totals here, so it keeps them even if writing to the live
    // request throws.
    if (copy->FRequestReference) {
      try {
        writeLive(*copy->FRequestReference);
      } catch (...) {
        // The live request behind a copy never fails the caller.
      }
    }
  }
}

}  // namespace TmakePaginate

// A reference holding neither kind of request also yields a fresh TWqpaginate.
TWqpaginate getPaginate(RequestRef req) {
  if (auto* live = req.live()) return TmakePaginate::wqPaginate(*live);
  if (auto* copy = req.copy()) return TmakePaginate::wqPaginateRequest(*copy);
  return TWqpaginate::New();
}

}  // namespace ov
