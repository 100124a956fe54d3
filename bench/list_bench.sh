#!/usr/bin/env bash
# Rows per second of the municipality list route - GET with a filter and
# paging, 20 rows per answer, as a token's user - under wrk, beside the
# Firebird floor (bench/fb_floor) running the same SELECT on the same number
# of threads, both against a private Firebird server on loopback. Prints
# both figures, their ratio and the server's resident memory under load.
#   bench/list_bench.sh [seconds] [threads]
# Needs root (the Firebird server runs as user firebird).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
secs=${1:-10}
threads=${2:-$(nproc)}
build=${OV_BUILD_DIR:-build-release}
rows_per_answer=20

command -v wrk >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq wrk >/dev/null
export CCACHE_BASEDIR=$root
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOV_BUILD_TESTS=OFF -DOV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target ombrial_vorla fb_floor >/dev/null

work=$(mktemp -d /tmp/ov-list-bench.XXXXXX)
chmod 755 "$work"  # the Firebird server (user firebird) reaches its root below it
srv=""
cleanup() {
  if [ -n "$srv" ]; then kill "$srv" 2>/dev/null || true; wait "$srv" 2>/dev/null || true; fi
  scripts/firebird-server stop "$work/fb" || true
  rm -rf "$work"
}
trap cleanup EXIT

# --- Database: schema, a login, 100 municipality rows (50 match the filter)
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

url="http://127.0.0.1:$port/api/v2/ombrial/vorla/kov_prefeitura/?preNome=CONTAINING(%27Distrito%27)&orderBy=preCodigo"
headers=(-H "Authorization: Bearer $token" -H "WQ-Paginate: true" -H "offset: $rows_per_answer" -H "page: 1")
curl -s "${headers[@]}" "$url" | python3 -c '
import json, sys
d = json.load(sys.stdin)["data"]
assert len(d["modelArray"]) == 20 and d["paginacao"]["totalReg"] == "50", d.get("paginacao")
print("check: 20 rows per answer, 50 rows match the filter")'

# The statement the route runs for that request on Firebird 3.
cols="pre_codigo, pre_rua, pre_complemento, pre_bairro, pre_cidade, pre_estado, pre_cep, pre_telefone, pre_nome, \
pre_cnpj, pre_email, pre_fax, pre_web, pre_numero, pre_febraban, pre_slogan, pre_cmunicipio, nomeentidadeftp, \
pre_bancodms, pre_codigopredms, usuario, datamod, pre_orgao, pre_orgao_relatorio, credencial_dev_app_key, \
credencial_client_id, credencial_client_secret, credencial_basic_authorization, jucems_acesso_url, \
jucems_acesso_chave, jucems_acesso_senha, pre_whatsapp, sinter_client_id, sinter_client_secret, sinter_ambiente, \
sinter_url, sinter_ibge, sinter_auto_envio, sinter_exigencia_especie"
sql=" SELECT  first $rows_per_answer skip 0 COUNT(*) OVER() QTD_REGISTROS,  TMP.* FROM ( SELECT $cols FROM \
KOV_PREFEITURA    WHERE pre_nome COLLATE PT_BR CONTAINING('Distrito') ORDER BY pre_codigo ) TMP "

echo "== server: wrk -t$threads -c$threads -d${secs}s (Connection: close) GET list"
wrk -t"$threads" -c"$threads" -d"${secs}s" -H "Connection: close" "${headers[@]}" "$url" > "$work/wrk.txt" &
w=$!
sleep $((secs / 2))
rss=$(awk '/VmRSS/ {print int($2 / 1024)}' "/proc/$srv/status")
wait $w
cat "$work/wrk.txt"
hwm=$(awk '/VmHWM/ {print int($2 / 1024)}' "/proc/$srv/status")
rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk.txt")
non2xx=$(awk '/Non-2xx/ {print $NF}' "$work/wrk.txt")
[ -z "$non2xx" ] || { echo "list_bench: $non2xx answers were not 200" >&2; exit 1; }

echo "== floor: fb_floor --threads $threads --seconds $secs, same SELECT"
"$build/bench/fb_floor" --database "$db" --threads "$threads" --seconds "$secs" --sql "$sql" | tee "$work/floor.txt"
"$build/bench/fb_floor" --database "$db" --threads "$threads" --seconds "$secs" --sql "$sql" --layer |
  tee "$work/layer.txt"
qps=$(grep -o '[0-9]* queries/s' "$work/floor.txt" | awk '{print $1}')
lqps=$(grep -o '[0-9]* queries/s' "$work/layer.txt" | awk '{print $1}')

awk -v rps="$rps" -v qps="$qps" -v lqps="$lqps" -v n="$rows_per_answer" -v rss="$rss" -v hwm="$hwm" 'BEGIN {
  printf "server: %.0f rows/s (%.0f answers/s)\n", rps * n, rps
  printf "floor:  %.0f rows/s (%.0f queries/s); through the layer: %.0f rows/s\n", qps * n, qps, lqps * n
  printf "server / floor: %.0f %% (target 70 %%); resident memory under load %d MB, peak %d MB (target < 100 MB)\n",
         100 * rps / qps, rss, hwm
}'
