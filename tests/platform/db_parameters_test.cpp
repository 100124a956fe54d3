#include <gtest/gtest.h>

#include "platform/db/attachment.h"

namespace ov::db {
namespace {

TEST(ParseParameters, MarksOutsideQuotesAndCommentsBecomeQuestionMarks) {
  struct Case {
    const char* sql;
    const char* text;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"UPDATE T SET A = :A, B = :b_2 WHERE ID = :ID", "UPDATE T SET A = ?, B = ? WHERE ID = ?", {"A", "b_2", "ID"}},
      {"SELECT ':X', \":Y\" FROM T WHERE C = ?", "SELECT ':X', \":Y\" FROM T WHERE C = ?", {""}},
      {"SELECT 'it''s :no' FROM T WHERE C = :YES", "SELECT 'it''s :no' FROM T WHERE C = ?", {"YES"}},
      {"SELECT 1 -- :no\nFROM T /* :no */ WHERE A=:A", "SELECT 1 -- :no\nFROM T /* :no */ WHERE A=?", {"A"}},
      {"SELECT CAST(A AS TIME), X::Y FROM T", "SELECT CAST(A AS TIME), X::Y FROM T", {}},
      {"SELECT 'unterminated :A", "SELECT 'unterminated :A", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    ParsedSql p = parseParameters(c.sql);
    EXPECT_EQ(p.text, c.text);
    EXPECT_EQ(p.names, c.names);
  }
}

}  // namespace
}  // namespace ov::db
