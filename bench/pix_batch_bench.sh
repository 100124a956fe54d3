#!/usr/bin/env bash
# Instalments per second of one PIX batch run ("qrcodeall") in production:
# 2,000 open property-tax instalments, the fake bank over TLS on loopback
# answering every call after 50 ms (a lookup and a charge per instalment),
# timed until the run's protocol row reaches status 2; with 1, 4 and 8 batch
# workers. Prints the rate, the most bank calls in flight, the TLS
# connections the bank accepted and the server's peak resident memory.
#   bench/pix_batch_bench.sh [instalments] [delay_ms] [workers...]
# Needs root (the Firebird server runs as user firebird).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
n=${1:-2000}
delay=${2:-50}
shift $(( $# > 2 ? 2 : $# )) || true
workers=("$@")
[ ${#workers[@]} -gt 0 ] || workers=(1 4 8)
build=${OV_BUILD_DIR:-build}

export CCACHE_BASEDIR=$root
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target pix_batch_bench ombrial_vorla >/dev/null

work=$(mktemp -d /tmp/ov-pix-bench.XXXXXX)
chmod 755 "$work"
cleanup() {
  scripts/firebird-server stop "$work/fb" || true
  rm -rf "$work"
}
trap cleanup EXIT
scripts/firebird-server start "$work/fb" >/dev/null
# shellcheck source=/dev/null
source "$work/fb/env"

echo "== PIX batch: $n instalments, bank answering after $delay ms (ideal with w workers: w * 1000 / (2 * $delay) per second)"
for w in "${workers[@]}"; do
  "$build/bench/pix_batch_bench" "$w" "$n" "$delay"
done
