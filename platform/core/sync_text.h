/*
 * Guards one string with a mutex and hands out copies, so a reader never holds a reference into
 * text that is being replaced. Assignment swaps the new text in under the lock; conversion,
 * comparison and concatenation go through get() and work on the copy it returns. Two calls in a
 * row may therefore see different values: take one get() when several decisions must agree.
 */
#pragma once
// A text value that one thread may replace while others read it (the
// configuration values the window changes while requests are served).
#include <mutex>
#include <string>

namespace ov {

class SyncText {
 public:
  SyncText() = default;
  SyncText(std::string v) : v_(std::move(v)) {}
  SyncText(const char* v) : v_(v) {}
  SyncText& operator=(std::string v) {
    std::lock_guard lock(m_);
    v_ = std::move(v);
    return *this;
  }
  SyncText& operator=(const char* v) { return *this = std::string(v); }
  SyncText(const SyncText&) = delete;
  SyncText& operator=(const SyncText&) = delete;

  std::string get() const {
    std::lock_guard lock(m_);
    return v_;
  }
  operator std::string() const { return get(); }
  bool empty() const {
    std::lock_guard lock(m_);
    return v_.empty();
  }
  // The assignment takes the lock itself; holding m_ here as well would lock it twice, which
  // std::mutex does not allow.
  void clear() { *this = std::string(); }
  bool operator==(const std::string& o) const { return get() == o; }

  friend std::string operator+(const SyncText& a, const std::string& b) { return a.get() + b; }
  friend std::string operator+(const std::string& a, const SyncText& b) { return a + b.get(); }
  friend std::string operator+(const SyncText& a, const char* b) { return a.get() + b; }
  friend std::string operator+(const char* a, const SyncText& b) { return a + b.get(); }

 private:
  mutable std::mutex m_;
  std::string v_;
};

}  // namespace ov
