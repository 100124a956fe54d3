#!/usr/bin/env bash
# Resident memory of the server before, during and after a burst of database
# requests: idle, then wrk with [connections] connections at once on the
# municipality list route for [seconds], then 1, 5, 10 and 15 s after the
# burst. Shows whether the memory the burst took goes back once the server is
# idle. OV_BURST_QUERY replaces the list's query (default orderBy=preCodigo),
# OV_BENCH_PREFEITURA_ROWS the table's 100 rows; OV_BURST_BYTES asks instead
# for the key range whose answer is the largest under that many bytes (the
# table needs rows enough). With OV_BENCH_BEFORE_DIR naming the build folder
# of an earlier version, that server runs beside this one on the same
# database and takes the same bursts in turn (before, after, ...;
# OV_BENCH_PAIRS pairs, 2 unless told): what each holds above its idle level
# 15 s after, side by side.
#   bench/burst_memory.sh [seconds] [connections]
# Needs root (the Firebird server runs as user firebird). Builds the Release
# server in build-release, or the one in the folder OV_BUILD_DIR names
# (bench/bench_common.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
secs=${1:-5}
conns=${2:-1000}

# shellcheck source=bench/bench_common.sh
source bench/bench_common.sh
bench_build ombrial_vorla
# The server keeps a socket per connection of the burst.
ulimit -n 8192
bench_start

path="/api/v2/ombrial/vorla/kov_prefeitura/"
bytes_of() { curl -s -o /dev/null -w '%{http_code} %{size_download}\n' -H "Authorization: Bearer $token" \
  "http://127.0.0.1:$port$path?$1"; }
query=${OV_BURST_QUERY:-orderBy=preCodigo}
if [ -n "${OV_BURST_BYTES:-}" ]; then
  # The most rows whose answer stays under OV_BURST_BYTES (by halving).
  lo=1 hi=${OV_BENCH_PREFEITURA_ROWS:-100}
  read -r _ size < <(bytes_of "preCodigo=1-$hi")
  [ "$size" -ge "$OV_BURST_BYTES" ] || { echo "burst_memory: $hi rows make only $size bytes" >&2; exit 1; }
  while [ $((hi - lo)) -gt 1 ]; do
    mid=$(((lo + hi) / 2))
    read -r _ size < <(bytes_of "preCodigo=1-$mid")
    if [ "$size" -lt "$OV_BURST_BYTES" ]; then lo=$mid; else hi=$mid; fi
  done
  query="preCodigo=1-$lo"
fi
read -r code bytes < <(bytes_of "$query")
test "$code" = 200
echo "one answer ($query): $bytes bytes"

# One burst against a server: "burst SIDE PID PORT TOKEN". Prints its
# figures; sets idle (MB before it) and a15 (MB 15 s after it).
burst() {
  local side=$1 pid=$2 p=$3 tok=$4 peak r end a1 a5 a10 hwm w
  rss() { awk '/VmRSS/ {print int($2 / 1024)}' "/proc/$pid/status"; }
  sleep 3
  idle=$(rss)
  wrk -t8 -c"$conns" -d"${secs}s" --timeout 30s -H "Connection: close" -H "Authorization: Bearer $tok" \
    "http://127.0.0.1:$p$path?$query" > "$work/wrk.txt" &
  w=$!
  peak=0
  while kill -0 "$w" 2>/dev/null; do
    r=$(rss)
    [ "$r" -gt "$peak" ] && peak=$r
    sleep 0.25
  done
  wait "$w" || true
  end=$(date +%s.%N)
  after() { # seconds after the burst ended
    sleep "$(awk -v e="$end" -v s="$1" -v n="$(date +%s.%N)" 'BEGIN { d = e + s - n; print (d > 0 ? d : 0) }')"
    rss
  }
  a1=$(after 1)
  a5=$(after 5)
  a10=$(after 10)
  a15=$(after 15)
  hwm=$(awk '/VmHWM/ {print int($2 / 1024)}' "/proc/$pid/status")
  echo "== $side: wrk -t8 -c$conns -d${secs}s GET list (Connection: close): $(awk '/requests in/ {print $1, "answers,"} /Non-2xx/ {print $NF, "not 200,"} /Socket errors/ {print}' "$work/wrk.txt" | tr '\n' ' ')"
  echo "$side: resident memory (MB): idle $idle, during the burst $peak (peak $hwm), after 1 s $a1, after 5 s $a5, after 10 s $a10, after 15 s $a15 ($((a15 - idle)) above idle)"
}

if [ -z "$before_srv" ]; then
  burst this "$srv" "$port" "$token"
  cat "$work/wrk.txt"
  exit 0
fi
# What each side holds 15 s after each burst, above its idle level before
# its first: the first burst also leaves what stays for good (pooled
# database connections, kept statements), the same on both sides.
pairs=${OV_BENCH_PAIRS:-2}
for i in $(seq "$pairs"); do
  burst before "$before_srv" "$before_port" "$before_token"
  before_idle=${before_idle:-$idle}
  before_held="${before_held:-} $((a15 - before_idle))"
  burst after "$srv" "$port" "$token"
  after_idle=${after_idle:-$idle}
  after_held="${after_held:-} $((a15 - after_idle))"
done
echo "held 15 s after each burst, above the idle level before the first (MB): before$before_held, after$after_held"
