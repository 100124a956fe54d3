/*
 * Stores requests as rows of TBL_PROTOCOLO_REQUISICOES and tells their users about changes.
 * initializeProtocol stamps the user, attaches a snapshot of the request and saves a new row;
 * UpdateProtocol saves a record again and lets PushProtocol send it as a socket message. Both save
 * through AppendEditRecord, which ends in Save, where an empty Fid means a new row. The routes
 * doList, doStart and doPost work on rows bound to the user named by the caller's token.
 */
#include "server/request_protocol.h"

#include <stdexcept>

#include "foundation/answers/request_context.h"
#include "foundation/answers/return_envelope.h"
#include "foundation/database/connections.h"
#include "foundation/logging/logs.h"
#include "foundation/logging/redact.h"
#include "foundation/models/filter_language.h"
#include "foundation/models/paging.h"
#include "foundation/models/reflection.h"
#include "foundation/process/server_config.h"
#include "foundation/text/jose.h"
#include "foundation/text/sql_literals.h"
#include "platform/core/ascii.h"
#include "platform/core/guid.h"
#include "platform/core/json_limits.h"

namespace ov {
namespace {

constexpr const char* kTokenColumnOnCreate =
    "EXECUTE PROCEDURE CRIA_CAMPOS_TABELA('TBL_PROTOCOLO_REQUISICOES','TOKEN','DM_VC00500')";
constexpr const char* kTokenColumnOnSave =
    "EXECUTE PROCEDURE CRIA_CAMPOS_TABELA('TBL_PROTOCOLO_REQUISICOES','TOKEN','DM_BLOB_TXT04096') ";

Json mapJson(const TRequestValue& m) {
  Json j = Json::object();
  for (const auto& [k, v] : m) j[k] = v;
  return j;
}

TRequestValue mapFrom(const Json& j) {
  TRequestValue m;
  if (!j.is_object()) return m;
  // Strings are taken bare and other values as their JSON text: 5 becomes "5" and null becomes
  // "null".
  for (const auto& [k, v] : j.items()) m[k] = v.is_string() ? v.get<std::string>() : v.dump();
  return m;
}

std::string textMember(const Json& j, const char* key) {
  auto it = j.find(key);
  // Unlike mapFrom, a null here gives empty text, the same as a missing member.
  if (it == j.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string withoutGuidMarks(std::string id) {
  // "{AB-12}" becomes "AB12". An id already in that form passes unchanged, so Save can apply this
  // to new and existing ids alike.
  std::erase_if(id, [](char c) { return c == '{' || c == '}' || c == '-'; });
  return id;
}

// The row keeps a digest of the Authorization value, never the value.
std::string tokenDigest(const std::string& AToken) {
  const std::string t = trimAscii(AToken);
  // A blank value stays blank instead of turning into the digest of an empty text, so a row
  // started without a token can be told apart.
  return t.empty() ? std::string() : jose::toHex(jose::sha256(t));
}

std::string dateLiteral(const std::string& text) { return TLibFunctions::DateToFBDate(trimAscii(text), true, true); }

std::string columnText(const TMemTable& t, const char* name) {
  const Value* v = t.FindField(name);
  return v ? v->asText() : std::string();
}

int32_t columnInt(const TMemTable& t, const char* name) {
  const Value* v = t.FindField(name);
  // A missing column, a NULL and a text that is no number all read as 0, so the caller cannot tell
  // them apart.
  if (!v || v->isNull()) return 0;
  return static_cast<int32_t>(parseInteger(v->asText()).value_or(0));
}

// The record of the current row of the protocol select.
std::unique_ptr<TTblProtocoloRequisicoes> rowRecord(const TMemTable& t) {
  auto r = std::make_unique<TTblProtocoloRequisicoes>();
  r->Fid = columnText(t, "ID");
  r->Fdata_inicio = columnText(t, "DATA_INICIO");
  r->Fdata_fim = columnText(t, "DATA_FIM");
  r->Fstatus = columnInt(t, "STATUS");
  r->Ftipo_requisicao = columnInt(t, "TIPO_REQUISICAO");
  r->Fuser_id = columnInt(t, "USER_ID");
  r->Fuser_name = columnText(t, "USER_NAME");
  r->Fresponse_content = columnText(t, "RESPONSE_CONTENT");
  r->Fchecked = columnInt(t, "CHECKED");
  r->FToken = columnText(t, "TOKEN");  // a digest: no use as a token
  return r;
}

// The rows a request may see: those its token's user started.
std::string ownRows(const RequestRef& req) {
  return "USER_NAME = " + TLibFunctions::QuotedStr(getDadosCompetencia(req).Fuser);
}

// A protocol row belongs to the user its request's token names.
void stampUser(TTblProtocoloRequisicoes& r, const RequestRef& req) {
  const TWqDadosCompetencia who = getDadosCompetencia(req);
  r.Fuser_id = who.Fidusuario;
  r.Fuser_name = who.Fuser;
}

}  // namespace

Json TTblProtocoloRequisicoessList::ToJson() const {
  Json rows = Json::array();
  // A null entry keeps its place in the array as JSON null.
  for (const auto& r : FProtocoloRequisicoes) rows.push_back(r ? r->ToJson() : Json(nullptr));
  return Json{{"protocoloRequisicoes", std::move(rows)}};
}

std::string TTblProtocoloRequisicoes::RequestContentJson() const {
  Json j = Json::object();
  // initializeProtocol fills FRequestSnapshot, while GetProtocol fills FContent from the stored
  // row; the snapshot wins when both exist. With neither, the result is empty text and not "{}".
  if (FRequestSnapshot) {
    const TRequestContent& c = *FRequestSnapshot;
    j["params"] = mapJson(c.Fparams);
    j["body"] = c.Fbody;
    j["header"] = mapJson(c.Fheader);
    j["query"] = mapJson(c.Fquery);
    j["freeHashCode"] = c.FFreeHashCode;
    j["pathInfo"] = c.FPathInfo;
    j["clienteIP"] = c.FClienteIP;
    j["rota"] = c.FRota;
    j["method"] = c.FMethod;
  } else if (FContent) {
    j["params"] = mapJson(FContent->Fparams);
    j["body"] = FContent->Fbody;
    j["header"] = mapJson(FContent->Fheader);
    j["query"] = mapJson(FContent->Fquery);
    j["pathInfo"] = FContent->FpathInfo;
  } else {
    return {};
  }
  // Stored rows never carry the caller's token or passwords.
  redactJson(j);
  return j.dump();
}

std::unique_ptr<TContent> ContentFromJson(const std::string& AJson) {
  // Reads back what RequestContentJson wrote, but only the five members TContent receives here;
  // "rota", "method" and the others are passed over. Text that is no JSON object gives null.
  Json j = parseJsonLimited(AJson);
  if (!j.is_object()) return nullptr;
  auto c = std::make_unique<TContent>();
  // value() falls back only when the member is missing; a member that is null or no object gets
  // its empty map from mapFrom.
  c->Fparams = mapFrom(j.value("params", Json::object()));
  c->Fbody = textMember(j, "body");
  c->Fheader = mapFrom(j.value("header", Json::object()));
  c->Fquery = mapFrom(j.value("query", Json::object()));
  c->FpathInfo = textMember(j, "pathInfo");
  return c;
}

// ---------------------------------------------------------------------------
// TStatusProtocolDAO

TStatusProtocolDAO::TStatusProtocolDAO(IConnectionPtr Aconnection) : FConnection(std::move(Aconnection)) {
  // Runs each time a DAO is built, on a connection obtained here and not on Aconnection, which may
  // have a transaction open, as in doPost. A failure is only logged, and the DAO is still usable.
  try {
    IConnectionPtr system = TLibFunctionsDatabase::newConnection();
    system->ExecuteSql(kTokenColumnOnCreate);
  } catch (const std::exception& e) {
    TLibFunctions::PrintLogs(Tlogs{std::string(e.what())}, true);
  }
}

// The four columns under ANew (start date, user id, user name, token) must appear under the same
// flag, and in the same order, in the column list and in the values. An update leaves them out, so
// later saves cannot change who started a row or when.
std::string TStatusProtocolDAO::UpsertSql(const TTblProtocoloRequisicoes& r, bool ANew) {
  std::string s;
  s += " UPDATE OR INSERT INTO TBL_PROTOCOLO_REQUISICOES ( ";
  s += "     ID, ";
  if (ANew) s += "     DATA_INICIO, ";
  s += "     DATA_FIM, ";
  s += "     STATUS, ";
  s += "     TIPO_REQUISICAO, ";
  if (ANew) s += "     USER_ID, ";
  if (ANew) s += "     USER_NAME, ";
  if (ANew) s += "     TOKEN, ";
  s += "     CHECKED) ";
  s += " VALUES ( ";
  s += TLibFunctions::QuotedStr(trimAscii(r.Fid)) + ", ";
  // Without a start date the database's own clock is used; RETURNING brings the chosen time back
  // to Save.
  if (ANew) s += (trimAscii(r.Fdata_inicio).empty() ? std::string("current_timestamp") : dateLiteral(r.Fdata_inicio)) + ", ";
  // A blank end date writes null, so saving a record without one clears an end date stored
  // earlier.
  s += (trimAscii(r.Fdata_fim).empty() ? std::string(" null ") : dateLiteral(r.Fdata_fim)) + ", ";
  s += std::to_string(r.Fstatus) + ", ";
  s += std::to_string(r.Ftipo_requisicao) + ", ";
  if (ANew) {
    s += std::to_string(r.Fuser_id) + ", ";
    s += TLibFunctions::QuotedStr(trimAscii(r.Fuser_name)) + ", ";
    // Only the digest reaches the row. The record in memory keeps the raw token, which
    // PushProtocol may still need to find the user.
    s += TLibFunctions::QuotedStr(tokenDigest(r.FToken)) + ",";
  }
  s += std::to_string(r.Fchecked) + ") ";
  // An id that matches no row leads to an insert even when ANew is false; the start date, user and
  // token columns then get their defaults.
  s += " MATCHING ( ";
  s += "     ID) ";
  s += " RETURNING ";
  s += "     ID, ";
  s += "     DATA_INICIO,";
  s += "     DATA_FIM ";
  return s;
}

// Ends right after the table name so that callers can append their own WHERE. rowRecord reads
// these columns by name, except REQUEST_CONTENT, which GetProtocol reads itself; a column dropped
// here would read there as empty or 0.
std::string TStatusProtocolDAO::ProtocolSelect() {
  return std::string(" SELECT ") + "       ID " + "     , DATA_INICIO " + "     , DATA_FIM " + "     , STATUS " +
         "     , TIPO_REQUISICAO " + "     , USER_ID " + "     , USER_NAME " + "     , REQUEST_CONTENT " +
         "     , RESPONSE_CONTENT " + "     , CHECKED " + "     , TOKEN " + "  FROM TBL_PROTOCOLO_REQUISICOES   ";
}

TTblProtocoloRequisicoes& TStatusProtocolDAO::AppendEditRecord(TTblProtocoloRequisicoes& r) {
  try {
    FConnection->ExecuteSql(kTokenColumnOnSave);
  } catch (const std::exception&) {
    // The column exists or cannot be added; the save below tells.
  }
  return Save(*FConnection, r);
}

TTblProtocoloRequisicoes& TStatusProtocolDAO::Save(IConnection& AConnection, TTblProtocoloRequisicoes& r) {
  // Must be taken before Fid is filled below, since it later decides which columns are written and
  // whether the request content is stored.
  const bool isNew = trimAscii(r.Fid).empty();
  if (isNew) {
    // A new row starts as kProtocolNew, whatever status the caller had set.
    r.Fstatus = kProtocolNew;
    r.Fid = newGuidText();
  }
  r.Fid = withoutGuidMarks(r.Fid);

  // The row and its content change together: a reader never sees a final
  // status without its result.
  db::Attachment& att = AConnection.connection();
  // When the caller has a transaction open, as doPost does, Save joins it and leaves commit and
  // rollback to the caller. Otherwise it opens and ends its own.
  const bool ownTransaction = !att.inTransaction();
  if (ownTransaction) att.startTransaction();
  try {
    IDataSetPtr ds = AConnection.GetDataSet(UpsertSql(r, isNew), true);
    TMemTable& t = ds->DataSet();
    if (!t.IsEmpty()) {
      t.First();
      // The record takes over the values the database answered, so the caller also sees a start
      // date that current_timestamp supplied.
      r.Fid = columnText(t, "ID");
      r.Fdata_inicio = columnText(t, "DATA_INICIO");
      r.Fdata_fim = columnText(t, "DATA_FIM");

      const std::string where = "  WHERE ID =  " + TLibFunctions::QuotedStr(r.Fid);
      // REQUEST_CONTENT is written with the first save only, so a later save of a record that
      // carries no request leaves the stored one intact. Both texts go as bound parameters and
      // need no quoting.
      if (isNew) {
        AConnection.ExecuteSql(" update   " + std::string("  TBL_PROTOCOLO_REQUISICOES  ") +
                                    " set REQUEST_CONTENT = :REQUEST_CONTENT " +
                                    " , response_content = :response_content " + where,
                                {Value(trimAscii(r.RequestContentJson())), Value(trimAscii(r.Fresponse_content))});
      } else {
        // The response is rewritten on each save: a record whose Fresponse_content is empty clears
        // the stored result, so load the row first when the result must stay.
        AConnection.ExecuteSql(" update   " + std::string("  TBL_PROTOCOLO_REQUISICOES  ") +
                                    " set response_content = :response_content " + where,
                                {Value(trimAscii(r.Fresponse_content))});
      }
    }
    if (ownTransaction) att.commit();
  } catch (...) {
    if (ownTransaction && att.inTransaction()) {
      // An error of the rollback is swallowed so that the one that caused it reaches the caller.
      try {
        att.rollback();
      } catch (...) {
      }
    }
    throw;
  }
  return r;
}

std::unique_ptr<TTblProtocoloRequisicoes> TStatusProtocolDAO::GetProtocol(const std::string& Aid) {
  // Looks the row up by id alone, so a caller acting for a user has to compare Fuser_name, as
  // doPost does. Aid is compared as given and must have the stored form, without braces and
  // dashes.
  IDataSetPtr ds = FConnection->GetDataSet(ProtocolSelect() + " WHERE ID = " + TLibFunctions::QuotedStr(Aid), true);
  TMemTable& t = ds->DataSet();
  if (t.IsEmpty()) return nullptr;
  t.First();
  auto r = rowRecord(t);
  const std::string content = columnText(t, "REQUEST_CONTENT");
  if (!content.empty()) r->FContent = ContentFromJson(content);
  return r;
}

std::unique_ptr<TTblProtocoloRequisicoessList> TStatusProtocolDAO::getStatusProtcol(web::Request& Req) {
  const RequestRef req(Req);
  auto param = Req.params.find("protocolo");
  const std::string p = param == Req.params.end() ? std::string() : trimAscii(param->second);
  const TQueryFilter query(Req.query);
  const TModelInfo& info = TTblProtocoloRequisicoes::classInfo();
  const std::string own = ownRows(req);
  // Without a protocol in the path this reads "ID=ID", which holds for each row that has an id, so
  // the conditions after it can be joined with AND in both cases.
  std::string sql = ProtocolSelect() + " WHERE ID=" + (p.empty() ? std::string("ID ") : TLibFunctions::QuotedStr(p));
  sql += " AND " + own;
  const std::string filter = TLibFunctionsDatabase::getFilter(info, &query, true);
  if (!filter.empty()) sql += " AND " + filter;
  IDataSetPtr ds = FConnection->GetDataSet(sql, true);
  TMemTable& t = ds->DataSet();
  // No rows means null, before any count is made; doList then answers with success and a null
  // record.
  if (t.IsEmpty()) return nullptr;

  // The totals count the same rows; the ordering has no place in a count.
  const std::string conditions = TLibFunctionsDatabase::getFilter(info, &query, false);
  TConnectionCounter counter(*FConnection);
  TLibFunctionsDatabase::getpaginateCount(req, counter, "ID", "TBL_PROTOCOLO_REQUISICOES ",
                                          conditions.empty() ? own : own + " AND " + conditions);
  TTblProtocoloRequisicoessList::TTblProtocoloRequisicoess rows;
  for (t.First(); !t.Eof(); t.Next()) rows.push_back(rowRecord(t));
  auto list = std::make_unique<TTblProtocoloRequisicoessList>();
  list->SetProtocoloRequisicoes(std::move(rows));
  return list;
}

// ---------------------------------------------------------------------------
// TProtocolRequestController

namespace TProtocolRequestController {

std::unique_ptr<TTblProtocoloRequisicoes> initializeProtocol(web::Request& req, IConnectionPtr) {
  auto r = std::make_unique<TTblProtocoloRequisicoes>();
  stampUser(*r, RequestRef(req));
  // The raw header value: UpsertSql hashes it when the row is saved.
  r->FToken = req.header("authorization");
  r->FRequestSnapshot = newRequestContent(&req, true);
  // The snapshot was made from the address of req, while the returned record can live longer than
  // req.
  r->FRequestSnapshot->DetachRequest();
  TStatusProtocolDAO dao(TLibFunctionsDatabase::newConnection(req));
  dao.AppendEditRecord(*r);
  return r;
}

std::unique_ptr<TTblProtocoloRequisicoes> initializeProtocol(std::unique_ptr<TRequestContent> req, IConnectionPtr) {
  auto r = std::make_unique<TTblProtocoloRequisicoes>();
  // The connection and the user are taken from req before it is moved into the record below. With
  // a null req the default connection is used and no user is stamped.
  IConnectionPtr conn = req ? TLibFunctionsDatabase::newConnection(*req) : TLibFunctionsDatabase::newConnection();
  if (req) stampUser(*r, RequestRef(*req));
  r->FRequestSnapshot = std::move(req);
  TStatusProtocolDAO dao(conn);
  dao.AppendEditRecord(*r);
  return r;
}

Json ProtocolMessage(RequestRef req, const TTblProtocoloRequisicoes& p, const std::string& AToken,
                     TtypeProcesso AtypeProcesso, TtypeMessage AtypeMessage, bool ASaveMensage) {
  const TWebSocketMessage::TMessageUser user = TWebSocketMessage::MessageUserOf(AToken);
  const int32_t entity = getDadosCompetencia(req).Fentidade;
  std::string prefixUser, alias;
  TLibFunctions::getRequest(req, trHeader, "prefix-user", prefixUser);
  TLibFunctions::getRequest(req, trHeader, "alias", alias);

  Json m = Json::object();
  m["typeMessage"] = std::to_string(static_cast<int32_t>(AtypeMessage));
  m["variant"] = std::to_string(p.Fstatus);
  m["typeProcess"] = std::to_string(static_cast<int32_t>(AtypeProcesso));
  // An entity of 0 or less is left out of the message instead of being sent as a number.
  if (entity > 0) m["internalEntity"] = std::to_string(entity);
  m["sendTo"] = user.User;
  m["sistema"] = std::to_string(user.InternalSystem);
  // These three process types set "armazena" even when ASaveMensage is false; for the others the
  // key is absent unless the caller asks for it.
  if (ASaveMensage || AtypeProcesso == TtypeProcesso::tpFile || AtypeProcesso == TtypeProcesso::tpCallReport ||
      AtypeProcesso == TtypeProcesso::tpCallBack)
    m["armazena"] = true;
  m["prefix-user"] = prefixUser;
  m["alias"] = alias;
  m["message"] = TReturnDefault::getReturn(true, p.ToJson().dump());
  return m;
}

bool UpdateProtocol(RequestRef req, TTblProtocoloRequisicoes& AProtocol, IConnectionPtr AConnection,
                    TtypeProcesso AtypeProcesso, TtypeMessage AtypeMessage, bool ASaveMensage) {
  if (!AConnection) AConnection = TLibFunctionsDatabase::newConnection();
  // The save comes first: if it throws, nothing is pushed, while a failed push is logged inside
  // PushProtocol and leaves the save as it is.
  TStatusProtocolDAO(AConnection).AppendEditRecord(AProtocol);
  PushProtocol(req, AProtocol, AtypeProcesso, AtypeMessage, ASaveMensage);
  return true;
}

void PushProtocol(RequestRef req, const TTblProtocoloRequisicoes& AProtocol, TtypeProcesso AtypeProcesso,
                  TtypeMessage AtypeMessage, bool ASaveMensage) {
  std::string body;
  if (req.live()) body = req.live()->body;
  else if (req.copy()) body = req.copy()->Fbody;
  // The quoted name anywhere in the body is enough, in any letter case and with any value:
  // {"ignoreSocket":false} also stops the message.
  if (lowerAscii(body).find("\"ignoresocket\"") != std::string::npos) return;

  try {
    // A copy names its user through its own token; a live request through
    // the token the protocol was started with.
    std::string token;
    if (req.copy()) token = getDadosCompetencia(req).Ftoken;
    // Covers a live request, for which token is still empty, and a copy whose context has none.
    if (trimAscii(token).empty()) token = AProtocol.FToken;
    const Json message = ProtocolMessage(req, AProtocol, token, AtypeProcesso, AtypeMessage, ASaveMensage);
    // A refused message is turned into an exception so that it is logged by the same handler as
    // the other failures. None of them reaches the caller.
    if (!TWebSocketMessage::doWsMessage(message.dump()))
      throw std::runtime_error("fila de mensagens cheia");
  } catch (const std::exception& e) {
    TLibFunctions::PrintLogs(Tlogs{"UpdateProtocol-wqSocket.SendMessage", std::string(e.what())}, true);
  }
}

std::unique_ptr<TTblProtocoloRequisicoes> GetProtocol(const std::string& AID, IConnectionPtr AConnection) {
  if (!AConnection) AConnection = TLibFunctionsDatabase::newConnection();
  return TStatusProtocolDAO(AConnection).GetProtocol(AID);
}

namespace {

void failed(web::Response& res, const char* label, const std::string& data, const std::string& error) {
  TLibFunctions::PrintLogs(Tlogs{label, error}, ServerConfig().ShowLogs.load());
  res.sendJson(TReturnDefault::getReturn(false, data, error), 400);
}

constexpr const char* kPostFailed = "Não foi possível atualizar o Status do Protocolo";

}  // namespace

void Regitry(web::App& app) {
  auto group = app.group("api/v1/ombrial/");
  group.get("statusprotocol", doList);
  // Stands ahead of ":protocolo", whose pattern also fits the word "start".
  group.get("statusprotocol/start", doStart);
  group.get("statusprotocol/:protocolo", doList);
  group.post("statusprotocol/", doPost);
}

void doList(web::Request& req, web::Response& res) {
  try {
    TStatusProtocolDAO dao(TLibFunctionsDatabase::newConnection(req));
    auto list = dao.getStatusProtcol(req);
    res.sendJson(TReturnDefault::getReturn(RequestRef(req), true, list.get()), 200);
  } catch (const std::exception& e) {
    failed(res, "[TProtocolRequestController.doList]", "Falha ao requisitar o Protocolo da Requisição", e.what());
  }
}

void doStart(web::Request& req, web::Response& res) {
  try {
    auto record = initializeProtocol(req, TLibFunctionsDatabase::newConnection(req));
    res.sendJson(TReturnDefault::getReturn(RequestRef(req), true, record.get()), 200);
  } catch (const std::exception& e) {
    failed(res, "[TProtocolRequestController.doStart]", "Falha ao requisitar startar o protocolo", e.what());
  }
}

void doPost(web::Request& req, web::Response& res) {
  std::unique_ptr<TTblProtocoloRequisicoes> record;
  try {
    const Json body = parseJsonLimited(req.body, kJsonTreeBudget);
    // A body that is no object leaves record null and gets the same 400 answer as one that fails
    // to convert.
    if (body.is_object()) record = TLibRtti::CreateFromJson<TTblProtocoloRequisicoes>(body);
  } catch (const std::exception&) {
    // A body of the wrong shape is no record.
  }
  if (!record) {
    res.sendJson(TReturnDefault::getReturn(false, kPostFailed), 400);
    return;
  }
  IConnectionPtr conn = TLibFunctionsDatabase::newConnection();
  db::Attachment& att = conn->connection();
  try {
    const RequestRef ref(req);
    // Opened before the ownership check so that the check and the save share one transaction. Save
    // finds it open and does not commit, which leaves that to the end of this block.
    att.startTransaction();
    TStatusProtocolDAO dao(conn);
    if (trimAscii(record->Fid).empty()) {
      // Overwrites whatever user id, user name and token the body carried, so a caller cannot
      // start a row in another user's name.
      stampUser(*record, ref);
      record->FToken = req.header("authorization");
    } else {
      // Only the caller's own row is rewritten.
      auto stored = dao.GetProtocol(trimAscii(withoutGuidMarks(record->Fid)));
      // A missing row, a row without a user and a row of someone else all get the same message, so
      // the answer does not reveal whether the id exists. The empty name is tested apart because a
      // caller without a name would otherwise match it.
      if (!stored || stored->Fuser_name.empty() || stored->Fuser_name != getDadosCompetencia(ref).Fuser)
        throw std::runtime_error("Protocolo não encontrado para o usuário.");
    }
    dao.AppendEditRecord(*record);
    res.sendJson(TReturnDefault::getReturn(ref, true, record.get()), 200);
    att.commit();
  } catch (const std::exception& e) {
    if (att.inTransaction()) {
      // An error of the rollback is swallowed so that the 400 answer below is still sent, with the
      // first error in it.
      try {
        att.rollback();
      } catch (...) {
      }
    }
    failed(res, "[TProtocolRequestController.doPost]", kPostFailed, e.what());
  }
}

}  // namespace TProtocolRequestController
}  // namespace ov
