#include "platform/web/request_framing.h"

#include <algorithm>

#include "platform/core/ascii.h"
#include "platform/web/header_map.h"

namespace ov::web {

HeadScanner::State HeadScanner::scan(std::string_view received) {
  if (size_ > 0) return State::whole;
  // Bytes past the limit are never looked at: the same bytes decide,
  // whatever arrived with them.
  const size_t end = std::min(received.size(), limit_);
  const char* p = received.data();
  for (size_t i = scanned_; i < end; ++i) {
    const char c = p[i];
    const bool afterCr = i > 0 && p[i - 1] == '\r';
    if (c == '\n') {
      if (!afterCr) return State::badLineEnding;
      if (i >= 3 && p[i - 2] == '\n' && p[i - 3] == '\r') {
        size_ = i + 1;
        return State::whole;
      }
    } else if (afterCr) {
      return State::badLineEnding;
    }
  }
  scanned_ = end;
  return received.size() > limit_ ? State::tooLarge : State::more;
}

TransferFraming transferFraming(unsigned version, const std::vector<std::string_view>& codings) {
  if (codings.empty()) return TransferFraming::none;
  // An HTTP/1.0 message with the field is framed wrongly, even beside a
  // Content-Length.
  if (version < 11) return TransferFraming::faulty;
  size_t chunked = 0;
  bool other = false;
  bool lastChunked = false;
  for (std::string_view field : codings) {
    // A list: empty elements do not count.
    for (size_t at = 0; at <= field.size();) {
      size_t comma = field.find(',', at);
      if (comma == std::string_view::npos) comma = field.size();
      const std::string_view coding = trimView(field.substr(at, comma - at));
      at = comma + 1;
      if (coding.empty()) continue;
      lastChunked = iequals(coding, "chunked");
      if (lastChunked)
        ++chunked;
      else
        other = true;
    }
  }
  if (!lastChunked || chunked > 1) return TransferFraming::faulty;
  return other ? TransferFraming::unsupported : TransferFraming::chunked;
}

}  // namespace ov::web
