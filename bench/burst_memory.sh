#!/usr/bin/env bash
# Resident memory of the server before, during and after a burst of database
# requests: idle, then wrk with [connections] connections at once on the
# municipality list route for [seconds], then 1, 5 and 10 s after the burst.
# Shows whether the memory the burst took goes back once the server is idle.
#   bench/burst_memory.sh [seconds] [connections]
# Needs root (the Firebird server runs as user firebird). Builds the Release
# server in build-release; OV_BUILD_DIR names a folder whose server is taken
# as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
secs=${1:-5}
conns=${2:-1000}

command -v wrk >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq wrk >/dev/null
if [ -n "${OV_BUILD_DIR:-}" ]; then
  build=$OV_BUILD_DIR
else
  build=build-release
  export CCACHE_BASEDIR=$root
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOV_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target ombrial_vorla >/dev/null
fi
ulimit -n 8192

work=$(mktemp -d /tmp/ov-burst-bench.XXXXXX)
chmod 755 "$work"  # the Firebird server (user firebird) reaches its root below it
srv=""
cleanup() {
  if [ -n "$srv" ]; then kill "$srv" 2>/dev/null || true; wait "$srv" 2>/dev/null || true; fi
  scripts/firebird-server stop "$work/fb" || true
  rm -rf "$work"
}
trap cleanup EXIT

# --- Database: schema, a login, 100 municipality rows
scripts/firebird-server start "$work/fb" >/dev/null
# shellcheck source=/dev/null
source "$work/fb/env"
export ISC_USER=SYSDBA ISC_PASSWORD=$OV_TEST_FB_PASSWORD
db=$OV_TEST_FB_HOST/$OV_TEST_FB_PORT:$OV_TEST_FB_DATA/bench.fdb
scripts/create-db "$db" >/dev/null
isql-fb -q -b -ch UTF8 "$db" >/dev/null <<'SQL'
INSERT INTO KOV_USUARIO (USU_CODIGO, USU_USUARIO, USU_EMAIL, USU_SENHAMD5, USU_DESABILITADO)
VALUES (1, 'BENCH', 'bench@example.org', 'BENCHHASH', 'N');
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE I INTEGER = 1;
BEGIN
  WHILE (I <= 100) DO
  BEGIN
    INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME, PRE_RUA, PRE_NUMERO, PRE_BAIRRO, PRE_CIDADE, PRE_ESTADO,
                                PRE_CEP, PRE_CNPJ, PRE_EMAIL, PRE_TELEFONE, PRE_CMUNICIPIO, DATAMOD)
    VALUES (NULL, 'Distrito ' || :I, 'Rua das Acácias', :I, 'Centro', 'São Vicente do Vale', 'MS', '79000-000',
            '00.000.000/0001-91', 'contato@example.org', '(67) 3000-0000', '5000000', CURRENT_DATE);
    I = I + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL

# --- Server on that database (Firebird 3)
port=20543
mkdir -p "$work/home" "$work/programs/Tolvera/ServidorApl"
printf '[OMBRIAL_VORLA]\nport=%s\n' "$port" > "$work/home/Rerazera.ini"
printf '[SERVIDOR]\r\nENT_CODIGO=1\r\nENT_CODIGO_TOLVERA=1\r\n4=%s|3\r\n' "$db" \
  > "$work/programs/Tolvera/ServidorApl/WQSCliente.ini"
# A plain Base31 alphabet, so this script can write the login's Basic header.
alphabet=ABCDEFGHIJKLMNOPQRSTUVWXYZ234567
OMBRIAL_HOME="$work/home" OMBRIAL_PROGRAMS_DIR="$work/programs" OV_DBADMINPASSWORD=$OV_TEST_FB_PASSWORD \
  OV_BASE31ALPHABET=$alphabet "$build/app/ombrial_vorla" -runservice >"$work/server.log" 2>&1 &
srv=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/diag/memory" && break; sleep 0.1; done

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
url="http://127.0.0.1:$port/api/v2/ombrial/vorla/kov_prefeitura/?orderBy=preCodigo"
headers=(-H "Authorization: Bearer $token")
test "$(curl -s -o /dev/null -w '%{http_code}' "${headers[@]}" "$url")" = 200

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
  sleep "$(awk -v e="$end" -v s="$1" -v n="$(date +%s.%N)" 'BEGIN { d = e + s - n; print d > 0 ? d : 0 }')"
  rss
}
a1=$(after 1)
a5=$(after 5)
a10=$(after 10)
hwm=$(awk '/VmHWM/ {print int($2 / 1024)}' "/proc/$srv/status")
echo "resident memory (MB): idle $idle, during the burst $peak (peak $hwm), after 1 s $a1, after 5 s $a5, after 10 s $a10"
