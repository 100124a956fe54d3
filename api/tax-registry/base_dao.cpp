#include "api/tax-registry/base_dao.h"

#include <algorithm>

namespace ov::base_dao_detail {

std::string wrapForPaging(const RequestRef& req, const std::string& sql) {
  std::string r = " SELECT ";
  // No window count: it would build every row of the selection, all
  // columns and joins, before the first one goes out (recordTotals counts).
  r += TLibFunctionsDatabase::getpaginateHeader(req, false, false);
  r += " TMP.* FROM (";
  r += sql;
  r += ") TMP ";
  return r;
}

void recordTotals(const RequestRef& req, const TMemTable& rows, IConnection& conn, const std::string& unwrappedSql) {
  recordTotals(req, rows.FindField("QTD_REGISTROS"), rows.RecordCount(), rows.table().truncated(), conn,
               unwrappedSql);
}

void recordTotals(const RequestRef& req, const Value* counted, int64_t rows, bool truncated, IConnection& conn,
                  const std::string& unwrappedSql) {
  if (counted) {
    TLibFunctionsDatabase::getpaginateCount(req, counted->isNull() ? 0 : counted->asInt64());
    return;
  }
  TConnectionCounter counter(conn);
  TLibFunctionsDatabase::getpaginateCountOfPage(req, counter, unwrappedSql, rows, truncated);
}

db::RowsRead readRowsOnCursor(IConnection& conn, const std::string& sql, size_t ABatchRows,
                              const IConnection::TRowsReader& AReader) {
  const IDataCursorPtr cursor = conn.OpenCursor(sql);
  db::RowsRead read;
  TMemTable rows;
  while (read.rows < db::kDefaultFetchLimit &&
         cursor->Fetch(rows, std::min(std::max<size_t>(ABatchRows, 1), db::kDefaultFetchLimit - read.rows))) {
    read.rows += static_cast<size_t>(rows.RecordCount());
    AReader(rows.table());
  }
  // A cursor has no fetch limit: a data set's is kept, and so is what it
  // tells of rows left unread.
  if (read.rows == db::kDefaultFetchLimit) read.truncated = cursor->Fetch(rows, 1);
  return read;
}

TQueryFilter queryOf(const RequestRef& req) {
  if (auto* live = req.live()) return TQueryFilter(live->query);
  if (auto* copy = req.copy()) return TQueryFilter(copy->Fquery);
  return {};
}

}  // namespace ov::base_dao_detail
