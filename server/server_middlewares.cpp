#include "server/server_middlewares.h"

#include <algorithm>
#include <mutex>
#include <chrono>

#include <typeinfo>

#include "foundation/answers/return_envelope.h"
#include "foundation/logging/logs.h"
#include "foundation/process/settings.h"
#include "platform/core/allocator.h"
#include "platform/core/guid.h"
#include "platform/db/db_error.h"
#include "platform/net/outside_calls.h"
#include "server/horse.h"

namespace ov {

void HandleExceptionCallback(const std::exception& E, web::Response& Res, bool& ASend) {
  ASend = false;
  TLibFunctions::PrintLogs(Tlogs{"[HandleException - excecao nao tratada na rota]", typeid(E).name(), E.what()}, true);
  Res.sendJson(TReturnDefault::getReturn(false, "Falha ao processar a requisicao.", E.what()), 500);
}

namespace {
constexpr const char* kBodyTooLarge = "Corpo da requisicao excede o tamanho permitido.";
constexpr const char* kBodyBudgetExhausted =
    "O servidor está recebendo dados demais neste momento. Tente novamente em instantes.";
}

void RefuseRequestBody(web::Response& Res, int AStatus, const std::string& AMessage) {
  Res.sendJson(TReturnDefault::getReturn(false, "", AStatus == 413 ? std::string(kBodyTooLarge) : AMessage), AStatus);
  Res.setContentType("application/json; charset=UTF-8");
}

void RefuseOverBudget(web::Request&, web::Response& Res) {
  Res.headers.set("Retry-After", "5");
  Res.sendJson(TReturnDefault::getReturn(false, "", kBodyBudgetExhausted), 503);
}

void Tserver::ValidateJsonBody(web::Request& Req, web::Response& Res, web::Next Next) {
  const bool hasBody =
      !Req.bodyWithheld && (Req.method == "PUT" || Req.method == "POST" || Req.method == "PATCH");
  if (hasBody && Req.contentType().find("application/json") != std::string::npos) {
    const JsonScan& scan = web::jsonScanOf(Req);
    if (!scan.valid) {
      RefuseRequestBody(Res, 400, "Corpo da requisicao nao e um JSON valido.");
      throw web::Interrupt{};
    }
    if (scan.treeBytes > kJsonTreeBudget) {
      RefuseRequestBody(Res, 413, kBodyTooLarge);
      throw web::Interrupt{};
    }
  }
  Next();
}

void RequestIdMiddleware(web::Request& Req, web::Response& Res, web::Next Next) {
  // The chain goes on even when a step fails; the failure surfaces after it.
  std::exception_ptr failure;
  try {
    auto v = Req.headers.tryGet("format-date");
    Req.storage().set("format-date", v ? *v : std::string("br"));
    const std::string id = newGuidText();
    Req.storage().set("request-id", id);
    Res.headers.set("request-id", id);
    TIntenalSetStorage::setData(Req);
  } catch (...) {
    failure = std::current_exception();
  }
  Next();
  if (failure) std::rethrow_exception(failure);
}

void TIntenalSetStorage::setData(web::Request&) {}

namespace {
constexpr const char* kDatabaseUnavailable = "O banco de dados não respondeu a tempo. Tente novamente em instantes.";
constexpr const char* kOutsideUnavailable =
    "Um serviço externo não está respondendo a tempo. Tente novamente em instantes.";

// The 503 envelope, whatever the handler had answered; the reason goes in
// "errorOriginal" and the log.
void answerUnavailable(web::Request& Req, web::Response& Res, const char* ATag, const char* AText,
                       const std::string& AReason) {
  TLibFunctions::PrintLogs(Tlogs{ATag, Req.method + " " + Req.path, AReason}, true);
  // A streamed answer's head went out already: it was cut instead.
  if (Res.streamed()) return;
  Res.headers.erase("Content-Encoding");
  Res.headers.set("Retry-After", "5");
  Json body = TReturnDefault::getReturn(false, "", AText);
  body["errorOriginal"] = AReason;
  Res.sendJson(body, 503);
}

// The calls to outside services that request threads may have in flight:
// "OutsideMaxCallsPerService" to one service, "OutsideMaxCalls" to all.
net::OutsideCalls& requestThreadCalls() {
  static net::OutsideCalls* calls = [] {
    net::OutsideCallOptions o;
    o.perService = static_cast<size_t>(std::max<long long>(1, Settings::getInt("OutsideMaxCallsPerService", 16)));
    o.total = static_cast<size_t>(std::max<long long>(1, Settings::getInt("OutsideMaxCalls", 32)));
    return new net::OutsideCalls(o);
  }();
  return *calls;
}

// Runs the rest of the chain; returns the thread's mark after it. A failure
// that left the mark gives way to the 503; any other goes on up.
std::string markAfter(const web::Next& Next, const std::string& (*AMark)()) {
  try {
    Next();
  } catch (const web::Interrupt&) {
    throw;
  } catch (const std::exception&) {
    if (AMark().empty()) throw;
  }
  return AMark();
}
}  // namespace

void DatabaseUnavailableMiddleware(web::Request& Req, web::Response& Res, web::Next Next) {
  db::clearUnavailable();
  const std::string reason = markAfter(Next, &db::unavailableOnThisThread);
  if (reason.empty()) return;
  db::clearUnavailable();
  answerUnavailable(Req, Res, "[DatabaseUnavailable]", kDatabaseUnavailable, reason);
}

void OutsideCallsMiddleware(web::Request& Req, web::Response& Res, web::Next Next) {
  net::clearRefused();
  std::string reason;
  {
    net::BoundOnThisThread bound(requestThreadCalls());
    reason = markAfter(Next, &net::refusedOnThisThread);
  }
  if (reason.empty()) return;
  net::clearRefused();
  answerUnavailable(Req, Res, "[OutsideServiceUnavailable]", kOutsideUnavailable, reason);
}

namespace {
// A reading merges every arena's counts, each under its lock, which stalls
// allocation there; on a public route, callers within 100 ms share one.
AllocatorFigures memoryReading() {
  static std::mutex mutex;
  static AllocatorFigures last;
  static std::chrono::steady_clock::time_point takenAt{};
  std::lock_guard lock(mutex);
  const auto now = std::chrono::steady_clock::now();
  if (takenAt == std::chrono::steady_clock::time_point{} || now - takenAt >= std::chrono::milliseconds(100)) {
    last = allocatorFigures();
    takenAt = now;
  }
  return last;
}
}  // namespace

void Tserver::DiagMemory(web::Request&, web::Response& Res) {
  // The allocator's classes: small blocks in size classes sharing slabs,
  // large ones in extents of their own, as large as they hold; it has no
  // medium class.
  const AllocatorFigures f = memoryReading();
  const uint64_t smallAllocated = f.smallAllocated;
  const uint64_t smallReserved = f.smallReserved;
  const uint64_t mediumAllocated = 0, mediumReserved = 0, mediumCount = 0;
  const uint64_t largeAllocated = f.largeAllocated, largeReserved = f.largeAllocated, largeCount = f.largeCount;
  const uint64_t allocated = smallAllocated + mediumAllocated + largeAllocated;
  const uint64_t reserved = smallReserved + mediumReserved + largeReserved;
  const uint64_t retained = reserved >= allocated ? reserved - allocated : 0;
  constexpr uint64_t MB = 1048576;
  Json j;
  j["allocatedMB"] = allocated / MB;
  j["totalReservedMB"] = reserved / MB;
  j["retidoMB"] = retained / MB;
  j["allocatedBytes"] = allocated;
  j["totalReservedBytes"] = reserved;
  j["retidoBytes"] = retained;
  j["smallAllocatedBytes"] = smallAllocated;
  j["smallReservedBytes"] = smallReserved;
  j["mediumAllocatedBytes"] = mediumAllocated;
  j["mediumReservedBytes"] = mediumReserved;
  j["largeAllocatedBytes"] = largeAllocated;
  j["largeReservedBytes"] = largeReserved;
  j["mediumBlockCount"] = mediumCount;
  j["largeBlockCount"] = largeCount;
  Res.sendJson(j, 200);
}

void TTesteAsyncLocal::testeLocalStorage(web::Request& Req, web::Response& Res) {
  Json j = Json::object();
  auto t = Req.headers.tryGet("teste-async-local");
  Req.storage().set("teste-async-local", t ? *t : std::string());
  j["requestId"] = Req.storage().getText("request-id");
  j["testeAsyncLocal"] = Req.storage().getText("teste-async-local");
  Res.sendJson(j, 200);
}

void TTesteAsyncLocal::Registry() { Horse().get("/testeLocalStorage", testeLocalStorage); }

}  // namespace ov
