/*
 * Wraps the request chain with two middlewares. RequestLogMiddleware acts before Next: it builds
 * the request context and may print a log line. ResponsePostProcessor acts after Next, on the
 * finished status and body: for a GET with column parameters it parses the body, cuts the rows
 * through Project, ProjectRow and findPath and writes the body again, while a successful change
 * goes to the audit gateway. A mark in the request's storage tells it that the rows were already
 * cut.
 */
#include "platform/core/ascii.h"
#include "server/request_log.h"

#include <cstdio>
#include <optional>
#include <set>
#include <string_view>

#include "foundation/answers/audit_gateway.h"
#include "foundation/process/server_config.h"
#include "platform/core/datetime.h"
#include "platform/core/json_limits.h"

namespace ov {
namespace {

// The request-storage mark of an answer written projected.
constexpr const char* kProjected = "ov.projected";

// The first n characters of a UTF-8 text.
std::string firstChars(std::string_view s, size_t n) {
  // Each round takes one lead byte and then its continuation bytes (10xxxxxx), so the cut falls
  // between characters: with n = 1, "é" (C3 A9) comes back as both bytes.
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < n; ++count) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(s.substr(0, i));
}

bool isStandardMethod(const std::string& m) { return m == "GET" || m == "PUT" || m == "POST" || m == "DELETE"; }
bool isChange(const std::string& m) { return m == "PUT" || m == "POST" || m == "DELETE"; }
bool isSuccess(int status) { return status == 200 || status == 201; }

std::string socketLogName() {
  const DateParts d = decodeDateTime(nowLocal());
  char b[32];
  std::snprintf(b, sizeof b, "webSocket%04d%02d%02d.log", d.year, d.month, d.day);
  return b;
}

// A column path: names separated by ".", each followed by any "[n]".
const Json* findPath(const Json& root, std::string_view path) {
  // Takes one name and its indexes per round and answers a pointer into root, or null at the first
  // step that does not fit. For "a[0].b" the first round goes to "a" and its element 0 and stops
  // at "."; the second finds "b" and reaches the end. The pointer is valid only while root lives
  // unchanged.
  const Json* cur = &root;
  size_t i = 0;
  while (i <= path.size()) {
    size_t end = i;
    while (end < path.size() && path[end] != '.' && path[end] != '[') ++end;
    std::string_view name = path.substr(i, end - i);
    if (!name.empty()) {
      if (!cur->is_object()) return nullptr;
      auto it = cur->find(std::string(name));
      if (it == cur->end()) return nullptr;
      cur = &*it;
    }
    while (end < path.size() && path[end] == '[') {
      const size_t close = path.find(']', end);
      // A missing "]" or an empty "[]" makes the whole path fail.
      if (close == std::string_view::npos || close == end + 1) return nullptr;
      size_t index = 0;
      for (size_t k = end + 1; k < close; ++k) {
        if (path[k] < '0' || path[k] > '9') return nullptr;
        index = index * 10 + static_cast<size_t>(path[k] - '0');
      }
      if (!cur->is_array() || index >= cur->size()) return nullptr;
      cur = &(*cur)[index];
      end = close + 1;
    }
    // An empty path would give back the root itself, so it counts as no match. A trailing dot is
    // tolerated: "a." ends with an empty name but has already moved to "a", and gives the same
    // value.
    if (end >= path.size()) return name.empty() && cur == &root ? nullptr : cur;
    if (path[end] != '.') return nullptr;
    i = end + 1;
  }
  return nullptr;
}

}  // namespace

namespace RequestLog {

Tlogs LogItems(const web::Request& Req, const TWqDadosCompetencia& AContext) {
  return Tlogs{"-",
               "METHOD:",
               isStandardMethod(Req.method) ? Req.method : std::string(),
               "ORIGEM:",
               std::to_string(AContext.FidSistemaOrigem),
               "USER: ",
               AContext.Fuser,
               "ROTA: ",
               Req.path,
               "IP_CLIENT:",
               Req.header("wqRemote"),
               "GW:",
               TLibFunctions::ClientIP(Req),
               "AGENT:",
               trimAscii(firstChars(Req.header("User-Agent"), 60))};
}

}  // namespace RequestLog

namespace ResponseProjection {

std::vector<std::string> RequestedColumns(const web::Request& Req) {
  std::vector<std::string> columns;
  if (!Req.query.has("[r0]") && !Req.query.has("[r1]")) return columns;
  std::set<std::string> seen;
  // "[r0]=id", "[r0]=x", "[r2]=nome" gives id and nome: the second "[r0]" is skipped, and "[r2]"
  // counts because "[r0]" is present.
  for (const auto& [key, value] : Req.query.entries()) {
    if (!seen.insert(key).second) continue;  // a repeated key counts once
    if (key.size() >= 2 && key[0] == '[' && (key[1] == 'r' || key[1] == 'R')) columns.push_back(value);
  }
  return columns;
}

bool Project(Json& AAnswer, const std::vector<std::string>& AColumns) {
  if (!AAnswer.is_object()) return false;
  auto data = AAnswer.find("data");
  if (data == AAnswer.end() || !data->is_object() || data->empty()) return false;
  // The first member of "data" is taken as the rows, whatever its name. Of the other members only
  // "paginacao" is carried over.
  auto first = data->begin();
  if (!first.value().is_array()) return false;

  Json rows = Json::array();
  for (const Json& row : first.value()) rows.push_back(ProjectRow(row, AColumns));
  Json newData = Json::object();
  newData[first.key()] = std::move(rows);
  // Both first and pag point into the old "data", so it may be erased only after their last use
  // here.
  if (auto pag = data->find("paginacao"); pag != data->end()) newData["paginacao"] = std::move(*pag);
  // "data" moves to the end of the envelope.
  AAnswer.erase("data");
  AAnswer["data"] = std::move(newData);
  return true;
}

Json ProjectRow(const Json& ARow, const std::vector<std::string>& AColumns) {
  Json cut = Json::object();
  // The whole path becomes the key, and the result stays flat: column "a.b" on {"a":{"b":1}} gives
  // {"a.b":1}. A path without a value adds no key.
  if (ARow.is_object())
    for (const auto& column : AColumns)
      if (const Json* v = findPath(ARow, column)) cut[column] = *v;
  return cut;
}

void MarkProjected(web::Request& Req) { Req.storage().set(kProjected, true); }

}  // namespace ResponseProjection

void RequestLogMiddleware(web::Request& Req, web::Response& Res, web::Next Next) {
  (void)Res;
  const std::string lowerPath = lowerAscii(Req.path);
  if (lowerPath.find("statusprotocol") == std::string::npos) {
    const TWqDadosCompetencia ctx = getDadosCompetencia(RequestRef(Req));
    if (ServerConfig().ShowLogs.load()) {
      Tlogs items = RequestLog::LogItems(Req, ctx);
      if (lowerPath.find("wsmessage") != std::string::npos)
        TLibFunctions::PrintLogs(items, true, "socket", socketLogName(), false);
      else
        TLibFunctions::PrintLogs(items, true);
    }
  }
  Next();
}

void ResponsePostProcessor(web::Request& Req, web::Response& Res, web::Next Next) {
  Next();
  const int status = Res.status;
  if (!isSuccess(status)) return;

  if (Req.method == "GET") {
    // A list answer is projected as it is written.
    if (Res.streamed() || Req.storage().has(kProjected)) return;
    const auto columns = ResponseProjection::RequestedColumns(Req);
    if (columns.empty()) return;
    Json answer = parseJsonLimited(Res.body);
    // An answer that is not the listing envelope is passed on untouched.
    if (!answer.is_discarded() && ResponseProjection::Project(answer, columns))
      Res.body = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }

  if (!isChange(Req.method) || Req.headers.has("fromNode")) return;
  const std::string lowerPath = lowerAscii(Req.path);
  if (lowerPath.find("/ombrial/execute") != std::string::npos && lowerAscii(Req.header("type")) == "edtopen") return;
  if (lowerPath.find("rabbit") != std::string::npos) return;
  // Without a gateway address the body need not be parsed at all.
  if (AuditGateway::address().empty()) return;
  std::string text = Res.body;
  // JSON is written again in compact form, with invalid UTF-8 replaced because dump would
  // otherwise throw on it. A body that does not parse is sent as it stands.
  if (Json j = parseJsonLimited(Res.body); !j.is_discarded())
    text = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  TLibFunctions::SendLogGw(Req, TRecSendRequest(), text, status, "SERVIDOR");
}

}  // namespace ov
