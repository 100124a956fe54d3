// What opening a database connection costs: an attach and its detach, on
// the embedded engine and on a Firebird server on loopback (the one
// scripts/firebird-server starts, named by OV_TEST_FB_*). Attaches run on a
// thread of their own, watch their socket and claim descriptors: this shows
// what that adds beside the attach itself.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/db/attachment.h"
#include "tests/support/firebird_test_db.h"

using namespace ov;

namespace {

void attachAndDetach(benchmark::State& state, const db::ConnectOptions& o) {
  for (auto _ : state) {
    auto att = db::Attachment::open(o);
    benchmark::DoNotOptimize(att.get());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_AttachEmbedded(benchmark::State& state) {
  db::ConnectOptions o;
  o.database = test::freshEmbeddedDatabase();
  o.user = "SYSDBA";
  o.charset = "ISO8859_1";
  o.connectTimeoutSeconds = 15;
  attachAndDetach(state, o);
}
BENCHMARK(BM_AttachEmbedded)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AttachServer(benchmark::State& state) {
  const auto server = test::testServer();
  if (!server) {
    state.SkipWithError("no test Firebird server (OV_TEST_FB_*)");
    return;
  }
  db::ConnectOptions o;
  o.database = test::freshServerDatabase(*server);
  o.user = "SYSDBA";
  o.password = server->password;
  o.charset = "ISO8859_1";
  o.connectTimeoutSeconds = 15;
  attachAndDetach(state, o);
}
BENCHMARK(BM_AttachServer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
