// Dataset JSON written from real query results.
#include <gtest/gtest.h>

#include "foundation/database/connections.h"
#include "foundation/database/database.h"
#include "foundation/database/dataset_json.h"
#include "foundation/process/server_config.h"
#include "tests/support/firebird_test_db.h"

namespace ov {
namespace {

using TLibFunctions::ClientDataSetToJson;
using TLibFunctions::DataSetToJson;

// Checks the exact JSON text that query results turn into, using a real embedded database. Before
// each test the fixture starts a fresh database, opens a connection and creates table T, so rows
// never carry over between tests. A test inserts rows through that connection, opens a dataset and
// compares the dumped JSON. The writers read from the dataset's cursor, so its position before a
// call decides which rows appear.
class DatasetJson : public ::testing::Test {
 protected:
  void SetUp() override {
    test::useFreshEmbeddedDatabase();
    conn = TLibFunctionsDatabase::newConnection();
    conn->ExecuteSql("CREATE TABLE T (CODIGO INTEGER NOT NULL, NOME VARCHAR(60))");
  }
  IConnectionPtr conn;
};

TEST_F(DatasetJson, ColumnListAndRowsInTheirExactForm) {
  conn->ExecuteSql("INSERT INTO T VALUES (1, 'ANA')");
  auto ds = conn->GetDataSet("SELECT CODIGO, NOME FROM T", true);
  // With the flag true, a leading element describes the columns: NOT NULL gives requerid -1, a
  // nullable column 0. Names keep their case there, but row keys are lower case.
  EXPECT_EQ(DataSetToJson(ds, true).dump(),
            R"([{"fieldTypes":[{"field":"CODIGO","type":"ftInteger","size":0,"requerid":-1},)"
            R"({"field":"NOME","type":"ftString","size":60,"requerid":0}]},{"codigo":1,"nome":"ANA"}])");
  // The first write used up the rows, so the cursor must go back before the second.
  ds->DataSet().First();
  EXPECT_EQ(DataSetToJson(ds, false).dump(), R"([{"codigo":1,"nome":"ANA"}])");
}

TEST_F(DatasetJson, AnEmptyResultStillWritesOneMarkedRow) {
  auto ds = conn->GetDataSet("SELECT CODIGO, NOME FROM T", true);
  // The marker is also declared as an extra column, and its value is the text "True", not a JSON
  // boolean.
  EXPECT_EQ(DataSetToJson(ds, true).dump(),
            R"([{"fieldTypes":[{"field":"CODIGO","type":"ftInteger","size":0,"requerid":-1},)"
            R"({"field":"NOME","type":"ftString","size":60,"requerid":0},)"
            R"({"field":"isempty","type":"ftBoolean","size":0,"requerid":0}]},)"
            R"({"codigo":0,"nome":"","isempty":"True"}])");
  EXPECT_EQ(DataSetToJson(ds, false).dump(), R"([{"codigo":0,"nome":"","isempty":"True"}])");
}

TEST_F(DatasetJson, ValuesByFieldType) {
  conn->ExecuteSql(
      "CREATE TABLE V (TS TIMESTAMP, MEIA TIMESTAMP, D DATE, TM TIME, B BIGINT, N NUMERIC(15,2), "
      "F DOUBLE PRECISION, S VARCHAR(10), BO BOOLEAN, MEMO BLOB SUB_TYPE TEXT)");
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour through floating point
  // would show.
  conn->ExecuteSql(
      "INSERT INTO V VALUES ('2024-03-25 14:05:09', '2024-03-25 00:00:00', '2024-03-25', '14:05:09', "
      "9007199254740993, 1234.50, 0.5, 'a\\b', TRUE, 'João')");
  conn->ExecuteSql("CREATE TABLE W (N NUMERIC(15,2))");
  conn->ExecuteSql("INSERT INTO W VALUES (100)");
  EXPECT_EQ(DataSetToJson(conn->GetDataSet("SELECT N FROM W", true), false).dump(), R"([{"n":100}])");
  conn->ExecuteSql("INSERT INTO V (S) VALUES (NULL)");
  auto ds = conn->GetDataSet("SELECT * FROM V", true);
  Json with = DataSetToJson(ds, true);
  ASSERT_EQ(with.size(), 3u);
  EXPECT_EQ(with[0]["fieldTypes"][0]["type"], "ftTimeStamp");
  EXPECT_EQ(with[0]["fieldTypes"][2]["type"], "ftDate");
  EXPECT_EQ(with[0]["fieldTypes"][3]["type"], "ftTime");
  EXPECT_EQ(with[0]["fieldTypes"][4]["type"], "ftLargeint");
  // Size is the scale of NUMERIC(15,2), not its precision.
  EXPECT_EQ(with[0]["fieldTypes"][5], (Json{{"field", "N"}, {"type", "ftBCD"}, {"size", 2}, {"requerid", 0}}));
  EXPECT_EQ(with[0]["fieldTypes"][9]["type"], "ftMemo");
  // The stored a\b comes out with its backslash doubled, and JSON escaping doubles it again, hence
  // four.
  EXPECT_EQ(with[1].dump(),
            R"({"ts":"2024-03-25T14:05:09.000Z","meia":"2024-03-25T00:00:00.000Z","d":"2024-03-25T00:00:00.000Z",)"
            R"("tm":"14:05:09","b":9007199254740993,"n":1234.5,"f":0.5,"s":"a\\\\b","bo":"True","memo":"João"})");
  // Empty values: numbers and dates 0, texts "".
  EXPECT_EQ(with[2].dump(),
            R"({"ts":0,"meia":0,"d":0,"tm":0,"b":0,"n":0,"f":0,"s":"","bo":"","memo":""})");

  ds->DataSet().First();
  Json without = DataSetToJson(ds, false);
  // Without the column list, dates are day/month/year, and a timestamp at midnight loses its time
  // part.
  EXPECT_EQ(without[0]["ts"], "25/03/2024 14:05:09");
  EXPECT_EQ(without[0]["meia"], "25/03/2024");
  EXPECT_EQ(without[0]["d"], "25/03/2024");

  // The client-side writer gives 64-bit integers as text.
  Json client = ClientDataSetToJson(ds, false);
  EXPECT_EQ(client[0]["b"], "9007199254740993");
}

TEST_F(DatasetJson, WritesFromTheCurrentRecordOn) {
  conn->ExecuteSql("INSERT INTO T VALUES (1, 'A')");
  conn->ExecuteSql("INSERT INTO T VALUES (2, 'B')");
  auto ds = conn->GetDataSet("SELECT CODIGO FROM T ORDER BY 1", true);
  // Skips record 1, so only codigo 2 may be written.
  ds->DataSet().Next();
  EXPECT_EQ(DataSetToJson(ds, false).dump(), R"([{"codigo":2}])");
}

}  // namespace
}  // namespace ov
