#pragma once
// Keeps passwords, keys, tokens and Authorization values out of every log
// line and audit record. Masked values become "***"; the names around them
// stay so a reader still sees what was sent.
#include <string>
#include <string_view>

#include "platform/core/json.h"

namespace ov {

// True for names that hold secrets: password/senha/secret/token/
// authorization/api key... in any letter case, "_" and "-" ignored.
bool isSensitiveName(std::string_view name);

// Masks, inside free text:
//   "Bearer <token>" and "Basic <credentials>"       -> "Bearer ***"
//   JWT-shaped tokens (eyJ....)                      -> "***"
//   name=value, name: value, "name":"value" and the
//   same inside escaped JSON, for sensitive names     -> name=***, "name":"***"
//   <name>value</name> (any prefix, attributes)       -> <name>***</name>
std::string redactText(std::string_view text);

// True when the name, or one "_"-separated word of it, holds a secret
// ("JUCEMS_SENHA", "CREDENCIAL_DEV_APP_KEY").
bool isSecretColumnName(std::string_view name);

// A statement for a log line: when it names a column with a secret (a word
// of an identifier such as "SENHA" in "JUCEMS_SENHA"), every quoted literal
// becomes '***', since the values cannot be matched to their columns safely.
std::string redactSql(std::string_view sql);

// Replaces the value of every member with a sensitive name by "***" (null
// stays null) and passes every other string value through redactText.
void redactJson(Json& value);

}  // namespace ov
