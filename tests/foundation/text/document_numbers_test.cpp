#include <gtest/gtest.h>

#include "foundation/text/document_numbers.h"

using namespace ov;

namespace {

struct DocCase {
  const char* doc;
  TTipoDocumento tipo;   // TLibDocumento.Tipo
  bool validaCPF;        // TLibFunctions.ValidaCPF
};

TEST(TLibDocumento, TipoAndValidaCPFAgreeOnCommonNumbers) {
  const DocCase cases[] = {
      {"111.444.777-35", tdCPF, true},
      {"11144477735", tdCPF, true},
      {"111.444.777-36", tdInvalido, false},
      {"000.000.000-00", tdInvalido, false},
      {"22222222222", tdInvalido, false},
      {"12.ABC.345/01DE-35", tdCNPJ, false},
      {"12abc34501de35", tdCNPJ, false},
      {"12.ABC.345/01DE-36", tdInvalido, false},
      {"1234567890123", tdInvalido, false},  // 13 characters
      {"", tdInvalido, false},
      {"   ", tdInvalido, false},
      {"abc", tdInvalido, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(TLibDocumento::Tipo(c.doc), c.tipo);
    EXPECT_EQ(TLibDocumento::Valido(c.doc), c.tipo != tdInvalido);
    EXPECT_EQ(TLibDocumento::ValidoCPF(c.doc), c.tipo == tdCPF);
    EXPECT_EQ(TLibDocumento::ValidoCNPJ(c.doc), c.tipo == tdCNPJ);
    EXPECT_EQ(TLibFunctions::ValidaCPF(c.doc), c.validaCPF);
  }
}

TEST(TLibDocumento, NormalizarKeepsDigitsAndCapitals) {
  EXPECT_EQ(TLibDocumento::Normalizar("12.abc.345/01De-35"), "12ABC34501DE35");
  EXPECT_EQ(TLibDocumento::Normalizar("çé ÁB-1"), "B1");  // accented letters are dropped
  EXPECT_EQ(TLibDocumento::Normalizar(""), "");
}

// The two families differ on purpose; callers rely on each.
TEST(TLibDocumento, DifferencesBetweenTheTwoFamilies) {
  // Short CPF: zeros go in front for ValidaCPF only (001.444.777-00 is valid).
  EXPECT_TRUE(TLibFunctions::ValidaCPF("1.444.777-00"));
  EXPECT_FALSE(TLibDocumento::ValidoCPF("1.444.777-00"));
  EXPECT_TRUE(TLibDocumento::ValidoCPF("001.444.777-00"));
  // Digits after the 11th are not looked at by ValidaCPF.
  EXPECT_TRUE(TLibFunctions::ValidaCPF("11144477735999"));
  EXPECT_FALSE(TLibDocumento::ValidoCPF("11144477735999"));
  // Fourteen zeros: a valid CNPJ for the alphanumeric check, not for TLibDocumento.
  EXPECT_TRUE(TLibFunctions::ValidaCNPJ("00000000000000"));
  EXPECT_FALSE(TLibDocumento::ValidoCNPJ("00000000000000"));
  // Letters in the check-digit positions: invalid for one, a conversion error for the other.
  EXPECT_FALSE(TLibDocumento::ValidoCNPJ("12ABC34501DEA5"));
  EXPECT_THROW(TLibFunctions::ValidaCNPJ("12ABC34501DEA5"), std::invalid_argument);
  EXPECT_THROW(TLibFunctions::ValidaCNPJ("12ABC34501DE3X"), std::invalid_argument);
  // A wrong first check digit is answered before position 14 is converted.
  EXPECT_FALSE(TLibFunctions::ValidaCNPJ("12ABC34501DE4X"));
  // Accented letters are kept and counted by the alphanumeric check.
  EXPECT_FALSE(TLibDocumento::ValidoCNPJ("12ÁBC34501DE35"));
  EXPECT_NO_THROW(TLibFunctions::ValidarCNPJAlfanumerico("12ÁBC34501DE35"));
}

TEST(TLibFunctions, ValidaCNPJ) {
  EXPECT_TRUE(TLibFunctions::ValidaCNPJ("12.ABC.345/01DE-35"));
  EXPECT_TRUE(TLibFunctions::ValidaCNPJ("12abc34501de35"));
  EXPECT_FALSE(TLibFunctions::ValidaCNPJ("12.ABC.345/01DE-36"));
  EXPECT_TRUE(TLibFunctions::ValidaCNPJ("11.222.333/0001-81"));
  EXPECT_FALSE(TLibFunctions::ValidaCNPJ("1122233300018"));
  EXPECT_FALSE(TLibFunctions::ValidaCNPJ(""));
}

TEST(TLibFunctions, ValidaCPFOnEmptyAndRepeated) {
  EXPECT_FALSE(TLibFunctions::ValidaCPF(""));  // eleven zeros
  EXPECT_FALSE(TLibFunctions::ValidaCPF("999.999.999-99"));
  EXPECT_FALSE(TLibFunctions::ValidaCPF(std::string(100000, 'x')));
}

TEST(TLibFunctions, VerificaNumRepetidos) {
  EXPECT_TRUE(TLibFunctions::Verifica_NumRepetidos("", 0));
  EXPECT_FALSE(TLibFunctions::Verifica_NumRepetidos("", 3));
  EXPECT_TRUE(TLibFunctions::Verifica_NumRepetidos("aaa", 3));
  EXPECT_FALSE(TLibFunctions::Verifica_NumRepetidos("aaa", 2));
  EXPECT_TRUE(TLibFunctions::Verifica_NumRepetidos("ççç", 3));  // characters, not bytes
}

TEST(TLibFunctions, TrimStr) {
  EXPECT_EQ(TLibFunctions::TrimStr("R$ -1.234,56", false), "-1234,56");
  EXPECT_EQ(TLibFunctions::TrimStr("R$ -1.234,56", true), "123456");
  EXPECT_EQ(TLibFunctions::TrimStr("(1.234,56)", false), "-1234,56");
  EXPECT_EQ(TLibFunctions::TrimStr("", false), "");
}

}  // namespace
