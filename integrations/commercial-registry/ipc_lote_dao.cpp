/*
 * Builds and runs the SQL that lists, saves and deletes accounting lots, their items and their
 * detail lines. Each listing composes a parenthesised SELECT for the context year; the listar
 * template adds paging and the request's filter, fills the models and returns nullptr when no row
 * matches. The lot listing first asks the accounting server what it has accounted and turns the
 * answer into a NOT condition. Writers run one UPDATE OR INSERT and copy the returned keys into
 * the caller's model. Deletes by lot share the condition of TIpcLoteIdentidade, and the clean-up
 * of orphan details must run after the items of a save are written.
 */
#include "integrations/commercial-registry/ipc_lote_dao.h"

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "api/tax-registry/base_dao.h"
#include "foundation/answers/request_context.h"
#include "foundation/models/filter_language.h"
#include "foundation/models/paging.h"
#include "foundation/models/row_filling.h"
#include "foundation/peers/send_request.h"
#include "foundation/text/sql_literals.h"
#include "platform/core/concat.h"
#include "server/lib_call_horse.h"

namespace ov {
namespace {

// The accounting server: the sibling of suite system 1.
constexpr int32_t kIdSistemaContabil = 1;
// The query string names cdlote and tplote, the two columns getExclusao reads from the answer, so
// both places have to change together.
constexpr const char* kEndPointContabilizados = "/api/v1/ombrial/contabil/ipc/lote/tributos/?[r0]=cdlote&[r1]=tplote";

std::string num(int64_t n) { return std::to_string(n); }

// The value rules of the writers.
std::string codigo(int32_t v) { return TLibFunctions::IntToFBValue(v, true); }
// Zero and negative values become NULL. This also undoes the -9999 that getIpcItem shows for an
// item without a current account: a client that sends the listed item back stores NULL, not -9999.
std::string nuloOuNumero(int32_t v) { return v <= 0 ? "null" : num(v); }
std::string valor(double v) { return TLibFunctions::CurToFBCur(v); }
std::string data(const std::string& v) { return TLibFunctions::DateToFBDate(v, false, true); }
std::string texto(const std::string& v) { return TLibFunctions::StringToFBValue(v, ""); }
// A tax kind: 0 is a kind of its own; only "no kind" (the NULL sentinel or
// any other negative value) is written as NULL.
std::string tipoImposto(int32_t v) { return v < 0 ? "null" : num(v); }

// The CASE branches naming the tax kinds, each "<prefix>WHEN n THEN '<name>'".
std::string ramosImposto(const char* APrefixo) {
  std::string r;
  // The loop stops at the first code without a name, so the kinds have to be numbered from 0
  // without a gap; a kind after a gap would get no branch. The CASE expressions built from these
  // branches have no ELSE, so a code without a branch is listed with a NULL name.
  for (int32_t c = 0; NomeTipoImposto(c); ++c)
    r += std::string(APrefixo) + "WHEN " + num(c) + " THEN " + TLibFunctions::QuotedStr(NomeTipoImposto(c));
  return r;
}

// The listing pattern: the query wrapped in the paging header (counting the
// rows) and narrowed by the request's filter on the model's JSON keys; no
// list for no row.
template <class TList, class TModel>
std::shared_ptr<TList> listar(IConnection& AConnection, RequestRef Req, const std::string& AQuery) {
  // AQuery must bring its own parentheses, because it is placed after FROM as a derived table and
  // given the alias TMP.
  const TQueryFilter query = base_dao_detail::queryOf(Req);
  // The condition is applied to TMP, outside the inner query, so it can only refer to columns
  // which that query outputs. Renaming or dropping an alias in a listing's SELECT can therefore
  // break a filter on the matching model field.
  const std::string filter = TLibFunctionsDatabase::getFilter(TModel::classInfo(), &query, true);
  std::string from = " TMP.* FROM " + AQuery + " AS TMP ";
  if (!filter.empty()) from += " WHERE " + filter;
  // Declared outside the block because the rows are still read after the snapshot has ended.
  IDataSetPtr ds;
  {
    // The page and its count read one snapshot.
    std::optional<TReadSnapshot> snapshot;
    if (getPaginate(Req).Fpaginate) snapshot.emplace(AConnection);
    ds = AConnection.GetDataSet("SELECT " + TLibFunctionsDatabase::getpaginateHeader(Req, false, false) + from, true);
    // An empty result leaves before recordTotals, so no totals are recorded for it.
    if (ds->DataSet().IsEmpty()) return nullptr;
    // The count gets the same FROM and WHERE text as the page, so a change to the filter reaches
    // both. It has to stay inside this block, while the snapshot is still open.
    base_dao_detail::recordTotals(Req, ds->DataSet(), AConnection, " SELECT" + from);
  }
  TMemTable& rows = ds->DataSet();
  rows.First();
  std::vector<std::unique_ptr<TModel>> models;
  TDAOFunctions::FillArray(models, rows);
  auto list = std::make_shared<TList>();
  list->setModelArray(std::move(models));
  return list;
}

// A code answered by the accounting server: it reaches SQL only as an
// integer, so anything else is a malformed answer.
int32_t codigoContabil(const TMemTable& ALotes, const char* AColuna) {
  const Value& v = ALotes.FieldByName(AColuna);
  int64_t n = 0;
  bool ok = false;
  // Integers are taken as they are, and doubles and text only when they hold a whole number. Any
  // other kind, a null included, leaves ok false and ends in the exception below.
  switch (v.kind()) {
    case Value::Kind::Int:
    case Value::Kind::Int64: n = v.asInt64(); ok = true; break;
    case Value::Kind::Double: {
      const double d = *v.get<double>();
      // 12.0 passes and 12.5 does not. The bound of 1e10 comes before the cast because converting
      // a double too large for int64_t is undefined; it is wider than int32_t, so 3e9 passes here
      // and is refused by the range test below.
      ok = std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e10;
      if (ok) n = static_cast<int64_t>(d);
      break;
    }
    case Value::Kind::Text: ok = TLibFunctions::TryParseInt64(*v.get<std::string>(), n); break;
    default: break;
  }
  // The range is tested on the 64-bit value, since narrowing first could turn an oversized code
  // into the code of another lot.
  if (!ok || n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
    throw std::runtime_error(std::string("Resposta inválida do contábil: ") + AColuna + " não é um número inteiro.");
  return static_cast<int32_t>(n);
}

// Runs a delete; a failure is raised again as a plain failure.
bool excluir(IConnection& AConnection, const std::string& ASql) {
  try {
    // A delete that matches no row answers false; it is not an error.
    return AConnection.ExecuteSql(ASql) > 0;
  } catch (const std::exception& e) {
    throw std::runtime_error(e.what());
  }
}

}  // namespace

// Sends the request with the context's year, month and entity as headers and loads the answer into
// ARows. The parameters are built from the live request when there is one and otherwise from its
// stored copy, so the call also works where only the copy is left.
void TIpcConsultaContabil(const IConnectionPtr& AConnection, RequestRef Req, const std::string& AEndPoint,
                          TMemTable& ARows) {
  const TWqDadosCompetencia ctx = getDadosCompetencia(Req);
  TRecSendRequest params =
      Req.live() ? TLibCallHorse::makeParams(TTipoRequisicao::trGet, AEndPoint, "", AConnection, 0,
                                             kIdSistemaContabil, *Req.live())
                 : TLibCallHorse::makeParams(TTipoRequisicao::trGet, AEndPoint, "", AConnection, 0,
                                             kIdSistemaContabil, *Req.copy());
  // The path used by the lot listing ends in a query string, where a slash added at the end would
  // become part of the last parameter's value.
  params.TerminarComBarra = false;
  params.TimeOut = 60000;
  params.getHeader().push_back("exercicio=" + num(ctx.Fexercicio));
  params.getHeader().push_back("competencia=" + num(ctx.Fcompetencia));
  params.getHeader().push_back("entidade=" + num(ctx.Fentidade));
  TLibFunctions::get(params, ARows);
}

// The text starts with a space and is appended directly after "WHERE". A tplote of 0 or less
// leaves the type out: lot 7 of system 4 in 2024 gives " CDLOTE=7 AND IDSISTEMA=4 AND ANO=2024",
// which reaches that code in every lot type. The column names carry no alias, so the text fits the
// lot, item and detail tables alike.
std::string TIpcLoteIdentidade::where() const {
  std::string w = " CDLOTE=" + num(cdlote) + " AND IDSISTEMA=" + num(idsistema) + " AND ANO=" + num(ano);
  if (tplote > 0) w += " AND TPLOTE=" + num(tplote);
  return w;
}

// ---------------------------------------------------------------- lots

std::string TIpcLoteDAO::getExclusao(TMemTable& ALotes) {
  // Gathers the accounted codes by lot type, since the same code can exist in more than one type.
  // The rows (12, 1), (15, 1), (12, 1) and (12, 3) give "*12;*15;" for type 1, nothing for type 2
  // and "*12;" for type 3, so lot 12 of type 2 stays in the listing.
  std::string porTipo[3];
  for (ALotes.First(); !ALotes.Eof(); ALotes.Next()) {
    // The star and the semicolon delimit the code, so the search for duplicates does not take 12
    // for a part of 112: "*12;" does not occur in "*112;".
    const std::string marca = concat("*", num(codigoContabil(ALotes, "cdlote")), ";");
    const int32_t tipo = codigoContabil(ALotes, "tplote");
    // A row of a type other than 1, 2 or 3 excludes nothing, though its code and type must still
    // be valid integers.
    for (int32_t k = 1; k <= 3; ++k)
      if (tipo == k && porTipo[k - 1].find(marca) == std::string::npos) porTipo[k - 1] += marca;
  }
  std::string exclusao;
  for (int32_t k = 1; k <= 3; ++k) {
    if (porTipo[k - 1].empty()) continue;
    std::string cond = TLibFunctionsDatabase::MakeFilter("IL.CDLOTE", porTipo[k - 1], false, false, false);
    // Opens a parenthesis after NOT so that the type test added below falls inside the negation.
    // With the type outside it, the condition would demand type k of every lot listed instead of
    // leaving out only the matching pairs. The search resumes 4 characters on, past the inserted
    // "NOT(", or it would find the same NOT again without end.
    for (size_t at = cond.find("NOT"); at != std::string::npos; at = cond.find("NOT", at + 4))
      cond.replace(at, 3, "NOT(");
    // The last parenthesis closes the "NOT(" opened above. Each type adds its own " and "
    // condition, so a lot must pass the conditions of all the types that have accounted codes.
    exclusao += " and " + cond + " AND  il.tplote = " + num(k) + "  )";
  }
  return exclusao;
}

// AExclusao is either empty or starts with " and ", so it can follow the year test directly. For
// years after 2023, a context month of 5 with AValida false keeps lots with an item credited in
// May, and with AValida true those with one credited from January to April; in month 1, AValida
// true therefore finds none. Only the month is compared, and an item without DTCREDITO never
// satisfies the test. CONTABILIZADO is the constant 'N' because accounted lots are removed by
// AExclusao.
std::string TIpcLoteDAO::getSqlLote(int32_t AAno, int32_t AMes, int32_t AEntidade, const std::string& AExclusao,
                                    bool AValida) {
  std::string sql = std::string(" ( ") + " SELECT " + " IL.CDLOTE " + " , IL.IDSISTEMA " + " , IL.ANO " +
                    " , IL.TPLOTE " + " , " + num(AEntidade) + " ENT_CODIGO " + " , 'N' CONTABILIZADO " +
                    " , IL.DTINICIO " + " , IL.DTFIM " + " , IL.VLTOTAL " + " , IL.QTDTOTAL " + " , IL.SITUACAO " +
                    " , IL.USUARIO " + " , IL.DATAMOD " + " , (IL.CDLOTE || IL.IDSISTEMA || IL.ANO || IL.TPLOTE) CHAVE " +
                    " , CASE IL.TPLOTE " + " WHEN 1 THEN " + " 'L' " + " WHEN 2 THEN " + " 'C' " + " WHEN 3 THEN " +
                    " 'B' " + " ELSE 'X' " + " END TIPOLOTE " + " FROM IPC_LOTE IL " + " WHERE IL.SITUACAO = 1 " +
                    " AND IL.IDSISTEMA = 4 " + " AND IL.ANO = " + num(AAno) + AExclusao;
  // Lots of 2023 and earlier are listed without the period test.
  if (AAno > 2023)
    sql += std::string("             AND EXISTS(SELECT ") + "                              II.CDITEM " +
           "                          FROM IPC_ITEM II " + "                          WHERE IL.IDSISTEMA = II.IDSISTEMA " +
           "                            AND IL.ANO = II.ANO " + "                            AND IL.CDLOTE = II.CDLOTE " +
           "                            AND EXTRACT(MONTH FROM II.DTCREDITO) " + (AValida ? " < " : " = ") +
           num(AMes) + ") ";
  // The last parenthesis closes the one that opens the query; listar relies on the pair.
  sql += "   ORDER BY IL.CDLOTE, IL.ANO, IL.TPLOTE)";
  return sql;
}

std::shared_ptr<TIpcLoteArrayList> TIpcLoteDAO::getIpcLote(RequestRef Req, bool AValida) {
  const TWqDadosCompetencia ctx = getDadosCompetencia(Req);
  std::string exclusao;
  // The accounting server is asked before the local query runs. Its failure ends the listing,
  // because without the exclusion text the accounted lots would be listed as 'N', not accounted.
  try {
    TMemTable lotes;
    TIpcConsultaContabil(Fconnection, Req, kEndPointContabilizados, lotes);
    exclusao = getExclusao(lotes);
  } catch (const std::exception& e) {
    throw std::runtime_error(e.what());
  }
  return listar<TIpcLoteArrayList, TIpcLote>(
      *Fconnection, Req, getSqlLote(ctx.Fexercicio, ctx.Fcompetencia, ctx.Fentidade, exclusao, AValida));
}

// The year and the user come from the arguments and not from the lot, so a year set in the
// received model has no effect. MATCHING makes system, year, type and code the key: a stored lot
// with the same four values is overwritten in its other columns, otherwise a row is inserted.
// USUARIO and DATAMOD are renewed by every save.
std::string TIpcLoteDAO::getSqlAppendEdit(const TIpcLote& L, int32_t AAno, int32_t AUsuario) {
  return std::string(" UPDATE OR INSERT INTO IPC_LOTE ( ") + "     CDLOTE, " + "     IDSISTEMA, " + "     ANO, " +
         "     TPLOTE, " + "     DTINICIO, " + "     DTFIM, " + "     VLTOTAL, " + "     QTDTOTAL, " +
         "     SITUACAO, " + "     USUARIO, " + "     DATAMOD) " + " VALUES ( " + codigo(L.Fcdlote) + ", " +
         codigo(L.Fidsistema) + ", " + num(AAno) + ", " + codigo(L.Ftplote) + ", " + data(L.Fdtinicio) + ", " +
         data(L.Fdtfim) + ", " + valor(L.Fvltotal) + ", " + codigo(L.Fqtdtotal) + ", " + num(L.Fsituacao) + ", " +
         num(AUsuario) + ", " + "     CURRENT_DATE) " + " MATCHING ( " + "     CDLOTE, " + "     IDSISTEMA, " +
         "     ANO, " + "     TPLOTE) " + " RETURNING " + "     CDLOTE   ";
}

TIpcLote& TIpcLoteDAO::AppendEditRecord(TIpcLote& AIpcLote, TTipoAcaoGravar, RequestRef Req) {
  const TWqDadosCompetencia ctx = getDadosCompetencia(Req);
  // The write runs as a query because RETURNING answers a row. Its CDLOTE is copied into the
  // model, so the caller can put the items under the code the lot really received.
  auto ds = Fconnection->GetDataSet(getSqlAppendEdit(AIpcLote, ctx.Fexercicio, ctx.Fidusuario), true);
  TMemTable& rows = ds->DataSet();
  if (!rows.IsEmpty()) AIpcLote.Fcdlote = rows.FieldByName("CDLOTE").asInt();
  return AIpcLote;
}

bool TIpcLoteDAO::DeleteRecordById(const TIpcLoteIdentidade& ALote) {
  return excluir(*Fconnection, " DELETE FROM IPC_LOTE WHERE" + ALote.where());
}

// ---------------------------------------------------------------- items

std::shared_ptr<TIpcItemArrayList> TIpcItemDAO::getIpcItem(RequestRef Req) {
  // The tax name follows the origin kind when there is one and the item's own kind otherwise: with
  // CIPIMPOSTOORIGEM NULL and CIPIMPOSTO 2, the name is that of kind 2. A current account that is
  // NULL or 0 is listed as -9999.
  const TWqDadosCompetencia ctx = getDadosCompetencia(Req);
  const std::string sql =
      std::string(" ( ") + " SELECT " + " II.IDSISTEMA " + " , II.ANO " + " , II.TPLOTE " + " , II.CDLOTE " +
      " , II.CDITEM " + " , II.COMPETENCIA " + " , II.CIPIMPOSTO " + " , II.CDIMPOSTO " +
      " , COALESCE(II.VALORBASE, 0) AS VALORBASE " + " , COALESCE(II.VALORPARCELA, 0) AS VALORPARCELA " +
      " , II.NUMEROPARCELA " + " , II.TOTALPARCELA " + " , II.DTLANCAMENTO " + " , II.CONTRIBUINTE " +
      " , II.CPF_CNPJ " + " , II.CDRUBRICA " +
      " , IIF(COALESCE(II.CDCONTACORRENTE, 0) = 0, -9999, II.CDCONTACORRENTE) CDCONTACORRENTE " +
      " , II.CDENTIDADECONTABIL " + " , II.DTCREDITO " + " , II.OBSERVACAO " + " , II.ANOIMPOSTO " +
      " , II.CIPIMPOSTOORIGEM " + " , II.CDIMPOSTOORIGEM " + " , II.CDOUTROS " + " , II.PRINCIPAL " +
      " , II.IDCANCELAMENTO " + "     , CASE COALESCE(II.CIPIMPOSTOORIGEM, II.CIPIMPOSTO)" +
      ramosImposto("        ") + "        END AS IMPOSTO " + " FROM IPC_LOTE IL" +
      " JOIN IPC_ITEM II ON (IL.CDLOTE = II.CDLOTE " + " AND IL.IDSISTEMA = II.IDSISTEMA " +
      " AND IL.ANO = II.ANO " + " AND IL.TPLOTE = II.TPLOTE) " + " WHERE II.IDSISTEMA = 4 " + " AND II.ANO =  " +
      num(ctx.Fexercicio) + " AND IL.SITUACAO = 1" + ")";
  return listar<TIpcItemArrayList, TIpcItem>(*Fconnection, Req, sql);
}

std::shared_ptr<TIpcItemArrayList> TIpcItemDAO::getIpcItemLote(RequestRef Req) {
  // DISTINCT works because no item code or value is selected: ten items of a lot with the same
  // rubric, entity, tax kind and account come out as one row. Adding a column such as CDITEM would
  // bring the repeats back. The test CDCONTACORRENTE >= 0 also drops items whose account is NULL,
  // as a comparison with NULL is not true in SQL.
  const TWqDadosCompetencia ctx = getDadosCompetencia(Req);
  const std::string sql =
      std::string("( SELECT DISTINCT ") + " CASE II.CIPIMPOSTO " + ramosImposto(" ") + " END AS IMPOSTO , " +
      " II.CDRUBRICA, II.CDENTIDADECONTABIL, II.ANO, II.CIPIMPOSTO" + " , II.cdcontacorrente" + " , II.CDLOTE " +
      " , Ii.IDSISTEMA " + " , IL.TPLOTE" + " FROM IPC_LOTE IL" +
      " JOIN IPC_ITEM II ON (IL.CDLOTE = II.CDLOTE AND IL.IDSISTEMA = II.IDSISTEMA AND IL.ANO = II.ANO AND "
      "IL.TPLOTE = II.TPLOTE)" +
      " WHERE IL.TPLOTE = 3 AND IL.SITUACAO=1 AND IL.IDSISTEMA = 4  AND COALESCE(II.CDRUBRICA,0) <> 0 AND "
      "II.CDCONTACORRENTE >=0 " +
      " AND II.ANO =  " + num(ctx.Fexercicio) + " AND II.CDENTIDADECONTABIL =  " + num(ctx.Fentidade) +
      " AND IL.SITUACAO = 1)";
  return listar<TIpcItemArrayList, TIpcItem>(*Fconnection, Req, sql);
}

// Column list and values are matched by position only, so a new column must go into the same place
// in both. The year is the argument, while system, type and lot code come from the item; the
// caller has to set them to the lot's identity beforehand, or the item is stored under another
// lot.
std::string TIpcItemDAO::getSqlAppendEdit(const TIpcItem& I, int32_t AAno) {
  return std::string(" UPDATE OR INSERT INTO IPC_ITEM ( ") + " IDSISTEMA, " + " ANO, " + " TPLOTE, " + " CDLOTE, " +
         " CDITEM, " + " COMPETENCIA, " + " CIPIMPOSTO, " + " CDIMPOSTO, " + " ANOIMPOSTO, " + " VALORBASE, " +
         " VALORPARCELA, " + " NUMEROPARCELA, " + " TOTALPARCELA, " + " DTLANCAMENTO, " + " CONTRIBUINTE, " +
         " CPF_CNPJ, " + " CDRUBRICA, " + " CDCONTACORRENTE, " + " CDENTIDADECONTABIL, " + " DTCREDITO, " +
         " OBSERVACAO, " + " CIPIMPOSTOORIGEM, " + " CDIMPOSTOORIGEM, " + " CDOUTROS, " + " PRINCIPAL, " +
         " IDCANCELAMENTO) " + " VALUES ( " + " " + codigo(I.Fidsistema) + ", " + num(AAno) + ", " +
         codigo(I.Ftplote) + ", " + codigo(I.Fcdlote) + ", " + codigo(I.Fcditem) + ", " +
         nuloOuNumero(I.Fcompetencia) + "," + tipoImposto(I.Fcipimposto) + ", " + codigo(I.Fcdimposto) + ", " +
         nuloOuNumero(I.Fanoimposto) + "," + valor(I.Fvalorbase) + "," + valor(I.Fvalorparcela) + "," +
         codigo(I.Fnumeroparcela) + ", " + codigo(I.Ftotalparcela) + ", " + data(I.Fdtlancamento) + ", " +
         texto(I.Fcontribuinte) + ", " + texto(I.Fcpf_cnpj) + ", " + codigo(I.Fcdrubrica) + ", " +
         nuloOuNumero(I.Fcdcontacorrente) + "," + nuloOuNumero(I.Fcdentidadecontabil) + "," +
         data(I.Fdtcredito) + ", " + texto(I.Fobservacao) + ", " + nuloOuNumero(I.Fcipimpostoorigem) + "," +
         nuloOuNumero(I.Fcdimpostoorigem) + "," + nuloOuNumero(I.Fcdoutros) + "," + nuloOuNumero(I.Fprincipal) +
         "," + nuloOuNumero(I.Fidcancelamento) + ")" + " MATCHING ( " + " IDSISTEMA, " + " ANO, " + " TPLOTE, " +
         " CDLOTE, " + " CDITEM) " + " RETURNING " + "     CDLOTE,   " + "     CDITEM   ";
}

TIpcItem& TIpcItemDAO::AppendEditRecord(TIpcItem& AIpcItem, TTipoAcaoGravar, RequestRef Req) {
  const TWqDadosCompetencia ctx = getDadosCompetencia(Req);
  auto ds = Fconnection->GetDataSet(getSqlAppendEdit(AIpcItem, ctx.Fexercicio), true);
  TMemTable& rows = ds->DataSet();
  // Both codes are taken from the stored row, so details saved afterwards can refer to the item by
  // its final code.
  if (!rows.IsEmpty()) {
    AIpcItem.Fcdlote = rows.FieldByName("CDLOTE").asInt();
    AIpcItem.Fcditem = rows.FieldByName("CDITEM").asInt();
  }
  return AIpcItem;
}

bool TIpcItemDAO::DeleteRecordById(int32_t Aid) {
  return excluir(*Fconnection, " DELETE FROM IPC_ITEM WHERE CDITEM=" + num(Aid));
}

bool TIpcItemDAO::DeleteRecordByIdMaster(const TIpcLoteIdentidade& ALote) {
  return excluir(*Fconnection, " DELETE FROM IPC_ITEM WHERE" + ALote.where());
}

namespace {

// Count and sum of one lot's items; the Part's message replaces any failure.
Value verificaLote(IConnection& AConnection, int32_t Atplote, int32_t Acdlote, int32_t Aexe_ano,
                   const char* AColuna, const char* AErro) {
  try {
    // An aggregate without GROUP BY answers one row even when no item matches: the count is then
    // 0, and COALESCE turns the NULL sum into 0.
    auto ds = AConnection.GetDataSet(std::string(" SELECT count(cditem) QTDTOTAL, ") +
                                         " COALESCE(sum(VALORPARCELA),0) AS VLPARCELA " + " FROM IPC_ITEM " +
                                         " WHERE IDSISTEMA = 4  " + " AND ANO = " + num(Aexe_ano) +
                                         " AND TPLOTE = " + num(Atplote) + " AND CDLOTE = " + num(Acdlote),
                                     true);
    const TMemTable& rows = ds->DataSet();
    return rows.IsEmpty() ? Value(0) : rows.FieldByName(AColuna);
  } catch (const std::exception&) {
    throw std::runtime_error(AErro);
  }
}

}  // namespace

int32_t TIpcItemDAO::verificaLoteQTDTotal(int32_t Atplote, int32_t Acdlote, int32_t Aexe_ano) {
  return verificaLote(*Fconnection, Atplote, Acdlote, Aexe_ano, "QTDTOTAL", "Erro ao verificar a quantidade do lote")
      .asInt();
}

double TIpcItemDAO::verificaLoteTotal(int32_t Atplote, int32_t Acdlote, int32_t Aexe_ano) {
  return verificaLote(*Fconnection, Atplote, Acdlote, Aexe_ano, "VLPARCELA", "Erro ao verificar o total do lote")
      .asDouble();
}

// ---------------------------------------------------------------- details

std::shared_ptr<TIpcItemDetalheArrayList> TIpcItemDetalheDAO::getIpcItemDetalhe(RequestRef Req) {
  const TWqDadosCompetencia ctx = getDadosCompetencia(Req);
  // The inner joins on the full key hide details whose item or lot is not stored, and those of
  // lots not in state 1.
  const std::string sql =
      std::string(" (SELECT ") + " IE.IDSISTEMA " + " , IE.ANO " + " , IE.TPLOTE " + " , IE.CDLOTE " +
      " , IE.CDITEM " + " , IE.CDITEMDETALHE " + " , IE.CIPIMPOSTODETALHE " + " , IE.ANOIMPOSTODETALHE " +
      " , COALESCE(IE.VALORPARCELADETALHE, 0) VALORPARCELADETALHE " + "     , CASE IE.CIPIMPOSTODETALHE" +
      ramosImposto("        ") + "        END AS IMPOSTODETALHE " + " FROM IPC_LOTE IL " +
      " JOIN IPC_ITEM II ON (IL.CDLOTE = II.CDLOTE " + " AND IL.IDSISTEMA = II.IDSISTEMA " +
      " AND IL.ANO = II.ANO " + " AND IL.TPLOTE = II.TPLOTE) " + " JOIN IPC_ITEM_DETALHE IE ON (II.CDLOTE = IE.CDLOTE " +
      " AND II.IDSISTEMA = IE.IDSISTEMA " + " AND II.ANO = IE.ANO " + " AND II.TPLOTE = IE.TPLOTE " +
      " AND II.CDITEM = IE.CDITEM) " + " WHERE IE.IDSISTEMA = 4 " + " AND IL.SITUACAO = 1 " + " AND IE.ANO = " +
      num(ctx.Fexercicio) + ")";
  return listar<TIpcItemDetalheArrayList, TIpcItemDetalhe>(*Fconnection, Req, sql);
}

std::shared_ptr<TIpcItemDetalheArrayList> TIpcItemDetalheDAO::getIpcItemCompetencia(RequestRef Req) {
  const TWqDadosCompetencia ctx = getDadosCompetencia(Req);
  // COMPETENCIA holds a count here, not a month: items credited on 5 March, 20 March and 2 April
  // give 2. The year of the credit date is not looked at, so the same month of two years counts
  // once. "group by 2,3" refers to CDLOTE and TPLOTE by their place in the SELECT, so reordering
  // the columns changes the grouping. A lot without any credit date gives no row.
  const std::string sql =
      std::string("( SELECT count(distinct extract(month from ii.DTCREDITO))COMPETENCIA,ii.CDLOTE, ii.TPLOTE ") +
      " FROM IPC_ITEM II " + " where ii.ANO = " + num(ctx.Fexercicio) + " and ii.IDSISTEMA = 4  " +
      " and ii.DTCREDITO is not null " + " group by 2,3 " + " ) ";
  return listar<TIpcItemDetalheArrayList, TIpcItemDetalhe>(*Fconnection, Req, sql);
}

TIpcItemDetalhe& TIpcItemDetalheDAO::AppendEditRecord(TIpcItemDetalhe& D, TTipoAcaoGravar, RequestRef Req) {
  const TWqDadosCompetencia ctx = getDadosCompetencia(Req);
  // The system is written as the fixed 4 and the year comes from the context, whereas type, lot
  // and item codes are taken from the detail and must already be those of its stored item.
  // Otherwise the joins of getIpcItemDetalhe do not find it.
  const std::string sql =
      std::string(" UPDATE OR INSERT INTO IPC_ITEM_DETALHE ( ") + " IDSISTEMA, " + " ANO, " + " TPLOTE, " +
      " CDLOTE, " + " CDITEM, " + " CDITEMDETALHE, " + " CIPIMPOSTODETALHE, " + " ANOIMPOSTODETALHE, " +
      " VALORPARCELADETALHE) " + " VALUES ( " + " 4, " + num(ctx.Fexercicio) + ", " + codigo(D.Ftplote) + ", " +
      codigo(D.Fcdlote) + ", " + codigo(D.Fcditem) + ", " + codigo(D.Fcditemdetalhe) + ", " +
      tipoImposto(D.Fcipimpostodetalhe) + ", " + codigo(D.Fanoimpostodetalhe) + ", " +
      valor(D.Fvalorparceladetalhe) + ")" + " MATCHING ( " + " IDSISTEMA, " + " ANO, " + " TPLOTE, " + " CDLOTE, " +
      " CDITEM, " + " CDITEMDETALHE) " + " RETURNING " + "     CDLOTE,   " + "     CDITEMDETALHE,   " +
      "     CDITEM   ";
  auto ds = Fconnection->GetDataSet(sql, true);
  TMemTable& rows = ds->DataSet();
  if (!rows.IsEmpty()) {
    D.Fcdlote = rows.FieldByName("CDLOTE").asInt();
    D.Fcditemdetalhe = rows.FieldByName("CDITEMDETALHE").asInt();
    D.Fcditem = rows.FieldByName("CDITEM").asInt();
  }
  return D;
}

bool TIpcItemDetalheDAO::DeleteRecordById(const TIpcLoteIdentidade& ALote) {
  return excluir(*Fconnection, " DELETE FROM IPC_ITEM_DETALHE WHERE" + ALote.where());
}

bool TIpcItemDetalheDAO::DeleteRecordSemItem(const TIpcLoteIdentidade& ALote) {
  // Item and detail are compared on all five key columns, since an item code alone could match an
  // item of another lot. The alias IE lets the subquery refer to the detail row being tested. Run
  // between the delete of a lot's items and their rewriting, this would remove every detail of the
  // lot, so it belongs after the last item is saved.
  return excluir(*Fconnection, " DELETE FROM IPC_ITEM_DETALHE IE WHERE" + ALote.where() +
                                   " AND NOT EXISTS(SELECT 1 FROM IPC_ITEM II WHERE II.IDSISTEMA = IE.IDSISTEMA"
                                   " AND II.ANO = IE.ANO AND II.TPLOTE = IE.TPLOTE AND II.CDLOTE = IE.CDLOTE"
                                   " AND II.CDITEM = IE.CDITEM)");
}

}  // namespace ov
