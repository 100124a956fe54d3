/*
 * Builds the paging part of a SELECT and works out the row and page totals for the request. The
 * counting overloads differ only in how they obtain the number of rows; they all end in the one
 * that takes a number, which writes the totals through SetTotalPage. Requests that do not page
 * leave early, before any statement is run.
 */
#include "foundation/lib_functions_database_paging.h"

#include <limits>

#include "foundation/lib_functions_database_filter.h"
#include "foundation/lib_literals.h"
#include "foundation/lib_rtti.h"

namespace ov::TLibFunctionsDatabase {

std::string getpaginateHeader(RequestRef req, bool ACountRegisters, bool AuseDistinct) {
  return getpaginateHeader(req, ACountRegisters, AuseDistinct, FirebirdVersion());
}

std::string getpaginateHeader(RequestRef req, bool ACountRegisters, bool AuseDistinct, int version) {
  const TWqpaginate p = getPaginate(req);
  if (!p.Fpaginate) return {};
  std::string r;
  if (p.Foffset > 0) {
    // Foffset is the page size: page 3 of 20 rows gives " first 20 skip 40". Widened before
    // multiplying, so large pages do not overflow 32 bits.
    const int64_t skip = (static_cast<int64_t>(p.Fpage) - 1) * p.Foffset;
    r = " first " + std::to_string(p.Foffset) + " skip " + std::to_string(skip);
    if (AuseDistinct) r += " DISTINCT ";
  }
  if (ACountRegisters && version > 2) r += " COUNT(*) OVER() QTD_REGISTROS, ";
  return r;
}

void getpaginateCount(RequestRef req, int64_t ACountRegistros) {
  TWqpaginate p = getPaginate(req);
  if (!p.Fpaginate) return;
  const int64_t n = ACountRegistros < 0 ? 0 : ACountRegistros;
  // Without a page size each row counts as a page, which also avoids dividing by zero.
  const int64_t divisor = p.Foffset > 0 ? p.Foffset : 1;
  // 41 rows at 20 a page give 2 + 1 = 3 pages.
  const int64_t pages = n / divisor + (n % divisor != 0 ? 1 : 0);
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  // Totals beyond the 32-bit range stop at its maximum instead of wrapping.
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
  // COUNT of a column skips its NULLs, so a nullable ACampo counts fewer than the rows.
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
  // An empty page may lie past the end, so it proves no total and writes none.
  if (!p.Fpaginate || APageRows <= 0) return;
  // A short, untruncated page spares the count query: 7 rows on page 3 of 20 make 40 + 7 = 47. A
  // full page may have more after it.
  if (!ATruncated && (p.Foffset <= 0 || APageRows < p.Foffset)) {
    // The last page: what came before it and its own rows are all there is.
    const int64_t before = p.Foffset > 0 ? (static_cast<int64_t>(p.Fpage) - 1) * p.Foffset : 0;
    getpaginateCount(req, before + APageRows);
    return;
  }
  getpaginateCount(req, Aconnection.countQuery(getpaginateCountSql(ASelect, Aconnection)));
}

}  // namespace ov::TLibFunctionsDatabase
