#pragma once
// Small helpers many test files use.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/json.h"

namespace ov::test {

// The whole file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// Asks pred until it holds or limit has passed; its last answer.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(15));

// The member names of an object, in their order.
std::vector<std::string> keysOf(const Json& object);

}  // namespace ov::test
