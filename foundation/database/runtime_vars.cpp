#include "foundation/database/runtime_vars.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/database/connections.h"
#include "foundation/database/database.h"
#include "foundation/database/field_types.h"
#include "foundation/logging/logs.h"
#include "foundation/process/server_config.h"
#include "foundation/process/system.h"
#include "platform/core/ini_file.h"
#include "platform/os/program_folder.h"

namespace ov {
namespace TVars {
namespace {

IniFile pathIni() { return IniFile(joinPath(programsFolder(), "Tolvera\\Utilitarios\\path.ini")); }

std::mutex gLoadMutex;
std::condition_variable gLoadEnded;
TFieldTypesLoad gState = TFieldTypesLoad::NotStarted;
uint64_t gGeneration = 0;  // the newest load; older ones publish nothing

void runLoad(uint64_t generation) {
  TFieldTypesLoad outcome = TFieldTypesLoad::Failed;
  try {
    TFieldTypes::Map types;
    IConnectionPtr conn = TLibFunctionsDatabase::newConnection();
    IDataSetPtr ds = conn->GetDataSet(FieldTypesSql(), true);
    for (TMemTable& t = ds->DataSet(); !t.Eof(); t.Next())
      types.emplace(t.FieldByName("FIELD_NAME").asText(), t.FieldByName("FIELD_TYPE").asText());
    std::lock_guard lock(gLoadMutex);
    if (generation == gGeneration) TFieldTypes::Replace(std::move(types));
    outcome = TFieldTypesLoad::Done;
  } catch (const std::exception& e) {
    TLibFunctions::PrintLogs(Tlogs{"[TVars.GetTablePropertsFields]", std::string(e.what())}, true);
  }
  std::lock_guard lock(gLoadMutex);
  if (generation == gGeneration) {
    gState = outcome;
    gLoadEnded.notify_all();
  }
}

}  // namespace

std::string IPWqServer() { return pathIni().readString("SISTEMA", "IP", ""); }

int32_t PortWqServer() { return static_cast<int32_t>(pathIni().readInteger("SISTEMA", "PORTA", 0)); }

void clear() { TFieldTypes::Replace({}); }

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
    generation = ++gGeneration;
    gState = TFieldTypesLoad::Loading;
  }
  AddThreadMonitor(std::thread(runLoad, generation)).detach();
  if (!AWaitFinish) return TFieldTypesLoad::Loading;
  std::unique_lock lock(gLoadMutex);
  gLoadEnded.wait(lock, [&] { return gGeneration != generation || gState != TFieldTypesLoad::Loading; });
  return gState;
}

TFieldTypesLoad FieldTypesState() {
  std::lock_guard lock(gLoadMutex);
  return gState;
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
