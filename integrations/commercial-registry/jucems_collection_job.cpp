// The collection behind GET "getidentificadores": one at a time on the
// worker pool "jucemsCollection", with its own request copy, stopped by the
// server's stop.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "foundation/answers/request_context.h"
#include "foundation/answers/return_envelope.h"
#include "foundation/database/connections.h"
#include "foundation/logging/logs.h"
#include "foundation/process/settings.h"
#include "foundation/text/sql_literals.h"
#include "integrations/commercial-registry/jucems_collection.h"
#include "integrations/commercial-registry/jucems_controller.h"
#include "integrations/commercial-registry/jucems_dao.h"
#include "integrations/commercial-registry/jucems_service.h"
#include "integrations/commercial-registry/jucems_util.h"
#include "platform/core/worker_pool.h"
#include "platform/web/request.h"
#include "platform/web/response.h"

namespace ov {
namespace {

using jucems::log;

// The one collection of the process.
struct CollectionState {
  // Guards the fields below; ended is signalled when running goes back to false.
  std::mutex mutex;
  std::condition_variable ended;
  // Set by getIdentificadores before the job is posted, and cleared by the job's last step or by a
  // refused post.
  bool running = false;
  // Set by StopCollections and not reset afterwards, so later requests start nothing.
  bool stopping = false;
  // Points to a local of setIdentificadores, so it may be used only under the mutex while it is
  // not null.
  SteadyCollectionClock* clock = nullptr;
};
CollectionState& state() {
  static CollectionState s;
  return s;
}

bool stopRequested() {
  CollectionState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.stopping;
}

// The ports for one collection: one request copy and one DAO whose connection lives as long as the
// object. The fetch has to come first, because it fills settings_, from which store and finish
// take the municipality.
class RegistryPorts : public IJucemsCollectionPorts {
 public:
  explicit RegistryPorts(TRequestContent& copy)
      : copy_(copy), dao_(TLibFunctionsDatabase::newConnection(), RequestRef(copy)) {
    dao_.SetStopCheck(&stopRequested);
  }

  std::unique_ptr<TRetornoRedesim> recuperaEstabelecimentos() override {
    // Read again for each batch, so changed credentials apply from the next fetch on.
    settings_ = jucems::loadSettings(RequestRef(copy_), "[TJucems.getRecuperaEstabelecimentos]");
    TJucemsRegistry registry(settings_);
    return jucems::checkFetch(registry.recuperaEstabelecimentos(), "TJucems.setIdentificadores");
  }
  std::vector<std::string> queue(const std::vector<TregistroRedesim>& entries) override {
    IConnection& conn = dao_.Connection();
    if (!conn.Starttransaction()) throw std::runtime_error("Não foi possível iniciar a transação.");
    std::vector<std::string> ids;
    try {
      for (const TregistroRedesim& entry : entries) {
        const TdadosRedesim* d = entry.FdadosRedesim.get();
        // An entry without a company record or address is queued with blank
        // company fields; the writer skips it.
        const std::string cnpj = d ? d->Fcnpj : std::string();
        const std::string nome = d ? d->FnomeEmpresarial : std::string();
        const std::string municipio = d && d->Fendereco ? std::to_string(d->Fendereco->FcodMunicipio) : std::string();
        ids.push_back(dao_.SetUpdateIdentificadores(cnpj, entry.Fidentificador, nome, municipio));
      }
      // A refused commit throws inside the try and so ends in the rollback below, like a failed
      // entry. The caller then gets no identifiers and confirms nothing.
      if (!conn.CommitTransaction()) throw std::runtime_error("Não foi possível confirmar a transação.");
    } catch (...) {
      conn.RollBackTransaction();
      throw;
    }
    return ids;
  }
  void store(const TRetornoRedesim& batch) override {
    dao_.UpDateEstabelecimentoJSON(RequestRef(copy_), batch, settings_.COD_MUNICIPIO);
  }
  void confirm(const std::string& lista) override {
    TControllerJucems::setInformaRecebimento(RequestRef(copy_), lista);
  }
  void finish() override {
    // The end time is written first. If the resend that follows throws, the pending pass does not
    // run.
    dao_.SetFimSincIdentificadores();
    TControllerJucems::setreenviaEstabelecimento(RequestRef(copy_),
                                                 dao_.GetListaIdentificadoresNaoValidos(settings_.COD_MUNICIPIO));
    TControllerJucems::setSincronizaPendentes(copy_);
  }

 private:
  TRequestContent& copy_;
  TJucemsDAO dao_;
  TrecDadosConvenioJucems settings_;
};

JucemsCollectionTiming timingFromSettings() {
  JucemsCollectionTiming t;
  // Negative settings count as 0. An interval of 0 leaves only the pause between batches, and a
  // pause of 1500 milliseconds becomes 1.5 seconds.
  t.intervalSeconds = static_cast<double>(std::max(0LL, Settings::getInt("JucemsBatchIntervalSeconds", 360)));
  t.pauseSeconds = static_cast<double>(std::max(0LL, Settings::getInt("JucemsBatchPauseMilliseconds", 1000))) / 1000.0;
  return t;
}

}  // namespace

void TControllerJucems::setIdentificadores(TRequestContent& copy) {
  SteadyCollectionClock clock;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    // The check and the registration share one lock: either StopCollections finds this clock and
    // stops it, or the stop is seen here and nothing starts.
    if (state().stopping) return;
    state().clock = &clock;
  }
  try {
    RegistryPorts ports(copy);
    JucemsCollection(ports, clock, timingFromSettings()).run();
  } catch (const std::exception&) {
    // A connection that could not be opened ends the collection.
  }
  // StopCollections calls stop() while holding this mutex, so clearing the pointer here, before
  // clock goes out of scope, keeps that call from reaching a destroyed clock.
  std::lock_guard<std::mutex> lock(state().mutex);
  state().clock = nullptr;
}

// Works through the identifiers of the own municipality that no history entry names yet. One whose
// write leaves no such entry comes up again in the next pass.
void TControllerJucems::setSincronizaPendentes(TRequestContent& copy) {
  const char* tag = "[TJucems.setSincronizaPendentes]";
  TJucemsDAO dao(TLibFunctionsDatabase::newConnection(), RequestRef(copy));
  dao.SetStopCheck(&stopRequested);
  const TrecDadosConvenioJucems settings = dao.LoadCredenciais();
  if (!settings.configured()) {
    log(tag, "As credenciais de acesso a JUCEMS nao foram configuradas");
    return;
  }
  const std::vector<std::string> pendentes = dao.GetIdentificadoresPendentes(settings.COD_MUNICIPIO);
  std::string linha = "*** SINCRONIZANDO CADASTRO - PENDENTES: ";
  linha += std::to_string(pendentes.size());
  linha += " ***";
  log(tag, linha);
  for (const std::string& id : pendentes) {
    // Checked between identifiers, so a stop ends the pass without fetching the next one.
    if (stopRequested()) break;
    // The try is inside the loop: one identifier's failure is logged and the rest still get their
    // turn.
    try {
      TJucemsRegistry registry(jucems::loadSettings(RequestRef(copy), tag));
      auto tree = jucems::checkFetch(registry.recuperaEstabelecimentoPorIdentificador(jucems::identificadorJson(id)),
                                     "TJucems.setSincronizaPendentes");
      dao.UpDateEstabelecimentoJSON(RequestRef(copy), *tree, settings.COD_MUNICIPIO);
      std::string ok = "CADASTRO GRAVADO - IDENTIFICADOR: ";
      ok += id;
      log(tag, ok);
    } catch (const std::exception& e) {
      std::string falha = "FALHA NO IDENTIFICADOR ";
      falha += id;
      falha += ": ";
      falha += e.what();
      log(tag, falha);
    }
  }
}

void TControllerJucems::getIdentificadores(web::Request& Req, web::Response& Res) {
  CollectionState& s = state();
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.running && !s.stopping) {
      // Set under the lock before posting, so of two simultaneous requests only one starts a job.
      s.running = true;
      start = true;
    }
  }
  if (start) {
    std::shared_ptr<TRequestContent> copy = newRequestContent(&Req, true);
    copy->DetachRequest();
    // The job outlives this handler; the captured shared_ptr keeps the request copy alive until it
    // is done.
    auto job = [copy] {
      try {
        setIdentificadores(*copy);
      } catch (...) {
      }
      CollectionState& st = state();
      {
        std::lock_guard<std::mutex> lock(st.mutex);
        st.running = false;
      }
      st.ended.notify_all();
    };
    // A refused job never reaches its own reset, so running is cleared here. The caller gets the
    // same answer whether or not a job was started.
    if (!WorkerPools::get("jucemsCollection", 1, 1)->post(job, "jucems collection")) {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.running = false;
    }
  }
  Res.sendJson(TReturnDefault::getReturn(true, "Comando recebido."), 200);
}

void TControllerJucems::StopCollections() {
  CollectionState& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  s.stopping = true;
  // This takes the clock's mutex while holding the state's. waitUntil does not take the state's
  // mutex under its own, so the two cannot lock each other out.
  if (s.clock) s.clock->stop();
  // The company in hand commits or rolls back; nothing new starts.
  s.ended.wait_for(lock, std::chrono::seconds(60), [&] { return !s.running; });
}

}  // namespace ov
