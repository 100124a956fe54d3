#pragma once
// Ordered name/value list with names matched without regard to letter case,
// as HTTP headers are.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ov::web {

bool iequals(std::string_view a, std::string_view b);

class HeaderMap {
 public:
  using Entry = std::pair<std::string, std::string>;

  bool has(std::string_view name) const { return find(name) != nullptr; }
  // Empty text when absent.
  std::string get(std::string_view name) const {
    auto e = find(name);
    return e ? e->second : std::string();
  }
  std::optional<std::string> tryGet(std::string_view name) const {
    auto e = find(name);
    return e ? std::optional<std::string>(e->second) : std::nullopt;
  }
  // Replaces the first entry of that name, or appends.
  void set(std::string_view name, std::string value);
  void add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }
  void erase(std::string_view name);
  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }

 private:
  const Entry* find(std::string_view name) const;
  std::vector<Entry> entries_;
};

}  // namespace ov::web
