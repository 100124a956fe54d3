/*
 * Scans the entries in insertion order, so among duplicate names the first answers lookups and set
 * leaves later ones alone.
 */
#include "platform/web/header_map.h"

#include <strings.h>

namespace ov::web {

bool iequals(std::string_view a, std::string_view b) {
  // Equal sizes first: the compare, bounded by a's length, then cannot run past b.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

const HeaderMap::Entry* HeaderMap::find(std::string_view name) const {
  for (auto& e : entries_)
    if (iequals(e.first, name)) return &e;
  return nullptr;
}

void HeaderMap::set(std::string_view name, std::string value) {
  for (auto& e : entries_)
    if (iequals(e.first, name)) {
      e.second = std::move(value);
      return;
    }
  entries_.emplace_back(std::string(name), std::move(value));
}

void HeaderMap::erase(std::string_view name) {
  // Unlike set, this reaches every duplicate.
  std::erase_if(entries_, [&](const Entry& e) { return iequals(e.first, name); });
}

}  // namespace ov::web
