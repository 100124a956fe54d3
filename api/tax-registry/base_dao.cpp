#include "api/tax-registry/base_dao.h"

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

TQueryFilter queryOf(const RequestRef& req) {
  if (auto* live = req.live()) return TQueryFilter(live->query);
  if (auto* copy = req.copy()) return TQueryFilter(copy->Fquery);
  return {};
}

}  // namespace ov::base_dao_detail
