// The NULL sentinel counts only as a whole value, on every path that turns it
// into null: one table of cases through each.
#include "foundation/text/null_marker.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/answers/return_envelope.h"
#include "foundation/database/database.h"
#include "foundation/models/reflection.h"
#include "foundation/text/sql_literals.h"
#include "tests/foundation/test_models.h"
#include "tests/support/null_sentinel_cases.h"

using namespace ov;
using ov::test::nullSentinelCases;
using ov::test::sqlLiteral;

namespace {

// Runs each shared case through the two rewriting paths, one for statements that are executed and
// one for those that open a data set.
TEST(NullSentinel, StatementsRunOnTheDatabase) {
  for (const auto& c : nullSentinelCases()) {
    const std::string sql = "UPDATE T SET C = " + sqlLiteral(c.value) + " WHERE ID = 1";
    // When the case is not the sentinel, the statement must come back unchanged to the last
    // character, so the input doubles as the expected text.
    const std::string expected = c.becomesNull ? "UPDATE T SET C = null WHERE ID = 1" : sql;
    EXPECT_EQ(TConnectionRules::NullsForExecute(sql), expected) << c.name;
    EXPECT_EQ(TConnectionRules::NullsForDataSet(sql), expected) << c.name;
    // A query keeps what it asks for.
    const std::string select = "SELECT " + sqlLiteral(c.value) + " AS V FROM RDB$DATABASE";
    EXPECT_EQ(TConnectionRules::NullsForDataSet(select), select) << c.name;
  }
}

TEST(NullSentinel, OnlyValuesOfTheStatementAreRead) {
  // A minus right after a name or a number is a subtraction, so B-987654321 stays, while after
  // "=", "," or "(" it starts a value. The value -987654321.0 equals the sentinel and goes, but
  // ".5" or "e2" makes it another number. Quoted names, comments, longer texts and a string left
  // open are copied as they are. A literal holding nothing but the sentinel is replaced together
  // with its quotes.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"INSERT INTO T (A, B) VALUES (-987654321,-987654321)", "INSERT INTO T (A, B) VALUES (null,null)"},
      {"UPDATE T SET A=-987654321.0 WHERE B IN (1,-987654321)", "UPDATE T SET A=null WHERE B IN (1,null)"},
      {"UPDATE T SET A = B-987654321", "UPDATE T SET A = B-987654321"},  // arithmetic
      {"UPDATE T SET A = 5-987654321", "UPDATE T SET A = 5-987654321"},
      {"UPDATE T SET A = -987654321.5", "UPDATE T SET A = -987654321.5"},
      {"UPDATE T SET A = -987654321e2", "UPDATE T SET A = -987654321e2"},
      {"UPDATE \"T-987654321\" SET A = 1", "UPDATE \"T-987654321\" SET A = 1"},
      {"UPDATE T SET A = 1 -- -987654321\n, B = -987654321", "UPDATE T SET A = 1 -- -987654321\n, B = null"},
      {"UPDATE T SET A = 1 /* -987654321 */", "UPDATE T SET A = 1 /* -987654321 */"},
      {"UPDATE T SET A = 'it''s -987654321', B = '-987654321'", "UPDATE T SET A = 'it''s -987654321', B = null"},
      {"UPDATE T SET A = 'open -987654321", "UPDATE T SET A = 'open -987654321"},
  };
  for (const auto& c : cases) EXPECT_EQ(NullSentinel::ToNullInSql(c.in), c.out) << c.in;
}

TEST(NullSentinel, JsonAnswers) {
  for (const auto& c : nullSentinelCases()) {
    const Json expected = c.becomesNull ? Json(nullptr) : c.value;
    // The envelope of every route.
    const Json env = TReturnDefault::getReturn(true, Json{{"v", c.value}, {"list", Json::array({c.value})}}.dump(), "");
    // The envelope is handed JSON as text and returns it parsed under "data". The value is checked
    // as a member and inside an array, so the replacement has to go down into nested values.
    EXPECT_EQ(env["data"]["v"], expected) << c.name;
    EXPECT_EQ(env["data"]["list"][0], expected) << c.name;
    // A model written out as JSON.
    ovtest::TPessoaModel p;
    // The case's type picks the model field: text, floating-point or 64-bit integer. The member
    // name below is chosen by the same tests in the same order, so the two must change together.
    if (c.value.is_string())
      p.FNOME = c.value.get<std::string>();
    else if (c.value.is_number_float())
      p.FVALOR = c.value.get<double>();
    else
      p.FGRANDE = c.value.get<int64_t>();
    const Json j = TLibRtti::castObjectToJson(p);
    const char* member = c.value.is_string() ? "nome" : c.value.is_number_float() ? "valor" : "grande";
    EXPECT_EQ(j[member], expected) << c.name;
    // The text form of the model is a separate path, parsed back here so that both are held to the
    // same value.
    EXPECT_EQ(Json::parse(TLibRtti::castObjectToJsonString(p, tcjString))[member], expected) << c.name;
  }
}

TEST(NullSentinel, TextLiteralsAndBodies) {
  for (const auto& c : nullSentinelCases()) {
    // Both functions below deal with text, so numeric cases are passed over.
    if (!c.value.is_string()) continue;
    const std::string text = c.value.get<std::string>();
    // With an empty default there is nothing to fall back on, so the sentinel ends as the bare
    // word null, without quotes.
    EXPECT_EQ(TLibFunctions::StringToFBValue(text, ""), c.becomesNull ? "null" : sqlLiteral(c.value)) << c.name;
    // A body's text field: the sentinel text is read as empty, any other kept.
    auto m = TLibRtti::CreateFromJson<ovtest::TEsfingeConfigBody>(Json{{"codUg", 1}, {"nome", c.value}});
    // The body's field is a string and has no null state, which is why the sentinel turns into
    // empty text here and not into null as in the answers.
    EXPECT_EQ(m->Fnome, c.becomesNull ? "" : text) << c.name;
  }
}

}  // namespace
