#pragma once
// The table "ENTIDADE_OMBRIAL": per entity and suite system, how a sibling
// server is reached (gateway server code, or address and port).
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/database/database.h"
#include "foundation/database/runtime_vars.h"
#include "foundation/models/model_base.h"
#include "foundation/models/model_list.h"
#include "platform/web/request.h"

namespace ov {

// One row; its SQL is written by hand (no table attributes). wq_ip and
// wq_porta have no column and stay empty.
class TEntidadeOmbrial : public TModelBase {
 public:
  int32_t Fent_codigo = 0;
  int32_t Fid = 0;
  int32_t Fid_sistema = 0;
  std::string Fip;
  int32_t Fporta = 0;
  int32_t Fsrv_codigo = 0;
  std::string Fwq_ip;
  int32_t Fwq_porta = 0;
  OV_MODEL(TEntidadeOmbrial, TModelBase, OV_FIELD(Fent_codigo, "entCodigo"), OV_FIELD(Fid, "id"),
           OV_FIELD(Fid_sistema, "idSistema"), OV_FIELD(Fip, "ip"), OV_FIELD(Fporta, "porta"),
           OV_FIELD(Fsrv_codigo, "srvCodigo"), OV_FIELD(Fwq_ip, "wqIp"), OV_FIELD(Fwq_porta, "wqPorta"))
};

// The rows of a listing; TotalPage is 0 without a paging block.
class TEntidadeRerazeraList : public TModelList<TEntidadeOmbrial> {
 public:
  std::vector<std::unique_ptr<TEntidadeOmbrial>>& ConEntidadeRerazera() { return FModelArray; }
};

class TEntidadeOmbrialDAO {
 public:
  // The select every read starts from.
  static const std::string& SiblingSelect();

  explicit TEntidadeOmbrialDAO(IConnectionPtr Aconnection) : FConnection(std::move(Aconnection)) {}

  // The rows of one system for an entity (only entity -1 on a development
  // machine; every entity when AEntidade is 0 or below).
  IDataSetPtr getInfoServidor(int32_t AEntidade, int32_t AidSistema);
  // UPDATE OR INSERT matching (ENT_CODIGO, SRV_CODIGO, ID_SISTEMA); the
  // row's id is set from the database's answer.
  TEntidadeOmbrial& AppendEditRecord(TEntidadeOmbrial& AConEntidadeOmbrial, TTipoAcaoGravar ATipoAcaoGravar);
  // True when a row was deleted; a database error is raised again as a
  // plain std::runtime_error with its text.
  bool DeleteRecordById(int32_t Aid);
  // The filtered, paged listing; null when no row matches.
  std::unique_ptr<TEntidadeRerazeraList> getConEntidadeOmbrial(web::Request& Req);

 private:
  IConnectionPtr FConnection;
};

}  // namespace ov
