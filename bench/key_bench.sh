#!/usr/bin/env bash
# Answers per second of the municipality route asked for one row by key -
# GET ".../kov_prefeitura/?preCodigo=<random 1..100>", as a token's user -
# under wrk, beside the Firebird floor (bench/fb_floor: the same SELECT
# prepared once per thread, the key bound) and the same SELECT through the
# server's database layer (random keys written and marked as the filter
# does), all against a private Firebird server on loopback. Prints the three
# figures, the server's share of the floor, its resident memory under load
# and the statements the database ran per request.
# With OV_BENCH_BEFORE_DIR naming the build folder of an earlier version,
# that server runs beside this one on the same database, and the key route
# and the paged list route (20 rows of the 50 a filter matches) are then
# measured on both in turn, OV_BENCH_PAIRS (3) pairs each: the median of the
# pairs' after / before, against the target of 0.90, is what tells a fall
# on a noisy machine.
#   bench/key_bench.sh [seconds] [threads]
# Needs root (the Firebird server runs as user firebird).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
secs=${1:-10}
threads=${2:-$(nproc)}

# shellcheck source=bench/bench_common.sh
source bench/bench_common.sh
bench_build
bench_start

base="http://127.0.0.1:$port/api/v2/ombrial/vorla/kov_prefeitura/"
headers=(-H "Authorization: Bearer $token")
curl -s "${headers[@]}" "$base?preCodigo=7" | python3 -c '
import json, sys
d = json.load(sys.stdin)["data"]
assert len(d["modelArray"]) == 1 and d["modelArray"][0]["preCodigo"] == 7, d
print("check: one row per answer, the row asked for")'

# A random key per request.
cat > "$work/key.lua" <<'LUA'
math.randomseed(os.time())
request = function()
  return wrk.format("GET", wrk.path .. "?preCodigo=" .. math.random(1, 100))
end
LUA

# The statement the route runs for that request, with the key's place.
cols="pre_codigo, pre_rua, pre_complemento, pre_bairro, pre_cidade, pre_estado, pre_cep, pre_telefone, pre_nome, \
pre_cnpj, pre_email, pre_fax, pre_web, pre_numero, pre_febraban, pre_slogan, pre_cmunicipio, nomeentidadeftp, \
pre_bancodms, pre_codigopredms, usuario, datamod, pre_orgao, pre_orgao_relatorio, credencial_dev_app_key, \
credencial_client_id, credencial_client_secret, credencial_basic_authorization, jucems_acesso_url, \
jucems_acesso_chave, jucems_acesso_senha, pre_whatsapp, sinter_client_id, sinter_client_secret, sinter_ambiente, \
sinter_url, sinter_ibge, sinter_auto_envio, sinter_exigencia_especie"
sql=" SELECT  TMP.* FROM ( SELECT $cols FROM KOV_PREFEITURA    WHERE ( pre_codigo IN ({key})) ) TMP "

bench_wrk server "$srv" "$base" "$secs" "$threads" "${headers[@]}" -s "$work/key.lua"

# The HTTP exchange alone (new connection, no token, no database) on the same
# wrk run: with the layer's time per query it gives the ceiling a server with
# no other cost of its own would reach here.
echo "== HTTP alone: wrk -t$threads -c$threads -d${secs}s (Connection: close) GET /diag/memory"
hps=$(wrk -t"$threads" -c"$threads" -d"${secs}s" -H "Connection: close" "http://127.0.0.1:$port/diag/memory" |
  awk '/Requests\/sec/ {print $2}')

echo "== floor and layer: fb_floor --threads $threads --seconds $secs --key-range 100, same SELECT"
"$build/bench/fb_floor" --database "$db" --threads "$threads" --seconds "$secs" --sql "$sql" --key-range 100 |
  tee "$work/floor.txt"
"$build/bench/fb_floor" --database "$db" --threads "$threads" --seconds "$secs" --sql "$sql" --key-range 100 \
  --layer | tee "$work/layer.txt"
qps=$(grep -o '[0-9]* queries/s' "$work/floor.txt" | awk '{print $1}')
lqps=$(grep -o '[0-9]* queries/s' "$work/layer.txt" | awk '{print $1}')

bench_statements_per_request 200 "${headers[@]}" "$base?preCodigo=42"
awk -v rps="$rps" -v qps="$qps" -v lqps="$lqps" -v hps="$hps" -v rss="$rss" -v hwm="$hwm" 'BEGIN {
  printf "server: %.0f answers/s\n", rps
  printf "layer:  %.0f queries/s, %.0f %% of the floor\n", lqps, 100 * lqps / qps
  printf "floor:  %.0f queries/s\n", qps
  # Per connection an answer costs at least the HTTP exchange plus the query.
  ceiling = 1 / (1 / hps + 1 / lqps)
  printf "HTTP alone: %.0f answers/s; HTTP then the layer, one after the other: %.0f answers/s, %.0f %% of the floor\n",
         hps, ceiling, 100 * ceiling / qps
  printf "server / floor: %.0f %% (target 60 %%); resident memory under load %d MB, peak %d MB (target < 100 MB)\n",
         100 * rps / qps, rss, hwm
}'

if [ -n "$before_srv" ]; then
  pairs=${OV_BENCH_PAIRS:-3}
  bench_pairs "key route" "$pairs" "$base" "$secs" "$threads" -s "$work/key.lua"
  key_ratio=$pair_ratio
  bench_pairs "paged list" "$pairs" "$base?preNome=CONTAINING(%27Distrito%27)&orderBy=preCodigo" "$secs" "$threads" \
    -H "WQ-Paginate: true" -H "offset: 20" -H "page: 1"
  awk -v k="$key_ratio" -v l="$pair_ratio" 'BEGIN {
    printf "after / before (median of the pairs): key route %.2f, paged list %.2f; target 0.90 or more: %s\n", k, l,
           (k >= 0.9 && l >= 0.9 ? "met" : "NOT met")
  }'
fi
