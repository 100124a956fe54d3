#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/process/utilities.h"
#include "tests/support/test_helpers.h"

using namespace ov;
using namespace ov::TLibFunctions;

namespace {

TEST(ValorExtenso, Amounts) {
  const std::pair<double, const char*> cases[] = {
      {0, ""},
      {1, "Um Real."},
      {2, "Dois Reais."},
      {-2, "Dois Reais."},
      {0.01, "Um Centavo."},
      {0.10, "Dez Centavos."},
      {0.11, "Onze Centavos."},
      {1.50, "Um Real e Cinquenta Centavos."},
      {3, "Tres Reais."},
      {100, "Cem Reais."},
      {110, "Cento e Dez Reais."},
      {121, "Cento e Vinte e Um Reais."},
      {1000, "Um Mil Reais."},
      {1250, "Um Mil, Duzentos e Cinquenta Reais."},
      {1005, "Um Mil, Cinco Reais."},
      {2000000, "Dois Milhões de Reais."},
      {1000000.50, "Um Milhão de Reais e Cinquenta Centavos."},
      {1000001, "Um Milhão, Um Reais."},
      {2000000.01, "Dois Milhões de Reais e Um Centavo."},
      {999999999.99,
       "Novecentos e Noventa e Nove Milhões, Novecentos e Noventa e Nove Mil, Novecentos e Noventa e Nove Reais e "
       "Noventa e Nove Centavos."},
      {0.004, ""},  // rounds to nothing
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(ValorExtenso(value), text);
  }
}

TEST(ValorExtenso, OutOfRange) {
  EXPECT_THROW(ValorExtenso(1e9), std::out_of_range);
  EXPECT_THROW(ValorExtenso(NAN), std::out_of_range);
  EXPECT_THROW(ValorExtenso(INFINITY), std::out_of_range);
}

TEST(DataExtenso, Dates) {
  EXPECT_EQ(DataExtenso(encodeDateTime(1999, 12, 31)), "31 de Dezembro de 1999");
  EXPECT_EQ(DataExtenso(encodeDateTime(2024, 3, 5, 14, 30)), "5 de Março de 2024");
  EXPECT_EQ(DataExtenso(DateTime(1e12)), "");
  EXPECT_EQ(DataExtenso(DateTime(NAN)), "");
}

TEST(DateParsing, JSONDateToDatetime) {
  EXPECT_EQ(JSONDate_To_Datetime("2024-03-25T14:05:09"), encodeDateTime(2024, 3, 25, 14, 5, 9));
  EXPECT_EQ(JSONDate_To_Datetime("2024-03-25T14:05:09.123Z"), encodeDateTime(2024, 3, 25, 14, 5, 9));
  // Anything unreadable gives the current time.
  for (const char* bad : {"2024-03-25", "", "2024-02-30T10:00:00", "abcd-ef-ghTij:kl:mn", "2024-13-01T00:00:00"}) {
    SCOPED_TRACE(bad);
    const double before = nowLocal().value;
    const double got = JSONDate_To_Datetime(bad).value;
    EXPECT_GE(got, before - 1.0 / 86400);
    EXPECT_LE(got, nowLocal().value + 1.0 / 86400);
  }
}

TEST(DateParsing, TryStrToDateEx) {
  DateTime d;
  EXPECT_TRUE(TryStrToDateEx("2024-03-25 14:05:09", d));
  EXPECT_EQ(d, encodeDateTime(2024, 3, 25, 14, 5, 9));
  EXPECT_TRUE(TryStrToDateEx("2024-03-25T14:05:09-03:00", d));  // the zone turns it into UTC
  EXPECT_EQ(d, encodeDateTime(2024, 3, 25, 17, 5, 9));
  EXPECT_TRUE(TryStrToDateEx("25/03/2024T14:05:09.000Z", d));
  EXPECT_EQ(d, encodeDateTime(2024, 3, 25, 14, 5, 9));
  for (const char* bad : {"25/03/2024", "", "2024-02-30 10:00:00", "2024-03-25 25:00:00", "20-:", "hello"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(TryStrToDateEx(bad, d));
    EXPECT_EQ(d.value, 0.0);
  }
}

TEST(Choosers, IIF) {
  EXPECT_EQ(IIF(true, Value(1), Value("x")), Value(1));
  EXPECT_EQ(IIF(false, Value(1), Value("x")), Value("x"));
  static_assert(std::is_same_v<decltype(IIF(true, std::string("a"), std::string("b"))), std::string>);
  EXPECT_EQ(IIF(false, std::string("a"), std::string("b")), "b");
  EXPECT_EQ(IIF(true, 1, 2), 1);
}

TEST(Choosers, CoalesceTwoValues) {
  EXPECT_EQ(Coalesce(Value("   "), Value(5)), Value(5));
  EXPECT_EQ(Coalesce(Value("7"), Value(0)), Value(7));
  EXPECT_EQ(Coalesce(Value(), Value("")), Value(""));
  EXPECT_EQ(Coalesce(Value(3), Value("")), Value("3"));
  EXPECT_EQ(Coalesce(Value(int64_t{1} << 40), Value(int64_t{0})), Value(int64_t{1} << 40));
  EXPECT_THROW(Coalesce(Value("abc"), Value(0)), std::invalid_argument);
  EXPECT_THROW(Coalesce(Value(int64_t{1} << 40), Value(0)), std::out_of_range);
}

TEST(Choosers, CoalesceList) {
  EXPECT_EQ(Coalesce({Value(), Value("  "), Value(3), Value(4)}), Value(3));
  EXPECT_TRUE(Coalesce({Value()}).isNull());
  EXPECT_TRUE(Coalesce(std::vector<Value>{}).isNull());
}

TEST(SmallUtilities, VersaoEstado) {
  EXPECT_EQ(getVersaoEstado('2'), "MS");
  EXPECT_EQ(getVersaoEstado('3'), "MT");
  EXPECT_EQ(getVersaoEstado('1'), "");
}

TEST(SmallUtilities, IsMultiPartForm) {
  web::Request live;
  live.headers.set("Content-Type", "Multipart/Form-Data; boundary=x");
  EXPECT_TRUE(isMultiPartForm(live));
  live.headers.set("Content-Type", "application/json");
  EXPECT_FALSE(isMultiPartForm(live));
  TRequestContent copy;
  copy.Fheader["content-type"] = "multipart/form-data; boundary=y";
  EXPECT_TRUE(isMultiPartForm(copy));
  EXPECT_FALSE(isMultiPartForm(RequestRef()));
}

TEST(SmallUtilities, PastaUtilitarios) {
  setenv("OMBRIAL_PROGRAMS_DIR", "/srv/programs", 1);
  EXPECT_EQ(PastaUtilitarios(), "/srv/programs\\Tolvera\\Utilitarios\\");
  unsetenv("OMBRIAL_PROGRAMS_DIR");
}

TEST(SmallUtilities, RemoveOldExe) {
  namespace fs = std::filesystem;
  const fs::path home = fs::temp_directory_path() / ("ov_home_" + std::to_string(getpid()));
  fs::create_directories(home);
  setenv("OMBRIAL_HOME", home.c_str(), 1);
  std::ofstream(home / "app.old") << "x";
  RemoveOldExe("app");
  EXPECT_TRUE(fs::exists(home / "app.old"));  // only the .old file: nothing happens
  std::ofstream(home / "app") << "y";
  RemoveOldExe("app");
  EXPECT_FALSE(fs::exists(home / "app.old"));
  EXPECT_TRUE(fs::exists(home / "app"));
  unsetenv("OMBRIAL_HOME");
  test::removeHome(home);
}

}  // namespace
