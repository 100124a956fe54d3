#!/usr/bin/env bash
# Keys per second of one month's package preparation (the work-table loads
# of the tax data submission) on a seeded mid-size municipality, beside the
# Firebird floor (bench/fb_floor) running each movement load's distinct
# selection as a plain SELECT on one thread, both against a private Firebird
# server on loopback; prints the plans of the loads. Then the month's
# write-offs and discounts (baixas_bench): records per second of each unpaged
# listing (rows read, records built, package JSON written) beside fb_floor
# running the selection's own text on one thread, the time of each mark,
# and the plans of the selections and of the marks that re-run them. Then
# the month's tax credit assessments (lancamentos_bench): records per second
# of the all-kinds unpaged listing beside fb_floor running its text, each
# kind's selection, marks and clearing, peak memory and the plans. Then the
# register stages (cadastros_bench): each whole stage of taxpayers,
# properties and ownership as the run reads it (once, in lots of 5,000)
# beside the selection read unpaged through the same controller, the stage
# as it was read before (page after page), the marks, and the plans. Then
# the collections journal (diario_bench): its three unpaged listings beside
# fb_floor, the marks, the peak resident memory and the plans. Last a whole
# run of the month (envio_bench) against the fake reporting service of the
# tests: each stage's lots and time, and the run's peak resident memory;
# with OV_BENCH_BEFORE_DIR naming the build folder of an earlier version of
# the code, that version's envio_bench runs first on the same database. The
# write-offs and the journal print their floor themselves (fb_floor's raw
# statement, run in turn with each listing: "floor s", "floor%").
#   bench/submission_bench.sh [year] [month] [floor seconds]
# The database is made at run time from schema/ and bench/submission_seed.sql
# (fixed seed, about three minutes) on the private server under the build
# folder; the server's folder is wiped at each start. OV_BENCH_RUNS sets how
# many runs of each load are timed (best kept; default 3), OV_BENCH_ROUNDS
# how many rounds of a listing and its floor in turn (default 7); OV_BENCH_ONLY
# names the parts to run, comma-separated: loads, writeoffs, assessments,
# registers, journal, run (default all; run needs a build with the tests,
# OV_BUILD_DIR=build).
# Needs root (the Firebird server runs as user firebird).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
ano=${1:-2025}
mes=${2:-3}
secs=${3:-10}
build=${OV_BUILD_DIR:-build-release}

export CCACHE_BASEDIR=$root
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOV_BUILD_TESTS=OFF -DOV_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" --target submission_bench baixas_bench lancamentos_bench cadastros_bench diario_bench \
  fb_floor >/dev/null

work=$root/$build/bench-submission
mkdir -p "$work"
chmod 755 "$work"
trap 'scripts/firebird-server stop "$work/fb" || true' EXIT
scripts/firebird-server start "$work/fb" >/dev/null
# shellcheck source=/dev/null
source "$work/fb/env"
export ISC_USER=SYSDBA ISC_PASSWORD=$OV_TEST_FB_PASSWORD OV_DBADMINPASSWORD=$OV_TEST_FB_PASSWORD
# A statement that runs past the server's 30 s limit on a busy machine is a
# figure to record, not a failure of the run.
export OV_DBSTATEMENTTIMEOUTSECONDS=${OV_DBSTATEMENTTIMEOUTSECONDS:-600}
db=$OV_TEST_FB_HOST/$OV_TEST_FB_PORT:$OV_TEST_FB_DATA/submission.fdb
if [ ! -f "$OV_TEST_FB_DATA/submission.fdb" ]; then
  echo "seeding..."
  scripts/create-db "$db" >/dev/null
  time isql-fb -q -b "$db" -i bench/submission_seed.sql
fi

floor=$work/floor
mkdir -p "$floor"
only=${OV_BENCH_ONLY:-}
want() { [ -z "$only" ] || [[ ",$only," == *",$1,"* ]]; }

# Rows per second of fb_floor running the text in FILE for ROWS rows, beside
# the server's figure: name rows file figure label.
beside_floor() {
  local out
  out=$("$build/bench/fb_floor" --database "$db" --threads 1 --seconds "$secs" --sql "$(cat "$3")")
  python3 - "$1" "$2" "$out" "$4" "$5" <<'PY'
import re, sys
name, rows, out, figure, label = sys.argv[1], int(sys.argv[2]), sys.argv[3], float(sys.argv[4]), sys.argv[5]
m = re.search(r"([0-9.]+) s: ([0-9]+) queries", out)
floor = rows * int(m.group(2)) / float(m.group(1))
per = float(m.group(1)) / max(int(m.group(2)), 1)
print(f"{name:17s} floor {floor:12.0f} rows/s ({per:.3f} s a query)   {label} {figure:12.0f}/s   "
      f"{100 * figure / floor if floor else 0:5.0f} % of the floor")
PY
}

# Plans of the texts <name><kind>.sql in the floor folder: plans name kind...
plans() {
  local name=$1 kind
  shift
  for kind in "$@"; do
    echo "-- $name$kind"
    { echo "SET PLANONLY ON;"; cat "$floor/$name$kind.sql"; echo ";"; } | isql-fb -q "$db" 2>&1 | grep -i plan || true
  done
}

if want loads; then
echo "== loads through the server's own statements ($ano/$mes)"
"$build/bench/submission_bench" --database "$db" --ano "$ano" --mes "$mes" --floor-dir "$floor" \
  --runs "${OV_BENCH_RUNS:-3}" | tee "$work/loads.txt"

echo "== floor: each movement load's distinct selection, one thread, $secs s"
for name in imoveis contribuintes; do
  rows=$(awk -v n="$name" '$1 == n { print $2 }' "$work/loads.txt")
  load=$(awk -v n="$name" '$1 == n { print $6 }' "$work/loads.txt")
  beside_floor "$name" "$rows" "$floor/$name.sql" "$load" "load keys"
done

echo "== plans"
for name in imoveis contribuintes; do plans "$name" .insert; done
fi

if want writeoffs; then
echo "== write-offs and discounts through the listings ($ano/$mes); load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/baixas_bench" --database "$db" --ano "$ano" --mes "$mes" --floor-dir "$floor" \
  --runs "${OV_BENCH_RUNS:-3}" --rounds "${OV_BENCH_ROUNDS:-7}" | tee "$work/baixas.txt"
echo "== plans"
for name in cancelamentos descontos acordo_debito acordo_divida; do plans "$name" "" .mark; done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
fi

if want assessments; then
echo "== tax credit assessments through the listing ($ano/$mes); load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/lancamentos_bench" --database "$db" --ano "$ano" --mes "$mes" --floor-dir "$floor" \
  --runs "${OV_BENCH_RUNS:-3}" | tee "$work/lancamentos.txt"
echo "== floor: the all-kinds selection's text, one thread, $secs s"
rows=$(awk '$1 == "lancamentos" { print $2 }' "$work/lancamentos.txt")
listing=$(awk '$1 == "lancamentos" { print $6 }' "$work/lancamentos.txt")
beside_floor lancamentos "$rows" "$floor/lancamentos.sql" "$listing" "listing records"
echo "== plans"
for f in "$floor"/lancamentos.sql "$floor"/lancamentos_*.mark.sql; do
  echo "-- $(basename "$f" .sql)"
  { echo "SET PLANONLY ON;"; cat "$f"; echo ";"; } | isql-fb -q "$db" 2>&1 | grep -i plan || true
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
fi

if want registers; then
echo "== register stages, lots of 5,000 ($ano/$mes); load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/cadastros_bench" --database "$db" --ano "$ano" --mes "$mes" --floor-dir "$floor" \
  --runs "${OV_BENCH_RUNS:-3}" --rounds "${OV_BENCH_ROUNDS:-7}" | tee "$work/cadastros.txt"
echo "== plans"
for name in reg_contribuintes reg_imoveis reg_propriedades; do plans "$name" .stage .mark; done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
fi

if want journal; then
echo "== collections journal through the listings ($ano/$mes); load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/diario_bench" --database "$db" --ano "$ano" --mes "$mes" --floor-dir "$floor" \
  --runs "${OV_BENCH_RUNS:-3}" --rounds "${OV_BENCH_ROUNDS:-7}" | tee "$work/diario.txt"
echo "== plans"
for name in diario diario_debito diario_divida; do plans "$name" "" .mark; done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
fi

if want run; then
cmake --build "$build" --target envio_bench >/dev/null
for b in ${OV_BENCH_BEFORE_DIR:+"$OV_BENCH_BEFORE_DIR"} "$build"; do
  echo "== a whole run of $ano/$mes against the fake reporting service ($b); load average $(cut -d' ' -f1-3 /proc/loadavg)"
  "$b/bench/envio_bench" --database "$db" --ano "$ano" --mes "$mes" | tee -a "$work/envio.txt"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
fi
