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

// A text the engine surely refuses is refused before it is copied; one of
// as many bytes but fewer characters may still fit the engine's own set.
TEST(StatementLength, OnlyTextsOfMoreCharactersThanTheEngineTakesAreRefused) {
  const std::string within(kMaxStatementLength, 'x');
  EXPECT_NO_THROW(refuseOverlongStatement(within));
  std::string accented;
  for (size_t i = 0; i < kMaxStatementLength / 2 + 1; ++i) accented += "\xC3\xA7";  // "ç": 2 bytes, 1 character
  EXPECT_NO_THROW(refuseOverlongStatement(accented));
  try {
    refuseOverlongStatement(within + "y");
    ADD_FAILURE() << "refused nothing";
  } catch (const DbError& e) {
    EXPECT_STREQ(e.what(), "O comando SQL tem 10485761 caracteres, mais do que o banco de dados aceita (10485760).");
  }
}

}  // namespace
}  // namespace ov::db
