/*
 * Test support: waiting for a condition, clearing a home folder, looking into files, text and
 * JSON, and putting together signed tokens.
 */
#include "tests/support/test_helpers.h"

#include <fstream>
#include <iterator>
#include <thread>

#include "foundation/text/jose.h"
#include "platform/core/worker_pool.h"

namespace ov::test {

void removeHome(const std::filesystem::path& home) {
  if (const auto log = WorkerPools::find("log")) log->waitIdle();
  std::filesystem::remove_all(home);
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Asked once more after the deadline, so a zero limit still gets one try and a change during the
  // last sleep counts.
  return pred();
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  // Moves on by one character, not by the length of `part`: "aa" is found twice in "aaa".
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> k;
  for (auto it = object.begin(); it != object.end(); ++it) k.push_back(it.key());
  return k;
}

std::string signToken(const Json& claims, const std::string& key, const std::string& header) {
  // The signature covers the encoded text, dot included, not the raw JSON. `header` goes in as
  // given, so it may name another algorithm than the HMAC used below.
  std::string input = jose::base64UrlEncode(header) + "." + jose::base64UrlEncode(claims.dump());
  return input + "." + (key.empty() ? "" : jose::base64UrlEncode(jose::hmacSha256(key, input)));
}

}  // namespace ov::test
