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

std::map<std::string, std::vector<std::vector<std::string>>> ConnectionCounter::uniqueKeys(
    const std::vector<std::string>& ATables) {
  // Names of unquoted identifiers only: they reach the text as literals.
  std::string names;
  for (const std::string& t : ATables) {
    if (t.empty() || t.size() > 63 ||
        t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_$") != std::string::npos)
      continue;
    names += (names.empty() ? "'" : ", '") + t + "'";
  }
  std::map<std::string, std::vector<std::vector<std::string>>> keys;
  if (names.empty()) return keys;
  auto ds = c_.GetDataSet(
      "SELECT TRIM(I.RDB$RELATION_NAME) AS TABELA, TRIM(I.RDB$INDEX_NAME) AS INDICE, "
      "TRIM(S.RDB$FIELD_NAME) AS COLUNA FROM RDB$INDICES I "
      "JOIN RDB$INDEX_SEGMENTS S ON (S.RDB$INDEX_NAME = I.RDB$INDEX_NAME) "
      "WHERE I.RDB$UNIQUE_FLAG = 1 AND COALESCE(I.RDB$INDEX_INACTIVE, 0) = 0 AND I.RDB$EXPRESSION_BLR IS NULL "
      "AND I.RDB$RELATION_NAME IN (" + names + ") ORDER BY 1, 2",
      true);
  std::string table, index;
  for (TMemTable& rows = ds->DataSet(); !rows.Eof(); rows.Next()) {
    const std::string t = rows.FieldByName("TABELA").asText(), i = rows.FieldByName("INDICE").asText();
    if (t != table || i != index) keys[t].emplace_back();
    table = t;
    index = i;
    keys[t].back().push_back(rows.FieldByName("COLUNA").asText());
  }
  return keys;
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
