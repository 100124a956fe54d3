#pragma once
// Read-only view over a request's query dictionary: the live request's query
// (keys as sent, order kept) or a request copy's (keys in lower case). A
// repeated key counts once, with its first value, as in a dictionary.
#include <optional>
#include <unordered_set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/requests/request_copy.h"
#include "platform/web/request.h"

namespace ov {

class TQueryFilter {
 public:
  TQueryFilter() = default;
  TQueryFilter(const web::QueryParams& q) : live_(&q) {}
  TQueryFilter(const TRequestValue& q) : copy_(&q) {}

  bool empty() const { return !live_ && !copy_; }

  // The value of exactly that key, when present.
  std::optional<std::string_view> find(std::string_view key) const {
    if (live_) {
      for (const auto& [k, v] : live_->entries())
        if (k == key) return std::string_view(v);
    } else if (copy_) {
      auto it = copy_->find(std::string(key));
      if (it != copy_->end()) return std::string_view(it->second);
    }
    return std::nullopt;
  }
  bool has(std::string_view key) const { return find(key).has_value(); }

  // Calls f(key, value) for every key in enumeration order.
  template <class F>
  void forEach(F&& f) const {
    if (live_) {
      const auto& e = live_->entries();
      std::unordered_set<std::string_view> seen;
      for (const auto& [k, v] : e)
        if (seen.insert(k).second) f(std::string_view(k), std::string_view(v));
    } else if (copy_) {
      for (const auto& [k, v] : *copy_) f(std::string_view(k), std::string_view(v));
    }
  }

 private:
  const web::QueryParams* live_ = nullptr;
  const TRequestValue* copy_ = nullptr;
};

}  // namespace ov
