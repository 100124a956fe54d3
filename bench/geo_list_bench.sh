#!/usr/bin/env bash
# Properties per second of the geo client's urban property list - GET
# ".../geo/imovel" paged by 50, as a token's user - under wrk, over 20,000
# properties of three units each (made here at run time), beside the Firebird
# floor (bench/fb_floor) of what a page runs, on the same number of threads:
# the page of the list select alone, the count of its selection (its FROM
# and WHERE) and the unit select of each listed property, so the floor's
# pages per second are 1 / (1/page + 1/count + 50/units); also the old page
# that counted with a window, and the route's statements through the
# server's database layer (page and count in their read-only snapshot).
# With OV_BENCH_BEFORE_DIR naming the build folder of an earlier version,
# that server runs beside this one on the same database and wrk measures
# both in turn. Prints the figures, the server's share of the floor, its
# resident memory under load and the statements the database ran per
# request.
#   bench/geo_list_bench.sh [seconds] [threads]
# Needs root (the Firebird server runs as user firebird).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
secs=${1:-30}
threads=${2:-$(nproc)}
per_page=50
properties=20000

# shellcheck source=bench/bench_common.sh
source bench/bench_common.sh
bench_build
bench_start

# --- 20,000 urban properties of 200 taxpayers, each with its land row, three
# units and a detail document of about 300 characters.
isql-fb -q -b -ch UTF8 "$db" >/dev/null <<SQL
INSERT INTO KOV_DISTRITO (DIS_CODIGO, DIS_DESCRICAO) VALUES (1, 'Sede');
INSERT INTO KOV_SETOR (DIS_CODIGO, SET_CODIGO, SET_DESCRICAO) VALUES (1, 1, 'Setor Central');
INSERT INTO KOV_BAIRRO (BAI_CODIGO, BAI_DESCRICAO) VALUES (1, 'Centro');
INSERT INTO KOV_LOGRADOURO (LOG_CODIGO, LOG_DESCRICAO, BAI_CODIGO) VALUES (1, 'Rua dos Ipês', 1);
INSERT INTO SRV_TIPO_LOGRADOURO (ID, DESCRICAO) VALUES (1, 'Rua');
INSERT INTO KOV_LOTEAMENTO (ID, BAI_CODIGO, NOME) VALUES (1, 1, 'Residencial das Flores');
INSERT INTO KOV_TIPOS_UTILIZACAO_IMOVEL (TUI_CODIGO, TUI_TIPO, TUI_DESCRICAO) VALUES (1, 'R', 'Residencial');
INSERT INTO KOV_CONDOMINIO (COND_CODIGO, COND_DESCRICAO) VALUES (1, 'Edifício Aurora');
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE I INTEGER = 1;
BEGIN
  WHILE (I <= 200) DO
  BEGIN
    INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, JUR_FANTASIA, COB_PESSOA, FIS_CPF, JUR_CNPJ, LOG_CODIGO,
                                   COB_NUM, BAI_CODIGO)
    VALUES (:I, 'Contribuinte ' || :I, IIF(MOD(:I, 2) = 0, 'Fantasia ' || :I, NULL), IIF(MOD(:I, 2) = 1, 1, 2),
            '000.000.001-91', '00.000.000/0001-91', 1, :I, 1);
    I = I + 1;
  END
  I = 1;
  WHILE (I <= $properties) DO
  BEGIN
    INSERT INTO KOV_IMOVEL (IMO_CODIGO, IMO_INSCRICAO, IMO_STATUS, DIS_CODIGO, SET_CODIGO, IMO_QUADRA, IMO_LOTE,
                            IMO_UNIDADE, LOG_CODIGO, IMO_TIPO_LOGRADOURO, IMO_NUMERO, IMO_COMPLEMENTO, BAI_CODIGO,
                            ID_LOTEAMENTO, COND_CODIGO, IMO_ALIQUOTA, COB_CODIGO, TUI_CODIGO, IMO_AREA_CONSTRUCAO,
                            CODIGO_EXTERNO, CTMGEO_DETALHE, DATAMOD, DATA_SYNC)
    VALUES (:I, '01.01.' || :I, 'A', 1, 1, MOD(:I, 90), :I, 1, 1, 1, :I, 'Casa', 1, 1, 1, 1.5, MOD(:I, 200) + 1, 1,
            120.5, 'EXT' || :I,
            '{"zona":"Z' || MOD(:I, 9) || '","sublote":"' || :I || '","secao":"2","lado":"E",'
            || '"informacaoComplementar":"Esquina com a Avenida Brasil, portao azul","apto":null,"bloco":null,'
            || '"garagem":"S","testadaSecundaria":12.5,"areaUnidade":80.25,"numeroUnidades":3,'
            || '"pavimentacao":"1","descricaoPavimentacao":"Asfalto","redeEsgoto":"1","descricaoRede":"Sim",'
            || '"situacao":"2","descricaoSituacao":"Meio de quadra"}',
            CURRENT_DATE, CURRENT_DATE);
    INSERT INTO KOV_TERRENO (IMO_CODIGO, TER_AREA, TER_TRIBUTADO, TER_ESQUERDO, TER_DIREITO)
    VALUES (:I, 360, 12, 30, 30.5);
    INSERT INTO KOV_PREDIO (IMO_CODIGO, PRD_UNIDADE, PRD_AREA, PRD_ANOCONSTRUCAO, USUARIO, DATAMOD)
    VALUES (:I, 1, 60.1234, 2001, 1, CURRENT_DATE);
    INSERT INTO KOV_PREDIO (IMO_CODIGO, PRD_UNIDADE, PRD_AREA, PRD_ANOCONSTRUCAO, USUARIO, DATAMOD)
    VALUES (:I, 2, 45.5, 2010, 1, CURRENT_DATE);
    INSERT INTO KOV_PREDIO (IMO_CODIGO, PRD_UNIDADE, PRD_AREA, PRD_ANOCONSTRUCAO, USUARIO, DATAMOD)
    VALUES (:I, 3, 14.9, 2020, 1, CURRENT_DATE);
    I = I + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL

url="http://127.0.0.1:$port/api/v2/ombrial/vorla/geo/imovel"
headers=(-H "Authorization: Bearer $token" -H "WQ-Paginate: true" -H "offset: $per_page" -H "page: 1")
curl -s "${headers[@]}" "$url" | python3 -c '
import json, sys
a = json.load(sys.stdin)
d = a["data"]
assert len(d) == 50 and int(a["paginacao"]["totalReg"]) == 20000, a.get("paginacao")
assert all(len(p["unidades"]) == 3 and p["dadosAdicionais"]["lado"] == "E" for p in d)
print("check: 50 properties per answer, three units each, 20000 in all")'

# The statements the route runs for that request: the page of the list
# select, the count of its selection (both in one read-only snapshot), then
# the units of each listed property.
inner="SELECT \
   I.IMO_CODIGO AS IMO_CODIGO,    I.IMO_INSCRICAO AS IMO_INSCRICAO,    I.DIS_CODIGO AS DIS_CODIGO, \
   D.DIS_DESCRICAO AS DISTRITO,    I.SET_CODIGO AS SET_CODIGO,    S.SET_DESCRICAO AS SETOR, \
   I.IMO_QUADRA AS IMO_QUADRA,    I.IMO_LOTE AS IMO_LOTE,    I.IMO_UNIDADE AS IMO_UNIDADE, \
   I.LOG_CODIGO AS LOG_CODIGO,    L.LOG_DESCRICAO AS NOME_LOGRADOURO, \
   I.IMO_TIPO_LOGRADOURO AS IMO_TIPO_LOGRADOURO,    TL.DESCRICAO AS TIPO_LOGRADOURO, \
   I.IMO_NUMERO AS IMO_NUMERO,    I.IMO_COMPLEMENTO AS IMO_COMPLEMENTO,    I.BAI_CODIGO AS BAI_CODIGO, \
   B.BAI_DESCRICAO AS NOME_BAIRRO,    I.ID_LOTEAMENTO AS ID_LOTEAMENTO,    LT.NOME AS NOME_LOTEAMENTO, \
   I.COND_CODIGO AS COND_CODIGO,    CD.COND_DESCRICAO AS NOME_EDIFICIO,    I.IMO_ALIQUOTA AS IMO_ALIQUOTA, \
   C.COB_CODIGO AS COB_CODIGO, \
   IIF(COALESCE(C.JUR_FANTASIA, '') = '', C.COB_NOME, C.JUR_FANTASIA) AS NOME_RAZAO_SOCIAL, \
   IIF(C.COB_PESSOA = 1,'PF' , 'PJ') TIPO_CONTRIBUINTE, \
   IIF(C.COB_PESSOA = 1, C.FIS_CPF, C.JUR_CNPJ) AS DOCUMENTO, \
   C.LOG_CODIGO AS CODIGO_LOGRADOURO_PROPRIETARIO,    C.COB_NUM AS NUMERO_LOGRADOURO_PROPRIETARIO, \
   C.BAI_CODIGO AS CODIGO_BAIRRO_PROPRIETARIO,    T.TER_TRIBUTADO AS TESTADA_PRINCIPAL, \
   IIF(COALESCE(T.TER_ESQUERDO, 0.00) > COALESCE(T.TER_DIREITO, 0.00), \
       COALESCE(T.TER_ESQUERDO, 0.00), COALESCE(T.TER_DIREITO, 0.00)) AS PROFUNDIDADE, \
   T.TER_AREA AS AREA_TERRENO,    I.IMO_AREA_CONSTRUCAO AS IMO_AREA_CONSTRUCAO,    TU.TUI_TIPO AS UTILIZACAO, \
   TU.TUI_DESCRICAO AS DESCRICAO_UTILIZACAO, \
   CAST(I.CTMGEO_DETALHE AS VARCHAR(32765)) AS CTMGEO_DETALHE,    I.CODIGO_EXTERNO AS CODIGO_EXTERNO, \
   I.SINTER_CIB AS SINTER_CIB,    I.SINTER_STATUS AS SINTER_STATUS,    I.SINTER_ENVIADO_EM AS SINTER_ENVIADO_EM, \
   I.IMO_STATUS,    I.IMO_DATA_CADASTRO,    I.DATA_SYNC,    I.DATAMOD  FROM KOV_IMOVEL I \
   LEFT JOIN KOV_CONTRIBUINTES C ON (I.COB_CODIGO = C.COB_CODIGO) \
   LEFT JOIN KOV_DISTRITO D ON (I.DIS_CODIGO = D.DIS_CODIGO) \
   LEFT JOIN KOV_SETOR S ON (D.DIS_CODIGO = S.DIS_CODIGO AND I.SET_CODIGO = S.SET_CODIGO) \
   LEFT JOIN KOV_LOGRADOURO L ON (I.LOG_CODIGO = L.LOG_CODIGO) \
   LEFT JOIN KOV_BAIRRO B ON (I.BAI_CODIGO = B.BAI_CODIGO) \
   LEFT JOIN KOV_TERRENO T ON (I.IMO_CODIGO = T.IMO_CODIGO) \
   LEFT JOIN SRV_TIPO_LOGRADOURO TL ON (TL.ID = I.IMO_TIPO_LOGRADOURO) \
   LEFT JOIN KOV_LOTEAMENTO LT ON (LT.ID = I.ID_LOTEAMENTO) \
   LEFT JOIN KOV_TIPOS_UTILIZACAO_IMOVEL TU ON (TU.TUI_CODIGO = I.TUI_CODIGO) \
   LEFT JOIN KOV_CONDOMINIO CD ON (CD.COND_CODIGO = I.COND_CODIGO))  WHERE 1=1 "
page_sql=" SELECT  first $per_page skip 0 TMP.* FROM ( SELECT * FROM($inner ) TMP "
count_sql="SELECT COUNT(*) QTD FROM($inner"
# What a page ran before: the list select with a window count.
window_sql=" SELECT  first $per_page skip 0 COUNT(*) OVER() QTD_REGISTROS,  TMP.* FROM ( SELECT * FROM($inner ) TMP "
unit_sql="SELECT      IMO_CODIGO,      PRD_UNIDADE,      CAST(PRD_AREA AS NUMERIC(18,2)) AS PRD_AREA, \
     PRD_ANOCONSTRUCAO,      USUARIO,      DATAMOD,      DTCONSTRUCAO_INICIO,      DTCONSTRUCAO_FINAL \
  FROM KOV_PREDIO  WHERE IMO_CODIGO = {key}"

# A page takes seconds under load: wrk must not give up on it and send more.
bench_wrk_both "$url" "$secs" "$threads" -H "WQ-Paginate: true" -H "offset: $per_page" -H "page: 1"

floor() {  # what name extra-args...
  local what=$1 name=$2
  shift 2
  echo "== $what, $name: fb_floor --threads $threads --seconds $secs $*"
  "$build/bench/fb_floor" --database "$db" --threads "$threads" --seconds "$secs" "$@" | tee "$work/$what-$name.txt"
}
floor floor page --sql "$page_sql"
floor floor count --sql "$count_sql"
floor floor units --sql "$unit_sql" --key-range "$properties"
floor floor window --sql "$window_sql"
floor layer list --sql "$page_sql" --then "$count_sql" --layer --snapshot
floor layer units --sql "$unit_sql" --key-range "$properties" --layer
# Queries per second from the count and the time taken (the rounded rate is too coarse for the list).
q() { sed -n 's/.* \([0-9.]*\) s: \([0-9]*\) queries,.*/\2 \1/p' "$work/$1.txt" | awk '{printf "%.4f", $1 / $2}'; }

bench_statements_per_request 5 "${headers[@]}" "$url"
awk -v rps="$rps" -v brps="$before_rps" -v fp="$(q floor-page)" -v fc="$(q floor-count)" -v fu="$(q floor-units)" \
  -v fw="$(q floor-window)" -v ll="$(q layer-list)" -v lu="$(q layer-units)" \
  -v n="$per_page" -v rss="$rss" -v hwm="$hwm" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
  floor = 1 / (1 / fp + 1 / fc + n / fu)
  layer = 1 / (1 / ll + n / lu)
  printf "server: %.2f pages/s (%.0f properties/s)\n", rps, rps * n
  if (brps != "") printf "before: %.2f pages/s (%.0f properties/s); after / before %.2fx (target 3x)\n", brps, brps * n,
                         rps / brps
  printf "floor:  %.2f pages/s (page %.1f/s, count %.2f/s, units %.0f/s)\n", floor, fp, fc, fu
  printf "layer:  %.2f pages/s (page and count in one snapshot %.2f/s, units %.0f/s), %.0f %% of the floor\n", layer,
         ll, lu, 100 * layer / floor
  printf "old page with its window count: %.2f/s, so the old floor %.2f pages/s\n", fw, 1 / (1 / fw + n / fu)
  printf "server / floor: %.0f %%; resident memory under load %d MB, peak %d MB; load average %s\n",
         100 * rps / floor, rss, hwm, load
}'
