// The floor for database work: how many times per second a SELECT can run
// straight through the Firebird OO API, on N threads, each on an attachment
// of its own that stays open (what a pool gives) with the statement prepared
// once. With --layer the same SELECT goes through the server's own layer
// (ov::db::Pool and Attachment::query: a lease, a prepare, the rows
// materialised) for comparison.
//
//   fb_floor --database DB [--user SYSDBA] [--threads 8] [--seconds 5]
//            [--sql "SELECT ..."] [--layer] [--key-range N]
//
// The layer keeps prepared statements as the server does (64 per
// attachment) and binds the values the SQL builders mark (platform/db/
// marked_sql.h; marks in --sql are dropped for the raw floor). With
// --key-range N the text holds "{key}": each query asks for a random key
// 1..N, bound to a parameter prepared once on the floor, and written as the
// filter writes it ('k', marked) through the layer.
//
// DB is a local path (embedded engine) or host/port:path. The password is
// taken from ISC_PASSWORD, never from the command line.
#include <ibase.h>

#include <firebird/Interface.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/marked_sql.h"
#include "platform/db/pool.h"

using namespace Firebird;

namespace {

struct Options {
  std::string database, user = "SYSDBA", password, sql = "SELECT 1 FROM RDB$DATABASE";
  int threads = 8;
  double seconds = 5;
  bool layer = false;
  int keyRange = 0;
};

// The text with "{key}" replaced.
std::string withKey(const std::string& sql, const std::string& key) {
  std::string r = sql;
  const size_t at = r.find("{key}");
  if (at != std::string::npos) r.replace(at, 5, key);
  return r;
}

void check(CheckStatusWrapper& st, const char* what) {
  if (st.getState() & IStatus::STATE_ERRORS) {
    char buf[1024];
    fb_get_master_interface()->getUtilInterface()->formatStatus(buf, sizeof buf, &st);
    std::fprintf(stderr, "%s: %s\n", what, buf);
    std::exit(1);
  }
}

// One thread of the raw floor: attach, prepare once, then open, fetch every
// row and close until told to stop.
void rawWorker(const Options& o, std::atomic<bool>& go, std::atomic<bool>& stop, std::atomic<long>& count,
               std::atomic<int>& ready) {
  IMaster* master = fb_get_master_interface();
  IStatus* status = master->getStatus();
  CheckStatusWrapper st(status);
  IXpbBuilder* dpb = master->getUtilInterface()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
  dpb->insertString(&st, isc_dpb_user_name, o.user.c_str());
  if (!o.password.empty()) dpb->insertString(&st, isc_dpb_password, o.password.c_str());
  dpb->insertString(&st, isc_dpb_lc_ctype, "ISO8859_1");
  IAttachment* att = master->getDispatcher()->attachDatabase(&st, o.database.c_str(), dpb->getBufferLength(&st),
                                                             dpb->getBuffer(&st));
  check(st, "attach");
  static const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                                      isc_tpb_rec_version};
  ITransaction* tx = att->startTransaction(&st, sizeof tpb, tpb);
  check(st, "transaction");
  const std::string sql = ov::db::stripMarks(withKey(o.sql, "?"));
  IStatement* stmt = att->prepare(&st, tx, 0, sql.c_str(), SQL_DIALECT_V6, IStatement::PREPARE_PREFETCH_METADATA);
  check(st, "prepare");
  IMessageMetadata* out = stmt->getOutputMetadata(&st);
  std::vector<unsigned char> buf(out->getMessageLength(&st));
  // The key parameter, when there is one: an INTEGER.
  IMessageMetadata* in = nullptr;
  std::vector<unsigned char> inBuf;
  if (o.keyRange > 0) {
    IMessageMetadata* orig = stmt->getInputMetadata(&st);
    IMetadataBuilder* b = orig->getBuilder(&st);
    b->setType(&st, 0, SQL_LONG);
    b->setLength(&st, 0, sizeof(int32_t));
    b->setScale(&st, 0, 0);
    in = b->getMetadata(&st);
    check(st, "parameter");
    b->release();
    orig->release();
    inBuf.assign(in->getMessageLength(&st), 0);
  }
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int32_t> keys(1, o.keyRange > 0 ? o.keyRange : 1);
  ++ready;
  while (!go) std::this_thread::yield();
  long n = 0;
  while (!stop.load(std::memory_order_relaxed)) {
    if (in) {
      const int32_t k = keys(rng);
      std::memcpy(inBuf.data() + in->getOffset(&st, 0), &k, sizeof k);
    }
    IResultSet* rs = stmt->openCursor(&st, tx, in, in ? inBuf.data() : nullptr, out, 0);
    check(st, "open");
    while (rs->fetchNext(&st, buf.data()) == IStatus::RESULT_OK) {
    }
    check(st, "fetch");
    rs->close(&st);
    check(st, "close");
    ++n;
  }
  count += n;
  if (in) in->release();
  out->release();
  stmt->free(&st);
  tx->commit(&st);
  att->detach(&st);
  dpb->dispose();
  status->dispose();
}

// One thread through the server's layer: a lease per query, as a request
// gets one.
void layerWorker(const Options& o, ov::db::Pool& pool, const ov::db::ConnectOptions& co, std::atomic<bool>& go,
                 std::atomic<bool>& stop, std::atomic<long>& count, std::atomic<int>& ready) {
  { auto warm = pool.acquire(co); }
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> keys(1, o.keyRange > 0 ? o.keyRange : 1);
  std::string key;
  ++ready;
  while (!go) std::this_thread::yield();
  long n = 0;
  try {
    while (!stop.load(std::memory_order_relaxed)) {
      auto att = pool.acquire(co);
      if (o.keyRange > 0) {
        key.assign(1, ov::db::kValueMark);
        key.push_back('\'');
        key += std::to_string(keys(rng));
        key.push_back('\'');
        att->query(withKey(o.sql, key));
      } else {
        att->query(o.sql);
      }
      ++n;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "query: %s\n", e.what());
    std::exit(1);
  }
  count += n;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (const char* p = std::getenv("ISC_PASSWORD")) o.password = p;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--database") o.database = next();
    else if (a == "--user") o.user = next();
    else if (a == "--sql") o.sql = next();
    else if (a == "--threads") o.threads = std::atoi(next().c_str());
    else if (a == "--seconds") o.seconds = std::atof(next().c_str());
    else if (a == "--layer") o.layer = true;
    else if (a == "--key-range") o.keyRange = std::atoi(next().c_str());
    else {
      std::fprintf(stderr, "usage: fb_floor --database DB [--user U] [--threads N] [--seconds S] [--sql SQL] [--layer] "
                   "[--key-range N]\n");
      return 2;
    }
  }
  if (o.database.empty() || o.threads < 1) {
    std::fprintf(stderr, "fb_floor: --database is required\n");
    return 2;
  }

  std::atomic<bool> go{false}, stop{false};
  std::atomic<long> count{0};
  std::atomic<int> ready{0};
  ov::db::ConnectOptions co;
  co.database = o.database;
  co.user = o.user;
  co.password = o.password;
  co.charset = "ISO8859_1";
  co.statementCacheSize = 64;
  ov::db::PoolOptions po;
  po.maxPerKey = static_cast<size_t>(o.threads);
  auto pool = ov::db::Pool::create(po);

  std::vector<std::thread> threads;
  for (int t = 0; t < o.threads; ++t) {
    if (o.layer)
      threads.emplace_back(layerWorker, std::cref(o), std::ref(*pool), std::cref(co), std::ref(go), std::ref(stop),
                           std::ref(count), std::ref(ready));
    else
      threads.emplace_back(rawWorker, std::cref(o), std::ref(go), std::ref(stop), std::ref(count), std::ref(ready));
  }
  while (ready < o.threads) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto start = std::chrono::steady_clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
  stop = true;
  for (auto& th : threads) th.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s, %d threads, %.1f s: %ld queries, %.0f queries/s, %.1f us per query per thread\n",
              o.layer ? "layer" : "floor", o.threads, secs, count.load(), count / secs,
              secs * 1e6 * o.threads / static_cast<double>(count.load() ? count.load() : 1));
  pool->close();
  return 0;
}
