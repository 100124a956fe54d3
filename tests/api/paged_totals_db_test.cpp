// The totals of a paged listing ("total", "totalReg") against the rows its
// selection really has, on both Firebird versions the paging is written
// for: the filter language's cases over the municipality table, and
// selections whose select list or clauses decide how many rows there are
// (joins that repeat rows, DISTINCT, GROUP BY, an aggregate, UNION), and
// lookups that cannot change the count.
// Each is paged on its first page (full: counted apart), its last page
// (ends the result: counted from the page) and without a page size.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "api/tax-registry/kov_prefeitura.h"
#include "foundation/database/connections.h"
#include "foundation/database/database.h"
#include "foundation/process/server_config.h"
#include "tests/support/firebird_test_db.h"

namespace ov {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The municipality listing over a selection of the test's own.
class TSelecaoDAO : public TBaseDAO<TKovPrefeituraModelClass, TKovPrefeituraArrayListClass> {
 public:
  explicit TSelecaoDAO(std::string ASelecao) : selecao_(std::move(ASelecao)) {}
  std::string doGetSelectList() override { return selecao_; }

 private:
  std::string selecao_;
};

class PagedTotalsDb : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    test::useFreshEmbeddedDatabase(GetParam());
    conn = TLibFunctionsDatabase::newConnection();
    // 23 rows: names repeat (DISTINCT and GROUP BY have something to fold),
    // three postal codes.
    conn->ExecuteSql(
        "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 23) DO BEGIN "
        "INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME, PRE_CEP, PRE_CIDADE) VALUES (:I, "
        "IIF(MOD(:I, 2) = 0, 'Distrito São ' || MOD(:I, 7), 'Vila ' || :I), '7900' || MOD(:I, 3), "
        "IIF(:I < 20, 'Campo Grande', NULL)); I = I + 1; END END");
    // A lookup table with a key: ten of the rows find their district.
    conn->ExecuteSql(
        "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 10) DO BEGIN "
        "INSERT INTO KOV_BAIRRO (BAI_CODIGO, BAI_DESCRICAO) VALUES (:I, 'Bairro ' || :I); I = I + 1; END END");
  }

  // The rows the selection of this listing has, counted whole.
  int64_t rowsOf(const std::string& select) {
    return conn->GetValueFromSql("SELECT COUNT(*) AS N FROM (" + select + ")")["N"].asInt64();
  }

  // Lists one page as a route does and checks the totals it wrote.
  template <class DAO>
  void check(DAO& dao, const Pairs& query, const std::string& label) {
    TRequestContent probe;
    probe.FPathInfo = "/api/x";
    for (const auto& [k, v] : query) probe.Fquery[k] = v;
    dao.setObjectcs(nullptr, conn, RequestRef(&probe));
    const int64_t rows = rowsOf(dao.doGetSelectList());
    struct Page {
      std::string offset, page;
    };
    const int lastPage = rows > 0 ? static_cast<int>((rows + 3) / 4) : 1;
    for (const Page& p : {Page{"4", "1"}, Page{"4", std::to_string(lastPage)}, Page{"", "1"}}) {
      SCOPED_TRACE(label + ", offset '" + p.offset + "', page " + p.page);
      TRequestContent copy = probe;
      copy.Fheader = {{"wq-paginate", "true"}, {"offset", p.offset}, {"page", p.page}};
      dao.setObjectcs(nullptr, conn, RequestRef(&copy));
      auto list = dao.doList();
      if (rows == 0) {
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(copy.Fheader.count("totalReg"), 0u);
        continue;
      }
      ASSERT_NE(list, nullptr);
      const int64_t perPage = p.offset.empty() ? 1 : 4;
      EXPECT_EQ(copy.Fheader["totalReg"], std::to_string(rows));
      EXPECT_EQ(copy.Fheader["total"], std::to_string((rows + perPage - 1) / perPage));
    }
  }

  IConnectionPtr conn;
};

TEST_P(PagedTotalsDb, TheFilterLanguageCountsWhatItLists) {
  const std::vector<Pairs> cases = {
      {},
      {{"orderBy", "preNome desc,preCodigo"}},
      {{"preNome", "CONTAINING('são')"}, {"orderBy", "preCodigo"}},
      {{"preNome", "STARTING_WITH('vila')"}},
      {{"preCodigo", "GREATER(10)"}, {"preCep", "EQUALS('79001')"}},
      {{"preCodigo", "NOT_EQUALS(4)"}, {"orderBy", "preCep"}},
      {{"preCidade", "CONTAINING('campo')"}},
      {{"preNome", "EQUALS('Vila 7')"}},
      {{"preNome", "EQUALS('nenhum')"}},
  };
  for (const auto& q : cases) {
    TKovPrefeituraDAOClass dao;
    std::string label;
    for (const auto& [k, v] : q) label += k + "=" + v + " ";
    check(dao, q, label);
  }
}

TEST_P(PagedTotalsDb, SelectionsWhoseClausesDecideTheRowsAreCountedWhole) {
  const char* const selections[] = {
      // A join that repeats every row.
      "SELECT P.PRE_CODIGO, P.PRE_NOME FROM KOV_PREFEITURA P "
      "LEFT JOIN (SELECT 1 AS K FROM RDB$DATABASE UNION ALL SELECT 2 FROM RDB$DATABASE) D ON (1 = 1) "
      "WHERE P.PRE_CODIGO > 3 ORDER BY P.PRE_CODIGO, D.K",
      // A derived table filtered outside it, as the geo listings write theirs.
      " SELECT * FROM(SELECT P.PRE_CODIGO AS PRE_CODIGO, P.PRE_NOME AS PRE_NOME, Q.PRE_CEP AS PRE_CEP "
      "FROM KOV_PREFEITURA P JOIN KOV_PREFEITURA Q ON (Q.PRE_CEP = P.PRE_CEP)) WHERE 1=1 AND PRE_CODIGO < 9 "
      "ORDER BY PRE_CODIGO",
      "SELECT DISTINCT PRE_NOME FROM KOV_PREFEITURA ORDER BY PRE_NOME",
      "SELECT PRE_CEP, COUNT(*) AS QTD FROM KOV_PREFEITURA GROUP BY PRE_CEP ORDER BY 1",
      "SELECT MAX(PRE_CODIGO) AS PRE_CODIGO FROM KOV_PREFEITURA",
      "SELECT PRE_CODIGO FROM KOV_PREFEITURA WHERE PRE_CODIGO < 5 UNION ALL "
      "SELECT PRE_CODIGO FROM KOV_PREFEITURA WHERE PRE_CODIGO > 20 ORDER BY 1",
      "SELECT FIRST 6 PRE_CODIGO FROM KOV_PREFEITURA ORDER BY PRE_CODIGO DESC",
      "SELECT PRE_CODIGO FROM KOV_PREFEITURA WHERE PRE_NOME = 'FROM X ORDER BY Y' ORDER BY 1",
      // What decides the rows inside a derived table stays with it.
      " SELECT * FROM(SELECT FIRST 9 SKIP 2 PRE_CODIGO, PRE_NOME FROM KOV_PREFEITURA ORDER BY PRE_CODIGO) "
      "WHERE PRE_NOME STARTING WITH 'Vila'",
      " SELECT * FROM(SELECT PRE_CEP, COUNT(*) AS QTD FROM KOV_PREFEITURA GROUP BY PRE_CEP) WHERE QTD > 1",
      " SELECT * FROM(SELECT DISTINCT PRE_CIDADE FROM KOV_PREFEITURA) WHERE 1=1",
      // Lookups in a derived table, as the cadastre lists: one on a key (the
      // count leaves it out unless the filter names it), one on a column that
      // repeats rows (it stays).
      " SELECT * FROM(SELECT P.PRE_CODIGO AS PRE_CODIGO, B.BAI_DESCRICAO AS BAIRRO FROM KOV_PREFEITURA P "
      "LEFT JOIN KOV_BAIRRO B ON (B.BAI_CODIGO = P.PRE_CODIGO)) WHERE 1=1 ORDER BY PRE_CODIGO",
      " SELECT * FROM(SELECT P.PRE_CODIGO AS PRE_CODIGO, B.BAI_DESCRICAO AS BAIRRO FROM KOV_PREFEITURA P "
      "LEFT JOIN KOV_BAIRRO B ON (B.BAI_CODIGO = P.PRE_CODIGO)) WHERE 1=1 AND BAIRRO STARTING WITH 'Bairro 1'",
      " SELECT * FROM(SELECT P.PRE_CODIGO AS PRE_CODIGO, Q.PRE_NOME AS VIZINHO FROM KOV_PREFEITURA P "
      "LEFT JOIN KOV_BAIRRO B ON (B.BAI_CODIGO = P.PRE_CODIGO) LEFT JOIN KOV_PREFEITURA Q ON (Q.PRE_CEP = P.PRE_CEP)) "
      "WHERE 1=1 ORDER BY PRE_CODIGO",
      "SELECT P.PRE_CODIGO FROM KOV_PREFEITURA P LEFT JOIN KOV_BAIRRO B ON (B.BAI_CODIGO = P.PRE_CODIGO)",
      // The key matched to the lookup's own column: every row of it joins.
      "SELECT P.PRE_CODIGO FROM KOV_PREFEITURA P LEFT JOIN KOV_BAIRRO B ON (B.BAI_CODIGO = BAI_CODIGO)",
  };
  for (const char* s : selections) {
    TSelecaoDAO dao(s);
    check(dao, {}, s);
  }
}

INSTANTIATE_TEST_SUITE_P(Firebird, PagedTotalsDb, ::testing::Values(3, 2),
                         [](const auto& info) { return "Firebird" + std::to_string(info.param); });

}  // namespace
}  // namespace ov
