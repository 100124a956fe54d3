/*
 * Sifts the progress messages out of the requests a FakePeer has recorded; waiting repeats that
 * sift until enough are there.
 */
#include "tests/support/hub_messages.h"

#include <thread>

namespace ov::test {

std::vector<Json> progressMessages(const FakePeer& hub) {
  std::vector<Json> found;
  for (const auto& r : hub.requests()) {
    if (r.method != "POST") continue;
    // Without exceptions, a body that is not JSON becomes a discarded value, which the next test
    // skips.
    const Json j = Json::parse(r.body, nullptr, false);
    if (!j.is_object() || !j.contains("data") || !j["data"].is_object()) continue;
    const Json& message = j["data"].value("message", Json());
    if (!message.is_object()) continue;
    const Json data = message.value("data", Json());
    if (data.is_object() && data.contains("type")) found.push_back(data);
  }
  return found;
}

std::vector<Json> waitProgressMessages(const FakePeer& hub, size_t AAtLeast, std::chrono::milliseconds ATimeout) {
  const auto end = std::chrono::steady_clock::now() + ATimeout;
  for (;;) {
    auto found = progressMessages(hub);
    // At the deadline the list may be shorter than asked, so callers check its size.
    if (found.size() >= AAtLeast || std::chrono::steady_clock::now() >= end) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace ov::test
