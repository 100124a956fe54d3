/*
 * Decodes a statement from a POST request and runs it on a system user connection, either while
 * the caller waits or on a worker pool. Both ways share ReadRequest for checking the input and Run
 * for the database work, and differ in where the outcome goes: the HTTP answer, or a protocol row
 * that finish saves. An asynchronous run owns all it needs in an AsyncRun, since it goes on after
 * the request has been answered. Errors raised before that answer become a 400; later ones can
 * only be told through the protocol row.
 */
#include "server/sql_execute.h"

#include <stdexcept>

#include "foundation/answers/request_context.h"
#include "foundation/answers/return_envelope.h"
#include "foundation/database/connections.h"
#include "foundation/database/dataset_json.h"
#include "foundation/database/runtime_vars.h"
#include "foundation/logging/logs.h"
#include "foundation/text/hashes.h"
#include "platform/core/ascii.h"
#include "platform/core/text_codec.h"
#include "platform/core/worker_pool.h"
#include "platform/web/app.h"
#include "platform/web/middlewares.h"
#include "server/horse.h"
#include "server/request_protocol.h"

namespace ov::TExecuteDatabase {
namespace {

// Asynchronous runs share a bounded pool; a run the pool cannot take ends
// its protocol row as an error.
constexpr size_t kAsyncWorkers = 10;
constexpr size_t kAsyncQueue = 1000;
constexpr const char* kNotStarted = "Não foi possível iniciar a execução do comando.";

const char* typeName(TExecuteDatabaseType t) {
  switch (t) {
    case edtExecute: return "edtExecute";
    case edtOpen: return "edtOpen";
    default: return "edtNone";
  }
}

// Every refusal in this unit leaves through here, so bad input and a failed statement both give
// status 400.
void fail(web::Response& res, const std::string& AError) {
  TLibFunctions::PrintLogs(Tlogs{"[TExecuteDatabase.doExecute]", AError}, true);
  res.sendJson(TReturnDefault::getReturn(false, kFailure, AError), 400);
}

// Everything an asynchronous run keeps until it ends.
struct AsyncRun {
  TExecuteRequest request;
  IConnectionPtr connection;
  std::unique_ptr<TRequestContent> snapshot;
  std::unique_ptr<TTblProtocoloRequisicoes> protocol;
};

// Saves the final state, with at most two attempts. If the first raises, the row's outcome is
// replaced by that error, so even a statement that succeeded is then reported as kProtocolError. A
// second failure is only logged: by now the HTTP answer has been sent, and there is no caller left
// to raise to.
void finish(AsyncRun& run) {
  try {
    TProtocolRequestController::UpdateProtocol(*run.snapshot, *run.protocol, TLibFunctionsDatabase::newConnection(),
                                               TtypeProcesso::tpInfo, TtypeMessage::tmPrivate, false);
  } catch (const std::exception& e) {
    // The final state could not be saved: record that failure instead.
    run.protocol->Fstatus = kProtocolError;
    run.protocol->Fresponse_content = e.what();
    try {
      TProtocolRequestController::UpdateProtocol(*run.snapshot, *run.protocol,
                                                 TLibFunctionsDatabase::newConnection(), TtypeProcesso::tpInfo,
                                                 TtypeMessage::tmPrivate, false);
    } catch (const std::exception& again) {
      TLibFunctions::PrintLogs(Tlogs{"[TExecuteDatabase.doASync]", std::string(again.what())}, true);
    }
  }
}

void runAsync(AsyncRun& run) {
  try {
    std::optional<Json> rows = Run(*run.connection, run.request);
    run.protocol->Fstatus = kProtocolDone;
    // An opened statement stores the whole envelope as JSON text, an executed one just the plain
    // success message. The envelope is built from the snapshot because the original request may be
    // gone by now. An error while building it also lands in the catch below.
    run.protocol->Fresponse_content =
        rows ? TReturnDefault::getReturn(RequestRef(*run.snapshot), true, std::move(*rows)).dump() : kExecuted;
  } catch (const std::exception& e) {
    run.protocol->Fstatus = kProtocolError;
    run.protocol->Fresponse_content = e.what();
  }
  // Let go of the statement's connection first: finish asks for one of its own, and the run would
  // otherwise hold both while saving.
  run.connection.reset();
  finish(run);
}

}  // namespace

// " EdtOpen " gives edtOpen. A blank name is a valid edtNone here and passes ReadRequest; it is
// Run that refuses it, with kTypeRequired.
std::optional<TExecuteDatabaseType> TypeFromName(const std::string& AName) {
  const std::string n = lowerAscii(trimAscii(AName));
  if (n.empty() || n == "edtnone") return edtNone;
  if (n == "edtexecute") return edtExecute;
  if (n == "edtopen") return edtOpen;
  return std::nullopt;
}

std::string DecodeStatement(const std::string& ACommand) {
  std::string bytes;
  try {
    bytes = TLibFunctions::DecodeBase64Bytes(ACommand);
  } catch (const std::exception&) {
    // The decoder's own message is dropped so that callers see one fixed text.
    throw std::runtime_error(kBadEncoding);
  }
  // Clients encode UTF-8; older ones send Latin-1 bytes.
  return toUtf8Lenient(bytes);
}

// The header is checked before the body, so a request lacking both is told about "type" first.
TExecuteRequest ReadRequest(web::Request& req) {
  const std::optional<std::string> type = req.headers.tryGet("type");
  if (!type) throw std::runtime_error(kTypeRequired);
  const std::optional<TExecuteDatabaseType> member = TypeFromName(*type);
  if (!member) throw std::runtime_error(kTypeUnknown);

  TExecuteRequest r;
  r.type = *member;
  const Json& body = web::jsonBodyOf(req);
  if (!body.is_object()) throw std::runtime_error("O corpo da requisição não é um objeto JSON.");
  auto command = body.find("command");
  if (command == body.end() || !command->is_string())
    throw std::runtime_error("Parametro \"command\" é requerido.");
  auto exportFields = body.find("exportFieldsTypes");
  // Anything but a JSON boolean counts as false, so the string "true" does not turn the field
  // types on.
  r.exportFieldsTypes = exportFields != body.end() && exportFields->is_boolean() && exportFields->get<bool>();
  r.statement = DecodeStatement(command->get<std::string>());
  return r;
}

// Errors of an executed statement pass through unchanged, while those of an opened one gain a
// prefix. Callers tell the two outcomes apart by whether rows came back, so an opened statement
// must answer a value even when it finds no row.
std::optional<Json> Run(IConnection& AConnection, const TExecuteRequest& ARequest) {
  switch (ARequest.type) {
    case edtExecute:
      AConnection.ExecuteSql(ARequest.statement);
      return std::nullopt;
    case edtOpen: {
      // Straight to the attachment, so a failing statement is not logged.
      TMemTable rows;
      try {
        rows = TMemTable(AConnection.connection().query(TConnectionRules::NullsForDataSet(ARequest.statement)));
      } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Falha ao executar o DataSet: ") + e.what());
      }
      rows.First();
      return TLibFunctions::TableToJson(rows, ARequest.exportFieldsTypes);
    }
    default: throw std::runtime_error(kTypeRequired);
  }
}

void doExecute(web::Request& req, web::Response& res) {
  // Only a missing header means "false". "TRUE" is accepted, but the value is not trimmed, so a
  // blank one or " true" is refused.
  const std::string u = lowerAscii(req.headers.tryGet("useSocket").value_or("false"));
  if (u == "false")
    doAwait(req, res);
  else if (u == "true")
    doASync(req, res);
  else
    fail(res, kUseSocketUnknown);
}

// The connection is taken only after the request has been read, so malformed input costs no
// database work. The answer is sent inside the try, so a failure while building the envelope also
// ends as a 400.
void doAwait(web::Request& req, web::Response& res) {
  try {
    const TExecuteRequest r = ReadRequest(req);
    // The suite's applications send statements any of their users may need;
    // they run as the database's system user, whoever the token names.
    IConnectionPtr conn = TLibFunctionsDatabase::newConnection();
    TLibFunctions::PrintLogs(
        Tlogs{"[TExecuteDatabase.doAwait]", std::string(typeName(r.type)),
              std::to_string(r.statement.size()) + " bytes"},
        true);
    std::optional<Json> rows = Run(*conn, r);
    if (rows)
      res.sendJson(TReturnDefault::getReturn(RequestRef(req), true, std::move(*rows)), 200);
    else
      res.sendJson(TReturnDefault::getReturn(true, kExecuted), 200);
  } catch (const std::exception& e) {
    fail(res, e.what());
  }
}

void doASync(web::Request& req, web::Response& res) {
  // Shared, because the posted task keeps a copy of the pointer: the run lives until the worker is
  // done, though this function returned long before.
  auto run = std::make_shared<AsyncRun>();
  try {
    run->request = ReadRequest(req);
    run->connection = TLibFunctionsDatabase::newConnection();  // system user, as above
    run->connection->HandOff();  // it runs on a worker, bounded by the worker pool
    run->snapshot = newRequestContent(&req, true);
    // The snapshot outlives this call, so it must not go on pointing at the request.
    run->snapshot->DetachRequest();
    // Last of the steps that can raise, so a request refused by an earlier one leaves no protocol
    // row waiting for an outcome.
    run->protocol = TProtocolRequestController::initializeProtocol(req);
  } catch (const std::exception& e) {
    fail(res, e.what());
    return;
  }
  // Answer before posting. Once posted, the worker may change the protocol at any moment, and
  // reading it here would race with that.
  res.sendJson(TReturnDefault::getReturn(RequestRef(req), true, run->protocol.get()), 200);

  auto pool = WorkerPools::get("executeDatabase", kAsyncWorkers, kAsyncQueue);
  // After a successful post the run belongs to the worker and must not be touched here. When the
  // pool refuses it, this thread still owns it and closes the row itself, as the caller has
  // already been given the record.
  if (!pool->post(TVars::AddThreadMonitor([run] { runAsync(*run); }), "executeDatabase")) {
    run->connection.reset();
    run->protocol->Fstatus = kProtocolError;
    run->protocol->Fresponse_content = kNotStarted;
    finish(*run);
  }
}

void Registry() { Horse().post(web::joinRoute("api/v1/ombrial/", "execute/"), doExecute); }

}  // namespace ov::TExecuteDatabase
