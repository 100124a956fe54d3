#!/usr/bin/env bash
# Rows per second of the municipality list route - GET with a filter and
# paging, 20 rows per answer, as a token's user - under wrk, beside the
# Firebird floor (bench/fb_floor) running the same SELECT on the same number
# of threads and the same SELECT through the server's database layer, all
# against a private Firebird server on loopback. Prints the three figures,
# the server's share of the floor, its resident memory under load and the
# statements the database ran per request.
#   bench/list_bench.sh [seconds] [threads]
# Needs root (the Firebird server runs as user firebird).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
secs=${1:-10}
threads=${2:-$(nproc)}
rows_per_answer=20

# shellcheck source=bench/bench_common.sh
source bench/bench_common.sh
bench_build
bench_start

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

echo "== floor and layer: fb_floor --threads $threads --seconds $secs, same SELECT"
"$build/bench/fb_floor" --database "$db" --threads "$threads" --seconds "$secs" --sql "$sql" | tee "$work/floor.txt"
# Through the layer the filter's value is marked, as the route writes it.
marked_sql=${sql/\'Distrito\'/$'\x01'\'Distrito\'}
"$build/bench/fb_floor" --database "$db" --threads "$threads" --seconds "$secs" --sql "$marked_sql" --layer |
  tee "$work/layer.txt"
qps=$(grep -o '[0-9]* queries/s' "$work/floor.txt" | awk '{print $1}')
lqps=$(grep -o '[0-9]* queries/s' "$work/layer.txt" | awk '{print $1}')

bench_statements_per_request 200 "${headers[@]}" "$url"
awk -v rps="$rps" -v qps="$qps" -v lqps="$lqps" -v n="$rows_per_answer" -v rss="$rss" -v hwm="$hwm" 'BEGIN {
  printf "server: %.0f rows/s (%.0f answers/s)\n", rps * n, rps
  printf "layer:  %.0f rows/s (%.0f queries/s), %.0f %% of the floor\n", lqps * n, lqps, 100 * lqps / qps
  printf "floor:  %.0f rows/s (%.0f queries/s)\n", qps * n, qps
  printf "server / floor: %.0f %% (target 90 %%); resident memory under load %d MB, peak %d MB (target < 100 MB)\n",
         100 * rps / qps, rss, hwm
}'
