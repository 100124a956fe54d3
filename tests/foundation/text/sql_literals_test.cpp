/*
 * Tables of inputs and the exact SQL text each must become: strings, integers, money, dates, times
 * and lists of years, with the two rounding helpers at the end. The functions return text meant to
 * be pasted into a statement, so the quotes, the spelling of null and the digits are compared
 * literally. Missing or unreadable input mostly gives null, zero or empty text, and the few cases
 * that throw are checked on their own.
 */
#include "foundation/text/sql_literals.h"

#include <gtest/gtest.h>

#include <string>

using namespace ov;
using namespace ov::TLibFunctions;

namespace {

struct StrCase {
  std::string value, def, expected;
};

TEST(StringToFBValue, QuotesTrimsAndFallsBack) {
  // Both the value and the default are trimmed, and the default is used when the value is blank or
  // is the sentinel: "-987654321" with default "0" gives '0'. When the default is blank too, the
  // result is the bare word null. Inner quotes are doubled, so a'b becomes 'a''b'.
  const StrCase cases[] = {
      {" a'b ", "", "'a''b'"},
      {"", "", "null"},
      {"   ", "  ", "null"},
      {"-987654321", "0", "'0'"},
      {" -987654321 ", "", "null"},
      {"x-987654321", "", "'x-987654321'"},  // the sentinel only counts as the whole value
      {"", " d ", "'d'"},
      {"'); DROP TABLE X; --", "", "'''); DROP TABLE X; --'"},
      {"''", "", "''''''"},
      {"\t tab\n", "", "'tab'"},
  };
  for (const auto& c : cases) EXPECT_EQ(StringToFBValue(c.value, c.def), c.expected) << c.value;
}

// Whatever the content, the literal is one quoted token: an odd number of
// quotes can never close it early.
TEST(StringToFBValue, QuoteCannotEndTheLiteral) {
  const std::string inputs[] = {"'", "a'", "'a", "a''b'", std::string(100000, '\''), "\\'", "é'ç"};
  for (const auto& in : inputs) {
    const auto lit = StringToFBValue(in, "");
    // The size is checked first because front, back and the size minus two below need at least the
    // two outer quotes.
    ASSERT_GE(lit.size(), 2u);
    ASSERT_EQ(lit.front(), '\'');
    ASSERT_EQ(lit.back(), '\'');
    const auto inner = lit.substr(1, lit.size() - 2);
    // Walks the text between the outer quotes and requires each quote to be followed by another,
    // stepping over the pair. A single one would end the literal there and leave the rest to be
    // read as SQL.
    for (size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] == '\'') {
        ASSERT_TRUE(i + 1 < inner.size() && inner[i + 1] == '\'') << in;
        ++i;
      }
    }
  }
}

TEST(IntToFBValue, MissingNumbers) {
  // The flag turns zero into Null. Without it a number is always written, and a negative one
  // becomes 0.
  EXPECT_EQ(IntToFBValue(42, true), "42");
  EXPECT_EQ(IntToFBValue(0, true), "Null");
  EXPECT_EQ(IntToFBValue(-3, false), "0");
}

TEST(CurToFBCur, Forms) {
  // At least two decimals are written and a third is kept when it is not zero, so 1234.5 gives
  // 1234.50 and 1234.125 stays whole. Smaller fractions are rounded: 5.99996 becomes 6.00 and
  // 0.00001 becomes 0.00. Large amounts never switch to exponent form.
  const std::pair<double, std::string> cases[] = {
      {1000, "1000.00"},   {1234.5, "1234.50"}, {-0.25, "-0.25"},      {0.00001, "0.00"},
      {1234.125, "1234.125"}, {0.5, "0.50"},    {5.99996, "6.00"},     {1234.12, "1234.12"},
      {0, "0.00"},         {1234567.89, "1234567.89"}, {-1500.1, "-1500.10"}, {0.125, "0.125"},
      {1e13, "10000000000000.00"},
  };
  for (const auto& [v, e] : cases) EXPECT_EQ(CurToFBCur(v), e) << v;
}

TEST(CurToFBCurStr, LocalNumbers) {
  // The dot that groups thousands is dropped and the decimal comma becomes a dot. No decimals are
  // added, so " 10 " stays 10, and blank text throws instead of giving null.
  EXPECT_EQ(CurToFBCurStr("1.234,56"), "1234.56");
  EXPECT_EQ(CurToFBCurStr(" 10 "), "10");
  EXPECT_THROW(CurToFBCurStr("  "), std::runtime_error);
}

struct DateCase {
  std::string text;
  bool withTime;
  std::string expected;
};

TEST(DateToFBDate, FromText) {
  // Dates are read day first and written month first. The number 20240325 is taken as seconds, a
  // little over 234 days after 1 January 1970, hence 23 August. A time with an offset is moved to
  // UTC, so 10:00 at -03:00 becomes 13:00. Days that do not exist, such as 31/02, give null and
  // are not rolled into the next month.
  const DateCase cases[] = {
      {"25/03/2024", false, "'03/25/2024'"},
      {"25/03/2024", true, "'03/25/2024 00:00:00'"},
      {"25/03/2024 14:05:09", true, "'03/25/2024 14:05:09'"},
      {"0", false, "'01/01/1970'"},
      {"'0'", false, "'01/01/1970'"},
      {"20240325", false, "'08/23/1970'"},  // whole numbers are Unix seconds
      {"2024-03-25T10:00:00-03:00", true, "'03/25/2024 13:00:00'"},
      {"2024-03-25T10:00:00Z", true, "'03/25/2024 10:00:00'"},
      {"2024-03-25", false, "'03/25/2024'"},
      {"'25/03/2024'", false, "null"},  // quoted dates parse in no text form
      {"", false, "null"},
      {"   ", true, "null"},
      {"banana", false, "null"},
      {"31/02/2024", false, "null"},
      {"25/13/2024", false, "null"},
      {"2024-02-30", false, "null"},
      {std::string(5000, '9'), false, "null"},
      {"1/2/2024", false, "'02/01/2024'"},
  };
  for (const auto& c : cases) EXPECT_EQ(DateToFBDate(c.text, c.withTime, false), c.expected) << c.text;
}

TEST(DateToFBDate, RaisesOnlyForUnwritableDates) {
  // Asking for errors does not make unreadable text an error. The exception is kept for input that
  // was read as a date but cannot be written as one.
  EXPECT_EQ(DateToFBDate("palavra", false, true), "null");
  try {
    DateToFBDate("99999999999999", false, true);  // year beyond 9999
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Data inválida '99999999999999'");
  }
  EXPECT_EQ(DateToFBDate("99999999999999", false, false), "null");
  // The lowest 64-bit number must end as null and not overflow on the way to a date.
  EXPECT_EQ(DateToFBDate("-9223372036854775808", false, false), "null");
}

TEST(DateToFBDate, FromValues) {
  EXPECT_EQ(DateToFBDate(encodeDateTime(2024, 3, 25, 14, 5, 9), true), "'03/25/2024 14:05:09'");
  // Zero means different days by type: an integer counts seconds from 1 January 1970, while a
  // DateTime of 0 is 30 December 1899, as checked below.
  EXPECT_EQ(DateToFBDate(int64_t{0}, false), "'01/01/1970'");
  std::string out = "keep";
  // This form reports failure through its result and leaves the output text as it was, so the
  // caller's earlier value survives.
  EXPECT_FALSE(DateToFBDate(DateTime(1e12), false, out));
  EXPECT_EQ(out, "keep");
  EXPECT_TRUE(DateToFBDate(DateTime(0), false, out));
  EXPECT_EQ(out, "'12/30/1899'");
}

TEST(TimeToFBTime, Forms) {
  // A number with a decimal comma is a fraction of a day: 0,5 is noon, and 1,75 drops the whole
  // day and gives 18:00. Unreadable or impossible times become midnight, while empty text gives
  // null. The blank after the opening quote is part of the expected text.
  const std::pair<std::string, std::string> cases[] = {
      {"", "null"},           {"14:05", "' 14:05:00'"},  {"14:05:09", "' 14:05:09'"},
      {"0,5", "' 12:00:00'"}, {"abc", "' 00:00:00'"},    {"1,75", "' 18:00:00'"},
      {"25:00", "' 00:00:00'"}, {"nan", "' 00:00:00'"},
  };
  for (const auto& [t, e] : cases) EXPECT_EQ(TimeToFBTime(t), e) << t;
  EXPECT_EQ(TimeToFBTime(encodeTime(8, 30, 1)), "' 08:30:01'");
}

TEST(FormataStringSqlIntervalo, ListsAndRanges) {
  // Semicolons and commas both separate entries, single years are gathered into one IN list, and
  // the ends of a range are put in order, so 2019-2017 becomes BETWEEN 2017 AND 2019. A range with
  // an end missing or zero is left out, and with nothing left the result is empty. Of 1-5-9 the
  // first and last numbers are used.
  const std::pair<std::string, std::string> cases[] = {
      {"2019-2017;2020, 2022", "(EXERCICIO BETWEEN 2017 AND 2019 OR EXERCICIO IN (2020,2022))"},
      {"0-5", ""},
      {"5-", ""},
      {"3-3", "(EXERCICIO BETWEEN 3 AND 3)"},
      {"007", "(EXERCICIO IN (007))"},
      {";;", ""},
      {"", ""},
      {"1--5", "(EXERCICIO BETWEEN 1 AND 5)"},
      {"1-5-9", "(EXERCICIO BETWEEN 1 AND 9)"},
      {"1;2) OR 1=1 --", "(EXERCICIO IN (1))"},  // only digits and "-" survive: "211-" is a range with no high end
  };
  for (const auto& [in, e] : cases) EXPECT_EQ(FormataStringSqlIntervalo("EXERCICIO", in), e) << in;
  // A range end too large for the integer type throws instead of being dropped like other bad
  // entries.
  EXPECT_THROW(FormataStringSqlIntervalo("X", "1-99999999999"), std::out_of_range);
}

TEST(Rounding, CutAndRound) {
  // Cutting drops digits toward zero, so -2.567 gives -2.56. A value within a tiny distance of the
  // next cent counts as that cent: eight nines give 3.0, six nines still give 2.99.
  EXPECT_DOUBLE_EQ(TotalSemArredondar(2.999999, 2), 2.99);
  EXPECT_DOUBLE_EQ(TotalSemArredondar(2.99999999, 2), 3.0);
  EXPECT_DOUBLE_EQ(TotalSemArredondar(-2.567, 2), -2.56);
  // Halves round away from zero on both sides, 0.125 to 0.13 and -0.125 to -0.13. The results are
  // compared as Currency, so no floating-point tolerance is involved.
  const std::pair<double, double> cases[] = {{2.6749, 2.67}, {2.6751, 2.68}, {0.125, 0.13}, {-0.125, -0.13}};
  for (const auto& [in, e] : cases)
    EXPECT_EQ(Arredondar(Currency::fromDouble(in)), Currency::fromDouble(e)) << in;
}

}  // namespace
