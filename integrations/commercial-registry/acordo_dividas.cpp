/*
 * Runs the adjustment procedure of one debt agreement in the background and interrupts it when the
 * server stops. The request handler copies the request, posts a job to a bounded pool and answers;
 * the job opens its own connection, runs the procedure in a transaction and writes the outcome to
 * the log. Handler, jobs and stop routine meet in one process-wide record. StopJobs sets the stop
 * flag there first, so jobs that start later see it and drop out.
 */
#include "integrations/commercial-registry/acordo_dividas.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

#include "foundation/answers/request_context.h"
#include "foundation/answers/return_envelope.h"
#include "foundation/database/connections.h"
#include "foundation/logging/logs.h"
#include "foundation/process/settings.h"
#include "foundation/text/sql_literals.h"
#include "platform/core/call_stop.h"
#include "platform/core/worker_pool.h"
#include "platform/db/call_watch.h"
#include "platform/web/request.h"
#include "platform/web/response.h"
#include "server/horse.h"

namespace ov {
namespace {

constexpr const char* kTag = "[TAcordoDividasController.doUpdate]";
constexpr const char* kPool = "acordoAjustes";

// The mutex guards running, stopping and attachments. Nothing here sets stopping back to false, so
// a stop is final for the process.
struct Jobs {
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
  bool stopping = false;
  std::set<db::Attachment*> attachments;  // of the running jobs, to interrupt at a stop
};
Jobs& jobs() {
  static Jobs j;
  return j;
}

std::shared_ptr<WorkerPool> pool() {
  // Both settings are clamped before the cast, so a negative number cannot wrap to a huge size_t:
  // AdjustmentWorkers = -1 gives 1 worker, 500 gives 64.
  const auto workers = static_cast<size_t>(std::clamp(Settings::getInt("AdjustmentWorkers", 2), 1LL, 64LL));
  const auto queue = static_cast<size_t>(std::clamp(Settings::getInt("AdjustmentQueueSize", 20), 1LL, 10000LL));
  return WorkerPools::get(kPool, workers, queue);
}

// Parses in 64 bits first so that the range test can see an overflow: 3000000000 parses, exceeds
// 2147483647 and raises instead of being cut to another agreement's number.
int32_t agreementId(const std::string& text) {
  int64_t id = 0;
  if (!TLibFunctions::TryParseInt64(text, id) || id < std::numeric_limits<int32_t>::min() ||
      id > std::numeric_limits<int32_t>::max()) {
    std::string msg = "'";
    msg += text;
    msg += "' is not a valid integer value";
    throw std::invalid_argument(msg);
  }
  return static_cast<int32_t>(id);
}

void logDropped(const std::string& idText) {
  std::string linha = "Ajuste descartado na parada do servidor, Acordo: ";
  linha += idText;
  TLibFunctions::PrintLogs(Tlogs{std::string(kTag), linha}, true);
}

// Keeps a running job's attachment where a stop can interrupt it, until the
// job is done with it.
class Interruptible {
 public:
  explicit Interruptible(db::Attachment& att) : att_(&att) {
    Jobs& j = jobs();
    std::lock_guard<std::mutex> lock(j.mutex);
    // A job can pass its first look at stopping and then spend time connecting; a stop that comes
    // in between is caught here, and the job leaves no attachment in the set.
    if (j.stopping) {
      att_ = nullptr;
      return;
    }
    j.attachments.insert(att_);
  }
  // Needs the mutex StopJobs holds while it walks the set, so an attachment cannot be taken out
  // and released in the middle of an interrupt.
  ~Interruptible() {
    if (!att_) return;
    Jobs& j = jobs();
    std::lock_guard<std::mutex> lock(j.mutex);
    j.attachments.erase(att_);
  }
  Interruptible(const Interruptible&) = delete;
  Interruptible& operator=(const Interruptible&) = delete;
  // False when the stop came first: the job must not start.
  bool taken() const { return att_ != nullptr; }

 private:
  db::Attachment* att_;
};

void ajustar(TRequestContent& copy, const std::string& idText) {
  IConnectionPtr conn;
  try {
    conn = TLibFunctionsDatabase::newConnection(copy);
    conn->connection();
  } catch (const std::exception& e) {
    TLibFunctions::PrintLogs(Tlogs{std::string(kTag), idText, std::string(e.what())}, true);
    return;
  }
  // Declared after conn and so destroyed before it: the attachment leaves the set while this job
  // still holds the connection.
  const Interruptible interruptible(conn->connection());
  if (!interruptible.taken()) {
    logDropped(idText);
    return;
  }
  TAcordoDividasDAO dao(conn);
  conn->Starttransaction();
  try {
    dao.SetAJUSTA_PARC_DETALHES_ACORDO(agreementId(idText));
    // A commit that answers false is turned into an exception to share the rollback and the log
    // line below.
    if (!conn->CommitTransaction()) throw std::runtime_error("Não foi possível confirmar a transação.");
  } catch (const std::exception& e) {
    conn->RollBackTransaction();
    // The caller was sent to the log: the failure is always written there.
    TLibFunctions::PrintLogs(Tlogs{std::string(kTag), idText, std::string(e.what())}, true);
  }
}

}  // namespace

void TAcordoDividasDAO::SetAJUSTA_PARC_DETALHES_ACORDO(int32_t Agrucodigo) {
  std::string sql = "EXECUTE PROCEDURE SP_AJUSTA_PARC_DETALHES_ACORDO(";
  sql += std::to_string(Agrucodigo);
  sql += ");";
  try {
    Fconnection->ExecuteSql(sql);
  } catch (const std::exception& e) {
    throw std::runtime_error(e.what());
  }
  TLibFunctions::PrintLogs(Tlogs{std::string("[TAcordoDividasDAO.SetAJUSTA_PARC_DETALHES_ACORDO]"),
                                 std::string("Processo de ajuste dos detalhes das parcelas das "
                                             "dívidas concluido, Acordo: "),
                                 Value(Agrucodigo)},
                           true);
}

void TAcordoDividasController::Registry() {
  auto group = Horse().group(getBasePath());
  group.get("/detalhesacordoparcdividas/:id", &doUpdate);
}

void TAcordoDividasController::doUpdate(web::Request& Req, web::Response& Res) {
  auto it = Req.params.find("id");
  const std::string idText = it == Req.params.end() ? std::string() : it->second;
  // The job can run after this handler has returned, so it gets its own shared copy of the request
  // instead of a reference to Req.
  std::shared_ptr<TRequestContent> copy = newRequestContent(&Req, true);
  copy->DetachRequest();
  Jobs& j = jobs();
  {
    std::lock_guard<std::mutex> lock(j.mutex);
    if (j.stopping) {
      Res.sendJson(TReturnDefault::getReturn(false, "", "Servidor em parada. Tente novamente."), 503);
      return;
    }
  }
  auto job = [copy, idText] {
    Jobs& js = jobs();
    {
      std::lock_guard<std::mutex> lock(js.mutex);
      // Tested again because the job may have waited in the queue since the handler's test. Test
      // and count share one lock, so StopJobs either finds the job counted or the job finds the
      // flag set.
      if (js.stopping) {
        logDropped(idText);
        return;
      }
      ++js.running;
    }
    {
      // StopJobs gives a running adjustment its time, then interrupts it.
      const CallsEndedByOwner owner;
      ajustar(*copy, idText);
    }
    {
      std::lock_guard<std::mutex> lock(js.mutex);
      --js.running;
    }
    js.idle.notify_all();
  };
  if (!pool()->post(job, "acordo ajuste")) {
    Res.sendJson(TReturnDefault::getReturn(false, "", "Fila de ajustes cheia. Tente novamente."), 429);
    return;
  }
  Res.sendJson(TReturnDefault::getReturn(true, "processo finalizado Verifique o log."), 200);
}

void TAcordoDividasController::StopJobs() {
  Jobs& j = jobs();
  {
    std::unique_lock<std::mutex> lock(j.mutex);
    j.stopping = true;
    auto done = [&] { return j.running == 0; };
    const auto wait =
        std::chrono::seconds(std::clamp(Settings::getInt("AdjustmentStopWaitSeconds", 10), 0LL, 3600LL));
    // The mutex is released during the wait, which lets the jobs lower running. With a setting of
    // 0 the count is tested and, if jobs remain, the interrupts follow at once.
    if (!j.idle.wait_for(lock, wait, done)) {
      // Still running: the engine stops their statements and each job rolls
      // its transaction back whole. A server that does not answer the request
      // has the connections cut, which rolls them back on its side.
      std::string linha = "Ajustes interrompidos na parada do servidor: ";
      linha += std::to_string(j.attachments.size());
      TLibFunctions::PrintLogs(Tlogs{std::string(kTag), linha}, true);
      for (db::Attachment* a : j.attachments) a->interrupt();
      if (!j.idle.wait_for(lock, db::CallWatch::kCutAfter, done)) {
        for (db::Attachment* a : j.attachments) a->interrupt(true);
        if (!j.idle.wait_for(lock, std::chrono::seconds(2), done)) return;
      }
    }
  }
  // The queued jobs only log that they were dropped; they must be done
  // before the rest of the server is torn down.
  if (auto p = WorkerPools::find(kPool)) p->shutdown(true);
}

}  // namespace ov
