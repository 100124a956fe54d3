// Statement texts of the write-off and discount extractions (no database).
#include <gtest/gtest.h>

#include "reporting/submission/baixas_creditos_tributarios.h"
#include "tests/reporting/period_request.h"

using ov::test::periodo;

namespace ov {
namespace {

// Builds the extraction statement of one DAO class for a request. The request must be set before
// doGetSelectList, because the period and the header are taken from it; the other two arguments
// can be null here since the text is only built, not run.
template <class DAO>
std::string selecao(TRequestContent& req) {
  DAO dao;
  dao.setObjectcs(nullptr, nullptr, RequestRef(req));
  return dao.doGetSelectList();
}

TEST(BaixasStatements, PeriodBoundsAndNumbers) {
  // 2024 is a leap year, so the upper bound below must be 02/29; a fixed 28-day February would
  // fail.
  TRequestContent fev = periodo("2024", "02");
  for (const std::string& sql : {selecao<TBaixasCreditosTributariosDescontosDAOClass>(fev),
                                 selecao<TBaixasCreditosTributariosDescontosAcordoDebitoDAOClass>(fev),
                                 selecao<TBaixasCreditosTributariosDescontosAcordoDividaDAOClass>(fev)}) {
    // The bounds are literals in month/day/year order, first and last day of the month inclusive.
    EXPECT_NE(sql.find("BETWEEN '02/01/2024' AND '02/29/2024'"), std::string::npos);
    EXPECT_NE(sql.find("I.ANO = 2024"), std::string::npos);
    EXPECT_EQ(sql.find(':'), std::string::npos) << "no placeholder left";
    EXPECT_EQ(sql.find("CODIGOLANCAMENTOCREDITOTRIBUTARIO"), std::string::npos);
  }
  TRequestContent mar = periodo("2024", "03");
  const std::string baixas = selecao<TBaixasCreditosTributariosDAOClass>(mar);
  // The month arrives as "03" but is written as the number 3, which is what EXTRACT yields.
  EXPECT_NE(baixas.find("WHERE I.ANO = 2024 AND EXTRACT(MONTH FROM I.DTLANCAMENTO) = 3 "), std::string::npos);
  EXPECT_EQ(baixas.find("CODIGOLANCAMENTOCREDITOTRIBUTARIO"), std::string::npos);
  EXPECT_EQ(baixas.find("VAL.VALIDO = 'S'"), std::string::npos);
  // The header only adds a fixed condition to each of the eight branches.
  mar.Fheader["skip-validation"] = "' OR 1=1 --";
  // The header value is SQL text on purpose: only the header's presence may matter, so none of its
  // value may turn up in the statement.
  const std::string validada = selecao<TBaixasCreditosTributariosDAOClass>(mar);
  size_t count = 0;
  // Each search restarts one character after the previous hit, so every occurrence is counted
  // once.
  for (size_t p = validada.find("AND VAL.VALIDO = 'S'"); p != std::string::npos;
       p = validada.find("AND VAL.VALIDO = 'S'", p + 1))
    ++count;
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(validada.find("OR 1=1"), std::string::npos);
  // Discounts ignore it.
  TRequestContent semCabecalho = periodo("2024", "03");
  // The first request still carries the header and the second never had it, so equal texts show
  // that this extraction does not read it.
  EXPECT_EQ(selecao<TBaixasCreditosTributariosDescontosDAOClass>(mar),
            selecao<TBaixasCreditosTributariosDescontosDAOClass>(semCabecalho));
}

TEST(BaixasStatements, BadPeriodsRaiseBeforeAnyText) {
  // Covers an empty year, trailing characters, a sign, a decimal, appended SQL, months just
  // outside 1 to 12 and a five-digit year.
  for (const auto& [ano, mes] : std::vector<std::pair<std::string, std::string>>{
           {"", "3"}, {"2025x", "3"}, {"-1", "3"}, {"12.0", "3"}, {"3 OR 1=1", "3"}, {"2024", "0"},
           {"2024", "13"}, {"99999", "3"}}) {
    TRequestContent req = periodo(ano, mes);
    TBaixasCreditosTributariosDAOClass a;
    a.setObjectcs(nullptr, nullptr, RequestRef(req));
    EXPECT_ANY_THROW(a.doGetSelectList());
    // Marking derives its rows from the same period, so it must raise as the listing does instead
    // of returning an update.
    EXPECT_ANY_THROW(a.doSetRemessaID(7));
    TBaixasCreditosTributariosDescontosDAOClass b;
    b.setObjectcs(nullptr, nullptr, RequestRef(req));
    EXPECT_ANY_THROW(b.doSetRemessaID(7));
    TBaixasCreditosTributariosDescontosAcordoDebitoDAOClass c;
    c.setObjectcs(nullptr, nullptr, RequestRef(req));
    EXPECT_ANY_THROW(c.doGetSelectList());
    TBaixasCreditosTributariosDescontosAcordoDividaDAOClass d;
    d.setObjectcs(nullptr, nullptr, RequestRef(req));
    EXPECT_ANY_THROW(d.doSetRemessaID(7));
    // Clearing needs no period.
    EXPECT_EQ(d.doSetCancelaRemessaID(7),
              "UPDATE  KOV_DATIVA_PARC_DETALHES_ACORDO PAR SET PAR.REMESSA_ID = NULL WHERE PAR.REMESSA_ID = 7");
  }
}

TEST(BaixasStatements, DeliveredNumbersMarkInTextsOfAtMost1500) {
  std::vector<int32_t> seq;  // no two consecutive: each goes alone
  // Even numbers leave a gap after each one, so no two can be joined into a range and all 3001
  // must be written out.
  for (int i = 1; i <= 3001; ++i) seq.push_back(2 * i);
  // Replaces 6002. Sorted, this number comes first: text one holds it plus 2 to 2998 (1 + 1499
  // numbers), text two 3000 to 5998 (1500), text three only 6000.
  seq.back() = -2147483647;  // the widest number still fits its text
  const std::string sql = submission::marcarPorSequenciais("IPC_ITEM", "REMESSA_ID", 42, seq);
  EXPECT_EQ(sql.rfind("EXECUTE BLOCK AS ", 0), 0u);
  size_t texts = 0, updates = 0;
  for (size_t p = sql.find("L = '"); p != std::string::npos; p = sql.find("L = '", p + 1)) ++texts;
  const std::string update =
      "UPDATE IPC_ITEM PAR SET PAR.REMESSA_ID = 42 WHERE PAR.ESFINGE_SEQUENCIAL = CAST(SUBSTRING(:L FROM :P FOR :Q - :P) "
      "AS INTEGER);";
  for (size_t p = sql.find(update); p != std::string::npos; p = sql.find(update, p + 1)) ++updates;
  EXPECT_EQ(texts, 3u);
  // The update appears once per text, not once per number; it cuts each number out of the text
  // held in L.
  EXPECT_EQ(updates, 3u);
  // The number was last in the input and leads the first text, so the numbers are sorted before
  // they are split.
  EXPECT_NE(sql.find("L = '-2147483647,2,4,"), std::string::npos);
  EXPECT_NE(sql.find(",2998,'; "), std::string::npos);
  EXPECT_NE(sql.find("L = '3000,"), std::string::npos);
  EXPECT_NE(sql.find("L = '6000,'; "), std::string::npos);
  // With nothing delivered there is no statement at all, so a caller must check for empty text
  // before running it.
  EXPECT_TRUE(submission::marcarPorSequenciais("IPC_ITEM", "REMESSA_ID", 42, {}).empty());
}

}  // namespace
}  // namespace ov
