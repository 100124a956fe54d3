#pragma once
// Paging SQL: the FIRST/SKIP clause that list statements put after SELECT,
// and the totals written back into the request once the rows are counted.
#include <cstdint>
#include <string>

#include "foundation/database.h"
#include "foundation/paginate.h"
#include "foundation/request_ref.h"

namespace ov {

// How the totals reach the database; the database layer adapts a connection.
class IPaginateCounter {
 public:
  virtual ~IPaginateCounter() = default;
  // Runs a "SELECT COUNT(...) QTD FROM ..." statement and answers QTD of its first row.
  virtual int64_t countQuery(const std::string& sql) = 0;
  // Opens a statement and answers the number of rows it yields.
  virtual int64_t rowCount(const std::string& sql) = 0;
};

// The counts on a connection.
class TConnectionCounter : public IPaginateCounter {
 public:
  explicit TConnectionCounter(IConnection& AConnection) : FConnection(AConnection) {}
  int64_t countQuery(const std::string& sql) override;
  int64_t rowCount(const std::string& sql) override;

 private:
  IConnection& FConnection;
};

namespace TLibFunctionsDatabase {

// Empty when the request does not page; otherwise " first N skip M" (with
// " DISTINCT " when asked) when the page size is above 0, and, counting on
// Firebird 3 or later, " COUNT(*) OVER() QTD_REGISTROS, ".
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

}  // namespace TLibFunctionsDatabase
}  // namespace ov
