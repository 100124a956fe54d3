#include "api/tax-registry/base_dao.h"

namespace ov::base_dao_detail {

int64_t ConnectionCounter::countQuery(const std::string& sql) {
  auto ds = c_.GetDataSet(sql, true);
  const TMemTable& t = ds->DataSet();
  if (t.IsEmpty()) return 0;
  const Value* v = t.FindField("QTD");
  return v && !v->isNull() ? v->asInt64() : 0;
}

int64_t ConnectionCounter::rowCount(const std::string& sql) {
  return c_.GetDataSet(sql, true)->DataSet().RecordCount();
}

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
  ConnectionCounter counter(conn);
  TLibFunctionsDatabase::getpaginateCountOfPage(req, counter, unwrappedSql, rows.RecordCount(),
                                                rows.table().truncated());
}

TQueryFilter queryOf(const RequestRef& req) {
  if (auto* live = req.live()) return TQueryFilter(live->query);
  if (auto* copy = req.copy()) return TQueryFilter(copy->Fquery);
  return {};
}

}  // namespace ov::base_dao_detail
