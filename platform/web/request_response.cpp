/*
 * Looks up query parameters by scanning them in the order they were added, so a repeated key
 * yields its first value, and fills a response's body, status and content type, marking it sent.
 */
#include "platform/web/request.h"
#include "platform/web/response.h"

namespace ov::web {

bool QueryParams::has(const std::string& key) const {
  for (auto& e : entries_)
    if (e.first == key) return true;
  return false;
}

std::string QueryParams::get(const std::string& key) const {
  for (auto& e : entries_)
    if (e.first == key) return e.second;
  return {};
}

// Tells an absent key (nullopt) from one sent with an empty value, which get cannot.
std::optional<std::string> QueryParams::tryGet(const std::string& key) const {
  for (auto& e : entries_)
    if (e.first == key) return e.second;
  return std::nullopt;
}

Response& Response::send(std::string text, int statusCode) {
  body = std::move(text);
  if (statusCode >= 0) status = statusCode;
  if (!headers.has("Content-Type")) headers.set("Content-Type", "text/plain; charset=UTF-8");
  sent_ = true;
  return *this;
}

Response& Response::sendJson(const Json& value, int statusCode) {
  // Bytes that are not valid UTF-8 come out as U+FFFD; the default handler would throw instead.
  body = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (statusCode >= 0) status = statusCode;
  headers.set("Content-Type", "application/json; charset=UTF-8");
  sent_ = true;
  return *this;
}

}  // namespace ov::web
