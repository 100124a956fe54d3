// The Firebird layer against real databases: the embedded engine on a fresh
// copy of the schema, and the test server where one runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/core/datetime.h"
#include "platform/db/attachment.h"
#include "platform/db/pool.h"
#include "platform/db/security_service.h"
#include "tests/support/firebird_test_db.h"

namespace ov::db {
namespace {

// The database is a bare path with no host, which selects the embedded engine, and no password is
// set. Text crosses the connection as ISO8859_1, while the tests write and compare UTF-8, so the
// accented cases below exercise the conversion in both directions.
ConnectOptions embedded(const std::string& path) {
  ConnectOptions o;
  o.database = path;
  o.user = "SYSDBA";
  o.charset = "ISO8859_1";
  return o;
}

// Each test gets a fresh database, so it can create tables without cleaning up or clashing with
// another test. The options are kept beside the attachment because several tests open a second
// attachment to the same database, or reopen the first with other settings.
class EmbeddedDb : public ::testing::Test {
 protected:
  void SetUp() override {
    options = embedded(test::freshEmbeddedDatabase());
    att = Attachment::open(options);
  }
  ConnectOptions options;
  std::unique_ptr<Attachment> att;
};

TEST_F(EmbeddedDb, ReadsEveryColumnTypeWithItsDescription) {
  att->execute(
      "CREATE TABLE T_TYPES (I INTEGER NOT NULL, S SMALLINT, B BIGINT, N NUMERIC(15,2), D DOUBLE PRECISION, "
      "F FLOAT, C CHAR(5), V VARCHAR(60), DT DATE, TM TIME, TS TIMESTAMP, TB BLOB SUB_TYPE TEXT, "
      "BB BLOB SUB_TYPE BINARY, BO BOOLEAN, O VARCHAR(4) CHARACTER SET OCTETS)");
  // The BIGINT is 2^53 + 1, which a double cannot hold, so the value would come back changed if it
  // passed through floating point on its way.
  att->execute(
      "INSERT INTO T_TYPES VALUES (7, -3, 9007199254740993, 1234.56, 0.125, 1.5, 'ab', 'Ângela', "
      "'2024-03-25', '14:05:09.250', '2024-03-25 14:05:09', 'memo João', x'00FF10', TRUE, x'C3A9')");
  // Names the one NOT NULL column alone, so the other columns of this row are null.
  att->execute("INSERT INTO T_TYPES (I) VALUES (8)");

  ResultTable t = att->query("SELECT * FROM T_TYPES ORDER BY I");
  ASSERT_EQ(t.rowCount(), 2u);
  struct Expect {
    const char* name;
    ColumnType type;
    int length, scale;
    bool nullable;
  };
  // In the order of the CREATE TABLE, since the loop compares by position. NUMERIC(15,2) is
  // described as the 64-bit integer it is stored in with scale -2: 1234.56 is kept as 123456.
  const Expect cols[] = {
      {"I", ColumnType::Integer, 4, 0, false},   {"S", ColumnType::SmallInt, 2, 0, true},
      {"B", ColumnType::BigInt, 8, 0, true},     {"N", ColumnType::BigInt, 8, -2, true},
      {"D", ColumnType::Double, 8, 0, true},     {"F", ColumnType::Float, 4, 0, true},
      {"C", ColumnType::Char, 5, 0, true},       {"V", ColumnType::VarChar, 60, 0, true},
      {"DT", ColumnType::Date, 4, 0, true},      {"TM", ColumnType::Time, 4, 0, true},
      {"TS", ColumnType::Timestamp, 8, 0, true}, {"TB", ColumnType::TextBlob, 0, 0, true},
      {"BB", ColumnType::BinaryBlob, 0, 0, true}, {"BO", ColumnType::Boolean, 1, 0, true},
      {"O", ColumnType::VarChar, 4, 0, true},
  };
  // Must hold before the loop, which indexes the columns by the length of the expected list.
  ASSERT_EQ(t.columnCount(), std::size(cols));
  for (size_t i = 0; i < std::size(cols); ++i) {
    SCOPED_TRACE(cols[i].name);
    const Column& c = t.columns()[i];
    EXPECT_EQ(c.name, cols[i].name);
    EXPECT_EQ(c.relation, "T_TYPES");
    EXPECT_EQ(c.type, cols[i].type);
    EXPECT_EQ(c.length, cols[i].length);
    EXPECT_EQ(c.scale, cols[i].scale);
    EXPECT_EQ(c.nullable, cols[i].nullable);
  }
  // Column 14 is O, a VARCHAR of character set OCTETS: its type alone looks like text, and this
  // flag tells that its bytes must not be converted. Column 12 is the binary blob.
  EXPECT_TRUE(t.columns()[14].binary);
  EXPECT_TRUE(t.columns()[12].binary);

  EXPECT_EQ(t.at(0, "I"), Value(7));
  EXPECT_EQ(t.at(0, "S"), Value(-3));
  EXPECT_EQ(t.at(0, "B"), Value(int64_t{9007199254740993}));
  EXPECT_DOUBLE_EQ(t.at(0, "N").asDouble(), 1234.56);
  EXPECT_EQ(t.at(0, "D"), Value(0.125));
  EXPECT_EQ(t.at(0, "F"), Value(1.5));
  EXPECT_EQ(t.at(0, "C"), Value("ab"));  // CHAR padding removed
  EXPECT_EQ(t.at(0, "V"), Value("Ângela"));
  EXPECT_EQ(t.at(0, "DT"), Value(encodeDateTime(2024, 3, 25)));
  // A TIME has no date of its own, so it comes back on day 0, 1899-12-30, with its milliseconds
  // kept.
  EXPECT_EQ(formatIso(t.at(0, "TM").asDateTime()), "1899-12-30T14:05:09.250");
  EXPECT_EQ(t.at(0, "TS"), Value(encodeDateTime(2024, 3, 25, 14, 5, 9)));
  EXPECT_EQ(t.at(0, "TB"), Value("memo João"));
  // The explicit length is needed because the first byte is NUL; a plain literal would give an
  // empty string.
  EXPECT_EQ(t.at(0, "BB"), Value(std::string("\x00\xFF\x10", 3)));
  EXPECT_EQ(t.at(0, "BO"), Value(true));
  EXPECT_EQ(t.at(0, "O"), Value(std::string("\xC3\xA9")));  // raw bytes, not converted
  for (size_t c = 1; c < t.columnCount(); ++c) EXPECT_TRUE(t.at(1, c).isNull()) << c;
}

TEST_F(EmbeddedDb, PortugueseTextRoundTripsAndMatchesWithoutAccents) {
  att->execute("CREATE TABLE T_NOMES (ID INTEGER, NOME VARCHAR(40))");
  att->execute("INSERT INTO T_NOMES VALUES (1, 'JOSÉ DA SILVA')");
  // The same text goes in by three routes: a literal in the SQL, a positional mark and, in the
  // next statement, named marks filled in order of appearance.
  att->execute("INSERT INTO T_NOMES VALUES (?, ?)", {2, "João José"});
  att->execute("INSERT INTO T_NOMES VALUES (:ID, :NOME)", {3, "Ângela"});
  att->execute("INSERT INTO T_NOMES VALUES (4, 'Maria')");

  ResultTable all = att->query("SELECT NOME FROM T_NOMES ORDER BY ID");
  ASSERT_EQ(all.rowCount(), 4u);
  EXPECT_EQ(all.at(0, 0), Value("JOSÉ DA SILVA"));
  EXPECT_EQ(all.at(1, 0), Value("João José"));
  EXPECT_EQ(all.at(2, 0), Value("Ângela"));

  // The PT_BR collation makes the search blind to case and accents, so 'jose' finds "JOSÉ DA
  // SILVA" and the second word of "João José", but neither "Ângela" nor "Maria".
  ResultTable found =
      att->query("SELECT ID FROM T_NOMES WHERE NOME COLLATE PT_BR CONTAINING 'jose' ORDER BY ID");
  ASSERT_EQ(found.rowCount(), 2u);
  EXPECT_EQ(found.at(0, 0), Value(1));
  EXPECT_EQ(found.at(1, 0), Value(2));
  // Letters outside Latin-1 cannot be stored: refused, never turned into "?".
  EXPECT_THROW(att->execute("UPDATE T_NOMES SET NOME = ? WHERE ID = 4", {"Ma€"}), DbError);
  EXPECT_EQ(att->query("SELECT NOME FROM T_NOMES WHERE ID = 4").at(0, 0), Value("Maria"));
}

TEST_F(EmbeddedDb, ExecuteAnswersRowsAffectedAndTransactionsAreExplicitOrPerStatement) {
  att->execute("CREATE TABLE T_TX (ID INTEGER)");
  EXPECT_EQ(att->execute("INSERT INTO T_TX SELECT 1 FROM RDB$DATABASE UNION ALL SELECT 2 FROM RDB$DATABASE"), 2);
  // The rows become 11 and 12, so the DELETE that follows matches nothing and answers 0 without an
  // error.
  EXPECT_EQ(att->execute("UPDATE T_TX SET ID = ID + 10"), 2);
  EXPECT_EQ(att->execute("DELETE FROM T_TX WHERE ID = 99"), 0);

  att->startTransaction();
  EXPECT_TRUE(att->inTransaction());
  att->execute("DELETE FROM T_TX");
  // The transaction sees its own delete at once; the same count after the rollback gives 2 again.
  EXPECT_EQ(att->query("SELECT COUNT(*) FROM T_TX").at(0, 0), Value(int64_t{0}));
  att->rollback();
  EXPECT_FALSE(att->inTransaction());
  EXPECT_EQ(att->query("SELECT COUNT(*) FROM T_TX").at(0, 0), Value(int64_t{2}));

  // A failing statement outside a transaction leaves nothing behind.
  EXPECT_THROW(att->execute("INSERT INTO T_TX VALUES ('x')"), DbError);
  EXPECT_EQ(att->query("SELECT COUNT(*) FROM T_TX").at(0, 0), Value(int64_t{2}));
}

TEST_F(EmbeddedDb, ReturningAndProcedureRowsAndBlobParameters) {
  ResultTable r = att->query(
      "INSERT INTO ENTIDADE_OMBRIAL (ENT_CODIGO, ID_SISTEMA, IP, PORTA) VALUES (5, 8, '10.0.0.1', 80) RETURNING ID");
  ASSERT_EQ(r.rowCount(), 1u);
  EXPECT_GT(r.at(0, "ID").asInt(), 0);

  // Longer than the 65535 bytes one blob segment can carry, so the parameter cannot be written or
  // read in a single piece. The accented tail shows that the end arrives whole and is converted
  // too.
  std::string big(100000, 'x');
  big += "ção";
  att->execute("INSERT INTO TBL_PROTOCOLO_REQUISICOES (ID, REQUEST_CONTENT) VALUES (:ID, :REQUEST_CONTENT)",
               {"A1", big});
  EXPECT_EQ(att->query("SELECT REQUEST_CONTENT FROM TBL_PROTOCOLO_REQUISICOES WHERE ID = 'A1'").at(0, 0),
            Value(big));
}

TEST_F(EmbeddedDb, ErrorsCarryTheEngineMessage) {
  try {
    att->query("SELECT * FROM NO_SUCH_TABLE");
    FAIL() << "no error";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("NO_SUCH_TABLE"), std::string::npos) << e.what();
    // An error in the SQL must not pass for a lost connection: the attachment is still good to
    // use.
    EXPECT_FALSE(e.connectionLost());
  }
  // Two marks but one value: a count that does not match is refused rather than leaving the second
  // mark null.
  EXPECT_THROW(att->execute("UPDATE KOV_USUARIO SET USU_CODIGO = ? WHERE USU_CODIGO = ?", {1}), DbError);
  EXPECT_THROW(att->execute("UPDATE KOV_USUARIO SET USU_CODIGO = :A"), DbError);  // no value given
}

TEST_F(EmbeddedDb, FetchLimitStopsReading) {
  // Makes the numbers 1 to 50 without a table. The limit of 20 cuts them short and sets the
  // truncated flag, while the read without an explicit limit ends by itself and leaves the flag
  // clear.
  const char* sql =
      "WITH RECURSIVE N AS (SELECT 1 AS K FROM RDB$DATABASE UNION ALL SELECT K + 1 FROM N WHERE K < 50) "
      "SELECT K FROM N";
  ResultTable limited = att->query(sql, {}, 20);
  EXPECT_EQ(limited.rowCount(), 20u);
  EXPECT_TRUE(limited.truncated());
  ResultTable whole = att->query(sql);
  EXPECT_EQ(whole.rowCount(), 50u);
  EXPECT_FALSE(whole.truncated());
}

// Rows handed to a sink in batches as they are read, up to the fetch limit;
// a sink that stops the reading leaves the kept statement ready to run again.
TEST_F(EmbeddedDb, ASinkTakesTheRowsInBatchesAndOneThatStopsLeavesTheStatementReady) {
  // The cache size is an option of opening, so the attachment from SetUp is replaced by one that
  // keeps prepared statements.
  options.statementCacheSize = 8;
  att = Attachment::open(options);
  const char* sql =
      "WITH RECURSIVE N AS (SELECT 1 AS K FROM RDB$DATABASE UNION ALL SELECT K + 1 FROM N WHERE K < 50) "
      "SELECT K FROM N";
  struct Batches : RowSink {
    std::vector<size_t> sizes;
    std::vector<int> keys;
    size_t stopAt = 0;  // the batch that throws (0: none)
    void rows(const ResultTable& batch) override {
      // The size is noted before the throw, so a refused batch shows in sizes but adds nothing to
      // keys.
      sizes.push_back(batch.rowCount());
      if (sizes.size() == stopAt) throw std::runtime_error("enough");
      for (size_t r = 0; r < batch.rowCount(); ++r) keys.push_back(batch.at(r, 0).asInt());
    }
  };
  // Fifty rows in batches of 16. Without a tighter limit they come as 16, 16, 16 and 2; a limit of
  // 20 shortens the second batch to 4. A limit of 48 ends on a full batch, yet the read still
  // counts as truncated because two rows remain.
  const struct {
    size_t limit;
    std::vector<size_t> sizes;
    bool truncated;
  } cases[] = {{kDefaultFetchLimit, {16, 16, 16, 2}, false}, {20, {16, 4}, true}, {48, {16, 16, 16}, true}};
  for (const auto& c : cases) {
    Batches sink;
    const RowsRead read = att->query(sql, {}, sink, 16, c.limit);
    EXPECT_EQ(sink.sizes, c.sizes) << c.limit;
    EXPECT_EQ(read.rows, sink.keys.size());
    EXPECT_EQ(read.truncated, c.truncated) << c.limit;
    ASSERT_FALSE(sink.keys.empty());
    EXPECT_EQ(sink.keys.front(), 1);
    // The keys run from 1 without gaps, so the last one equals their number when no row was lost
    // or repeated between batches.
    EXPECT_EQ(sink.keys.back(), static_cast<int>(sink.keys.size()));
  }
  Batches stopping;
  stopping.stopAt = 2;
  EXPECT_THROW(att->query(sql, {}, stopping, 16), std::runtime_error);
  // The exception came from the sink and not from the engine, so it must reach the caller without
  // condemning the attachment.
  EXPECT_FALSE(att->broken());
  Batches again;
  // Runs the same text again after the stop at the second batch: it has to start from the first
  // row and deliver all 50, not fail on a cursor left open or go on from where the sink gave up.
  EXPECT_EQ(att->query(sql, {}, again, 16).rows, 50u);
  EXPECT_EQ(att->query(sql).rowCount(), 50u);
  EXPECT_GE(att->stats().kept, 1u);
}

TEST_F(EmbeddedDb, CursorWalksRowsAndFindsFieldsByName) {
  ResultTable t = att->query("SELECT 1 AS Um, 'a' AS Dois FROM RDB$DATABASE UNION ALL SELECT 2, 'b' FROM RDB$DATABASE");
  std::vector<int> seen;
  // The alias Um is unquoted, so the engine folds it to upper case; lookups by name ignore case as
  // well, as "dois" shows below.
  for (t.first(); !t.eof(); t.next()) seen.push_back(t.field("UM").asInt());
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_EQ(t.findColumn("dois"), 1);
  EXPECT_EQ(t.findColumn("tres"), -1);
  // The two lookups differ on an unknown name: findColumn answers -1, columnIndex throws.
  EXPECT_THROW(t.columnIndex("tres"), std::out_of_range);
  EXPECT_TRUE(t.field("UM").isNull());  // at eof
}

// Transactions the engine holds for an attachment, seen from another one
// (monitoring data are a snapshot per transaction).
int64_t transactionsOf(Attachment& monitor, Attachment& watched) {
  // Asked of the watched attachment itself, because CURRENT_CONNECTION names whichever connection
  // runs the query. It runs before the monitor's transaction starts, so it is over when the
  // snapshot is taken.
  const Value id = watched.query("SELECT CURRENT_CONNECTION FROM RDB$DATABASE").at(0, 0);
  monitor.startTransaction();
  const int64_t n = monitor.query("SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID = " +
                                  std::to_string(id.asInt64()))
                        .at(0, 0)
                        .asInt64();
  monitor.rollback();
  return n;
}

TEST_F(EmbeddedDb, ACursorReadsInBatchesInOrderAndEndsItsTransactionWithItself) {
  att->execute("CREATE TABLE T_CUR (ID INTEGER, NOME VARCHAR(20), MEMO BLOB SUB_TYPE TEXT)");
  // The rows go in from 7 down to 1, so reading them back from 1 upwards shows the ORDER BY at
  // work and not the order of insertion.
  att->execute(
      "EXECUTE BLOCK AS DECLARE I INTEGER = 7; BEGIN WHILE (I > 0) DO BEGIN "
      "INSERT INTO T_CUR VALUES (:I, 'Conceição ' || :I, 'memo ' || :I); I = I - 1; END END");
  auto monitor = Attachment::open(options);
  const int64_t idle = transactionsOf(*monitor, *att);  // the attachment's own read transaction

  const char* sql = "SELECT ID, NOME, MEMO FROM T_CUR ORDER BY ID";
  auto cursor = att->openCursor(sql);
  EXPECT_EQ(transactionsOf(*monitor, *att), idle + 1);
  ResultTable t;
  std::vector<std::string> rows;
  // Two batches of three leave the seventh row unread, so the cursor is dropped below while its
  // transaction is still open.
  for (size_t batch : {3u, 3u}) {
    ASSERT_TRUE(cursor->fetch(t, batch));
    ASSERT_EQ(t.rowCount(), batch);
    EXPECT_EQ(t.columns()[1].name, "NOME");
    for (size_t r = 0; r < t.rowCount(); ++r)
      rows.push_back(t.at(r, "ID").asText() + " " + t.at(r, "NOME").asText() + " " + t.at(r, "MEMO").asText());
  }
  EXPECT_EQ(rows.front(), "1 Conceição 1 memo 1");
  EXPECT_EQ(rows.back(), "6 Conceição 6 memo 6");
  // Dropped part-way: its transaction goes with it.
  cursor.reset();
  EXPECT_EQ(transactionsOf(*monitor, *att), idle);

  // Read to the end: the transaction goes as soon as the last row is read.
  cursor = att->openCursor(sql);
  std::vector<size_t> sizes;
  while (cursor->fetch(t, 3)) sizes.push_back(t.rowCount());
  // Seven rows in threes give 3, 3 and 1; a short last batch still counts as a success, and only
  // the call after it answers false.
  EXPECT_EQ(sizes, (std::vector<size_t>{3, 3, 1}));
  // The call that finds no more rows empties the table but keeps its column descriptions, so a
  // caller can still read the layout.
  EXPECT_EQ(t.rowCount(), 0u);
  EXPECT_EQ(t.columnCount(), 3u);
  EXPECT_EQ(transactionsOf(*monitor, *att), idle);
  // Asking again after the end stays false and does not fail, although the transaction is already
  // gone.
  EXPECT_FALSE(cursor->fetch(t, 3));
  cursor.reset();

  // Inside an explicit transaction the cursor sees its uncommitted rows.
  att->startTransaction();
  att->execute("INSERT INTO T_CUR (ID) VALUES (8)");
  cursor = att->openCursor("SELECT COUNT(*) FROM T_CUR");
  ASSERT_TRUE(cursor->fetch(t, 10));
  // The seven committed rows plus the one inserted just above; a cursor with a transaction of its
  // own would count 7.
  EXPECT_EQ(t.at(0, 0), Value(int64_t{8}));
  cursor.reset();
  att->rollback();

  // Only a SELECT opens one, and a refused one leaves nothing open.
  EXPECT_THROW(att->openCursor("DELETE FROM T_CUR"), DbError);
  EXPECT_THROW(att->openCursor("SELECT * FROM NO_SUCH_TABLE"), DbError);
  EXPECT_EQ(transactionsOf(*monitor, *att), idle);
  // Still seven: the insert was rolled back and the refused DELETE was never carried out.
  EXPECT_EQ(att->query("SELECT COUNT(*) FROM T_CUR").at(0, 0), Value(int64_t{7}));
}

TEST_F(EmbeddedDb, ACursorSeesCommitsAndHoldsNoSnapshot) {
  att->execute("CREATE TABLE T_RC (ID INTEGER)");
  att->execute("INSERT INTO T_RC VALUES (1)");
  att->execute("INSERT INTO T_RC VALUES (2)");
  auto other = Attachment::open(options);
  auto monitor = Attachment::open(options);
  // Reads one column of MON$DATABASE in a transaction of its own, so that each call sees current
  // figures. The column name is joined into the text because a parameter can stand for a value but
  // not for an identifier.
  const auto database = [&](const char* column) {
    monitor->startTransaction();
    const int64_t v = monitor->query(std::string("SELECT ") + column + " FROM MON$DATABASE").at(0, 0).asInt64();
    monitor->rollback();
    return v;
  };
  // Taken before the cursor opens: a snapshot held by the cursor would pin the oldest snapshot
  // near this number, however many transactions the other attachment commits.
  const int64_t before = database("MON$NEXT_TRANSACTION");
  // No sort: rows are read as the cursor reaches them.
  auto cursor = att->openCursor("SELECT ID FROM T_RC");
  ResultTable t;
  // Reads a single row, leaving the cursor in the middle of the table when the other attachment
  // inserts.
  ASSERT_TRUE(cursor->fetch(t, 1));
  // Committed while the cursor stands: read committed, no snapshot kept.
  for (int i = 3; i <= 6; ++i) other->execute("INSERT INTO T_RC VALUES (" + std::to_string(i) + ")");
  // Garbage collection is not held back to the cursor's start.
  EXPECT_GT(database("MON$OLDEST_SNAPSHOT"), before + 1);
  std::vector<int> rest;
  while (cursor->fetch(t, 1)) rest.push_back(t.at(0, 0).asInt());
  // Without ORDER BY the engine promises no order, so the rows are sorted before comparing. Row 1
  // was taken by the first fetch; the rest are row 2 and the four committed later.
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<int>{2, 3, 4, 5, 6}));
}

TEST_F(EmbeddedDb, AReadSnapshotSeesOneStateOfTheDatabaseAndWritesNothing) {
  att->execute("CREATE TABLE T_SNAP (ID INTEGER)");
  att->execute("INSERT INTO T_SNAP VALUES (1)");
  auto other = Attachment::open(options);
  att->startTransaction(TransactionKind::ReadSnapshot);
  EXPECT_EQ(att->query("SELECT COUNT(*) FROM T_SNAP").at(0, 0), Value(int64_t{1}));
  other->execute("INSERT INTO T_SNAP VALUES (2)");
  // The other attachment's row is already committed, but this transaction keeps the state it
  // started with and still counts 1.
  EXPECT_EQ(att->query("SELECT COUNT(*) FROM T_SNAP").at(0, 0), Value(int64_t{1}));
  EXPECT_THROW(att->execute("INSERT INTO T_SNAP VALUES (3)"), DbError);
  att->commit();
  // Two rows and not three: a new transaction sees the other's insert, while the write tried
  // inside the read snapshot left nothing.
  EXPECT_EQ(att->query("SELECT COUNT(*) FROM T_SNAP").at(0, 0), Value(int64_t{2}));
}

// Writes that met another transaction's may be tried again; other failures
// may not.
TEST_F(EmbeddedDb, AWriteThatMetAnothersIsToldApartFromOtherFailures) {
  att->execute("CREATE TABLE T_CONFLICT (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER)");
  att->execute("INSERT INTO T_CONFLICT VALUES (1, 0)");
  auto other = Attachment::open(options);
  // Paired by index with the list below: first both update the same row, then both insert the same
  // primary key. The second pair shows that a key clash with a row committed during the wait is
  // also reported as a write conflict.
  const std::vector<std::string> theirs = {"UPDATE T_CONFLICT SET V = 1 WHERE ID = 1",
                                           "INSERT INTO T_CONFLICT VALUES (2, 0)"};
  const std::vector<std::string> mine = {"UPDATE T_CONFLICT SET V = 2 WHERE ID = 1",
                                         "INSERT INTO T_CONFLICT VALUES (2, 9)"};
  for (size_t i = 0; i < theirs.size(); ++i) {
    // Theirs is committed while mine waits for it.
    other->startTransaction();
    other->execute(theirs[i]);
    // The commit needs a thread of its own because this one blocks in execute until the other
    // transaction ends. The 200 ms give the blocked statement time to start and meet the
    // uncommitted change.
    std::thread commit([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      other->commit();
    });
    try {
      att->execute(mine[i]);
      ADD_FAILURE() << mine[i] << " went through";
    } catch (const DbError& e) {
      EXPECT_TRUE(e.writeConflict()) << e.what();
    }
    // Must come before the next round, which uses the other attachment again; destroying a thread
    // that was not joined would also end the program.
    commit.join();
  }
  // A missing table and a null key fail the same way however often they are tried, so neither may
  // be marked as a conflict.
  for (const char* sql : {"UPDATE T_NOWHERE SET V = 1", "INSERT INTO T_CONFLICT VALUES (NULL, 1)"}) {
    try {
      att->execute(sql);
      ADD_FAILURE() << sql << " went through";
    } catch (const DbError& e) {
      EXPECT_FALSE(e.writeConflict()) << e.what();
    }
  }
}

TEST(FirebirdPool, SixtyFourThreadsShareABoundedSetOfAttachments) {
  auto options = embedded(test::freshEmbeddedDatabase());
  PoolOptions po;
  po.maxPerKey = 8;
  auto pool = Pool::create(po);
  std::atomic<int> done{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 64; ++t)
    threads.emplace_back([&, t] {
      // Thread t takes t, t + 64, t + 128 and so on, so the threads together cover 0 to 9999 once
      // each: threads 0 to 15 run 157 queries and the others 156.
      for (int i = t; i < 10000; i += 64) {
        try {
          auto att = pool->acquire(options);
          auto r = att->query("SELECT CAST(? AS INTEGER) AS V FROM RDB$DATABASE", {i});
          // The query echoes its own parameter, so a reply mixed up between threads shows as a
          // wrong number. Such a query still counts as done, which is why both counters are
          // checked.
          if (r.at(0, 0).asInt() != i) ++failed;
          ++done;
        } catch (...) {
          // An exception that left the thread function would end the whole program, so it is
          // counted here instead.
          ++failed;
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(done.load(), 10000);
  EXPECT_EQ(failed.load(), 0);
  PoolStats s = pool->stats();
  EXPECT_LE(s.peakOpen, 8u);
  // Counts openings over the whole run, not those open at one time: the 10000 queries were served
  // by reusing at most eight attachments.
  EXPECT_LE(s.opened, 8u);
  EXPECT_GE(s.opened, 1u);
}

TEST(FirebirdPool, AttachmentsThatDiedAreReplacedWithoutARestart) {
  auto options = embedded(test::freshEmbeddedDatabase());
  PoolOptions po;
  // With no idle time allowed, a kept attachment is pinged before it is handed out, so a dead one
  // is found before the caller sees it.
  po.pingAfterIdle = std::chrono::milliseconds(0);
  auto pool = Pool::create(po);
  {
    // Three attachments go idle in the pool.
    auto a = pool->acquire(options), b = pool->acquire(options), c = pool->acquire(options);
    a->query("SELECT 1 FROM RDB$DATABASE");
  }
  // The three were held at the same time, which forced three separate attachments, and leaving the
  // block returned them to the pool still open.
  ASSERT_EQ(pool->stats().open, 3u);

  // The database throws every other attachment out, as a restart would.
  auto admin = Attachment::open(options);
  // Deleting rows of MON$ATTACHMENTS makes the engine end those connections; the condition spares
  // the one that runs the statement.
  admin->execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION");

  auto att = pool->acquire(options);
  EXPECT_EQ(att->query("SELECT 1 AS X FROM RDB$DATABASE").at(0, "X"), Value(1));
  att.release();
  EXPECT_GE(pool->stats().dropped, 1u);
  // The replacement alone is left open, so none of the three dead attachments still takes up a
  // place.
  EXPECT_EQ(pool->stats().open, 1u);
}

TEST(FirebirdPool, AnAttachmentThatFailsMidUseIsNotReturned) {
  auto options = embedded(test::freshEmbeddedDatabase());
  PoolOptions po;
  po.pingAfterIdle = std::chrono::hours(1);  // no ping: the failure shows in use
  auto pool = Pool::create(po);
  { auto a = pool->acquire(options); }
  auto admin = Attachment::open(options);
  admin->execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
  {
    auto a = pool->acquire(options);
    try {
      a->query("SELECT 1 FROM RDB$DATABASE");
      FAIL() << "the killed attachment still worked";
    } catch (const DbError& e) {
      EXPECT_TRUE(e.connectionLost()) << e.what();
    }
    // The flag is what keeps the attachment from being reused when the block ends; the next
    // acquire has to give a working one.
    EXPECT_TRUE(a->broken());
  }
  auto b = pool->acquire(options);
  EXPECT_EQ(b->query("SELECT 2 FROM RDB$DATABASE").at(0, 0), Value(2));
}

TEST(FirebirdPool, ADiscardedAttachmentIsClosedAndFreesItsPlace) {
  auto options = embedded(test::freshEmbeddedDatabase());
  PoolOptions po;
  po.maxPerKey = 1;
  // Kept short so that a place not given back by discard would show as a failed acquire instead of
  // a long hang.
  po.waitTimeout = std::chrono::milliseconds(200);
  auto pool = Pool::create(po);
  auto a = pool->acquire(options);
  a.discard();
  EXPECT_FALSE(a);
  EXPECT_EQ(pool->stats().open, 0u);
  auto b = pool->acquire(options);  // the only place is free again
  EXPECT_EQ(b->query("SELECT 1 FROM RDB$DATABASE").at(0, 0), Value(1));
  b.release();
  EXPECT_EQ(pool->stats().opened, 2u);  // the discarded one never came back
}

TEST(FirebirdServer, UnreachableServerGivesTheDriversError) {
  // Port 1 on loopback: nothing listens there.
  ConnectOptions o;
  o.database = "127.0.0.1/1:/nowhere/x.fdb";
  o.user = "SYSDBA";
  o.password = "x";
  auto start = std::chrono::steady_clock::now();
  try {
    Attachment::open(o);
    FAIL() << "attached to nothing";
  } catch (const DbError& e) {
    EXPECT_TRUE(e.connectionLost()) << e.what();
    EXPECT_NE(std::string(e.what()).find("network"), std::string::npos) << e.what();
  }
  // A refused connection has to be reported promptly; the bound is generous so that a slow machine
  // does not fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(FirebirdServer, PasswordsAreCheckedAndWrongOnesRefused) {
  auto server = test::testServer();
  if (!server) GTEST_SKIP() << test::kNoServerReason;
  ConnectOptions o;
  o.database = test::freshServerDatabase(*server);
  o.user = "SYSDBA";
  o.password = server->password;
  o.charset = "ISO8859_1";
  auto att = Attachment::open(o);
  EXPECT_EQ(att->query("SELECT CURRENT_USER FROM RDB$DATABASE").at(0, 0), Value("SYSDBA"));
  att->execute("CREATE TABLE T_SRV (NOME VARCHAR(20))");
  att->execute("INSERT INTO T_SRV VALUES (?)", {"Ângela"});
  EXPECT_EQ(att->query("SELECT NOME FROM T_SRV").at(0, 0), Value("Ângela"));

  o.password = "wrong";
  try {
    Attachment::open(o);
    FAIL() << "wrong password accepted";
  } catch (const DbError& e) {
    // The engine's own wording has to reach the caller, so a refused login can be told from a
    // server that cannot be reached.
    EXPECT_NE(std::string(e.what()).find("Your user name and password are not defined"), std::string::npos)
        << e.what();
  }
}

TEST(FirebirdServer, ADatabaseThatGoesAwayAndComesBackIsReconnected) {
  auto server = test::testServer();
  if (!server) GTEST_SKIP() << test::kNoServerReason;
  ConnectOptions o;
  o.database = test::freshServerDatabase(*server);
  o.user = "SYSDBA";
  o.password = server->password;
  PoolOptions po;
  po.pingAfterIdle = std::chrono::hours(1);  // the failure shows on use
  auto pool = Pool::create(po);
  {
    auto a = pool->acquire(o), b = pool->acquire(o);
    a->query("SELECT 1 FROM RDB$DATABASE");
    b->query("SELECT 1 FROM RDB$DATABASE");
  }
  auto gfix = [&](const std::string& args) {
    // The gfix tool reads its login from ISC_USER and ISC_PASSWORD. Its output is thrown away, so
    // the exit status alone tells whether the command worked.
    std::string cmd = "ISC_USER=SYSDBA ISC_PASSWORD='" + server->password + "' gfix " + args + " '" + o.database +
                      "' >/dev/null 2>&1";
    return std::system(cmd.c_str());
  };
  // Full shutdown with a wait of 0 seconds closes the database to everyone at once and cuts the
  // two attachments idle in the pool.
  ASSERT_EQ(gfix("-shut full -force 0"), 0);
  {
    // With the ping an hour away, the pool hands out a dead attachment and the first query finds
    // it out. The second dead one must not be handed out after that: the next acquire has to
    // throw.
    auto a = pool->acquire(o);
    EXPECT_THROW(a->query("SELECT 1 FROM RDB$DATABASE"), DbError);
    EXPECT_TRUE(a->broken());
  }
  EXPECT_THROW(pool->acquire(o), DbError);  // still down: no attachment to be had
  ASSERT_EQ(gfix("-online normal"), 0);
  auto a = pool->acquire(o);
  EXPECT_EQ(a->query("SELECT 7 FROM RDB$DATABASE").at(0, 0), Value(7));
  a.release();
  EXPECT_EQ(pool->stats().open, 1u);
}

TEST(FirebirdServer, SecurityServiceFindsAndAddsUsers) {
  auto server = test::testServer();
  if (!server) GTEST_SKIP() << test::kNoServerReason;
  // Users belong to the server and not to one database, so the login carries the server's address
  // instead of a database path.
  ServiceLogin login{server->address(), "SYSDBA", server->password};
  EXPECT_EQ(displayUser(login, "SYSDBA"), "SYSDBA");
  // Users outlive the test: a name of this run's own.
  static int run = 0;
  // The process id keeps runs apart and the counter keeps repeats within one process apart, so
  // addUser does not meet a user left by an earlier test.
  const std::string name = "S4SVC" + std::to_string(::getpid()) + "X" + std::to_string(++run);
  EXPECT_EQ(displayUser(login, name), "");
  addUser(login, name, "segredo", name, 0);
  EXPECT_EQ(displayUser(login, name), name);
  EXPECT_THROW(addUser(login, name, "segredo", name, 0), DbError);  // exists already

  ConnectOptions o;
  o.database = test::freshServerDatabase(*server);
  o.user = name;
  o.password = "segredo";
  // Attaching as the new user shows that both the name and the password were stored, which looking
  // the name up cannot tell.
  EXPECT_EQ(Attachment::open(o)->query("SELECT CURRENT_USER FROM RDB$DATABASE").at(0, 0), Value(name));
  login.password = "wrong";
  // A refused login must throw; answering as if the user did not exist would hide the failure.
  EXPECT_THROW(displayUser(login, "SYSDBA"), DbError);
}

}  // namespace
}  // namespace ov::db
