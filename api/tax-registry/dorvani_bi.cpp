/*
 * Serves the tax BI route from a stored result and renews that result in the background. A request
 * is answered from the store first and then tries to claim gRefreshing; the winner queues one job
 * with its own copy of the request, and that job runs both DAO statements and replaces the stored
 * result. The claim has to be given back on each way out, whether the job ends, the pool refuses
 * it or queueing throws, because a claim left set would stop later refreshes.
 */
#include "api/tax-registry/dorvani_bi.h"

#include <atomic>
#include <limits>
#include <stdexcept>

#include "foundation/answers/request_context.h"
#include "foundation/answers/return_envelope.h"
#include "foundation/database/connections.h"
#include "foundation/database/dataset_json.h"
#include "foundation/database/runtime_vars.h"
#include "foundation/logging/logs.h"
#include "foundation/process/process_store.h"
#include "foundation/process/server_config.h"
#include "platform/core/ascii.h"
#include "platform/core/worker_pool.h"
#include "platform/web/request.h"
#include "platform/web/response.h"
#include "server/horse.h"

namespace ov {
namespace {

constexpr const char* kKeyResult = "impostoPago";
constexpr const char* kKeyProcess = "processImpostoPago";
constexpr const char* kLogName = "TDorvaniBIController.doListImpostoPago";
constexpr const char* kLogTag = "[TDorvaniBIController.doListImpostoPago]";
constexpr const char* kErrorPrefix = "Imposto Pago -> ";

// Set from the moment a request claims the refresh until the refresh has
// ended; the claim is one compare-and-swap, so concurrent requests cannot
// both start one.
std::atomic<bool> gRefreshing{false};
// Counts accepted jobs for refreshesStarted(). Relaxed order is enough because no other data is
// published through it.
std::atomic<uint64_t> gRefreshesStarted{0};

// Claims the refresh and queues it with a detached copy of the request;
// nothing when one is already claimed.
void startRefresh(web::Request& req) {
  bool expected = false;
  // A failed exchange means the flag was already true, so this request leaves before copying or
  // queueing anything.
  if (!gRefreshing.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return;
  try {
    // The job can run after the handler has returned, so it must not use req itself. The shared
    // pointer captured by the lambda keeps the copy alive until the job is gone.
    std::shared_ptr<TRequestContent> copy = newRequestContent(&req);
    copy->DetachRequest();
    auto job = [copy] {
      try {
        TDorvaniBIController::refreshImpostoPago(*copy);
      } catch (...) {
        // refreshImpostoPago reports its own failures.
      }
      // Placed after the catch so that it is reached on failure too. The release order pairs with
      // the acquire in the next claim, which then sees what this refresh wrote.
      gRefreshing.store(false, std::memory_order_release);
    };
    gRefreshesStarted.fetch_add(1, std::memory_order_relaxed);
    if (!WorkerPools::get(dorvani_bi_detail::kPool, 1)->post(TVars::AddThreadMonitor(std::move(job)), "impostoPago")) {
      // Shutting down: nothing was started.
      gRefreshesStarted.fetch_sub(1, std::memory_order_relaxed);
      // A refused job never reaches its own release, so the claim is given back here.
      gRefreshing.store(false, std::memory_order_release);
    }
  } catch (...) {
    gRefreshing.store(false, std::memory_order_release);
    throw;
  }
}

}  // namespace

// ---- TDorvaniBiDAO

TDorvaniBiDAO::TDorvaniBiDAO(IConnectionPtr Aconnection, const TRequestContent* AReq)
    : Fconnection(std::move(Aconnection)), FRequest(AReq) {}

// A missing request or header raises, while a header that is present but not a whole number, or
// does not fit 32 bits, gives 0: "2024" gives 2024, "abc" and "2147483648" give 0.
int32_t TDorvaniBiDAO::exercicio() const {
  if (!FRequest) throw std::runtime_error("exercicio não informado.");
  auto it = FRequest->Fheader.find("exercicio");
  if (it == FRequest->Fheader.end()) throw std::runtime_error("exercicio não informado.");
  const std::optional<int64_t> year = parseInteger(it->second);
  if (!year || *year < std::numeric_limits<int32_t>::min() || *year > std::numeric_limits<int32_t>::max()) return 0;
  return static_cast<int32_t>(*year);
}

std::string TDorvaniBiDAO::getSqlImpostoPago() const {
  // Widened to 64 bits first, so that subtracting 1 cannot overflow at the lowest 32-bit year. The
  // year enters the statement as a parsed number, never as the header's own text.
  const int64_t previous = int64_t{exercicio()} - 1;
  // With exercicio 2024 the filter reads '01.01.'|| 2023 and sets no upper bound. COB_PESSOA 0
  // gives JURIDICA; other values, NULL included, give FISICA. The inner joins drop receipts
  // without a matching tax or taxpayer. GROUP BY counts select positions, so reordering the inner
  // columns changes the grouping.
  return std::string(
             " SELECT "
             "       ANO_IMPOSTO "
             "     , CIP_CODIGO "
             "     , CIP_DESCRICAO "
             "     , PESSOA "
             "     , MESPAGAMENTO "
             "     , VALORPAGO "
             "   FROM (SELECT "
             "               EXTRACT(YEAR FROM SP.DT_CREDITO) ANO_IMPOSTO "
             "             , IMP.CIP_CODIGO "
             "             , IMP.CIP_DESCRICAO "
             "             , IIF(SC.COB_PESSOA = 0, 'JURIDICA', 'FISICA') PESSOA "
             "             , EXTRACT(MONTH FROM SP.DT_CREDITO) MESPAGAMENTO "
             "             , COALESCE(SUM(SP.VPAGO), 0) VALORPAGO "
             "           FROM RECEBIMENTO_DIARIO('01/01/1900', '01/01/2060', -1, 1, 0, 0, 999999999, NULL, NULL, "
             "NULL, NULL) SP "
             "                JOIN KOV_IMPOSTO IMP ON (SP.CIP_IMPOSTO = IMP.CIP_CODIGO) "
             "                JOIN KOV_CONTRIBUINTES SC ON (SP.COB_CODIGO = SC.COB_CODIGO) "
             "           WHERE SP.DT_CREDITO >= '01.01.'|| ") +
         std::to_string(previous) +
         "           GROUP BY 1 "
         "           , 2 "
         "           , 3 "
         "           , 4 "
         "           , 5) ";
}

std::string TDorvaniBiDAO::getSqlValorLancado() const {
  const int64_t year = exercicio();
  const std::string previous = std::to_string(year - 1);
  const std::string current = std::to_string(year);
  // For 2024 the procedure gets 2023, 2024 and a period from '01.01.' || 2023 to '31.12.' || 2024;
  // the outer query then gives one sum per IMPOSTO_ANO from 2023 on.
  return std::string(
             " SELECT "
             "       IMPOSTO_ANO ANO "
             "     , SUM(IMPOSTO_VALOR) VALORIMPOSTO "
             "   FROM (SELECT "
             "               SP.IMPOSTO_ANO "
             "             , SP.IMPOSTO "
             "             , SP.CIP_IMPOSTOCOD CIP_CODIGO "
             "             , IIF(SP.COB_PESSOA = 0, 'JURIDICA', 'FISICA') PESSOA "
             "             , EXTRACT(MONTH FROM SP.CIP_VENCIMENTOBASE) MES_LANCAMENTO "
             "             , EXTRACT(MONTH FROM SP.IMPOSTO_PAGAMENTO) MES_PAGAMENTO "
             "             , SP.IMPOSTO_VALOR "
             "             , IIF(SP.IMPOSTO_PAGAMENTO IS NOT NULL, SP.IMPOSTO_VALOR, 0) PAGO "
             "           FROM SP_REL_DAM_IMPOSTO(-1, 0, 9999999, ") +
         previous + ", " + current +
         ", CURRENT_DATE, 0, 99999999, "
         " '01.01.' || " +
         previous +
         ","
         " '31.12.' || " +
         current +
         ", 0, 9999999, 0, 9999999, 0, 9999999, 'V') SP) "
         "   WHERE IMPOSTO_ANO >= " +
         previous + "   GROUP BY 1 ";
}

IDataSetPtr TDorvaniBiDAO::getImpostoPago() {
  try {
    // Built inside the try, so a missing header also arrives with the prefix: "Imposto Pago ->
    // exercicio não informado."
    const std::string sql = getSqlImpostoPago();
    return Fconnection->GetDataSet(sql, true);
  } catch (const std::exception& e) {
    throw std::runtime_error(kErrorPrefix + std::string(e.what()));
  }
}

IDataSetPtr TDorvaniBiDAO::getValorLancado() {
  try {
    const std::string sql = getSqlValorLancado();
    return Fconnection->GetDataSet(sql, true);
  } catch (const std::exception& e) {
    throw std::runtime_error(kErrorPrefix + std::string(e.what()));
  }
}

// ---- TDorvaniBIController

void TDorvaniBIController::Registry() {
  Horse().group(getBasePath()).get("impostopago", [](web::Request& req, web::Response& res) {
    doListImpostoPago(req, res);
  });
}

void TDorvaniBIController::doListImpostoPago(web::Request& Req, web::Response& Res) {
  // The snapshot stays valid while a refresh replaces the entry.
  const std::shared_ptr<const Json> cached = TSingletonStorage::New()->getObjectStorage(kKeyResult);
  Json answer = cached ? TReturnDefault::getReturn(RequestRef(Req), true, *cached)
                       : TReturnDefault::getReturn(RequestRef(Req), true, static_cast<Json*>(nullptr));
  // Sent before the refresh is started, so a failure to start it cannot change this answer. The
  // renewed data can show from a later request on.
  Res.sendJson(answer, 200);
  try {
    startRefresh(Req);
  } catch (const std::exception& e) {
    // The answer stands; the next request tries again.
    TLibFunctions::PrintLogs(Tlogs{kLogTag, std::string(e.what())}, ServerConfig().ShowLogs);
  }
}

void TDorvaniBIController::refreshImpostoPago(TRequestContent& AReq) {
  TLibFunctions::PrintLogs(Tlogs{kLogName, "inicio"}, true);
  const auto store = TSingletonStorage::New();
  store->addObjectStorage(kKeyProcess, Json{{"inProcess", true}});
  try {
    TDorvaniBiDAO dao(TLibFunctionsDatabase::newConnection(AReq), &AReq);
    // The stored object repeats the name "impostoPago" inside itself, next to "valorLancado", so
    // readers find the rows one level down.
    Json result = Json::object();
    result["impostoPago"] = TLibFunctions::DataSetToJson(dao.getImpostoPago(), false);
    result["valorLancado"] = TLibFunctions::DataSetToJson(dao.getValorLancado(), false);
    // Published whole: readers hold either the previous snapshot or this one.
    store->addObjectStorage(kKeyResult, std::move(result));
  } catch (const std::exception& e) {
    TLibFunctions::PrintLogs(Tlogs{kLogTag, std::string(e.what())}, ServerConfig().ShowLogs);
  } catch (...) {
    TLibFunctions::PrintLogs(Tlogs{kLogTag, "erro desconhecido"}, ServerConfig().ShowLogs);
  }
  // Reached after success and failure alike, because both handlers swallow the exception;
  // otherwise readers of the store would go on seeing a refresh in process.
  store->addObjectStorage(kKeyProcess, Json{{"inProcess", false}});
  TLibFunctions::PrintLogs(Tlogs{kLogName, "fim"}, true);
}

namespace dorvani_bi_detail {
uint64_t refreshesStarted() { return gRefreshesStarted.load(std::memory_order_relaxed); }
bool refreshRunning() { return gRefreshing.load(std::memory_order_acquire); }
}  // namespace dorvani_bi_detail

}  // namespace ov
