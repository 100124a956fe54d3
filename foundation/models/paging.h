#pragma once
// Paging SQL: the FIRST/SKIP clause that list statements put after SELECT,
// and the totals written back into the request once the rows are counted.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/database/database.h"
#include "foundation/models/page_request.h"
#include "foundation/requests/request_ref.h"

namespace ov {

// How the totals reach the database; the database layer adapts a connection.
class IPaginateCounter {
 public:
  virtual ~IPaginateCounter() = default;
  // Runs a "SELECT COUNT(...) QTD FROM ..." statement and answers QTD of its first row.
  virtual int64_t countQuery(const std::string& sql) = 0;
  // Opens a statement and answers the number of rows it yields.
  virtual int64_t rowCount(const std::string& sql) = 0;
  // The unique keys of each table named (primary keys, unique constraints
  // and indexes), column names in capitals; none known by default.
  virtual std::map<std::string, std::vector<std::vector<std::string>>> uniqueKeys(
      const std::vector<std::string>& /*ATables*/) {
    return {};
  }
};

// A column of an active unique index on columns, as the catalogue lists
// them (an index's columns together, in order); partial: the index has a
// condition (CREATE UNIQUE INDEX ... WHERE).
struct TUniqueIndexColumn {
  std::string table, index, column;
  bool partial = false;
};
// The unique keys of each table from its indexes' columns. A partial index
// is unique only over the rows its condition covers: no key of the table.
std::map<std::string, std::vector<std::vector<std::string>>> uniqueKeysOf(
    const std::vector<TUniqueIndexColumn>& AColumns);

// The counts on a connection.
class TConnectionCounter : public IPaginateCounter {
 public:
  explicit TConnectionCounter(IConnection& AConnection) : FConnection(AConnection) {}
  int64_t countQuery(const std::string& sql) override;
  int64_t rowCount(const std::string& sql) override;
  // From the catalogue: the active unique indexes on columns without a
  // condition (those of primary keys and unique constraints included), on
  // Firebird 3 and 5 alike.
  std::map<std::string, std::vector<std::vector<std::string>>> uniqueKeys(
      const std::vector<std::string>& ATables) override;

 private:
  IConnection& FConnection;
};

namespace TLibFunctionsDatabase {

// Empty when the request does not page; otherwise " first N skip M" (with
// " DISTINCT " when asked) when the page size is above 0, and, counting on
// Firebird 3 or later, " COUNT(*) OVER() QTD_REGISTROS, ". M goes in
// parentheses past 2^31 - 1.
std::string getpaginateHeader(RequestRef ARequisaoHashCode, bool ACountRegisters = false,
                              bool AuseDistinct = false);
std::string getpaginateHeader(RequestRef ARequisaoHashCode, bool ACountRegisters, bool AuseDistinct,
                              int version);

// Totals from a known row count (pages rounded up), written into the request.
// Nothing happens when the request does not page.
void getpaginateCount(RequestRef ARequisaoHashCode, int64_t ACountRegistros);
// Totals from "SELECT COUNT(ACampo) QTD FROM ATabela [WHERE AWhere]"; a table
// text that is a statement (SELECT or WITH) is counted as a derived table.
void getpaginateCount(RequestRef ARequisaoHashCode, IPaginateCounter& Aconnection, const std::string& ACampo,
                      const std::string& ATabela, const std::string& AWhere);
// Totals from the number of rows of ASQL.
void getpaginateCount(RequestRef ARequisaoHashCode, IPaginateCounter& Aconnection, const std::string& ASQL);

// The statement that counts the rows of ASelect, "SELECT COUNT(*) QTD ...":
// ASelect's own FROM and WHERE alone (no select list, no ORDER BY) when
// nothing else in it decides how many rows there are; otherwise (FIRST,
// SKIP or DISTINCT, an aggregate in the select list, GROUP BY, HAVING,
// UNION, ROWS, a statement it cannot read) ASelect counted whole as a
// derived table, as getpaginateCount counts a statement. The text of FROM
// and WHERE is taken as it stands, marked values included.
std::string getpaginateCountSql(const std::string& ASelect);
// The same, leaving out too the LEFT JOINs of lookup tables that cannot
// change the count: each matched on a unique key of its table (AKeys says
// which) by equalities, named by nothing the count keeps (the WHERE, the
// other joins' conditions, a derived table's columns that the outer WHERE
// names).
std::string getpaginateCountSql(const std::string& ASelect, IPaginateCounter& AKeys);

// Totals of a page of APageRows rows just read from ASelect (ATruncated:
// the fetch limit cut it): from the page itself when it ends the result
// (fewer rows than the page size, or no page size), otherwise from the
// count statement of ASelect. Nothing when the request does not page or
// the page is empty.
void getpaginateCountOfPage(RequestRef ARequisaoHashCode, IPaginateCounter& Aconnection, const std::string& ASelect,
                            int64_t APageRows, bool ATruncated);

}  // namespace TLibFunctionsDatabase
}  // namespace ov
