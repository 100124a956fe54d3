/*
 * Fixes the exact output of the display and clean-up helpers for text: input masks, digit filters,
 * separated fields, Portuguese upper and lower case, name capitals, padding, and tag extraction.
 * Many cases hold accented letters in UTF-8, where one character takes several bytes, so code that
 * worked byte by byte would fail them. Very long inputs are mixed in to check that results stay
 * exact and the work stays in proportion to the length.
 */
#include <gtest/gtest.h>

#include "foundation/text/text_helpers.h"

using namespace ov;
using namespace ov::TLibFunctions;

namespace {

struct MaskCase {
  const char* value;
  TPMascaras mask;
  const char* expected;
};

TEST(SetMascara, MasksFromTheTable) {
  // Punctuation already present is removed before masking, so a masked value passes through
  // unchanged. The telephone layout follows the number of digits, with 0800 numbers apart. M_HORA
  // fills from the right, so "5" is 0:05 and "930" is 9:30. M_NUMERIC takes the last digits as
  // decimals, so "7" is 0,07. M_SIGTAP has nine positions and drops the tenth digit.
  const MaskCase cases[] = {
      {"12345678", M_TELEFONE, "1234-5678"},
      {"67999998888", M_TELEFONE, "(67) 9 9999-8888"},
      {"(67) 3333-4444", M_TELEFONE, "(67) 3333-4444"},
      {"6733334444", M_TELEFONE, "(67) 3333-4444"},
      {"08001234567", M_TELEFONE, "0800 123 4567"},
      {"999887777", M_TELEFONE, "9 9988-7777"},
      {"12345678909", M_CPF_CNPJ, "123.456.789-09"},
      {"123.456.789-09", M_CPF_CNPJ, "123.456.789-09"},
      {"11222333000181", M_CPF_CNPJ, "11.222.333/0001-81"},
      {"79002-170", M_CEP, "79.002-170"},
      {"79002170", M_CEP, "79.002-170"},
      {"123456789012345", M_CNS, "123 4567 8901 2345"},
      {"032024", M_MM_YYYY, "03/2024"},
      {"25032024", M_DATA, "25/03/2024"},
      {"1430", M_HORA_H, "14h30"},
      {"0301010072", M_SIGTAP, "03.01.01.007"},
      {"930", M_HORA, "9:30"},
      {"0005", M_HORA, "0:05"},
      {"1230", M_HORA, "12:30"},
      {"5", M_HORA, "0:05"},
      {"123456", M_NUMERIC, "1.234,56"},
      {"R$ 1.234.567,89", M_NUMERIC, "1.234.567,89"},
      {"7", M_NUMERIC, "0,07"},
      {"a1b2", M_NUMEROS, "12"},
      {"", M_CPF_CNPJ, ""},
      {"   ", M_DATA, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Set_Mascara(c.value, c.mask, 2), c.expected);
  }
}

TEST(SetMascara, DecimalsAndLongInput) {
  // The third argument is the number of decimals: the same six digits give 123.456 with none,
  // where the dot groups thousands, and 123,456 with three.
  EXPECT_EQ(Set_Mascara("123456", M_NUMERIC, 0), "123.456");
  EXPECT_EQ(Set_Mascara("123456", M_NUMERIC, 3), "123,456");
  // More digits than any floating-point number holds, still exact.
  EXPECT_EQ(Set_Mascara(std::string(30, '9'), M_NUMERIC, 2),
            "9.999.999.999.999.999.999.999.999.999,99");
  // More digits than positions: the mask cuts.
  EXPECT_EQ(Set_Mascara(std::string(100000, '1'), M_CEP, 2), "11.111-111");
}

TEST(SetMascara, ShortFormGivesEmptyTextInsteadOfErrors) {
  // The two-argument form gives empty text for a value too short for its mask.
  EXPECT_EQ(Set_Mascara("5", M_CEP), "");
  EXPECT_EQ(Set_Mascara("5", M_NUMEROS), "5");
  // The same input shows the difference between the forms: with the decimals given, text without
  // digits throws, and without them it returns empty text. The last line shows that the short form
  // uses two decimals.
  EXPECT_THROW(Set_Mascara("abc", M_NUMERIC, 2), std::invalid_argument);
  EXPECT_EQ(Set_Mascara("abc", M_NUMERIC), "");
  EXPECT_EQ(Set_Mascara("123456", M_NUMERIC), "1.234,56");
}

TEST(TextHelpers, DigitFiltersAndFields) {
  EXPECT_EQ(SomenteNumero(" (67) 3333-4444 "), "6733334444");
  // The dot goes along with the digits, while the blank between the words is kept.
  EXPECT_EQ(removeNumero("Ap. 12B"), "Ap B");
  // Fields are counted from zero and empty ones count too, so index 2 of "a;b;;c" is empty and
  // index 3 is "c". An index past the end or below zero gives empty text, which a caller cannot
  // tell from an empty field.
  EXPECT_EQ(SubString("a;b;;c", ";", 0), "a");
  EXPECT_EQ(SubString("a;b;;c", ";", 2), "");
  EXPECT_EQ(SubString("a;b;;c", ";", 3), "c");
  EXPECT_EQ(SubString("a;b;;c", ";", 4), "");
  EXPECT_EQ(SubString("a;b;;c", ";", -1), "");
  EXPECT_EQ(SubString("a;b", ";;", 0), "a;b");  // a longer separator never matches
  EXPECT_EQ(SubString("ção|ñ", "|", 1), "ñ");
}

TEST(TextHelpers, PortugueseCaseMapping) {
  EXPECT_EQ(UpperCaseMesmo("ação"), "AÇÃO");
  // The letter ÿ becomes a plain Y, unlike the other accented letters here, which keep their
  // accents.
  EXPECT_EQ(UpperCaseMesmo(" ñandú ÿ "), " ÑANDÚ Y ");  // not trimmed
  // Lower case trims the ends and upper case does not, so the two are not mirror images of each
  // other.
  EXPECT_EQ(LowerCaseMesmo("  ÉDEN  "), "éden");
  EXPECT_EQ(LowerCaseMesmo("JOÃO ÇÃÕ"), "joão çãõ");
  EXPECT_EQ(UpperCaseMesmo("€ 日本"), "€ 日本");  // other characters untouched
  // Accented letters are reduced to their base letter, while characters such as / and ? are
  // dropped. Blanks stay, as the next line shows.
  EXPECT_EQ(RemoveCaracterNome("João/Açaí?"), "JoaoAcai");
  EXPECT_EQ(RemoveCaracterNome("a\"*/:<>?\\|b ÝÑ"), "ab YN");
}

TEST(TextHelpers, VerificaCaracterEspecial) {
  // True means that no special character was found: ASCII letters, digits and the underscore pass,
  // and so does empty text. A hyphen or an accented letter gives false.
  EXPECT_TRUE(verificaCaracterEspecial("ab_12"));
  EXPECT_TRUE(verificaCaracterEspecial(""));
  EXPECT_FALSE(verificaCaracterEspecial("a-b"));
  EXPECT_FALSE(verificaCaracterEspecial("ç"));
}

TEST(TextHelpers, PriMaiuscula) {
  EXPECT_EQ(PriMaiuscula(""), "");
  // Particles such as "da" and "das" stay in lower case, and words such as II, DI, MIX and CIVIL
  // are written in capitals however they came in. The letter after an apostrophe is raised too,
  // and a run of blanks becomes one.
  EXPECT_EQ(PriMaiuscula("maria das dores"), "Maria das Dores");
  EXPECT_EQ(PriMaiuscula("JOSÉ  DA SILVA D'ÁVILA II"), "José da Silva D'Ávila II");
  EXPECT_EQ(PriMaiuscula("josé  da silva d'ávila ii"), "José da Silva D'Ávila II");
  EXPECT_EQ(PriMaiuscula("ana di mix civil"), "Ana DI MIX CIVIL");
  // Long runs of blanks collapse without quadratic work.
  EXPECT_EQ(PriMaiuscula("ana" + std::string(200000, ' ') + "lima"), "Ana Lima");
}

TEST(TextHelpers, Padding) {
  EXPECT_EQ(LPad("7", 3, '0'), "007");
  // A width smaller than the text, or a negative one, leaves the text whole: padding never cuts.
  EXPECT_EQ(RPad("abc", 2, '0'), "abc");
  EXPECT_EQ(RPad("ç", 3, '.'), "ç..");  // characters, not bytes
  EXPECT_EQ(LPad("x", -5, '0'), "x");
  EXPECT_EQ(Preenchebrancos("ab", 4), "  ab");
  // Just one leading zero is taken off, so "007" keeps its second.
  EXPECT_EQ(RetiraZeroInicial("007"), "07");
  EXPECT_EQ(RetiraZeroInicial(""), "");
}

TEST(TextHelpers, ContainsString) {
  // The last argument turns on ignoring case. One match from the list is enough, and an empty
  // entry matches nothing, although empty text is formally part of any string.
  EXPECT_FALSE(ContainsString("Bearer xyz", {"bearer"}, false));
  EXPECT_TRUE(ContainsString("Bearer xyz", {"bearer"}, true));
  EXPECT_FALSE(ContainsString("abc", {""}, true));
  EXPECT_TRUE(ContainsString("a like b", {" in ", " like "}, false));
}

TEST(TextHelpers, ExtractTagsBetween) {
  const std::string v = "<a>1</a><a>2</a>";
  // Occurrences are counted from one and -1 means the last. Zero, a number past the last
  // occurrence, a missing closing tag or empty tags all give empty text.
  EXPECT_EQ(ExtractTagsBetween(v, 2, "<a>", "</a>", "", false, false), "2");
  EXPECT_EQ(ExtractTagsBetween(v, -1, "<a>", "</a>", "", false, false), "2");
  EXPECT_EQ(ExtractTagsBetween(v, 3, "<a>", "</a>", "", false, false), "");
  EXPECT_EQ(ExtractTagsBetween(v, 0, "<a>", "</a>", "", false, false), "");
  // The first flag returns the tags along with the content.
  EXPECT_EQ(ExtractTagsBetween(v, 1, "<a>", "</a>", "", true, false), "<a>1</a>");
  // With a replacement text the whole input comes back with the chosen content exchanged. The last
  // flag decides whether the closing tag is kept, as the next line shows without it.
  EXPECT_EQ(ExtractTagsBetween(v, 1, "<a>", "</a>", "9", false, true), "<a>9</a><a>2</a>");
  EXPECT_EQ(ExtractTagsBetween(v, 1, "<a>", "</a>", "9", false, false), "<a>9<a>2</a>");
  EXPECT_EQ(ExtractTagsBetween("<a>1", 1, "<a>", "</a>", "", false, false), "");
  EXPECT_EQ(ExtractTagsBetween(v, 1, "", "", "", false, false), "");
}

}  // namespace
