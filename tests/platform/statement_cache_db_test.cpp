// Prepared statements kept per attachment, with the values the SQL builders
// mark bound: on the embedded engine and on the test server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/db/attachment.h"
#include "platform/db/marked_sql.h"
#include "platform/db/pool.h"
#include "tests/support/firebird_test_db.h"

namespace ov::db {
namespace {

using namespace std::chrono_literals;

// The text a builder writes for `literal` while marking.
std::string marked(std::string literal) {
  // markValue marks only while a MarkValues object is alive. This one lives until the marked text
  // has been built for the return, so marking is off again for the caller.
  MarkValues marking;
  return markValue(std::move(literal));
}

// Outcome of a query: its rows as text, or the error's message.
std::string outcome(Attachment& att, const std::string& sql) {
  // Rows and errors both become one string, so a test can compare an answer or a refusal with a
  // single equality. Cells end in "|" and rows in ";": one row holding 1 gives "1|;", and no rows
  // give an empty string.
  try {
    ResultTable t = att.query(sql);
    std::string r;
    for (size_t i = 0; i < t.rowCount(); ++i) {
      for (size_t c = 0; c < t.columnCount(); ++c) r += t.at(i, c).asText() + "|";
      r += ";";
    }
    return r;
  } catch (const DbError& e) {
    return std::string("error: ") + e.what();
  }
}

enum class Where { Embedded, Server };

// Runs each of its tests on a fresh database holding T_CACHE with three rows, so tests may alter
// or drop the table freely. The options start with the cache on; a test changes them before it
// opens its attachment.
class StatementCacheDb : public ::testing::TestWithParam<Where> {
 protected:
  void SetUp() override {
    if (GetParam() == Where::Embedded) {
      options.database = test::freshEmbeddedDatabase();
      options.user = "SYSDBA";
    } else {
      auto server = test::testServer();
      // Skipping in SetUp also skips the test body, so no test goes on with options that name no
      // database.
      if (!server) GTEST_SKIP() << test::kNoServerReason;
      options.database = test::freshServerDatabase(*server);
      options.user = "SYSDBA";
      options.password = server->password;
    }
    options.charset = "ISO8859_1";
    options.statementCacheSize = 64;
    // Kept statements are let go only in the test about that: a busy machine
    // can leave any pause between two calls idle long enough.
    options.statementIdle = 1h;
    // An hour outlasts any test, so no further check of the tables' formats falls due halfway and
    // upsets the counts of prepared statements.
    options.metadataCheck = 1h;
    auto admin = Attachment::open(options);
    admin->execute(
        "CREATE TABLE T_CACHE (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(10), UF CHAR(2), "
        "VALOR NUMERIC(15,2), DIA DATE, AREA DOUBLE PRECISION)");
    // The rows are chosen for the lookups below: a quote inside a name, accented letters, and
    // doubles that are looked up again by their decimal text. Row 3 has no VALOR or DIA, so no
    // comparison on those columns finds it.
    admin->execute(
        "INSERT INTO T_CACHE VALUES (1, 'O''Brien', 'MS', 10.50, '2024-03-15', 120.07)");
    admin->execute("INSERT INTO T_CACHE VALUES (2, 'São José', 'SP', 7.25, '2024-03-16', 0.1)");
    admin->execute("INSERT INTO T_CACHE VALUES (3, 'Ana', 'MS', NULL, NULL, 98765432109.99)");
  }

  // The same database with no statement cache, where values are never bound. Its answers are the
  // yardstick for those of the caching attachment.
  ConnectOptions literalOptions() const {
    ConnectOptions o = options;
    o.statementCacheSize = 0;
    return o;
  }

  ConnectOptions options;
};

TEST_P(StatementCacheDb, OneStatementServesLookupsThatDifferOnlyInValues) {
  auto att = Attachment::open(options);
  // Id 2 comes twice, so a value already used is bound again after another one.
  const std::vector<std::pair<int, std::string>> rows = {{1, "O'Brien"}, {2, "São José"}, {3, "Ana"}, {2, "São José"}};
  for (const auto& [id, name] : rows) {
    // The id is written as quoted text, such as '2', against an INTEGER column. It must still bind
    // and find its row.
    ResultTable t = att->query("SELECT ID, NOME FROM T_CACHE WHERE ID IN (" + marked("'" + std::to_string(id) + "'") +
                               ")");
    ASSERT_EQ(t.rowCount(), 1u) << id;
    EXPECT_EQ(t.at(0, "ID"), Value(id));
    EXPECT_EQ(t.at(0, "NOME"), Value(name));
  }
  for (const char* name : {"'O''Brien'", "'São José'", "'Ana'"}) {
    ResultTable t = att->query("SELECT ID FROM T_CACHE WHERE NOME = " + marked(name));
    EXPECT_EQ(t.rowCount(), 1u) << name;
  }
  // Four lookups by id and three by name make seven runs, all bound. They share two texts once the
  // values are taken out, so two statements are kept; the format check is prepared but not counted
  // as kept.
  const AttachmentStats s = att->stats();
  EXPECT_EQ(s.executed, 7u);
  EXPECT_EQ(s.bound, 7u);
  // Two statements and the check of the tables' formats.
  EXPECT_EQ(s.prepared, 3u);
  EXPECT_EQ(s.kept, 2u);
}

// Every case runs bound-capable and as a plain literal: the answers (rows or
// refusal) are the same, whether or not the value could be bound.
TEST_P(StatementCacheDb, ValuesAnswerExactlyAsTheirLiterals) {
  // binds tells whether the value is expected to go in as a parameter; when false, the statement
  // has to run with its literal text instead.
  struct Case {
    std::string sql;
    bool binds;
  };
  // A value binds only where the column's type can hold it unchanged. 'MSX' is too long for
  // CHAR(2), 10.501 has a decimal too many for NUMERIC(15,2), and 99999999999 exceeds an INTEGER.
  // '-987654321' is exactly ten characters and fits NOME. Slashed dates are read month first, so
  // '03/16/2024' binds, while '02/30/2024' names no real day. A time of day binds against a
  // TIMESTAMP but not against a DATE.
  const std::vector<Case> cases = {
      {"SELECT ID FROM T_CACHE WHERE NOME = " + marked("'O''Brien'"), true},
      {"SELECT ID FROM T_CACHE WHERE NOME COLLATE PT_BR CONTAINING(" + marked("'são'") + ")", true},
      {"SELECT ID FROM T_CACHE WHERE NOME = " + marked("'Ana€'"), false},      // a character Latin-1 lacks
      {"SELECT ID FROM T_CACHE WHERE NOME = " + marked("'Anastácia Mendes'"), false},  // longer than the column
      {"SELECT ID FROM T_CACHE WHERE UF = " + marked("'MS'") + " ORDER BY ID", true},
      {"SELECT ID FROM T_CACHE WHERE UF = " + marked("'MSX'"), false},
      {"SELECT ID FROM T_CACHE WHERE ID = " + marked("' 2'"), false},
      {"SELECT ID FROM T_CACHE WHERE ID = " + marked("'2.4'"), false},
      {"SELECT ID FROM T_CACHE WHERE ID = " + marked("'abc'"), false},  // the engine's conversion error
      {"SELECT ID FROM T_CACHE WHERE ID = " + marked("99999999999"), false},
      {"SELECT ID FROM T_CACHE WHERE ID = " + marked("1.5"), false},
      {"SELECT ID FROM T_CACHE WHERE ID BETWEEN " + marked("2") + " AND " + marked("3"), true},
      {"SELECT ID FROM T_CACHE WHERE VALOR = " + marked("10.5"), true},
      {"SELECT ID FROM T_CACHE WHERE VALOR = " + marked("10.501"), false},
      {"SELECT ID FROM T_CACHE WHERE DIA = " + marked("'03/16/2024'"), true},
      {"SELECT ID FROM T_CACHE WHERE DIA >= " + marked("'03/15/2024 00:00:00'") + " ORDER BY ID", false},
      {"SELECT ID FROM T_CACHE WHERE DIA = " + marked("'02/30/2024'"), false},
      {"SELECT ID FROM T_CACHE WHERE CAST(DIA AS TIMESTAMP) >= " + marked("'03/15/2024 12:00:00'"), true},
      {"SELECT ID FROM T_CACHE WHERE DIA = " + marked("'2024-03-16'"), false},
      {"SELECT ID FROM T_CACHE WHERE DIA = " + marked("'16.03.2024'"), true},  // dots: day first
      {"SELECT ID FROM T_CACHE WHERE DIA = " + marked("'31.04.2024'"), false},
      {"SELECT ID FROM T_CACHE WHERE DIA = " + marked("'16.3.2024'"), false},
      {"SELECT ID FROM T_CACHE WHERE CAST(DIA AS TIMESTAMP) >= " + marked("'15.03.2024 12:00:00'"), true},
      {"SELECT ID FROM T_CACHE WHERE NOME = " + marked("'-987654321'"), true},
      // A double gets the same value from the number's text as from its literal.
      {"SELECT ID FROM T_CACHE WHERE AREA = " + marked("120.07"), true},
      {"SELECT ID FROM T_CACHE WHERE AREA = " + marked("0.10"), true},
      {"SELECT ID FROM T_CACHE WHERE AREA = " + marked("98765432109.99"), true},
      {"SELECT ID FROM T_CACHE WHERE AREA < " + marked("-0.5"), true},
      {"SELECT ID FROM T_CACHE WHERE AREA = " + marked("-0.00"), false},
      {"SELECT ID FROM T_CACHE WHERE AREA = " + marked("1234567890.1234567"), false},  // past 15 digits
      {"SELECT ID FROM T_CACHE WHERE " + marked("'x'") + " IS NULL", false},  // no type to infer
  };
  auto cached = Attachment::open(options);
  auto literal = Attachment::open(literalOptions());
  // The second round meets the statements kept in the first, and the texts already found unfit for
  // binding, and must give the same answers.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(stripMarks(c.sql));
      // bound is a running total, so only the difference belongs to this query. It counts
      // statements, not values: BETWEEN with two values adds 1.
      const uint64_t boundBefore = cached->stats().bound;
      // The marks are taken out first, so this attachment runs the plain SQL that the marked text
      // stands for.
      const std::string want = outcome(*literal, stripMarks(c.sql));
      EXPECT_EQ(outcome(*cached, c.sql), want);
      EXPECT_EQ(cached->stats().bound - boundBefore, c.binds ? 1u : 0u);
    }
  }
  EXPECT_EQ(literal->stats().kept, 0u);
  // Marked text works without a cache too. The lookup must really end in an error, for otherwise
  // the equal outcomes above could be two empty results. rfind with position 0 tests for a prefix.
  EXPECT_EQ(outcome(*literal, "SELECT ID FROM T_CACHE WHERE ID = " + marked("'abc'")).rfind("error: ", 0), 0u);
}

TEST_P(StatementCacheDb, SavesBindTheirValuesAndRefuseWhatTheLiteralRefuses) {
  auto att = Attachment::open(options);
  for (int id = 10; id < 13; ++id) {
    // Five values go into each save, two of them text for NOME and UF, and all must fit for the
    // statement to count as bound.
    const std::string sql = "UPDATE OR INSERT INTO T_CACHE (ID, NOME, UF, VALOR, DIA) VALUES (" +
                            marked(std::to_string(id)) + ", " + marked("'Nome " + std::to_string(id) + "'") + ", " +
                            marked("'MS'") + ", " + marked("1234.5") + ", " + marked("'12/31/2023'") +
                            ") MATCHING (ID) RETURNING ID";
    ResultTable t = att->query(sql);
    EXPECT_EQ(t.at(0, 0), Value(id));
  }
  // Three saves count as three, however many values each one carries.
  EXPECT_EQ(att->stats().bound, 3u);
  // These texts carry no marks, so the check does not lean on binding. Casting the expected values
  // to the column types makes the engine give both sides the same scale, so 1234.5 reads alike in
  // each.
  EXPECT_EQ(outcome(*att, "SELECT NOME, VALOR FROM T_CACHE WHERE ID = 12 AND DIA = '2023-12-31'"),
            outcome(*att, "SELECT CAST('Nome 12' AS VARCHAR(10)), CAST(1234.5 AS NUMERIC(15,2)) FROM RDB$DATABASE"));

  // Too long for the column: the literal runs and the engine refuses it.
  const std::string tooLong = "UPDATE OR INSERT INTO T_CACHE (ID, UF) VALUES (" + marked("13") + ", " +
                              marked("'MSX'") + ") MATCHING (ID)";
  auto literal = Attachment::open(literalOptions());
  // Both stay empty if nothing is thrown, which is why want is checked for text before the two are
  // compared.
  std::string want, got;
  try {
    literal->execute(stripMarks(tooLong));
  } catch (const DbError& e) {
    want = e.what();
  }
  try {
    att->execute(tooLong);
  } catch (const DbError& e) {
    got = e.what();
  }
  EXPECT_FALSE(want.empty());
  EXPECT_EQ(got, want);
  // Neither attempt may leave a row behind, including the one that first tried to bind.
  EXPECT_EQ(att->query("SELECT COUNT(*) FROM T_CACHE WHERE ID = 13").at(0, 0).asInt(), 0);
}

TEST_P(StatementCacheDb, ATextThatDoesNotPrepareIsRefusedEveryTime) {
  auto att = Attachment::open(options);
  const std::string bad = "SELECT ID FROM T_CACHE WHERE NOME_X = " + marked("'a'");
  std::string first;
  // The later rounds come after the attachment has already seen this text fail to prepare. They
  // must repeat the engine's first message, not give another error or an empty answer.
  for (int i = 0; i < 3; ++i) {
    const std::string r = outcome(*att, bad);
    EXPECT_EQ(r.rfind("error: ", 0), 0u) << r;
    if (i == 0) first = r;
    EXPECT_EQ(r, first);
  }
  // The same text as its bound form, run as a literal with a value of its own.
  ResultTable t = att->query("SELECT ID FROM T_CACHE WHERE ID = ?", {Value(3)});
  EXPECT_EQ(t.rowCount(), 1u);
  // This is the text that the marked query above turns into once its value is taken out. Passed in
  // directly with a parameter, it must still be refused.
  EXPECT_THROW(att->query("SELECT ID FROM T_CACHE WHERE NOME_X = ?", {Value("a")}), DbError);
  // A statement without values has no bound form.
  EXPECT_EQ(outcome(*att, "SELECT ID FROM T_CACHE WHERE ID = 1"), "1|;");
  EXPECT_EQ(outcome(*att, "SELECT ID FROM T_CACHE WHERE ID = 1"), "1|;");
}

TEST_P(StatementCacheDb, AfterTheIdleTimeOtherAttachmentsChangeAndDropTheTable) {
  // Set before the pool is used, so its attachments are opened with the short idle time instead of
  // the hour from SetUp.
  options.statementIdle = 300ms;
  auto pool = Pool::create();
  for (int i = 1; i <= 3; ++i) {
    // Both are let go at the end of each round, so no caller is using either when the table is
    // changed.
    auto a = pool->acquire(options);
    auto b = pool->acquire(options);
    EXPECT_EQ(a->query("SELECT NOME FROM T_CACHE WHERE ID = " + marked(std::to_string(i))).rowCount(), 1u);
    EXPECT_EQ(b->query("SELECT UF FROM T_CACHE WHERE ID = " + marked(std::to_string(i))).rowCount(), 1u);
    // Without a kept statement there would be nothing to stand in the way, and the changes below
    // would prove nothing.
    EXPECT_GT(a->stats().kept, 0u);
  }
  // Three idle times, 900 ms in all. The test makes no call on the pool from here until the table
  // is gone, so the statements must be let go without one.
  std::this_thread::sleep_for(options.statementIdle * 3);
  ConnectOptions other = literalOptions();
  // A statement still holding the table then shows up as a lock error after a short wait, instead
  // of a test that hangs.
  other.lockTimeoutSeconds = 2;
  auto ddl = Attachment::open(other);
  EXPECT_NO_THROW(ddl->execute("ALTER TABLE T_CACHE ADD EXTRA INTEGER"));
  EXPECT_NO_THROW(ddl->execute("ALTER TABLE T_CACHE DROP EXTRA"));
  EXPECT_NO_THROW(ddl->execute("ALTER TABLE T_CACHE ALTER NOME TYPE VARCHAR(20)"));
  EXPECT_NO_THROW(ddl->execute("DROP TABLE T_CACHE"));
  // Closed only after the DDL. Closing earlier would free the statements by itself and hide
  // whether the idle time does.
  pool->close();
}

TEST_P(StatementCacheDb, KeptStatementsFollowATableThatChanged) {
  // Makes the check of the tables' formats due at once, so a change by another attachment is seen
  // by the very next query.
  options.metadataCheck = 0ms;
  auto att = Attachment::open(options);
  // The star makes the column list depend on the table, so a statement kept from before the change
  // would still give six columns.
  const std::string byId = "SELECT * FROM T_CACHE WHERE ID = " + marked("3");
  EXPECT_EQ(att->query(byId).columnCount(), 6u);
  auto other = Attachment::open(literalOptions());
  other->execute("ALTER TABLE T_CACHE ALTER NOME TYPE VARCHAR(40)");
  other->execute("ALTER TABLE T_CACHE ADD EXTRA VARCHAR(5) DEFAULT 'x'");
  // The new name has 30 characters: too long for the old VARCHAR(10), within the new VARCHAR(40).
  // Room sized for the old column could not hold it.
  other->execute("UPDATE T_CACHE SET NOME = 'Um nome bem mais longo que dez', EXTRA = 'novo' WHERE ID = 3");
  ResultTable t = att->query(byId);
  ASSERT_EQ(t.rowCount(), 1u);
  EXPECT_EQ(t.columnCount(), 7u);
  EXPECT_EQ(t.at(0, "NOME"), Value("Um nome bem mais longo que dez"));
  EXPECT_EQ(t.at(0, "EXTRA"), Value("novo"));

  // This attachment's own DDL on a table it keeps statements for.
  EXPECT_NO_THROW(att->execute("DROP TABLE T_CACHE"));
  // The kept statement must not go on answering for a table that no longer exists.
  EXPECT_EQ(outcome(*att, byId).rfind("error: ", 0), 0u);
}

TEST_P(StatementCacheDb, WithoutACacheNothingIsKeptOrBound) {
  auto att = Attachment::open(literalOptions());
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(att->query("SELECT ID FROM T_CACHE WHERE ID = " + marked(std::to_string(i))).rowCount(), 1u);
  EXPECT_EQ(att->stats().kept, 0u);
  EXPECT_EQ(att->stats().bound, 0u);
  // Each run prepares its own statement, three for three lookups, with no format check added as
  // there is when the cache is on.
  EXPECT_EQ(att->stats().prepared, 3u);
}

// Each test runs once for each place. The lambda ends the test's name in Embedded or Server
// instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Firebird, StatementCacheDb, ::testing::Values(Where::Embedded, Where::Server),
                         [](const auto& info) { return info.param == Where::Embedded ? "Embedded" : "Server"; });

// The marks themselves: read only in front of whole literals outside quotes.
TEST(MarkedSql, SplitsValuesAndKeepsTheLiteralText) {
  // literal is the SQL with its marks taken out, bound the same SQL with "?" for each value. When
  // no value is found, bound stays empty, which tells the caller there is nothing to bind.
  struct Case {
    std::string sql, literal, bound;
    size_t values;
  };
  const std::string m(1, kValueMark);
  // A minus sign belongs to the value, so -2 becomes one "?". A mark inside quotes or a comment
  // stays as ordinary text, while one in front of something that is not a whole literal, such as
  // 5x or an unclosed quote, is dropped.
  const std::vector<Case> cases = {
      {"A = " + m + "'x''y'", "A = 'x''y'", "A = ?", 1},
      {"A BETWEEN " + m + "-2 AND " + m + "3.5", "A BETWEEN -2 AND 3.5", "A BETWEEN ? AND ?", 2},
      {"A = '" + m + "5'", "A = '" + m + "5'", "", 0},       // inside a literal: text, not a mark
      {"A = " + m + "null", "A = null", "", 0},              // no value after it: dropped
      {"A = " + m + "5x", "A = 5x", "", 0},
      {"A = " + m + "'open", "A = 'open", "", 0},
      {"-- " + m + "'x'\nA = 1", "-- " + m + "'x'\nA = 1", "", 0},
      {"A = 1", "A = 1", "", 0},
  };
  for (const auto& c : cases) {
    MarkedSql s = splitMarked(c.sql);
    EXPECT_EQ(s.literal, c.literal);
    EXPECT_EQ(s.bound, c.bound);
    EXPECT_EQ(s.values.size(), c.values);
    // stripMarks must agree with the literal form that splitMarked gives, since either can be what
    // reaches the engine.
    EXPECT_EQ(stripMarks(c.sql), c.literal);
  }
  MarkedSql s = splitMarked("A = " + m + "'x''y'");
  // The value is what the literal means, not how it is written: the outer quotes go and the
  // doubled quote becomes one.
  EXPECT_EQ(s.values[0].text, "x'y");
  EXPECT_EQ(s.values[0].kind, MarkedValue::Kind::Text);
  EXPECT_EQ(markValue("'a'"), "'a'");  // no scope: no mark
  // Marking is on from here to the end of the test, so the check without a scope has to come
  // before this line.
  MarkValues marking;
  EXPECT_EQ(markValue("'a'"), m + "'a'");
  EXPECT_EQ(markValue("-12.5"), m + "-12.5");
  // Only a lone literal gets a mark. null and an expression such as 'a' || 'b' come back
  // unchanged, even inside the scope.
  EXPECT_EQ(markValue("null"), "null");
  EXPECT_EQ(markValue("'a' || 'b'"), "'a' || 'b'");
}

}  // namespace
}  // namespace ov::db
