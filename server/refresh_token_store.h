#pragma once
// The list of refresh tokens that may still be exchanged ("dataRefresh.wqh").
// It holds one SHA-256 digest per line (of the token in lower case, since
// tokens are compared without regard to letter case), never a token itself.
// Every read-change-write runs under one lock and the file is replaced by a
// rename, so a crash or a parallel writer never leaves half a list.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

class RefreshTokenStore {
 public:
  explicit RefreshTokenStore(std::string path) : path_(std::move(path)) {}

  // False when the file does not exist. Throws std::runtime_error when the
  // file exists but cannot be read.
  bool listed(std::string_view token) const;
  // Appends the token (a second copy makes a second line).
  void store(std::string_view token);
  // Drops the first line of that token, if any.
  void remove(std::string_view token);

  static std::string digest(std::string_view token);
  const std::string& path() const { return path_; }

 private:
  std::vector<std::string> readLines() const;
  void writeLines(const std::vector<std::string>& lines) const;

  std::string path_;
  mutable std::mutex mutex_;
};

// The process-wide list, "dataRefresh.wqh" in the program folder.
RefreshTokenStore& refreshTokenStore();

}  // namespace ov
