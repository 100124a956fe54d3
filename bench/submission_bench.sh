#!/usr/bin/env bash
# Keys per second of one month's package preparation (the work-table loads
# of the tax data submission) on a seeded mid-size municipality, beside the
# Firebird floor (bench/fb_floor) running each movement load's distinct
# selection as a plain SELECT on one thread, both against a private Firebird
# server on loopback; prints the plans of the loads.
#   bench/submission_bench.sh [year] [month] [floor seconds]
# The database is made at run time from schema/ and bench/submission_seed.sql
# (fixed seed, about three minutes) on the private server under the build
# folder; the server's folder is wiped at each start. OV_BENCH_RUNS sets how
# many runs of each load are timed (best kept; default 3).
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
cmake --build "$build" --target submission_bench fb_floor >/dev/null

work=$root/$build/bench-submission
mkdir -p "$work"
chmod 755 "$work"
trap 'scripts/firebird-server stop "$work/fb" || true' EXIT
scripts/firebird-server start "$work/fb" >/dev/null
# shellcheck source=/dev/null
source "$work/fb/env"
export ISC_USER=SYSDBA ISC_PASSWORD=$OV_TEST_FB_PASSWORD OV_DBADMINPASSWORD=$OV_TEST_FB_PASSWORD
db=$OV_TEST_FB_HOST/$OV_TEST_FB_PORT:$OV_TEST_FB_DATA/submission.fdb
if [ ! -f "$OV_TEST_FB_DATA/submission.fdb" ]; then
  echo "seeding..."
  scripts/create-db "$db" >/dev/null
  time isql-fb -q -b "$db" -i bench/submission_seed.sql
fi

floor=$work/floor
mkdir -p "$floor"
echo "== loads through the server's own statements ($ano/$mes)"
"$build/bench/submission_bench" --database "$db" --ano "$ano" --mes "$mes" --floor-dir "$floor" \
  --runs "${OV_BENCH_RUNS:-3}" | tee "$work/loads.txt"

echo "== floor: each movement load's distinct selection, one thread, $secs s"
for name in imoveis contribuintes; do
  rows=$(awk -v n="$name" '$1 == n { print $2 }' "$work/loads.txt")
  out=$("$build/bench/fb_floor" --database "$db" --threads 1 --seconds "$secs" --sql "$(cat "$floor/$name.sql")")
  load=$(awk -v n="$name" '$1 == n { print $6 }' "$work/loads.txt")
  python3 - "$name" "$rows" "$out" "$load" <<'PY'
import re, sys
name, rows, out, load = sys.argv[1], int(sys.argv[2]), sys.argv[3], float(sys.argv[4])
m = re.search(r"([0-9.]+) s: ([0-9]+) queries", out)
floor = rows * int(m.group(2)) / float(m.group(1))
print(f"{name:14s} floor {floor:12.0f} rows/s   load {load:12.0f} keys/s   {100 * load / floor:5.0f} % of the floor")
PY
done

echo "== plans"
for name in imoveis contribuintes; do
  echo "-- $name"
  { echo "SET PLANONLY ON;"; cat "$floor/$name.insert.sql"; echo ";"; } | isql-fb -q "$db" 2>&1 | grep -i plan || true
done
