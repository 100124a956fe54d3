#pragma once
// Database connections: every piece of the server that touches the suite's
// Firebird database does so through IConnection (one per caller, in practice
// one per request) and reads rows through IDataSet.
//
// TDatabase is the facade the connection factory creates; TConnectionFireDAC
// is the one driver family (the name is kept from the original, the driver
// underneath is our Firebird layer, platform/db). Pooled connections come
// from one process-wide pool of attachments per database user
// (TPoolManager).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/database/data_row.h"
#include "platform/core/turns.h"
#include "platform/core/value.h"
#include "platform/db/attachment.h"
#include "platform/db/gate.h"
#include "platform/db/pool.h"
#include "platform/db/result_table.h"

namespace ov {

enum TDriverConnection { dcFireDAC, dcDBX };
enum TManagerDataBase { mdbFirbird, mdbMySql };
enum TProtocolConnection { pcTcpIp, pcLocal };

struct TConnectionParams {
  TDriverConnection DriverConnection = dcFireDAC;
  TManagerDataBase ManagerDataBase = mdbFirbird;
  std::string UserName;
  std::string Password;
  // pcLocal opens Database by its path (the embedded engine when no server
  // holds it); pcTcpIp goes to Host/Port.
  TProtocolConnection Protocol = pcTcpIp;
  std::string Host;
  int32_t Port = 0;
  std::string Database;
  std::string PathVendorLib;  // kept for callers; the client library is the system's libfbclient
  std::string charSet;
  std::string Role;
  bool usePool = false;
  int32_t UserId = 0;
  bool UserAtivo = false;
  bool UserTolvera = false;
  std::string UserCpf;
  std::string UserEmail;
};

// What the hook receives after a database user was provisioned.
struct TUserParams {
  int32_t ID = 0;
  std::string User;
  std::string password;
  bool ativo = false;
  bool UserTolvera = false;
  std::string email;
  std::string cpf;
};

using TEventAlert = std::function<void(const std::string& AEventName, const Value& AArgument)>;

struct Tparamter {
  std::string name;
  Value value;
};
using Tparamters = std::vector<Tparamter>;

// The rows of an opened data set, on a record cursor; also what the model
// fillers read (IDataRows).
class TMemTable : public IDataRows {
 public:
  TMemTable() = default;
  explicit TMemTable(db::ResultTable table) : table_(std::move(table)) {}

  const db::ResultTable& table() const { return table_; }
  db::ResultTable& table() { return table_; }
  const std::vector<db::Column>& Fields() const { return table_.columns(); }
  bool IsEmpty() const { return table_.empty(); }
  int64_t RecordCount() const { return static_cast<int64_t>(table_.rowCount()); }
  bool Eof() const { return table_.eof(); }
  void First() { table_.first(); }
  void Next() { table_.next(); }
  // The current row's value of a column; throws std::out_of_range for a
  // column the result does not have.
  const Value& FieldByName(std::string_view name) const { return table_.field(name); }
  // Null when the result has no such column.
  const Value* FindField(std::string_view name) const;

  // IDataRows
  int columnIndex(std::string_view name) const override { return table_.findColumn(name); }
  const Value& value(int index) const override { return table_.field(static_cast<size_t>(index)); }
  TRowFieldType type(int index) const override;
  bool eof() const override { return table_.eof(); }
  void next() override { table_.next(); }
  int64_t recordCount() const override { return RecordCount(); }

 private:
  db::ResultTable table_;
};

// One batch of rows read as they come (IConnection::ReadRows), for the
// model fillers, on a record cursor of its own.
class TRowsView : public IDataRows {
 public:
  explicit TRowsView(const db::ResultTable& ARows) : rows_(ARows) {}
  int columnIndex(std::string_view name) const override { return rows_.findColumn(name); }
  const Value& value(int index) const override { return rows_.at(row_, static_cast<size_t>(index)); }
  TRowFieldType type(int index) const override;
  bool eof() const override { return row_ >= rows_.rowCount(); }
  void next() override { ++row_; }
  int64_t recordCount() const override { return static_cast<int64_t>(rows_.rowCount()); }

 private:
  const db::ResultTable& rows_;
  size_t row_ = 0;
};

class IDataSet {
 public:
  virtual ~IDataSet() = default;
  virtual IDataSet& clearParameters() = 0;
  // Kept until the next open; names the statement does not use are skipped.
  virtual IDataSet& addParameter(const std::string& AName, const Value& Avalue) = 0;
  virtual void setSQL(const std::string& AStrSQL, bool AOpen) = 0;
  // The rows of the last open (empty before).
  virtual TMemTable& DataSet() = 0;
  // The same rows for the client-side readers.
  virtual TMemTable& ClientDataset() = 0;
  // Binds the kept parameters and runs the statement again.
  virtual IDataSet& open() = 0;
};
using IDataSetPtr = std::shared_ptr<IDataSet>;

// The rows of a SELECT read a batch at a time (IConnection::OpenCursor).
class IDataCursor {
 public:
  virtual ~IDataCursor() = default;
  // Replaces ARows with the next rows, at most AMaxRows (at least one);
  // false when no row was left.
  virtual bool Fetch(TMemTable& ARows, size_t AMaxRows) = 0;
};
using IDataCursorPtr = std::unique_ptr<IDataCursor>;

class IConnection {
 public:
  virtual ~IConnection() = default;
  // The attachment underneath, opened when it is not (throws the driver's
  // error when it cannot be).
  virtual db::Attachment& connection() = 0;
  // Opens the connection when it is not open; raises the driver's error.
  // The factory calls it right after creating a connection.
  virtual void Open() = 0;
  // Database event names and handler: kept for callers; no event alerter is
  // bound to them.
  virtual std::vector<std::string> NamesAlertEvent() const = 0;
  virtual void NamesAlertEvent(std::vector<std::string> names) = 0;
  virtual TEventAlert onEventAlert() const = 0;
  virtual void onEventAlert(TEventAlert handler) = 0;

  virtual bool Starttransaction() = 0;
  virtual bool CommitTransaction() = 0;
  virtual bool RollBackTransaction() = 0;
  virtual bool CommitIsolationTransaction() = 0;
  virtual bool RollBackIsolationTransaction() = 0;
  virtual bool StartIsolationtransaction() = 0;
  // Rows affected. The NULL sentinel becomes null first.
  virtual int32_t ExecuteSql(const std::string& aSql) = 0;
  virtual int32_t ExecuteSql(const std::string& aSql, const std::vector<Value>& AParams) = 0;
  virtual IDataSetPtr GetDataSet(const std::string& aSql, bool AOpen) = 0;
  // Each column of the first row by name (nulls when there is no row).
  virtual std::map<std::string, Value> GetValueFromSql(const std::string& aSql) = 0;
  // A SELECT read on a cursor of its own, a batch at a time, so that a large
  // result is never held whole. The cursor keeps the connection alive and
  // reads committed rows in a transaction that holds no garbage collection
  // back, unless a transaction of the connection is open (then in it: close
  // the cursor first). This default reads the result whole and hands it out
  // in batches.
  virtual IDataCursorPtr OpenCursor(const std::string& aSql);
  // A SELECT's rows handed to AReader ABatchRows at a time as they are read,
  // so that a large result is never held whole (at most as many rows as a
  // data set reads). Runs as a data set's statement does, in the
  // connection's transaction when one is open, and fails as a data set
  // does; what AReader raises goes on as it is, and the rows stop there.
  using TRowsReader = std::function<void(const db::ResultTable& ABatch)>;
  virtual db::RowsRead ReadRows(const std::string& aSql, size_t ABatchRows, const TRowsReader& AReader);
  // A read-only transaction over one snapshot of the database, so that the
  // reads made until EndReadSnapshot agree with each other (a page and its
  // row count). False, and nothing started, when a transaction is already
  // open (the reads then run in it) or none could be started.
  virtual bool StartReadSnapshot() { return false; }
  virtual void EndReadSnapshot() {}
  // The connection goes on in another thread (an asynchronous run) after its
  // request is answered: it gives back its place at the bound on request
  // threads that wait on the database. Kept, the place would let its request
  // thread enter again uncounted, as if nested, while the run lasts.
  virtual void HandOff() {}
};
using IConnectionPtr = std::shared_ptr<IConnection>;

class TConnectionFireDAC : public IConnection, public std::enable_shared_from_this<TConnectionFireDAC> {
 public:
  // Sets the connection up and tries to open it. A login refused because
  // the user does not exist provisions the user (see provisionUser); any
  // other failure of this first open, and a refusal of SYSDBA, is kept and
  // raised by Open(). On Firebird 3 a user's first connections to a
  // database check that it holds its role there and grant it when not.
  explicit TConnectionFireDAC(const TConnectionParams& aConnectionParams);
  ~TConnectionFireDAC() override;

  db::Attachment& connection() override;
  void Open() override;
  bool Connected() const { return att() != nullptr; }
  std::vector<std::string> NamesAlertEvent() const override { return FNamesAlertEvent; }
  void NamesAlertEvent(std::vector<std::string> names) override { FNamesAlertEvent = std::move(names); }
  TEventAlert onEventAlert() const override { return FEventAlert; }
  void onEventAlert(TEventAlert handler) override { FEventAlert = std::move(handler); }

  bool Starttransaction() override;
  bool CommitTransaction() override;
  bool RollBackTransaction() override;
  bool CommitIsolationTransaction() override;
  bool RollBackIsolationTransaction() override;
  bool StartIsolationtransaction() override;
  int32_t ExecuteSql(const std::string& aSql) override;
  int32_t ExecuteSql(const std::string& aSql, const std::vector<Value>& AParams) override;
  IDataSetPtr GetDataSet(const std::string& aSql, bool AOpen) override;
  std::map<std::string, Value> GetValueFromSql(const std::string& aSql) override;
  IDataCursorPtr OpenCursor(const std::string& aSql) override;
  db::RowsRead ReadRows(const std::string& aSql, size_t ABatchRows, const TRowsReader& AReader) override;
  bool StartReadSnapshot() override;
  void EndReadSnapshot() override;
  void HandOff() override;

  const std::string& DriverName() const { return FDiverNameConnection; }
  bool IsolationTransaction() const { return FIsolationTransaction; }
  // The settings the attachment is opened with (password included).
  const db::ConnectOptions& Options() const { return options_; }

 private:
  db::Attachment* att() const;
  void attach();
  void openAttachment();
  // Closes the attachment instead of giving it back to the pool.
  void dropAttachment();
  bool holdsRole();
  void provisionUser();

  TConnectionParams params_;
  db::ConnectOptions options_;
  db::Gate::Place place_;  // held while connected; goes after the attachment
  db::PooledAttachment lease_;
  std::unique_ptr<db::Attachment> own_;
  std::exception_ptr pendingError_;
  std::chrono::steady_clock::time_point firstTry_;  // of the first open
  bool handedOff_ = false;  // no longer on a request thread: outside the bound
  bool FIsolationTransaction = false;
  std::string FDiverNameConnection;
  std::vector<std::string> FNamesAlertEvent;
  TEventAlert FEventAlert;
};

class TDatabase : public IConnection {
 public:
  // Raises "Interface para DBX ainda não implementada." for dcDBX.
  explicit TDatabase(const TConnectionParams& aConnectionParams);
  static IConnectionPtr Create(const TConnectionParams& aConnectionParams) {
    return std::make_shared<TDatabase>(aConnectionParams);
  }

  db::Attachment& connection() override { return FConnection->connection(); }
  void Open() override { FConnection->Open(); }
  std::vector<std::string> NamesAlertEvent() const override { return FConnection->NamesAlertEvent(); }
  void NamesAlertEvent(std::vector<std::string> names) override { FConnection->NamesAlertEvent(std::move(names)); }
  TEventAlert onEventAlert() const override { return FConnection->onEventAlert(); }
  void onEventAlert(TEventAlert handler) override { FConnection->onEventAlert(std::move(handler)); }
  bool Starttransaction() override { return FConnection->Starttransaction(); }
  bool CommitTransaction() override { return FConnection->CommitTransaction(); }
  bool RollBackTransaction() override { return FConnection->RollBackTransaction(); }
  bool CommitIsolationTransaction() override { return FConnection->CommitIsolationTransaction(); }
  bool RollBackIsolationTransaction() override { return FConnection->RollBackIsolationTransaction(); }
  bool StartIsolationtransaction() override { return FConnection->StartIsolationtransaction(); }
  int32_t ExecuteSql(const std::string& aSql) override { return FConnection->ExecuteSql(aSql); }
  int32_t ExecuteSql(const std::string& aSql, const std::vector<Value>& AParams) override {
    return FConnection->ExecuteSql(aSql, AParams);
  }
  IDataSetPtr GetDataSet(const std::string& aSql, bool AOpen) override { return FConnection->GetDataSet(aSql, AOpen); }
  std::map<std::string, Value> GetValueFromSql(const std::string& aSql) override {
    return FConnection->GetValueFromSql(aSql);
  }
  IDataCursorPtr OpenCursor(const std::string& aSql) override { return FConnection->OpenCursor(aSql); }
  db::RowsRead ReadRows(const std::string& aSql, size_t ABatchRows, const TRowsReader& AReader) override {
    return FConnection->ReadRows(aSql, ABatchRows, AReader);
  }
  bool StartReadSnapshot() override { return FConnection->StartReadSnapshot(); }
  void EndReadSnapshot() override { FConnection->EndReadSnapshot(); }
  void HandOff() override { FConnection->HandOff(); }

 private:
  IConnectionPtr FConnection;
};

// While alive, the reads of a connection run in one read-only snapshot
// (IConnection::StartReadSnapshot), when one could be started.
class TReadSnapshot {
 public:
  explicit TReadSnapshot(IConnection& AConnection)
      : connection_(AConnection), started_(AConnection.StartReadSnapshot()) {}
  ~TReadSnapshot() {
    if (started_) connection_.EndReadSnapshot();
  }
  TReadSnapshot(const TReadSnapshot&) = delete;
  TReadSnapshot& operator=(const TReadSnapshot&) = delete;

 private:
  IConnection& connection_;
  bool started_;
};

// The bound on request threads that hold a connection at once (setting
// "DbMaxWaitingHandlers"); only request threads (ov::onRequestThread) take
// places.
db::Gate& ConnectionGate();

// A turn at reading a large list's rows (platform/core/turns.h): as many at
// once as half the machine's processors (two at least). A list waits for
// one at most half the statement time-out (its wait is part of its
// statement's time). When none comes in that time (or a stop ends the
// wait) it throws std::runtime_error with the thread marked unavailable
// (db::markUnavailable), so the request gets the database's 503; thrown
// from a query's sink it leaves the attachment and its statement sound.
Turns::Turn TakeLargeListTurn();

// The process-wide pool of attachments behind pooled connections.
class TPoolManager {
 public:
  // The pool, created on first use (also after finalize).
  static std::shared_ptr<db::Pool> getPoolManager();
  // Closes the pool's idle attachments and forgets it; attachments on loan
  // close when they come back. Called at the server's stop.
  static void finalize();
  // Closes everything, the given connection's attachment included.
  static void RemoveAll(IConnectionPtr& AConnection);
};

// The hook called after the connection layer created a database user (the
// server installs the authorization's oncreateUser); its answer is not used.
using TOnCreateUser = std::function<bool(const TUserParams&)>;
void SetOnCreateUser(TOnCreateUser hook);

namespace TConnectionRules {
// The statement after the NULL sentinel rule of ExecuteSql: every whole
// sentinel value becomes null (NullSentinel::ToNullInSql).
std::string NullsForExecute(std::string_view aSql);
// The rule of data sets: the same, unless the statement (trimmed, any case)
// starts with "SELECT".
std::string NullsForDataSet(std::string_view aSql);
// A database user name that can be pasted into CREATE USER and GRANT: a
// plain identifier (a letter, then letters, digits, "_" or "$"; at most 31).
bool IsPlainIdentifier(std::string_view name);
// The statement that grants a user (Firebird 2) every right it needs.
std::string GrantBlock(std::string_view AUserName);
}  // namespace TConnectionRules

}  // namespace ov
