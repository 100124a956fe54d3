# Steps shared by the route benchmarks (sourced, not run): a Release build, a
# private Firebird 3 server on loopback with a database from schema/ and 100
# municipality rows (OV_BENCH_PREFEITURA_ROWS, 0 for a script that makes its
# own), the server on it, a token of a database user, and the count of
# statements the database ran per request (from a trace session).
# Needs root (the Firebird server runs as user firebird).

# "bench_build [targets...]": the server and the Firebird floor unless told.
bench_build() {
  build=${OV_BUILD_DIR:-build-release}
  command -v wrk >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq wrk >/dev/null
  export CCACHE_BASEDIR=$root
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  # A build folder that exists keeps its own configuration (OV_BUILD_DIR=build
  # measures the RelWithDebInfo build the tests use).
  [ -f "$build/CMakeCache.txt" ] ||
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOV_BUILD_TESTS=OFF -DOV_BUILD_BENCH=ON >/dev/null
  if [ "$#" -eq 0 ]; then set -- ombrial_vorla fb_floor; fi
  cmake --build "$build" --target "$@" >/dev/null
}

# Sets work, db, srv, port and token; everything goes at exit.
bench_start() {
  work=$(mktemp -d /tmp/ov-bench.XXXXXX)
  chmod 755 "$work"  # the Firebird server (user firebird) reaches its root below it
  srv=""
  trace=""
  trap bench_cleanup EXIT

  # --- Database: schema, a login, 100 municipality rows (50 match the list's filter)
  local pre_rows=${OV_BENCH_PREFEITURA_ROWS:-100}
  [[ "$pre_rows" =~ ^[0-9]+$ ]] || { echo "OV_BENCH_PREFEITURA_ROWS: not a number: $pre_rows" >&2; return 1; }
  scripts/firebird-server start "$work/fb" >/dev/null
  # shellcheck source=/dev/null
  source "$work/fb/env"
  export ISC_USER=SYSDBA ISC_PASSWORD=$OV_TEST_FB_PASSWORD
  db=$OV_TEST_FB_HOST/$OV_TEST_FB_PORT:$OV_TEST_FB_DATA/bench.fdb
  scripts/create-db "$db" >/dev/null
  isql-fb -q -b -ch UTF8 "$db" >/dev/null <<SQL
INSERT INTO KOV_USUARIO (USU_CODIGO, USU_USUARIO, USU_EMAIL, USU_SENHAMD5, USU_DESABILITADO)
VALUES (1, 'BENCH', 'bench@example.org', 'BENCHHASH', 'N');
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE I INTEGER = 1;
BEGIN
  WHILE (I <= $pre_rows) DO
  BEGIN
    INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME, PRE_RUA, PRE_NUMERO, PRE_BAIRRO, PRE_CIDADE, PRE_ESTADO,
                                PRE_CEP, PRE_CNPJ, PRE_EMAIL, PRE_TELEFONE, PRE_CMUNICIPIO, DATAMOD)
    VALUES (NULL, IIF(MOD(:I, 2) = 1, 'Distrito ', 'Vila ') || :I, 'Rua das Acácias', :I, 'Centro',
            'São Vicente do Vale', 'MS', '79000-000', '00.000.000/0001-91', 'contato@example.org',
            '(67) 3000-0000', '5000000', CURRENT_DATE);
    I = I + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL

  # --- Server on that database (Firebird 3), deployed options
  port=20542
  mkdir -p "$work/home" "$work/programs/Tolvera/ServidorApl"
  printf '[OMBRIAL_VORLA]\nport=%s\n' "$port" > "$work/home/Rerazera.ini"
  printf '[SERVIDOR]\r\nENT_CODIGO=1\r\nENT_CODIGO_TOLVERA=1\r\n4=%s|3\r\n' "$db" \
    > "$work/programs/Tolvera/ServidorApl/WQSCliente.ini"
  # A plain Base31 alphabet, so this script can write the login's Basic header.
  local alphabet=ABCDEFGHIJKLMNOPQRSTUVWXYZ234567
  OMBRIAL_HOME="$work/home" OMBRIAL_PROGRAMS_DIR="$work/programs" OV_DBADMINPASSWORD=$OV_TEST_FB_PASSWORD \
    OV_BASE31ALPHABET=$alphabet "$build/app/ombrial_vorla" -runservice >"$work/server.log" 2>&1 &
  srv=$!
  for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/diag/memory" && break; sleep 0.1; done

  # An earlier version of the server beside it, on the same database
  # (OV_BENCH_BEFORE_DIR: its build folder), for figures before and after
  # taken in one run: before_port and before_token.
  before_srv=""
  if [ -n "${OV_BENCH_BEFORE_DIR:-}" ]; then
    before_port=$((port + 1))
    mkdir -p "$work/home-before"
    printf '[OMBRIAL_VORLA]\nport=%s\n' "$before_port" > "$work/home-before/Rerazera.ini"
    OMBRIAL_HOME="$work/home-before" OMBRIAL_PROGRAMS_DIR="$work/programs" OV_DBADMINPASSWORD=$OV_TEST_FB_PASSWORD \
      OV_BASE31ALPHABET=$alphabet "$OV_BENCH_BEFORE_DIR/app/ombrial_vorla" -runservice >"$work/server-before.log" 2>&1 &
    before_srv=$!
    for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$before_port/diag/memory" && break; sleep 0.1; done
  fi

  local basic
  basic=$(python3 - "$alphabet" <<'PY'
import base64, sys
alphabet, acc, bits, out = sys.argv[1], 0, 0, ""
for ch in b"BENCHHASH":
    acc, bits = (acc << 8) | ch, bits + 8
    while bits >= 5:
        bits -= 5
        out += alphabet[(acc >> bits) & 31]
    acc &= (1 << bits) - 1
if bits:
    out += alphabet[(acc << (5 - bits)) & 31]
print(base64.b64encode(("BENCH:" + out).encode()).decode())
PY
)
  token=$(curl -s -H "Authorization: Basic $basic" "http://127.0.0.1:$port/api/v1/ombrial/auth" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["token"])')
  if [ -n "$before_srv" ]; then
    before_token=$(curl -s -H "Authorization: Basic $basic" "http://127.0.0.1:$before_port/api/v1/ombrial/auth" |
      python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["token"])')
  fi
}

bench_cleanup() {
  if [ -n "$trace" ]; then kill "$trace" 2>/dev/null || true; wait "$trace" 2>/dev/null || true; fi
  if [ -n "$srv" ]; then kill "$srv" 2>/dev/null || true; wait "$srv" 2>/dev/null || true; fi
  if [ -n "${before_srv:-}" ]; then kill "$before_srv" 2>/dev/null || true; wait "$before_srv" 2>/dev/null || true; fi
  scripts/firebird-server stop "$work/fb" || true
  rm -rf "$work"
}

# wrk against one server ("bench_wrk NAME PID URL SECONDS THREADS curl-headers..."):
# its output in $work/wrk-NAME.txt; sets rps, rss (resident memory halfway)
# and hwm (peak). Fails on answers other than 200 and on socket errors.
bench_wrk() {
  local name=$1 pid=$2 url=$3 seconds=$4 threads=$5
  shift 5
  echo "== $name: wrk -t$threads -c$threads -d${seconds}s (Connection: close)"
  wrk -t"$threads" -c"$threads" -d"${seconds}s" --timeout 120s -H "Connection: close" "$@" "$url" \
    > "$work/wrk-$name.txt" &
  local w=$!
  sleep $((seconds / 2))
  rss=$(awk '/VmRSS/ {print int($2 / 1024)}' "/proc/$pid/status")
  wait $w
  cat "$work/wrk-$name.txt"
  hwm=$(awk '/VmHWM/ {print int($2 / 1024)}' "/proc/$pid/status")
  rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk-$name.txt")
  local non2xx
  non2xx=$(awk '/Non-2xx/ {print $NF}' "$work/wrk-$name.txt")
  [ -z "$non2xx" ] || { echo "$name: $non2xx answers were not 200" >&2; return 1; }
  ! grep -q 'Socket errors' "$work/wrk-$name.txt" || { echo "$name: wrk saw socket errors" >&2; return 1; }
}

# wrk against the earlier server when there is one, then against this one
# ("bench_wrk_both URL SECONDS THREADS curl-headers...", each with its own
# token): sets before_rps (empty without an earlier server), then rps, rss
# and hwm of this one.
bench_wrk_both() {
  local url=$1 seconds=$2 threads=$3
  shift 3
  before_rps=""
  if [ -n "$before_srv" ]; then
    bench_wrk before "$before_srv" "${url/:$port\//:$before_port/}" "$seconds" "$threads" \
      -H "Authorization: Bearer $before_token" "$@"
    before_rps=$rps
  fi
  bench_wrk server "$srv" "$url" "$seconds" "$threads" -H "Authorization: Bearer $token" "$@"
}

# A Firebird trace session around a command: "bench_traced NAME OUT
# CONFIG-LINES command...": the trace's text goes to OUT.
bench_traced() {
  local name=$1 out=$2 config=$3
  shift 3
  printf 'database\n{\n  enabled = true\n%s\n  time_threshold = 0\n}\n' "$config" > "$work/$name.conf"
  fbtracemgr -se "$OV_TEST_FB_HOST/$OV_TEST_FB_PORT:service_mgr" -user SYSDBA -password "$OV_TEST_FB_PASSWORD" \
    -start -name "$name" -config "$work/$name.conf" > "$out" 2>&1 &
  trace=$!
  sleep 1
  "$@"
  sleep 2
  kill "$trace" 2>/dev/null || true
  wait "$trace" 2>/dev/null || true
  trace=""
}

# `requests` curl calls one after another: "bench_curl_times N curl-args...".
bench_curl_times() {
  local requests=$1
  shift
  for _ in $(seq "$requests"); do curl -s -o /dev/null "$@"; done
}

# Statements the database prepared and ran per request while `requests`
# requests ran one after another: "bench_statements_per_request N curl-args...".
bench_statements_per_request() {
  local requests=$1
  shift
  bench_traced ovbench "$work/trace.txt" "  log_statement_prepare = true
  log_statement_finish = true" bench_curl_times "$requests" "$@"
  local prepared executed
  prepared=$(grep -c 'PREPARE_STATEMENT' "$work/trace.txt" || true)
  executed=$(grep -c 'EXECUTE_STATEMENT_FINISH' "$work/trace.txt" || true)
  awk -v p="$prepared" -v e="$executed" -v n="$requests" 'BEGIN {
    printf "statements per request (trace, %d requests one after another): %.2f run, %.2f prepared\n", n, e / n, p / n
  }'
}

# Answers per second of one wrk run, quietly ("bench_rate PID URL SECONDS
# THREADS curl-headers..."): bench_wrk's run and checks, its figure alone.
bench_rate() {
  bench_wrk rate "$@" > /dev/null && echo "$rps"
}

# The earlier server and this one measured in turn, `pairs` times
# ("bench_pairs NAME PAIRS URL SECONDS THREADS curl-headers...", each side
# with its own token): a machine whose speed drifts moves both sides of a
# pair alike, so the ratio of each pair, and their median, say what changed.
# Every other pair runs this one first: a run leaves the next its closed
# connections to age out, which would otherwise always weigh on one side.
# Prints a line per pair and one with the medians; sets pair_ratio (the
# median of after / before).
bench_pairs() {
  local name=$1 pairs=$2 url=$3 seconds=$4 threads=$5 i b a r ratios="" befores="" afters=""
  shift 5
  echo "== $name, before and after in turn, $pairs pairs: wrk -t$threads -c$threads -d${seconds}s (Connection: close)"
  for i in $(seq "$pairs"); do
    if [ $((i % 2)) -eq 0 ]; then a=$(bench_rate "$srv" "$url" "$seconds" "$threads" -H "Authorization: Bearer $token" "$@"); fi
    b=$(bench_rate "$before_srv" "${url/:$port\//:$before_port/}" "$seconds" "$threads" \
      -H "Authorization: Bearer $before_token" "$@")
    if [ $((i % 2)) -eq 1 ]; then a=$(bench_rate "$srv" "$url" "$seconds" "$threads" -H "Authorization: Bearer $token" "$@"); fi
    r=$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')
    printf '%s pair %d (%s first): before %.0f/s, after %.0f/s, after / before %.3f (load %s)\n' "$name" "$i" \
      "$([ $((i % 2)) -eq 1 ] && echo before || echo after)" "$b" "$a" "$r" "$(cut -d' ' -f1 /proc/loadavg)"
    befores="$befores $b"
    afters="$afters $a"
    ratios="$ratios $r"
  done
  pair_ratio=$(bench_median $ratios)
  printf '%s: median before %.0f/s, after %.0f/s; median of the pairs'"'"' after / before %.3f\n' "$name" \
    "$(bench_median $befores)" "$(bench_median $afters)" "$pair_ratio"
}

# The median of its arguments.
bench_median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
