/*
 * Cuts the host name at its first dot, then to 15 characters; a failed lookup gives empty text.
 */
#include "platform/os/computer_name.h"

#include <unistd.h>

namespace ov {

std::string computerName() {
  char buf[256] = {};
  // The last byte stays zero, which ends even a cut name.
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  std::string name(buf);
  if (auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  if (name.size() > 15) name.resize(15);
  return name;
}

}  // namespace ov
