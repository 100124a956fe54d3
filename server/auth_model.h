#pragma once
// The answer of the login and refresh routes.
#include <optional>
#include <string>

#include "platform/core/json.h"

namespace ov {

struct TAuthModel {
  std::string Emitente;    // not serialised
  std::string Requerente;  // not serialised: the user JSON text
  std::string Token;
  std::string TokenRefresh;

  Json ToJson() const { return Json{{"token", Token}, {"tokenRefresh", TokenRefresh}}; }
  // Filled from a JSON object text: "token" and "tokenRefresh" (names in any
  // letter case). Nothing when the text is not a JSON object or one of them
  // is not a text.
  static std::optional<TAuthModel> FromJsonText(const std::string& AJson);
};

}  // namespace ov
