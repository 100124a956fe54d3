#pragma once
// The request protocol: an operation that answers at once and finishes later
// keeps its progress as one row of TBL_PROTOCOLO_REQUISICOES. The row is
// created with status 0 when the operation is accepted (its id goes back to
// the client), and rewritten when the operation ends (2 done, 4 error); every
// rewrite is also pushed to the requesting user as a client message.
// The server serves no route of its own for these rows: the handlers below
// exist, but the start-up never registers them.
//
// The row never holds a usable token: TOKEN keeps only a SHA-256 digest of
// the starting request's Authorization value, and the stored request content
// has its secrets masked.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/database/database.h"
#include "foundation/models/model_base.h"
#include "foundation/requests/request_ref.h"
#include "platform/core/json.h"
#include "platform/web/app.h"
#include "platform/web/request.h"
#include "server/client_messages.h"

namespace ov {

// A request content read back from the table.
class TContent {
 public:
  TRequestValue Fparams;
  std::string Fbody;
  TRequestValue Fheader;
  TRequestValue Fquery;
  std::string FpathInfo;
};

// Statuses a protocol row takes.
inline constexpr int32_t kProtocolNew = 0;
inline constexpr int32_t kProtocolDone = 2;
inline constexpr int32_t kProtocolError = 4;

class TTblProtocoloRequisicoes : public TModelBase {
 public:
  std::string Fid;
  int32_t Fstatus = 0;
  int32_t Fchecked = 0;
  std::string Fdata_inicio;
  std::string Fdata_fim;
  std::string Fresponse_content;
  // Not marshalled.
  int32_t Ftipo_requisicao = 0;
  int32_t Fuser_id = 0;
  std::string Fuser_name;
  // The starting request's Authorization value, in memory only (the row gets
  // its digest).
  std::string FToken;
  // The request that started the operation: a snapshot when the record was
  // created from a request, the stored content when it was read back.
  std::unique_ptr<TRequestContent> FRequestSnapshot;
  std::unique_ptr<TContent> FContent;

  OV_MODEL(TTblProtocoloRequisicoes, ov::TModelBase,
           OV_FIELD(Fid, "id"),
           OV_FIELD(Fstatus, "status"),
           OV_FIELD(Fchecked, "checked"),
           OV_FIELD(Fdata_inicio, "dataInicio"),
           OV_FIELD(Fdata_fim, "dataFim"),
           OV_FIELD(Fresponse_content, "responseContent"))

  // The text REQUEST_CONTENT stores: params, body, header, query, pathInfo
  // (and, for a snapshot, freeHashCode, clienteIP, rota, method), with
  // secrets masked; empty when the record holds no request content.
  std::string RequestContentJson() const;
};

// Reads a REQUEST_CONTENT text back; nothing for a text that is no object.
std::unique_ptr<TContent> ContentFromJson(const std::string& AJson);

// The records of a listing, owned by the list.
class TTblProtocoloRequisicoessList {
 public:
  using TTblProtocoloRequisicoess = std::vector<std::unique_ptr<TTblProtocoloRequisicoes>>;

  const TTblProtocoloRequisicoess& GetProtocoloRequisicoes() const { return FProtocoloRequisicoes; }
  void SetProtocoloRequisicoes(TTblProtocoloRequisicoess AValue) { FProtocoloRequisicoes = std::move(AValue); }
  // {"protocoloRequisicoes":[<record>, ...]}
  Json ToJson() const;

 private:
  TTblProtocoloRequisicoess FProtocoloRequisicoes;
};

class IStatusProtocolDAO {
 public:
  virtual ~IStatusProtocolDAO() = default;
  virtual std::unique_ptr<TTblProtocoloRequisicoessList> getStatusProtcol(web::Request& Req) = 0;
  virtual TTblProtocoloRequisicoes& AppendEditRecord(TTblProtocoloRequisicoes& AStatusProtocol) = 0;
  virtual std::unique_ptr<TTblProtocoloRequisicoes> GetProtocol(const std::string& Aid) = 0;
};

class TStatusProtocolDAO : public IStatusProtocolDAO {
 public:
  // Makes sure the column TOKEN exists (as the system user); a failure there
  // is logged and creation goes on.
  explicit TStatusProtocolDAO(IConnectionPtr Aconnection);

  // The rows of the token's own user: the one of the route's "protocolo"
  // when it names one, else all of them, narrowed by the query-string
  // filter (ordering allowed); nothing when none. With paging asked for, the
  // totals count the same rows.
  std::unique_ptr<TTblProtocoloRequisicoessList> getStatusProtcol(web::Request& Req) override;
  // Inserts (empty id: a new id, status 0) or updates the record's row and
  // completes the record with the id and times the database returned.
  // Database errors propagate.
  TTblProtocoloRequisicoes& AppendEditRecord(TTblProtocoloRequisicoes& AStatusProtocol) override;
  // The record of one id; nothing when no row has it.
  std::unique_ptr<TTblProtocoloRequisicoes> GetProtocol(const std::string& Aid) override;
  // AppendEditRecord without the TOKEN column checks, on AConnection's
  // transaction when one is open: for work that saves its record at every
  // step inside transactions of its own (the checks ran when it began).
  static TTblProtocoloRequisicoes& Save(IConnection& AConnection, TTblProtocoloRequisicoes& AStatusProtocol);

  // The statement AppendEditRecord runs for a record (its id already
  // normalised), for a new or an existing row.
  static std::string UpsertSql(const TTblProtocoloRequisicoes& ARecord, bool ANew);
  // " SELECT ID, ... FROM TBL_PROTOCOLO_REQUISICOES   ".
  static std::string ProtocolSelect();

 private:
  IConnectionPtr FConnection;
};

namespace TProtocolRequestController {

// A new protocol row (status 0, start time) for the request, saved on a
// connection for the request's token user. AConnection is not used.
std::unique_ptr<TTblProtocoloRequisicoes> initializeProtocol(web::Request& req, IConnectionPtr AConnection = {});
// The same for a request snapshot: the record takes the snapshot over; no
// token is kept.
std::unique_ptr<TTblProtocoloRequisicoes> initializeProtocol(std::unique_ptr<TRequestContent> req,
                                                             IConnectionPtr AConnection = {});

// Saves the record (as the system user when no connection is given; errors
// propagate), then, unless the request body holds "ignoresocket" as a quoted
// word, queues a client message to the request's user with the record.
// Failures of the message are logged, never raised.
bool UpdateProtocol(RequestRef req, TTblProtocoloRequisicoes& AProtocol, IConnectionPtr AConnection,
                    TtypeProcesso AtypeProcesso, TtypeMessage AtypeMessage, bool ASaveMensage);

// The client message of UpdateProtocol alone, for a record already saved.
void PushProtocol(RequestRef req, const TTblProtocoloRequisicoes& AProtocol, TtypeProcesso AtypeProcesso,
                  TtypeMessage AtypeMessage, bool ASaveMensage);

// The client message UpdateProtocol queues. AToken is the Authorization
// value whose user receives it.
Json ProtocolMessage(RequestRef req, const TTblProtocoloRequisicoes& AProtocol, const std::string& AToken,
                     TtypeProcesso AtypeProcesso, TtypeMessage AtypeMessage, bool ASaveMensage);

// The record of one id (as the system user when no connection is given).
std::unique_ptr<TTblProtocoloRequisicoes> GetProtocol(const std::string& AID, IConnectionPtr AConnection = {});

// The protocol routes, under "api/v1/ombrial/": GET "statusprotocol" and
// "statusprotocol/:protocolo" (doList), GET "statusprotocol/start" (doStart),
// POST "statusprotocol/" (doPost). The server's start-up does not call it.
void Regitry(web::App& app);
// The token user's rows (200, the list in the object form of the envelope).
void doList(web::Request& req, web::Response& res);
// A new row for the token's user (200, the record).
void doStart(web::Request& req, web::Response& res);
// Saves the record of the body: a new row for the token's user when it
// names no id, else the token user's own row of that id (any other is
// refused). 200 with the record, committed after the answer is built.
void doPost(web::Request& req, web::Response& res);

}  // namespace TProtocolRequestController
}  // namespace ov
