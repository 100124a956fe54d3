#!/usr/bin/env bash
# Memory of the server under hostile bodies sent without a token: gzip bombs
# (61 KB inflating to 60 MB of "[[],[],...]"), plain JSON whose tree would
# cost far more than its text, and 100,000 nested arrays, four at a time for
# a number of rounds. Prints the resident memory before, the peak (VmHWM)
# and the resident memory 10 s after the last round, and checks the process
# is still up.
#   bench/hostile_bodies.sh [rounds] [server executable]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
exe=${2:-build/app/ombrial_vorla}
[ -x "$exe" ] || { echo "no server at $exe (build the target ombrial_vorla)" >&2; exit 1; }

work=$(mktemp -d)
srv=""
trap '[ -z "$srv" ] || kill "$srv" 2>/dev/null || true; rm -rf "$work"' EXIT

# The bodies are made here, never stored.
python3 - "$work" <<'PY'
import gzip, sys
work = sys.argv[1]
def arrays(n):
    return b"[" + b",".join([b"[]"] * n) + b"]"
with open(f"{work}/bomb.gz", "wb") as f:
    f.write(gzip.compress(arrays(20_000_000), 9))
with open(f"{work}/tree.json", "wb") as f:
    f.write(arrays(4_000_000))
with open(f"{work}/deep.json", "wb") as f:
    f.write(b"[" * 100_000 + b"]" * 100_000)
PY

port=20560
mkdir -p "$work/home"
printf '[OMBRIAL_VORLA]\nport=%s\n' "$port" > "$work/home/Rerazera.ini"
OMBRIAL_HOME="$work/home" OMBRIAL_PROGRAMS_DIR="$work/home" "$exe" -runservice >"$work/out.log" 2>&1 &
srv=$!
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$port/diag/memory" >/dev/null && break; sleep 0.2; done

rss() { awk '/VmRSS/ {print int($2 / 1024)}' "/proc/$srv/status"; }
hwm() { awk '/VmHWM/ {print int($2 / 1024)}' "/proc/$srv/status"; }

echo "bomb: $(stat -c %s "$work/bomb.gz") bytes gzip; tree: $(stat -c %s "$work/tree.json") bytes"
echo "resident before: $(rss) MB"
url="http://127.0.0.1:$port/api/v2/ombrial/vorla/kov_prefeitura/"
declare -A seen
for _ in $(seq "$rounds"); do
  pids=()
  for _ in 1 2 3 4; do
    curl -s -o /dev/null -w '%{http_code}\n' -X POST -H 'Content-Type: application/json' \
      -H 'Content-Encoding: gzip' --data-binary "@$work/bomb.gz" "$url" >>"$work/codes" &
    curl -s -o /dev/null -w '%{http_code}\n' -X POST -H 'Content-Type: application/json' \
      --data-binary "@$work/tree.json" "$url" >>"$work/codes" &
    pids+=($!)
    curl -s -o /dev/null -w '%{http_code}\n' -X POST -H 'Content-Type: application/json' \
      --data-binary "@$work/deep.json" "http://127.0.0.1:$port/notifyUpdate" >>"$work/codes" &
    pids+=($!)
  done
  wait "${pids[@]}"
done
for c in $(sort "$work/codes" | uniq -c | awk '{print $2 "x" $1}'); do seen[$c]=1; done
echo "answers (status x count): ${!seen[*]}"
echo "resident peak: $(hwm) MB"
sleep 10
echo "resident 10 s after: $(rss) MB"
kill -0 "$srv" && echo "server still up"
