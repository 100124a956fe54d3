/*
 * Builds the SQL that lists a month's collection operations from three sources (ordinary items,
 * debit agreements, debt agreements) and the SQL that stamps or clears the package id on their
 * rows. Each listing is put together from shared fragments with named placeholders, which periodo
 * fills at the end. A mark either repeats the listing's conditions or takes the keys that
 * operacoesEntregues read from the delivered records; a cancellation clears by package id. The
 * three sources split the items by CIPIMPOSTO: 9 goes to debit agreements, 7 to debt agreements,
 * the rest to ordinary items.
 */
#include "reporting/submission/records/diario_geral_arrecadacao.h"

#include "foundation/answers/request_context.h"
#include "reporting/submission/baixas_creditos_tributarios.h"
#include "reporting/submission/entregues.h"
#include "reporting/submission/esfinge_periodo.h"

namespace ov {

using submission::skipValidation;
using submission::substituir;
using submission::TEsfingePeriodo;

namespace submission {

// Collects the operation numbers of the listed records as keys for the marking overloads that take
// AEntregues. Null records and numbers that are empty, not plain digits or above 2147483647 are
// left out without an error; the limit makes the cast to int32_t exact. List order and duplicates
// are kept.
std::vector<int32_t> operacoesEntregues(const TDiarioGeralArrecadacaoArrayListClass& AList) {
  std::vector<int32_t> s;
  for (int i = 0; i < AList.Count(); ++i) {
    const auto* r = AList.model(i);
    int64_t v = 0;
    if (r && lerInteiro(r->FcodigoSeqOpArrecadacao, 10, 0, 2147483647LL, v)) s.push_back(static_cast<int32_t>(v));
  }
  return s;
}

}  // namespace submission

namespace {

// Fills the period placeholders wherever they occur, so it must run on the finished text, after
// the last fragment is appended. :Remessa_id is left in place for the caller to fill.
std::string periodo(std::string ASql, const TEsfingePeriodo& p) {
  ASql = substituir(std::move(ASql), ":ANO", p.anoTexto());
  ASql = substituir(std::move(ASql), ":INICIO", p.primeiroDia());
  return substituir(std::move(ASql), ":FIM", p.ultimoDia());
}

// Wraps a listing as the source of a MERGE. DISTINCT reduces it to one source row per operation
// number, however many credits or rubrics the operation has; a null number equals nothing and so
// marks no row.
std::string merge(const std::string& ATable, const std::string& ASelect, int32_t AId) {
  std::string sql = "MERGE INTO ";
  sql.append(ATable).append(" PAR USING (SELECT DISTINCT CODIGOSEQOPARRECADACAO AS SEQUENCIAL FROM (");
  sql.append(ASelect).append(
      ") LANC) SRC ON (PAR.ESFINGE_SEQUENCIAL = SRC.SEQUENCIAL) WHEN MATCHED THEN UPDATE SET PAR.REMESSA_ID = "
      ":Remessa_id");
  return substituir(std::move(sql), ":Remessa_id", std::to_string(AId));
}

// Touches only rows that carry this package's id, so the marks of other packages stay.
std::string limparDiario(const std::string& ATable, int32_t AId) {
  std::string sql = "UPDATE  ";
  sql.append(ATable).append(" PAR SET PAR.REMESSA_ID = NULL WHERE PAR.REMESSA_ID = :Remessa_id");
  return substituir(std::move(sql), ":Remessa_id", std::to_string(AId));
}

// These fragments read the aliases A (TMP_RUBRICA) and I (IPC_ITEM), so a query that uses them
// must declare both. The first two end with a comma and the last one does not, which fixes their
// place in the column list.
constexpr const char* kCodigoReceita =
    "SUBSTRING((SELECT RETORNA FROM RETORNA_NUMERO(A.CIP_RUBRICA)) FROM 1 FOR 8) CODIGOESPECIFICACAORECEITA, ";
// A LEFT JOIN that finds no rubric leaves ORDENADOR null, which falls to ELSE and gives 3.
constexpr const char* kTipoPorOrdenador =
    "CASE A.ORDENADOR WHEN 1 THEN 1 WHEN 2 THEN 5 ELSE 3 END TIPOARRECADACAO, ";
constexpr const char* kFimColunas =
    "I.TOTALPARCELA NUMEROPARCELAS, NULL NUMEROANOTIPOCOBRANCA, EXTRACT(YEAR FROM I.DTCREDITO) ANOIMPOSTO ";

// One component of an agreement payment: its sequence number, amount and
// tests.
struct Componente {
  // Value that I.PRINCIPAL must have: the branch with 1 reads the main amount, those with 0 the
  // additions.
  int principal;
  const char* sequencial;
  const char* valor;
  // Written without a leading AND; the loop that builds the branch adds it.
  const char* teste;  // empty: none
  // Rank of the rubric to join in TMP_RUBRICA, which also settles TIPOARRECADACAO through
  // kTipoPorOrdenador.
  int ordenador;      // debt agreement only
  bool receita;       // debt agreement only: the revenue-code test
};

}  // namespace

// ---------------------------------------------------------------- ordinary

namespace {

// Kept apart because the join and the EXISTS form must pick the same items; it needs the aliases
// RC and I.
constexpr const char* kRubricaDoItem =
    "RC.CODIGO_REDUZIDO = I.CDRUBRICA AND RC.ANO = EXTRACT(YEAR FROM I.DTCREDITO) AND RC.ENTIDADE = 1";

// The month's ordinary collection items: the tables and conditions of the
// selection, which its marking shares. The marking updates each item where
// its cursor stands, which Firebird allows only on a cursor over IPC_ITEM
// alone: there the rubric is a test instead of a join (the same items).
std::string itensOrdinarios(const RequestRef& req, bool AItemSozinho = false) {
  // The text still holds :ANO, :INICIO and :FIM, so a caller must pass its finished statement
  // through periodo.
  std::string sql = "FROM IPC_ITEM I ";
  if (!AItemSozinho) sql.append("JOIN KOV_RUBRICA_CONTABIL RC ON (").append(kRubricaDoItem).append(") ");
  // COALESCE turns a missing reference year, amount or origin number into 0, which the tests then
  // reject. CIPIMPOSTO 7 and 9 are excluded because the agreement listings below read those items;
  // admitting them here would list them twice. BETWEEN includes both the first and the last day.
  sql.append(
      "WHERE I.ANO = :ANO AND COALESCE(I.ESFINGE_ANO_REF,0) > 0 AND NOT I.CIPIMPOSTO IN  (7,9) AND I.TPLOTE = 3 "
      "AND I.DTCREDITO BETWEEN :INICIO AND :FIM AND COALESCE(I.VALORPARCELA,0.00) > 0.00 "
      "AND COALESCE(I.ESFINGE_SEQUENCIAL_ORIGEM,0) > 0 AND I.REMESSA_ID IS NULL");
  if (AItemSozinho)
    sql.append(" AND EXISTS (SELECT 1 FROM KOV_RUBRICA_CONTABIL RC WHERE ").append(kRubricaDoItem).append(")");
  // The payer's taxpayer and document are read only when their check is
  // asked for: without it they would only repeat rows the DISTINCT folds.
  if (skipValidation(req))
    sql.append(
        " AND EXISTS (SELECT 1 FROM KOV_CONTRIBUINTES CTR "
        "LEFT JOIN SP_FI_IS_VALID_CPF_CNPJ(COALESCE(CTR.JUR_CNPJ, CTR.FIS_CPF), IIF(CTR.COB_PESSOA = 1, 1, 2)) VAL "
        "ON (1 = 1) WHERE I.CPF_CNPJ = IIF(COALESCE(CTR.JUR_CNPJ, '') = '', CTR.FIS_CPF, CTR.JUR_CNPJ) "
        "AND (VAL.VALIDO = 'S'))");
  return sql;
}

}  // namespace

// Works in two levels: the inner query yields one row per item, the outer one adds the items up
// per operation and its other columns. Two items of operation 50 worth 10.00 each, with credit
// codes 7 and 9 and the rest equal, become one row of 20.00 under code 7, the MIN. A differing
// rubric or instalment count keeps them in separate rows.
std::string TDiarioGeralArrecadacaoDAOClass::doGetSelectList() {
  const RequestRef req = getHashCode();
  const TEsfingePeriodo p = TEsfingePeriodo::ler(req);
  // Firebird 3 takes identifiers of at most 31 characters: the credit code
  // goes under CODIGOLANCAMENTOCREDITOTRIBUTAR, the column of
  // FcodigoLancamentoCreditoTributar. The row identity in the inner DISTINCT
  // keeps two equal items of one operation apart, so each item counts once
  // in the sum and only join duplicates fold.
  std::string sql =
      "SELECT ANOCODIGOSEQOPARRECADACAO, ANOLANCAMENTOCREDITOTRIBUTARIO, CODIGOESPECIFICACAORECEITA, "
      "MIN(CODIGOLANCAMENTOCREDITOTRIBUTAR) CODIGOLANCAMENTOCREDITOTRIBUTAR, CODIGOSEQOPARRECADACAO, DATAOPERACAO, "
      "TIPOARRECADACAO, CAST(CAST(SUM(VALORCREDITOTRIBUTARIO) AS DM_NUM18_2) AS DM_VC00030) VALORCREDITOTRIBUTARIO, "
      "NUMEROPARCELAS, NUMEROANOTIPOCOBRANCA, ANOIMPOSTO FROM ("
      "SELECT DISTINCT I.RDB$DB_KEY ITEM, I.ANO ANOCODIGOSEQOPARRECADACAO, "
      "I.ESFINGE_ANO_REF ANOLANCAMENTOCREDITOTRIBUTARIO, I.RUBRICA_TCE CODIGOESPECIFICACAORECEITA, "
      "I.ESFINGE_SEQUENCIAL_ORIGEM CODIGOLANCAMENTOCREDITOTRIBUTAR, I.ESFINGE_SEQUENCIAL CODIGOSEQOPARRECADACAO, "
      "CAST(I.DTCREDITO AS DM_VC00010) DATAOPERACAO, "
      "CASE I.TIPO_RUBRICA WHEN 1 THEN 1 WHEN 2 THEN 5 WHEN 5 THEN 1 ELSE 3 END TIPOARRECADACAO, "
      "I.VALORPARCELA VALORCREDITOTRIBUTARIO, I.TOTALPARCELA NUMEROPARCELAS, NULL NUMEROANOTIPOCOBRANCA, "
      "EXTRACT(YEAR FROM I.DTCREDITO) ANOIMPOSTO ";
  sql.append(itensOrdinarios(req));
  sql.append(
      ") ITENS GROUP BY ANOCODIGOSEQOPARRECADACAO, ANOLANCAMENTOCREDITOTRIBUTARIO, CODIGOESPECIFICACAORECEITA, "
      "CODIGOSEQOPARRECADACAO, DATAOPERACAO, TIPOARRECADACAO, NUMEROPARCELAS, NUMEROANOTIPOCOBRANCA, ANOIMPOSTO");
  return periodo(std::move(sql), p);
}

// Every unmarked item of the selection's operations. Each selected item (one
// with an operation number: the records' key) is stamped where the cursor
// stands, then the other unmarked items of its operation through the
// operation's index; an item that the cursor has yet to reach and that was
// stamped with an earlier item of its operation no longer passes the
// cursor's unmarked test. (A MERGE of the operations, sorted first, read the
// items twice and cost half as much again.) The test of the operation's
// items is written so that it cannot take the mark column's index.
std::string TDiarioGeralArrecadacaoDAOClass::doSetRemessaID(int32_t ARemessaId) {
  const RequestRef req = getHashCode();
  const TEsfingePeriodo p = TEsfingePeriodo::ler(req);
  // Inside EXECUTE BLOCK a name after a colon would be read as a block variable, so the period and
  // the package id have to be in the text as values before it runs.
  std::string sql = "EXECUTE BLOCK AS BEGIN FOR SELECT I.ESFINGE_SEQUENCIAL ";
  sql.append(itensOrdinarios(req, true));
  sql.append(
      " AND I.ESFINGE_SEQUENCIAL IS NOT NULL AS CURSOR C DO BEGIN "
      "UPDATE IPC_ITEM SET REMESSA_ID = :Remessa_id WHERE CURRENT OF C; "
      "UPDATE IPC_ITEM PAR SET PAR.REMESSA_ID = :Remessa_id WHERE PAR.ESFINGE_SEQUENCIAL = C.ESFINGE_SEQUENCIAL "
      "AND PAR.REMESSA_ID + 0 IS NULL; END END");
  // The block names :Remessa_id twice, once per UPDATE; substituir fills both.
  return substituir(periodo(std::move(sql), p), ":Remessa_id", std::to_string(ARemessaId));
}

// AEntregues holds ESFINGE_SEQUENCIAL values, the column that the listing returns as
// CODIGOSEQOPARRECADACAO and operacoesEntregues collects.
std::string TDiarioGeralArrecadacaoDAOClass::doSetRemessaID(int32_t ARemessaId,
                                                            const std::vector<int32_t>& AEntregues) {
  return submission::marcarPorChaves("IPC_ITEM", "ESFINGE_SEQUENCIAL", "REMESSA_ID", ARemessaId, AEntregues, true);
}

// Cleared items pass the REMESSA_ID IS NULL test of itensOrdinarios again, so a later listing of
// their month can pick them up.
std::string TDiarioGeralArrecadacaoDAOClass::doSetCancelaRemessaID(int32_t ARemessaId) {
  return limparDiario("IPC_ITEM", ARemessaId);
}

// ---------------------------------------------------------------- debit agreements

std::string TDiarioGeralArrecadacaoAcordoDebitoDAOClass::doGetSelectList() {
  // Gives one UNION ALL branch per component of a payment share, each with its own operation
  // number. A share with principal 100.00, fee 5.00, interest 2.00, fine 1.00 and no correction
  // yields 100.00 from the item with PRINCIPAL 1, then 5.00 and 3.00 from the one with PRINCIPAL
  // 0, and no correction row.
  const TEsfingePeriodo p = TEsfingePeriodo::ler(getHashCode());
  // A null fee or correction fails its "> 0" test and gives no row. Interest and fine share one
  // number, so each is coalesced: a null in one must not wipe out the other.
  static const Componente componentes[] = {
      {1, "ARP.ESFINGE_SEQUENCIAL", "ARP.RAT_VALOR_PRINC", "ARP.RAT_VALOR_PRINC > 0", 0, false},
      {0, "ARP.ESFINGE_SEQUENCIAL_TAXA", "ARP.RAT_TAXA", "ARP.RAT_TAXA > 0", 0, false},
      {0, "ARP.ESFINGE_SEQUENCIAL_JUROS", "COALESCE(ARP.RAT_JURO, 0.00) + COALESCE(ARP.RAT_MULTA, 0.00)",
       "COALESCE(ARP.RAT_JURO, 0.00) + COALESCE(ARP.RAT_MULTA, 0.00) > 0", 0, false},
      {0, "ARP.ESFINGE_SEQUENCIAL_CORRECAO", "ARP.RAT_CORRECAO", "ARP.RAT_CORRECAO > 0", 0, false},
  };
  std::string sql;
  for (const Componente& c : componentes) {
    if (!sql.empty()) sql.append(" UNION ALL ");
    // The year comes from a scalar subselect, which may return one row at most: DISTINCT folds
    // equal years, while two different years for one origin number would make Firebird raise an
    // error.
    sql.append(
        "SELECT DISTINCT I.ANO ANOCODIGOSEQOPARRECADACAO, "
        "(SELECT DISTINCT II.ESFINGE_ANO_REF FROM IPC_ITEM II "
        "WHERE II.ESFINGE_SEQUENCIAL_ORIGEM = ARP.ESFINGE_SEQUENCIAL_ORIGEM AND II.TPLOTE = 1) "
        "ANOLANCAMENTOCREDITOTRIBUTARIO, ");
    sql.append(kCodigoReceita).append("ARP.ESFINGE_SEQUENCIAL_ORIGEM CODIGOLANCAMENTOCREDITOTRIBUTAR, ");
    sql.append(c.sequencial).append(" CODIGOSEQOPARRECADACAO, CAST(ACP_DTCREDITO AS DM_VC00010) DATAOPERACAO, ");
    sql.append(kTipoPorOrdenador).append("CAST(CAST(").append(c.valor);
    sql.append(" AS DM_NUM18_2) AS DM_VC00030) VALORCREDITOTRIBUTARIO, ").append(kFimColunas);
    // The rubric is a LEFT JOIN so that a payment without one is still listed. Taxes 5 and 6 are
    // matched by sub-tax as well, taken from the item or, when null there, from the agreement
    // item; the others take the rubric row whose sub-tax is null. ORDENADOR is fixed at 1, so
    // TIPOARRECADACAO is 1 with a rubric and 3 without.
    sql.append(
        "FROM IPC_ITEM I "
        "JOIN KOV_ACORDO_DEBITO DG ON (I.CDIMPOSTO = DG.ACR_CODIGO) "
        "JOIN KOV_ACORDO_DEBITO_PARCELAS ADP ON (DG.ACR_CODIGO = ADP.ACR_CODIGO AND ADP.ACP_NUMERO = I.NUMEROPARCELA) "
        "JOIN KOV_ACORDO_RATEIO_PAGAMENTO ARP ON (DG.ACR_CODIGO = ARP.ACR_CODIGO AND ARP.ACP_NUMERO = ADP.ACP_NUMERO) "
        "JOIN KOV_ITENS_ACORDO KOV ON (KOV.ACR_CODIGO = ARP.ACR_CODIGO AND KOV.ITE_CODIGO = ARP.ITE_CODIGO) "
        "LEFT JOIN TMP_RUBRICA A ON A.CODIGO_IMPOSTO = KOV.CIP_IMPOSTO AND A.ORDENADOR = 1 AND "
        "((A.CODIGO_SUB_IMPOSTO = COALESCE(I.CDIMPOSTOORIGEM, KOV.ITE_IMPOSTOTIPOCODIGO) AND A.CODIGO_IMPOSTO IN (5, 6)) "
        "OR (A.CODIGO_SUB_IMPOSTO IS NULL AND (NOT A.CODIGO_IMPOSTO IN (5, 6)))) "
        "WHERE I.ANO = :ANO AND I.TPLOTE = 3 AND ACP_DTCREDITO BETWEEN :INICIO AND :FIM AND I.CIPIMPOSTO = 9 "
        "AND I.REMESSA_ID IS NULL AND ARP.ESFINGE_SEQUENCIAL_ORIGEM > 0 AND I.PRINCIPAL = ");
    // No test in this table is empty, so AND is appended without a check; an entry with an empty
    // one would break the statement.
    sql.append(std::to_string(c.principal)).append(" AND ").append(c.teste);
  }
  return periodo(std::move(sql), p);
}

// The listing arrives with its period already filled, which leaves only the package id for merge
// to set.
std::string TDiarioGeralArrecadacaoAcordoDebitoDAOClass::doSetRemessaID(int32_t ARemessaId) {
  return merge("KOV_ACORDO_RATEIO_PAGAMENTO", doGetSelectList(), ARemessaId);
}

// The listing returns numbers from four columns of this table under one name, so AEntregues can
// mix them; unlike the ordinary items, no single key column is passed.
std::string TDiarioGeralArrecadacaoAcordoDebitoDAOClass::doSetRemessaID(int32_t ARemessaId,
                                                                        const std::vector<int32_t>& AEntregues) {
  return submission::marcarPorSequenciais("KOV_ACORDO_RATEIO_PAGAMENTO", "REMESSA_ID", ARemessaId, AEntregues);
}

std::string TDiarioGeralArrecadacaoAcordoDebitoDAOClass::doSetCancelaRemessaID(int32_t ARemessaId) {
  return limparDiario("KOV_ACORDO_RATEIO_PAGAMENTO", ARemessaId);
}

// ---------------------------------------------------------------- debt agreements

std::string TDiarioGeralArrecadacaoAcordoDividaDAOClass::doGetSelectList() {
  // Builds one branch per component of a debt instalment and sums them outside. Two details of
  // 30.00 and 20.00 that share the operation number and the other grouped columns come out as one
  // row of 50.00.
  const RequestRef req = getHashCode();
  const TEsfingePeriodo p = TEsfingePeriodo::ler(req);
  // The base amount has no test, so its branch gives a row even when the amount is 0. With a
  // rubric found, ranks 1 and 2 give TIPOARRECADACAO 1 and 5, and ranks 3 and 5 give 3.
  static const Componente componentes[] = {
      {1, "DGP.ESFINGE_SEQUENCIAL", "DGP.DAT_VLBASE_ATUAL", "", 1, true},
      {0, "DGP.ESFINGE_SEQUENCIAL_TAXA", "DGP.DAT_VLTAXAS_ATUAL", "DGP.DAT_VLTAXAS_ATUAL > 0", 5, true},
      {0, "DGP.ESFINGE_SEQUENCIAL_JUROS", "COALESCE(DGP.DAT_VLJUROS_ATUAL, 0.00) + COALESCE(DGP.DAT_VLMULTA_ATUAL, 0.00)",
       "COALESCE(DGP.DAT_VLJUROS_ATUAL, 0.00) + COALESCE(DGP.DAT_VLMULTA_ATUAL, 0.00) > 0", 3, false},
      {0, "DGP.ESFINGE_SEQUENCIAL_CORRECAO", "DGP.DAT_VLCORRECAO_ATUAL", "COALESCE(DGP.DAT_VLCORRECAO_ATUAL, 0.00) > 0",
       2, true},
  };
  std::string sql =
      "SELECT ANOCODIGOSEQOPARRECADACAO, ANOLANCAMENTOCREDITOTRIBUTARIO, "
      "MIN(CODIGOESPECIFICACAORECEITA) CODIGOESPECIFICACAORECEITA, CODIGOLANCAMENTOCREDITOTRIBUTAR, "
      "CODIGOSEQOPARRECADACAO, DATAOPERACAO, TIPOARRECADACAO, "
      "CAST(CAST(SUM(VALORCREDITOTRIBUTARIO) AS DM_NUM18_2) AS DM_VC00030) AS VALORCREDITOTRIBUTARIO, "
      "NUMEROPARCELAS, NUMEROANOTIPOCOBRANCA, ANOIMPOSTO FROM (";
  // sql already holds the outer SELECT here, so its being empty cannot tell the first branch as it
  // does for debit agreements.
  bool first = true;
  for (const Componente& c : componentes) {
    if (!first) sql.append(" UNION ALL ");
    first = false;
    sql.append(
        "SELECT DISTINCT I.ANO ANOCODIGOSEQOPARRECADACAO, "
        "EXTRACT(YEAR FROM DAT.DAT_DTGERACAODIVIDA) ANOLANCAMENTOCREDITOTRIBUTARIO, ");
    sql.append(kCodigoReceita).append("DAT.ESFINGE_SEQUENCIAL CODIGOLANCAMENTOCREDITOTRIBUTAR, ");
    sql.append(c.sequencial).append(" CODIGOSEQOPARRECADACAO, CAST(I.DTCREDITO AS DM_VC00010) DATAOPERACAO, ");
    // The amount stays uncast here because the outer query must sum it; the cast to text follows
    // the SUM.
    sql.append(kTipoPorOrdenador).append(c.valor).append(" VALORCREDITOTRIBUTARIO, ").append(kFimColunas);
    sql.append(
        "FROM IPC_ITEM I "
        "JOIN KOV_DATIVA_GRUPO DG ON (I.CDIMPOSTO = DG.GRU_CODIGO) "
        "JOIN KOV_DATIVA_PARC_DETALHES_ACORDO DGP ON (DG.GRU_CODIGO = DGP.GRU_CODIGO AND DGP.ID = I.NUMEROPARCELA) "
        "JOIN KOV_DATIVA DAT ON (DAT.DAT_CODIGO = DGP.DAT_CODIGO AND DAT.DAT_ANO = DGP.DAT_ANO) "
        "LEFT JOIN TMP_RUBRICA A ON A.CODIGO_IMPOSTO = 6 AND A.ORDENADOR = ");
    sql.append(std::to_string(c.ordenador));
    // EXISTS only asks whether the group has a debt, so a group with several does not multiply the
    // rows.
    sql.append(
        " AND A.CODIGO_SUB_IMPOSTO = DAT.CIP_IMPOSTO "
        "WHERE I.ANO = :ANO "
        "AND EXISTS (SELECT 1 FROM KOV_DATIVA_GRUPO_DATIVA DGG WHERE DGG.GRU_CODIGO = DG.GRU_CODIGO) ");
    // The interest component skips this test, so it is listed even when the item's rubric is not
    // registered for the credit year.
    if (c.receita)
      sql.append(
          "AND EXISTS (SELECT 1 FROM KOV_RUBRICA_CONTABIL RC WHERE RC.CODIGO_REDUZIDO = I.CDRUBRICA "
          "AND RC.ANO = EXTRACT(YEAR FROM I.DTCREDITO) AND RC.ENTIDADE = 1) ");
    sql.append(
        "AND I.TPLOTE = 3 AND I.DTCREDITO BETWEEN :INICIO AND :FIM AND I.CIPIMPOSTO = 7 AND I.REMESSA_ID IS NULL "
        "AND I.ESFINGE_ANO_REF > 0 AND I.VALORPARCELA > 0 AND I.ESFINGE_SEQUENCIAL_ORIGEM > 0 AND I.PRINCIPAL = ");
    sql.append(std::to_string(c.principal));
    if (*c.teste) sql.append(" AND ").append(c.teste);
  }
  sql.append(") ACORDOS ");
  // In this listing the header drops rows whose revenue code is null or empty, before they are
  // grouped; documents are not looked at.
  if (skipValidation(req)) sql.append("WHERE (Coalesce(CODIGOESPECIFICACAORECEITA,'') <> ''  ) ");
  // The numbers are positions in the outer SELECT. 3 and 8 are missing because they hold the MIN
  // and the SUM; adding or moving a column means renumbering this list.
  sql.append("GROUP BY 1, 2, 4, 5, 6, 7, 9, 10, 11");
  return periodo(std::move(sql), p);
}

// The listing depends on the skip-validation header, so the mark covers the same rows only when
// built under a request with the same period and header.
std::string TDiarioGeralArrecadacaoAcordoDividaDAOClass::doSetRemessaID(int32_t ARemessaId) {
  return merge("KOV_DATIVA_PARC_DETALHES_ACORDO", doGetSelectList(), ARemessaId);
}

std::string TDiarioGeralArrecadacaoAcordoDividaDAOClass::doSetRemessaID(int32_t ARemessaId,
                                                                        const std::vector<int32_t>& AEntregues) {
  return submission::marcarPorSequenciais("KOV_DATIVA_PARC_DETALHES_ACORDO", "REMESSA_ID", ARemessaId, AEntregues);
}

std::string TDiarioGeralArrecadacaoAcordoDividaDAOClass::doSetCancelaRemessaID(int32_t ARemessaId) {
  return limparDiario("KOV_DATIVA_PARC_DETALHES_ACORDO", ARemessaId);
}

}  // namespace ov
