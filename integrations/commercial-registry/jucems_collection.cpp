/*
 * Runs the collection as a loop of batches: fetch, queue, store, confirm, then wait for the next
 * slot. An answer without a record list leads to the end steps and closes the loop. Failures in
 * storing or confirming are logged and the loop goes on, while one in fetching, queueing or the
 * end steps ends run() without a log line here. The clock's stop flag is read between steps and
 * cuts the waits short.
 */
#include "integrations/commercial-registry/jucems_collection.h"

#include <vector>

#include "foundation/logging/logs.h"
#include "foundation/text/sql_literals.h"
#include "integrations/commercial-registry/jucems_service.h"
#include "integrations/commercial-registry/jucems_util.h"
#include "platform/core/datetime.h"

namespace ov {
namespace {

using jucems::log;

constexpr const char* kTagColeta = "[TJucemsDAO.SetUpdateIdentificadores]";
constexpr const char* kTagLeva = "[TJucems.setIdentificadores]";

}  // namespace

double SteadyCollectionClock::now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool SteadyCollectionClock::waitUntil(double t) {
  // stop() sets the flag under this same mutex, so its wake-up cannot fall between the check of
  // the flag and the wait. A spurious wake-up only recomputes the time left.
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopped_.load()) {
    const double left = t - now();
    if (left <= 0) return true;
    wake_.wait_for(lock, std::chrono::duration<double>(left));
  }
  return false;
}

void SteadyCollectionClock::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_all();
}

JucemsCollection::JucemsCollection(IJucemsCollectionPorts& ports, CollectionClock& clock, JucemsCollectionTiming timing)
    : ports_(ports), clock_(clock), timing_(timing) {}

void JucemsCollection::run() {
  try {
    bool more = true;
    while (more && !clock_.stopped()) {
      if (!batch(more)) return;
    }
  } catch (const std::exception&) {
    // Any other failure ends the collection.
  }
}

// One batch; false when the clock was stopped during the wait.
bool JucemsCollection::batch(bool& more) {
  auto answer = ports_.recuperaEstabelecimentos();
  if (!answer->FregistrosRedesim) {
    ports_.finish();
    std::string linha = "*** FIM DA COLETA DE IDENTIFICADORES: ";
    linha += formatTime(nowLocal());
    linha += " ***";
    log(kTagColeta, linha);
    more = false;
    return true;
  }
  const double scheduled = clock_.now() + timing_.intervalSeconds;
  // Used for the log line only; the waits below go by the monotonic clock. DateTime counts days,
  // so 360 seconds add 360 / 86400 = 0.00417.
  const DateTime scheduledClock(nowLocal().value + timing_.intervalSeconds / 86400.0);
  // The batch's identifiers are committed before any of its companies is
  // written or confirmed: a stop after this point loses none of them.
  std::vector<std::string> confirmados;
  for (std::string& id : ports_.queue(answer->FregistrosRedesim->FregistroRedesim))
    if (!TLibFunctions::TrimView(id).empty()) confirmados.push_back(std::move(id));
  try {
    ports_.store(*answer);
    log(kTagLeva, "*** CADASTRO GRAVADO PARA A LEVA COLETADA ***");
  } catch (const std::exception& e) {
    std::string linha = "FALHA AO GRAVAR A LEVA: ";
    linha += e.what();
    log(kTagLeva, linha);
  }
  if (clock_.stopped()) return false;
  try {
    ports_.confirm(jucems::lista(confirmados));
  } catch (const std::exception& e) {
    std::string linha = "FALHA AO INFORMAR O RECEBIMENTO: ";
    linha += e.what();
    log(kTagLeva, linha);
  }
  // Frees the answer's tree before a wait that can last minutes.
  answer.reset();
  std::string agendada = "*** COLETA AGENDADA PARA: ";
  agendada += formatTime(scheduledClock);
  agendada += " ***";
  log(kTagColeta, agendada);
  if (!clock_.waitUntil(clock_.now() + timing_.pauseSeconds)) return false;
  // With the defaults, an answer judged at 1000 is scheduled for 1360 and this wait ends at 1357.
  // A batch that ran past that point gets only the pause above.
  if (!clock_.waitUntil(scheduled - timing_.earlySeconds)) return false;
  log(kTagColeta, "*** REINICIANDO COLETA DE IDENTIFICADORES ***");
  return true;
}

}  // namespace ov
