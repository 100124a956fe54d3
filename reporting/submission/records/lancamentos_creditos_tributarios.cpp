/*
 * Builds, as text, the Firebird SQL that lists a period's tax credit records and that sets or
 * clears REMESSA_ID on their source tables; nothing is executed here. A branch fills fifteen
 * column expressions, lista pairs them with shared aliases, and ramos picks one branch or joins
 * them with UNION ALL. doGetSelectList wraps the result, adds the optional taxpayer check and
 * finally replaces the period markers. The marking statement reuses that selection, so a change to
 * a branch's filter also changes which rows are stamped. Since the branches take only rows whose
 * REMESSA_ID is null, stamping removes a row from later listings and cancelling brings it back.
 */
#include "reporting/submission/records/lancamentos_creditos_tributarios.h"

#include <array>
#include <stdexcept>

#include "foundation/answers/request_context.h"
#include "platform/core/concat.h"
#include "reporting/submission/entregues.h"
#include "reporting/submission/esfinge_periodo.h"

namespace ov {

using submission::skipValidation;
using submission::substituir;
using submission::TEsfingePeriodo;

namespace {

// The credit descriptions, one per branch (two for the transfer tax).
constexpr const char* kContribuicao = "CONTRIBUIÇÃO DE MELHORIA";
constexpr const char* kIptu = "IPTU";
constexpr const char* kItbiUrbano = "ITBI (URBANO)";
constexpr const char* kItbiRural = "ITBI RURAL";
constexpr const char* kIss = "ISS";
constexpr const char* kAlvara = "ALVARA";
constexpr const char* kOutros = "OUTROS IMPOSTO";
// The mixed case matters: the branch writes this literal into the record and tipoImpostoDoRegistro
// compares it byte for byte, so both must keep using the same constant.
constexpr const char* kDividaAtiva = "dívida ATIVA";

// Position is the contract: entry i names expression c[i] of each branch, counted from zero.
// Reordering needs the same change in comuns, in the branches and in iss, which singles out index
// 6 as the due date.
constexpr std::array<const char*, 15> kAliases = {
    "ANOLANCAMENTOCREDITO",         "ANOLANCAMENTOCREDITOORIGINAL", "ANOMESCOMPETENCIA",
    "CODIGOLANCAMENTOCREDITO",      "CODIGOLANCAMENTOORIGINAL",     "DATALANCAMENTO",
    "DATAVENCIMENTO",               "DETALHAMENTOTIPOCREDITO",      "NUMEROCPFRESPONSAVELOPERACAO",
    "NUMEROINSCRICAOIMOBILIARIA",   "NUMEROMATRICULACONTRIBUINTE",  "TIPOCREDITO",
    "TIPOOPERACAO",                 "VALORLANCAMENTOCREDITO",       "ESFINGE_SEQUENCIAL",
};

using Colunas = std::array<std::string, 15>;

// Apostrophes inside the text are not doubled, so pass only text without them, as the description
// constants are.
std::string quoted(const char* AText) {
  std::string s = "'";
  return s.append(AText).append("'");
}

// Both ends are included. A null date makes the test unknown, not true, so such a row enters only
// through another date joined to it by OR. The two markers stay in the text until doGetSelectList
// replaces them.
std::string noPeriodo(const std::string& ACol) {
  std::string s = ACol;
  return s.append(" BETWEEN :INICIO AND :FIM");
}

// Year and two-digit month of a date, as text.
std::string anoMes(const std::string& ADate) {
  // The month is padded so that the text has six characters: 5 March 2025 gives 202503, not 20253.
  std::string s = "EXTRACT(YEAR FROM ";
  return s.append(ADate).append(") || LPAD(EXTRACT(MONTH FROM ").append(ADate).append("), 2, '0')");
}

std::string paraTexto(const std::string& AExpr) {
  std::string s = "CAST(";
  return s.append(AExpr).append(" AS DM_VC00010)");
}

// The lot item's origin sequence for rubric type 1, its own for type 5, the
// assessment's when no item joins.
std::string codigo(const std::string& T) {
  // With no item joined, TIPO_RUBRICA is null, the IIF takes its second arm, which is null too,
  // and COALESCE falls through to the sequence of T.
  std::string s = "COALESCE(IIF(II.TIPO_RUBRICA = 1, II.ESFINGE_SEQUENCIAL_ORIGEM, II.ESFINGE_SEQUENCIAL), ";
  return s.append(T).append(".ESFINGE_SEQUENCIAL)");
}

std::string responsavel(const std::string& T) {
  // Used as a single value inside the select list, so the procedure may give at most one row per
  // user; more than one would make the whole statement fail.
  std::string s = "(SELECT CPF_VALIDO FROM SP_GET_CPF_RESPONSAVEL(";
  return s.append(T).append(".USUARIO))");
}

// Only a type 5 item brings its own amount. With a type 1 item, or no item at all, the comparison
// is not true and V is used. The result is text, so it must not be summed or compared as a number
// afterwards.
std::string valorComItem(const std::string& V) {
  std::string s = "CAST(IIF(II.TIPO_RUBRICA = 5, II.VALORPARCELA, ";
  return s.append(V).append(") AS DM_VC00020)");
}

std::string lista(const Colunas& c) {
  std::string s;
  for (size_t i = 0; i < c.size(); ++i) {
    // No separator before the first column, so the list can directly follow SELECT or SELECT
    // DISTINCT.
    if (i) s.append(", ");
    s.append(c[i]).append(" ").append(kAliases[i]);
  }
  return s;
}

// Columns 2, 4, 5, 9 and 15 are alike in every branch of main alias T.
Colunas comuns(const std::string& T) {
  // The other ten slots stay empty and each branch must fill them all. A forgotten one would leave
  // a bare alias in the select list, which SQL would read as a column name.
  Colunas c;
  c[1] = "NULL";
  c[3] = codigo(T);
  c[4] = concat(T, ".CODIGO_SISTEMA_ANTERIOR");
  c[8] = responsavel(T);
  c[14] = concat(T, ".ESFINGE_SEQUENCIAL");
  return c;
}

std::string itemDoLote(const std::string& T) {
  // One assessment can match a type 1 item and several type 5 items and then gives a row for each.
  // The TPLOTE and rubric conditions sit in the ON clause on purpose: in the WHERE they would drop
  // assessments that have no item.
  std::string s =
      " LEFT JOIN IPC_ITEM II ON (II.ESFINGE_SEQUENCIAL_ORIGEM = ";
  return s.append(T).append(".ESFINGE_SEQUENCIAL AND II.TPLOTE = 1 AND II.TIPO_RUBRICA IN (1, 5))");
}

// Needs the alias CTR already joined, since its columns are the procedure's arguments. The company
// number is preferred over the personal one. The condition 1 = 1 is there only because the join
// syntax asks for one; the arguments do the matching.
constexpr const char* kValidoJoinCtr =
    " LEFT JOIN SP_FI_IS_VALID_CPF_CNPJ(COALESCE(CTR.JUR_CNPJ, CTR.FIS_CPF), IIF(CTR.COB_PESSOA = 0, 2, 1)) VAL "
    "ON (1 = 1)";
// Starts with AND, so it goes after a complete WHERE condition, outside the parenthesised date
// tests. It also undoes the outer join: a row for which the procedure gives nothing has a null
// VALIDO and is dropped.
constexpr const char* kValidoClausula = " AND VAL.VALIDO = 'S'";

// The agreements that may hold the assessment: they serve only the WHERE
// (a credit of a debit agreement's or of a debt group's instalment).
std::string acordos(int c, const std::string& K, const std::string& Y, const std::string& ASubTipo = {}) {
  const std::string cs = std::to_string(c);
  std::string s = " LEFT JOIN KOV_ITENS_ACORDO SA ON (SA.CIP_IMPOSTO = ";
  s.append(cs).append(" AND ").append(K).append(" = SA.ITE_IMPOSTO_CODIGO AND ").append(Y);
  s.append(" = SA.ITE_IMPOSTO_ANO");
  if (!ASubTipo.empty()) s.append(" AND SA.ITE_IMPOSTOTIPOCODIGO = ").append(ASubTipo);
  s.append(") LEFT JOIN KOV_ACORDO_DEBITO_PARCELAS ADP ON (SA.ACR_CODIGO = ADP.ACR_CODIGO)");
  s.append(" LEFT JOIN KOV_DATIVA DAT ON (DAT.DAT_CODIMPOSTO = ").append(K).append(" AND DAT.DAT_ANO = ").append(Y);
  s.append(" AND DAT.CIP_IMPOSTO = ").append(cs);
  if (!ASubTipo.empty()) s.append(" AND DAT.DAT_CODTIPOIMPOSTO = ").append(ASubTipo);
  s.append(
      ") LEFT JOIN KOV_DATIVA_GRUPO_DATIVA DG ON (DG.DAT_CODIGO = DAT.DAT_CODIGO AND DG.DAT_ANO = DAT.DAT_ANO)"
      " LEFT JOIN KOV_DATIVA_GRUPO_PARCELAS DGP ON (DGP.GRU_CODIGO = DG.GRU_CODIGO)");
  return s;
}

// Begins with OR and must be appended inside the parentheses of the date tests; outside them it
// would let rows past the REMESSA_ID and amount filters. It relies on the aliases ADP and DGP that
// acordos joins.
const std::string kAcordosNoPeriodo =
    " OR ADP.ACP_DTCREDITO BETWEEN :INICIO AND :FIM OR DGP.GPA_DTCREDITO BETWEEN :INICIO AND :FIM";

// The credit type of other assessments and active debts by the first eight
// digits of the lot item's accounting code (P); first matching prefix wins.
// The digits come from one call per row through the join RN.
std::string tipoPorConta(const std::string& AImovel, const std::string& AItbi, const std::string& ASenao) {
  // The IIF is left open: each use below adds the value for a row that has a property and the
  // closing parenthesis.
  const std::string semImovel = concat("IIF(COALESCE(", AImovel, ",'')='','05',");
  const std::pair<const char*, std::string> prefixos[] = {
      {"1112500", concat(semImovel, "'01')")},
      {"1112530", concat(semImovel, AItbi, ")")},
      {"1114511", "'03'"},
      {"1114512", "'03'"},
      {"113", "'04'"},
      {"112", "'05'"},
      {"124", "'06'"},
      {"1699501", "'09'"},
      {"1699502", "'09'"},
      {"1699503", "'09'"},
      {"1699504", "'09'"},
      {"1911070", "'07'"},
      {"191", "'10'"},
  };
  std::string s = "CASE";
  // Order matters where one prefix contains another: 1911070 stands before 191, so 19110700 gives
  // '07' while 19119900 gives '10'. When no account was joined, RETORNA is null, no WHEN is true
  // and the ELSE value applies.
  for (const auto& [prefixo, tipo] : prefixos)
    s.append(" WHEN SUBSTRING(RN.RETORNA FROM 1 FOR 8) STARTING WITH '").append(prefixo).append("' THEN ").append(tipo);
  s.append(" ELSE ").append(ASenao).append(" END");
  return s;
}

// Reads RC, so it must be appended after the join of KOV_RUBRICA_CONTABIL. Being an outer join, it
// keeps rows whose item or account is absent.
constexpr const char* kContaDoItem = " LEFT JOIN RETORNA_NUMERO(RC.CODIGO_FORMATADO) RN ON (1 = 1)";

// ---------------------------------------------------------------- branches

std::string contribuicao(bool AValidar) {
  Colunas c = comuns("I");
  c[0] = "EXTRACT(YEAR FROM I.CTL_DTLANCAMENTO)";
  c[2] = anoMes("I.CTL_DTLANCAMENTO");
  c[5] = paraTexto("I.CTL_DTLANCAMENTO");
  c[6] = paraTexto("PCT.CIP_VENCIMENTOBASE");
  c[7] = quoted(kContribuicao);
  c[9] = "'01.' || IMO.IMO_CODIGO";
  c[10] = "IMO.COB_CODIGO";
  c[11] = "IIF(II.TIPO_RUBRICA = 5, 05, 04)";
  c[12] = "IIF(EXTRACT(YEAR FROM I.CTL_DTLANCAMENTO) < 2025, 2, 1)";
  // The operation type turns at 2025: an assessment of 2024 gives 2, one of 2025 gives 1. The
  // other branches down to outros use the same limit, but some take the year from the assessment's
  // key instead of its date.
  c[13] = valorComItem("I.CTL_IMPOSTO");
  std::string s = "SELECT DISTINCT ";
  s.append(lista(c));
  // These are inner joins, so an assessment without an instalment, property or taxpayer is not
  // listed, even when no validation was asked for.
  s.append(
      " FROM KOV_CT_LANCAMENTOS I"
      " JOIN KOV_CTL_PARCELAS PCT ON (PCT.CTM_CODIGO = I.CTM_CODIGO AND PCT.CTL_CODIGO = I.CTL_CODIGO)"
      " JOIN KOV_IMOVEL IMO ON (IMO.IMO_CODIGO = I.IMO_CODIGO)"
      " JOIN KOV_CONTRIBUINTES CTR ON (CTR.COB_CODIGO = IMO.COB_CODIGO)");
  s.append(itemDoLote("I"));
  if (AValidar) s.append(kValidoJoinCtr);
  // Any one of three dates in the period is enough: the assessment, the credit of an instalment or
  // the cancellation. The parentheses keep the OR chain from bypassing the REMESSA_ID and amount
  // tests, because AND binds tighter.
  s.append(" WHERE I.REMESSA_ID IS NULL AND (").append(noPeriodo("I.CTL_DTLANCAMENTO"));
  s.append(" OR ").append(noPeriodo("PCT.CTP_DTCREDITO")).append(" OR ").append(noPeriodo("I.CTL_DTCANCELAMENTO"));
  s.append(") AND I.CTL_VTOTAL > 0");
  if (AValidar) s.append(kValidoClausula);
  return s;
}

// One record per assessment and credit type: the smallest code and due date
// of its rows, and its amount summed once per assessment (rubric type 1 or
// no item) and once per type-5 item. The instalment and agreement joins
// repeat each of those, so the middle level folds rows by that identity
// first; summing distinct values instead would fold two equal items too.
std::string iptu(bool AValidar) {
  Colunas c = comuns("SIPTU");
  c[0] = "EXTRACT(YEAR FROM SIPTU.IPT_DTLANCAMENTO)";
  c[2] = anoMes("SIPTU.IPT_DTLANCAMENTO");
  c[5] = paraTexto("SIPTU.IPT_DTLANCAMENTO");
  c[6] = paraTexto("IPA.IPA_DTVENCIMENTO");
  c[7] = quoted(kIptu);
  c[9] = "'01.' || IMO.IMO_CODIGO";
  c[10] = "SIPTU.COB_CODIGO";
  c[11] = "IIF(II.TIPO_RUBRICA = 5, 05, 01)";
  c[12] = "IIF(SIPTU.IPT_ANO < 2025, 2, 1)";
  // Left numeric, without the text cast of valorComItem, because the outer levels take MAX and SUM
  // of it. The cast comes only after the sum.
  c[13] = "IIF(II.TIPO_RUBRICA = 5, II.VALORPARCELA, SIPTU.IPT_VIMPOSTO)";
  std::string inner = "SELECT ";
  // The sixteenth column tells type 5 items apart by their physical row key. It is null for other
  // rows, and GROUP BY treats nulls as equal, so those fold together. The middle level groups by
  // it but does not select it, which keeps the union at fifteen columns.
  inner.append(lista(c)).append(", IIF(II.TIPO_RUBRICA = 5, II.RDB$DB_KEY, NULL) PARCELA_SOMADA");
  inner.append(
      " FROM KOV_IPTU SIPTU"
      " JOIN KOV_IPTU_PARCELAS IPA ON (IPA.IPT_ANO = SIPTU.IPT_ANO AND IPA.IPT_CODIGO = SIPTU.IPT_CODIGO)"
      " JOIN KOV_IMOVEL IMO ON (IMO.IMO_CODIGO = SIPTU.IMO_CODIGO)"
      " JOIN KOV_CONTRIBUINTES CTR ON (CTR.COB_CODIGO = SIPTU.COB_CODIGO)");
  inner.append(itemDoLote("SIPTU"));
  if (AValidar) inner.append(kValidoJoinCtr);
  inner.append(acordos(1, "SIPTU.IPT_CODIGO", "SIPTU.IPT_ANO"));
  inner.append(" WHERE SIPTU.REMESSA_ID IS NULL AND (").append(noPeriodo("SIPTU.IPT_DTLANCAMENTO"));
  inner.append(" OR ").append(noPeriodo("IPA.IPA_DTCREDITO")).append(" OR ");
  inner.append(noPeriodo("SIPTU.IPT_DTCANCELAMENTO")).append(kAcordosNoPeriodo);
  inner.append(") AND SIPTU.IPT_VTOTAL > 0");
  if (AValidar) inner.append(kValidoClausula);

  // Lists the columns of the record except the code, the due date and the amount, which nivel
  // aggregates. A column selected plainly in nivel must also appear here, or Firebird rejects the
  // statement.
  constexpr const char* kGrupo =
      "ANOLANCAMENTOCREDITO, ANOLANCAMENTOCREDITOORIGINAL, ANOMESCOMPETENCIA, CODIGOLANCAMENTOORIGINAL, "
      "DATALANCAMENTO, DETALHAMENTOTIPOCREDITO, NUMEROCPFRESPONSAVELOPERACAO, NUMEROINSCRICAOIMOBILIARIA, "
      "NUMEROMATRICULACONTRIBUINTE, TIPOCREDITO, TIPOOPERACAO, ESFINGE_SEQUENCIAL";
  auto nivel = [&](const char* AValor, const std::string& AFrom, const char* AAlias, bool APorParcela) {
    std::string s =
        "SELECT ANOLANCAMENTOCREDITO, ANOLANCAMENTOCREDITOORIGINAL, ANOMESCOMPETENCIA, "
        "MIN(CODIGOLANCAMENTOCREDITO) CODIGOLANCAMENTOCREDITO, CODIGOLANCAMENTOORIGINAL, DATALANCAMENTO, "
        "MIN(DATAVENCIMENTO) DATAVENCIMENTO, DETALHAMENTOTIPOCREDITO, NUMEROCPFRESPONSAVELOPERACAO, "
        "NUMEROINSCRICAOIMOBILIARIA, NUMEROMATRICULACONTRIBUINTE, TIPOCREDITO, TIPOOPERACAO, ";
    s.append(AValor).append(" VALORLANCAMENTOCREDITO, ESFINGE_SEQUENCIAL FROM (").append(AFrom).append(") ");
    s.append(AAlias).append(" GROUP BY ").append(kGrupo);
    if (APorParcela) s.append(", PARCELA_SOMADA");
    return s;
  };
  // Example: an assessment of 100 with three instalments, one type 1 item and two type 5 items of
  // 30 gives nine rows. The inner MAX level folds them to 100, 30 and 30, and the outer SUM gives
  // 100 for credit type 1 and 60 for type 5. Summing the rows directly would give 300 and 180.
  std::string s = nivel("CAST(SUM(VALORLANCAMENTOCREDITO) AS DM_VC00020)",
                        nivel("MAX(VALORLANCAMENTOCREDITO)", inner, "IPTU_LINHAS", true), "IPTU_PARCELAS", false);
  // Tests the numeric sum, not the text. It is needed besides the IPT_VTOTAL filter, since an
  // assessment with a positive total can still have a zero tax or zero items.
  return s.append(" HAVING SUM(VALORLANCAMENTOCREDITO) > 0");
}

// Gives one of two disjoint selections over the same table: ITBI_TIPO 1 with urban properties, 0
// with rural ones. ramos joins both, so the kind as a whole is covered by two calls.
std::string itbi(bool AValidar, bool AUrbano) {
  Colunas c = comuns("SITBI");
  c[0] = "EXTRACT(YEAR FROM SITBI.ITBI_DATA)";
  c[2] = anoMes("SITBI.ITBI_DATA");
  c[5] = paraTexto("SITBI.ITBI_DATA");
  c[6] = c[5];
  c[7] = quoted(AUrbano ? kItbiUrbano : kItbiRural);
  c[9] = AUrbano ? "'01.' || IMO.IMO_CODIGO" : "'02.' || SITBI.IMR_CODIGO";
  c[10] = AUrbano ? "IMO.COB_CODIGO" : "IMR.COB_CODIGO";
  c[11] = AUrbano ? "IIF(II.TIPO_RUBRICA = 5, 05, 02)" : "IIF(II.TIPO_RUBRICA = 5, 05, 11)";
  c[12] = "IIF(SITBI.ITBI_ANO < 2025, 2, 1)";
  c[13] = valorComItem("SITBI.ITBI_VALOROP");
  std::string s = "SELECT DISTINCT ";
  s.append(lista(c));
  // The text stops in the middle of the join condition; each arm below supplies the type and the
  // closing parenthesis before its own property join.
  s.append(
      " FROM KOV_ITBI SITBI JOIN KOV_ITBI_PARCELAS ITPA ON (SITBI.ITBI_CODIGO = ITPA.ITBI_CODIGO AND "
      "SITBI.ITBI_ANO = ITPA.ITBI_ANO AND SITBI.ITBI_TIPO = ");
  if (AUrbano)
    s.append(
        "1) JOIN KOV_IMOVEL IMO ON (IMO.IMO_CODIGO = SITBI.IMO_CODIGO)"
        " JOIN KOV_CONTRIBUINTES CTR ON (CTR.COB_CODIGO = IMO.COB_CODIGO)");
  else
    s.append(
        "0) JOIN KOV_IMOVEL_RURAL IMR ON (IMR.IMR_CODIGO = SITBI.IMR_CODIGO)"
        " JOIN KOV_CONTRIBUINTES CTR ON (CTR.COB_CODIGO = IMR.COB_CODIGO)");
  s.append(itemDoLote("SITBI"));
  if (AValidar) s.append(kValidoJoinCtr);
  s.append(acordos(2, "SITBI.ITBI_CODIGO", "SITBI.ITBI_ANO"));
  s.append(" WHERE SITBI.REMESSA_ID IS NULL AND (").append(noPeriodo("SITBI.ITBI_DATA"));
  s.append(" OR ").append(noPeriodo("ITPA.ITPA_DTCREDITO")).append(" OR (");
  // A cancellation counts unless a transfer-tax debt without a property joins.
  s.append(noPeriodo("SITBI.ITBI_DTCANCELAMENTO"));
  // With no debt joined, CIP_IMPOSTO is null and becomes 0, so the last test is true and the
  // cancellation counts. The final two parentheses close this test and the group opened before the
  // cancellation date.
  s.append(" AND (DAT.CIP_IMPOSTO = 2 AND COALESCE(DAT.IMO_CODIGO, 0) > 0 OR COALESCE(DAT.CIP_IMPOSTO, 0) <> 2))");
  s.append(kAcordosNoPeriodo).append(") AND SITBI.ITBI_VTOTAL > 0");
  if (AValidar) s.append(kValidoClausula);
  return s;
}

// One record per distinct row, with the latest instalment due date. The
// reference month may lie in the year before the assessment's date.
std::string iss(bool AValidar) {
  // R is the reference year. For a date of 15 January 2025 with reference month 12 and no
  // reference year, 12 > 1 gives 2024. A null reference month makes the comparison unknown, so the
  // stored reference year is used, or else ISS_ANO.
  const std::string R =
      "IIF(SISS.ISS_MESREF > EXTRACT(MONTH FROM SISS.ISS_DATA) AND SISS.ISS_ANOREF IS NULL, "
      "EXTRACT(YEAR FROM SISS.ISS_DATA) - 1, COALESCE(SISS.ISS_ANOREF, SISS.ISS_ANO))";
  const std::string M = "COALESCE(SISS.ISS_MESREF, EXTRACT(MONTH FROM SISS.ISS_DATA))";
  // The first day of the reference month, written month/day/year, which is how Firebird reads
  // slashes: 12/01/2024 is 1 December 2024.
  const std::string F = concat("CAST(", M, " || '/01/' || ", R, " AS DM_DATE)");
  Colunas c = comuns("SISS");
  c[0] = R;
  c[2] = concat(R, " || LPAD(", M, ", 2, '0')");
  c[5] = paraTexto(F);
  // Not turned into text as in the other branches, so the outer MAX compares the column's own
  // values.
  c[6] = "ISPA.ISPA_DTVENCIMENTO";
  c[7] = quoted(kIss);
  c[9] = "NULL";
  c[10] = "SISS.COB_CODIGO";
  c[11] = "IIF(II.TIPO_RUBRICA = 5, 05, 03)";
  c[12] = concat("IIF(", R, " < 2025, 2, 1)");
  // The paid amount stands in when the assessed one is null, zero or negative. The WHERE makes the
  // same kind of choice with ISS_VTOTAL, so such an assessment is kept if something was paid.
  c[13] = valorComItem("IIF(COALESCE(SISS.ISS_VALOR, 0.00) <= 0.00, SISS.ISS_VALORPAGO, SISS.ISS_VALOR)");
  std::string inner = "SELECT DISTINCT ";
  inner.append(lista(c));
  inner.append(
      " FROM KOV_ISS SISS"
      " JOIN KOV_ISS_PARCELAS ISPA ON (ISPA.ISS_CODIGO = SISS.ISS_CODIGO AND ISPA.ISS_ANO = SISS.ISS_ANO)"
      " JOIN KOV_CONTRIBUINTES CTR ON (CTR.COB_CODIGO = SISS.COB_CODIGO)");
  inner.append(itemDoLote("SISS"));
  if (AValidar) inner.append(kValidoJoinCtr);
  inner.append(acordos(3, "SISS.ISS_CODIGO", "SISS.ISS_ANO"));
  // Both the first day of the reference month and, further down, ISS_DATA are tested. An
  // assessment dated January for the previous December therefore fits either month until it is
  // stamped.
  inner.append(" WHERE SISS.REMESSA_ID IS NULL AND (").append(noPeriodo(F));
  inner.append(" OR ").append(noPeriodo("ISPA.ISPA_DTCREDITO")).append(" OR ");
  inner.append(noPeriodo("SISS.ISS_DTCANCELAMENTO")).append(kAcordosNoPeriodo).append(" OR ");
  inner.append(noPeriodo("SISS.ISS_DATA"));
  inner.append(
      ") AND IIF(COALESCE(SISS.ISS_VTOTAL, 0.00) <= 0.00, SISS.ISS_VALORPAGO, SISS.ISS_VTOTAL) > 0");
  if (AValidar) inner.append(kValidoClausula);

  std::string s = "SELECT ";
  std::string grupo;
  for (size_t i = 0; i < kAliases.size(); ++i) {
    if (i) s.append(", ");
    // The due date is aggregated and must stay out of the GROUP BY list, or each instalment date
    // would remain a record of its own. Because of this skip, grupo places its commas by its own
    // emptiness, not by i.
    if (i == 6) {
      s.append("MAX(DATAVENCIMENTO) DATAVENCIMENTO");
      continue;
    }
    s.append(kAliases[i]);
    if (!grupo.empty()) grupo.append(", ");
    grupo.append(kAliases[i]);
  }
  return s.append(" FROM (").append(inner).append(") ISS_LINHAS GROUP BY ").append(grupo);
}

// Takes no validation flag, like outros and dividaAtiva. Their taxpayers are checked by the outer
// statement of doGetSelectList, through NUMEROMATRICULACONTRIBUINTE.
std::string alvara() {
  Colunas c = comuns("ALV");
  c[0] = "EXTRACT(YEAR FROM ALV.ALV_DTLANCAMENTO)";
  c[2] = anoMes("ALV.ALV_DTLANCAMENTO");
  c[5] = paraTexto("ALV.ALV_DTLANCAMENTO");
  // The lowest-numbered instalment with a positive total supplies the date for all rows of the
  // licence, so DISTINCT can fold its instalments. FIRST 1 keeps the subquery to a single value.
  c[6] = paraTexto(
      "(SELECT FIRST 1 P2.ALP_DTVENCIMENTO FROM KOV_ALVARA_PARCELAS P2 WHERE P2.ALV_CODIGO = P.ALV_CODIGO "
      "AND P2.ALV_ANO = P.ALV_ANO AND P2.ALP_VTOTAL > 0 ORDER BY P2.ALP_NUMERO)");
  c[7] = quoted(kAlvara);
  c[9] = "NULL";
  c[10] = "ALV.COB_CODIGO";
  c[11] = "IIF(II.TIPO_RUBRICA = 5, 05, 05)";
  c[12] = "IIF(ALV.ALV_ANO < 2025, 2, 1)";
  c[13] = "CAST(ALV.ALV_VALOR AS DM_VC00020)";
  std::string s = "SELECT DISTINCT ";
  s.append(lista(c));
  s.append(
      " FROM KOV_ALVARA_PARCELAS P"
      " JOIN KOV_ALVARA ALV ON (ALV.ALV_CODIGO = P.ALV_CODIGO AND P.ALV_ANO = ALV.ALV_ANO)");
  s.append(itemDoLote("ALV"));
  s.append(acordos(4, "ALV.ALV_CODIGO", "ALV.ALV_ANO"));
  s.append(" WHERE ALV.REMESSA_ID IS NULL AND (").append(noPeriodo("ALV.ALV_DTLANCAMENTO"));
  s.append(" OR ").append(noPeriodo("P.ALP_DTCREDITO")).append(" OR ").append(noPeriodo("ALV.ALV_DTCANCELAMENTO"));
  s.append(kAcordosNoPeriodo).append(") AND P.ALP_VTOTAL > 0");
  return s;
}

std::string outros() {
  // When the two years differ, the record is placed in January of CIP_ANO. With CIP_ANO 2024 and a
  // launch on 10 March 2025, the month is 202401 and the date 1 January 2024, while the due date
  // stays 10 March 2025.
  const std::string outroAno = "OLA.CIP_ANO <> EXTRACT(YEAR FROM OLA.OLA_DTLANCAMENTO)";
  Colunas c = comuns("OLA");
  c[0] = "OLA.CIP_ANO";
  c[2] = concat("IIF(", outroAno, ", OLA.CIP_ANO || '01', ", anoMes("OLA.OLA_DTLANCAMENTO"), ")");
  c[5] = paraTexto(concat("IIF(", outroAno, ", CAST('01/01/' || OLA.CIP_ANO AS DM_DATE), OLA.OLA_DTLANCAMENTO)"));
  c[6] = paraTexto("OLA.OLA_DTLANCAMENTO");
  c[7] = quoted(kOutros);
  c[9] = "'01.' || OLA.IMO_CODIGO";
  c[10] = "OLA.COB_CODIGO";
  c[11] = tipoPorConta("OLA.IMO_CODIGO", "'02'", "'08'");
  c[12] = "IIF(OLA.CIP_ANO < 2025 OR EXTRACT(YEAR FROM OLA.OLA_DTLANCAMENTO) < 2025, 2, 1)";
  c[13] = valorComItem("OLA.OLA_VALOR");
  std::string s = "SELECT DISTINCT ";
  s.append(lista(c));
  // The item is found by tax code, year, code and subtype, not by origin sequence as in
  // itemDoLote. Accounts are kept per year, so RC needs the year of the item's credit, or of its
  // launch when there is no credit date.
  s.append(
      " FROM KOV_OUT_LANC OLA"
      " JOIN KOV_OLA_PARCELAS OLP ON (OLP.CIP_ANO = OLA.CIP_ANO AND OLP.CIP_CODIGO = OLA.CIP_CODIGO AND "
      "OLP.OLA_CODIGO = OLA.OLA_CODIGO)"
      " LEFT JOIN IPC_ITEM II ON (II.TPLOTE = 1 AND II.CIPIMPOSTO = 5 AND II.ANOIMPOSTO = OLA.CIP_ANO AND "
      "II.CDIMPOSTO = OLA.OLA_CODIGO AND II.CDOUTROS = OLA.CIP_CODIGO AND II.TIPO_RUBRICA IN (1, 5))"
      " LEFT JOIN KOV_RUBRICA_CONTABIL RC ON (RC.CODIGO_REDUZIDO = II.CDRUBRICA AND "
      "RC.ANO = EXTRACT(YEAR FROM COALESCE(II.DTCREDITO, II.DTLANCAMENTO)) AND RC.ENTIDADE = 1)");
  s.append(kContaDoItem);
  s.append(acordos(5, "OLA.OLA_CODIGO", "OLA.CIP_ANO", "OLA.CIP_CODIGO"));
  s.append(" WHERE OLA.REMESSA_ID IS NULL AND (").append(noPeriodo("OLA.OLA_DTLANCAMENTO"));
  s.append(" OR ").append(noPeriodo("OLP.OLP_DTCREDITO")).append(" OR ").append(noPeriodo("OLA.OLA_DTCANCELAMENTO"));
  s.append(kAcordosNoPeriodo).append(") AND OLA.OLA_VTOTAL > 0");
  return s;
}

std::string dividaAtiva() {
  const std::string itbi = "IIF(SI.ITBI_TIPO = 1, '02', '11')";
  Colunas c = comuns("DAT");
  c[0] = "EXTRACT(YEAR FROM DAT.DAT_DTGERACAODIVIDA)";
  c[2] = anoMes("DAT.DAT_DTGERACAODIVIDA");
  c[5] = paraTexto("DAT.DAT_DTGERACAODIVIDA");
  c[6] = c[5];
  c[7] = quoted(kDividaAtiva);
  c[9] = "'01.' || DAT.IMO_CODIGO";
  c[10] = "DAT.COB_CODIGO";
  // The accounting prefix decides first; the debt's tax code is only the fallback. A transfer tax
  // debt gives '02' when its ITBI row has type 1, and '11' otherwise, including when no such row
  // is found.
  c[11] = tipoPorConta("DAT.IMO_CODIGO", itbi,
                       concat("CASE DAT.CIP_IMPOSTO WHEN 0 THEN '04' WHEN 1 THEN '01' WHEN 2 THEN ", itbi,
                              " WHEN 3 THEN '03' WHEN 4 THEN '05' ELSE '05' END"));
  c[12] = "IIF(EXTRACT(YEAR FROM DAT.DAT_DTGERACAODIVIDA) < 2025, 03, 03)";
  c[13] = valorComItem("DAT.DAT_VREAL");
  std::string s = "SELECT DISTINCT ";
  s.append(lista(c));
  // Items and cancellations are matched per instalment through DPA_NUMERO. Excluding cancellation
  // type 6 in the ON clause leaves the debt in the list and only withholds that cancellation date
  // from the period test.
  s.append(
      " FROM KOV_DATIVA DAT"
      " JOIN KOV_DATIVA_PARCELAS DPA ON (DAT.DAT_CODIGO = DPA.DAT_CODIGO AND DAT.DAT_ANO = DPA.DAT_ANO)"
      " LEFT JOIN IPC_ITEM II ON (II.TPLOTE = 1 AND II.CIPIMPOSTO = 6 AND II.ANOIMPOSTO = DPA.DAT_ANO AND "
      "II.CDIMPOSTO = DPA.DAT_CODIGO AND II.NUMEROPARCELA = DPA.DPA_NUMERO AND II.TIPO_RUBRICA IN (1, 5))"
      " LEFT JOIN KOV_DATIVA_CANCELADA STC ON (STC.DAT_ANO = DAT.DAT_ANO AND STC.DAT_CODIGO = DAT.DAT_CODIGO AND "
      "DPA.DPA_NUMERO = STC.DPA_NUMERO AND STC.DAT_TIPOCANCELAMENTO <> 6)"
      " LEFT JOIN KOV_ITBI SI ON (DAT.CIP_IMPOSTO = 2 AND SI.ITBI_ANO = DAT.DAT_ANO AND "
      "SI.ITBI_CODIGO = DAT.DAT_CODIMPOSTO)"
      " LEFT JOIN KOV_RUBRICA_CONTABIL RC ON (RC.CODIGO_REDUZIDO = II.CDRUBRICA AND "
      "RC.ANO = EXTRACT(YEAR FROM II.DTCREDITO) AND RC.ENTIDADE = 1)");
  s.append(kContaDoItem);
  // acordos cannot be used here, because DAT is already the main table. Note that DGP names a
  // different table than it does there; the group instalments are SDGP in this branch.
  s.append(
      " LEFT JOIN KOV_DATIVA_PARC_DETALHES_ACORDO DGP ON (DGP.DAT_CODIGO = DAT.DAT_CODIGO AND "
      "DGP.DAT_ANO = DAT.DAT_ANO)"
      " LEFT JOIN KOV_DATIVA_GRUPO_DATIVA DG ON (DG.DAT_CODIGO = DAT.DAT_CODIGO AND DG.DAT_ANO = DAT.DAT_ANO)"
      " LEFT JOIN KOV_DATIVA_GRUPO_PARCELAS SDGP ON (SDGP.GRU_CODIGO = DG.GRU_CODIGO)");
  s.append(" WHERE DAT.REMESSA_ID IS NULL AND (").append(noPeriodo("DAT.DAT_DT_GERACAO"));
  s.append(" OR ").append(noPeriodo("DPA.DPA_DTCREDITO")).append(" OR (").append(noPeriodo("STC.DAT_DTCANCELAMENTO"));
  // A cancelled instalment counts unless the debt is of property or transfer
  // tax and has no property.
  s.append(
      " AND (DAT.CIP_IMPOSTO IN (1, 2) AND COALESCE(DAT.IMO_CODIGO, 0) > 0 OR "
      "NOT COALESCE(DAT.CIP_IMPOSTO, 0) IN (1, 2))) OR ");
  s.append(noPeriodo("SDGP.GPA_DTGERACAO")).append(" OR ").append(noPeriodo("DGP.GPA_DTCREDITO"));
  s.append(") AND DAT.DAT_VREAL > 0");
  return s;
}

// tiAll leaves the switch and calls this function once per entry of kTiposImposto. That array must
// therefore never contain tiAll, or the recursion would not end. A new kind needs a case here and
// in tabela, and a description in tipoImpostoDoRegistro.
std::string ramos(TTipoImposto ATipo, bool AValidar) {
  switch (ATipo) {
    case tiContribuicao: return contribuicao(AValidar);
    case tiIPTU: return iptu(AValidar);
    case tiITBI: return itbi(AValidar, true).append(" UNION ALL ").append(itbi(AValidar, false));
    case tiISS: return iss(AValidar);
    case tiAlvara: return alvara();
    case tiOutros: return outros();
    case tiDividaAtiva: return dividaAtiva();
    case tiAll: break;
  }
  std::string s;
  for (TTipoImposto t : kTiposImposto) {
    if (!s.empty()) s.append(" UNION ALL ");
    s.append(ramos(t, AValidar));
  }
  return s;
}

// Gives null for tiAll, which has no single table. Appending null to a std::string is undefined,
// so the callers return before asking for it.
const char* tabela(TTipoImposto ATipo) {
  switch (ATipo) {
    case tiContribuicao: return "KOV_CT_LANCAMENTOS";
    case tiIPTU: return "KOV_IPTU";
    case tiITBI: return "KOV_ITBI";
    case tiISS: return "KOV_ISS";
    case tiAlvara: return "KOV_ALVARA";
    case tiOutros: return "KOV_OUT_LANC";
    case tiDividaAtiva: return "KOV_DATIVA";
    case tiAll: break;
  }
  return nullptr;
}

// Relies on tiContribuicao being the first enumerator and tiAll the last. It stops integers cast
// to the enumeration, which ramos would otherwise treat as tiAll.
void conferir(TTipoImposto ATipo) {
  if (ATipo < tiContribuicao || ATipo > tiAll) throw std::invalid_argument("Tipo de imposto inválido.");
}

}  // namespace

// Both transfer tax descriptions lead to one kind because they share a table. An unknown or
// altered description gives nullopt, which the caller must handle before choosing a table to mark.
std::optional<TTipoImposto> tipoImpostoDoRegistro(const TLancamentosCreditosTributariosModelClass& ARecord) {
  const std::string& d = ARecord.FdetalhamentoTipoCredito;
  if (d == kContribuicao) return tiContribuicao;
  if (d == kIptu) return tiIPTU;
  if (d == kItbiUrbano || d == kItbiRural) return tiITBI;
  if (d == kIss) return tiISS;
  if (d == kAlvara) return tiAlvara;
  if (d == kOutros) return tiOutros;
  if (d == kDividaAtiva) return tiDividaAtiva;
  return std::nullopt;
}

std::string TLancamentosCreditosTributariosDAOClass::doGetSelectList() { return doGetSelectList(tiAll); }

std::string TLancamentosCreditosTributariosDAOClass::doGetSelectList(TTipoImposto ATipoImpoposto) {
  conferir(ATipoImpoposto);
  const RequestRef req = getHashCode();
  const TEsfingePeriodo p = TEsfingePeriodo::ler(req);
  const bool validar = skipValidation(req);
  // A single kind returns just the code and the sequence, and doSetRemessaID depends on the
  // sequence being there.
  std::string sql = ATipoImpoposto == tiAll ? "SELECT LANC.* FROM ( "
                                            : "SELECT LANC.CODIGOLANCAMENTOCREDITO, LANC.ESFINGE_SEQUENCIAL FROM ( ";
  sql.append(ramos(ATipoImpoposto, validar)).append(" ) LANC");
  // The taxpayer of every record, whatever its branch, is checked only when
  // asked: without the check the join would change no row.
  if (validar)
    sql.append(" LEFT JOIN KOV_CONTRIBUINTES CTR ON (LANC.NUMEROMATRICULACONTRIBUINTE = CTR.COB_CODIGO)")
        .append(kValidoJoinCtr)
        .append(" WHERE VAL.VALIDO = 'S'");
  // Replaced last, on the finished text, because the markers recur in the date tests of each
  // branch.
  sql = substituir(std::move(sql), ":ANO", p.anoTexto());
  sql = substituir(std::move(sql), ":MES", p.mesTexto());
  sql = substituir(std::move(sql), ":INICIO", p.primeiroDia());
  return substituir(std::move(sql), ":FIM", p.ultimoDia());
}

std::string TLancamentosCreditosTributariosDAOClass::doSetRemessaID(int32_t ARemessaId, TTipoImposto ATipoImpoposto) {
  conferir(ATipoImpoposto);
  if (ATipoImpoposto == tiAll) return {};
  std::string sql = "MERGE INTO ";
  sql.append(tabela(ATipoImpoposto));
  // A type 1 and a type 5 row of one assessment carry the same sequence; DISTINCT gives each
  // target row a single source row. The null test in the MERGE keeps an earlier remittance's mark
  // from being overwritten.
  sql.append(" PAR USING (SELECT DISTINCT ESFINGE_SEQUENCIAL AS SEQUENCIAL FROM ( ");
  sql.append(doGetSelectList(ATipoImpoposto));
  sql.append(
      " ) LANC ) SRC ON (PAR.ESFINGE_SEQUENCIAL = SRC.SEQUENCIAL) WHEN MATCHED AND PAR.REMESSA_ID IS NULL "
      "THEN UPDATE SET PAR.REMESSA_ID = :Remessa_id");
  return substituir(std::move(sql), ":Remessa_id", std::to_string(ARemessaId));
}

std::string TLancamentosCreditosTributariosDAOClass::doSetRemessaID(int32_t ARemessaId, TTipoImposto ATipoImpoposto,
                                                                    const std::vector<int32_t>& AEntregues) {
  conferir(ATipoImpoposto);
  if (ATipoImpoposto == tiAll) return {};
  // Works from the given sequences alone and does not rebuild the selection, so neither the
  // request's period nor later changes to the data affect which rows are addressed.
  return submission::marcarPorChaves(tabela(ATipoImpoposto), "ESFINGE_SEQUENCIAL", "REMESSA_ID", ARemessaId,
                                     AEntregues, true);
}

std::string TLancamentosCreditosTributariosDAOClass::doSetCancelaRemessaID(int32_t ARemessaId,
                                                                           TTipoImposto ATipoImpoposto) {
  conferir(ATipoImpoposto);
  if (ATipoImpoposto == tiAll) return {};
  // Covers one table only, so a remittance that spans several kinds needs one call per kind. Rows
  // set back to null pass the branches' REMESSA_ID test again.
  std::string sql = "UPDATE ";
  sql.append(tabela(ATipoImpoposto)).append(" PAR SET PAR.REMESSA_ID = NULL WHERE PAR.REMESSA_ID = :Remessa_id");
  return substituir(std::move(sql), ":Remessa_id", std::to_string(ARemessaId));
}

}  // namespace ov
