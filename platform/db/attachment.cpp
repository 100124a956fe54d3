#include "platform/db/attachment.h"

#include <fcntl.h>
#include <ibase.h>

#include <firebird/Interface.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <strings.h>
#include <system_error>
#include <unistd.h>
#include <unordered_map>

#include "platform/core/bounded_call.h"
#include "platform/core/call_stop.h"
#include "platform/core/datetime.h"
#include "platform/core/text_codec.h"
#include "platform/db/call_watch.h"
#include "platform/db/client_socket.h"
#include "platform/db/gate.h"
#include "platform/db/marked_sql.h"

namespace ov::db {

using namespace Firebird;

// ---------------------------------------------------------------------------
// DbError

bool DbError::hasCode(intptr_t c) const {
  return std::find(codes_.begin(), codes_.end(), c) != codes_.end();
}

bool DbError::connectionLost() const {
  static const intptr_t kLost[] = {isc_network_error,   isc_net_read_err,  isc_net_write_err,
                                   isc_lost_db_connection, isc_conn_lost, isc_att_shutdown,
                                   isc_shutdown,        isc_bad_db_handle, isc_net_connect_err};
  for (intptr_t c : kLost)
    if (hasCode(c)) return true;
  return false;
}

bool DbError::writeConflict() const {
  static const intptr_t kConflicts[] = {isc_update_conflict, isc_deadlock, isc_lock_conflict, isc_no_dup,
                                        isc_unique_key_violation};
  for (intptr_t c : kConflicts)
    if (hasCode(c)) return true;
  return false;
}

namespace {

// Rows read between two notes of the database's answer (gate.h).
constexpr size_t kRowsPerAnswer = 256;

IMaster* master() {
  static IMaster* m = fb_get_master_interface();
  return m;
}

IUtil* util() {
  static IUtil* u = master()->getUtilInterface();
  return u;
}

IProvider* provider() {
  static IProvider* p = master()->getDispatcher();
  return p;
}

// Turns a failed status into a DbError with the engine's message.
[[noreturn]] void raise(IStatus* status) {
  std::vector<intptr_t> codes;
  std::string sqlState;
  const intptr_t* v = status->getErrors();
  while (v && *v != isc_arg_end) {
    intptr_t kind = v[0];
    if (kind == isc_arg_gds) {
      codes.push_back(v[1]);
      v += 2;
    } else if (kind == isc_arg_sql_state) {
      sqlState = reinterpret_cast<const char*>(v[1]);
      v += 2;
    } else if (kind == isc_arg_cstring) {
      v += 3;
    } else {
      v += 2;
    }
  }
  // One line per status item, as the engine words them. (formatStatus would
  // start every line after the first with "-", which then ends up inside
  // the user texts of exceptions.)
  std::string message;
  const intptr_t* cursor = status->getErrors();
  char line[1024];
  while (cursor && *cursor != isc_arg_end && message.size() < 8192) {
    const ISC_LONG n = fb_interpret(line, sizeof line, &cursor);
    if (n <= 0) break;
    if (!message.empty()) message.push_back('\n');
    message.append(line, static_cast<size_t>(n));
  }
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  if (message.empty()) message = "Firebird error";
  throw DbError(toUtf8Lenient(message), std::move(codes), std::move(sqlState));
}

// A status holder whose check() throws when the last call failed.
class Status {
 public:
  Status() : status_(master()->getStatus()), wrapper_(status_) {}
  ~Status() { status_->dispose(); }
  CheckStatusWrapper* operator&() { return &wrapper_; }
  CheckStatusWrapper* get() { return &wrapper_; }
  void check() {
    if (wrapper_.getState() & IStatus::STATE_ERRORS) {
      raiseAndClear();
    }
  }
  bool failed() const { return (const_cast<CheckStatusWrapper&>(wrapper_).getState() & IStatus::STATE_ERRORS) != 0; }
  void clear() { wrapper_.init(); }

 private:
  [[noreturn]] void raiseAndClear() {
    try {
      raise(&wrapper_);
    } catch (...) {
      wrapper_.init();
      throw;
    }
  }
  IStatus* status_;
  CheckStatusWrapper wrapper_;
};

enum class Charset { Latin1, Utf8, Octets };

Charset charsetOfId(unsigned id) {
  switch (id & 0xFF) {
    case 1: return Charset::Octets;
    case 3:  // UNICODE_FSS
    case 4: return Charset::Utf8;
    default: return Charset::Latin1;
  }
}

unsigned charsetIdOfName(const std::string& name) {
  std::string n;
  for (char c : name)
    if (c != ' ') n.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  if (n == "UTF8" || n == "UTF-8") return 4;
  if (n == "UNICODE_FSS") return 3;
  if (n == "ISO8859_1" || n == "LATIN1") return 21;
  if (n == "WIN1252") return 53;
  if (n == "OCTETS") return 1;
  return 0;  // NONE
}

unsigned bytesPerChar(unsigned id) {
  switch (id & 0xFF) {
    case 3: return 3;
    case 4: return 4;
    default: return 1;
  }
}

std::string decodeText(std::string_view bytes, Charset cs) {
  if (cs == Charset::Latin1) return latin1ToUtf8(bytes);
  return std::string(bytes);
}

// Day numbers: Firebird counts from 1858-11-17, the program from 1899-12-30.
DateTime toDateTime(ISC_DATE date, ISC_TIME time, bool hasDate) {
  unsigned h = 0, mi = 0, s = 0, frac = 0;
  util()->decodeTime(time, &h, &mi, &s, &frac);
  int msec = static_cast<int>(frac / 10);
  if (!hasDate) return encodeTime(static_cast<int>(h), static_cast<int>(mi), static_cast<int>(s), msec);
  unsigned y = 0, mo = 0, d = 0;
  util()->decodeDate(date, &y, &mo, &d);
  return encodeDateTime(static_cast<int>(y), static_cast<int>(mo), static_cast<int>(d), static_cast<int>(h),
                        static_cast<int>(mi), static_cast<int>(s), msec);
}

void fromDateTime(DateTime dt, ISC_DATE& date, ISC_TIME& time) {
  DateParts p = decodeDateTime(dt);
  date = util()->encodeDate(static_cast<unsigned>(p.year), static_cast<unsigned>(p.month),
                            static_cast<unsigned>(p.day));
  time = util()->encodeTime(static_cast<unsigned>(p.hour), static_cast<unsigned>(p.minute),
                            static_cast<unsigned>(p.second), static_cast<unsigned>(p.msec) * 10);
}

double pow10(int n) {
  static const double kPow[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9,
                                1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
  return n >= 0 && n <= 18 ? kPow[n] : std::pow(10.0, n);
}

// Releases an interface whose close/free failed (the handle stays valid
// until released).
template <class T>
void releaseQuietly(T*& p) {
  if (p) {
    p->release();
    p = nullptr;
  }
}

std::vector<unsigned char> transactionParameters(int lockTimeout) {
  std::vector<unsigned char> tpb = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                                    isc_tpb_rec_version, isc_tpb_wait};
  if (lockTimeout > 0) {
    tpb.push_back(isc_tpb_lock_timeout);
    tpb.push_back(4);
    for (int i = 0; i < 4; ++i) tpb.push_back(static_cast<unsigned char>((lockTimeout >> (8 * i)) & 0xFF));
  }
  return tpb;
}

}  // namespace

// ---------------------------------------------------------------------------
// Parameter markers

void refuseOverlongStatement(std::string_view sql) {
  if (sql.size() <= kMaxStatementLength) return;
  size_t chars = 0;
  for (unsigned char c : sql) chars += (c & 0xC0) != 0x80;
  if (chars > kMaxStatementLength)
    throw DbError("O comando SQL tem " + std::to_string(chars) + " caracteres, mais do que o banco de dados aceita (" +
                  std::to_string(kMaxStatementLength) + ").");
}

ParsedSql parseParameters(std::string_view sql) {
  ParsedSql r;
  r.text.reserve(sql.size());
  size_t i = 0, n = sql.size();
  auto isIdent = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  while (i < n) {
    char c = sql[i];
    if (c == '\'' || c == '"') {  // quoted text or identifier, doubled quotes inside
      size_t j = i + 1;
      while (j < n) {
        if (sql[j] == c) {
          if (j + 1 < n && sql[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      size_t end = std::min(n, j + 1);
      r.text.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      size_t j = sql.find('\n', i);
      size_t end = j == std::string_view::npos ? n : j;
      r.text.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      size_t j = sql.find("*/", i + 2);
      size_t end = j == std::string_view::npos ? n : j + 2;
      r.text.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '?') {
      r.names.emplace_back();
      r.text.push_back('?');
      ++i;
    } else if (c == ':' && i + 1 < n && isIdent(sql[i + 1]) &&
               !(i > 0 && (sql[i - 1] == ':' || isIdent(sql[i - 1])))) {
      size_t j = i + 1;
      while (j < n && isIdent(sql[j])) ++j;
      r.names.emplace_back(sql.substr(i + 1, j - i - 1));
      r.text.push_back('?');
      i = j;
    } else {
      r.text.push_back(c);
      ++i;
    }
  }
  return r;
}

namespace {

std::string refusedCharacter(std::string_view character) {
  std::string m = "O texto contém um caractere que o banco de dados não aceita: \"";
  m.append(character);
  m += "\".";
  return m;
}

std::string statementToLatin1(std::string_view sql) {
  enum class In { Code, Text, Identifier, LineComment, BlockComment } in = In::Code;
  std::string out;
  out.reserve(sql.size());
  const size_t n = sql.size();
  for (size_t i = 0; i < n;) {
    const char c = sql[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      switch (in) {
        case In::Code:
          if (c == '\'') in = In::Text;
          else if (c == '"') in = In::Identifier;
          else if (c == '-' && i + 1 < n && sql[i + 1] == '-') in = In::LineComment;
          else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            out += "/*";
            i += 2;
            in = In::BlockComment;
            continue;
          }
          break;
        case In::Text:  // a doubled quote leaves and enters again
          if (c == '\'') in = In::Code;
          break;
        case In::Identifier:
          if (c == '"') in = In::Code;
          break;
        case In::LineComment:
          if (c == '\n') in = In::Code;
          break;
        case In::BlockComment:
          if (c == '*' && i + 1 < n && sql[i + 1] == '/') {
            out += "*/";
            i += 2;
            in = In::Code;
            continue;
          }
          break;
      }
      out.push_back(c);
      ++i;
      continue;
    }
    uint32_t cp = 0;
    const size_t len = decodeUtf8(sql, i, cp);
    if (len == 0) {  // not UTF-8: already Latin-1
      out.push_back(c);
      ++i;
      continue;
    }
    const std::string_view character = sql.substr(i, len);
    i += len;
    if (cp <= 0xFF) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    const std::string_view plain = plainPunctuation(cp);
    if (in == In::LineComment || in == In::BlockComment) {
      out.append(plain.empty() ? std::string_view("?") : plain);
    } else if (plain.empty()) {
      throw DbError(refusedCharacter(character));
    } else if (plain == "'" || plain == "\"") {
      // Inside a quoted text a curly quote stays part of it; elsewhere it
      // would end or start a literal the writer never meant.
      if (in != In::Text) throw DbError(refusedCharacter(character));
      out.append(plain == "'" ? std::string_view("''") : plain);
    } else {
      out.append(plain);
    }
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Attachment

struct Attachment::Impl {
  IAttachment* att = nullptr;
  ITransaction* tx = nullptr;  // the explicit transaction, when one is open
  bool utf8 = false;
  unsigned charsetId = 0;
  std::vector<unsigned char> tpb;
  std::chrono::milliseconds callLimit{0};  // see ConnectOptions::statementTimeoutSeconds
  int socket = -1;  // our own descriptor on a remote attachment's socket (client_socket.h)
  FileClaim files;  // given back once the socket is closed

  // A query's rows going to a sink (Attachment::query with one): the table
  // they are read into, handed over each `batch` rows.
  struct Sinking {
    RowSink& sink;
    ResultTable* table;
    size_t batch;
    size_t delivered = 0;
    bool stopped = false;  // the sink threw: the reading stopped, not the database
    void deliver() {
      if (table->empty()) return;
      try {
        sink.rows(*table);
      } catch (...) {
        stopped = true;
        throw;
      }
      delivered += table->rowCount();
      table->clearRows();
    }
  };
  Sinking* sinking = nullptr;
  // Rows went to a sink, or it stopped the reading: the statement must not
  // run again (a retry would hand them over twice).
  bool rowsSunk() const { return sinking && (sinking->delivered > 0 || sinking->stopped); }
  Sinking* sinkingInto(const ResultTable* table) const {
    return sinking && sinking->table == table ? sinking : nullptr;
  }

  ~Impl() {
    // Closing talks to the server too: a server that answers nothing must
    // not hold the closing thread for ever. The watcher may be cancelling
    // while detach lets go of the attachment, so it holds a reference of
    // its own until the watch has ended.
    IAttachment* held = att;
    if (held) held->addRef();
    // Calls already ended by a stop: the connection is cut here, before the
    // close, so that it never waits on the server nor meets a cut from the
    // watcher while it runs.
    if (att && callEnded()) cancel(true);
    {
      CallWatch watch(callLimit, [this](bool cut) { cancel(cut); }, true);
      Status st;
      dropKept();
      dropReadTransaction();
      if (tx) {
        tx->rollback(&st);
        if (st.failed()) releaseQuietly(tx);
        tx = nullptr;
        st.clear();
      }
      if (att) {
        att->detach(&st);
        if (st.failed())
          att->release();  // `held` keeps it until the watch ends
        else
          noteDatabaseAnswer();  // a close is the database's answer too (gate.h)
      }
    }
    att = nullptr;
    if (held) held->release();
    if (socket >= 0) ::close(socket);
  }

  // Called by the watcher thread while another thread is inside a call.
  void cancel(bool cut) noexcept {
    if (cut && socket >= 0) {
      cutSocket(socket);
      return;
    }
    try {
      Status st;
      att->cancelOperation(st.get(), cut ? fb_cancel_abort : fb_cancel_raise);
    } catch (...) {
    }
  }

  std::string toEngine(std::string_view text) const {
    if (utf8) return std::string(text);
    std::string out, refused;
    if (!utf8ToLatin1Plain(text, out, &refused)) throw DbError(refusedCharacter(refused));
    return out;
  }
  std::string statementToEngine(std::string_view sql) const {
    return utf8 ? std::string(sql) : statementToLatin1(sql);
  }

  ITransaction* begin(Status& st) {
    ITransaction* t = att->startTransaction(&st, static_cast<unsigned>(tpb.size()), tpb.data());
    st.check();
    return t;
  }

  // Runs `body` inside the explicit transaction, or in one of its own that
  // is committed afterwards (rolled back when `body` throws).
  template <class F>
  auto inTransaction(F&& body) -> decltype(body(static_cast<ITransaction*>(nullptr))) {
    if (tx) return body(tx);
    Status st;
    ITransaction* t = begin(st);
    try {
      if constexpr (std::is_void_v<decltype(body(t))>) {
        body(t);
        t->commit(&st);
        st.check();
      } else {
        auto r = body(t);
        t->commit(&st);
        st.check();
        return r;
      }
    } catch (...) {
      Status st2;
      t->rollback(&st2);
      if (st2.failed()) t->release();
      throw;
    }
  }

  std::string readBlob(ITransaction* t, const ISC_QUAD& id) {
    Status st;
    ISC_QUAD blobId = id;
    IBlob* blob = att->openBlob(&st, t, &blobId, 0, nullptr);
    st.check();
    std::string out;
    char buf[32768];
    try {
      for (;;) {
        unsigned len = 0;
        int r = blob->getSegment(&st, sizeof buf, buf, &len);
        if (r == IStatus::RESULT_OK || r == IStatus::RESULT_SEGMENT) {
          out.append(buf, len);
        } else if (r == IStatus::RESULT_NO_DATA) {
          break;
        } else {
          st.check();
          break;
        }
      }
      blob->close(&st);
      st.check();
    } catch (...) {
      releaseQuietly(blob);
      throw;
    }
    return out;
  }

  ISC_QUAD writeBlob(ITransaction* t, std::string_view bytes) {
    Status st;
    ISC_QUAD id{};
    IBlob* blob = att->createBlob(&st, t, &id, 0, nullptr);
    st.check();
    try {
      size_t pos = 0;
      while (pos < bytes.size()) {
        unsigned chunk = static_cast<unsigned>(std::min<size_t>(32768, bytes.size() - pos));
        blob->putSegment(&st, chunk, bytes.data() + pos);
        st.check();
        pos += chunk;
      }
      blob->close(&st);
      st.check();
    } catch (...) {
      Status st2;
      blob->cancel(&st2);
      if (st2.failed()) blob->release();
      throw;
    }
    return id;
  }

  // Builds the input message for `params` over the statement's parameters.
  struct Input {
    IMessageMetadata* meta = nullptr;
    std::vector<unsigned char> buffer;
    ~Input() {
      if (meta) meta->release();
    }
  };

  void bindInput(ITransaction* t, IStatement* stmt, const std::vector<Value>& params, Input& in) {
    Status st;
    IMessageMetadata* orig = stmt->getInputMetadata(&st);
    st.check();
    unsigned count = orig->getCount(&st);
    if (count != params.size()) {
      orig->release();
      throw DbError("The statement has " + std::to_string(count) + " parameters, " +
                    std::to_string(params.size()) + " values were given");
    }
    IMetadataBuilder* b = orig->getBuilder(&st);
    st.check();
    std::vector<std::string> texts(count);
    try {
      for (unsigned i = 0; i < count; ++i) {
        unsigned origType = orig->getType(&st, i) & ~1u;
        const Value& v = params[i];
        if (origType == SQL_BLOB && !v.isNull()) continue;  // written as a blob below
        switch (v.kind()) {
          case Value::Kind::Null: break;
          case Value::Kind::Int:
            b->setType(&st, i, SQL_LONG);
            b->setLength(&st, i, sizeof(ISC_LONG));
            b->setScale(&st, i, 0);
            break;
          case Value::Kind::Int64:
            b->setType(&st, i, SQL_INT64);
            b->setLength(&st, i, sizeof(ISC_INT64));
            b->setScale(&st, i, 0);
            break;
          case Value::Kind::Double:
            b->setType(&st, i, SQL_DOUBLE);
            b->setLength(&st, i, sizeof(double));
            b->setScale(&st, i, 0);
            break;
          case Value::Kind::Bool:
            b->setType(&st, i, SQL_BOOLEAN);
            b->setLength(&st, i, 1);
            break;
          case Value::Kind::DateTime:
            b->setType(&st, i, SQL_TIMESTAMP);
            b->setLength(&st, i, sizeof(ISC_TIMESTAMP));
            b->setScale(&st, i, 0);
            break;
          case Value::Kind::Text: {
            texts[i] = toEngine(*v.get<std::string>());
            if (texts[i].size() > 32765) throw DbError("Text parameter too long");
            b->setType(&st, i, SQL_VARYING);
            b->setLength(&st, i, static_cast<unsigned>(std::max<size_t>(1, texts[i].size())));
            b->setCharSet(&st, i, charsetId);
            b->setScale(&st, i, 0);
            break;
          }
        }
        st.check();
      }
      in.meta = b->getMetadata(&st);
      st.check();
    } catch (...) {
      b->release();
      orig->release();
      throw;
    }
    b->release();
    orig->release();

    IMessageMetadata* m = in.meta;
    in.buffer.assign(m->getMessageLength(&st), 0);
    st.check();
    unsigned char* buf = in.buffer.data();
    for (unsigned i = 0; i < count; ++i) {
      const Value& v = params[i];
      unsigned off = m->getOffset(&st, i);
      auto* nullFlag = reinterpret_cast<short*>(buf + m->getNullOffset(&st, i));
      st.check();
      if (v.isNull()) {
        *nullFlag = -1;
        continue;
      }
      *nullFlag = 0;
      unsigned type = m->getType(&st, i) & ~1u;
      unsigned char* p = buf + off;
      switch (type) {
        case SQL_BLOB: {
          bool isText = m->getSubType(&st, i) == 1;
          std::string bytes = v.kind() == Value::Kind::Text ? *v.get<std::string>() : v.asText();
          if (isText && charsetOfId(m->getCharSet(&st, i)) == Charset::Latin1) bytes = toEngine(bytes);
          ISC_QUAD id = writeBlob(t, bytes);
          std::memcpy(p, &id, sizeof id);
          break;
        }
        case SQL_LONG: {
          ISC_LONG x = v.asInt();
          std::memcpy(p, &x, sizeof x);
          break;
        }
        case SQL_INT64: {
          ISC_INT64 x = v.asInt64();
          std::memcpy(p, &x, sizeof x);
          break;
        }
        case SQL_DOUBLE: {
          double x = v.asDouble();
          std::memcpy(p, &x, sizeof x);
          break;
        }
        case SQL_BOOLEAN: *p = v.asBool() ? 1 : 0; break;
        case SQL_TIMESTAMP: {
          ISC_TIMESTAMP ts;
          fromDateTime(v.asDateTime(), ts.timestamp_date, ts.timestamp_time);
          std::memcpy(p, &ts, sizeof ts);
          break;
        }
        case SQL_VARYING: {
          const std::string& s = texts[i];
          unsigned short len = static_cast<unsigned short>(s.size());
          std::memcpy(p, &len, sizeof len);
          std::memcpy(p + sizeof len, s.data(), s.size());
          break;
        }
        default: throw DbError("Unsupported parameter type");
      }
    }
  }

  struct OutColumn {
    unsigned type, offset, nullOffset, length;
    int scale, subType;
    Charset charset;
  };

  static std::vector<OutColumn> describe(IMessageMetadata* meta, std::vector<Column>& columns) {
    Status st;
    unsigned count = meta->getCount(&st);
    st.check();
    std::vector<OutColumn> out(count);
    columns.resize(count);
    for (unsigned i = 0; i < count; ++i) {
      OutColumn& o = out[i];
      o.type = meta->getType(&st, i) & ~1u;
      o.offset = meta->getOffset(&st, i);
      o.nullOffset = meta->getNullOffset(&st, i);
      o.length = meta->getLength(&st, i);
      o.scale = meta->getScale(&st, i);
      o.subType = meta->getSubType(&st, i);
      unsigned csId = meta->getCharSet(&st, i);
      o.charset = charsetOfId(csId);
      Column& c = columns[i];
      const char* alias = meta->getAlias(&st, i);
      const char* field = meta->getField(&st, i);
      const char* rel = meta->getRelation(&st, i);
      st.check();
      c.name = toUtf8Lenient(alias && *alias ? alias : (field ? field : ""));
      c.field = toUtf8Lenient(field ? field : "");
      c.relation = toUtf8Lenient(rel ? rel : "");
      c.nullable = meta->isNullable(&st, i);
      c.scale = o.scale;
      c.length = static_cast<int>(o.length);
      switch (o.type) {
        case SQL_TEXT:
          c.type = ColumnType::Char;
          c.length = static_cast<int>(o.length / bytesPerChar(csId));
          c.binary = o.charset == Charset::Octets;
          break;
        case SQL_VARYING:
          c.type = ColumnType::VarChar;
          c.length = static_cast<int>(o.length / bytesPerChar(csId));
          c.binary = o.charset == Charset::Octets;
          break;
        case SQL_SHORT: c.type = ColumnType::SmallInt; break;
        case SQL_LONG: c.type = ColumnType::Integer; break;
        case SQL_INT64: c.type = ColumnType::BigInt; break;
        case SQL_FLOAT: c.type = ColumnType::Float; break;
        case SQL_DOUBLE:
        case SQL_D_FLOAT: c.type = ColumnType::Double; break;
        case SQL_TYPE_DATE: c.type = ColumnType::Date; break;
        case SQL_TYPE_TIME: c.type = ColumnType::Time; break;
        case SQL_TIMESTAMP: c.type = ColumnType::Timestamp; break;
        case SQL_BOOLEAN: c.type = ColumnType::Boolean; break;
        case SQL_BLOB:
          c.type = o.subType == 1 ? ColumnType::TextBlob : ColumnType::BinaryBlob;
          c.binary = o.subType != 1;
          c.length = 0;
          break;
        default: c.type = ColumnType::Unknown; break;
      }
      st.check();
    }
    return out;
  }

  // What a prepared statement answers with: fixed until it is prepared
  // again, so a kept statement reads it once instead of on every run.
  struct Shape {
    unsigned type = 0, count = 0, length = 0;
    IMessageMetadata* meta = nullptr;
    std::vector<OutColumn> outs;
    std::vector<Column> cols;
    Shape() = default;
    Shape(const Shape&) = delete;
    Shape& operator=(const Shape&) = delete;
    ~Shape() {
      if (meta) meta->release();
    }
  };

  static std::unique_ptr<Shape> shapeOf(IStatement* stmt) {
    Status st;
    auto s = std::make_unique<Shape>();
    s->type = stmt->getType(&st);
    st.check();
    s->meta = stmt->getOutputMetadata(&st);
    st.check();
    s->count = s->meta->getCount(&st);
    st.check();
    s->length = s->meta->getMessageLength(&st);
    st.check();
    if (s->count > 0) s->outs = describe(s->meta, s->cols);
    return s;
  }

  Value readCell(ITransaction* t, const OutColumn& o, const unsigned char* buf) {
    if (*reinterpret_cast<const short*>(buf + o.nullOffset) != 0) return Value();
    const unsigned char* p = buf + o.offset;
    switch (o.type) {
      case SQL_TEXT: {
        std::string_view s(reinterpret_cast<const char*>(p), o.length);
        if (o.charset != Charset::Octets)
          while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
        return Value(decodeText(s, o.charset));
      }
      case SQL_VARYING: {
        unsigned short len;
        std::memcpy(&len, p, sizeof len);
        return Value(decodeText(std::string_view(reinterpret_cast<const char*>(p + 2), len), o.charset));
      }
      case SQL_SHORT: {
        int16_t x;
        std::memcpy(&x, p, sizeof x);
        if (o.scale < 0) return Value(x / pow10(-o.scale));
        return Value(static_cast<int>(x));
      }
      case SQL_LONG: {
        int32_t x;
        std::memcpy(&x, p, sizeof x);
        if (o.scale < 0) return Value(x / pow10(-o.scale));
        return Value(static_cast<int>(x));
      }
      case SQL_INT64: {
        int64_t x;
        std::memcpy(&x, p, sizeof x);
        if (o.scale < 0) return Value(static_cast<double>(x) / pow10(-o.scale));
        return Value(x);
      }
      case SQL_FLOAT: {
        float x;
        std::memcpy(&x, p, sizeof x);
        return Value(static_cast<double>(x));
      }
      case SQL_DOUBLE:
      case SQL_D_FLOAT: {
        double x;
        std::memcpy(&x, p, sizeof x);
        return Value(x);
      }
      case SQL_TYPE_DATE: {
        ISC_DATE d;
        std::memcpy(&d, p, sizeof d);
        return Value(toDateTime(d, 0, true));
      }
      case SQL_TYPE_TIME: {
        ISC_TIME tm;
        std::memcpy(&tm, p, sizeof tm);
        return Value(toDateTime(0, tm, false));
      }
      case SQL_TIMESTAMP: {
        ISC_TIMESTAMP ts;
        std::memcpy(&ts, p, sizeof ts);
        return Value(toDateTime(ts.timestamp_date, ts.timestamp_time, true));
      }
      case SQL_BOOLEAN: return Value(*p != 0);
      case SQL_BLOB: {
        ISC_QUAD id;
        std::memcpy(&id, p, sizeof id);
        std::string bytes = readBlob(t, id);
        if (o.subType == 1) return Value(decodeText(bytes, o.charset));
        return Value(std::move(bytes));
      }
      default: return Value();
    }
  }

  IStatement* prepare(ITransaction* t, std::string_view sql, bool withParams) {
    Status st;
    std::string text = statementToEngine(withParams ? std::string_view(parseParameters(sql).text) : sql);
    IStatement* stmt = att->prepare(&st, t, static_cast<unsigned>(text.size()), text.data(), SQL_DIALECT_V6,
                                    IStatement::PREPARE_PREFETCH_METADATA);
    st.check();
    return stmt;
  }

  // Binds and runs a prepared statement in transaction `t`; fills `table`
  // when the statement returns rows. Answers the rows affected.
  // `kept`: the statement's shape when it is kept; read here otherwise.
  int64_t execute(ITransaction* t, IStatement* stmt, const std::vector<Value>& params, ResultTable* table,
                  size_t fetchLimit, const Shape* kept = nullptr) {
    Status st;
    IMessageMetadata* outMeta = nullptr;
    IResultSet* cursor = nullptr;
    std::unique_ptr<Shape> own;
    try {
      Input in;
      if (!params.empty()) {
        bindInput(t, stmt, params, in);
      } else {
        IMessageMetadata* im = stmt->getInputMetadata(&st);
        st.check();
        unsigned n = im->getCount(&st);
        im->release();
        if (n > 0) throw DbError("The statement has " + std::to_string(n) + " parameters, no values were given");
      }
      if (!kept) own = shapeOf(stmt);
      const Shape& shape = kept ? *kept : *own;
      const unsigned type = shape.type;
      bool selects = type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
      outMeta = shape.meta;
      outMeta->addRef();
      const unsigned outCount = shape.count;
      std::vector<unsigned char> outBuf(shape.length);
      const void* inBuf = in.meta ? in.buffer.data() : nullptr;

      if (table && outCount > 0) {
        const std::vector<OutColumn>& outs = shape.outs;
        *table = ResultTable(kept ? shape.cols : std::move(own->cols));
        Sinking* sink = sinkingInto(table);
        if (sink) table->reserveRows(sink->batch);
        auto readRow = [&] {
          for (auto& o : outs) table->appendCell(readCell(t, o, outBuf.data()));
          if (sink && table->rowCount() >= sink->batch) sink->deliver();
        };
        if (selects) {
          cursor = stmt->openCursor(&st, t, in.meta, const_cast<void*>(inBuf), outMeta, 0);
          st.check();
          size_t rows = 0;
          for (;;) {
            int r = cursor->fetchNext(&st, outBuf.data());
            st.check();
            if (r != IStatus::RESULT_OK) break;
            if (rows == fetchLimit) {
              table->setTruncated(true);
              break;
            }
            readRow();
            // Rows coming in are the database's answers: a long read keeps
            // it known to be alive (platform/db/gate.h).
            if (++rows % kRowsPerAnswer == 0) noteDatabaseAnswer();
          }
          if (sink) sink->deliver();
          cursor->close(&st);
          st.check();
          cursor = nullptr;
        } else {
          stmt->execute(&st, t, in.meta, const_cast<void*>(inBuf), outMeta, outBuf.data());
          st.check();
          readRow();
          if (sink) sink->deliver();
        }
      } else {
        if (table) *table = ResultTable();
        if (selects) {
          // A SELECT run for its effect (a selectable procedure): read it
          // through.
          cursor = stmt->openCursor(&st, t, in.meta, const_cast<void*>(inBuf), outMeta, 0);
          st.check();
          while (cursor->fetchNext(&st, outBuf.data()) == IStatus::RESULT_OK) {
          }
          st.check();
          cursor->close(&st);
          st.check();
          cursor = nullptr;
        } else {
          stmt->execute(&st, t, in.meta, const_cast<void*>(inBuf), outCount > 0 ? outMeta : nullptr,
                        outCount > 0 ? outBuf.data() : nullptr);
          st.check();
        }
      }
      // Rows changed matter only for statements that change rows.
      int64_t affected = 0;
      if (!selects) {
        affected = static_cast<int64_t>(stmt->getAffectedRecords(&st));
        st.check();
      }
      outMeta->release();
      return affected;
    } catch (...) {
      if (cursor) {
        // A sink that stopped the reading, whatever it threw, leaves the
        // attachment sound, and a kept statement is run again: its cursor is
        // closed, not just let go. A failure of the database's is let go.
        const Sinking* sink = sinkingInto(table);
        Status cst;
        if (sink && sink->stopped) cursor->close(&cst);
        if (!sink || !sink->stopped || cst.failed()) cursor->release();
      }
      if (outMeta) outMeta->release();
      throw;
    }
  }

  static void freeStatement(IStatement* stmt) {
    Status st;
    stmt->free(&st);
    if (st.failed()) stmt->release();
  }

  // The read-only transaction that statements outside an explicit
  // transaction are prepared in, and that plain SELECTs run in. A read-only
  // READ COMMITTED transaction sees every commit as it happens and holds
  // back no garbage collection, so it stays open for the attachment's life
  // and spares each query a start and a commit (which, for a writing
  // transaction, is a forced write of the database header).
  ITransaction* readTx = nullptr;

  ITransaction* readTransaction() {
    if (!readTx) {
      static const unsigned char kTpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                                           isc_tpb_rec_version};
      Status st;
      readTx = att->startTransaction(&st, sizeof kTpb, kTpb);
      st.check();
    }
    return readTx;
  }

  void dropReadTransaction() {
    if (!readTx) return;
    Status st;
    readTx->rollback(&st);
    if (st.failed()) readTx->release();
    readTx = nullptr;
  }

  // Runs one statement: inside the explicit transaction when there is one;
  // otherwise a SELECT in the read transaction and anything else (or a
  // SELECT that turns out to write, through a procedure) in a transaction of
  // its own, committed at once.
  int64_t runUncached(std::string_view sql, const std::vector<Value>& params, ResultTable* table,
                      size_t fetchLimit) {
    if (tx) {
      IStatement* stmt = prepare(tx, sql, !params.empty());
      ++stats.prepared;
      try {
        ++stats.executed;
        int64_t r = execute(tx, stmt, params, table, fetchLimit);
        freeStatement(stmt);
        return r;
      } catch (...) {
        stmt->release();
        throw;
      }
    }
    IStatement* stmt = nullptr;
    try {
      ITransaction* rt = readTransaction();
      stmt = prepare(rt, sql, !params.empty());
      ++stats.prepared;
      Status st;
      unsigned type = stmt->getType(&st);
      st.check();
      ++stats.executed;
      if (type == isc_info_sql_stmt_select) {
        try {
          int64_t r = execute(rt, stmt, params, table, fetchLimit);
          freeStatement(stmt);
          return r;
        } catch (const DbError& e) {
          if (!e.hasCode(isc_read_only_trans) || rowsSunk()) throw;
        }
      }
      int64_t r = inTransaction([&](ITransaction* t) { return execute(t, stmt, params, table, fetchLimit); });
      freeStatement(stmt);
      return r;
    } catch (const DbError& e) {
      if (stmt) stmt->release();
      if (e.connectionLost() && readTx) {
        readTx->release();
        readTx = nullptr;
      }
      throw;
    } catch (...) {
      if (stmt) stmt->release();
      throw;
    }
  }

  // ---- Kept statements

  using Clock = std::chrono::steady_clock;

  // What an input parameter takes, as the engine described it.
  struct ParamDesc {
    unsigned type = 0;
    int scale = 0;
    unsigned length = 0;
    unsigned charset = 0;
  };

  struct Kept {
    IStatement* stmt = nullptr;  // null: this bound form did not prepare; the literal runs instead
    std::unique_ptr<Shape> shape;  // null when stmt is
    bool writes = false;            // a SELECT that needs a writing transaction
    std::vector<ParamDesc> params;
    Clock::time_point used;
    std::list<std::string>::iterator pos;
  };

  size_t capacity = 0;
  Clock::duration idleAfter{};
  Clock::duration checkEvery{};
  std::unordered_map<std::string, Kept> kept;
  std::list<std::string> recent;  // most recently used first
  Clock::time_point lastUse = Clock::now(), lastSweep = Clock::now(), lastCheck = Clock::now();
  int64_t formats[3] = {0, 0, 0};
  bool formatsKnown = false;
  AttachmentStats stats;

  void forget(std::unordered_map<std::string, Kept>::iterator it) {
    if (it->second.stmt) freeStatement(it->second.stmt);
    recent.erase(it->second.pos);
    kept.erase(it);
  }

  void dropKept() {
    for (auto& [text, k] : kept)
      if (k.stmt) freeStatement(k.stmt);
    kept.clear();
    recent.clear();
    formatsKnown = false;
  }

  Kept* findKept(const std::string& text, Clock::time_point now) {
    auto it = kept.find(text);
    if (it == kept.end()) return nullptr;
    it->second.used = now;
    recent.splice(recent.begin(), recent, it->second.pos);
    return &it->second;
  }

  static std::vector<ParamDesc> describeInput(IStatement* stmt) {
    Status st;
    IMessageMetadata* m = stmt->getInputMetadata(&st);
    st.check();
    std::vector<ParamDesc> r(m->getCount(&st));
    for (unsigned i = 0; i < r.size(); ++i) {
      r[i].type = m->getType(&st, i) & ~1u;
      r[i].scale = m->getScale(&st, i);
      r[i].length = m->getLength(&st, i);
      r[i].charset = m->getCharSet(&st, i);
    }
    m->release();
    st.check();
    return r;
  }

  // Keeps `stmt` (null: a bound form that did not prepare) under `text`.
  Kept& keep(const std::string& text, IStatement* stmt, Clock::time_point now) {
    if (auto it = kept.find(text); it != kept.end()) forget(it);
    while (kept.size() >= capacity && !recent.empty()) forget(kept.find(recent.back()));
    Kept k;
    k.stmt = stmt;
    k.used = now;
    if (stmt) {
      try {
        k.shape = shapeOf(stmt);
        k.params = describeInput(stmt);
      } catch (...) {
        freeStatement(stmt);
        throw;
      }
    }
    recent.push_front(text);
    k.pos = recent.begin();
    return kept.emplace(text, std::move(k)).first->second;
  }

  // Prepares `text` (parameters as "?") in the transaction at hand.
  IStatement* prepareText(const std::string& text) {
    ITransaction* t = tx ? tx : readTransaction();
    Status st;
    std::string engineText = statementToEngine(text);
    IStatement* stmt = att->prepare(&st, t, static_cast<unsigned>(engineText.size()), engineText.data(),
                                    SQL_DIALECT_V6, IStatement::PREPARE_PREFETCH_METADATA);
    st.check();
    ++stats.prepared;
    return stmt;
  }

  // A fingerprint of every table's format: a table altered, dropped or made
  // anew changes it.
  bool formatsChanged() {
    ResultTable t;
    IStatement* stmt = prepareText(
        "SELECT COUNT(*), SUM(RDB$FORMAT), SUM(RDB$RELATION_ID) FROM RDB$RELATIONS");
    try {
      execute(tx ? tx : readTransaction(), stmt, {}, &t, 1);
      freeStatement(stmt);
    } catch (...) {
      stmt->release();
      throw;
    }
    int64_t now[3] = {0, 0, 0};
    for (size_t i = 0; i < 3 && !t.empty(); ++i) now[i] = t.at(0, i).isNull() ? 0 : t.at(0, i).asInt64();
    const bool changed = formatsKnown && (now[0] != formats[0] || now[1] != formats[1] || now[2] != formats[2]);
    std::copy(now, now + 3, formats);
    formatsKnown = true;
    return changed;
  }

  void releaseIdle(Clock::time_point now) {
    lastSweep = now;
    for (auto it = kept.begin(); it != kept.end();) {
      auto next = std::next(it);
      if (now - it->second.used >= idleAfter) forget(it);
      it = next;
    }
    if (kept.empty()) formatsKnown = false;
    if (!tx && now - lastUse >= idleAfter) dropReadTransaction();
  }

  // Runs a kept statement in the right transaction.
  int64_t runKept(Kept& k, const std::vector<Value>& params, ResultTable* table, size_t fetchLimit) {
    ++stats.executed;
    const Shape* shape = k.shape.get();
    if (tx) return execute(tx, k.stmt, params, table, fetchLimit, shape);
    if (shape->type == isc_info_sql_stmt_select && !k.writes) {
      try {
        return execute(readTransaction(), k.stmt, params, table, fetchLimit, shape);
      } catch (const DbError& e) {
        if (!e.hasCode(isc_read_only_trans) || rowsSunk()) throw;
        k.writes = true;
      }
    }
    return inTransaction([&](ITransaction* t) { return execute(t, k.stmt, params, table, fetchLimit, shape); });
  }

  // Runs the statement kept under `text` (prepared when it is not), once
  // more prepared anew when it failed because a table changed under it.
  int64_t runText(const std::string& text, const std::vector<Value>& params, ResultTable* table, size_t fetchLimit,
                  Clock::time_point now) {
    Kept* k = findKept(text, now);
    bool fresh = false;
    if (!k || !k->stmt) {  // an entry of a bound form that did not prepare never runs a literal
      IStatement* stmt = prepareText(text);
      Status st;
      unsigned type = stmt->getType(&st);
      if (st.failed() || type == isc_info_sql_stmt_ddl) {
        // DDL is never kept; this attachment's own kept statements and read
        // transaction must not hold the objects it changes.
        if (!st.failed()) {
          dropKept();
          if (!tx) dropReadTransaction();
        }
        try {
          st.check();
          ++stats.executed;
          int64_t r = inTransaction([&](ITransaction* t) { return execute(t, stmt, params, table, fetchLimit); });
          freeStatement(stmt);
          return r;
        } catch (...) {
          stmt->release();
          throw;
        }
      }
      k = &keep(text, stmt, now);
      fresh = true;
    }
    try {
      return runKept(*k, params, table, fetchLimit);
    } catch (const DbError& e) {
      if (fresh || e.connectionLost() || rowsSunk() || !formatsChanged()) throw;
    }
    dropKept();
    Kept& again = keep(text, prepareText(text), now);
    return runKept(again, params, table, fetchLimit);
  }

  static bool isCanonicalInteger(std::string_view s, int64_t lo, int64_t hi, int64_t& out) {
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && s[i] == '-') {
      neg = true;
      ++i;
    }
    if (i == s.size() || s.size() - i > 18) return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    out = neg ? -v : v;
    return out >= lo && out <= hi;
  }

  static bool integerRange(unsigned type, int64_t& lo, int64_t& hi, int& digits) {
    switch (type) {
      case SQL_SHORT: lo = INT16_MIN; hi = INT16_MAX; digits = 4; return true;
      case SQL_LONG: lo = INT32_MIN; hi = INT32_MAX; digits = 9; return true;
      case SQL_INT64: lo = -999999999999999999LL; hi = 999999999999999999LL; digits = 18; return true;
      default: return false;
    }
  }

  // A plain decimal that a NUMERIC/DECIMAL parameter of this scale and type
  // holds exactly.
  static bool fitsScaled(std::string_view s, const ParamDesc& p) {
    int64_t lo, hi;
    int digits;
    if (!integerRange(p.type, lo, hi, digits)) return false;
    if (!s.empty() && s[0] == '-') s.remove_prefix(1);
    const size_t point = s.find('.');
    const size_t intDigits = point == std::string_view::npos ? s.size() : point;
    const size_t decimals = point == std::string_view::npos ? 0 : s.size() - point - 1;
    return static_cast<int>(decimals) <= -p.scale && static_cast<int>(intDigits) <= digits + p.scale;
  }

  // Digits of a plain number without its leading zeros.
  static size_t significantDigits(std::string_view s) {
    size_t n = 0;
    bool leading = true;
    for (char c : s) {
      if (c < '0' || c > '9') continue;
      if (leading && c == '0') continue;
      leading = false;
      ++n;
    }
    return n;
  }

  // The forms the SQL builders write dates and times in, as the parameter's
  // type takes them: 'MM/DD/YYYY' or 'DD.MM.YYYY' for a DATE; either, or
  // either followed by ' hh:mm:ss', for a TIMESTAMP; ' hh:mm:ss' for a TIME.
  // Values must be real dates and times (the engine refuses others while
  // preparing a literal, but only while running a bound one, with another
  // text).
  static bool isBuilderDateForm(std::string_view s, unsigned type) {
    auto num = [&](size_t at, size_t len, int lo, int hi, int& out) {
      if (at + len > s.size()) return false;
      out = 0;
      for (size_t i = at; i < at + len; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
      }
      return out >= lo && out <= hi;
    };
    int h = 0, mi = 0, sec = 0;
    auto time = [&](size_t at) {
      return s.size() == at + 8 && num(at, 2, 0, 23, h) && s[at + 2] == ':' && num(at + 3, 2, 0, 59, mi) &&
             s[at + 5] == ':' && num(at + 6, 2, 0, 59, sec);
    };
    if (type == SQL_TYPE_TIME) return s.size() == 9 && s[0] == ' ' && time(1);
    int mo = 0, d = 0, y = 0;
    if (s.size() < 10) return false;
    const char sep = s[2];
    const bool dayFirst = sep == '.';  // the engine reads dots as day.month.year
    if ((sep != '/' && sep != '.') || s[5] != sep || !num(0, 2, 1, dayFirst ? 31 : 12, dayFirst ? d : mo) ||
        !num(3, 2, 1, dayFirst ? 12 : 31, dayFirst ? mo : d) || !num(6, 4, 1, 9999, y))
      return false;
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap)) return false;
    if (s.size() == 10) return type == SQL_TYPE_DATE || type == SQL_TIMESTAMP;
    return type == SQL_TIMESTAMP && s[10] == ' ' && time(11);
  }

  // The values to bind when each marked value reads exactly as its literal
  // would: a text that fits the parameter's length and character set, an
  // integer within range, a decimal the parameter's scale holds, a number of
  // at most 15 significant digits for a double, a date in the builders'
  // form. Anything else leaves the literal text to run.
  bool fit(const Kept& k, const std::vector<MarkedValue>& values, std::vector<Value>& out) const {
    if (k.params.size() != values.size()) return false;
    out.clear();
    out.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      const ParamDesc& p = k.params[i];
      const MarkedValue& v = values[i];
      int64_t lo = 0, hi = 0, n = 0;
      int digits = 0;
      const bool integral = integerRange(p.type, lo, hi, digits);
      if (integral && p.scale == 0) {
        if (!isCanonicalInteger(v.text, lo, hi, n)) return false;
        out.emplace_back(n);
      } else if (integral) {
        if (v.kind != MarkedValue::Kind::Number || !fitsScaled(v.text, p)) return false;
        out.emplace_back(v.text);
      } else if (p.type == SQL_DOUBLE) {
        // The engine turns the number's text and its literal into the same
        // double while the digits fit one exactly (15 significant ones).
        // A negative zero stays a literal: the literal's minus leaves 0.
        const size_t digits = v.kind == MarkedValue::Kind::Number ? significantDigits(v.text) : 16;
        if (digits > 15 || (digits == 0 && v.text[0] == '-')) return false;
        out.emplace_back(v.text);
      } else if (v.kind == MarkedValue::Kind::Text &&
                 (p.type == SQL_TYPE_DATE || p.type == SQL_TYPE_TIME || p.type == SQL_TIMESTAMP)) {
        if (!isBuilderDateForm(v.text, p.type)) return false;
        out.emplace_back(v.text);
      } else if (v.kind == MarkedValue::Kind::Text && (p.type == SQL_TEXT || p.type == SQL_VARYING)) {
        // Connections without a character set, and parameters of none or of
        // raw bytes, keep their literals.
        const unsigned cs = p.charset & 0xFF;
        if (charsetId == 0 || cs == 0 || cs == 1) return false;
        // Characters, as either character set counts them; a text too long
        // for the parameter is refused before it is converted.
        size_t chars = 0;
        for (unsigned char c : v.text) chars += (c & 0xC0) != 0x80;
        if (chars > p.length / bytesPerChar(cs)) return false;
        if (utf8) {
          if (!isValidUtf8(v.text)) return false;
        } else {
          const std::string engine = utf8ToLatin1(v.text);
          if (latin1ToUtf8(engine) != v.text) return false;  // a character Latin-1 lacks
        }
        out.emplace_back(v.text);
      } else {
        return false;
      }
    }
    return true;
  }

  int64_t run(std::string_view sql, const std::vector<Value>& params, ResultTable* table, size_t fetchLimit) {
    try {
      if (capacity == 0) {
        if (hasMarks(sql)) return runUncached(stripMarks(sql), params, table, fetchLimit);
        return runUncached(sql, params, table, fetchLimit);
      }
      const Clock::time_point now = Clock::now();
      lastUse = now;
      if (kept.empty() && !formatsKnown) {
        formatsChanged();  // the formats the statements about to be kept are prepared against
        lastCheck = now;
      } else if (!kept.empty()) {
        if (now - lastSweep >= idleAfter / 4) releaseIdle(now);
        if (now - lastCheck >= checkEvery) {
          lastCheck = now;
          if (formatsChanged()) dropKept();
        }
      }
      if (!params.empty()) {
        std::string text = parseParameters(hasMarks(sql) ? std::string_view(stripMarks(sql)) : sql).text;
        return runText(text, params, table, fetchLimit, now);
      }
      if (!hasMarks(sql)) return runText(std::string(sql), params, table, fetchLimit, now);
      MarkedSql m = splitMarked(sql);
      if (!m.bound.empty()) {
        Kept* k = findKept(m.bound, now);
        if (!k) {
          IStatement* stmt = nullptr;
          try {
            stmt = prepareText(m.bound);
          } catch (const DbError& e) {
            if (e.connectionLost()) throw;
            // Kept as not preparable: the literal runs, now and next time.
          }
          k = &keep(m.bound, stmt, now);
          if (stmt && k->shape->type == isc_info_sql_stmt_ddl) {
            forget(kept.find(m.bound));
            k = nullptr;
          }
        }
        std::vector<Value> values;
        if (k && k->stmt && fit(*k, m.values, values)) {
          ++stats.bound;
          return runText(m.bound, values, table, fetchLimit, now);
        }
      }
      return runText(m.literal, {}, table, fetchLimit, now);
    } catch (const DbError& e) {
      if (e.connectionLost()) {
        // The handles died with the connection.
        for (auto& [text, k] : kept)
          if (k.stmt) k.stmt->release();
        kept.clear();
        recent.clear();
        if (readTx) {
          readTx->release();
          readTx = nullptr;
        }
      }
      throw;
    }
  }
};

Attachment::Attachment(ConnectOptions options, std::unique_ptr<Impl> impl)
    : options_(std::move(options)), impl_(std::move(impl)), lastUsed_(std::chrono::steady_clock::now()) {}

Attachment::~Attachment() = default;

bool Attachment::holdsFiles() const { return static_cast<bool>(impl_->files); }

namespace {

std::string noAnswerToConnect(int seconds) {
  return "O banco de dados não respondeu à conexão em " + std::to_string(seconds) + " s.";
}

// Attaches to a database that got no answer in time, since the last one it
// answered. Past this many the database is taken not to answer: opens fail
// at once, but for one at a time, whose answer (the first the database
// gives) lets the others through again. A database that hangs then costs
// one attach per connect time-out, not one per request.
constexpr long kMaxUnanswered = 64;

struct Answers {
  long unanswered = 0;
  bool trying = false;  // the one attach let through meanwhile
};
struct AnswersByDatabase {
  std::mutex mutex;
  std::map<std::string, Answers> of;
};
AnswersByDatabase& answers() {
  static auto* a = new AnswersByDatabase;  // attaches may end while the process exits
  return *a;
}

enum class Answer { Given, None, Unknown };

// One attach's part in that count. Made as the open begins: it raises when
// the database is taken not to answer and another attach is being tried,
// and else may be the one tried. Told as the open ends, however it ends,
// whether the database answered.
class AnswerWatch {
 public:
  explicit AnswerWatch(const std::string& database) : database_(database) {
    auto& all = answers();
    std::lock_guard lock(all.mutex);
    const auto it = all.of.find(database);
    if (it == all.of.end() || it->second.unanswered < kMaxUnanswered) return;
    if (it->second.trying)
      throw DbUnavailable("O banco de dados não respondeu às últimas " + std::to_string(kMaxUnanswered) +
                          " conexões: só uma por vez é tentada até que responda.");
    it->second.trying = tried_ = true;
  }
  ~AnswerWatch() {
    if (answer == Answer::Unknown && !tried_) return;
    auto& all = answers();
    std::lock_guard lock(all.mutex);
    if (answer == Answer::Given) {
      all.of.erase(database_);
      return;
    }
    Answers& a = all.of[database_];
    if (tried_) a.trying = false;
    if (answer == Answer::None) ++a.unanswered;
    if (a.unanswered == 0 && !a.trying) all.of.erase(database_);
  }
  AnswerWatch(const AnswerWatch&) = delete;
  AnswerWatch& operator=(const AnswerWatch&) = delete;

  Answer answer = Answer::Unknown;

 private:
  const std::string& database_;
  bool tried_ = false;
};

// A connect that failed because the server is out of reach, not because it
// refused this login or database. Nothing listening, an unreachable host or
// a connection reset report a network error. A listener that takes the TCP
// connection but never answers (its process stopped, or overloaded) makes
// the client give up after the connect time-out and report
// isc_connect_reject, as it does when the connection closes before the
// server's answer.
bool serverOutOfReach(const DbError& e) {
  static const intptr_t kCodes[] = {isc_connect_reject, isc_net_connect_err, isc_net_read_err, isc_net_write_err};
  for (intptr_t c : kCodes)
    if (e.hasCode(c)) return true;
  return false;
}

// The client gave up at its own connect time-out.
bool connectTimedOut(const DbError& e, const ConnectOptions& options, std::chrono::steady_clock::duration took) {
  return e.hasCode(isc_connect_reject) && options.connectTimeoutSeconds > 0 &&
         took >= std::chrono::seconds(options.connectTimeoutSeconds) - std::chrono::milliseconds(250);
}

// The process itself has no descriptor left.
bool outOfDescriptors() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  return errno == EMFILE || errno == ENFILE;
}

[[noreturn]] void raiseUnavailable(const DbError& e, const ConnectOptions& options,
                                   std::chrono::steady_clock::duration took) {
  if (connectTimedOut(e, options, took))
    throw DbUnavailable(noAnswerToConnect(options.connectTimeoutSeconds), e.codes());
  std::string message = "Não foi possível conectar ao banco de dados: ";
  message += e.what();
  // The client words a socket it could not make as a failed login.
  if (outOfDescriptors()) message += " (o processo não tem descritores de arquivo livres)";
  throw DbUnavailable(message, e.codes());
}

}  // namespace

std::unique_ptr<Attachment> Attachment::open(const ConnectOptions& options) { return open(options, FileClaim()); }

std::unique_ptr<Attachment> Attachment::open(const ConnectOptions& options, FileClaim files) {
  auto deadlineFrom = [&](std::chrono::steady_clock::time_point from) {
    return options.connectTimeoutSeconds > 0 ? from + std::chrono::seconds(options.connectTimeoutSeconds)
                                             : std::chrono::steady_clock::time_point::max();
  };
  AnswerWatch watch(options.database);
  if (!files)
    files = FileClaim::takeOrRaise(deadlineFrom(std::chrono::steady_clock::now()), options.connectTimeoutSeconds);
  // The database's own time starts once the descriptors are there: a wait
  // for them is the process's, never the database's silence.
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = deadlineFrom(started);
  Status st;
  IXpbBuilder* dpb = util()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
  st.check();
  auto impl = std::make_unique<Impl>();
  std::vector<unsigned char> parameters;
  try {
    if (!options.user.empty()) dpb->insertString(&st, isc_dpb_user_name, utf8ToLatin1(options.user).c_str());
    if (!options.password.empty()) dpb->insertString(&st, isc_dpb_password, options.password.c_str());
    if (!options.role.empty()) dpb->insertString(&st, isc_dpb_sql_role_name, options.role.c_str());
    std::string cs;
    for (char c : options.charset)
      if (c != ' ') cs.push_back(c);
    if (!cs.empty()) dpb->insertString(&st, isc_dpb_lc_ctype, cs.c_str());
    if (options.connectTimeoutSeconds > 0)
      dpb->insertInt(&st, isc_dpb_connect_timeout, options.connectTimeoutSeconds);
    st.check();
    const unsigned char* bytes = dpb->getBuffer(&st);
    parameters.assign(bytes, bytes + dpb->getBufferLength(&st));
    st.check();
    impl->charsetId = charsetIdOfName(cs);
    impl->utf8 = impl->charsetId == 4 || impl->charsetId == 3;
    impl->tpb = transactionParameters(options.lockTimeoutSeconds);
    impl->callLimit = std::chrono::seconds(std::max(0, options.statementTimeoutSeconds));
    impl->capacity = options.statementCacheSize;
    impl->idleAfter = options.statementIdle;
    impl->checkEvery = options.metadataCheck;
  } catch (...) {
    dpb->dispose();
    throw;
  }
  dpb->dispose();

  // The client bounds only the TCP connect by its time-out: once connected
  // it waits for the server's answer for ever. So the attach runs on a
  // thread of its own, which the caller stops waiting for at the time-out
  // or at a stop, cutting its connection; an attachment that arrives all
  // the same is closed there. The descriptors stay claimed until it ends.
  struct Outcome {
    IAttachment* att = nullptr;
    int socket = -1;
    std::optional<DbError> error;
    FileClaim files;
  };
  auto outcome = std::make_shared<Outcome>();
  outcome->files = std::move(files);
  auto socket = std::make_shared<AttachSocket>();
  const std::chrono::milliseconds callLimit = impl->callLimit;
  BoundedWait waited;
  try {
    waited = runBounded(
        [outcome, socket, path = utf8ToLatin1(options.database), parameters = std::move(parameters)] {
          Status st;
          ConnectNote note(socket);
          IAttachment* att = provider()->attachDatabase(&st, path.c_str(), static_cast<unsigned>(parameters.size()),
                                                        parameters.data());
          try {
            st.check();
            outcome->att = att;
            outcome->socket = socket->take();
          } catch (const DbError& e) {
            outcome->error = e;
          }
        },
        [outcome, callLimit] {
          if (outcome->att) {
            Impl late;
            late.att = outcome->att;
            late.socket = outcome->socket;
            late.callLimit = callLimit;
          }
        },
        deadline);
  } catch (const std::system_error& e) {
    throw DbUnavailable(std::string("Não foi possível conectar ao banco de dados: ") + e.what());
  }
  if (waited != BoundedWait::Finished) {
    socket->cut();
    if (waited == BoundedWait::TimedOut) watch.answer = Answer::None;
    if (waited == BoundedWait::EndedByStop) throw DbUnavailable(kCallEndedByStop);
    throw DbUnavailable(noAnswerToConnect(options.connectTimeoutSeconds));
  }
  // The attach has ended: its descriptors are this caller's now, not left
  // with the outcome until the attach's thread lets go of it (an embedded
  // or failed one gives them back here, at once).
  FileClaim claimed = std::move(outcome->files);
  if (outcome->error) {
    const DbError& e = *outcome->error;
    const auto took = std::chrono::steady_clock::now() - started;
    const bool unreachable = serverOutOfReach(e);
    watch.answer = connectTimedOut(e, options, took) ? Answer::None : unreachable ? Answer::Unknown : Answer::Given;
    if (watch.answer == Answer::Given) noteDatabaseAnswer();
    // A login the server itself failed (or the client, for want of a
    // socket) says nothing of the credentials: it may pass; nor does a
    // server shutting down.
    if (unreachable || e.connectionLost() || (e.hasCode(isc_login_error) && !e.hasCode(isc_login)))
      raiseUnavailable(e, options, took);
    throw e;
  }
  watch.answer = Answer::Given;
  noteDatabaseAnswer();
  impl->att = outcome->att;
  impl->socket = outcome->socket;
  // An embedded attachment holds no descriptor of its own.
  if (impl->socket >= 0) impl->files = std::move(claimed);
  std::unique_ptr<Attachment> att(new Attachment(options, std::move(impl)));
  att->markInUse();
  return att;
}

template <class F>
auto Attachment::guarded(F&& f, bool lostIsPlain) -> decltype(f()) {
  lastUsed_ = std::chrono::steady_clock::now();
  if (broken_) {
    const char* lost = "The connection to the database was lost";
    if (lostIsPlain) throw DbError(lost, {isc_lost_db_connection});
    throw DbUnavailable(lost, {isc_lost_db_connection});
  }
  CallWatch watch(impl_->callLimit, [impl = impl_.get()](bool cut) { impl->cancel(cut); });
  try {
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      noteDatabaseAnswer();
    } else {
      auto r = f();
      noteDatabaseAnswer();
      return r;
    }
  } catch (const DbError& e) {
    if (e.connectionLost() || watch.cut()) broken_ = true;
    // A refusal is an answer too.
    if (!broken_ && !watch.fired()) noteDatabaseAnswer();
    if (watch.endedByStop()) throw DbUnavailable(kCallEndedByStop);
    if (watch.fired())
      throw DbUnavailable("O banco de dados não respondeu em " + std::to_string(impl_->callLimit.count() / 1000) +
                          " s.");
    // Lost under the call (the server shut down or went away): the
    // database's failure, never the request's. The engine's words stay.
    if (e.connectionLost() && !lostIsPlain && !dynamic_cast<const DbUnavailable*>(&e))
      throw DbUnavailable(e.what(), e.codes());
    throw;
  }
}

void Attachment::startTransaction(TransactionKind kind) {
  guarded([&] {
    if (impl_->tx) throw DbError("A transaction is already active");
    Status st;
    if (kind == TransactionKind::ReadSnapshot) {
      static const unsigned char kTpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_concurrency};
      impl_->tx = impl_->att->startTransaction(&st, sizeof kTpb, kTpb);
      st.check();
    } else {
      impl_->tx = impl_->begin(st);
    }
  });
}

void Attachment::commit() {
  guarded([&] {
    if (!impl_->tx) return;
    Status st;
    impl_->tx->commit(&st);
    if (st.failed()) {
      // The transaction stays open in the engine after a failed commit:
      // roll it back so nothing lingers, and report the commit's failure.
      try {
        st.check();
      } catch (...) {
        Status st2;
        impl_->tx->rollback(&st2);
        if (st2.failed()) impl_->tx->release();
        impl_->tx = nullptr;
        throw;
      }
    }
    impl_->tx = nullptr;
  });
}

void Attachment::rollback() {
  guarded([&] {
    if (!impl_->tx) return;
    Status st;
    impl_->tx->rollback(&st);
    if (st.failed()) impl_->tx->release();
    impl_->tx = nullptr;
    st.check();
  });
}

bool Attachment::inTransaction() const { return impl_->tx != nullptr; }

int64_t Attachment::execute(std::string_view sql, const std::vector<Value>& params) {
  return guarded([&] {
    return impl_->run(sql, params, nullptr, 0);
  });
}

ResultTable Attachment::query(std::string_view sql, const std::vector<Value>& params, size_t fetchLimit) {
  return guarded([&] {
    ResultTable table;
    impl_->run(sql, params, &table, fetchLimit);
    return table;
  });
}

RowsRead Attachment::query(std::string_view sql, const std::vector<Value>& params, RowSink& sink, size_t batchRows,
                           size_t fetchLimit) {
  return guarded([&] {
    ResultTable table;
    Impl::Sinking sinking{sink, &table, std::max<size_t>(batchRows, 1)};
    impl_->sinking = &sinking;
    struct Done {
      Impl& impl;
      ~Done() { impl.sinking = nullptr; }
    } done{*impl_};
    impl_->run(sql, params, &table, fetchLimit);
    return RowsRead{sinking.delivered, table.truncated()};
  });
}

// ---------------------------------------------------------------------------
// Cursors

struct Cursor::State {
  ITransaction* tx = nullptr;
  bool ownTx = false;  // started for the cursor, ended with it
  IStatement* stmt = nullptr;
  IResultSet* rs = nullptr;
  std::unique_ptr<Attachment::Impl::Shape> shape;
  std::vector<unsigned char> buffer;
};

Cursor::Cursor(Attachment& att, std::unique_ptr<State> state) : att_(att), state_(std::move(state)) {}

Cursor::~Cursor() { att_.closeCursor(*state_); }

bool Cursor::fetch(ResultTable& table, size_t maxRows) { return att_.fetchCursor(*state_, table, maxRows); }

std::unique_ptr<Cursor> Attachment::openCursor(std::string_view sql) {
  return guarded([&] {
    auto s = std::make_unique<Cursor::State>();
    try {
      Status st;
      if (impl_->tx) {
        s->tx = impl_->tx;
      } else {
        static const unsigned char kTpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                                             isc_tpb_rec_version};
        s->tx = impl_->att->startTransaction(&st, sizeof kTpb, kTpb);
        st.check();
        s->ownTx = true;
      }
      s->stmt = impl_->prepare(s->tx, hasMarks(sql) ? std::string_view(stripMarks(sql)) : sql, false);
      ++impl_->stats.prepared;
      s->shape = Impl::shapeOf(s->stmt);
      if (s->shape->type != isc_info_sql_stmt_select && s->shape->type != isc_info_sql_stmt_select_for_upd)
        throw DbError("Only a SELECT opens a cursor");
      s->buffer.resize(s->shape->length);
      ++impl_->stats.executed;
      s->rs = s->stmt->openCursor(&st, s->tx, nullptr, nullptr, s->shape->meta, 0);
      st.check();
    } catch (...) {
      closeCursor(*s);
      throw;
    }
    return std::unique_ptr<Cursor>(new Cursor(*this, std::move(s)));
  });
}

bool Attachment::fetchCursor(Cursor::State& s, ResultTable& table, size_t maxRows) {
  table = ResultTable(s.shape ? s.shape->cols : std::vector<Column>{});
  if (!s.rs) return false;
  const size_t rows = guarded([&] {
    Status st;
    size_t n = 0;
    while (n < std::max<size_t>(maxRows, 1)) {
      const int r = s.rs->fetchNext(&st, s.buffer.data());
      st.check();
      if (r != IStatus::RESULT_OK) break;
      for (const auto& o : s.shape->outs) table.appendCell(impl_->readCell(s.tx, o, s.buffer.data()));
      if (++n % kRowsPerAnswer == 0) noteDatabaseAnswer();
    }
    return n;
  });
  // The end reached: the engine's buffers and the transaction go at once.
  if (rows < std::max<size_t>(maxRows, 1)) closeCursor(s);
  return rows > 0;
}

void Attachment::closeCursor(Cursor::State& s) noexcept {
  // A lost connection took the handles with it: release them only.
  const bool quiet = broken_;
  try {
    CallWatch watch(impl_->callLimit, [impl = impl_.get()](bool cut) { impl->cancel(cut); }, true);
    Status st;
    if (s.rs) {
      if (!quiet) s.rs->close(&st);
      if (quiet || st.failed()) s.rs->release();
      s.rs = nullptr;
      st.clear();
    }
    if (s.stmt) {
      if (!quiet) s.stmt->free(&st);
      if (quiet || st.failed()) s.stmt->release();
      s.stmt = nullptr;
      st.clear();
    }
    if (s.tx && s.ownTx) {
      if (!quiet) s.tx->commit(&st);
      if (quiet || st.failed()) s.tx->release();
    }
    s.tx = nullptr;
  } catch (...) {
  }
}

void Attachment::interrupt(bool cut) noexcept {
  interrupted_ = true;
  if (impl_ && impl_->att) impl_->cancel(cut);
}

void Attachment::releaseIdle() {
  // At a stop the attachment is about to be closed: nothing to free first.
  if (broken_ || callEnded()) return;
  // Freeing talks to the server too: watched as any call (a server that
  // answers nothing has the connection cut), though it is no use.
  CallWatch watch(impl_->callLimit, [impl = impl_.get()](bool cut) { impl->cancel(cut); });
  try {
    impl_->releaseIdle(std::chrono::steady_clock::now());
  } catch (const DbError& e) {
    if (e.connectionLost()) broken_ = true;
  }
  if (watch.cut()) broken_ = true;
}

bool Attachment::holdsIdleResources() const { return !impl_->kept.empty() || impl_->readTx != nullptr; }

AttachmentStats Attachment::stats() const {
  AttachmentStats s = impl_->stats;
  s.kept = impl_->kept.size();
  return s;
}

void Attachment::ping() {
  guarded(
      [&] {
        Status st;
        impl_->att->ping(&st);
        st.check();
      },
      true);
}

}  // namespace ov::db
