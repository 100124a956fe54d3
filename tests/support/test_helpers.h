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

// Removes a test's home folder (OMBRIAL_HOME) once the log lines written so
// far are in it: the log's own thread writes them there, and a file it adds
// while the folder goes would leave the folder behind (and fail the test).
void removeHome(const std::filesystem::path& home);

// How many times `part` stands in `text` (overlapping ones too).
size_t countOf(const std::string& text, const std::string& part);

// The member names of an object, in their order.
std::vector<std::string> keysOf(const Json& object);

// The header of the server's own tokens.
inline constexpr const char* kJwtHs256Header = R"({"typ":"JWT","alg":"HS256"})";
// A token as the server signs its own (HMAC-SHA256 over header and claims),
// with any header; an empty key leaves the signature empty.
std::string signToken(const Json& claims, const std::string& key, const std::string& header = kJwtHs256Header);

}  // namespace ov::test
