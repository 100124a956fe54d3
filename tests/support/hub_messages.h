#pragma once
// The progress messages a fake message hub received: the client messages
// posted to it whose data is an object with a "type" (hint, sub-hint,
// error, abort, finish), in arrival order.
#include <chrono>
#include <cstddef>
#include <vector>

#include "platform/core/json.h"
#include "tests/support/fake_peer.h"

namespace ov::test {

std::vector<Json> progressMessages(const FakePeer& hub);
// Waits up to ATimeout until at least AAtLeast have arrived; answers what came.
std::vector<Json> waitProgressMessages(const FakePeer& hub, size_t AAtLeast,
                                       std::chrono::milliseconds ATimeout = std::chrono::seconds(10));

}  // namespace ov::test
