#include "foundation/answers/audit_gateway.h"
#include "platform/core/ascii.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundation/logging/logs.h"
#include "foundation/logging/redact.h"
#include "foundation/peers/outside_peers.h"
#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "platform/core/datetime.h"
#include "platform/core/json_limits.h"
#include "platform/core/worker_pool.h"
#include "platform/os/file_replace.h"
#include "platform/os/program_folder.h"

namespace ov {
namespace {

constexpr const char* kAuditPath = "/api/v2/logs/audit";
constexpr size_t kWorkers = 4;

bool blank(std::string_view s) { return trimView(s).empty(); }

// A text as JSON when it is JSON, else as a JSON string.
Json jsonOrText(const std::string& text) {
  Json parsed = parseJsonLimited(text);
  if (parsed.is_discarded()) return Json(text);
  return parsed;
}

Json dictionary(const TRequestValue& d) {
  if (d.empty()) return "";
  Json j = Json::object();
  for (const auto& [k, v] : d) j[k] = v;
  return j;
}

bool accepted(int32_t status) { return status == 200 || status == 201; }
// A refusal that may pass later: no answer, the caller's credentials, or
// the gateway being busy or down. Anything else would be refused again.
bool worthKeeping(int32_t status) {
  return status == 0 || status == 401 || status == 403 || status == 408 || status == 429 || status >= 500;
}

TRecSendRequest gatewayRequest(const std::string& token) {
  TRecSendRequest p;
  p.TipoRequisicao = TTipoRequisicao::trPost;
  p.BaseURL = AuditGateway::address();
  p.Token = token;
  p.TimeOut = 60000;
  return p;
}

// Posts one text; the status, or 0 when no answer came.
int32_t post(const std::string& token, const std::string& body, bool printBody) {
  TRecSendRequest p = gatewayRequest(token);
  p.Body = body;
  try {
    return TLibFunctions::sendRequest(p, printBody).StatusCode;
  } catch (const std::exception& e) {
    TLibFunctions::PrintLogs(Tlogs{"[TLibFunctions.SendLogGw]", e.what()}, true);
    return 0;
  }
}

// The backlog file and what its writers share; one writer at a time.
struct Backlog {
  std::mutex mutex;
  // Head lines of the file a drain delivered (or dropped) but could not
  // remove yet: the next drain removes them before it sends anything.
  size_t handled = 0;
  // Records not kept since keeping last worked.
  size_t notKept = 0;
  bool rewriteFails = false;
};
Backlog& backlog() {
  static Backlog b;
  return b;
}

std::string systemReason(int error) { return std::generic_category().message(error); }

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

// The backlog without its first `first` lines (platform/os/file_replace.h);
// the system's reason when it could not be rewritten, empty when done.
std::string replaceLines(const std::string& path, const std::vector<std::string>& lines, size_t first) {
  std::string text;
  for (size_t i = first; i < lines.size(); ++i) {
    text += lines[i];
    text += '\n';
  }
  return replaceFile(path, text, 0644, false);
}

// Adds the record as one whole line or not at all: whatever a failed or
// short write added is cut off again, so no half line is left for the next
// record to be glued to. A file that does not end in a line end (cut short
// by a crash) gets one first. The system's reason when not kept.
std::string appendLine(const std::string& path, const std::string& line) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return systemReason(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return systemReason(error);
  }
  char last = '\n';
  if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) != 1) {
    const int error = errno;
    ::close(fd);
    return systemReason(error);
  }
  std::string text;
  text.reserve(line.size() + 2);
  if (last != '\n') text += '\n';
  text += line;
  text += '\n';
  int error = 0;
  if (!writeAll(fd, text)) {
    error = errno;
    // Should this fail too, the drain drops the half line.
    while (::ftruncate(fd, st.st_size) != 0 && errno == EINTR) {
    }
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  return error == 0 ? std::string() : systemReason(error);
}

// Keeps a record for a later drain; says so once when records start not
// being kept, and once when keeping works again.
void keep(const std::string& text) {
  auto& b = backlog();
  const std::string path = AuditGateway::backlogPath();
  std::lock_guard lock(b.mutex);
  const std::string error = appendLine(path, text);
  if (error.empty()) {
    if (b.notKept > 0)
      TLibFunctions::PrintLogs(
          Tlogs{"[TLibFunctions.SendLogGw]", path + " guarda registros outra vez; " + std::to_string(b.notKept) +
                                                 " registro(s) de auditoria não guardado(s)"},
          true);
    b.notKept = 0;
    return;
  }
  if (b.notKept++ == 0)
    TLibFunctions::PrintLogs(
        Tlogs{"[TLibFunctions.SendLogGw]", "registros de auditoria não guardados em " + path + ": " + error}, true);
}

// Removes the first `count` lines from the backlog; while that cannot be
// written, remembers them as handled and answers false.
bool dropHead(Backlog& b, const std::string& path, const std::vector<std::string>& lines, size_t count) {
  const std::string error = replaceLines(path, lines, count);
  if (error.empty()) {
    b.handled = 0;
    b.rewriteFails = false;
    return true;
  }
  b.handled = count;
  if (!b.rewriteFails)
    TLibFunctions::PrintLogs(
        Tlogs{"[TLibFunctions.SendLogGw]", "reenvio parado: não foi possível regravar " + path + ": " + error}, true);
  b.rewriteFails = true;
  return false;
}

std::shared_ptr<WorkerPool> pool() { return WorkerPools::get("audit", kWorkers); }

void queue(TAuditJob job) {
  auto p = pool();
  auto shared = std::make_shared<TAuditJob>(std::move(job));
  if (!p->post([shared] { AuditGateway::deliver(*shared); }, "audit")) {
    // Queue full or shutting down: the record still reaches the log.
    try {
      TLibFunctions::PrintLogs(Tlogs{AuditGateway::buildRecord(*shared).dump(-1, ' ', false, Json::error_handler_t::replace)},
                                "Audit", "log.log");
    } catch (...) {
    }
  }
}

}  // namespace

namespace TLibFunctions {

std::string ClientIP(const web::Request& Req) {
  auto header = [&](const char* name) { return std::string(trimView(Req.headers.get(name))); };
  auto firstOfList = [&](const char* name) -> std::string {
    const std::string value = Req.headers.get(name);
    std::string_view list = value;
    while (!list.empty()) {
      auto comma = list.find(',');
      auto item = trimView(list.substr(0, comma));
      if (!item.empty()) return std::string(item);
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
    return {};
  };
  for (auto source : {header("HTTP_CLIENT_IP"), firstOfList("HTTP_X_FORWARDED_FOR"), firstOfList("x-forwarded-for"),
                      header("HTTP_X_FORWARDED"), header("HTTP_X_CLUSTER_CLIENT_IP"), header("HTTP_FORWARDED_FOR"),
                      header("HTTP_FORWARDED"), header("REMOTE_ADDR"), std::string(trimView(Req.remoteAddress))})
    if (!source.empty()) return source;
  return {};
}

void SendLogGw(web::Request& AReq, const TRecSendRequest& ACustomRequest, const std::string& AresponseContent,
               int32_t AStatusCode, const std::string& Amodulo) {
  if (AuditGateway::address().empty()) return;
  auto copy = newRequestContent(&AReq, true);
  copy->DetachRequest();
  // The live request's own context: its identity was verified once already.
  const TWqDadosCompetencia ctx = getDadosCompetencia(RequestRef(AReq));
  queue(AuditGateway::makeJob(*copy, ctx, ACustomRequest, AresponseContent, AStatusCode, Amodulo));
}

void SendLogGw(const TRequestContent& AReq, const TRecSendRequest& ACustomRequest,
               const std::string& AresponseContent, int32_t AStatusCode, const std::string& Amodulo) {
  if (AuditGateway::address().empty()) return;
  queue(AuditGateway::makeJob(AReq, TMakeDadosCompetencia::WqDadosCompetenciaRequest(AReq), ACustomRequest,
                              AresponseContent, AStatusCode, Amodulo));
}

}  // namespace TLibFunctions

namespace AuditGateway {

std::string address() {
  const bool test = ServerConfig().Ambiente.load() == 1;
  // Settings "AuditGatewayTestAddress" (Ambiente 1) and "AuditGatewayAddress"
  // (production): the gateway's base address; empty means no audit records.
  std::string base = test ? Settings::get("AuditGatewayTestAddress", "") : Settings::get("AuditGatewayAddress", "");
  base = std::string(trimView(base));
  if (!OutsidePeer::namesHost(base)) return {};
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + kAuditPath;
}

TAuditJob makeJob(const TRequestContent& AReq, const TWqDadosCompetencia& AContext,
                  const TRecSendRequest& ACustomRequest, const std::string& AresponseContent, int32_t AStatusCode,
                  const std::string& Amodulo) {
  TAuditJob job;
  if (blank(ACustomRequest.BaseURL)) {
    job.body = AReq.Fbody;
  } else {
    Json combined = Json::object();
    if (!blank(AReq.Fbody)) combined["original"] = jsonOrText(AReq.Fbody);
    Json custom = Json::object();
    custom["endpoint"] = ACustomRequest.BaseURL + ACustomRequest.EndPoint;
    if (!blank(ACustomRequest.Body)) custom["body"] = jsonOrText(ACustomRequest.Body);
    combined["custom"] = std::move(custom);
    job.body = combined.dump();
  }
  job.status = AStatusCode;
  job.header = AReq.Fheader;
  job.query = AReq.Fquery;
  job.params = AReq.Fparams;
  job.clientIP = AReq.FClienteIP;
  job.response = AresponseContent;
  job.method = AReq.FMethod.empty() ? "POST" : AReq.FMethod;
  job.route = AReq.FRota;
  job.modulo = Amodulo;
  job.context = AContext;
  return job;
}

Json buildRecord(const TAuditJob& AJob) {
  const auto& cfg = ServerConfig();
  const auto& ctx = AJob.context;
  Json r = Json::object();
  r["entidade"] = cfg.Ambiente.load() == 1 && ctx.Fentidade < 1 ? std::string("79") : std::to_string(ctx.Fentidade);
  r["sistema"] = std::to_string(cfg.SystemId);
  r["modulo"] = AJob.modulo;
  r["user"] = ctx.Fuser;
  r["idusuario"] = std::to_string(ctx.Fidusuario);
  r["urlHorse"] = AJob.route;
  r["method"] = AJob.method;
  // The local clock read as if it were UTC, as the gateway expects.
  r["date"] = toUnixSeconds(nowLocal());
  if (Json response = parseJsonLimited(AJob.response); !response.is_discarded())
    r["response"] = std::move(response);
  r["ClientIP"] = AJob.clientIP;
  r["entcodigo"] = cfg.EntityCode.load();
  r["params"] = dictionary(AJob.params);
  r["query"] = dictionary(AJob.query);
  r["header"] = dictionary(AJob.header);
  r["status"] = AJob.status;
  if (Json body = parseJsonLimited(AJob.body); !body.is_discarded() && body.is_object())
    r["body"] = std::move(body);
  else
    r["body,"] = AJob.body;  // the gateway knows this key, comma included
  redactJson(r);
  return r;
}

void deliver(const TAuditJob& AJob) {
  try {
    const std::string text = buildRecord(AJob).dump(-1, ' ', false, Json::error_handler_t::replace);
    const std::string& token = AJob.context.Ftoken;
    const int32_t status = post(token, text, false);
    if (accepted(status)) {
      flushBacklog(token);
      return;
    }
    TLibFunctions::PrintLogs(Tlogs{text}, "Audit", "log.log");
    if (worthKeeping(status)) keep(text);
  } catch (const std::exception& e) {
    TLibFunctions::PrintLogs(Tlogs{e.what()}, true);
  }
}

std::string backlogPath() { return joinPath(programFolder(), "Audit\\log"); }

size_t flushBacklog(const std::string& AToken) {
  const std::string path = backlogPath();
  auto& b = backlog();
  std::lock_guard lock(b.mutex);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    b.handled = 0;
    return 0;
  }
  std::vector<std::string> lines = readLines(path);
  // Sending nothing while the last drain's progress cannot be written:
  // otherwise every record would send the same lines again.
  if (b.handled > 0) {
    const size_t head = std::min(b.handled, lines.size());
    if (!dropHead(b, path, lines, head)) return 0;
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(head));
  }
  size_t sent = 0, next = 0;
  for (; next < lines.size(); ++next) {
    const std::string& line = lines[next];
    if (blank(line)) continue;
    const auto brace = line.find('{');
    const std::string body = brace == std::string::npos ? line : line.substr(brace);
    if (brace != std::string::npos) {
      // What a crash or a full disk cut short: sent, it would be refused.
      if (Json record = parseJsonLimited(body); record.is_discarded() || !record.is_object()) {
        TLibFunctions::PrintLogs(Tlogs{"[TLibFunctions.SendLogGw] linha incompleta descartada de " + path, body},
                                 "Audit", "log.log");
        continue;
      }
    }
    const int32_t status = post(AToken, body, true);
    if (accepted(status)) {
      ++sent;
      continue;
    }
    if (worthKeeping(status)) break;
    // Refused for good: it would block every later line.
    TLibFunctions::PrintLogs(Tlogs{"[TLibFunctions.SendLogGw] registro recusado", std::to_string(status), body},
                             "Audit", "log.log");
  }
  if (next > 0) dropHead(b, path, lines, next);
  return sent;
}

void waitIdle() { pool()->waitIdle(); }

}  // namespace AuditGateway
}  // namespace ov
