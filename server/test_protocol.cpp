#include "server/test_protocol.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "foundation/answers/request_context.h"
#include "foundation/answers/return_envelope.h"
#include "foundation/database/connections.h"
#include "foundation/database/runtime_vars.h"
#include "foundation/logging/logs.h"
#include "platform/core/background_threads.h"
#include "server/request_protocol.h"

namespace ov::THorseAuth {
namespace {

constexpr std::chrono::milliseconds kPass{5000};

// Each "/endTestProtocol" starts a new stop generation; a loop ends once the
// generation differs from the one it started under, so a quick
// "/testProtocol" after a stop cannot revive a sleeping loop.
struct StopState {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t generation = 0;
};
// Never destroyed: loop threads may still wait on it while the process ends.
StopState& stopState() {
  static StopState* s = new StopState();
  return *s;
}

uint64_t currentGeneration() {
  std::lock_guard lock(stopState().mutex);
  return stopState().generation;
}

// Ends every loop running now.
void endLoops() {
  auto& s = stopState();
  {
    std::lock_guard lock(s.mutex);
    ++s.generation;
  }
  s.changed.notify_all();
}

void loop(TRequestContent& request, const std::string& id, uint64_t generation) {
  try {
    IConnectionPtr conn = TLibFunctionsDatabase::newConnection(request);
    auto record = TProtocolRequestController::GetProtocol(id, conn);
    if (!record) return;
    auto& s = stopState();
    for (int64_t counter = 1;; ++counter) {
      if (currentGeneration() != generation) break;
      record->Fresponse_content = "total teste " + std::to_string(counter);
      TProtocolRequestController::UpdateProtocol(request, *record, conn, TtypeProcesso::tpInfo,
                                                 TtypeMessage::tmPrivate, false);
      std::unique_lock lock(s.mutex);
      if (s.changed.wait_for(lock, kPass, [&] { return s.generation != generation; })) break;
    }
  } catch (const std::exception& e) {
    TLibFunctions::PrintLogs(Tlogs{"[THorseAuth.testProtocol]", std::string(e.what())}, true);
  }
}

}  // namespace

void testProtocol(web::Request& req, web::Response& res) {
  const uint64_t generation = currentGeneration();
  auto record = TProtocolRequestController::initializeProtocol(req);
  auto copy = newRequestContent(&req, true);
  copy->DetachRequest();
  res.sendJson(TReturnDefault::getReturn(RequestRef(req), true, record.get()), 200);
  // The process's stop ends the loop as "/endTestProtocol" does.
  backgroundThreads().start(
      TVars::AddThreadMonitor([copy = std::shared_ptr<TRequestContent>(std::move(copy)), id = record->Fid,
                               generation]() mutable { loop(*copy, id, generation); }),
      endLoops);
}

void endTestProtocol(web::Request&, web::Response& res) {
  endLoops();
  res.sendJson(TReturnDefault::getReturn(true, "Teste Interrompido"), 200);
}

void RegistryTestProtocolRoutes(web::App& app) {
  app.get("/testProtocol", testProtocol);
  app.get("/endTestProtocol", endTestProtocol);
}

}  // namespace ov::THorseAuth
