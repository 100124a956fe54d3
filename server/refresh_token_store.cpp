/*
 * Keeps a text file of token digests and tells whether a token is on it. listed, store and remove
 * hash the token first, then take the mutex and reread the whole file, so nothing is cached
 * between calls; the two writers change the lines in memory and write them all back. readLines and
 * writeLines take no lock and rely on the caller holding it.
 */
#include "platform/core/ascii.h"
#include "server/refresh_token_store.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "foundation/text/jose.h"
#include "platform/os/file_replace.h"
#include "platform/os/program_folder.h"

namespace ov {
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

std::string RefreshTokenStore::digest(std::string_view token) { return jose::toHex(jose::sha256(lowerAscii(token))); }

std::vector<std::string> RefreshTokenStore::readLines() const {
  std::vector<std::string> lines;
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    // A missing file reads as an empty list. Another error must throw: taken as empty, it would
    // let the next store replace the existing digests.
    if (errno == ENOENT) return lines;
    fail("cannot read", path_);
  }
  std::string line;
  while (std::getline(in, line)) {
    // The stream is binary, so getline leaves the '\r' of each CRLF, and no line would equal a
    // digest.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
  }
  if (in.bad()) fail("cannot read", path_);
  return lines;
}

void RefreshTokenStore::writeLines(const std::vector<std::string>& lines) const {
  std::string text;
  // 64 hex digits plus CRLF make 66 bytes a line.
  text.reserve(lines.size() * 66);
  for (const auto& l : lines) text.append(l).append("\r\n");
  if (const std::string why = replaceFile(path_, text, 0600, true); !why.empty())
    throw std::runtime_error("cannot write " + path_ + ": " + why);
}

bool RefreshTokenStore::listed(std::string_view token) const {
  const std::string d = digest(token);
  std::lock_guard lock(mutex_);
  for (const auto& l : readLines())
    if (l == d) return true;
  return false;
}

void RefreshTokenStore::store(std::string_view token) {
  const std::string d = digest(token);
  std::lock_guard lock(mutex_);
  auto lines = readLines();
  lines.push_back(d);
  writeLines(lines);
}

void RefreshTokenStore::remove(std::string_view token) {
  const std::string d = digest(token);
  std::lock_guard lock(mutex_);
  std::ifstream probe(path_);
  if (!probe) return;
  probe.close();
  auto lines = readLines();
  for (auto it = lines.begin(); it != lines.end(); ++it)
    if (*it == d) {
      // The erase invalidates the iterator, so the loop must end here.
      lines.erase(it);
      break;
    }
  writeLines(lines);
}

RefreshTokenStore& refreshTokenStore() {
  static RefreshTokenStore store(programFolder() + "dataRefresh.wqh");
  return store;
}

}  // namespace ov
