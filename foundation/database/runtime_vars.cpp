#include "foundation/database/runtime_vars.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "foundation/database/connections.h"
#include "foundation/database/database.h"
#include "foundation/database/field_types.h"
#include "foundation/logging/logs.h"
#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "foundation/process/system.h"
#include "platform/core/background_threads.h"
#include "platform/core/ini_file.h"
#include "platform/db/db_error.h"
#include "platform/os/program_folder.h"

namespace ov {
namespace TVars {
namespace {

IniFile pathIni() { return IniFile(joinPath(programsFolder(), "Tolvera\\Utilitarios\\path.ini")); }

std::mutex gLoadMutex;
std::condition_variable gLoadEnded;
TFieldTypesLoad gState = TFieldTypesLoad::NotStarted;
uint64_t gGeneration = 0;  // the newest load; older ones publish nothing
bool gExpected = false;    // requests of this process need the column types
std::string gLastFailure;  // the reason the last load failed; empty after a success
// The start-up names the database and, when it does not open, says why in a
// line of its own: a load's failure for that same reason is not told again.
enum class StartupReport { None, Pending, ToldFailure };
StartupReport gStartupReport = StartupReport::None;
std::string gDeferredFailure;  // a load's failure while the report was pending

std::atomic<long long> gLoadsStarted{0};
bool gLoadsStopped = false;  // the process stops its threads: a held-back load ends

// Settings for tests only (both 0 by default): the first
// "TestFieldTypesLoadFailures" loads of the process fail, and every load is
// held back "TestFieldTypesLoadDelayMs" before it reads the catalogue.
void testKnobs(uint64_t generation) {
  const long long failures = Settings::getInt("TestFieldTypesLoadFailures", 0);
  if (failures > 0 && gLoadsStarted.fetch_add(1) < failures)
    throw std::runtime_error("Carga dos tipos de campo recusada pela configuração de teste.");
  const long long delayMs = Settings::getInt("TestFieldTypesLoadDelayMs", 0);
  if (delayMs <= 0) return;
  // A newer load ends the wait.
  std::unique_lock lock(gLoadMutex);
  gLoadEnded.wait_for(lock, std::chrono::milliseconds(delayMs),
                      [&] { return generation != gGeneration || gLoadsStopped; });
}

void runLoad(uint64_t generation) {
  TFieldTypesLoad outcome = TFieldTypesLoad::Failed;
  std::string failure;
  try {
    testKnobs(generation);
    TFieldTypes::Map types;
    IConnectionPtr conn = TLibFunctionsDatabase::newConnection();
    IDataSetPtr ds = conn->GetDataSet(FieldTypesSql(), true);
    for (TMemTable& t = ds->DataSet(); !t.Eof(); t.Next())
      types.emplace(t.FieldByName("FIELD_NAME").asText(), t.FieldByName("FIELD_TYPE").asText());
    std::lock_guard lock(gLoadMutex);
    if (generation == gGeneration) TFieldTypes::Replace(std::move(types));
    outcome = TFieldTypesLoad::Done;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  bool tell = false;
  {
    std::lock_guard lock(gLoadMutex);
    // Loads are tried again on demand: a failure is told once until its
    // reason changes or a load succeeds.
    if (failure.empty()) {
      gLastFailure.clear();
      if (gStartupReport == StartupReport::ToldFailure) gStartupReport = StartupReport::None;
    } else if (gStartupReport == StartupReport::Pending) {
      gDeferredFailure = failure;  // told, or not, once the start-up has reported
    } else if (gStartupReport == StartupReport::ToldFailure) {
      gStartupReport = StartupReport::None;  // the start-up's line gave it
      gLastFailure = failure;
    } else {
      tell = failure != gLastFailure;
      gLastFailure = failure;
    }
    if (generation == gGeneration) {
      gState = outcome;
      gLoadEnded.notify_all();
    }
  }
  if (tell) TLibFunctions::PrintLogs(Tlogs{"[TVars.GetTablePropertsFields]", failure}, true);
}

// A new load, the newest; called with gLoadMutex held.
uint64_t startLoad() {
  const uint64_t generation = ++gGeneration;
  gState = TFieldTypesLoad::Loading;
  backgroundThreads().start(AddThreadMonitor([generation] { runLoad(generation); }), [] {
    {
      std::lock_guard lock(gLoadMutex);
      gLoadsStopped = true;
    }
    gLoadEnded.notify_all();
  });
  return generation;
}

}  // namespace

std::string IPWqServer() { return pathIni().readString("SISTEMA", "IP", ""); }

int32_t PortWqServer() { return static_cast<int32_t>(pathIni().readInteger("SISTEMA", "PORTA", 0)); }

void clear() {
  std::lock_guard lock(gLoadMutex);
  TFieldTypes::Replace({});
  gStartupReport = StartupReport::None;
  gDeferredFailure.clear();
  // Forgotten: a server started again loads them anew before it serves them.
  if (gState != TFieldTypesLoad::Loading) gState = TFieldTypesLoad::NotStarted;
}

const std::string& FieldTypesSql() {
  static const std::string sql =
      std::string(" SELECT ") + "        TRIM(RF.RDB$RELATION_NAME) || '.' || TRIM(RF.RDB$FIELD_NAME) AS FIELD_NAME, " +
      "        CASE F.RDB$FIELD_TYPE " + "          WHEN 7 THEN 'SmallInt' " + "          WHEN 8 THEN 'Integer' " +
      "          WHEN 9 THEN 'Quad' " + "          WHEN 10 THEN 'Single' " + "          WHEN 11 THEN 'TDate' " +
      "          WHEN 12 THEN 'TDate' " + "          WHEN 13 THEN 'TTime' " + "          WHEN 14 THEN 'Char' " +
      "          WHEN 16 THEN CASE WHEN F.RDB$FIELD_SUB_TYPE IN (1, 2) THEN 'Currency' ELSE 'Int64' END " +
      "          WHEN 23 THEN 'Boolean' " + "          WHEN 27 THEN 'Double' " + "          WHEN 35 THEN 'TDateTime' " +
      "          WHEN 37 THEN 'String' " +
      "          WHEN 261 THEN CASE WHEN F.RDB$FIELD_SUB_TYPE = 1 THEN 'String' ELSE 'Blob' END " +
      "          ELSE 'Unknown' " + "        END AS FIELD_TYPE " + "  FROM RDB$RELATION_FIELDS RF " +
      " JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE " +
      " JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = RF.RDB$RELATION_NAME " + " WHERE R.RDB$VIEW_BLR IS NULL " +
      "   AND (R.RDB$SYSTEM_FLAG IS NULL " + "    OR R.RDB$SYSTEM_FLAG = 0) " + " ORDER BY RF.RDB$RELATION_NAME, " +
      "     RF.RDB$FIELD_POSITION; ";
  return sql;
}

TFieldTypesLoad GetTablePropertsFields(bool AWaitFinish) {
  uint64_t generation;
  {
    std::lock_guard lock(gLoadMutex);
    generation = startLoad();
  }
  if (!AWaitFinish) return TFieldTypesLoad::Loading;
  std::unique_lock lock(gLoadMutex);
  gLoadEnded.wait(lock, [&] { return gGeneration != generation || gState != TFieldTypesLoad::Loading; });
  return gState;
}

TFieldTypesLoad FieldTypesState() {
  std::lock_guard lock(gLoadMutex);
  return gState;
}

void ExpectFieldTypes() {
  std::lock_guard lock(gLoadMutex);
  gExpected = true;
  gStartupReport = StartupReport::Pending;
  gDeferredFailure.clear();
}

void DatabaseReported(bool AOpens) {
  std::string tell;
  {
    std::lock_guard lock(gLoadMutex);
    if (gStartupReport != StartupReport::Pending) return;
    gStartupReport = AOpens ? StartupReport::None : StartupReport::ToldFailure;
    if (!gDeferredFailure.empty()) {
      if (AOpens && gDeferredFailure != gLastFailure) tell = gDeferredFailure;
      gStartupReport = StartupReport::None;
      gLastFailure = std::move(gDeferredFailure);
      gDeferredFailure.clear();
    }
  }
  if (!tell.empty()) TLibFunctions::PrintLogs(Tlogs{"[TVars.GetTablePropertsFields]", tell}, true);
}

void RequireFieldTypes() {
  if (TFieldTypes::Loaded()) return;
  {
    std::lock_guard lock(gLoadMutex);
    if (!gExpected) return;
  }
  // The wait is database work: on a request thread it holds a place at the
  // database's bound, so requests waiting here never take every handler
  // thread. With every place taken the request is refused at once. (The load
  // itself runs on a thread of its own, outside the bound.)
  db::Gate::Place place;
  if (onRequestThread() && !(place = ConnectionGate().tryEnter())) throw db::DbUnavailable(kFieldTypesUnavailable);
  const auto wait = std::chrono::seconds(std::max<long long>(0, Settings::getInt("FieldTypesWaitSeconds", 10)));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::unique_lock lock(gLoadMutex);
  bool startedHere = false;
  while (gState != TFieldTypesLoad::Done) {
    if (gState == TFieldTypesLoad::Loading) {
      if (!gLoadEnded.wait_until(lock, deadline, [] { return gState != TFieldTypesLoad::Loading; })) break;
      continue;
    }
    // None ran yet, or the last one failed: one more, which the requests
    // that come meanwhile wait for too. A request starts at most one.
    if (startedHere) break;
    startedHere = true;
    startLoad();
  }
  if (gState == TFieldTypesLoad::Done) return;
  lock.unlock();
  throw db::DbUnavailable(kFieldTypesUnavailable);
}

TFieldTypesLoad WaitFieldTypes(std::chrono::milliseconds timeout) {
  std::unique_lock lock(gLoadMutex);
  gLoadEnded.wait_for(lock, timeout, [] { return gState != TFieldTypesLoad::Loading; });
  return gState;
}

}  // namespace TVars

std::string CachedExeVersion() {
  static std::mutex m;
  static std::string cached;
  std::lock_guard lock(m);
  if (cached.find_first_not_of(' ') == std::string::npos) cached = TLibFunctions::GetExeVersion("");
  return cached;
}

}  // namespace ov
