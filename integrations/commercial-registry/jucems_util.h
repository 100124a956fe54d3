#pragma once
// Small helpers shared by the commercial-registry data access, writer and
// collection: trimming, the always-written log line, the first row's text of
// a column, and SQL literals marked as values (platform/db/marked_sql.h), so
// that statements differing only in values share one prepared statement
// while a MarkValues scope is open.
#include <string>
#include <string_view>

#include "foundation/database/database.h"
#include "foundation/logging/logs.h"
#include "foundation/text/sql_literals.h"
#include "foundation/text/text_helpers.h"
#include "platform/db/marked_sql.h"

namespace ov::jucems {

inline std::string_view trim(std::string_view s) { return TLibFunctions::TrimView(s); }
inline std::string trimmed(std::string_view s) { return std::string(TLibFunctions::TrimView(s)); }

// A log line written whatever ShowLogs says.
inline void log(const char* tag, const std::string& text) {
  TLibFunctions::PrintLogs(Tlogs{std::string(tag), text}, true);
}

// The first row's value of `column` as text; empty for no row or null.
inline std::string textOf(const TMemTable& t, const char* column) {
  if (t.IsEmpty()) return {};
  const Value& v = t.table().at(0, column);
  return v.isNull() ? std::string() : v.asText();
}

// A literal (quoted text or plain number) marked as a value.
inline std::string val(std::string literal) { return db::markValue(std::move(literal)); }
// Text quoted as a literal and marked as a value.
inline std::string lit(std::string_view s) { return db::markValue(TLibFunctions::QuotedStr(s)); }
inline std::string num(int64_t n) { return db::markValue(std::to_string(n)); }

}  // namespace ov::jucems
