#!/usr/bin/env bash
# Companies written per second by the commercial-registry collection: the
# real collection job over N batches of 50 companies (2 partners, 2 secondary
# activities, opening hours, accountant, representative; half new, half
# already registered with a changed name) from a scripted registry on
# loopback, intervals 0, against a private Firebird server on loopback. A
# second run under a trace session counts the statements per company.
#   bench/jucems_bench.sh [batches]
# Needs root (the Firebird server runs as user firebird).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
batches=${1:-4}
build=${OV_BUILD_DIR:-build-release}

export CCACHE_BASEDIR=$root
# A build folder that exists keeps its own configuration (OV_BUILD_DIR=build
# measures the RelWithDebInfo build the tests use).
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOV_BUILD_TESTS=ON -DOV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target jucems_bench >/dev/null

work=$(mktemp -d /tmp/ov-jucems-bench.XXXXXX)
chmod 755 "$work"
trace=""
cleanup() {
  if [ -n "$trace" ]; then kill "$trace" 2>/dev/null || true; wait "$trace" 2>/dev/null || true; fi
  scripts/firebird-server stop "$work/fb" || true
  rm -rf "$work"
}
trap cleanup EXIT

scripts/firebird-server start "$work/fb" >/dev/null
# shellcheck source=/dev/null
source "$work/fb/env"
export ISC_USER=SYSDBA ISC_PASSWORD=$OV_TEST_FB_PASSWORD
db=$OV_TEST_FB_HOST/$OV_TEST_FB_PORT:$OV_TEST_FB_DATA/jucems_bench.fdb
scripts/create-db "$db" >/dev/null
export OV_BENCH_DB=$db OV_DBADMINPASSWORD=$OV_TEST_FB_PASSWORD OMBRIAL_HOME=$work

bench=$build/bench/jucems_bench
"$bench" seed "$batches" 1
"$bench" run "$batches" 1

# Statements per company: a second run under a trace session.
cat >"$work/trace.conf" <<'EOF'
database = %[\\/]jucems_bench.fdb
{
  enabled = true
  log_statement_finish = true
  time_threshold = 0
}
EOF
fbtracemgr -se "$OV_TEST_FB_HOST/$OV_TEST_FB_PORT:service_mgr" -user SYSDBA -password "$OV_TEST_FB_PASSWORD" \
  -start -name jucems_bench -config "$work/trace.conf" >"$work/trace.log" 2>&1 &
trace=$!
sleep 2
"$bench" run "$batches" 2 >/dev/null
sleep 2
kill "$trace" 2>/dev/null || true
wait "$trace" 2>/dev/null || true
trace=""
statements=$(grep -c "EXECUTE_STATEMENT_FINISH" "$work/trace.log" || true)
companies=$((batches * 50))
echo "statements: $statements for $companies companies ($(awk -v s="$statements" -v c="$companies" 'BEGIN{printf "%.1f", s/c}') per company, collection overhead included)"
