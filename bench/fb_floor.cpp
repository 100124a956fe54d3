// The floor for database work: how many times per second a SELECT can run
// straight through the Firebird OO API, on N threads, each on an attachment
// of its own that stays open (what a pool gives) with the statement prepared
// once. With --layer the same SELECT goes through the server's own layer
// (ov::db::Pool and Attachment::query: a lease, a prepare, the rows
// materialised) for comparison.
//
//   fb_floor --database DB [--user SYSDBA] [--threads 8] [--seconds 5]
//            [--sql "SELECT ..."] [--layer] [--key-range N] [--cpu]
//
// The layer keeps prepared statements as the server does (64 per
// attachment) and binds the values the SQL builders mark (platform/db/
// marked_sql.h; marks in --sql are dropped for the raw floor). With
// --key-range N the text holds "{key}": each query asks for a random key
// 1..N, bound to a parameter prepared once on the floor, and written as the
// filter writes it ('k', marked) through the layer.
//
// With --then SQL2 (through the layer) each query is followed by SQL2 on the
// same lease, and with --snapshot both run in one read-only snapshot
// transaction: what a paged list route runs, its page and its count.
//
// With --cpu a second line gives the rows read and this process's own
// processor time while the queries ran (getrusage), per query and per row: the
// client library's share of the work, which the database server's own
// figures leave out.
//
// DB is a local path (embedded engine) or host/port:path. The password is
// taken from ISC_PASSWORD, never from the command line.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/fb_floor_raw.h"
#include "platform/db/marked_sql.h"
#include "platform/db/pool.h"

namespace {

struct Options {
  std::string database, user = "SYSDBA", password, sql = "SELECT 1 FROM RDB$DATABASE", then;
  int threads = 8;
  double seconds = 5;
  bool layer = false, snapshot = false, cpu = false;
  int keyRange = 0;
};

// The text with "{key}" replaced.
std::string withKey(const std::string& sql, const std::string& key) {
  std::string r = sql;
  const size_t at = r.find("{key}");
  if (at != std::string::npos) r.replace(at, 5, key);
  return r;
}

// One thread of the raw floor: attach, prepare once, then open, fetch every
// row and close until told to stop.
void rawWorker(const Options& o, std::atomic<bool>& go, std::atomic<bool>& stop, std::atomic<long>& count,
               std::atomic<long>& rowCount, std::atomic<int>& ready) {
  ov::bench::RawFloor floor(o.database, o.user, o.password, withKey(o.sql, "?"), o.keyRange > 0);
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int32_t> keys(1, o.keyRange > 0 ? o.keyRange : 1);
  ++ready;
  while (!go) std::this_thread::yield();
  long n = 0, rows = 0;
  while (!stop.load(std::memory_order_relaxed)) {
    if (o.keyRange > 0) floor.setKey(keys(rng));
    rows += floor.run();
    ++n;
  }
  count += n;
  rowCount += rows;
}

// One thread through the server's layer: a lease per query, as a request
// gets one.
void layerWorker(const Options& o, ov::db::Pool& pool, const ov::db::ConnectOptions& co, std::atomic<bool>& go,
                 std::atomic<bool>& stop, std::atomic<long>& count, std::atomic<long>& rowCount,
                 std::atomic<int>& ready) {
  { auto warm = pool.acquire(co); }
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> keys(1, o.keyRange > 0 ? o.keyRange : 1);
  std::string key;
  ++ready;
  while (!go) std::this_thread::yield();
  long n = 0, rows = 0;
  try {
    while (!stop.load(std::memory_order_relaxed)) {
      auto att = pool.acquire(co);
      if (o.snapshot) att->startTransaction(ov::db::TransactionKind::ReadSnapshot);
      if (o.keyRange > 0) {
        key.assign(1, ov::db::kValueMark);
        key.push_back('\'');
        key += std::to_string(keys(rng));
        key.push_back('\'');
        rows += static_cast<long>(att->query(withKey(o.sql, key)).rowCount());
      } else {
        rows += static_cast<long>(att->query(o.sql).rowCount());
      }
      if (!o.then.empty()) att->query(o.then);
      if (o.snapshot) att->commit();
      ++n;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "query: %s\n", e.what());
    std::exit(1);
  }
  count += n;
  rowCount += rows;
}

// This process's user and system processor seconds so far.
std::pair<double, double> processCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return {secs(u.ru_utime), secs(u.ru_stime)};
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
    else if (a == "--then") o.then = next();
    else if (a == "--snapshot") o.snapshot = true;
    else if (a == "--key-range") o.keyRange = std::atoi(next().c_str());
    else if (a == "--cpu") o.cpu = true;
    else {
      std::fprintf(stderr, "usage: fb_floor --database DB [--user U] [--threads N] [--seconds S] [--sql SQL] [--layer] "
                   "[--key-range N] [--then SQL] [--snapshot] [--cpu]\n");
      return 2;
    }
  }
  if (o.database.empty() || o.threads < 1) {
    std::fprintf(stderr, "fb_floor: --database is required\n");
    return 2;
  }
  if (!o.layer && (o.snapshot || !o.then.empty())) {
    std::fprintf(stderr, "fb_floor: --then and --snapshot go through the layer (--layer)\n");
    return 2;
  }

  std::atomic<bool> go{false}, stop{false};
  std::atomic<long> count{0}, rowCount{0};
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
                           std::ref(count), std::ref(rowCount), std::ref(ready));
    else
      threads.emplace_back(rawWorker, std::cref(o), std::ref(go), std::ref(stop), std::ref(count), std::ref(rowCount),
                           std::ref(ready));
  }
  while (ready < o.threads) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto cpuStart = processCpu();
  auto start = std::chrono::steady_clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
  stop = true;
  for (auto& th : threads) th.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto cpuEnd = processCpu();
  std::printf("%s, %d threads, %.1f s: %ld queries, %.0f queries/s, %.1f us per query per thread\n",
              o.layer ? "layer" : "floor", o.threads, secs, count.load(), count / secs,
              secs * 1e6 * o.threads / static_cast<double>(count.load() ? count.load() : 1));
  if (o.cpu) {
    // Kept apart from the line above, which other scripts read.
    const double user = cpuEnd.first - cpuStart.first, sys = cpuEnd.second - cpuStart.second;
    const double queries = static_cast<double>(count.load() ? count.load() : 1);
    const double rows = static_cast<double>(rowCount.load() ? rowCount.load() : 1);
    std::printf("client cpu: %ld rows (%.0f per query, %.0f rows/s), %.3f s user + %.3f s system, "
                "%.1f us per query, %.3f us per row\n",
                rowCount.load(), static_cast<double>(rowCount.load()) / queries, static_cast<double>(rowCount.load()) / secs,
                user, sys, (user + sys) * 1e6 / queries, (user + sys) * 1e6 / rows);
  }
  pool->close();
  return 0;
}
