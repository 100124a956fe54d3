#!/usr/bin/env bash
# Rows per second of the municipality list route - GET with a filter and
# paging, 20 rows per answer, as a token's user - under wrk, beside the
# Firebird floor (bench/fb_floor) of what the route runs: the page alone
# (FIRST/SKIP over the selection) and the count of its selection (its FROM
# and WHERE), each on the same number of threads, and the two one after the
# other (1 / (1/page + 1/count)); also the old page that counted its rows
# with a window, and the route's two statements through the server's
# database layer, without and with the read-only snapshot they share, all
# against a private Firebird server on loopback. With
# OV_BENCH_BEFORE_DIR naming the build folder of an earlier version, that
# server runs beside this one on the same database and wrk measures both in
# turn. Prints the figures, the server's share of the floor, its resident
# memory under load and the statements the database ran per request.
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

# The statements the route runs for that request: the page, then (the page
# is full) the count of the selection, both in one read-only snapshot.
cols="pre_codigo, pre_rua, pre_complemento, pre_bairro, pre_cidade, pre_estado, pre_cep, pre_telefone, pre_nome, \
pre_cnpj, pre_email, pre_fax, pre_web, pre_numero, pre_febraban, pre_slogan, pre_cmunicipio, nomeentidadeftp, \
pre_bancodms, pre_codigopredms, usuario, datamod, pre_orgao, pre_orgao_relatorio, credencial_dev_app_key, \
credencial_client_id, credencial_client_secret, credencial_basic_authorization, jucems_acesso_url, \
jucems_acesso_chave, jucems_acesso_senha, pre_whatsapp, sinter_client_id, sinter_client_secret, sinter_ambiente, \
sinter_url, sinter_ibge, sinter_auto_envio, sinter_exigencia_especie"
select=" SELECT $cols FROM KOV_PREFEITURA    WHERE pre_nome COLLATE PT_BR CONTAINING('Distrito') ORDER BY pre_codigo "
page_sql=" SELECT  first $rows_per_answer skip 0 TMP.* FROM ($select) TMP "
count_sql="SELECT COUNT(*) QTD FROM KOV_PREFEITURA    WHERE pre_nome COLLATE PT_BR CONTAINING('Distrito')"
# What the route ran before: one statement, the page with a window count.
window_sql=" SELECT  first $rows_per_answer skip 0 COUNT(*) OVER() QTD_REGISTROS,  TMP.* FROM ($select) TMP "

bench_wrk_both "$url" "$secs" "$threads" -H "WQ-Paginate: true" -H "offset: $rows_per_answer" -H "page: 1"

floor() {  # name extra-args...
  local name=$1
  shift
  echo "== $name: fb_floor --threads $threads --seconds $secs $*"
  "$build/bench/fb_floor" --database "$db" --threads "$threads" --seconds "$secs" "$@" | tee "$work/$name.txt"
}
floor page --sql "$page_sql"
floor count --sql "$count_sql"
floor window --sql "$window_sql"
# Through the layer the filter's value is marked, as the route writes it.
mark() { printf '%s' "${1/\'Distrito\'/$'\x01'\'Distrito\'}"; }
floor layer --sql "$(mark "$page_sql")" --then "$(mark "$count_sql")" --layer
floor layer-snapshot --sql "$(mark "$page_sql")" --then "$(mark "$count_sql")" --layer --snapshot
# Queries per second from the count and the time taken.
q() { sed -n 's/.* \([0-9.]*\) s: \([0-9]*\) queries,.*/\2 \1/p' "$work/$1.txt" | awk '{printf "%.4f", $1 / $2}'; }

bench_statements_per_request 200 "${headers[@]}" "$url"
awk -v rps="$rps" -v brps="$before_rps" -v fp="$(q page)" -v fc="$(q count)" -v fw="$(q window)" \
  -v layer="$(q layer)" -v snap="$(q layer-snapshot)" -v n="$rows_per_answer" -v rss="$rss" -v hwm="$hwm" \
  -v load="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
  floor = 1 / (1 / fp + 1 / fc)
  printf "server: %.0f rows/s (%.0f answers/s)\n", rps * n, rps
  if (brps != "") printf "before: %.0f rows/s (%.0f answers/s); after / before %.2fx\n", brps * n, brps, rps / brps
  printf "floor:  page %.0f queries/s, count %.0f queries/s, one after the other %.0f/s (%.0f rows/s)\n", fp, fc,
         floor, floor * n
  printf "layer:  page then count %.0f/s (%.0f %% of the floor), in one snapshot %.0f/s (%.0f %%)\n", layer,
         100 * layer / floor, snap, 100 * snap / floor
  printf "old page with its window count: %.0f queries/s\n", fw
  printf "server / (page + count): %.0f %%; resident memory under load %d MB, peak %d MB; load average %s\n",
         100 * rps / floor, rss, hwm, load
}'
