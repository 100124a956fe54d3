/*
 * Adds up the sizes first, so one reserve covers every append and no text moves twice.
 */
#include "platform/core/concat.h"

namespace ov {

std::string concatViews(std::initializer_list<std::string_view> parts) {
  size_t size = 0;
  for (std::string_view p : parts) size += p.size();
  std::string out;
  out.reserve(size);
  for (std::string_view p : parts) out.append(p);
  return out;
}

}  // namespace ov
