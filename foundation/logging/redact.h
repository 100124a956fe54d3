#pragma once
// Keeps passwords, keys, tokens and Authorization values out of every log
// line and audit record. Masked values become "***"; the names around them
// stay so a reader still sees what was sent.
#include <string>
#include <string_view>

#include "platform/core/json.h"

namespace ov {

// True for names that hold secrets, one rule for JSON keys, column names and
// the names in texts, read as words ("JUCEMS_ACESSO_CHAVE",
// "jucemsAcessoChave", "gw-dev-app-key"): password/senha/secret/token/
// authorization/api key... anywhere, "pass"/"pwd"/"auth" as a word, "chave"
// or "key" alone or as an access, secret or private key (not a package or
// PIX key).
bool isSensitiveName(std::string_view name);

// Masks, inside free text:
//   "Bearer <token>" and "Basic <credentials>"       -> "Bearer ***"
//   JWT-shaped tokens (eyJ....)                      -> "***"
//   name=value, name: value, "name":"value" and the
//   same inside escaped JSON, for sensitive names     -> name=***, "name":"***"
//   <name>value</name> (any prefix, attributes)       -> <name>***</name>
std::string redactText(std::string_view text);

// A statement for a log line: when it names a column with a secret (a word
// of an identifier such as "SENHA" in "JUCEMS_SENHA"), every quoted literal
// becomes '***', since the values cannot be matched to their columns safely.
std::string redactSql(std::string_view sql);

// A statement for a message: at most `limit` bytes, cut before a quoted
// literal rather than inside one (so no part of a value is left where a
// mask looks for the whole), with how much was left out.
std::string cutSql(std::string_view sql, size_t limit);

// What a log line or an error answer shows of one text; longer ones are cut
// there, saying how much went.
inline constexpr size_t kShownTextLimit = 8192;

// A statement as an error or a log line quotes it after `used` bytes of
// their own text: the marks of bound values dropped, and cut as cutSql does
// when the whole would pass kShownTextLimit. Only what is kept is copied, so
// a statement holding a value of megabytes costs no more than a short one.
std::string quoteSql(std::string_view sql, size_t used = 0);

// Replaces the value of every member with a sensitive name by "***" (null
// stays null) and passes every other string value through redactText.
void redactJson(Json& value);

}  // namespace ov
