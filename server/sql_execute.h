#pragma once
// POST "api/v1/ombrial/execute/": the suite's applications run a statement of
// their own (Base64 in the body's "command") on the caller's database user
// connection, either synchronously ("useSocket: false", the default; answered
// with the outcome) or through the request protocol ("useSocket: true";
// answered at once with the protocol record, the outcome pushed to the
// caller as a client message). The header "type" says whether the statement
// is executed ("edtExecute") or opened for its rows ("edtOpen").
//
// The statement text is never logged.
#include <memory>
#include <optional>
#include <string>

#include "foundation/database/database.h"
#include "platform/core/json.h"
#include "platform/web/request.h"
#include "platform/web/response.h"

namespace ov::TExecuteDatabase {

enum TExecuteDatabaseType { edtNone, edtExecute, edtOpen };

inline constexpr const char* kTypeRequired = "Parametro Header \"type\" é requerido.";
inline constexpr const char* kTypeUnknown = "Parametro Header \"type\" inválido: use edtExecute ou edtOpen.";
inline constexpr const char* kUseSocketUnknown = "Parametro Header \"useSocket\" inválido: use true ou false.";
inline constexpr const char* kBadEncoding = "Codificação inválida";
inline constexpr const char* kFailure = "Falha ao executar o commando";
inline constexpr const char* kExecuted = "Comando executado com sucesso.";

// A "type" header value as a member (letter case ignored; blank is edtNone);
// nothing for a name that is no member.
std::optional<TExecuteDatabaseType> TypeFromName(const std::string& AName);

// The statement of a Base64 "command": the decoded bytes as UTF-8, or as
// Latin-1 when they are not UTF-8. Raises kBadEncoding for text that is not
// Base64.
std::string DecodeStatement(const std::string& ACommand);

// What a request asks for.
struct TExecuteRequest {
  TExecuteDatabaseType type = edtNone;
  std::string statement;
  bool exportFieldsTypes = false;
};
// Reads the headers and the body; raises with the answer's error text.
TExecuteRequest ReadRequest(web::Request& req);

// Runs the statement on the connection: executed (null) or opened (its rows
// as dataset JSON). edtNone raises kTypeRequired.
std::optional<Json> Run(IConnection& AConnection, const TExecuteRequest& ARequest);

void doExecute(web::Request& req, web::Response& res);
void doAwait(web::Request& req, web::Response& res);
void doASync(web::Request& req, web::Response& res);

// Registers POST "execute/" under "api/v1/ombrial/".
void Registry();

}  // namespace ov::TExecuteDatabase
