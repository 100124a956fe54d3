#pragma once
// Values marked inside statement text.
//
// The SQL builders write every value as a literal, so a statement text is
// complete on its own (what logs and error answers show). While a MarkValues
// scope is open on a thread, the builders also put a mark byte in front of
// each literal they quoted or validated themselves. The database layer then
// knows which parts of the text are values: it can run the statement with
// those values bound to parameter markers, so statements that differ only
// in values share one prepared statement. Without marks, or where a value
// cannot be bound exactly as the engine would read the literal, the literal
// text runs.
//
// A mark is only read outside quotes and comments and only in front of a
// well-formed literal ('text' with doubled quotes, or a plain decimal
// number); anywhere else it is dropped, so a mark never changes what the
// literal text says.
#include <string>
#include <string_view>
#include <vector>

namespace ov::db {

inline constexpr char kValueMark = '\x01';

// Builders mark values while one of these is alive on the thread.
class MarkValues {
 public:
  MarkValues();
  ~MarkValues();
  MarkValues(const MarkValues&) = delete;
  MarkValues& operator=(const MarkValues&) = delete;
};
bool markingValues();

// `literal` with the mark in front when marking is on and the literal is a
// quoted text or a plain number; otherwise `literal` itself.
std::string markValue(std::string literal);

struct MarkedValue {
  enum class Kind { Text, Number };
  Kind kind = Kind::Text;
  std::string text;  // the text without its quotes (doubled quotes undone), or the number as written
};

struct MarkedSql {
  std::string literal;  // the text with the marks removed
  std::string bound;    // the marked values as "?"; empty when there is none
  std::vector<MarkedValue> values;
};

bool hasMarks(std::string_view sql);
// Both forms of a text (the literal only, when nothing is marked).
MarkedSql splitMarked(std::string_view sql);
// The literal text alone.
std::string stripMarks(std::string_view sql);

}  // namespace ov::db
