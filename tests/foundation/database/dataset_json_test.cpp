// Dataset JSON read back into a table.
#include <gtest/gtest.h>

#include "foundation/database/dataset_json.h"

namespace ov {
namespace {

using TLibFunctions::JsonToDataSet;

// The first element of data describes the columns and is not stored as a record. The rows after it
// are matched to those columns even though their keys are in lower case.
TEST(JsonToDataSet, ByTheColumnList) {
  Json answer = Json::parse(
      R"({"status":true,"data":[{"fieldTypes":[{"field":"CODIGO","type":"ftInteger","size":0,"requerid":-1},)"
      R"({"field":"NOME","type":"ftString","size":60,"requerid":0},{"field":"QUANDO","type":"ftDateTime","size":0,"requerid":0},)"
      R"({"field":"VALOR","type":"ftBCD","size":2,"requerid":0}]},)"
      R"({"codigo":1,"nome":"ANA","quando":"2024-03-25T14:05:09.000Z","valor":12.5},{"codigo":2,"nome":"BIA","quando":0,"valor":0}]})");
  TMemTable t;
  JsonToDataSet(answer, t, true);
  ASSERT_EQ(t.Fields().size(), 4u);
  // The size of a column means different things by type: the 60 of ftString becomes a length, the
  // 2 of ftBCD a scale of -2.
  EXPECT_EQ(t.Fields()[1].type, db::ColumnType::VarChar);
  EXPECT_EQ(t.Fields()[1].length, 60);
  EXPECT_EQ(t.Fields()[3].scale, -2);
  for (const auto& f : t.Fields()) EXPECT_TRUE(f.nullable) << f.name;  // nothing stays required
  ASSERT_EQ(t.RecordCount(), 2);
  // Loading leaves the table on its first record, so ANA is read before Next() and BIA after it.
  EXPECT_EQ(t.FieldByName("codigo"), Value(1));
  EXPECT_EQ(t.FieldByName("NOME"), Value("ANA"));
  // The clock reading of the text is kept as it stands, 14:05:09, without a shift from UTC to
  // local time.
  EXPECT_EQ(t.FieldByName("QUANDO"), Value(encodeDateTime(2024, 3, 25, 14, 5, 9)));
  EXPECT_EQ(t.FieldByName("VALOR"), Value(12.5));
  t.Next();
  EXPECT_EQ(t.FieldByName("NOME"), Value("BIA"));
}

// The element after the column list carries isempty "True" and must not turn into a record with
// CODIGO 0.
TEST(JsonToDataSet, AnEmptyResultGivesTheColumnsAndNoRecord) {
  Json answer = Json::parse(
      R"({"data":[{"fieldTypes":[{"field":"CODIGO","type":"ftInteger","size":0,"requerid":-1},)"
      R"({"field":"isempty","type":"ftBoolean","size":0,"requerid":0}]},{"codigo":0,"isempty":"True"}]})");
  TMemTable t;
  JsonToDataSet(answer, t, true);
  EXPECT_EQ(t.Fields().size(), 2u);
  EXPECT_EQ(t.Fields()[1].name, "isempty");
  EXPECT_TRUE(t.IsEmpty());
}

TEST(JsonToDataSet, WithoutColumnListTextsAreMemosAndTheRestFloats) {
  Json answer = Json::parse(R"({"data":[{"nome":"ANA","total":3},{"nome":"BIA","total":4.5}]})");
  TMemTable t;
  JsonToDataSet(answer, t, true);
  ASSERT_EQ(t.Fields().size(), 2u);
  EXPECT_EQ(t.Fields()[0].type, db::ColumnType::TextBlob);
  EXPECT_EQ(t.Fields()[1].type, db::ColumnType::Double);
  EXPECT_EQ(t.RecordCount(), 2);

  TMemTable a;
  // With false the array itself is passed; with true, the object that holds it under data.
  JsonToDataSet(answer["data"], a, false);
  EXPECT_EQ(a.RecordCount(), 2);
  EXPECT_EQ(a.FieldByName("total"), Value(3.0));
}

TEST(JsonToDataSet, ANonEmptyDataArrayIsRequired) {
  TMemTable t;
  // An empty array, an absent data and an answer that is itself an array are each refused.
  for (const char* text : {R"({"data":[]})", R"({"status":true})", R"([1,2])"})
    EXPECT_THROW(JsonToDataSet(Json::parse(text), t, true), std::runtime_error) << text;
}

}  // namespace
}  // namespace ov
