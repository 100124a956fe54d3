/*
 * Reads, saves, deletes and pages the rows of ENTIDADE_OMBRIAL, which hold an IP and port per
 * entity, server and system. Both reads wrap the same inner select under the alias TMP, so their
 * conditions apply to its columns. Saving identifies a row by its three codes, deleting by its ID.
 */
#include "server/entidade_ombrial.h"

#include <optional>
#include <stdexcept>

#include "foundation/models/filter_language.h"
#include "foundation/models/paging.h"
#include "foundation/models/row_filling.h"
#include "foundation/process/server_config.h"
#include "foundation/text/sql_literals.h"

namespace ov {

const std::string& TEntidadeOmbrialDAO::SiblingSelect() {
  static const std::string s =
      " (SELECT "
      "       CEH.ID "
      "     , CEH.ENT_CODIGO "
      "     , CEH.SRV_CODIGO "
      "     , CEH.ID_SISTEMA "
      "     , CEH.IP "
      "     , CEH.PORTA "
      "   FROM ENTIDADE_OMBRIAL CEH) ";
  return s;
}

IDataSetPtr TEntidadeOmbrialDAO::getInfoServidor(int32_t AEntidade, int32_t AidSistema) {
  const bool development = ServerConfig().DevelopmentMachine.load();
  // On a development machine the requested entity is replaced by -1, whatever the caller passed.
  if (development) AEntidade = -1;
  std::string sql = " SELECT  TMP.* FROM ";
  sql += SiblingSelect();
  sql += " AS TMP  WHERE ID_SISTEMA= ";
  sql += std::to_string(AidSistema);
  // The development test is needed because -1 would fail the second condition and drop the filter.
  // Elsewhere an entity of 0 or less leaves it out, so the rows of all entities for that system
  // come back.
  if (development || AEntidade > 0) {
    sql += "   AND ENT_CODIGO = ";
    sql += std::to_string(AEntidade);
  }
  sql += "   ORDER BY ID_SISTEMA   ";
  return FConnection->GetDataSet(sql, true);
}

TEntidadeOmbrial& TEntidadeOmbrialDAO::AppendEditRecord(TEntidadeOmbrial& A, TTipoAcaoGravar) {
  std::string sql =
      " UPDATE OR INSERT INTO ENTIDADE_OMBRIAL ( "
      "     ENT_CODIGO, "
      "     SRV_CODIGO, "
      "     ID_SISTEMA, "
      "     IP, "
      "     PORTA) "
      " VALUES ( ";
  for (const std::string& value : {std::to_string(A.Fent_codigo), std::to_string(A.Fsrv_codigo),
                                   std::to_string(A.Fid_sistema), TLibFunctions::StringToFBValue(A.Fip, "")}) {
    sql += value;
    sql += ", ";
  }
  // The port is added outside the loop because the last value takes no comma.
  sql += std::to_string(A.Fporta);
  sql +=
      ") "
      " MATCHING ( "
      "     ENT_CODIGO, "
      "     SRV_CODIGO, "
      "     ID_SISTEMA) "
      " RETURNING "
      "     ID   ";
  // Runs as a query because RETURNING yields a row. If the three codes already exist, IP and port
  // are overwritten, otherwise a row is inserted; either way A.Fid receives the returned ID.
  auto ds = FConnection->GetDataSet(sql, true);
  auto& rows = ds->DataSet();
  if (!rows.IsEmpty()) A.Fid = rows.FieldByName("ID").asInt();
  return A;
}

bool TEntidadeOmbrialDAO::DeleteRecordById(int32_t Aid) {
  try {
    // False means that no row had this ID.
    return FConnection->ExecuteSql(" DELETE FROM ENTIDADE_OMBRIAL WHERE ID=" + std::to_string(Aid)) > 0;
  } catch (const std::exception& e) {
    throw std::runtime_error(e.what());
  }
}

std::unique_ptr<TEntidadeRerazeraList> TEntidadeOmbrialDAO::getConEntidadeOmbrial(web::Request& Req) {
  const RequestRef req(Req);
  const TQueryFilter query(Req.query);
  const std::string filter = TLibFunctionsDatabase::getFilter(TEntidadeOmbrial::classInfo(), &query, true);
  std::string from = " TMP.* FROM " + SiblingSelect() + " AS TMP ";
  if (!filter.empty()) from += " WHERE " + filter;
  IDataSetPtr ds;
  {
    // The page and its count read one snapshot.
    std::optional<TReadSnapshot> snapshot;
    if (getPaginate(req).Fpaginate) snapshot.emplace(*FConnection);
    ds = FConnection->GetDataSet(" SELECT " + TLibFunctionsDatabase::getpaginateHeader(req, false, false) + from, true);
    // An empty result gives a null pointer, not an empty list, and skips the count; callers must
    // test for it.
    if (ds->DataSet().IsEmpty()) return nullptr;
    TConnectionCounter counter(*FConnection);
    // The count reuses the same from text, filter included, so the total belongs to the rows being
    // paged.
    TLibFunctionsDatabase::getpaginateCountOfPage(req, counter, " SELECT" + from, ds->DataSet().RecordCount(),
                                                  ds->DataSet().table().truncated());
  }
  auto& rows = ds->DataSet();
  auto list = std::make_unique<TEntidadeRerazeraList>();
  rows.First();
  TDAOFunctions::FillArray(list->ConEntidadeRerazera(), rows);
  return list;
}

}  // namespace ov
