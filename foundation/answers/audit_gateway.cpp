#include "foundation/answers/audit_gateway.h"
#include "platform/core/ascii.h"

#include <memory>
#include <string_view>

#include "foundation/answers/audit_backlog.h"
#include "foundation/logging/logs.h"
#include "foundation/logging/redact.h"
#include "foundation/peers/outside_peers.h"
#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "platform/core/datetime.h"
#include "platform/core/json_limits.h"
#include "platform/core/worker_pool.h"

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

std::shared_ptr<WorkerPool> pool() {
  // "TestAuditQueueCapacity" (tests only): fewer places, so they fill fast.
  static const long long places = Settings::getInt("TestAuditQueueCapacity", 0);
  return WorkerPools::get("audit", kWorkers, places > 0 ? static_cast<size_t>(places) : WorkerPool::kDefaultCapacity);
}

std::string recordText(const TAuditJob& job) {
  return AuditGateway::buildRecord(job).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A record the gateway did not take: logged, and kept when it may be
// taken later.
void refused(const std::string& text, bool keep) {
  TLibFunctions::PrintLogs(Tlogs{text}, "Audit", "log.log");
  if (keep) AuditBacklog::keep(text);
}

void queue(TAuditJob job) {
  auto p = pool();
  auto shared = std::make_shared<TAuditJob>(std::move(job));
  if (p->post([shared] { AuditGateway::deliver(*shared); }, "audit")) return;
  // No place left in memory (or the process stops): the record waits in the
  // backlog for a later drain, as one the gateway could not take yet.
  try {
    refused(recordText(*shared), true);
  } catch (const std::exception& e) {
    TLibFunctions::PrintLogs(Tlogs{"[TLibFunctions.SendLogGw]", e.what()}, true);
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
    const std::string text = recordText(AJob);
    const std::string& token = AJob.context.Ftoken;
    const int32_t status = post(token, text, false);
    if (accepted(status)) {
      flushBacklog(token);
      return;
    }
    refused(text, worthKeeping(status));
  } catch (const std::exception& e) {
    TLibFunctions::PrintLogs(Tlogs{e.what()}, true);
  }
}

std::string backlogPath() { return AuditBacklog::path(); }

size_t flushBacklog(const std::string& AToken) {
  return AuditBacklog::drain([&](const std::string& record) {
    const int32_t status = post(AToken, record, true);
    if (accepted(status)) return AuditBacklog::Sent::Taken;
    if (worthKeeping(status)) return AuditBacklog::Sent::Later;
    // Refused for good: it would block every later line.
    TLibFunctions::PrintLogs(Tlogs{"[TLibFunctions.SendLogGw] registro recusado", std::to_string(status), record},
                             "Audit", "log.log");
    return AuditBacklog::Sent::Refused;
  });
}

void waitIdle() { pool()->waitIdle(); }

}  // namespace AuditGateway
}  // namespace ov
