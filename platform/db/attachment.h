#pragma once
// One attachment to a Firebird database through the client's OO API
// (libfbclient): transactions, statements and materialised results.
//
// Text: the program is UTF-8 inside. On a connection whose character set is
// not UTF8 (the suite's databases are ISO8859_1) statements and text
// parameters are converted to Latin-1 on the way in and text columns back to
// UTF-8 on the way out; columns of character set OCTETS and binary blobs are
// handed over as raw bytes.
//
// An Attachment is used by one thread at a time; only interrupt() may be
// called from another.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/value.h"
#include "platform/db/connection_files.h"
#include "platform/db/db_error.h"
#include "platform/db/result_table.h"

namespace ov::db {

// Rows read into one ResultTable at most, unless the caller says otherwise.
inline constexpr size_t kDefaultFetchLimit = 300000;

struct ConnectOptions {
  // "host/port:path", "host:path", "inet://host:port/path", or a local path
  // (opened by the embedded engine when no server holds it).
  std::string database;
  std::string user;
  std::string password;
  std::string role;     // empty: none
  std::string charset;  // empty: the client's default (NONE)
  int connectTimeoutSeconds = 0;  // 0: the client's default, and no bound on the attach
  int lockTimeoutSeconds = 0;     // 0: wait for locks without limit
  // A call (statement, fetch, commit...) still running after this long is
  // cancelled and fails with DbUnavailable; 0: no limit. See CallWatch.
  int statementTimeoutSeconds = 0;
  // Prepared statements kept per attachment, keyed by their text (0: none
  // kept, every statement prepared and freed, values never bound).
  size_t statementCacheSize = 0;
  // A kept statement unused this long is freed; so is the read transaction
  // of an attachment unused this long (also while it waits in a pool), so
  // other programs' DDL never meets an object in use once the load stops.
  std::chrono::milliseconds statementIdle{5000};
  // How often kept statements are checked against the tables' formats (a
  // table changed by another attachment makes them be prepared anew).
  std::chrono::milliseconds metadataCheck{1000};
};

// What an attachment did, for tests and benchmarks.
struct AttachmentStats {
  uint64_t prepared = 0;   // statements prepared
  uint64_t executed = 0;   // statements run
  uint64_t bound = 0;      // of those, run with marked values bound
  size_t kept = 0;         // statements kept now
};

// A statement split into the text the engine gets (parameters as "?") and
// the names of its parameters in order (empty for a bare "?"). Parameters
// are ":name" outside quotes and comments.
struct ParsedSql {
  std::string text;
  std::vector<std::string> names;
};
ParsedSql parseParameters(std::string_view sql);

// What an explicit transaction is for.
enum class TransactionKind {
  Write,         // READ COMMITTED, reads and writes (the default)
  ReadSnapshot,  // read only, one snapshot of the database for all its statements
};

class Attachment;

// Takes the rows of a query a batch at a time as they are read
// (Attachment::query with a sink), so that a large result is never held
// whole.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // The next rows, in their order. Throwing stops the reading: the cursor is
  // closed and the exception goes on to the query's caller.
  virtual void rows(const ResultTable& batch) = 0;
};

// What a query read into a sink.
struct RowsRead {
  size_t rows = 0;
  bool truncated = false;  // the fetch limit stopped it before the end
};

// A SELECT read a batch at a time (Attachment::openCursor). Used on the
// attachment's thread; the attachment must outlive it. Destroying it closes
// the cursor and ends its transaction.
class Cursor {
 public:
  ~Cursor();
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  // Replaces `table` with the next rows, at most `maxRows` (at least one);
  // false when no row was left. Throws DbError as queries do.
  bool fetch(ResultTable& table, size_t maxRows);

 private:
  friend class Attachment;
  struct State;
  Cursor(Attachment& att, std::unique_ptr<State> state);

  Attachment& att_;
  std::unique_ptr<State> state_;
};

// The longest statement text Firebird 3 and later take, in bytes (2.5 takes
// far less). Every character is at least a byte in any character set, so a
// text of more characters is surely refused by the engine.
inline constexpr size_t kMaxStatementLength = 10 * 1024 * 1024;
// Raises DbError for such a text, before it is converted, copied or sent:
// a statement holding a value of megabytes would cost that many times over.
void refuseOverlongStatement(std::string_view sql);

class Attachment {
 public:
  // Attaches; throws DbError with the engine's message when it cannot, and
  // DbUnavailable when no descriptors came free within the connect
  // time-out, when the server could not be reached, shut the connection
  // down, failed the login itself, or did not answer within the connect
  // time-out (TCP connect and attach together, counted once the
  // descriptors are claimed), or when a stop ended the wait. The
  // attach runs on a thread of its own (platform/core/bounded_call.h): a
  // caller that gives up cuts its connection, and an attachment that
  // arrives all the same is closed there.
  static std::unique_ptr<Attachment> open(const ConnectOptions& options);
  // The same with its descriptors claimed already (connection_files.h).
  static std::unique_ptr<Attachment> open(const ConnectOptions& options, FileClaim files);
  ~Attachment();
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

  const ConnectOptions& options() const { return options_; }

  // An explicit transaction: statements run inside it until commit or
  // rollback. Without one each statement runs in a transaction of its own
  // that is committed when the statement (and the reading of its rows) ends.
  void startTransaction(TransactionKind kind = TransactionKind::Write);
  void commit();
  void rollback();
  bool inTransaction() const;

  // Runs any statement; answers the number of rows it inserted, updated or
  // deleted. `params` are bound in order to the statement's parameters.
  // Without `params`, values marked in the text (platform/db/marked_sql.h)
  // are bound where they fit exactly; otherwise the literal text runs.
  int64_t execute(std::string_view sql, const std::vector<Value>& params = {});

  // Runs a statement and reads the rows it returns (a SELECT, or the single
  // row of EXECUTE PROCEDURE / ... RETURNING), at most `fetchLimit`.
  ResultTable query(std::string_view sql, const std::vector<Value>& params = {},
                    size_t fetchLimit = kDefaultFetchLimit);
  // The same, each `batchRows` rows handed to `sink` as they are read, in
  // one call (the statement's time-out covers the sink's work too). A
  // statement that fails once rows went to the sink is not run again.
  RowsRead query(std::string_view sql, const std::vector<Value>& params, RowSink& sink, size_t batchRows,
                 size_t fetchLimit = kDefaultFetchLimit);

  // Opens a cursor on a SELECT, prepared for it alone (values marked in the
  // text run as literals). Inside the explicit transaction when one is open
  // (close the cursor before that transaction ends); otherwise in a
  // read-only READ COMMITTED transaction of the cursor's own, which holds no
  // garbage collection back however long the cursor stays open: each row is
  // read as committed when the engine reaches it (a sort, DISTINCT or window
  // reads them all at the first fetch). No fetch limit applies.
  std::unique_ptr<Cursor> openCursor(std::string_view sql);

  // Round trip to the server; throws DbError when the attachment is gone.
  void ping();

  // Frees the kept statements unused for the idle time and, when the whole
  // attachment was unused that long, its read transaction. Does not count
  // as a use.
  void releaseIdle();
  // Kept statements or an open read transaction that releaseIdle would free.
  bool holdsIdleResources() const;
  AttachmentStats stats() const;

  // Asks the engine to stop the call this attachment is in, from another
  // thread: the call fails with DbError and its work can be rolled back (a
  // request that arrives between calls fails the next one). `cut` closes the
  // connection instead, for a server that answers nothing. Either way a pool
  // closes the attachment rather than reuse it. The caller keeps it alive
  // meanwhile.
  void interrupt(bool cut = false) noexcept;
  bool interrupted() const { return interrupted_.load(); }

  // A failure showed that the attachment is gone; it must be dropped.
  bool broken() const { return broken_; }
  // It holds descriptors of the budget (a remote one; connection_files.h).
  bool holdsFiles() const;

  // In use by the thread that opened it or took it from a pool, or that
  // uses it since, until a pool takes it back (connection_files.h: that
  // thread's further claims of descriptors never wait).
  void markInUse() { inUse_.begin(); }
  void markIdle() noexcept { inUse_.end(); }
  std::chrono::steady_clock::time_point lastUsed() const { return lastUsed_; }

 private:
  struct Impl;
  friend class Cursor;
  Attachment(ConnectOptions options, std::unique_ptr<Impl> impl);
  bool fetchCursor(Cursor::State& s, ResultTable& table, size_t maxRows);
  void closeCursor(Cursor::State& s) noexcept;
  // Runs a call under the call watch. A call that lost the connection
  // raises DbUnavailable, as the database's failure, unless `lostIsPlain`
  // (a pool's ping, which opens another instead).
  template <class F>
  auto guarded(F&& f, bool lostIsPlain = false) -> decltype(f());

  ConnectOptions options_;
  std::unique_ptr<Impl> impl_;
  bool broken_ = false;
  std::atomic<bool> interrupted_{false};
  std::chrono::steady_clock::time_point lastUsed_;
  AttachmentInUse inUse_;
};

}  // namespace ov::db
