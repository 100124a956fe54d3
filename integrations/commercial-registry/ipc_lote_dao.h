#pragma once
// Data access of the accounting lots, one class per table, each bound to the
// connection of one request. Every statement is written out here: listings
// are wrapped in the paging header (with the row count, so paged answers
// carry real totals) and the query-string filter of their model; writers use
// UPDATE OR INSERT ... MATCHING ... RETURNING and hand back the codes the
// database gave the row. No operation opens, commits or rolls back a
// transaction: the caller's transaction decides what survives.
//
// The listings and checks work on this server's own rows (system id 4) of
// the fiscal year of the request's context. The lot listing also asks the
// accounting server (suite system 1) which lots it has already accounted and
// leaves those out.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/database/database.h"
#include "foundation/database/runtime_vars.h"
#include "foundation/requests/request_ref.h"
#include "integrations/commercial-registry/ipc_lote.h"

namespace ov {

// This server's system id on the lot rows.
inline constexpr int32_t kIdSistema = 4;

// The lots one delete reaches: one code of one system in one year, of one
// lot type or, with tplote 0, of every type.
struct TIpcLoteIdentidade {
  int32_t idsistema = 0;
  int32_t ano = 0;
  int32_t tplote = 0;
  int32_t cdlote = 0;
  // " CDLOTE=... AND IDSISTEMA=... AND ANO=...[ AND TPLOTE=...]"
  std::string where() const;
};

class TIpcLoteDAO {
 public:
  explicit TIpcLoteDAO(IConnectionPtr Aconnection) : Fconnection(std::move(Aconnection)) {}
  // Lots in state 1 of the context year not yet accounted. From 2024 on,
  // AValida false keeps the lots with an item credited in the context month,
  // true those with an item credited in an earlier month. nullptr for no row.
  // A failure of the accounting server (an answer other than 200/201, a
  // malformed answer, a code that is not an integer) fails the listing.
  std::shared_ptr<TIpcLoteArrayList> getIpcLote(RequestRef Req, bool AValida);
  // Writes the lot (under the context year, by the context user) and sets
  // its cdlote from the database. The save mode is not used.
  TIpcLote& AppendEditRecord(TIpcLote& AIpcLote, TTipoAcaoGravar ATipoAcaoGravar, RequestRef Req);
  // Deletes the lots the identity names; true when one went.
  bool DeleteRecordById(const TIpcLoteIdentidade& ALote);

  // The lot query for a context year, month and entity, with the exclusion
  // text of the accounted lots (see getExclusao).
  static std::string getSqlLote(int32_t AAno, int32_t AMes, int32_t AEntidade, const std::string& AExclusao,
                                bool AValida);
  // The condition that leaves out the accounted lots, from the accounting
  // server's rows (columns cdlote and tplote, integers): a lot goes only when
  // its code and its type were answered together. Empty for no row; a code
  // or type that is not an integer raises.
  static std::string getExclusao(TMemTable& ALotes);
  static std::string getSqlAppendEdit(const TIpcLote& AIpcLote, int32_t AAno, int32_t AUsuario);

 private:
  IConnectionPtr Fconnection;
};

class TIpcItemDAO {
 public:
  explicit TIpcItemDAO(IConnectionPtr Aconnection) : Fconnection(std::move(Aconnection)) {}
  // Items of the context year under lots in state 1.
  std::shared_ptr<TIpcItemArrayList> getIpcItem(RequestRef Req);
  // Writes the item under its lot's identity (its idsistema, cdlote and
  // tplote; the context year) and sets cdlote and cditem from the database.
  TIpcItem& AppendEditRecord(TIpcItem& AIpcItem, TTipoAcaoGravar ATipoAcaoGravar, RequestRef Req);
  // The distinct rubric rows of type-3 lots of the context year and entity,
  // narrowed by the request's query filter.
  std::shared_ptr<TIpcItemArrayList> getIpcItemLote(RequestRef Req);
  // Deletes the items whose CDITEM is Aid.
  bool DeleteRecordById(int32_t Aid);
  // Deletes the items of the lots the identity names.
  bool DeleteRecordByIdMaster(const TIpcLoteIdentidade& ALote);
  // Number of items and sum of their instalment values of one lot of this
  // system (0 without items).
  int32_t verificaLoteQTDTotal(int32_t Atplote, int32_t Acdlote, int32_t Aexe_ano);
  double verificaLoteTotal(int32_t Atplote, int32_t Acdlote, int32_t Aexe_ano);

  static std::string getSqlAppendEdit(const TIpcItem& AIpcItem, int32_t AAno);

 private:
  IConnectionPtr Fconnection;
};

class TIpcItemDetalheDAO {
 public:
  explicit TIpcItemDetalheDAO(IConnectionPtr Aconnection) : Fconnection(std::move(Aconnection)) {}
  // Details of the context year under lots in state 1.
  std::shared_ptr<TIpcItemDetalheArrayList> getIpcItemDetalhe(RequestRef Req);
  // Writes the detail (system 4, the context year) and sets cdlote,
  // cditemdetalhe and cditem from the database.
  TIpcItemDetalhe& AppendEditRecord(TIpcItemDetalhe& AIpcItemDetalhe, TTipoAcaoGravar ATipoAcaoGravar,
                                    RequestRef Req);
  // Deletes the details under the lots the identity names.
  bool DeleteRecordById(const TIpcLoteIdentidade& ALote);
  // Deletes the details under the lots the identity names whose item is no
  // longer stored.
  bool DeleteRecordSemItem(const TIpcLoteIdentidade& ALote);
  // Per lot of the context year, the number of distinct credit months of
  // its items (in competencia, with cdlote and tplote).
  std::shared_ptr<TIpcItemDetalheArrayList> getIpcItemCompetencia(RequestRef Req);

 private:
  IConnectionPtr Fconnection;
};

// A GET to the accounting server (the sibling of suite system 1) with the
// context year, month and entity as headers, its "data" rows loaded into
// ARows; an answer other than 200/201 or one that is no JSON object raises.
void TIpcConsultaContabil(const IConnectionPtr& AConnection, RequestRef Req, const std::string& AEndPoint,
                          TMemTable& ARows);

}  // namespace ov
