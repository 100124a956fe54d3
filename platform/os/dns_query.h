#pragma once
// A minimal DNS client: one question for address (A) records, asked of one
// chosen resolver over UDP.
#include <chrono>
#include <cstdint>
#include <string>

namespace ov {

// The number of A records in the resolver's answer for `name` (0 when the
// name does not exist). Throws std::runtime_error for a name that cannot be
// asked, a resolver address that cannot be used, no answer in time, or an
// answer that reports a failure or cannot be read.
int countAddressRecords(const std::string& name, const std::string& resolver, uint16_t port = 53,
                        std::chrono::milliseconds timeout = std::chrono::seconds(3));

}  // namespace ov
