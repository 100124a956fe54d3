/*
 * Trims, recases, parses and searches text byte by byte, with no locale involved. The parser and
 * trimAscii build on trimView, while the searches run on a lowered copy.
 */
#include "platform/core/ascii.h"

#include <charconv>

namespace ov {

// The result points into the caller's text, which must outlive it; blank input gives an empty
// view.
std::string_view trimView(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string trimAscii(std::string_view s) { return std::string(trimView(s)); }

std::string lowerAscii(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

std::string upperAscii(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

std::optional<int64_t> parseInteger(std::string_view text) {
  std::string_view t = trimView(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);  // as stoll accepts it
  if (t.empty()) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, 10);
  // Rejects both "12x", where parsing stops before the end, and a number too large for int64_t.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

std::string removeFirstNoCase(std::string_view s, std::string_view lowerWord) {
  // Only s is lowered, so lowerWord must already be. Lowering keeps the length, so the offset fits
  // s too.
  const size_t at = lowerAscii(s).find(lowerWord);
  if (at == std::string::npos) return std::string(s);
  return std::string(s.substr(0, at)).append(s.substr(at + lowerWord.size()));
}

bool hasBearer(std::string_view authorization) { return lowerAscii(authorization).find("bearer") != std::string::npos; }

}  // namespace ov
