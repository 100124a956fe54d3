#!/usr/bin/env bash
# What one big unpaged list costs the server, beside what the database
# itself spends on the same rows. Fills the municipality table with N rows,
# every column set to short, plausible text (about 1,070 bytes of JSON per
# row: the 39 member names alone take 637), then:
#  0. the first list of the fresh server (its peak resident memory, and what
#     stays 3 s after it), then the route's SELECT from a trace session;
#  1. one GET ".../kov_prefeitura/" alone (a token, "Connection: close", no
#     filter, no paging), R times: answer bytes, wall time, time to the first
#     byte, the server's and the Firebird server's processor time per row
#     (utime + stime from /proc/<pid>/stat) and the server's peak resident
#     memory above its level before the request (VmHWM reset through
#     clear_refs, and VmRSS sampled every 20 ms);
#  2. fb_floor running that SELECT on one thread: rows/s, the Firebird
#     server's and fb_floor's own processor time per row; then the same
#     through the server's database layer (every row read into a result table);
#  3. the request under wrk with 8, then 64 connections for S seconds: lists/s
#     answered 200 (other answers counted apart), rows sent per second (bytes
#     read, answers cut off at the end included), processor time per row sent
#     of both servers, peak resident memory, and how long the server stays
#     busy after wrk stops (lists nobody waits for). Past OV_BIG_LIST_MAX_RSS_MB
#     of server memory (half the memory available at the start) wrk is
#     stopped, past three quarters of what is available the server itself.
# With OV_BENCH_BEFORE_DIR naming the build folder of an earlier version,
# that server runs beside this one on the same database: single lists
# alternate before / after, wrk measures before then after.
#   bench/big_list_bench.sh [rows] [seconds]
# Also OV_BIG_LIST_ROWS (50000), OV_BIG_LIST_SECONDS (20),
# OV_BIG_LIST_REPEATS (3), OV_BIG_LIST_CONNECTIONS ("8 64"),
# OV_BIG_LIST_FLOOR_SECONDS (10). Needs root (the Firebird server runs as
# user firebird).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
rows=${1:-${OV_BIG_LIST_ROWS:-50000}}
secs=${2:-${OV_BIG_LIST_SECONDS:-20}}
repeats=${OV_BIG_LIST_REPEATS:-3}
connections=${OV_BIG_LIST_CONNECTIONS:-8 64}
floor_secs=${OV_BIG_LIST_FLOOR_SECONDS:-10}
for v in "$rows" "$secs" "$repeats" "$floor_secs"; do
  if ! [[ "$v" =~ ^[1-9][0-9]*$ ]]; then echo "big_list_bench: not a positive number: $v" >&2; exit 2; fi
done

# shellcheck source=bench/bench_common.sh
source bench/bench_common.sh
bench_build
# The rows are made below, with every column filled.
OV_BENCH_PREFEITURA_ROWS=0 bench_start
fb_pid=$(cat "$work/fb/server.pid")
[ "$(cat "/proc/$fb_pid/comm")" = firebird ] || { echo "big_list_bench: pid $fb_pid is not the Firebird server" >&2; exit 1; }
# One process serves every attachment (SuperServer), so its times are the database's.
if pgrep -P "$fb_pid" >/dev/null; then echo "big_list_bench: the Firebird server has child processes" >&2; fi
tck=$(getconf CLK_TCK)
max_rss_default=$(awk '/MemAvailable/ {print int($2 / 2)}' /proc/meminfo)  # kB
path=/api/v2/ombrial/vorla/kov_prefeitura/
load() { cut -d' ' -f1-3 /proc/loadavg; }
load1() { cut -d' ' -f1 /proc/loadavg; }

# --- N rows, every column set; texts of the lengths such records hold.
echo "== $rows municipality rows, every column filled"
isql-fb -q -b -ch UTF8 "$db" >/dev/null <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE I INTEGER = 1;
DECLARE S VARCHAR(12);
BEGIN
  WHILE (I <= $rows) DO
  BEGIN
    S = LPAD(I, 6, '0');
    INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_RUA, PRE_COMPLEMENTO, PRE_BAIRRO, PRE_CIDADE, PRE_ESTADO, PRE_CEP,
      PRE_TELEFONE, PRE_NOME, PRE_CNPJ, PRE_EMAIL, PRE_FAX, PRE_WEB, PRE_NUMERO, PRE_FEBRABAN, PRE_SLOGAN,
      PRE_CMUNICIPIO, NOMEENTIDADEFTP, PRE_BANCODMS, PRE_CODIGOPREDMS, USUARIO, DATAMOD, PRE_ORGAO,
      PRE_ORGAO_RELATORIO, CREDENCIAL_DEV_APP_KEY, CREDENCIAL_CLIENT_ID, CREDENCIAL_CLIENT_SECRET,
      CREDENCIAL_BASIC_AUTHORIZATION, JUCEMS_ACESSO_URL, JUCEMS_ACESSO_CHAVE, JUCEMS_ACESSO_SENHA, PRE_WHATSAPP,
      SINTER_CLIENT_ID, SINTER_CLIENT_SECRET, SINTER_AMBIENTE, SINTER_URL, SINTER_IBGE, SINTER_AUTO_ENVIO,
      SINTER_EXIGENCIA_ESPECIE)
    VALUES (NULL, 'Rua 14 de Julho', 'Sala ' || (MOD(:I, 9) + 1), 'Centro', 'Coxim', 'MS',
      '79400-' || LPAD(MOD(:I, 1000), 3, '0'), '(67) 3291-' || LPAD(MOD(:I, 10000), 4, '0'), 'Município ' || :S,
      '03.' || SUBSTRING(:S FROM 1 FOR 3) || '.' || SUBSTRING(:S FROM 4 FOR 3) || '/0001-' || LPAD(MOD(:I, 97), 2, '0'),
      'pm' || :S || '@coxim.ms.gov.br', '(67) 3291-1001', 'coxim.ms.gov.br', MOD(:I, 3000) + 1,
      '0' || LPAD(MOD(:I, 1000), 3, '0'), 'Coxim cresce', '5003306', 'coxim', 'dms.fdb', MOD(:I, 500) + 1, 1,
      DATEADD(-MOD(:I, 365) DAY TO DATE '2024-06-30'), 'Fazenda', 'Tributação',
      'd27f0c5e8b4a41e6a3c9' || :S || 'f1b2', 'app-' || :S,
      'eyJpZCI6IjVjMmQ4YjEtYTcwZC00ZDg5LTk1NDMtMWUiLCJjb2RpZ29QdWJsaWNhZG9yIjowLCJjb2RpZ29Tb2Z0d2FyZSI6NDU2' || :S,
      'Basic ZXlKcFpDSTZJak5tT1dNdE5EUWlMQ0pqYjJScFoyOVFkV0pzYVdOaFpHOXlJam93TENKamIyUnBaMjlUYjJaMGQyRnlaU0kwOmV5SnBa' || :S,
      'https://jucems.ms.gov.br', 'a4c81e0f9b7d' || :S, 'S3nh@' || :S, '(67) 99231-' || LPAD(MOD(:I, 10000), 4, '0'),
      's' || :S, '8f14e45fceea167a5a36dedd4bea2543' || :S, IIF(MOD(:I, 3) = 0, 'PRODUCAO', 'HOMOLOGACAO'),
      'https://sinter.gov.br', '5003306', IIF(MOD(:I, 2) = 1, 'S', 'N'), 'N');
    I = I + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL

# --- Measuring helpers.
# utime + stime of a process, in seconds.
cpu_of() { awk -v t="$tck" '{ sub(/^.*\) /, ""); printf "%.2f", ($12 + $13) / t }' "/proc/$1/stat"; }
# Resident memory: the peak of VmRSS sampled every 20 ms and VmHWM (reset
# through clear_refs where the kernel allows) while it runs, in kB.
cat > "$work/rss_sampler.py" <<'PY'
import os, signal, sys, time
pid, out, ready = sys.argv[1], sys.argv[2], sys.argv[3]
# Past soft_kb the load (the pid in stop_file) is stopped; past hard_kb the
# server itself, so that a shared machine keeps its memory.
soft_kb, stop_file, hard_kb = (int(sys.argv[4]), sys.argv[5], int(sys.argv[6])) if len(sys.argv) > 6 else (0, "", 0)
def field(name):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    return 0
reset = 0
try:
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")
    reset = 1
except OSError:
    pass
base = field("VmRSS")
if reset and field("VmHWM") > base + 1024:
    reset = 0  # the kernel kept the old peak
peak, stopped = base, ""
stop = False
def on_term(*_):
    global stop
    stop = True
signal.signal(signal.SIGTERM, on_term)
open(ready, "w").close()
hwm = 0
try:
    while not stop:
        rss = field("VmRSS")
        peak = max(peak, rss)
        if hard_kb and rss > hard_kb:
            os.kill(int(pid), signal.SIGKILL)
            stopped = "server-killed"
            break
        if soft_kb and rss > soft_kb and not stopped:
            try:
                with open(stop_file) as f:
                    os.kill(int(f.read()), signal.SIGINT)
                stopped = "load-stopped"
            except (OSError, ValueError):
                pass
        time.sleep(0.02)
    if stopped != "server-killed":
        peak = max(peak, field("VmRSS"))
        hwm = field("VmHWM") if reset else 0
except OSError:  # the process ended
    pass
with open(out, "w") as f:
    f.write(f"{base} {peak} {hwm} {stopped or '-'}\n")
PY
sampler=""
sampler_start() {  # pid [soft-limit-kB file-with-wrk's-pid hard-limit-kB]
  rm -f "$work/rss.out" "$work/rss.ready"
  python3 "$work/rss_sampler.py" "$1" "$work/rss.out" "$work/rss.ready" "${@:2}" &
  sampler=$!
  for _ in $(seq 200); do [ -e "$work/rss.ready" ] && break; sleep 0.01; done
}
# Sets rss_base, rss_peak (kB; the larger of the samples and VmHWM) and
# rss_stopped ("-", "load-stopped" or "server-killed").
sampler_stop() {
  kill -TERM "$sampler" 2>/dev/null || true
  wait "$sampler" 2>/dev/null || true
  sampler=""
  local hwm
  read -r rss_base rss_peak hwm rss_stopped < "$work/rss.out"
  [ "$hwm" -gt "$rss_peak" ] && rss_peak=$hwm
  return 0
}
bench_stop_sampler() { if [ -n "$sampler" ]; then kill "$sampler" 2>/dev/null || true; fi; }
trap 'bench_stop_sampler; bench_cleanup' EXIT
# Waits until the server has used no processor for two seconds in a row (at
# most 600 s): lists whose client went keep it busy. Sets idle_after (s).
wait_idle() {  # pid
  local quiet=0 a b
  idle_after=0
  while [ "$quiet" -lt 2 ] && [ "$idle_after" -lt 600 ] && [ -e "/proc/$1" ]; do
    a=$(cpu_of "$1")
    sleep 1
    b=$(cpu_of "$1")
    idle_after=$((idle_after + 1))
    if awk -v a="$a" -v b="$b" 'BEGIN { exit !(b - a < 0.03) }'; then quiet=$((quiet + 1)); else quiet=0; fi
  done
}

url="http://127.0.0.1:$port$path"
summary=$work/summary.tsv
: > "$summary"
# awk that prints its lines and adds the ones starting with "|" to the summary.
report() { awk "$@" | while IFS= read -r line; do
  if [[ "$line" == "|"* ]]; then printf '%s\n' "${line#|}" >> "$summary"; else printf '%s\n' "$line"; fi
done; }

# One list alone: "single SIDE LABEL PID PORT TOKEN [FILE]" (the answer kept
# in FILE). The first list of a fresh server shows all the memory a list
# takes, and what stays 3 s after it.
single() {
  local side=$1 label=$2 pid=$3 p=$4 tok=$5 file=${6:-/dev/null} l0 s0 f0 s1 f1 out code size total ttfb kept=""
  # Idle past the server's trim (2 s).
  sleep 3
  l0=$(load)
  sampler_start "$pid"
  s0=$(cpu_of "$pid"); f0=$(cpu_of "$fb_pid")
  out=$(curl -s -o "$file" -H "Connection: close" -H "Authorization: Bearer $tok" \
    -w '%{http_code} %{size_download} %{time_total} %{time_starttransfer}' "http://127.0.0.1:$p$path")
  # What the server does once the answer is out (freeing it) counts too.
  sleep 0.3
  s1=$(cpu_of "$pid"); f1=$(cpu_of "$fb_pid")
  sampler_stop
  read -r code size total ttfb <<< "$out"
  [ "$code" = 200 ] || { echo "single list ($side): status $code" >&2; exit 1; }
  if [ "$file" != /dev/null ]; then
    sleep 3
    kept=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  fi
  report -v side="$side" -v label="$label" -v size="$size" -v total="$total" -v ttfb="$ttfb" -v s0="$s0" -v s1="$s1" \
    -v f0="$f0" -v f1="$f1" -v n="$rows" -v base="$rss_base" -v peak="$rss_peak" -v kept="$kept" -v l="$l0" 'BEGIN {
    g = (peak - base) * 1024; s = (s1 - s0) * 1e6 / n; f = (f1 - f0) * 1e6 / n
    k = (kept == "" ? "" : sprintf(", %.0f MB 3 s after", kept / 1024))
    printf "%s, %s: %d bytes, %.3f s, first byte after %.3f s; CPU per row: server %.2f us, Firebird %.2f us;", label, side, size, total, ttfb, s, f
    printf " RSS %.1f MB before, peak +%.1f MB (%.2f x the answer)%s; load %s\n", base / 1024, g / 1048576, g / size, k, l
    printf "|%s\t%s\t%.2f\t%.3f\t%.3f\t%.2f\t%.2f\t-\t%.0f MB before, +%.1f MB (%.2fx)%s\t%s\n", label, side, 1 / total, total, ttfb, s, f,
           base / 1024, g / 1048576, g / size, k, l
  }'
}

this=${before_srv:+after}
this=${this:-this}
# Every row once, through the route: the first list of each server (it also
# warms the database's pages) and a check of the answer.
echo "== the first list of the fresh server"
if [ -n "$before_srv" ]; then
  single before "first list" "$before_srv" "$before_port" "$before_token" "$work/answer-before.json"
fi
single "$this" "first list" "$srv" "$port" "$token" "$work/answer.json"
answer_bytes=$(stat -c %s "$work/answer.json")
python3 - "$work/answer.json" "$rows" <<'PY'
import json, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))["data"]
n = len(d["modelArray"])
assert n == int(sys.argv[2]) and "paginacao" not in d, (n, list(d))
row = json.dumps(d["modelArray"][0], ensure_ascii=False, separators=(",", ":"))
print(f"check: {n} rows in one answer, {len(d['modelArray'][0])} fields per row; first row ({len(row.encode())} bytes):")
print("  " + row)
PY
bytes_per_row=$(awk -v b="$answer_bytes" -v n="$rows" 'BEGIN { printf "%.0f", b / n }')
echo "answer: $answer_bytes bytes, $bytes_per_row bytes per row"
if [ -n "$before_srv" ]; then
  echo "answer of the earlier version: $(stat -c %s "$work/answer-before.json") bytes"
fi

# --- The SELECT the route sends, from a trace session of one request.
bench_traced ovbiglist "$work/trace-sql.txt" "  log_statement_finish = true
  max_sql_length = 65000" curl -s -o /dev/null -H "Authorization: Bearer $token" "$url"
# The statement's text: the lines between the dashes and the end of the
# text (a blank line, the parameters' rule or the rows fetched).
sql=$(python3 - "$work/trace-sql.txt" "$rows" <<'PY'
import re, sys
lines = open(sys.argv[1], encoding="utf-8", errors="replace").read().split("\n")
found = []
for i, l in enumerate(lines):
    if not l.startswith("-" * 20):
        continue
    text = []
    for m in lines[i + 1:]:
        if not m.strip() or m.startswith("^^^") or re.match(r"^\d+ records fetched", m):
            break
        text.append(m)
    t = "\n".join(text)
    if "KOV_PREFEITURA" in t.upper():
        found.append(t)
if not found:
    sys.exit("no statement on KOV_PREFEITURA in the trace")
print(max(found, key=len))
PY
)
echo "route's statement (trace): $sql"
fetched=$(grep -o '^[0-9]* records fetched' "$work/trace-sql.txt" | sort -n | tail -1 | cut -d' ' -f1 || true)
echo "rows it fetched (trace): ${fetched:-?}"

# wrk on one server: "loaded SIDE CONNECTIONS PID PORT TOKEN". The machine
# may be shared: past OV_BIG_LIST_MAX_RSS_MB of server memory (half the
# memory available at the start) wrk is stopped, past three quarters of what
# is available the server itself.
loaded() {
  local side=$1 c=$2 pid=$3 p=$4 tok=$5 l0 s0 f0 s1 f1 s2 f2 t avail soft hard
  t=$((c < 8 ? c : 8))
  echo "== $side: wrk -t$t -c$c -d${secs}s --timeout 120s (Connection: close), every row"
  if [ ! -e "/proc/$pid" ]; then
    echo "skipped: the server is gone"
    printf 'wrk -c%s\t%s\tnot run: the server is gone\t-\t-\t-\t-\t-\t-\t%s\n' "$c" "$side" "$(load)" >> "$summary"
    return 0
  fi
  sleep 3
  avail=$(awk '/MemAvailable/ {print $2}' /proc/meminfo)
  soft=$(( ${OV_BIG_LIST_MAX_RSS_MB:-$((max_rss_default / 1024))} * 1024 ))
  hard=$((avail * 3 / 4))
  [ "$hard" -gt "$soft" ] || hard=$((soft + soft / 4))
  l0=$(load)
  rm -f "$work/wrk.pid"
  sampler_start "$pid" "$soft" "$work/wrk.pid" "$hard"
  s0=$(cpu_of "$pid"); f0=$(cpu_of "$fb_pid")
  wrk -t"$t" -c"$c" -d"${secs}s" --timeout 120s -H "Connection: close" -H "Authorization: Bearer $tok" \
    "http://127.0.0.1:$p$path" > "$work/wrk.txt" &
  local w=$!
  echo "$w" > "$work/wrk.pid"
  wait "$w" || true
  s1=$(cpu_of "$pid" 2>/dev/null || echo "$s0"); f1=$(cpu_of "$fb_pid")
  wait_idle "$pid"
  s2=$(cpu_of "$pid" 2>/dev/null || echo "$s1"); f2=$(cpu_of "$fb_pid")
  sampler_stop
  cat "$work/wrk.txt"
  case "$rss_stopped" in
    load-stopped) echo "wrk stopped early: the server's memory passed $((soft / 1024)) MB" ;;
    server-killed) echo "the server was stopped: its memory passed $((hard / 1024)) MB" ;;
  esac
  local total dur non2xx sockerr got
  total=$(awk '/requests in/ {print $1}' "$work/wrk.txt")
  # "in 20.06s," or, past a minute, "in 2.00m,".
  dur=$(awk '/requests in/ { d = $4; sub(/,$/, "", d); u = d; sub(/[a-z]+$/, "", d); sub(/^[0-9.]+/, "", u)
    printf "%.2f", d * (u == "m" ? 60 : u == "h" ? 3600 : u == "ms" ? 0.001 : 1) }' "$work/wrk.txt")
  # Bytes read, answers cut off at the end included ("145.53MB read").
  got=$(awk '/requests in/ { v = $5; u = v; sub(/[A-Z]+$/, "", v); sub(/^[0-9.]+/, "", u)
    m = (u == "KB" ? 1024 : u == "MB" ? 1048576 : u == "GB" ? 1073741824 : u == "TB" ? 1099511627776 : 1)
    printf "%.0f", v * m }' "$work/wrk.txt")
  non2xx=$(awk '/Non-2xx/ {print $NF}' "$work/wrk.txt")
  sockerr=$(sed -n 's/.*Socket errors: //p' "$work/wrk.txt")
  report -v side="$side" -v c="$c" -v total="${total:-0}" -v bad="${non2xx:-0}" -v dur="${dur:-$secs}" -v n="$rows" \
    -v got="${got:-0}" -v per="$bytes_per_row" -v s0="$s0" -v s1="$s1" -v s2="$s2" -v f0="$f0" -v f1="$f1" -v f2="$f2" \
    -v base="$rss_base" -v peak="$rss_peak" -v l0="$l0" -v l1="$(load1)" -v se="$sockerr" -v idle="$idle_after" \
    -v stopped="$rss_stopped" 'BEGIN {
    ok = total - bad; s = s1 - s0; f = f1 - f0
    sent = got / per  # rows sent, answers cut off at the end included
    printf "%s, %d connections: %.2f lists/s answered 200 (%d in %.1f s), %d other answers, socket errors: %s;\n", side, c, ok / dur, ok, dur, bad, (se == "" ? "none" : se)
    # With fewer rows sent than one list holds, a figure per row means nothing.
    few = sent < n
    printf "  rows sent %.0f/s (%.0f bytes read); CPU per row sent: server %s (%.1f s in all), Firebird %s (%.1f s);\n",
           sent / dur, got, (few ? "-" : sprintf("%.2f us", s * 1e6 / sent)), s, (few ? "-" : sprintf("%.2f us", f * 1e6 / sent)), f
    printf "  after wrk stopped the server was busy %d s more (%.1f s of processor, Firebird %.1f s) on lists nobody waited for;\n",
           (idle > 2 ? idle - 2 : 0), s2 - s1, f2 - f1
    printf "  RSS %.0f MB before, peak %.0f MB; load %s -> %s\n", base / 1024, peak / 1024, l0, l1
    if (ok < 2 * c) printf "  few lists ended within the run: rough figures; a longer run (seconds) gives steadier ones\n"
    extra = ""
    if (bad > 0) extra = extra sprintf(", %d not 200", bad)
    if (se != "") extra = extra ", socket errors " se
    if (stopped != "-") extra = extra ", " stopped
    printf "|wrk -c%d, %.0f s\t%s\t%.3f (%d; rows sent %.0f/s)\t-\t-\t%s\t%s\t-\tpeak %.0f MB (+%.0f)%s; busy %d s after\t%s -> %s\n", c, dur, side,
           ok / dur, ok, sent / dur, (few ? sprintf("- (%.0f s)", s) : sprintf("%.2f", s * 1e6 / sent)),
           (few ? sprintf("- (%.0f s)", f) : sprintf("%.2f", f * 1e6 / sent)), peak / 1024, (peak - base) / 1024,
           extra, (idle > 2 ? idle - 2 : 0), l0, l1
  }'
}

# --- 1. One list alone, R times (alternating with the earlier version).
echo "== one unpaged list alone, $repeats times"
for i in $(seq "$repeats"); do
  if [ -n "$before_srv" ]; then single before "list #$i" "$before_srv" "$before_port" "$before_token"; fi
  single "$this" "list #$i" "$srv" "$port" "$token"
done

# --- 2. The database's own cost for the same rows: fb_floor on one thread.
floor_run() {  # name extra-args...
  local name=$1 l0 f0 f1
  shift
  echo "== $name: fb_floor --threads 1 --seconds $floor_secs --cpu $* --sql <the route's statement>"
  l0=$(load)
  f0=$(cpu_of "$fb_pid")
  "$build/bench/fb_floor" --database "$db" --threads 1 --seconds "$floor_secs" --cpu "$@" --sql "$sql" |
    tee "$work/floor.txt"
  f1=$(cpu_of "$fb_pid")
  local q n rps cl
  q=$(sed -n 's/.* s: \([0-9]*\) queries,.*/\1/p' "$work/floor.txt")
  n=$(sed -n 's/^client cpu: \([0-9]*\) rows.*/\1/p' "$work/floor.txt")
  rps=$(sed -n 's/^client cpu: .* per query, \([0-9]*\) rows\/s).*/\1/p' "$work/floor.txt")
  cl=$(sed -n 's/.*, \([0-9.]*\) us per row$/\1/p' "$work/floor.txt")
  [ "$n" -eq "$((q * rows))" ] || echo "$name: $n rows read in $q queries, not $rows each" >&2
  report -v name="$name" -v n="$n" -v rps="$rps" -v f0="$f0" -v f1="$f1" -v cl="$cl" -v l0="$l0" -v l1="$(load1)" \
    -v per="$rows" 'BEGIN {
    f = (f1 - f0) * 1e6 / n
    printf "%s: %.0f rows/s (%.3f s per list of %d); CPU per row: Firebird %.2f us, this client %.2f us; load %s -> %s\n",
           name, rps, per / rps, per, f, cl, l0, l1
    printf "|%s\t-\t%.2f\t%.3f\t-\t-\t%.2f\t%.2f\t-\t%s -> %s\n", name, rps / per, per / rps, f, cl, l0, l1
  }'
}
floor_run "fb_floor, raw"
floor_run "fb_floor --layer" --layer

# --- 3. Under load (last: lists left running keep the server busy).
for c in $connections; do
  if [ -n "$before_srv" ]; then loaded before "$c" "$before_srv" "$before_port" "$before_token"; fi
  loaded "$this" "$c" "$srv" "$port" "$token"
done

# --- Summary.
echo
echo "== summary: $rows rows of $bytes_per_row bytes per list ($answer_bytes bytes); load average 1/5/15 min at the start (-> 1 min at the end)"
python3 - "$summary" <<'PY'
import sys
head = ["what", "side", "lists/s", "wall s", "first byte s", "server CPU us/row", "Firebird CPU us/row",
        "client CPU us/row", "server memory (x answer)", "load average"]
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1], encoding="utf-8") if l.strip()]
print("| " + " | ".join(head) + " |")
print("|" + "|".join("---" for _ in head) + "|")
for r in rows:
    print("| " + " | ".join(r) + " |")
print("wrk: lists/s answered 200 (their number; rows sent per second, answers cut off at the end counted by"
      " their bytes); CPU per row sent over the run, without the time the server stayed busy after it"
      " (\"- (N s)\": under one list's worth of rows sent, N s of processor in all).")
PY
