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
  if (const Value* total = rows.FindField("QTD_REGISTROS")) {
    TLibFunctionsDatabase::getpaginateCount(req, total->isNull() ? 0 : total->asInt64());
    return;
  }
  TConnectionCounter counter(conn);
  TLibFunctionsDatabase::getpaginateCountOfPage(req, counter, unwrappedSql, rows.RecordCount(),
                                                rows.table().truncated());
}

TQueryFilter queryOf(const RequestRef& req) {
  if (auto* live = req.live()) return TQueryFilter(live->query);
  if (auto* copy = req.copy()) return TQueryFilter(copy->Fquery);
  return {};
}

}  // namespace ov::base_dao_detail
