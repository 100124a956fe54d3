#include "foundation/database/database.h"
#include "foundation/logging/redact.h"
#include "platform/core/ascii.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <strings.h>
#include <thread>

#include "foundation/database/connections.h"
#include "foundation/database/role_grants.h"
#include "foundation/logging/logs.h"
#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "foundation/text/jose.h"
#include "foundation/text/null_marker.h"
#include "foundation/text/sql_literals.h"
#include "foundation/text/text_helpers.h"
#include "platform/core/call_stop.h"
#include "platform/db/db_error.h"
#include "platform/db/gate.h"
#include "platform/db/marked_sql.h"
#include "platform/db/security_service.h"

namespace ov {
namespace {

std::mutex gHookMutex;
TOnCreateUser gOnCreateUser;

bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool loginRefused(const std::string& message) {
  std::string u = upperAscii(message);
  return u.find("YOUR USER NAME AND PASSWORD ARE NOT DEFINED") != std::string::npos ||
         u.find("ERROR OCCURRED DURING LOGIN") != std::string::npos;
}

// Firebird major version of the configured database.
int firebirdVersion() { return ServerConfig().FirebirdVersion.load(); }

// The attachment settings of a connection. `pooled` applies the pooled
// definition's role and character-set rules.
db::ConnectOptions optionsFor(const TConnectionParams& p, bool pooled) {
  db::ConnectOptions o;
  o.database = p.Protocol == pcLocal ? p.Database : p.Host + "/" + std::to_string(p.Port) + ":" + p.Database;
  o.user = TLibFunctions::RemoveCaracterNome(p.UserName);
  o.password = p.Password;
  if (pooled) {
    o.role = p.UserName != "SYSDBA" ? "SUBADMIN" : p.Role;
    o.charset = trimAscii(p.charSet).empty() && firebirdVersion() >= 3 ? "ISO8859_1" : p.charSet;
  } else {
    o.role = p.Role;
    o.charset = p.charSet;
  }
  // Without a limit a host that drops packets would hold the caller for the
  // operating system's TCP time-out (minutes). Setting "DbConnectTimeoutSeconds".
  o.connectTimeoutSeconds = static_cast<int>(Settings::getInt("DbConnectTimeoutSeconds", 15));
  // A call the database has not answered after this long is cancelled
  // (the request gets 503). Setting "DbStatementTimeoutSeconds".
  o.statementTimeoutSeconds = static_cast<int>(Settings::getInt("DbStatementTimeoutSeconds", 30));
  // Prepared statements kept per attachment (0: none; every statement is
  // prepared each time with its values as literals), freed after this long
  // unused so other programs' DDL is not held up, and checked this often
  // against table changes.
  o.statementCacheSize = static_cast<size_t>(std::max(0LL, Settings::getInt("DbStatementCacheSize", 64)));
  o.statementIdle = std::chrono::milliseconds(std::max(1LL, Settings::getInt("DbStatementIdleMs", 5000)));
  o.metadataCheck = std::chrono::milliseconds(std::max(0LL, Settings::getInt("DbMetadataCheckMs", 1000)));
  return o;
}

// How long a request waits for a connection (a place at the gate, or an
// attachment of its user's set). Setting "DbPoolWaitSeconds".
std::chrono::milliseconds poolWait() {
  return std::chrono::seconds(std::max<long long>(1, Settings::getInt("DbPoolWaitSeconds", 10)));
}

// The threads that may hold a connection at once, so that a stalled
// database cannot take every handler. Setting "DbMaxWaitingHandlers".
db::Gate& theConnectionGate() {
  static db::Gate* gate = [] {
    db::GateOptions o;
    o.places = static_cast<size_t>(std::max<long long>(1, Settings::getInt("DbMaxWaitingHandlers", 48)));
    o.wait = poolWait();
    // Counted from the request's arrival, its wait in the listener's queue
    // included; routes without database work never take a place.
    o.followsRequests = true;
    return new db::Gate(o);
  }();
  return *gate;
}

// Writes of the administrator (a user's creation, a role's grant) that meet
// another transaction's: several servers of one Firebird server may write
// the same at once. Each try after the first comes after a pause that grows,
// drawn at random so the writers spread out.
constexpr int kAdministratorTries = 8;

void pauseBeforeTry(int attempt) {
  static thread_local std::mt19937 rng(std::random_device{}());
  const int cap = std::min(1000, 40 << std::min(attempt, 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(cap / 4, cap)(rng)));
}

// The administrator's write failed because the database or the process did,
// or met another's write: a later try may pass. Anything else is a refusal.
bool failedForAPassingReason(const db::DbError& e) {
  return dynamic_cast<const db::DbUnavailable*>(&e) || e.connectionLost() || e.writeConflict();
}

// Runs the statements as the administrator on a connection of their own, each
// committed on its own, all of them again when one meets another's write
// (they are written to be run again: CREATE OR ALTER, GRANT), for about as
// long as one connect and one statement may take. Answers that connection,
// for the caller to close when it suits.
std::unique_ptr<db::Attachment> runAsAdministrator(const TConnectionParams& AParams,
                                                   const std::vector<std::string>& AStatements) {
  TConnectionParams admin = AParams;
  admin.UserName = "SYSDBA";
  admin.Password = TLibFunctionsDatabase::GetPassWordDatabase(ServerConfig().SystemId, true);
  admin.usePool = false;
  const db::ConnectOptions options = optionsFor(admin, false);
  const auto triesEnd = std::chrono::steady_clock::now() +
                        std::chrono::seconds(std::max(0, options.connectTimeoutSeconds) +
                                             std::max(0, options.statementTimeoutSeconds));
  for (int attempt = 1;; ++attempt) {
    try {
      auto conn = db::Attachment::open(options);
      for (const auto& statement : AStatements) conn->execute(statement);
      return conn;
    } catch (const db::DbError& e) {
      if (!e.writeConflict() || attempt >= kAdministratorTries || std::chrono::steady_clock::now() >= triesEnd)
        throw;
    }
    pauseBeforeTry(attempt);
  }
}

// One GRANT of `role` to `users`, for RoleGrants. A refusal holds for all
// of them alike (the role missing, a read-only database, one shut down, an
// administrator without the right) unless its text names one of them: only
// then is it some users' own, worth trying again in halves. A failed
// connection is no refusal at all.
RoleGrants::Outcome grantRole(const TConnectionParams& params, const std::string& role,
                              const std::vector<std::string>& users) {
  RoleGrants::Outcome outcome;
  try {
    std::string grantees;
    for (const auto& user : users) grantees += (grantees.empty() ? "" : ", ") + user;
    outcome.afterwards = runAsAdministrator(params, {"GRANT " + role + " TO " + grantees + ";"});
  } catch (const db::DbError& e) {
    outcome.error = std::current_exception();
    outcome.refusedForOne = !failedForAPassingReason(e) && RoleGrants::namesOneOf(e.what(), users);
  } catch (...) {
    outcome.error = std::current_exception();
  }
  return outcome;
}

// The grants of `role` in `database`, made for the process's life.
RoleGrants& roleGrants(const std::string& database, const std::string& role) {
  static std::mutex mutex;
  static auto* grants = new std::map<std::string, std::unique_ptr<RoleGrants>>;
  std::lock_guard lock(mutex);
  auto& g = (*grants)[database + '\n' + role];
  if (!g) g = std::make_unique<RoleGrants>();
  return *g;
}

// On Firebird 3 users belong to the server and roles to each database: a
// user made through one database has no role in the others. The first
// connections of a user to a database check the role, one at a time, and
// the role is granted once when it is missing; later ones go straight on.
struct RoleCheck {
  std::mutex mutex;
  std::atomic<bool> done{false};
  bool granted = false;  // under the mutex
};

std::shared_ptr<RoleCheck> pendingRoleCheck(const db::ConnectOptions& o) {
  if (firebirdVersion() < 3) return nullptr;
  const std::string user = upperAscii(trimAscii(o.user));
  const std::string role = upperAscii(trimAscii(o.role));
  if (role.empty() || role == "NONE" || user == "SYSDBA") return nullptr;
  // Both are pasted into GRANT.
  if (!TConnectionRules::IsPlainIdentifier(user) || !TConnectionRules::IsPlainIdentifier(role)) return nullptr;
  static std::mutex mutex;
  static auto* checks = new std::map<std::string, std::shared_ptr<RoleCheck>>;
  std::lock_guard lock(mutex);
  auto& check = (*checks)[o.database + '\n' + user + '\n' + role];
  if (!check) check = std::make_shared<RoleCheck>();
  if (check->done) return nullptr;
  return check;
}

// A statement of a few hundred columns would fill the terminal: the line
// keeps its start and its end (the table and the conditions), read from the
// part a message may quote, so a huge value is never copied whole.
void logDataSetFailure(const std::exception& e, const std::string& ASql) {
  constexpr size_t kStatementInLog = 320;
  TLibFunctions::PrintLogs(
      Tlogs{"setSQL => ", std::string(e.what()), logExcerpt(redactSql(quoteSql(ASql)), kStatementInLog)}, true);
}

// What a data set's failure raises to its caller.
[[noreturn]] void raiseDataSetError(const std::exception& e) {
  throw std::runtime_error(std::string("Falha ao executar o DataSet: ") + e.what());
}

class TIDataSet : public IDataSet {
 public:
  TIDataSet(std::shared_ptr<IConnection> owner, TConnectionFireDAC* connection)
      : owner_(std::move(owner)), Fconnedtion(connection) {}

  IDataSet& clearParameters() override {
    Fparamters.clear();
    return *this;
  }
  IDataSet& addParameter(const std::string& AName, const Value& Avalue) override {
    Fparamters.push_back({AName, Avalue});
    return *this;
  }
  void setSQL(const std::string& AStrSQL, bool AOpen) override {
    db::refuseOverlongStatement(AStrSQL);
    sql_ = TConnectionRules::NullsForDataSet(AStrSQL);
    if (AOpen) {
      try {
        run({});
      } catch (const std::exception& e) {
        logFailure(e);
        throw std::runtime_error(e.what());
      }
    }
  }
  TMemTable& DataSet() override { return table_; }
  TMemTable& ClientDataset() override {
    table_.First();
    return table_;
  }
  IDataSet& open() override {
    try {
      std::vector<Value> values;
      db::ParsedSql parsed = db::parseParameters(sql_);
      if (!Fparamters.empty() && !parsed.names.empty()) {
        for (const auto& name : parsed.names) {
          auto it = std::find_if(Fparamters.begin(), Fparamters.end(),
                                 [&](const Tparamter& p) { return sameText(p.name, name); });
          values.push_back(it != Fparamters.end() ? it->value : Value());
        }
      }
      run(values);
    } catch (const std::exception& e) {
      logFailure(e);
      throw std::runtime_error(e.what());
    }
    return *this;
  }

 private:
  void run(const std::vector<Value>& values) {
    table_ = TMemTable(Fconnedtion->connection().query(sql_, values, db::kDefaultFetchLimit));
  }

  void logFailure(const std::exception& e) const { logDataSetFailure(e, sql_); }

  std::shared_ptr<IConnection> owner_;  // keeps the connection alive while the data set is
  TConnectionFireDAC* Fconnedtion;
  std::string sql_;
  Tparamters Fparamters;
  TMemTable table_;
};

// The rows of a data set read whole, handed out in batches.
class TWholeCursor : public IDataCursor {
 public:
  explicit TWholeCursor(IDataSetPtr ADataSet) : dataSet_(std::move(ADataSet)) {}
  bool Fetch(TMemTable& ARows, size_t AMaxRows) override {
    const db::ResultTable& all = dataSet_->DataSet().table();
    db::ResultTable batch(all.columns());
    const size_t n = std::min(std::max<size_t>(AMaxRows, 1), all.rowCount() - next_);
    batch.reserveRows(n);
    for (size_t r = next_; r < next_ + n; ++r)
      for (size_t c = 0; c < all.columnCount(); ++c) batch.appendCell(all.at(r, c));
    next_ += n;
    ARows = TMemTable(std::move(batch));
    return n > 0;
  }

 private:
  IDataSetPtr dataSet_;
  size_t next_ = 0;
};

// Failures read as those of a data set: logged with the statement, and the
// message a listing has always raised.
[[noreturn]] void raiseDataSetFailure(const std::exception& e, const std::string& ASql) {
  TLibFunctions::PrintLogs(Tlogs{"setSQL => ", std::string(e.what()), redactSql(db::stripMarks(ASql))}, true);
  throw std::runtime_error(std::string("Falha ao executar o DataSet: ") + e.what());
}

class TFirebirdCursor : public IDataCursor {
 public:
  TFirebirdCursor(std::shared_ptr<IConnection> AOwner, std::unique_ptr<db::Cursor> ACursor, std::string ASql)
      : owner_(std::move(AOwner)), cursor_(std::move(ACursor)), sql_(std::move(ASql)) {}
  bool Fetch(TMemTable& ARows, size_t AMaxRows) override {
    db::ResultTable rows;
    try {
      const bool any = cursor_->fetch(rows, AMaxRows);
      ARows = TMemTable(std::move(rows));
      return any;
    } catch (const std::exception& e) {
      raiseDataSetFailure(e, sql_);
    }
  }

 private:
  std::shared_ptr<IConnection> owner_;  // the attachment outlives the cursor (members go in reverse order)
  std::unique_ptr<db::Cursor> cursor_;
  std::string sql_;
};

}  // namespace

// ---------------------------------------------------------------------------
// IConnection

IDataCursorPtr IConnection::OpenCursor(const std::string& aSql) {
  return std::make_unique<TWholeCursor>(GetDataSet(aSql, true));
}

db::RowsRead IConnection::ReadRows(const std::string& aSql, size_t ABatchRows, const TRowsReader& AReader) {
  const IDataSetPtr ds = GetDataSet(aSql, true);
  const db::ResultTable& all = ds->DataSet().table();
  const size_t step = std::max<size_t>(ABatchRows, 1);
  db::ResultTable batch(all.columns());
  for (size_t from = 0; from < all.rowCount(); from += step) {
    batch.clearRows();
    for (size_t r = from; r < std::min(all.rowCount(), from + step); ++r)
      for (size_t c = 0; c < all.columnCount(); ++c) batch.appendCell(all.at(r, c));
    AReader(batch);
  }
  return db::RowsRead{all.rowCount(), all.truncated()};
}

// ---------------------------------------------------------------------------
// TMemTable

const Value* TMemTable::FindField(std::string_view name) const {
  int i = table_.findColumn(name);
  return i < 0 ? nullptr : &table_.field(static_cast<size_t>(i));
}

namespace {
TRowFieldType rowFieldType(const db::Column& c) {
  switch (c.type) {
    case db::ColumnType::SmallInt:
    case db::ColumnType::Integer: return c.scaled() ? TRowFieldType::ftFloat : TRowFieldType::ftInteger;
    case db::ColumnType::BigInt: return c.scaled() ? TRowFieldType::ftFloat : TRowFieldType::ftLargeint;
    case db::ColumnType::Float:
    case db::ColumnType::Double: return TRowFieldType::ftFloat;
    case db::ColumnType::Char:
    case db::ColumnType::VarChar:
    case db::ColumnType::TextBlob: return TRowFieldType::ftString;
    case db::ColumnType::Date: return TRowFieldType::ftDate;
    case db::ColumnType::Time: return TRowFieldType::ftTime;
    case db::ColumnType::Timestamp: return TRowFieldType::ftDateTime;
    case db::ColumnType::Boolean: return TRowFieldType::ftBoolean;
    case db::ColumnType::BinaryBlob: return TRowFieldType::ftBlob;
    case db::ColumnType::Unknown: break;
  }
  return TRowFieldType::ftUnknown;
}
}  // namespace

TRowFieldType TMemTable::type(int index) const { return rowFieldType(table_.columns()[static_cast<size_t>(index)]); }

TRowFieldType TRowsView::type(int index) const { return rowFieldType(rows_.columns()[static_cast<size_t>(index)]); }

// ---------------------------------------------------------------------------
// Rules

namespace TConnectionRules {

std::string NullsForExecute(std::string_view aSql) { return NullSentinel::ToNullInSql(aSql); }

std::string NullsForDataSet(std::string_view aSql) {
  // Only the first word is looked at: a statement may be megabytes long.
  if (upperAscii(trimView(aSql).substr(0, 6)) != "SELECT") return NullSentinel::ToNullInSql(aSql);
  return std::string(aSql);
}

bool IsPlainIdentifier(std::string_view name) {
  if (name.empty() || name.size() > 31 || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
  });
}

std::string GrantBlock(std::string_view AUserName) {
  const std::string U = upperAscii(trimAscii(std::string(AUserName)));
  static const char* const kSystemTables[] = {
      "RDB$CHARACTER_SETS", "RDB$CHECK_CONSTRAINTS", "RDB$COLLATIONS", "RDB$DATABASE", "RDB$DEPENDENCIES",
      "RDB$EXCEPTIONS", "RDB$FIELDS", "RDB$FIELD_DIMENSIONS", "RDB$FILES", "RDB$FILTERS", "RDB$FORMATS",
      "RDB$FUNCTIONS", "RDB$FUNCTION_ARGUMENTS", "RDB$GENERATORS", "RDB$INDEX_SEGMENTS", "RDB$INDICES",
      "RDB$LOG_FILES", "RDB$PAGES", "RDB$PROCEDURES", "RDB$PROCEDURE_PARAMETERS", "RDB$REF_CONSTRAINTS",
      "RDB$RELATIONS", "RDB$RELATION_CONSTRAINTS", "RDB$RELATION_FIELDS", "RDB$ROLES", "RDB$SECURITY_CLASSES",
      "RDB$TRANSACTIONS", "RDB$TRIGGERS", "RDB$TRIGGER_MESSAGES", "RDB$TYPES", "RDB$USER_PRIVILEGES",
      "RDB$VIEW_RELATIONS"};
  std::string s;
  for (const char* f : {"EXECUTE BLOCK  ", "AS ", "DECLARE VARIABLE ITEM_NAME     DM_VC00100; ",
                        "DECLARE VARIABLE VAR_ODS_MAJOR DM_INTEGER; ", "BEGIN ", "  SELECT ",
                        "        COALESCE(P.MON$ODS_MAJOR, 0) ", "   FROM MON$DATABASE P ", "  INTO VAR_ODS_MAJOR; ",
                        " ", "  /*--- Executa somente até ODS 11.2 - Firebird 2.5 ---*/ ",
                        "  /*--- ODS 12.0 - Firebird 3 ----*/ ", "  IF (VAR_ODS_MAJOR < 12) THEN ", "  BEGIN ", " ",
                        " "})
    s += f;
  s += "    IF ('" + U + "' <> 'SYSDBA') THEN ";
  s += "    BEGIN ";
  for (const char* f : {"      /*--- Procedures ---*/ ", "      FOR ", "          SELECT ",
                        "                A.RDB$PROCEDURE_NAME ", "           FROM RDB$PROCEDURES A ",
                        "          WHERE ((A.RDB$SYSTEM_FLAG = 0) ", "             OR (A.RDB$SYSTEM_FLAG IS NULL)) ",
                        "          INTO ITEM_NAME ", "      DO ",
                        "        EXECUTE STATEMENT('GRANT EXECUTE ON PROCEDURE  ' || TRIM(ITEM_NAME) || '  TO  "})
    s += f;
  s += U + "'); ";
  s += " ";
  for (const char* f : {"      /*--- Views ---*/ ", "      FOR ", "          SELECT ",
                        "                B.RDB$RELATION_NAME ", "           FROM RDB$RELATIONS B ",
                        "          WHERE ((B.RDB$SYSTEM_FLAG = 0) ", "             OR (B.RDB$SYSTEM_FLAG IS NULL)) ",
                        "          INTO ITEM_NAME ", "      DO ",
                        "        EXECUTE STATEMENT('GRANT ALL ON ' || TRIM(ITEM_NAME) || '  TO   "})
    s += f;
  s += U + "'); ";
  s += " ";
  s += "      /*--- System ---*/ ";
  for (const char* t : kSystemTables)
    s += std::string("      EXECUTE STATEMENT(' GRANT ALL ON ") + t + " TO  " + U + "  WITH GRANT OPTION'); ";
  for (const char* f : {" ", "    END ", " ", "    /*--- Recalcula as estatisticas de todos os indices ---*/ ",
                        "    /*--- Bloco comentado por causar erros de banco ao inicializar o sistema ", "FOR ",
                        "        SELECT ", "              RDB$INDEX_NAME ", "         FROM RDB$INDICES ",
                        "        INTO ITEM_NAME ", "    DO ",
                        "      EXECUTE STATEMENT 'SET STATISTICS INDEX ' || TRIM(ITEM_NAME) || ';'; ", "---*/ ",
                        "  END ", "END "})
    s += f;
  return s;
}

}  // namespace TConnectionRules

void SetOnCreateUser(TOnCreateUser hook) {
  std::lock_guard lock(gHookMutex);
  gOnCreateUser = std::move(hook);
}

db::Gate& ConnectionGate() { return theConnectionGate(); }

Turns::Turn TakeLargeListTurn() {
  // A reader keeps about a processor busy here and, with the database on
  // this machine, another in the database server: more at once only slow
  // every one of them (the client library's locks above all).
  static Turns* turns = new Turns(std::max(2u, std::thread::hardware_concurrency() / 2));
  const auto statement = std::chrono::seconds(std::max<long long>(0, Settings::getInt("DbStatementTimeoutSeconds", 30)));
  const auto wait = std::chrono::duration_cast<std::chrono::seconds>(statement / 2);
  Turns::Turn turn = turns->take(Turns::Clock::now() + wait);
  if (turn) return turn;
  // Reading without one would only slow the lists that hold one past their
  // time-out; an answer not started yet can still be a clean 503.
  const std::string why = callEnded() ? std::string(db::kCallEndedByStop)
                              : "Nenhuma vez de ler uma lista grande ficou livre em " +
                                    std::to_string(wait.count()) + " s.";
  db::markUnavailable(why);
  throw std::runtime_error(why);
}

// ---------------------------------------------------------------------------
// TConnectionFireDAC

TConnectionFireDAC::TConnectionFireDAC(const TConnectionParams& aConnectionParams) : params_(aConnectionParams) {
  try {
    FIsolationTransaction = false;
    FDiverNameConnection = params_.ManagerDataBase == mdbMySql ? "Mysql" : "FIREBIRD";
    if (params_.ManagerDataBase == mdbMySql) throw std::runtime_error("Driver Mysql não disponível.");
    options_ = optionsFor(params_, params_.usePool);
    firstTry_ = std::chrono::steady_clock::now();
    try {
      attach();
    } catch (const db::DbError& e) {
      // The administrator is never provisioned: its refusal is raised as
      // the engine words it, by the explicit open that follows creation,
      // like any other failure.
      // A login the database or the process failed is no refusal of the
      // user: it is raised as it is.
      if (dynamic_cast<const db::DbUnavailable*>(&e) || !loginRefused(e.what()) ||
          upperAscii(options_.user) == "SYSDBA")
        pendingError_ = std::current_exception();
      else
        provisionUser();
    }
  } catch (const std::exception& e) {
    TLibFunctions::PrintLogs(Tlogs{"firedacCreate=>", std::string(e.what())}, true);
    throw std::runtime_error(e.what());
  }
}

TConnectionFireDAC::~TConnectionFireDAC() = default;

void TConnectionFireDAC::HandOff() {
  handedOff_ = true;
  place_.release();
}

db::Attachment* TConnectionFireDAC::att() const { return lease_ ? lease_.get() : own_.get(); }

void TConnectionFireDAC::attach() {
  // Opening "" would report an I/O error about an empty file name.
  if (trimAscii(params_.Database).empty())
    throw db::DbError("Nenhum banco de dados configurado (WQSCliente.ini, chave " +
                      std::to_string(ServerConfig().SystemId) + ").");
  if (!place_ && !handedOff_ && onRequestThread()) place_ = theConnectionGate().enter();
  // Asked before opening: an attachment opened before the role was granted
  // is checked too, whenever it gets here.
  auto check = pendingRoleCheck(options_);
  openAttachment();
  if (!check) return;
  try {
    // Asked outside the lock: a database that does not answer would hold
    // every first connection in line behind the others' waits.
    if (holdsRole()) {
      check->done = true;
      return;
    }
    // Without the role it is of no use, and closed before the GRANT: the
    // administrator's connection must never wait for descriptors that this
    // one, and every other first connection in the same place, hold.
    dropAttachment();
    {
      std::lock_guard lock(check->mutex);
      try {
        if (!check->granted) {
          const std::string role = upperAscii(trimAscii(options_.role));
          roleGrants(options_.database, role)
              .grant(upperAscii(trimAscii(options_.user)),
                     [this, &role](const std::vector<std::string>& users) { return grantRole(params_, role, users); });
        }
        check->granted = true;
      } catch (const db::DbError& e) {
        // The database or the process failed, not the GRANT: a later
        // connection tries again.
        if (failedForAPassingReason(e))
          throw db::DbUnavailable("Papel " + options_.role + " não concedido a " + options_.user + ": " + e.what(),
                                  e.codes());
        // Refused: rights granted to the user itself may do without the
        // role, so the connection goes on without it, and this is told once.
        if (!check->done)
          TLibFunctions::PrintLogs(Tlogs{"[TConnectionFireDAC.attach]", "Papel " + options_.role +
                                                                            " não concedido a " + options_.user +
                                                                            ": " + e.what()},
                                   true);
      }
      check->done = true;
    }
    // The role is taken at attachment: a new one has it (or goes on
    // without it, when it was refused).
    openAttachment();
  } catch (const db::DbError& e) {
    // Not known to hold the role it needs: never left for the pool.
    dropAttachment();
    // Lost while it was being set up: the database's failure, not the request's.
    if (e.connectionLost() && !dynamic_cast<const db::DbUnavailable*>(&e))
      throw db::DbUnavailable(std::string("Não foi possível preparar a conexão com o banco de dados: ") + e.what(),
                              e.codes());
    throw;
  } catch (...) {
    dropAttachment();
    throw;
  }
}

void TConnectionFireDAC::dropAttachment() {
  if (lease_)
    lease_.discard();
  else
    own_.reset();
}

void TConnectionFireDAC::openAttachment() {
  if (params_.usePool)
    lease_ = TPoolManager::getPoolManager()->acquire(options_);
  else
    own_ = db::Attachment::open(options_);
}

bool TConnectionFireDAC::holdsRole() {
  const db::ResultTable r = att()->query("SELECT CURRENT_ROLE FROM RDB$DATABASE");
  return r.rowCount() == 1 && upperAscii(trimAscii(r.at(0, 0).asText())) == upperAscii(trimAscii(options_.role));
}

void TConnectionFireDAC::Open() {
  if (pendingError_) {
    auto e = pendingError_;
    pendingError_ = nullptr;
    std::rethrow_exception(e);
  }
  if (!att()) attach();
}

db::Attachment& TConnectionFireDAC::connection() {
  Open();
  // Handed to another thread (an asynchronous run): counted as that one's.
  att()->markInUse();
  return *att();
}

// A login refused because the user is not defined: the user is created (and
// given the role SUBADMIN) by the administrator, the hook is told, and the
// next open logs in as the new user.
void TConnectionFireDAC::provisionUser() {
  const std::string user = TLibFunctions::RemoveCaracterNome(params_.UserName);
  // The name is pasted into CREATE USER and GRANT; the administrator itself
  // is never re-created from a refused login.
  if (!TConnectionRules::IsPlainIdentifier(user) || upperAscii(user) == "SYSDBA")
    throw std::runtime_error("Nome de usuário inválido para o banco de dados: " + user);
  const int32_t systemId = ServerConfig().SystemId;
  if (firebirdVersion() >= 3) {
    // First connections of one new user at once, here or in other servers
    // of the same Firebird server, would all write the security database:
    // here one creation at a time, and the connections refused before it
    // ended log in as the user just made; a conflict with another server is
    // tried again. No login is tried meanwhile: the server answers a burst
    // of refused logins only after seconds.
    static std::mutex creating;
    static auto* made = new std::map<std::string, std::chrono::steady_clock::time_point>;
    std::lock_guard lock(creating);
    const std::string key = upperAscii(user) + '\n' + jose::sha256(params_.Password);
    if (auto it = made->find(key); it != made->end() && it->second >= firstTry_) return;
    std::string create = "CREATE OR ALTER USER ";
    create += user;
    create += " PASSWORD ";
    create += TLibFunctions::QuotedStr(params_.Password);
    create += " ACTIVE;";
    runAsAdministrator(params_, {create, "GRANT SUBADMIN TO " + user + ";"});
    (*made)[key] = std::chrono::steady_clock::now();
  } else {
    // Firebird 2: through the security service, then the grants.
    std::string name = user;
    std::erase(name, '#');
    const std::string prefix = "S" + std::to_string(systemId);
    if (name.find(prefix) != std::string::npos) name.erase(0, std::min<size_t>(2, name.size()));
    name = prefix + name;
    if (!TConnectionRules::IsPlainIdentifier(name))
      throw std::runtime_error("Nome de usuário inválido para o banco de dados: " + name);
    const std::string defaultPassword = TLibFunctionsDatabase::GetPassWordDatabase(systemId, false);
    db::ServiceLogin login{params_.Host + "/" + std::to_string(params_.Port), "sysdba", defaultPassword};
    if (db::displayUser(login, upperAscii(name)).empty()) db::addUser(login, upperAscii(name), params_.Password, upperAscii(name), 0);
    try {
      TConnectionParams admin = params_;
      admin.UserName = "SYSDBA";
      admin.Password = defaultPassword;
      auto conn = db::Attachment::open(optionsFor(admin, false));
      conn->execute(TConnectionRules::GrantBlock(name));
    } catch (const std::exception& e) {
      TLibFunctions::PrintLogs(Tlogs{std::string(e.what())}, true);
    }
  }
  TUserParams u;
  u.ID = params_.UserId;
  u.User = params_.UserName;
  u.password = params_.Password;
  u.ativo = params_.UserAtivo;
  u.UserTolvera = params_.UserTolvera;
  u.cpf = params_.UserCpf;
  u.email = params_.UserEmail;
  TOnCreateUser hook;
  {
    std::lock_guard lock(gHookMutex);
    hook = gOnCreateUser;
  }
  if (hook) hook(u);
}

bool TConnectionFireDAC::StartIsolationtransaction() {
  try {
    connection().startTransaction();
    FIsolationTransaction = true;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TConnectionFireDAC::CommitIsolationTransaction() {
  try {
    if (att() && att()->inTransaction()) att()->commit();
    FIsolationTransaction = false;
    return true;
  } catch (const std::exception& e) {
    // The commit failed and the layer rolled the work back: the flag goes
    // with it, so later plain transaction calls are not silently ignored.
    FIsolationTransaction = false;
    TLibFunctions::PrintLogs(Tlogs{"[TConnectionFireDAC.CommitIsolationTransaction]", std::string(e.what())}, true);
    return false;
  }
}

bool TConnectionFireDAC::RollBackIsolationTransaction() {
  try {
    if (att() && att()->inTransaction()) att()->rollback();
    FIsolationTransaction = false;
    return true;
  } catch (const std::exception& e) {
    FIsolationTransaction = false;
    TLibFunctions::PrintLogs(Tlogs{"[TConnectionFireDAC.RollBackIsolationTransaction]", std::string(e.what())},
                             true);
    return false;
  }
}

bool TConnectionFireDAC::Starttransaction() {
  if (FIsolationTransaction) return true;
  try {
    connection().startTransaction();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TConnectionFireDAC::CommitTransaction() {
  if (FIsolationTransaction) return true;
  try {
    if (att() && att()->inTransaction()) att()->commit();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TConnectionFireDAC::RollBackTransaction() {
  if (FIsolationTransaction) return true;
  try {
    if (att() && att()->inTransaction()) att()->rollback();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

int32_t TConnectionFireDAC::ExecuteSql(const std::string& aSql) {
  db::refuseOverlongStatement(aSql);
  return static_cast<int32_t>(connection().execute(TConnectionRules::NullsForExecute(aSql)));
}

int32_t TConnectionFireDAC::ExecuteSql(const std::string& aSql, const std::vector<Value>& AParams) {
  db::refuseOverlongStatement(aSql);
  return static_cast<int32_t>(connection().execute(TConnectionRules::NullsForExecute(aSql), AParams));
}

IDataSetPtr TConnectionFireDAC::GetDataSet(const std::string& aSql, bool AOpen) {
  try {
    auto ds = std::make_shared<TIDataSet>(weak_from_this().lock(), this);
    ds->setSQL(aSql, AOpen);
    return ds;
  } catch (const std::exception& e) {
    raiseDataSetError(e);
  }
}

db::RowsRead TConnectionFireDAC::ReadRows(const std::string& aSql, size_t ABatchRows, const TRowsReader& AReader) {
  // The reader's own failures are told apart from the statement's.
  struct Sink : db::RowSink {
    explicit Sink(const TRowsReader& r) : reader(r) {}
    const TRowsReader& reader;
    bool failed = false;
    void rows(const db::ResultTable& batch) override {
      try {
        reader(batch);
      } catch (...) {
        failed = true;
        throw;
      }
    }
  } sink(AReader);
  std::string sql;
  try {
    db::refuseOverlongStatement(aSql);
    sql = TConnectionRules::NullsForDataSet(aSql);
  } catch (const std::exception& e) {
    raiseDataSetError(e);
  }
  try {
    return connection().query(sql, {}, sink, ABatchRows, db::kDefaultFetchLimit);
  } catch (const std::exception& e) {
    if (sink.failed) throw;
    logDataSetFailure(e, sql);
    raiseDataSetError(e);
  }
}

IDataCursorPtr TConnectionFireDAC::OpenCursor(const std::string& aSql) {
  db::refuseOverlongStatement(aSql);
  const std::string sql = TConnectionRules::NullsForDataSet(aSql);
  try {
    return std::make_unique<TFirebirdCursor>(weak_from_this().lock(), connection().openCursor(sql), sql);
  } catch (const std::exception& e) {
    raiseDataSetFailure(e, sql);
  }
}

bool TConnectionFireDAC::StartReadSnapshot() {
  try {
    db::Attachment& a = connection();
    if (a.inTransaction()) return false;
    a.startTransaction(db::TransactionKind::ReadSnapshot);
    return true;
  } catch (const std::exception&) {
    // The reads go on without it and raise what is wrong themselves.
    return false;
  }
}

void TConnectionFireDAC::EndReadSnapshot() {
  try {
    if (att() && att()->inTransaction()) att()->commit();
  } catch (const std::exception&) {
    // Nothing was written: the reads stand.
  }
}

std::map<std::string, Value> TConnectionFireDAC::GetValueFromSql(const std::string& aSql) {
  try {
    auto ds = GetDataSet(aSql, true);
    const TMemTable& t = ds->DataSet();
    std::map<std::string, Value> r;
    for (size_t i = 0; i < t.Fields().size(); ++i) {
      Value v = t.IsEmpty() ? Value() : t.table().at(0, i);
      if (!r.emplace(t.Fields()[i].name, std::move(v)).second) throw std::runtime_error("Duplicates not allowed");
    }
    return r;
  } catch (const std::exception& e) {
    throw std::runtime_error(e.what());
  }
}

// ---------------------------------------------------------------------------
// TDatabase

TDatabase::TDatabase(const TConnectionParams& aConnectionParams) {
  if (aConnectionParams.DriverConnection == dcDBX)
    throw std::runtime_error("Interface para DBX ainda não implementada.");
  FConnection = std::make_shared<TConnectionFireDAC>(aConnectionParams);
}

// ---------------------------------------------------------------------------
// TPoolManager

namespace {
std::mutex gPoolMutex;
std::shared_ptr<db::Pool> gPool;
}  // namespace

std::shared_ptr<db::Pool> TPoolManager::getPoolManager() {
  std::lock_guard lock(gPoolMutex);
  if (!gPool) {
    db::PoolOptions o;
    o.waitTimeout = poolWait();
    gPool = db::Pool::create(o);
  }
  return gPool;
}

void TPoolManager::finalize() {
  std::shared_ptr<db::Pool> pool;
  {
    std::lock_guard lock(gPoolMutex);
    pool = std::move(gPool);
  }
  if (pool) pool->close();
}

void TPoolManager::RemoveAll(IConnectionPtr& AConnection) {
  AConnection.reset();
  finalize();
}

}  // namespace ov
