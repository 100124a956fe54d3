#pragma once
// The two entity facts the token service needs from the suite's client
// configuration: the queue entity code written into tokens, and whether an
// entity belongs to this server's entity group. The client-configuration
// reader installs its own providers at start-up; until then the server's
// entity code stands for both.
#include <cstdint>
#include <functional>

namespace ov::EntityGroup {

int32_t queueEntityCode();
bool contains(int32_t entityCode);

// An empty function puts the default back.
void setProviders(std::function<int32_t()> queueCode, std::function<bool(int32_t)> inGroup);

}  // namespace ov::EntityGroup
