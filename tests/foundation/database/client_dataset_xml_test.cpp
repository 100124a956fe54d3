// A client data set's XML data packet read into a row set.
#include "foundation/database/client_dataset_xml.h"

#include <gtest/gtest.h>

namespace ov {
namespace {

// Fields and rows are pasted in as they are, so callers must escape attribute values themselves.
// The prolog can be replaced so that a case can add a DOCTYPE.
std::string packet(const std::string& fields, const std::string& rows,
                   const std::string& prolog = R"(<?xml version="1.0" standalone="yes"?>)") {
  return prolog + R"(<DATAPACKET Version="2.0"><METADATA><FIELDS>)" + fields +
         "</FIELDS><PARAMS/></METADATA><ROWDATA>" + rows + "</ROWDATA></DATAPACKET>";
}

TEST(XmlData, EachFieldTypeReadsAsItsColumnType) {
  // Some values sit on an edge. 9007199254740993 is 2^53 + 1, which a double cannot hold, so the
  // i8 row fails if the text ever passes through one. In "13:04:05250" the last three digits are
  // milliseconds with no separator. A SQLdateTime without a time part reads as midnight.
  const struct {
    std::string type, text;
    db::ColumnType column;
    Value value;
  } cases[] = {
      {R"(fieldtype="string" WIDTH="20")", "Joana D&apos;Arc &amp; cia", db::ColumnType::VarChar,
       Value("Joana D'Arc & cia")},
      {R"(fieldtype="i2")", "-12", db::ColumnType::SmallInt, Value(-12)},
      {R"(fieldtype="i4")", "2147483647", db::ColumnType::Integer, Value(2147483647)},
      {R"(fieldtype="i8")", "9007199254740993", db::ColumnType::BigInt, Value(int64_t{9007199254740993})},
      {R"(fieldtype="fixed" DECIMALS="2" WIDTH="15")", "1234.5", db::ColumnType::Double, Value(1234.5)},
      {R"(fieldtype="boolean")", "TRUE", db::ColumnType::Boolean, Value(true)},
      {R"(fieldtype="date")", "20240229", db::ColumnType::Date, Value(encodeDateTime(2024, 2, 29))},
      {R"(fieldtype="time")", "13:04:05250", db::ColumnType::Time, Value(encodeTime(13, 4, 5, 250))},
      {R"(fieldtype="dateTime")", "20240102T03:04:05000", db::ColumnType::Timestamp,
       Value(encodeDateTime(2024, 1, 2, 3, 4, 5))},
      {R"(fieldtype="SQLdateTime")", "20240102", db::ColumnType::Timestamp, Value(encodeDateTime(2024, 1, 2))},
      {R"(fieldtype="bin.hex" SUBTYPE="Text")", "linha 1&#13;&#10;linha 2", db::ColumnType::TextBlob,
       Value("linha 1\r\nlinha 2")},
  };
  for (const auto& c : cases) {
    TMemTable t;
    // The second row has no V attribute at all, which must read as null for each type and not as
    // zero or empty text.
    TLibFunctions::LoadXmlData(t, packet("<FIELD attrname=\"V\" " + c.type + "/>", "<ROW V=\"" + c.text + "\"/><ROW/>"));
    ASSERT_EQ(t.Fields().size(), 1u) << c.type;
    EXPECT_EQ(t.Fields()[0].type, c.column) << c.type;
    ASSERT_EQ(t.RecordCount(), 2) << c.type;
    EXPECT_EQ(t.FieldByName("V"), c.value) << c.type;
    t.Next();
    EXPECT_TRUE(t.FieldByName("V").isNull()) << c.type;
  }
}

TEST(XmlData, WhatIsNoPacketOrNoValueOfItsTypeIsRefused) {
  // The first four are broken in structure: empty, no metadata, cut off, or a field without a
  // name. The others hold a bad value, such as 2147483648, one above the i4 limit, a decimal
  // comma, month 13, or a blank where the T belongs.
  const std::string refused[] = {
      "",
      "<DATAPACKET><ROWDATA/></DATAPACKET>",
      "<DATAPACKET><METADATA><FIELDS>",
      packet(R"(<FIELD fieldtype="i4"/>)", ""),
      packet(R"(<FIELD attrname="N" fieldtype="i4"/>)", R"(<ROW N="12a"/>)"),
      packet(R"(<FIELD attrname="N" fieldtype="i4"/>)", R"(<ROW N="2147483648"/>)"),
      packet(R"(<FIELD attrname="N" fieldtype="r8"/>)", R"(<ROW N="1,5"/>)"),
      packet(R"(<FIELD attrname="N" fieldtype="r8"/>)", R"(<ROW N="inf"/>)"),
      packet(R"(<FIELD attrname="D" fieldtype="date"/>)", R"(<ROW D="20241301"/>)"),
      packet(R"(<FIELD attrname="D" fieldtype="dateTime"/>)", R"(<ROW D="20240102 03:04:05"/>)"),
      packet(R"(<FIELD attrname="B" fieldtype="boolean"/>)", R"(<ROW B="sim"/>)"),
  };
  for (const auto& xml : refused) {
    TMemTable t;
    EXPECT_THROW(TLibFunctions::LoadXmlData(t, xml), std::runtime_error) << xml;
    // The table must stay without fields even when the error lies in a row, after the field
    // definitions have been read.
    EXPECT_EQ(t.Fields().size(), 0u) << xml;
  }
}

TEST(XmlData, DeclaredEntitiesAreNotExpanded) {
  // Expanded, b would be eight times the ten letters of a, so 80 letters. The reference must
  // instead stay in the value as the literal text, without an error.
  const std::string bomb =
      packet(R"(<FIELD attrname="T" fieldtype="string"/>)", R"(<ROW T="&b;"/>)",
             R"(<?xml version="1.0"?><!DOCTYPE d [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;">]>)");
  TMemTable t;
  TLibFunctions::LoadXmlData(t, bomb);
  EXPECT_EQ(t.FieldByName("T").asText(), "&b;");
}

}  // namespace
}  // namespace ov
