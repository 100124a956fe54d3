#include "foundation/models/page_request.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/models/paging.h"

using namespace ov;
using namespace ov::TLibFunctionsDatabase;

namespace {

web::Request pagingRequest(std::vector<std::pair<std::string, std::string>> headers, std::string path = "/api/x") {
  web::Request r;
  r.path = std::move(path);
  for (auto& [k, v] : headers) r.headers.add(k, v);
  return r;
}

struct HeaderCase {
  std::vector<std::pair<std::string, std::string>> headers;
  bool count, distinct;
  int version;
  std::string expected;
};

TEST(PaginateHeader, Clauses) {
  const HeaderCase cases[] = {
      {{{"WQ-Paginate", "true"}, {"offset", "10"}, {"page", "3"}}, true, false, 3,
       " first 10 skip 20 COUNT(*) OVER() QTD_REGISTROS, "},
      {{{"wq-paginate", "TRUE"}, {"OFFSET", "10"}, {"page", "3"}}, true, true, 2, " first 10 skip 20 DISTINCT "},
      {{{"WQ-Paginate", "yes"}, {"offset", "10"}}, true, false, 3, ""},
      {{{"offset", "10"}}, true, false, 3, ""},
      {{{"WQ-Paginate", "true"}, {"offset", "10"}, {"page", "0"}}, false, false, 3, " first 10 skip 0"},
      {{{"WQ-Paginate", "true"}, {"offset", "10"}, {"page", "-4"}}, false, false, 3, " first 10 skip 0"},
      {{{"WQ-Paginate", "true"}, {"offset", "10"}, {"page", "x"}}, false, false, 3, " first 10 skip 0"},
      {{{"WQ-Paginate", "true"}, {"page", "2"}}, true, true, 3, " COUNT(*) OVER() QTD_REGISTROS, "},
      {{{"WQ-Paginate", "true"}, {"offset", "0"}}, true, true, 2, ""},
      {{{"WQ-Paginate", "true"}, {"offset", "7"}, {"page", "306783379"}}, false, false, 3,
       " first 7 skip 2147483646"},
      {{{"WQ-Paginate", "true"}, {"offset", "2147483647"}, {"page", "2"}}, false, false, 3,
       " first 2147483647 skip 2147483647"},
      {{{"WQ-Paginate", "true"}, {"offset", "7"}, {"page", "306783380"}}, false, false, 3,
       " first 7 skip (2147483653)"},
      {{{"WQ-Paginate", "true"}, {"offset", "2000000000"}, {"page", "2000000000"}}, false, false, 3,
       " first 2000000000 skip (3999999998000000000)"},
  };
  for (const auto& c : cases) {
    auto r = pagingRequest(c.headers);
    EXPECT_EQ(getpaginateHeader(RequestRef(r), c.count, c.distinct, c.version), c.expected)
        << c.headers[0].first << "=" << c.headers[0].second;
  }
  auto root = pagingRequest({{"WQ-Paginate", "true"}, {"offset", "5"}}, "/");
  EXPECT_EQ(getpaginateHeader(RequestRef(root), true, false, 3), "");
  EXPECT_EQ(getpaginateHeader(RequestRef(), true, false, 3), "");
}

struct FakeCounter : IPaginateCounter {
  std::vector<std::string> sql;
  int64_t answer = 0;
  int64_t countQuery(const std::string& s) override {
    sql.push_back(s);
    return answer;
  }
  int64_t rowCount(const std::string& s) override {
    sql.push_back(s);
    return answer;
  }
};

TEST(PaginateCount, TotalsWrittenBack) {
  struct Case {
    std::string offset;
    int64_t rows;
    std::string total, totalReg;
  };
  const Case cases[] = {{"10", 25, "3", "25"}, {"10", 0, "0", "0"}, {"", 25, "25", "25"}, {"5", 10, "2", "10"}};
  for (const auto& c : cases) {
    auto r = pagingRequest({{"WQ-Paginate", "true"}, {"offset", c.offset}});
    getpaginateCount(RequestRef(r), c.rows);
    EXPECT_EQ(r.headers.get("total"), c.total);
    EXPECT_EQ(r.headers.get("totalReg"), c.totalReg);
    const auto p = getPaginate(RequestRef(r));
    EXPECT_EQ(std::to_string(p.Ftotal), c.total);
  }
  auto off = pagingRequest({{"offset", "10"}});
  FakeCounter counter;
  getpaginateCount(RequestRef(off), counter, "*", "KOV_X", "A = 1");
  EXPECT_TRUE(counter.sql.empty());
  EXPECT_FALSE(off.headers.has("total"));
}

TEST(PaginateCount, CountQueries) {
  auto r = pagingRequest({{"WQ-Paginate", "true"}, {"offset", "10"}});
  FakeCounter counter;
  counter.answer = 31;
  getpaginateCount(RequestRef(r), counter, "*", "KOV_X", "A = 1");
  getpaginateCount(RequestRef(r), counter, "1", "  with t as (select 1 a from rdb$database) select * from t", "");
  getpaginateCount(RequestRef(r), counter, "SELECT * FROM KOV_X");
  ASSERT_EQ(counter.sql.size(), 3u);
  EXPECT_EQ(counter.sql[0], "SELECT COUNT(*) QTD FROM KOV_X WHERE A = 1");
  EXPECT_EQ(counter.sql[1], "SELECT COUNT(1) QTD FROM (   with t as (select 1 a from rdb$database) select * from t )");
  EXPECT_EQ(r.headers.get("total"), "4");
  EXPECT_EQ(r.headers.get("totalReg"), "31");
}

// What a count keeps of a selection: its FROM and WHERE, or, when anything
// else in it decides how many rows there are, the whole selection.
TEST(PaginateCount, CountStatementOfASelection) {
  struct Case {
    std::string select, expected;  // an empty expectation: counted whole
  };
  const Case cases[] = {
      {" SELECT pre_codigo, pre_nome FROM KOV_PREFEITURA    WHERE pre_nome COLLATE PT_BR CONTAINING('a') "
       "ORDER BY pre_codigo ",
       "SELECT COUNT(*) QTD FROM KOV_PREFEITURA    WHERE pre_nome COLLATE PT_BR CONTAINING('a')"},
      // A derived table with its joins, filtered outside it.
      {" SELECT * FROM(SELECT I.A AS A, C.B AS B FROM T I LEFT JOIN U C ON (I.K = C.K)) WHERE 1=1 AND A = 1 "
       "ORDER BY B DESC NULLS FIRST",
       "SELECT COUNT(*) QTD FROM(SELECT I.A AS A, C.B AS B FROM T I LEFT JOIN U C ON (I.K = C.K)) WHERE 1=1 AND A = 1"},
      // Subqueries, SUBSTRING ... FROM and FIRST inside parentheses belong to the select list.
      {"select (select first 1 x from y) a, substring(b from 2) c, extract(year from d) e from t where f = 1",
       "SELECT COUNT(*) QTD from t where f = 1"},
      // Words inside literals, quoted names and comments are not clauses.
      {"SELECT A FROM T WHERE B = ' ORDER BY x GROUP BY y' AND \"FROM\" = 'it''s' -- ORDER BY z\n ORDER BY A",
       "SELECT COUNT(*) QTD FROM T WHERE B = ' ORDER BY x GROUP BY y' AND \"FROM\" = 'it''s'"},
      {"SELECT A /* FROM X ORDER BY */ FROM T ORDER BY 1", "SELECT COUNT(*) QTD FROM T"},
      {"SELECT A FROM T WHERE B STARTING WITH 'x' ORDER BY A", "SELECT COUNT(*) QTD FROM T WHERE B STARTING WITH 'x'"},
      // Marked values stay as they are.
      {"SELECT A FROM T WHERE B = \x01'x' AND C = \x01" "5 ORDER BY A",
       "SELECT COUNT(*) QTD FROM T WHERE B = \x01'x' AND C = \x01" "5"},
      {"SELECT DISTINCT A FROM T ORDER BY A", ""},
      {"SELECT FIRST 5 A FROM T", ""},
      {"SELECT SKIP 5 A FROM T", ""},
      {"SELECT COUNT(*) FROM T", ""},
      {"SELECT COALESCE(SUM(V), 0) S FROM T", ""},
      {"SELECT list (A) FROM T", ""},
      {"SELECT A, COUNT(*) FROM T GROUP BY A", ""},
      {"SELECT A FROM T HAVING 1 = 1", ""},
      {"SELECT A FROM T UNION ALL SELECT B FROM U ORDER BY 1", ""},
      {"SELECT A FROM T ORDER BY A ROWS 10", ""},
      {"SELECT A FROM T ORDER BY A OFFSET 2 ROWS", ""},
      {"SELECT A FROM T FOR UPDATE", ""},
      {"SELECT A FROM T WITH LOCK", ""},
      {"SELECT A FROM T PLAN (T NATURAL)", ""},
      {"WITH X AS (SELECT A FROM T) SELECT A FROM X", ""},
      {"SELECT A FROM T WHERE B = 'open", ""},
      {"SELECT A FROM T WHERE (B = 1", ""},
      {"SELECT A FROM T WHERE B = 1) OR (1 = 1", ""},
      {"SELECT A FROM T /* open", ""},
      {"SELECT A FROM T; DELETE FROM T", ""},
      {"SELECT 1", ""},
  };
  for (const auto& c : cases) {
    const std::string expected = c.expected.empty() ? "SELECT COUNT(*) QTD FROM ( " + c.select + " )" : c.expected;
    EXPECT_EQ(getpaginateCountSql(c.select), expected) << c.select;
  }
}

// Lookups that cannot change a count go from it: LEFT JOINs matched on a
// unique key by equalities that nothing the count keeps names.
TEST(PaginateCount, CountStatementLeavesOutLookups) {
  struct Keys : FakeCounter {
    std::vector<std::vector<std::string>> asked;
    std::map<std::string, std::vector<std::vector<std::string>>> uniqueKeys(
        const std::vector<std::string>& tables) override {
      asked.push_back(tables);
      return {{"C", {{"ID"}}}, {"S", {{"D", "K"}}}, {"D", {{"ID"}}}, {"N", {{"ID", "OTHER"}}}};
    }
  };
  // As the cadastre writes its listings: lookups in a derived table, the
  // filter outside it on the table's column names.
  const std::string inner =
      "SELECT I.ID AS ID, I.NOME, C.NOME AS DONO, D.NOME AS DISTRITO, S.NOME AS SETOR, N.X AS NX, "
      "IIF(C.TIPO = 1, 'PF', 'PJ') TIPO FROM T I LEFT JOIN C ON (I.C_ID = C.ID) "
      "LEFT OUTER JOIN D D ON (I.D_ID = D.ID) LEFT JOIN S AS S ON (D.ID = S.D AND I.K = S.K) "
      "LEFT JOIN N N ON (N.ID = I.N_ID)";
  struct Case {
    std::string select, expected;
  };
  const Case cases[] = {
      // Nothing names them: every lookup on a key goes (N matches half a key and stays).
      {" SELECT * FROM(" + inner + ")  WHERE 1=1  ORDER BY ID",
       "SELECT COUNT(*) QTD FROM (SELECT 1 AS OV_LINHA FROM T I LEFT JOIN N N ON (N.ID = I.N_ID)) WHERE 1=1"},
      // The filter names the sector: it stays, and the district its ON names.
      {" SELECT * FROM(" + inner + ") TMP WHERE 1=1 AND SETOR CONTAINING 'x' AND ID > 3",
       "SELECT COUNT(*) QTD FROM (SELECT I.ID AS ID, S.NOME AS SETOR FROM T I LEFT OUTER JOIN D D ON "
       "(I.D_ID = D.ID) LEFT JOIN S AS S ON (D.ID = S.D AND I.K = S.K) LEFT JOIN N N ON (N.ID = I.N_ID)) TMP "
       "WHERE 1=1 AND SETOR CONTAINING 'x' AND ID > 3"},
      // An item named by the filter through an expression keeps its alias.
      {" SELECT * FROM(" + inner + ") WHERE TIPO = 'PF'",
       "SELECT COUNT(*) QTD FROM (SELECT IIF(C.TIPO = 1, 'PF', 'PJ') TIPO FROM T I LEFT JOIN C ON (I.C_ID = C.ID) "
       "LEFT JOIN N N ON (N.ID = I.N_ID)) WHERE TIPO = 'PF'"},
      // A flat selection without a WHERE.
      {"SELECT I.ID FROM T I LEFT JOIN C ON (C.ID = I.C_ID) ORDER BY 1", "SELECT COUNT(*) QTD FROM T I"},
      // Its own WHERE names the lookup; or a column without an alias could be anyone's.
      {"SELECT I.ID FROM T I LEFT JOIN C ON (C.ID = I.C_ID) WHERE C.NOME = 'a'",
       "SELECT COUNT(*) QTD FROM T I LEFT JOIN C ON (C.ID = I.C_ID) WHERE C.NOME = 'a'"},
      {"SELECT I.ID FROM T I LEFT JOIN C ON (C.ID = I.C_ID) WHERE NOME = 'a'",
       "SELECT COUNT(*) QTD FROM T I LEFT JOIN C ON (C.ID = I.C_ID) WHERE NOME = 'a'"},
      // What is not a lookup on a key stays: an inner join, an ON with OR or
      // another test, a table without a key on those columns.
      {"SELECT I.ID FROM T I JOIN C ON (C.ID = I.C_ID)", "SELECT COUNT(*) QTD FROM T I JOIN C ON (C.ID = I.C_ID)"},
      {"SELECT I.ID FROM T I LEFT JOIN C ON (C.ID = I.C_ID OR C.ID = 0)",
       "SELECT COUNT(*) QTD FROM T I LEFT JOIN C ON (C.ID = I.C_ID OR C.ID = 0)"},
      {"SELECT I.ID FROM T I LEFT JOIN C ON (C.ID = I.C_ID AND C.ATIVO > 0)",
       "SELECT COUNT(*) QTD FROM T I LEFT JOIN C ON (C.ID = I.C_ID AND C.ATIVO > 0)"},
      {"SELECT I.ID FROM T I LEFT JOIN X ON (X.ID = I.X_ID)", "SELECT COUNT(*) QTD FROM T I LEFT JOIN X ON (X.ID = I.X_ID)"},
      {"SELECT I.ID FROM T I LEFT JOIN C ON (C.ID = C.ID)", "SELECT COUNT(*) QTD FROM T I LEFT JOIN C ON (C.ID = C.ID)"},
      {"SELECT I.ID FROM T I LEFT JOIN C ON (C.ID = OTHER_ID)",
       "SELECT COUNT(*) QTD FROM T I LEFT JOIN C ON (C.ID = OTHER_ID)"},
      // A derived table's "*" names no column this reading can follow.
      {" SELECT * FROM(SELECT * FROM T I LEFT JOIN C ON (C.ID = I.C_ID)) WHERE 1=1",
       "SELECT COUNT(*) QTD FROM(SELECT * FROM T I LEFT JOIN C ON (C.ID = I.C_ID)) WHERE 1=1"},
  };
  for (const auto& c : cases) {
    Keys keys;
    EXPECT_EQ(getpaginateCountSql(c.select, keys), c.expected) << c.select;
  }
  // The catalogue is asked only when a join could go, and once.
  Keys keys;
  getpaginateCountSql("SELECT A FROM T WHERE B = 1", keys);
  getpaginateCountSql("SELECT I.ID FROM T I LEFT JOIN C ON (C.ID = I.C_ID) WHERE C.NOME = 'a'", keys);
  EXPECT_TRUE(keys.asked.empty());
  getpaginateCountSql(" SELECT * FROM(" + inner + ")  WHERE 1=1", keys);
  EXPECT_EQ(keys.asked, (std::vector<std::vector<std::string>>{{"C", "D", "S", "N"}}));
}

// A unique index with a condition (Firebird 5) is unique only over the rows
// it covers: a lookup joined on its columns can repeat rows, so it stays in
// the count; an index without one on the same table still serves.
TEST(PaginateCount, PartialUniqueIndexesAreNoKeys) {
  const std::vector<TUniqueIndexColumn> catalogue = {
      {"C", "PK_C", "ID", false},       {"C", "UX_C_ATIVO", "CPF", true},  {"D", "UX_D_NOME", "NOME", true},
      {"S", "UQ_S", "D", false},        {"S", "UQ_S", "K", false},         {"S", "UX_S_ATIVO", "D", true},
      {"S", "UX_S_ATIVO", "NOME", true}, {"N", "UX_N", "ID", false},
  };
  using Keys = std::map<std::string, std::vector<std::vector<std::string>>>;
  EXPECT_EQ(uniqueKeysOf(catalogue), (Keys{{"C", {{"ID"}}}, {"S", {{"D", "K"}}}, {"N", {{"ID"}}}}));

  struct Catalogue : FakeCounter {
    std::vector<TUniqueIndexColumn> rows;
    Keys uniqueKeys(const std::vector<std::string>&) override { return uniqueKeysOf(rows); }
  } keys;
  keys.rows = catalogue;
  struct Case {
    std::string select, expected;
  };
  const Case cases[] = {
      {"SELECT I.ID FROM T I LEFT JOIN C ON (C.CPF = I.CPF)",
       "SELECT COUNT(*) QTD FROM T I LEFT JOIN C ON (C.CPF = I.CPF)"},
      {"SELECT I.ID FROM T I LEFT JOIN D ON (D.NOME = I.NOME)",
       "SELECT COUNT(*) QTD FROM T I LEFT JOIN D ON (D.NOME = I.NOME)"},
      {"SELECT I.ID FROM T I LEFT JOIN C ON (C.ID = I.C_ID)", "SELECT COUNT(*) QTD FROM T I"},
  };
  for (const auto& c : cases) EXPECT_EQ(getpaginateCountSql(c.select, keys), c.expected) << c.select;
}

// The totals of a page: from the page itself when it ends the result,
// otherwise from one count statement; none for no page.
TEST(PaginateCount, TotalsOfAPage) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int64_t rows;
    bool truncated;
    bool counts;  // the count statement ran (it answers 31)
    std::string total, totalReg;  // empty: nothing written
  };
  const Case cases[] = {
      {{{"WQ-Paginate", "true"}, {"offset", "10"}, {"page", "3"}}, 5, false, false, "3", "25"},
      {{{"WQ-Paginate", "true"}, {"offset", "10"}, {"page", "1"}}, 10, false, true, "4", "31"},
      {{{"WQ-Paginate", "true"}, {"offset", "10"}, {"page", "4"}}, 10, false, true, "4", "31"},
      {{{"WQ-Paginate", "true"}}, 7, false, false, "7", "7"},
      {{{"WQ-Paginate", "true"}}, 7, true, true, "31", "31"},
      {{{"WQ-Paginate", "true"}, {"offset", "10"}}, 3, true, true, "4", "31"},
      {{{"WQ-Paginate", "true"}, {"offset", "10"}, {"page", "2"}}, 0, false, false, "", ""},
      {{{"offset", "10"}}, 5, false, false, "", ""},
  };
  for (const auto& c : cases) {
    auto r = pagingRequest(c.headers);
    FakeCounter counter;
    counter.answer = 31;
    getpaginateCountOfPage(RequestRef(r), counter, "SELECT A FROM T ORDER BY A", c.rows, c.truncated);
    EXPECT_EQ(counter.sql, c.counts ? std::vector<std::string>{"SELECT COUNT(*) QTD FROM T"}
                                    : std::vector<std::string>{})
        << c.rows;
    EXPECT_EQ(r.headers.tryGet("total").value_or(""), c.total) << c.rows;
    EXPECT_EQ(r.headers.tryGet("totalReg").value_or(""), c.totalReg) << c.rows;
  }
}

TEST(PaginateCopy, LowerCaseKeysAndTheLiveRequestBehind) {
  auto live = pagingRequest({});
  TRequestContent copy;
  copy.FPathInfo = "/api/x";
  copy.Fheader = {{"wq-paginate", "true"}, {"offset", "20"}, {"page", "2"}};
  copy.FRequestReference = &live;
  const auto p = getPaginate(RequestRef(copy));
  EXPECT_TRUE(p.Fpaginate);
  EXPECT_EQ(p.Foffset, 20);
  EXPECT_EQ(p.Fpage, 2);
  EXPECT_EQ(getpaginateHeader(RequestRef(copy), false, false, 3), " first 20 skip 20");
  getpaginateCount(RequestRef(copy), 41);
  EXPECT_EQ(copy.Fheader["total"], "3");
  EXPECT_EQ(copy.Fheader["totalReg"], "41");
  EXPECT_EQ(live.headers.get("totalReg"), "41");
  copy.DetachRequest();
  getpaginateCount(RequestRef(copy), 1);
  EXPECT_EQ(copy.Fheader["totalReg"], "1");
  EXPECT_EQ(live.headers.get("totalReg"), "41");
  // Defaults when nothing is read.
  const auto d = getPaginate(RequestRef());
  EXPECT_FALSE(d.Fpaginate);
  EXPECT_EQ(d.Foffset, 10);
  EXPECT_EQ(d.Ftotal, 1);
}

}  // namespace
