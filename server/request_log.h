#pragma once
// Two of the server's own global middlewares: the request log line on the
// way in, and the response post-processor on the way out (column projection
// of GET answers, audit records of successful changes).
#include <string>
#include <vector>

#include "foundation/answers/request_context.h"
#include "foundation/logging/logs.h"
#include "platform/core/json.h"
#include "platform/web/app.h"

namespace ov {

// Builds the request context (kept for the rest of the request) and, with
// ShowLogs, logs one line: under folder "socket", file
// "webSocket<YYYYMMDD>.log" for client-message paths, under the default key
// otherwise. Paths containing "statusprotocol" are left alone.
void RequestLogMiddleware(web::Request& Req, web::Response& Res, web::Next Next);

// Lets the chain run, then projects the columns a GET asks for with "[r0]"
// or "[r1]", and reports a successful PUT, POST or DELETE to the audit
// gateway (not with header "fromNode", not a reading SQL execution, not a
// path containing "rabbit").
void ResponsePostProcessor(web::Request& Req, web::Response& Res, web::Next Next);

namespace RequestLog {
// The 15 items of a request's log line.
Tlogs LogItems(const web::Request& Req, const TWqDadosCompetencia& AContext);
}  // namespace RequestLog

namespace ResponseProjection {
// The column names a request asks for: the values of the query parameters
// whose upper-cased names begin with "[R", in the query's order; empty
// unless a parameter is named exactly "[r0]" or "[r1]".
std::vector<std::string> RequestedColumns(const web::Request& Req);
// Cuts the rows of an answer {"...", "data": {"<name>": [rows], "paginacao"}}
// to the columns (each a path: "a", "a.b", "a[0]"). An answer of any other
// shape is left as it is and false is answered.
bool Project(Json& AAnswer, const std::vector<std::string>& AColumns);
// One row so cut: the columns it has a value at, in their order, each once
// (a row that is no object gives {}).
Json ProjectRow(const Json& ARow, const std::vector<std::string>& AColumns);
// A list answer written already projected, as it went (its post-processing
// leaves it alone).
void MarkProjected(web::Request& Req);
}  // namespace ResponseProjection

}  // namespace ov
