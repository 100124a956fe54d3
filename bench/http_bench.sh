#!/usr/bin/env bash
# Requests per second of a route without database work, with "Connection:
# close" as the server speaks, beside nginx serving a small static JSON file
# with keep-alive off. Prints both figures and the server's resident memory
# while 1000 connections are open.
#   bench/http_bench.sh [seconds] [connections]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-10}
conns=${2:-1000}
threads=$(nproc)

command -v wrk >/dev/null && command -v nginx >/dev/null || \
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq wrk nginx-light >/dev/null
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DOV_BUILD_TESTS=OFF -DOV_BUILD_BENCH=OFF >/dev/null
cmake --build build-release --target ombrial_vorla >/dev/null

work=$(mktemp -d)
trap 'kill $srv $ngx 2>/dev/null || true; rm -rf "$work"' EXIT

port=20540
mkdir -p "$work/home"
printf '[OMBRIAL_VORLA]\nport=%s\n' "$port" > "$work/home/Rerazera.ini"
OMBRIAL_HOME="$work/home" OMBRIAL_PROGRAMS_DIR="$work/home" build-release/app/ombrial_vorla -runservice >/dev/null 2>&1 &
srv=$!
sleep 1

nport=20541
mkdir -p "$work/www"; chmod 755 "$work" "$work/www"
curl -s "http://127.0.0.1:$port/diag/memory" > "$work/www/memory.json"
cat > "$work/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  server { listen 127.0.0.1:$nport; root $work/www; default_type application/json; }
}
CONF
nginx -c "$work/nginx.conf" -g 'daemon off;' &
ngx=$!
sleep 1

echo "== server: GET /diag/memory"
wrk -t"$threads" -c"$conns" -d"${secs}s" -H "Connection: close" "http://127.0.0.1:$port/diag/memory" &
w=$!
sleep $((secs / 2))
echo "server RSS at ${conns} connections: $(( $(awk '/VmRSS/ {print $2}' /proc/$srv/status) / 1024 )) MB"
wait $w
echo "== nginx: GET /memory.json"
wrk -t"$threads" -c"$conns" -d"${secs}s" -H "Connection: close" "http://127.0.0.1:$nport/memory.json"
