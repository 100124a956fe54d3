/*
 * Serves the accounting lots over HTTP: listings, a full view that joins lots, items and revenue
 * sources, and the writes. The four plain listings share one helper that opens a connection, runs
 * a DAO query and wraps the list. Insert and update share one handler, which validates the lot and
 * then writes it with its items in a single transaction; deletion treats the three levels in the
 * same manner. Exceptions caught in the handlers go to one function that logs them and answers
 * 400.
 */
#include "integrations/commercial-registry/ipc_lote_controller.h"

#include <limits>
#include <stdexcept>

#include "api/tax-registry/base_controller.h"
#include "foundation/answers/request_context.h"
#include "foundation/answers/return_envelope.h"
#include "foundation/database/connections.h"
#include "foundation/logging/logs.h"
#include "foundation/models/reflection.h"
#include "foundation/process/server_config.h"
#include "foundation/text/code_points.h"
#include "foundation/text/sql_literals.h"
#include "integrations/commercial-registry/ipc_lote_dao.h"
#include "platform/web/request.h"
#include "platform/web/response.h"
#include "server/horse.h"

namespace ov {
namespace {

constexpr const char* kFalhaLote = "Falha ao requisitar o Lote.";
constexpr const char* kFalhaItens = "Falha ao requisitar os itens do lote.";
constexpr const char* kFalhaDetalhes = "Falha ao requisitar os detalhes itens do lote.";
constexpr const char* kFalhaSalvar = "Não foi possível salvar o Lote";
constexpr const char* kFalhaExcluir = "Falha ao excluir o Lote.";
constexpr const char* kExcluido = "Lote excluído.";
constexpr const char* kNaoEncontrado = "Lote não encontrado.";
constexpr const char* kEndPointReceitas = "/api/v1/ombrial/contabil/pesquisas/receitaslote";
constexpr const char* kPeriodoDivergente =
    "Para o lote selecionado existem lançamentos em competências que divergem  da competência selecionada,  por "
    "favor verificar o lote ";

// The status is 400 whatever the cause, a bad parameter or a lost connection alike; only the log
// line depends on ShowLogs.
void falhar(web::Response& Res, const std::string& AMetodo, const char* AFalha, const std::exception& e) {
  TLibFunctions::PrintLogs(Tlogs{"[TIpcLoteController." + AMetodo + "]", std::string(e.what())},
                           ServerConfig().ShowLogs.load());
  Res.sendJson(TReturnDefault::getReturn(false, AFalha, e.what()), 400);
}

// A listing route: the list in the envelope, or 400 with the route's text.
template <class TDAO, class F>
void responderListagem(web::Request& Req, web::Response& Res, const char* AMetodo, const char* AFalha, F&& AListagem) {
  try {
    TDAO dao(TLibFunctionsDatabase::newConnection(Req));
    const auto list = AListagem(dao);
    Res.sendJson(TReturnDefault::getReturn(RequestRef(Req), true, list.get()), 200);
  } catch (const std::exception& e) {
    falhar(Res, AMetodo, AFalha, e);
  }
}

// The first source row of a rubric; false when there is none.
bool localizarRubrica(TMemTable& AReceitas, int32_t ACdRubrica) {
  // On true the table's cursor is left on the matching row, which copiarFontes then reads; a table
  // without the column counts as no match.
  const int column = AReceitas.columnIndex("CDRUBRICA");
  if (column < 0) return false;
  const std::string decimal = std::to_string(ACdRubrica);
  for (AReceitas.First(); !AReceitas.Eof(); AReceitas.Next()) {
    const Value& v = AReceitas.value(column);
    // Numbers compare by value and texts by their trimmed decimal form: for rubric 15, the number
    // 15.0 and the text " 15 " match, while the text "015" does not.
    if (v.isNumeric() ? v.asDouble() == ACdRubrica : text::trim(v.asText()) == decimal) return true;
  }
  return false;
}

// Reads the row the cursor stands on, so it must follow a localizarRubrica that answered true,
// with no cursor move in between.
void copiarFontes(const TMemTable& AReceitas, TIpcItem& AItem) {
  AItem.Ffonte = AReceitas.FieldByName("FONTE").asText();
  AItem.Ffonte1 = AReceitas.FieldByName("FONTE1").asText();
  AItem.Ffonte2 = AReceitas.FieldByName("FONTE2").asText();
  AItem.Ffonte100 = AReceitas.FieldByName("fonte100").asText();
  AItem.Frubrica = AReceitas.FieldByName("rubrica").asText();
  AItem.Freo_descricao = AReceitas.FieldByName("REODESCRICAO").asText();
  AItem.Fperc_fonte = AReceitas.FieldByName("PERCFONTE").asDouble();
  AItem.Fperc_fonte1 = AReceitas.FieldByName("PERCFONTE1").asDouble();
  AItem.Fperc_fonte2 = AReceitas.FieldByName("PERCFONTE2").asDouble();
}

// The path's lot code: a whole number, or a failure naming the text.
int32_t codigoDoCaminho(const web::Request& Req) {
  auto it = Req.params.find("id");
  const std::string text = it == Req.params.end() ? std::string() : it->second;
  int64_t id = 0;
  if (!TLibFunctions::TryParseInt64(text, id) || id < std::numeric_limits<int32_t>::min() ||
      id > std::numeric_limits<int32_t>::max())
    throw std::runtime_error("'" + text + "' is not a valid integer value");
  return static_cast<int32_t>(id);
}

// The received lot with its items; JSON nulls in the items' integer fields
// mark them as absent, as they do in the lot's own.
std::unique_ptr<TIpcLoteDetalhe> loteRecebido(const Json& ABody) {
  auto lote = TLibRtti::CreateFromJson<TIpcLoteDetalhe>(ABody);
  auto itens = ABody.find("ipcItemDetalheClassArray");
  if (itens != ABody.end() && itens->is_array()) {
    // Advances only for objects, which keeps it in step with the converted vector: in [{a}, null,
    // {b}] the second object fills position 1. If the vector is too short, at() throws and the
    // request fails.
    size_t i = 0;
    for (const Json& item : *itens) {
      if (!item.is_object()) continue;  // nulls were skipped by the conversion
      TLibRtti::FillFromJson(&lote->FipcItemDetalheClassArray.at(i++), item);
    }
  }
  return lote;
}

}  // namespace

void TIpcLoteController::Registry() {
  auto group = Horse().group(getBasePath());
  group.get("/", &doList);
  group.get("/item", &doListItem);
  group.get("/itemdetalhe", &doListItemDetalhe);
  group.get("/itemcompetencia", &doListItemCompetencia);
  group.get("/detalhe/", &doListFull);
  // Both verbs share a handler: the lot's code, not the verb, decides between insert and update.
  group.post("/", &doInsertUpdate);
  group.put("/", &doInsertUpdate);
  group.del("/:id", &doDeleteRecord);
}

void TIpcLoteController::doList(web::Request& Req, web::Response& Res) {
  responderListagem<TIpcLoteDAO>(Req, Res, "doList", kFalhaLote,
                                 [&](TIpcLoteDAO& dao) { return dao.getIpcLote(RequestRef(Req), false); });
}

void TIpcLoteController::doListItem(web::Request& Req, web::Response& Res) {
  responderListagem<TIpcItemDAO>(Req, Res, "doListItem", kFalhaItens,
                                 [&](TIpcItemDAO& dao) { return dao.getIpcItem(RequestRef(Req)); });
}

void TIpcLoteController::doListItemDetalhe(web::Request& Req, web::Response& Res) {
  responderListagem<TIpcItemDetalheDAO>(Req, Res, "doListItemDetalhe", kFalhaDetalhes, [&](TIpcItemDetalheDAO& dao) {
    return dao.getIpcItemDetalhe(RequestRef(Req));
  });
}

void TIpcLoteController::doListItemCompetencia(web::Request& Req, web::Response& Res) {
  responderListagem<TIpcItemDetalheDAO>(
      Req, Res, "doListItemCompetencia", kFalhaDetalhes,
      [&](TIpcItemDetalheDAO& dao) { return dao.getIpcItemCompetencia(RequestRef(Req)); });
}

void TIpcLoteController::doListFull(web::Request& Req, web::Response& Res) {
  try {
    const RequestRef req(Req);
    const TWqDadosCompetencia ctx = getDadosCompetencia(req);
    const std::string fontesPrevistas =
        ctx.Fexercicio >= 2023 ? " 1500.000000, 1500.1001000 e 1500.1002000 " : " 100, 101 e 102";
    IConnectionPtr conn = TLibFunctionsDatabase::newConnection(Req);
    TIpcLoteDAO loteDAO(conn);
    TIpcLoteDetalheClass wrapper;

    // Lots with items credited before the month; years before 2024 have no
    // period test, so their lots never diverge.
    if (ctx.Fexercicio > 2023) {
      // The flag true asks for the divergent lots. The first one is enough to refuse the whole
      // view, and this is settled before the revenue sources are requested.
      const auto divergentes = loteDAO.getIpcLote(req, true);
      if (divergentes && divergentes->Count() > 0 && divergentes->model(0)->Fcdlote > 0) {
        const TIpcLote& lote = *divergentes->model(0);
        throw std::runtime_error(kPeriodoDivergente + std::to_string(lote.Fcdlote) + "/" + std::to_string(lote.Fano));
      }
    }

    // The revenue sources the accounting server gives the rubrics.
    TMemTable receitas;
    TIpcConsultaContabil(conn, req, kEndPointReceitas, receitas);
    // A FONTE of "XXX" on the current row means the sources are incomplete and ends the view
    // before its lots are listed.
    if (receitas.FieldByName("FONTE").asText() == "XXX")
      throw std::runtime_error("As rubricas de impostos não possui todas as fontes previstas " + fontesPrevistas +
                               ", deve adicionar as fontes no sistema do contábil.");

    // The listing gives plain TIpcLote rows, but the view needs the nesting class derived from it;
    // the trip through JSON copies the shared fields into a new object whose items are added
    // below.
    if (const auto lotes = loteDAO.getIpcLote(req, false))
      for (int i = 0; i < lotes->Count(); ++i)
        wrapper.FipcLoteDetalheArray.push_back(
            std::move(*TLibRtti::CreateFromJson<TIpcLoteDetalhe>(TLibRtti::castObjectToJson(*lotes->model(i), false))));

    TIpcItemDAO itemDAO(conn);
    // Each pass replaces the request's query with the three keys of its lot, so work that needs
    // the caller's own parameters has to come before this loop, as both lot listings do.
    for (TIpcLoteDetalhe& lote : wrapper.FipcLoteDetalheArray) {
      // The rubric listing takes the lot from the request's query.
      TLibFunctions::clearRequest(req, trQuery);
      TLibFunctions::setRequest(req, trQuery, "cdlote", std::to_string(lote.Fcdlote));
      TLibFunctions::setRequest(req, trQuery, "tplote", std::to_string(lote.Ftplote));
      TLibFunctions::setRequest(req, trQuery, "idsistema", std::to_string(lote.Fidsistema));
      const auto itens = itemDAO.getIpcItemLote(req);
      if (!itens) continue;
      for (int i = 0; i < itens->Count(); ++i) {
        TIpcItem& item = *itens->model(i);
        // The sources must be copied before the conversion below, which takes the item as it
        // stands. A rubric without a source row leaves the item's source fields as the listing
        // gave them.
        if (localizarRubrica(receitas, item.Fcdrubrica)) copiarFontes(receitas, item);
        lote.FipcItemDetalheClassArray.push_back(
            std::move(*TLibRtti::CreateFromJson<TIpcItemDetalheClass>(TLibRtti::castObjectToJson(item, false))));
      }
    }
    Res.sendJson(TReturnDefault::getReturn(req, true, &wrapper), 200);
  } catch (const std::exception& e) {
    falhar(Res, "doListFull", kFalhaLote, e);
  }
}

// Collects errors instead of raising them, and the status follows from their count. A lot whose
// idsistema is still at its default of 0 is refused.
TReturnError TIpcLoteController::ValidateLote(const TIpcLote& ALote) {
  TReturnError result = TReturnError::New();
  try {
    if (ALote.Fidsistema < 1) result.add(&ALote, "idsistema", "O campo idsistema está em branco. Favor preenchê-lo.");
  } catch (const std::exception& e) {
    result.add(nullptr, "undefined", e.what());
  }
  result.status = result.errorCount() == 0;
  return result;
}

// Replaces the lot's items as a set: the stored ones are deleted and the received ones written, so
// an item left out of the body is gone afterwards. It opens no transaction and relies on the
// caller's, without which a failure halfway could lose the old items.
void TIpcLoteController::AppendEditItens(TIpcLoteDetalhe& ALote, const IConnectionPtr& AConnection,
                                         TTipoAcaoGravar ATipoAcaoGravar, RequestRef Req) {
  const TIpcLoteIdentidade identidade{ALote.Fidsistema, getDadosCompetencia(Req).Fexercicio, ALote.Ftplote,
                                      ALote.Fcdlote};
  TIpcItemDAO itemDAO(AConnection);
  itemDAO.DeleteRecordByIdMaster(identidade);
  for (TIpcItemDetalheClass& item : ALote.FipcItemDetalheClassArray) {
    // The keys come from the lot and the year from the request context, overriding what the body
    // gave the items; this keeps them under the identity used for the deletion.
    item.Fidsistema = ALote.Fidsistema;
    item.Fcdlote = ALote.Fcdlote;
    item.Fano = identidade.ano;
    item.Ftplote = ALote.Ftplote;
    itemDAO.AppendEditRecord(item, ATipoAcaoGravar, Req);
  }
  // Has to come last: right after the deletion above, details of items about to be rewritten would
  // lack an item too.
  TIpcItemDetalheDAO(AConnection).DeleteRecordSemItem(identidade);
}

void TIpcLoteController::doInsertUpdate(web::Request& Req, web::Response& Res) {
  IConnectionPtr conn;
  try {
    conn = TLibFunctionsDatabase::newConnection(Req);
    if (!Req.jsonBody || !Req.jsonBody->is_object()) {
      Res.sendJson(TReturnDefault::getReturn(false, kFalhaSalvar, ""), 400);
      return;
    }
    std::unique_ptr<TIpcLoteDetalhe> lote = loteRecebido(*Req.jsonBody);
    TIpcLoteDAO loteDAO(conn);
    // A PUT with cdlote 0 is therefore an insert, and a POST with cdlote 7 an update.
    const TTipoAcaoGravar modo = lote->Fcdlote <= 0 ? tpPost : tpPut;

    TReturnError validacao = ValidateLote(*lote);
    if (!validacao.status) {
      Res.sendJson(TReturnDefault::getReturn(false, validacao.error(), ""), 400);
      return;
    }
    conn->Starttransaction();
    // The lot goes first because AppendEditItens copies its code into the items, and a new lot
    // arrives with a code of 0 or less.
    loteDAO.AppendEditRecord(*lote, modo, RequestRef(Req));
    AppendEditItens(*lote, conn, modo, RequestRef(Req));
    base_controller_detail::commitOrThrow(*conn);
    // Sent after the commit, so a failed commit reaches the client as 400, not as success.
    Res.sendJson(TReturnDefault::getReturn(RequestRef(Req), true, static_cast<const TModelBase*>(lote.get())), 200);
  } catch (const std::exception& e) {
    base_controller_detail::rollBack(conn);
    falhar(Res, "doInsertUpdate", kFalhaSalvar, e);
  }
}

void TIpcLoteController::doDeleteRecord(web::Request& Req, web::Response& Res) {
  IConnectionPtr conn;
  try {
    const int32_t id = codigoDoCaminho(Req);
    conn = TLibFunctionsDatabase::newConnection(Req);
    // Every lot type of this code, of this system, in the context year.
    const TIpcLoteIdentidade identidade{kIdSistema, getDadosCompetencia(RequestRef(Req)).Fexercicio, 0, id};
    conn->Starttransaction();
    // The lot decides: when its deletion answers false, items and details are not touched and the
    // client gets a negative envelope, still with status 200.
    if (!TIpcLoteDAO(conn).DeleteRecordById(identidade)) {
      base_controller_detail::rollBack(conn);
      Res.sendJson(TReturnDefault::getReturn(false, "", kNaoEncontrado), 200);
      return;
    }
    TIpcItemDAO(conn).DeleteRecordByIdMaster(identidade);
    TIpcItemDetalheDAO(conn).DeleteRecordById(identidade);
    base_controller_detail::commitOrThrow(*conn);
    Res.sendJson(TReturnDefault::getReturn(true, kExcluido, ""), 200);
  } catch (const std::exception& e) {
    base_controller_detail::rollBack(conn);
    falhar(Res, "doDeleteRecord", kFalhaExcluir, e);
  }
}

}  // namespace ov
