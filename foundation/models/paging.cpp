/*
 * Turns a request's paging state into SQL text and turns row counts back into page totals on the
 * request. A list statement takes its clause from getpaginateHeader; once rows are read or
 * counted, the getpaginateCount overloads all end in the one that takes a number, which does the
 * page arithmetic and calls SetTotalPage. Paging is checked before a counting statement runs, so
 * requests that do not page cost no query. TConnectionCounter supplies the counts and the
 * catalogue's unique keys from a connection.
 */
#include "foundation/models/paging.h"

#include <limits>

#include "foundation/models/filter_language.h"
#include "foundation/models/reflection.h"
#include "foundation/text/sql_literals.h"

namespace ov {

int64_t TConnectionCounter::countQuery(const std::string& sql) {
  auto v = FConnection.GetValueFromSql(sql);
  auto it = v.find("QTD");
  // The alias QTD is the contract with the callers' SQL: a statement that lacks it, or a null in
  // it, counts as 0.
  return it == v.end() || it->second.isNull() ? 0 : it->second.asInt64();
}

int64_t TConnectionCounter::rowCount(const std::string& sql) {
  return FConnection.GetDataSet(sql, true)->DataSet().RecordCount();
}

std::map<std::string, std::vector<std::vector<std::string>>> TConnectionCounter::uniqueKeys(
    const std::vector<std::string>& ATables) {
  // Names of unquoted identifiers only: they reach the text as literals.
  std::string names;
  // A name that fails the test is passed over without an error, so its table just has no keys in
  // the answer. The permitted characters leave out the quote, which is why no escaping is done.
  for (const std::string& t : ATables) {
    if (t.empty() || t.size() > 63 ||
        t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_$") != std::string::npos)
      continue;
    names += (names.empty() ? "'" : ", '") + t + "'";
  }
  // Firebird has no empty IN () list, so the statement cannot be built without a name.
  if (names.empty()) return {};
  // Firebird 5 lets a unique index carry a condition; older catalogues have
  // no column for it.
  const bool conditions =
      FConnection
          .GetValueFromSql("SELECT COUNT(*) AS N FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = 'RDB$INDICES' "
                           "AND RDB$FIELD_NAME = 'RDB$CONDITION_BLR'")["N"]
          .asInt64() > 0;
  // The ORDER BY keeps an index's columns together and in key order, which uniqueKeysOf relies on.
  // TRIM removes the padding of catalogue names, which would spoil later comparisons.
  auto ds = FConnection.GetDataSet(
      std::string("SELECT TRIM(I.RDB$RELATION_NAME) AS TABELA, TRIM(I.RDB$INDEX_NAME) AS INDICE, "
                  "TRIM(S.RDB$FIELD_NAME) AS COLUNA, ") +
          (conditions ? "IIF(I.RDB$CONDITION_BLR IS NULL, 0, 1)" : "0") +
          " AS PARCIAL FROM RDB$INDICES I "
          "JOIN RDB$INDEX_SEGMENTS S ON (S.RDB$INDEX_NAME = I.RDB$INDEX_NAME) "
          "WHERE I.RDB$UNIQUE_FLAG = 1 AND COALESCE(I.RDB$INDEX_INACTIVE, 0) = 0 AND I.RDB$EXPRESSION_BLR IS NULL "
          "AND I.RDB$RELATION_NAME IN (" +
          names + ") ORDER BY 1, 2, S.RDB$FIELD_POSITION",
      true);
  std::vector<TUniqueIndexColumn> columns;
  for (TMemTable& rows = ds->DataSet(); !rows.Eof(); rows.Next())
    columns.push_back({rows.FieldByName("TABELA").asText(), rows.FieldByName("INDICE").asText(),
                       rows.FieldByName("COLUNA").asText(), rows.FieldByName("PARCIAL").asInt() != 0});
  return uniqueKeysOf(columns);
}

std::map<std::string, std::vector<std::vector<std::string>>> uniqueKeysOf(
    const std::vector<TUniqueIndexColumn>& AColumns) {
  std::map<std::string, std::vector<std::vector<std::string>>> keys;
  const TUniqueIndexColumn* last = nullptr;
  for (const TUniqueIndexColumn& c : AColumns) {
    // Unique only over the rows its condition covers: a join on its columns
    // can still meet several rows.
    if (c.partial) continue;
    // A change of table or index opens a new key: (A, I1, X), (A, I1, Y), (A, I2, Z) gives A the
    // keys {X, Y} and {Z}.
    if (!last || c.table != last->table || c.index != last->index) keys[c.table].emplace_back();
    keys[c.table].back().push_back(c.column);
    last = &c;
  }
  return keys;
}

}  // namespace ov

namespace ov::TLibFunctionsDatabase {

std::string getpaginateHeader(RequestRef req, bool ACountRegisters, bool AuseDistinct) {
  return getpaginateHeader(req, ACountRegisters, AuseDistinct, FirebirdVersion());
}

std::string getpaginateHeader(RequestRef req, bool ACountRegisters, bool AuseDistinct, int version) {
  const TWqpaginate p = getPaginate(req);
  if (!p.Fpaginate) return {};
  std::string r;
  if (p.Foffset > 0) {
    // Pages count from 1: page 3 of 10 rows skips 20. The cast comes before the product, which
    // could pass 32 bits.
    const int64_t skip = (static_cast<int64_t>(p.Fpage) - 1) * p.Foffset;
    // A bare SKIP number is a 32-bit one; past that only an expression
    // takes a 64-bit value.
    const std::string n = std::to_string(skip);
    r = " first " + std::to_string(p.Foffset) + " skip " +
        (skip > std::numeric_limits<int32_t>::max() ? "(" + n + ")" : n);
    if (AuseDistinct) r += " DISTINCT ";
  }
  // Window functions exist from Firebird 3 on. The text ends in a comma, so the caller's column
  // list must follow directly.
  if (ACountRegisters && version > 2) r += " COUNT(*) OVER() QTD_REGISTROS, ";
  return r;
}

void getpaginateCount(RequestRef req, int64_t ACountRegistros) {
  TWqpaginate p = getPaginate(req);
  if (!p.Fpaginate) return;
  const int64_t n = ACountRegistros < 0 ? 0 : ACountRegistros;
  // Without a page size the divisor 1 makes the page total equal the row total. Otherwise a
  // remainder adds a page: 25 rows by 10 give 2 + 1 = 3, and 0 rows give 0.
  const int64_t divisor = p.Foffset > 0 ? p.Foffset : 1;
  const int64_t pages = n / divisor + (n % divisor != 0 ? 1 : 0);
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  p.FtotalReg = static_cast<int32_t>(n > kMax ? kMax : n);
  p.Ftotal = static_cast<int32_t>(pages > kMax ? kMax : pages);
  TmakePaginate::SetTotalPage(req, p);
}

void getpaginateCount(RequestRef req, IPaginateCounter& Aconnection, const std::string& ACampo,
                      const std::string& ATabela, const std::string& AWhere) {
  if (!getPaginate(req).Fpaginate) return;
  std::string table = ATabela;
  const std::string head = TLibRtti::toUpperAscii(TLibFunctions::TrimView(ATabela));
  if (head.rfind("SELECT", 0) == 0 || head.rfind("WITH", 0) == 0) table = "( " + ATabela + " )";
  // ACampo decides what is counted: SQL's COUNT over a column leaves out its nulls, COUNT(*) does
  // not.
  std::string sql = "SELECT COUNT(" + ACampo + ") QTD FROM " + table;
  if (!AWhere.empty()) sql += " WHERE " + AWhere;
  getpaginateCount(req, Aconnection.countQuery(sql));
}

void getpaginateCount(RequestRef req, IPaginateCounter& Aconnection, const std::string& ASQL) {
  if (!getPaginate(req).Fpaginate) return;
  getpaginateCount(req, Aconnection.rowCount(ASQL));
}

void getpaginateCountOfPage(RequestRef req, IPaginateCounter& Aconnection, const std::string& ASelect,
                            int64_t APageRows, bool ATruncated) {
  const TWqpaginate p = getPaginate(req);
  if (!p.Fpaginate || APageRows <= 0) return;
  // A short page needs no count statement: 4 rows on page 3 of 10 mean 20 + 4 = 24. A full or
  // truncated page says nothing about what follows, so it is counted.
  if (!ATruncated && (p.Foffset <= 0 || APageRows < p.Foffset)) {
    // The last page: what came before it and its own rows are all there is.
    const int64_t before = p.Foffset > 0 ? (static_cast<int64_t>(p.Fpage) - 1) * p.Foffset : 0;
    getpaginateCount(req, before + APageRows);
    return;
  }
  getpaginateCount(req, Aconnection.countQuery(getpaginateCountSql(ASelect, Aconnection)));
}

}  // namespace ov::TLibFunctionsDatabase
