// The texts of the BI feed's two statements, built from the header
// "exercicio" of a request copy.
#include <gtest/gtest.h>

#include <stdexcept>

#include "api/tax-registry/dorvani_bi.h"

namespace ov {
namespace {

// The statements take the year from a copied request, so the one header is all the setup they
// need.
TRequestContent copyWith(const std::string& exercicio) {
  TRequestContent c;
  c.Fheader["exercicio"] = exercicio;
  return c;
}

TEST(DorvaniBiSql, StatementsForTheFiscalYearAndTheYearBefore) {
  const TRequestContent req = copyWith("2024");
  // Building the texts needs no connection, hence the null. The DAO is given the address of the
  // request, so the request is a named local that outlives it.
  const TDorvaniBiDAO dao(nullptr, &req);
  // The text is compared whole, blanks included. The procedure is asked for 1900 to 2060, and the
  // year limit comes from the WHERE clause: 2024 - 1 = 2023.
  EXPECT_EQ(dao.getSqlImpostoPago(),
            " SELECT        ANO_IMPOSTO      , CIP_CODIGO      , CIP_DESCRICAO      , PESSOA      , MESPAGAMENTO "
            "     , VALORPAGO    FROM (SELECT                EXTRACT(YEAR FROM SP.DT_CREDITO) ANO_IMPOSTO        "
            "      , IMP.CIP_CODIGO              , IMP.CIP_DESCRICAO              , IIF(SC.COB_PESSOA = 0, 'JURID"
            "ICA', 'FISICA') PESSOA              , EXTRACT(MONTH FROM SP.DT_CREDITO) MESPAGAMENTO              , "
            "COALESCE(SUM(SP.VPAGO), 0) VALORPAGO            FROM RECEBIMENTO_DIARIO('01/01/1900', '01/01/2060', "
            "-1, 1, 0, 0, 999999999, NULL, NULL, NULL, NULL) SP                 JOIN KOV_IMPOSTO IMP ON (SP.CIP_I"
            "MPOSTO = IMP.CIP_CODIGO)                 JOIN KOV_CONTRIBUINTES SC ON (SP.COB_CODIGO = SC.COB_CODIGO"
            ")            WHERE SP.DT_CREDITO >= '01.01.'|| 2023           GROUP BY 1            , 2            ,"
            " 3            , 4            , 5) ");
  // Here both years go into the procedure's arguments, as 2023 and 2024 and as the dates
  // 01.01.2023 to 31.12.2024, and the outer WHERE repeats the lower limit.
  EXPECT_EQ(dao.getSqlValorLancado(),
            " SELECT        IMPOSTO_ANO ANO      , SUM(IMPOSTO_VALOR) VALORIMPOSTO    FROM (SELECT               "
            " SP.IMPOSTO_ANO              , SP.IMPOSTO              , SP.CIP_IMPOSTOCOD CIP_CODIGO              ,"
            " IIF(SP.COB_PESSOA = 0, 'JURIDICA', 'FISICA') PESSOA              , EXTRACT(MONTH FROM SP.CIP_VENCIM"
            "ENTOBASE) MES_LANCAMENTO              , EXTRACT(MONTH FROM SP.IMPOSTO_PAGAMENTO) MES_PAGAMENTO      "
            "        , SP.IMPOSTO_VALOR              , IIF(SP.IMPOSTO_PAGAMENTO IS NOT NULL, SP.IMPOSTO_VALOR, 0)"
            " PAGO            FROM SP_REL_DAM_IMPOSTO(-1, 0, 9999999, 2023, 2024, CURRENT_DATE, 0, 99999999,  '01"
            ".01.' || 2023, '31.12.' || 2024, 0, 9999999, 0, 9999999, 0, 9999999, 'V') SP)    WHERE IMPOSTO_ANO >"
            "= 2023   GROUP BY 1 ");
}

TEST(DorvaniBiSql, TheYearIsAWholeNumberOrZero) {
  struct Case {
    const char* exercicio;
    const char* creditsFrom;  // in the first statement
    const char* years;        // passed to the tax report
  };
  // Blanks around the number are accepted. Text, an empty header, a fraction and a number too
  // large for 32 bits all count as 0, not as a part of what was sent, so the year before is -1.
  for (const Case& c : {Case{"2025", "'01.01.'|| 2024 ", "2024, 2025,"}, Case{" 2025 ", "'01.01.'|| 2024 ", "2024, 2025,"},
                        Case{"dois mil", "'01.01.'|| -1 ", "-1, 0,"}, Case{"", "'01.01.'|| -1 ", "-1, 0,"},
                        Case{"2024.5", "'01.01.'|| -1 ", "-1, 0,"},
                        Case{"99999999999", "'01.01.'|| -1 ", "-1, 0,"}}) {
    SCOPED_TRACE(c.exercicio);
    const TRequestContent req = copyWith(c.exercicio);
    const TDorvaniBiDAO dao(nullptr, &req);
    EXPECT_NE(dao.getSqlImpostoPago().find(c.creditsFrom), std::string::npos) << dao.getSqlImpostoPago();
    // The leading 9999999 ties the match to the year arguments. The call itself begins with "-1,
    // 0,", so without it the cases for year 0 would match whatever years were passed.
    EXPECT_NE(dao.getSqlValorLancado().find(std::string("9999999, ") + c.years), std::string::npos)
        << dao.getSqlValorLancado();
  }
}

TEST(DorvaniBiSql, WithoutTheHeaderBothStatementsFailAndNameIt) {
  // The header is absent here, which is an error, unlike the empty header above that counts as
  // year 0.
  const TRequestContent req;
  // The connection is null, so the missing header has to be noticed before any database work.
  TDorvaniBiDAO dao(nullptr, &req);
  EXPECT_THROW(
      {
        try {
          dao.getImpostoPago();
        } catch (const std::runtime_error& e) {
          // The inner catch checks the text, and throwing again lets EXPECT_THROW check the type.
          EXPECT_STREQ(e.what(), "Imposto Pago -> exercicio não informado.");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_THROW(
      {
        try {
          dao.getValorLancado();
        } catch (const std::runtime_error& e) {
          // The second statement reports the missing header with the same text as the first.
          EXPECT_STREQ(e.what(), "Imposto Pago -> exercicio não informado.");
          throw;
        }
      },
      std::runtime_error);
}

}  // namespace
}  // namespace ov
