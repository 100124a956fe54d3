/*
 * Checks the date, text, value and concatenation helpers against fixed inputs with known answers.
 * Dates are day counts held as doubles, and the cases cover both encoding and decoding. The text
 * cases cover the step between UTF-8 and Latin-1 and helpers that change ASCII letters alone,
 * while the value cases read and write numbers with a decimal comma.
 */
#include <gtest/gtest.h>

#include "platform/core/datetime.h"
#include "platform/core/text_codec.h"
#include "platform/core/value.h"

using namespace ov;

TEST(DateTime, EpochAndKnownDays) {
  EXPECT_DOUBLE_EQ(encodeDateTime(1899, 12, 30).value, 0.0);
  EXPECT_DOUBLE_EQ(encodeDateTime(1970, 1, 1).value, kUnixDateDelta);
  // Day 0 is 1899-12-30 and the fraction is the time of day, so noon adds 0.5 to day 45376.
  EXPECT_DOUBLE_EQ(encodeDateTime(2024, 3, 25, 12).value, 45376.5);
  auto p = decodeDateTime(encodeDateTime(2024, 2, 29, 23, 59, 58, 999));
  EXPECT_EQ(p.year, 2024);
  EXPECT_EQ(p.month, 2);
  EXPECT_EQ(p.day, 29);
  EXPECT_EQ(p.hour, 23);
  EXPECT_EQ(p.second, 58);
  EXPECT_EQ(p.msec, 999);
  EXPECT_THROW(encodeDateTime(2023, 2, 29), std::invalid_argument);
  EXPECT_EQ(dayOfWeek(encodeDateTime(2024, 3, 24)), 1);  // a Sunday
  EXPECT_EQ(formatDateTime(encodeDateTime(2024, 3, 25, 8, 5, 1)), "25/03/2024 08:05:01");
  EXPECT_EQ(toUnixSeconds(fromUnixSeconds(1700000000)), 1700000000);
}

TEST(TextCodec, Latin1RoundTrip) {
  const std::string utf8 = "JOSÉ João Ângela ç";
  const std::string latin1 = utf8ToLatin1(utf8);
  // The text has 18 characters, four of them accented: 22 bytes in UTF-8, but one byte per
  // character in Latin-1.
  EXPECT_EQ(latin1.size(), 18u);
  EXPECT_EQ(latin1ToUtf8(latin1), utf8);
  EXPECT_EQ(utf8ToLatin1("€"), "?");
  EXPECT_FALSE(isValidUtf8("\xC3"));
  // A lone E9 byte is not valid UTF-8, so the lenient form reads it as Latin-1 instead of refusing
  // it.
  EXPECT_EQ(toUtf8Lenient("\xE9"), "é");
}

TEST(Value, Conversions) {
  EXPECT_TRUE(Value().isNull());
  EXPECT_EQ(Value(" 42 ").asInt(), 42);
  EXPECT_EQ(Value(int64_t{1} << 40).asInt64(), int64_t{1} << 40);
  EXPECT_DOUBLE_EQ(Value("1,5").asDouble(), 1.5);
  EXPECT_EQ(Value(1.5).asText(), "1,5");
  EXPECT_THROW(Value("x1").asInt(), std::invalid_argument);
}

#include "platform/core/ascii.h"

TEST(Ascii, TrimCaseAndIntegers) {
  EXPECT_EQ(trimAscii(" \t a b \r\n"), "a b");
  EXPECT_EQ(trimView("   "), "");
  EXPECT_EQ(lowerAscii("ÀBc"), "Àbc");  // only a-z/A-Z change
  EXPECT_EQ(upperAscii("ção x"), "çãO X");
  struct Case { const char* text; std::optional<int64_t> value; };
  // Twenty nines exceed int64_t and give no value, while INT64_MAX itself still parses: overflow
  // is neither wrapped nor clamped.
  const Case cases[] = {{" 42 ", 42}, {"-7", -7}, {"+3", 3}, {"", std::nullopt}, {"4x", std::nullopt},
                        {"99999999999999999999", std::nullopt}, {"9223372036854775807", INT64_MAX}};
  for (auto& c : cases) EXPECT_EQ(parseInteger(c.text), c.value) << c.text;
}

#include "platform/core/concat.h"

TEST(Concat, JoinsEveryKindOfText) {
  const std::string owned = "b";
  const std::string_view view = "cd";
  const char raw[] = "e\0f";  // a C array stops at its first NUL, as with +
  EXPECT_EQ(concat("a", owned, view, std::string(""), raw, std::to_string(42)), "abcde42");
  EXPECT_EQ(concat(), "");
  EXPECT_EQ(concat(std::string(300, 'x'), "y").size(), 301u);
  EXPECT_EQ(concat(std::string_view("a\0b", 3)), std::string("a\0b", 3));
}
