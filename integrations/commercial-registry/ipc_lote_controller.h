#pragma once
// The accounting lot routes under "api/v1/ombrial/vorla/ipc/lote/": the
// listings of lots, items, detail lines and credit months per lot; the full
// view of the lots to be accounted, each item with the revenue sources that
// the accounting server gives its rubric; the save of one lot with its items
// (POST and PUT alike); and the delete of a lot with its items and details.
// Every handler works on a connection of the caller's own and answers in the
// return envelope; failures answer 400.
#include <string>

#include "foundation/database/database.h"
#include "foundation/database/runtime_vars.h"
#include "foundation/models/model_base.h"
#include "foundation/requests/request_ref.h"
#include "integrations/commercial-registry/ipc_lote.h"

namespace ov {

namespace web {
class Request;
class Response;
}  // namespace web

class TIpcLoteController {
 public:
  static std::string getBasePath() { return "api/v1/ombrial/vorla/ipc/lote/"; }
  static void Registry();

  static void doList(web::Request& Req, web::Response& Res);
  static void doListItem(web::Request& Req, web::Response& Res);
  static void doListItemDetalhe(web::Request& Req, web::Response& Res);
  static void doListItemCompetencia(web::Request& Req, web::Response& Res);
  static void doListFull(web::Request& Req, web::Response& Res);
  static void doInsertUpdate(web::Request& Req, web::Response& Res);
  static void doDeleteRecord(web::Request& Req, web::Response& Res);

  // The received lot: "idsistema" below 1 is an error; a "cdlote" of 0 or
  // less is a new lot.
  static TReturnError ValidateLote(const TIpcLote& ALote);
  // Replaces the stored items of the lot (its system, the context year, its
  // type and code) by the lot's items, written under the lot's identity, and
  // removes the detail lines of the items it drops.
  static void AppendEditItens(TIpcLoteDetalhe& ALote, const IConnectionPtr& AConnection,
                              TTipoAcaoGravar ATipoAcaoGravar, RequestRef Req);
};

}  // namespace ov
