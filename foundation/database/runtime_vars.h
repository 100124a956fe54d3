#pragma once
// Runtime globals kept for the server's whole life: the central server's
// address from "path.ini", the database's column types loaded once after
// start-up, the thread-registration hook and the cached program version.
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace ov {

enum TTipoAcaoGravar { tpNone, tpPost, tpPut };
enum TAccessConnection { acWeb, acIntranet };

namespace TVars {

// "IP" and "PORTA" of section "SISTEMA" of "path.ini" in the programs
// folder's "Tolvera\Utilitarios"; read on every call; empty text and 0 when
// missing.
std::string IPWqServer();
int32_t PortWqServer();

// The hook every background thread of the server passes through before it
// starts; answers the thread unchanged.
template <class Thread>
Thread AddThreadMonitor(Thread&& AThread) {
  return std::forward<Thread>(AThread);
}

// Shut-down clean-up: forgets the column types.
void clear();

// State of the column-type load.
enum class TFieldTypesLoad { NotStarted, Loading, Done, Failed };

// (Re)loads the column types from the database catalogue on a thread of its
// own, as the system user, into TFieldTypes (foundation/database/field_types.h); the
// previous types stay readable until the new ones are complete. With
// AWaitFinish the caller waits until the load has ended, whether it was done
// or it failed (a database that is down ends the wait with Failed).
TFieldTypesLoad GetTablePropertsFields(bool AWaitFinish);
TFieldTypesLoad FieldTypesState();
// Waits for the running load to end, at most `timeout`; answers the state.
TFieldTypesLoad WaitFieldTypes(std::chrono::milliseconds timeout);

// The server's requests need the column types from now on (called before
// it listens): RequireFieldTypes below loads them when no load has run.
// The start-up then reports on the database (DatabaseReported), and a load
// failing meanwhile waits for that report before it is told.
void ExpectFieldTypes();
// The start-up has named the database and told whether it opens (and why
// not, in its own line): a load's failure is not told again when the
// database did not open, for that is its reason; otherwise it is told now.
void DatabaseReported(bool AOpens);
// For work that reads a column's type where the model leaves it open (a
// text written over a date column, a filter on a text field): returns
// once the types are loaded. Otherwise it waits for the running load at
// most the setting "FieldTypesWaitSeconds" (default 10), and starts a new
// load when none runs (none has, or the last one failed). The wait holds a
// place at the database's bound on request threads (ConnectionGate), and is
// refused at once when every place is taken. When the types cannot be had
// it raises db::DbUnavailable(kFieldTypesUnavailable), which the request
// layer answers with 503. In a process that never
// expects the types (tools, tests) it returns at once.
void RequireFieldTypes();
inline constexpr const char* kFieldTypesUnavailable =
    "Os tipos das colunas do banco de dados não puderam ser carregados.";

// The catalogue query of the load.
const std::string& FieldTypesSql();

}  // namespace TVars

// The program's own version text ("%d.%d.%d.%d"), read once and cached (read
// again while it is blank).
std::string CachedExeVersion();

}  // namespace ov
