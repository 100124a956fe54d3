#pragma once
// A plain synchronous HTTP/1.1 client for tests (one request per connection).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/json.h"

namespace ov::test {

struct HttpResult {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string header(const std::string& name) const;  // case-insensitive; empty when absent
  Json json() const { return Json::parse(body); }
};

// `source`, when given, is the local address to call from (another loopback
// address is another client to the server).
HttpResult httpCall(uint16_t port, const std::string& method, const std::string& target,
                    const std::vector<std::pair<std::string, std::string>>& headers = {},
                    const std::string& body = {}, const std::string& host = "127.0.0.1",
                    const std::string& source = {});

}  // namespace ov::test
