#!/usr/bin/env bash
# Memory of the server under hostile bodies sent without a token: gzip bombs
# (61 KB inflating to 60 MB of "[[],[],...]"), plain JSON whose tree would
# cost far more than its text, and 100,000 nested arrays, four at a time for
# a number of rounds. Prints the resident memory before, the peak (VmHWM)
# and the resident memory 10 s after the last round, and checks the process
# is still up.
#   bench/hostile_bodies.sh [rounds] [server executable]
#
# With --saves: what one large body costs when it comes with a token, one
# request at a time, over a database (needs root; see bench/bench_common.sh
# for the build it uses): a JSON string of 60 MB, a JSON string as long as a
# body may be, and a municipality row whose name is that long. For each: the
# status, the time to the answer and how far the resident memory rose above
# where it stood (the peak is reset before each request).
#   bench/hostile_bodies.sh --saves
#
# With --flood: two floods of bodies, without a token on a route that needs
# one (100 parallel bodies of 15 MB; 1,000 gzip bodies of 3.9 KB, each
# inflating to an array of 2 million elements, 100 at a time), then the same
# two on a public route, and then with a valid token on a route without
# database work, whose bodies are read (the body budget is what bounds
# them there). For each: the answers, the resident peak, the server's CPU
# time and the slowest "/diag/memory" answer while the flood ran. Needs no
# database. A second executable is run the same way, for figures before and
# after side by side.
#   bench/hostile_bodies.sh --flood [server executable] [another executable]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--flood" ]; then
  shift
  exes=("${1:-build/app/ombrial_vorla}")
  [ -z "${2:-}" ] || exes+=("$2")
  work=$(mktemp -d)
  srv=""
  trap '[ -z "$srv" ] || kill "$srv" 2>/dev/null || true; rm -rf "$work"' EXIT
  port=20561
  for exe in "${exes[@]}"; do
    [ -x "$exe" ] || { echo "no server at $exe" >&2; exit 1; }
    rm -rf "$work/home"
    mkdir -p "$work/home"
    printf '[OMBRIAL_VORLA]\nport=%s\n' "$port" > "$work/home/Rerazera.ini"
    OV_TOKENACCESSKEY=bench-flood-key OMBRIAL_HOME="$work/home" OMBRIAL_PROGRAMS_DIR="$work/home" \
      "$exe" -runservice >"$work/out.log" 2>&1 &
    srv=$!
    for _ in $(seq 50); do curl -sf "http://127.0.0.1:$port/diag/memory" >/dev/null && break; sleep 0.2; done
    echo "== $exe"
    python3 - "$port" "$srv" <<'PY'
import base64, collections, gzip, hashlib, hmac, http.client, json as jsonlib, sys, threading, time
port, pid = int(sys.argv[1]), int(sys.argv[2])
tick = 100.0  # clock ticks per second (getconf CLK_TCK)

def status(key):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(key):
            return int(line.split()[1]) // 1024
def cpu():
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick

def post(target, body, headers):
    try:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        c.request("POST", target, body, headers)
        r = c.getresponse()
        r.read()
        c.close()
        return r.status
    except Exception as e:
        return type(e).__name__

def flood(name, target, body, headers, count, parallel):
    answers = collections.Counter()
    slowest = [0.0]
    done = threading.Event()
    def probe():
        while not done.is_set():
            t = time.monotonic()
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
            c.request("GET", "/diag/memory")
            c.getresponse().read()
            c.close()
            slowest[0] = max(slowest[0], time.monotonic() - t)
            time.sleep(0.1)
    left = [count]
    lock = threading.Lock()
    def sender():
        while True:
            with lock:
                if left[0] == 0:
                    return
                left[0] -= 1
            s = post(target, body, headers)
            with lock:
                answers[s] += 1
    time.sleep(3)  # the idle trim gives back what the last flood took
    before = status("VmRSS")
    open(f"/proc/{pid}/clear_refs", "w").write("5")  # the peak starts again here
    c0, t0 = cpu(), time.monotonic()
    p = threading.Thread(target=probe)
    p.start()
    senders = [threading.Thread(target=sender) for _ in range(parallel)]
    for t in senders: t.start()
    for t in senders: t.join()
    wall = time.monotonic() - t0
    done.set()
    p.join()
    print(f"{name:<44} {' '.join(f'{k}x{v}' for k, v in sorted(answers.items(), key=str)):<16} "
          f"{before:>5} MB {status('VmHWM'):>6} MB {cpu() - c0:>6.1f} s {wall:>6.1f} s {slowest[0]:>6.2f} s")

plain = b'"' + b"a" * (15 * 1024 * 1024 - 2) + b'"'
bomb = gzip.compress(b"[" + b",".join([b"0"] * 2_000_000) + b"]", 9)
json = {"Content-Type": "application/json"}
print(f"(the gzip body: {len(bomb)} bytes)")
print(f"{'flood':<44} {'answers':<16} {'before':>8} {'peak':>9} {'CPU':>8} {'wall':>8} {'diag/memory':>8}")
route = "/api/v2/ombrial/vorla/kov_prefeitura/"
flood("100 x 15 MB, no token", route, plain, json, 100, 100)
flood("1,000 x gzip 2M elements, no token", route, bomb, {**json, "Content-Encoding": "gzip"}, 1000, 100)
update = b'{"updateTime":"' + b"a" * (15 * 1024 * 1024 - 17) + b'"}'
flood("100 x 15 MB, public route", "/notifyUpdate", update, json, 100, 100)
flood("1,000 x gzip 2M elements, public route", "/notifyUpdate", bomb, {**json, "Content-Encoding": "gzip"}, 1000, 100)

# A token the server takes (it signs with OV_TOKENACCESSKEY, set above) for a
# database user it issues (the system's prefix, in the suite's Base31).
def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()
def base31(text):
    alphabet, acc, bits, out = "0123456789ABCDEFGHJKMNPQRSTVWXYZ", 0, 0, ""
    for byte in text.encode("latin-1"):
        acc, bits = (acc << 8) | byte, bits + 8
        while bits >= 5:
            bits -= 5
            out += alphabet[(acc >> bits) & 31]
        acc &= (1 << bits) - 1
    return out + (alphabet[(acc << (5 - bits)) & 31] if bits else "")
claims = {"sub": jsonlib.dumps({"index": "1", "user": base31("S4bench"), "key": "DEF"}),
          "exp": int(time.time()) + 3600}
signing = b64(jsonlib.dumps({"alg": "HS256", "typ": "JWT"}).encode()) + "." + b64(jsonlib.dumps(claims).encode())
token = signing + "." + b64(hmac.new(b"bench-flood-key", signing.encode(), hashlib.sha256).digest())
bearer = {**json, "Authorization": "Bearer " + token}
flood("100 x 15 MB, token", "/testeLocalStorage", plain, bearer, 100, 100)
flood("1,000 x gzip 2M elements, token", "/testeLocalStorage", bomb, {**bearer, "Content-Encoding": "gzip"}, 1000, 100)
PY
    kill -0 "$srv" && echo "server still up"
    kill "$srv"
    wait "$srv" 2>/dev/null || true
    srv=""
  done
  exit 0
fi

if [ "${1:-}" = "--saves" ]; then
  root=$(pwd)
  # shellcheck source=bench/bench_common.sh
  source bench/bench_common.sh
  bench_build ombrial_vorla
  bench_start
  limit=$((16 * 1024 * 1024))  # web::kMaxRequestBody
  python3 - "$work" "$limit" <<'PY'
import sys
work, limit = sys.argv[1], int(sys.argv[2])
member = '{"preCodigo":1,"preNome":"'
bodies = {
    "string60": '"' + "a" * 60_000_000 + '"',
    "string": '"' + "a" * (limit - 2) + '"',
    "member": member + "a" * (limit - len(member) - 2) + '"}',
}
for name, text in bodies.items():
    with open(f"{work}/{name}.json", "w") as f:
        f.write(text)
PY
  url="http://127.0.0.1:$port/api/v2/ombrial/vorla/kov_prefeitura/"
  status_of() { awk "/$1/ {print int(\$2 / 1024)}" "/proc/$srv/status"; }
  printf '%-40s %9s %7s %8s %14s\n' body bytes status seconds "memory rise"
  for name in string60 string member; do
    # The 60 MB body is announced first (Expect: 100-continue, as curl does
    # for large bodies), so a server that refuses it at once never reads it;
    # the others go at once (the server sends no 100 and curl would wait 1 s).
    expect=(-H 'Expect:')
    case $name in
      string60) what="one JSON string of 60 MB" expect=() ;;
      string) what="one JSON string, as long as allowed" ;;
      member) what="a row whose name is as long as allowed" ;;
    esac
    sleep 3  # the idle trim gives back what the last one took
    before=$(status_of VmRSS)
    echo 5 > "/proc/$srv/clear_refs"  # the peak starts again from here
    read -r code seconds < <(curl -s -o /dev/null -w '%{http_code} %{time_total}\n' -X POST "${expect[@]}" \
      -H "Authorization: Bearer $token" -H 'Content-Type: application/json' --data-binary "@$work/$name.json" "$url")
    rise=$(($(status_of VmHWM) - before))
    printf '%-40s %9s %7s %8s %11s MB\n' "$what" "$(stat -c %s "$work/$name.json")" "$code" "$seconds" "$rise"
  done
  kill -0 "$srv" && echo "server still up"
  exit 0
fi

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
