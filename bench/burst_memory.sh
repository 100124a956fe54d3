#!/usr/bin/env bash
# Resident memory of the server before, during and after a burst of database
# requests: idle, then wrk with [connections] connections at once on the
# municipality list route for [seconds], then 1, 5, 10 and 15 s after the
# burst. Shows whether the memory the burst took goes back once the server is
# idle. OV_BURST_QUERY replaces the list's query (default orderBy=preCodigo),
# OV_BENCH_PREFEITURA_ROWS the table's 100 rows.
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

url="http://127.0.0.1:$port/api/v2/ombrial/vorla/kov_prefeitura/?${OV_BURST_QUERY:-orderBy=preCodigo}"
headers=(-H "Authorization: Bearer $token")
read -r code bytes < <(curl -s -o /dev/null -w '%{http_code} %{size_download}\n' "${headers[@]}" "$url")
test "$code" = 200
echo "one answer: $bytes bytes"

rss() { awk '/VmRSS/ {print int($2 / 1024)}' "/proc/$srv/status"; }
sleep 3
idle=$(rss)

echo "== wrk -t8 -c$conns -d${secs}s GET list (Connection: close)"
wrk -t8 -c"$conns" -d"${secs}s" --timeout 30s -H "Connection: close" "${headers[@]}" "$url" > "$work/wrk.txt" &
w=$!
peak=0
while kill -0 "$w" 2>/dev/null; do
  r=$(rss)
  [ "$r" -gt "$peak" ] && peak=$r
  sleep 0.25
done
wait "$w" || true
cat "$work/wrk.txt"
end=$(date +%s.%N)
after() { # seconds after the burst ended
  sleep "$(awk -v e="$end" -v s="$1" -v n="$(date +%s.%N)" 'BEGIN { d = e + s - n; print (d > 0 ? d : 0) }')"
  rss
}
a1=$(after 1)
a5=$(after 5)
a10=$(after 10)
a15=$(after 15)
hwm=$(awk '/VmHWM/ {print int($2 / 1024)}' "/proc/$srv/status")
echo "resident memory (MB): idle $idle, during the burst $peak (peak $hwm), after 1 s $a1, after 5 s $a5, after 10 s $a10, after 15 s $a15"
