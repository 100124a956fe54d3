/*
 * Builds the Firebird statements that select a month's write-offs, stamp the chosen rows with a
 * package id and clear that stamp again; nothing here runs them. A selection reads the period from
 * the request context, puts its text together from the helpers and ends by writing the period over
 * the placeholders. Marking with only an id wraps that same selection in a MERGE, so it needs the
 * same request context as the listing; marking with delivered numbers does not build the selection
 * at all. Cancellations and discounts return the same column names, because one record type reads
 * them all.
 */
#include "reporting/submission/baixas_creditos_tributarios.h"

#include "foundation/answers/request_context.h"
#include "reporting/submission/entregues.h"
#include "reporting/submission/esfinge_periodo.h"

namespace ov {

using submission::skipValidation;
using submission::substituir;
using submission::TEsfingePeriodo;

namespace submission {

// Null entries and entries whose number is still kNullSentinel are skipped, so the marking does
// not look for a number the record did not carry. Order and duplicates stay as in the list, and an
// empty list gives an empty vector.
std::vector<int32_t> sequenciaisEntregues(const TBaixasCreditosTributariosArrayListClass& AList) {
  std::vector<int32_t> s;
  for (int i = 0; i < AList.Count(); ++i)
    if (const auto* r = AList.model(i); r && r->FcodigoSequencialOperacaoBaixa != kNullSentinel)
      s.push_back(r->FcodigoSequencialOperacaoBaixa);
  return s;
}

std::string marcarPorSequenciais(const std::string& ATable, const std::string& AColumn, int32_t ARemessaId,
                                 const std::vector<int32_t>& ASequenciais) {
  // The key column is fixed here, so a table passed in must have ESFINGE_SEQUENCIAL. Table and
  // column must be identifiers of the schema; the callers here pass literals.
  return marcarPorChaves(ATable, "ESFINGE_SEQUENCIAL", AColumn, ARemessaId, ASequenciais, false);
}

}  // namespace submission

namespace {

// The selection becomes a derived table reduced to its distinct sequential numbers: one number can
// come back in several rows, with another amount or reason, and DISTINCT leaves it a single source
// row. There is no WHEN NOT MATCHED part, so a number without a row in the table is passed over
// and nothing is inserted. ASelect must already have its period filled in, since only :Remessa_id
// is replaced here.
std::string merge(const std::string& ATable, const std::string& AColumn, const std::string& ASelect, int32_t AId) {
  std::string sql = "MERGE INTO ";
  sql.append(ATable).append(" PAR USING (SELECT DISTINCT CODIGOSEQUENCIALOPERACAOBAIXA AS SEQUENCIAL FROM ( ");
  sql.append(ASelect).append(" ) LANC ) SRC ON (PAR.ESFINGE_SEQUENCIAL = SRC.SEQUENCIAL) ");
  sql.append("WHEN MATCHED THEN UPDATE SET PAR.").append(AColumn).append(" = :Remessa_id");
  return substituir(std::move(sql), ":Remessa_id", std::to_string(AId));
}

// Finds the rows by the stamp itself, so it undoes either form of marking and needs neither period
// nor selection. With id 42 the column becomes NULL where it equals 42; rows of other packages
// keep theirs, and a second run finds nothing to change.
std::string limparBaixas(const std::string& ATable, const std::string& AColumn, int32_t AId) {
  std::string sql = "UPDATE  ";
  sql.append(ATable).append(" PAR SET PAR.").append(AColumn).append(" = NULL WHERE PAR.").append(AColumn);
  sql.append(" = :Remessa_id");
  return substituir(std::move(sql), ":Remessa_id", std::to_string(AId));
}

// ---------------------------------------------------------------- cancellations

struct Ramo {
  int imposto;
  const char* lancamento;  // alias of the assessment
  bool iss;
  bool dativa;
  const char* from;        // instalments, assessment, (property, taxpayer, STC) in their order
  const char* where;
};

// A note in ICA_OBS wins over the motive: only when it is null or empty does the CASE supply a
// text. Motive 5 without a note gives 'Prescrição'; motive 5 with the note 'Processo 12' gives
// 'Processo 12'. A motive outside the list becomes 'outros motivos'. The flag changes nothing but
// the wording for motive 6.
std::string motivo(bool outros) {
  std::string s =
      "IIF(COALESCE(STC.ICA_OBS, '') = '', CASE STC.ICA_MOTIVO "
      "WHEN 1 THEN 'Cancelamento por Anistia' "
      "WHEN 2 THEN 'Cancelamento por Isenção' "
      "WHEN 3 THEN 'Cancelamento por Remissão' "
      "WHEN 4 THEN 'Recebimento' "
      "WHEN 5 THEN 'Prescrição' ";
  s.append(outros ? "WHEN 6 THEN 'Cancelamento para Parcelamento da dívida (Renegocição)' "
                  : "WHEN 6 THEN 'Cancelamento para Parcelamento da dívida (Renegociação)' ");
  s.append(
      "WHEN 7 THEN 'Baixa por lançamento indevido' "
      "WHEN 8 THEN 'Enviado para dívida Ativa' "
      "WHEN 9 THEN 'Cancelado por tentativa de Exclusão com DAM Impressa' "
      "ELSE 'outros motivos' END, STC.ICA_OBS) MOTIVOBAIXA");
  return s;
}

// The motive numbers do not run parallel to the codes sent: motive 1 gives '04', 2 gives '01' and
// 3 gives '02'. Several motives share '03', which is also the default, so a new motive goes out as
// '03' until it gets a line here. The codes are quoted text, which keeps the leading zero.
constexpr const char* kTipoBaixa =
    "DECODE(STC.ICA_MOTIVO, 1, '04', "  /* anistia */
    "2, '01', "                        /* isenção */
    "3, '02', "                        /* remissão */
    "4, '07', "                        /* compensação */
    "5, '05', "                        /* prescrição */
    "6, '03', "                        /* cancelamento */
    "7, '03', "                        /* cancelamento */
    "8, '10', "                        /* inscrição em dívida ativa */
    "9, '03', "                        /* cancelamento */
    "'03') AS TIPOBAIXA";

// Takes the CPF of the user in the assessment's USUARIO; if that user is missing or the CPF fails
// the check, it takes that of an enabled manager (USU_GESTOR = 1) whose CPF passes. FIRST 1 has no
// ORDER BY, so among several managers the database chooses. If neither is found the column is
// null. The first subquery relies on one row per USU_CODIGO, since a scalar subquery that returns
// more rows fails.
std::string cpfResponsavel(const std::string& ALancamento) {
  std::string s =
      "COALESCE( (SELECT U.USU_CPF FROM KOV_USUARIO U "
      "LEFT JOIN SP_FI_IS_VALID_CPF_CNPJ(U.USU_CPF, 1) V ON (1 = 1) WHERE U.USU_CODIGO = ";
  s.append(ALancamento).append(
      ".USUARIO AND V.VALIDO = 'S'),(SELECT FIRST 1 USU.USU_CPF FROM KOV_USUARIO USU "
      "LEFT JOIN SP_FI_IS_VALID_CPF_CNPJ(USU.USU_CPF, 1) V ON (1 = 1) "
      "WHERE USU.USU_GESTOR = 1 AND USU.USU_DESABILITADO = 'N' AND COALESCE(USU.USU_CPF, '') <> '' "
      "AND V.VALIDO = 'S' )) NUMEROCPFRESPONSAVELOPERACAO");
  return s;
}

// Expects the taxpayer under the alias CTR in the text before it. The check gets the CNPJ if there
// is one, else the CPF, with 2 as its second argument when COB_PESSOA is 0 and 1 otherwise. As an
// outer join it drops no taxpayer by itself; ramo() decides whether the result filters.
constexpr const char* kVal =
    " LEFT JOIN SP_FI_IS_VALID_CPF_CNPJ(COALESCE(CTR.JUR_CNPJ, CTR.FIS_CPF), IIF(CTR.COB_PESSOA = 0, 2, 1)) VAL "
    "ON (1 = 1) ";

// The year and code arguments are SQL expressions over tables already joined, not values. A null
// ICA_ATIVO counts as active, while a null motive drops out together with 8, since NULL <> 8 is
// not true. The text begins and ends with a space, which lets callers append JOIN straight after
// it.
std::string stc(int imposto, const char* ano, const char* codigo, const char* extra = "") {
  std::string s = " JOIN KOV_IMPOSTOS_CANCELAMENTOS STC ON (STC.ICA_VALOR > 0 AND STC.CIP_IMPOSTO = ";
  s.append(std::to_string(imposto)).append(" AND STC.ICA_LANC_ANO = ").append(ano);
  s.append(" AND STC.ICA_LANC_CODIGO = ").append(codigo).append(extra);
  s.append(" AND STC.ICA_MOTIVO <> 8 AND COALESCE(STC.ICA_ATIVO,1)=1) ");
  return s;
}

// Ties the batch items to the assessment they came from, within one tax kind. This inner join is
// what limits a branch to the month, because the branches carry no month condition of their own.
std::string tpi(int imposto, const char* lancamento) {
  std::string s = " JOIN TPI ON (TPI.CIPIMPOSTO = ";
  s.append(std::to_string(imposto)).append(" AND TPI.ESFINGE_SEQUENCIAL_ORIGEM = ").append(lancamento);
  s.append(".ESFINGE_SEQUENCIAL) ");
  return s;
}

// Writes one branch of the union. The branches all take their columns from here in one order,
// which UNION ALL needs because it pairs columns by position. The from text must provide the
// aliases STC, TPI and CTR besides the assessment's own.
std::string ramo(int imposto, const std::string& lancamento, bool iss, bool dativa, const std::string& from,
                 const std::string& where, bool skip) {
  // The instalments are joined but none of their columns is selected, so an assessment with ten
  // instalments would give ten equal rows per cancellation; DISTINCT folds them into one.
  std::string s = "SELECT DISTINCT TPI.ESFINGE_ANO_REF ANOLANCAMENTOCREDITOTRIBUTARIO, ";
  // For ISS both year columns carry ESFINGE_ANO_REF; the other kinds report the item's ANO as the
  // second year.
  s.append(iss ? "TPI.ESFINGE_ANO_REF" : "TPI.ANO").append(" ANOLANCCREDTRIBUDIVIDAATIVA, ");
  // Firebird 3 takes identifiers of at most 31 characters: the column of
  // FcodigoLancamentoCreditoTributar.
  s.append(lancamento).append(".ESFINGE_SEQUENCIAL CODIGOLANCAMENTOCREDITOTRIBUTAR, ");
  // Both choices yield the same number, because tpi() joins on exactly this equality.
  s.append(dativa ? "TPI.ESFINGE_SEQUENCIAL_ORIGEM" : lancamento + ".ESFINGE_SEQUENCIAL");
  s.append(" CODIGOLANCCREDTRIBDIVIDAATIVA, TPI.ESFINGE_SEQUENCIAL CODIGOSEQUENCIALOPERACAOBAIXA, ");
  s.append("CAST(TPI.DT_CANCELAMENTO AS DM_VC00010) AS DATABAIXA, 's' INDICATIVOESTORNOBAIXA, ");
  s.append(motivo(imposto == 5)).append(", ").append(kTipoBaixa).append(", ");
  s.append("CAST(STC.ICA_VALOR AS DM_VC00100) VALOROPERACAOBAIXA, ").append(cpfResponsavel(lancamento));
  // The document check joins last: an outer join keeps the joins written
  // before it apart from those after it, so placed after the taxpayer it ran
  // for every instalment of every assessment before the month's batch items
  // narrowed them.
  s.append(" ").append(from).append(kVal).append(where);
  // Appended with AND, so the where text must be a full WHERE clause and must bracket any OR, as
  // the active-debt branch does; without brackets the check would bind to the last alternative
  // only. When the flag is set, only taxpayers whose document passed remain.
  if (skip) s.append(" AND VAL.VALIDO = 'S'");
  return s;
}

}  // namespace

std::string TBaixasCreditosTributariosDAOClass::doGetSelectList() {
  const RequestRef req = getHashCode();
  const TEsfingePeriodo p = TEsfingePeriodo::ler(req);
  const bool skip = skipValidation(req);
  // The WITH sits inside a derived table, so the whole text starts with SELECT and merge() can
  // nest it in its own FROM. TPI holds the month's items with their cancellation date; the month
  // is taken from DTLANCAMENTO, the year from the column ANO. Null CIP_CODIGO and CDOUTROS compare
  // as 0, so an item without that code still finds its cancellation.
  std::string sql =
      "SELECT * FROM (WITH TPI AS (SELECT CAST(SIC.ICA_DTCANCELAMENTO AS DM_DATE) DT_CANCELAMENTO, I.* "
      "FROM IPC_ITEM I "
      "JOIN KOV_IMPOSTOS_CANCELAMENTOS SIC ON (SIC.ICA_LANC_ANO = I.ANOIMPOSTO AND SIC.ICA_LANC_CODIGO = I.CDIMPOSTO "
      "AND SIC.CIP_IMPOSTO = I.CIPIMPOSTO AND COALESCE(SIC.CIP_CODIGO, 0) = COALESCE(I.CDOUTROS, 0) "
      "AND SIC.ICA_MOTIVO <> 8) "
      "WHERE I.ANO = :ANO AND EXTRACT(MONTH FROM I.DTLANCAMENTO) = :MES AND I.TPLOTE = 2 AND I.PRINCIPAL = 1 "
      "AND COALESCE(SIC.ICA_ATIVO,1)=1) ";
  // Contribuição de melhoria
  sql.append(ramo(0, "CT", false, false,
                  "FROM KOV_CTL_PARCELAS CTL "
                  "JOIN KOV_CT_LANCAMENTOS CT ON (CT.CTM_CODIGO = CTL.CTM_CODIGO AND CT.CTL_CODIGO = CTL.CTL_CODIGO) "
                  "JOIN KOV_IMOVEL IMO ON (IMO.IMO_CODIGO = CT.IMO_CODIGO) "
                  "JOIN KOV_CONTRIBUINTES CTR ON (CTR.COB_CODIGO = IMO.COB_CODIGO)" +
                      stc(0, "EXTRACT(YEAR FROM CT.CTL_DTLANCAMENTO)", "CT.CTL_CODIGO") + tpi(0, "CT"),
                  "WHERE EXTRACT(YEAR FROM CT.CTL_DTLANCAMENTO) = TPI.ANO", skip));
  // IPTU
  sql.append(" UNION ALL ");
  // The taxpayer is the one on the assessment itself, whereas the improvement contribution and
  // both ITBI branches take the one on the property. The property is still an inner join, so an
  // assessment without one drops out.
  sql.append(ramo(1, "IPTU", false, false,
                  "FROM KOV_IPTU_PARCELAS IPT "
                  "JOIN KOV_IPTU IPTU ON (IPTU.IPT_ANO = IPT.IPT_ANO AND IPTU.IPT_CODIGO = IPT.IPT_CODIGO) "
                  "JOIN KOV_IMOVEL IMO ON (IMO.IMO_CODIGO = IPTU.IMO_CODIGO) "
                  "JOIN KOV_CONTRIBUINTES CTR ON (CTR.COB_CODIGO = IPTU.COB_CODIGO)" +
                      stc(1, "IPT.IPT_ANO", "IPT.IPT_CODIGO") + tpi(1, "IPTU"),
                  "WHERE IPT.IPT_ANO = TPI.ANO", skip));
  // ITBI urbano
  sql.append(" UNION ALL ");
  // ITBI_TIPO decides which table IMO_CODIGO points into: 1 means KOV_IMOVEL, 0 means
  // KOV_IMOVEL_RURAL in the next branch. Without the condition, a number present in both tables
  // would bring the same transfer back from both branches.
  sql.append(ramo(2, "SITBI", false, false,
                  "FROM KOV_ITBI_PARCELAS ITPA "
                  "JOIN KOV_ITBI SITBI ON (SITBI.ITBI_ANO = ITPA.ITBI_ANO AND ITPA.ITBI_CODIGO = SITBI.ITBI_CODIGO)" +
                      stc(2, "ITPA.ITBI_ANO", "ITPA.ITBI_CODIGO") +
                      "JOIN KOV_IMOVEL IMO ON (IMO.IMO_CODIGO = SITBI.IMO_CODIGO) "
                      "JOIN KOV_CONTRIBUINTES CTR ON (CTR.COB_CODIGO = IMO.COB_CODIGO)" +
                      tpi(2, "SITBI"),
                  "WHERE sitbi.ITBI_TIPO=1 and ITPA.ITBI_ANO = TPI.ANO", skip));
  // ITBI rural
  sql.append(" UNION ALL ");
  sql.append(ramo(2, "SITBI", false, false,
                  "FROM KOV_ITBI_PARCELAS ITPA "
                  "JOIN KOV_ITBI SITBI ON (SITBI.ITBI_ANO = ITPA.ITBI_ANO AND ITPA.ITBI_CODIGO = SITBI.ITBI_CODIGO)" +
                      stc(2, "ITPA.ITBI_ANO", "ITPA.ITBI_CODIGO") +
                      "JOIN KOV_IMOVEL_RURAL IMR ON (IMR.IMR_CODIGO = SITBI.IMO_CODIGO) "
                      "JOIN KOV_CONTRIBUINTES CTR ON (CTR.COB_CODIGO = IMR.COB_CODIGO)" +
                      tpi(2, "SITBI"),
                  "WHERE sitbi.ITBI_TIPO=0 and ITPA.ITBI_ANO = TPI.ANO", skip));
  // ISS
  sql.append(" UNION ALL ");
  sql.append(ramo(3, "ISS", true, false,
                  "FROM KOV_ISS_PARCELAS ISPA "
                  "JOIN KOV_ISS ISS ON (ISS.ISS_ANO = ISPA.ISS_ANO AND ISPA.ISS_CODIGO = ISS.ISS_CODIGO)" +
                      stc(3, "ISPA.ISS_ANO", "ISPA.ISS_CODIGO") +
                      "JOIN KOV_CONTRIBUINTES CTR ON (CTR.COB_CODIGO = ISS.COB_CODIGO)" +
                      tpi(3, "ISS"),
                  "WHERE ISPA.ISS_ANO = TPI.ANO", skip));
  // Alvará
  sql.append(" UNION ALL ");
  sql.append(ramo(4, "ALV", false, false,
                  "FROM KOV_ALVARA_PARCELAS ALP "
                  "JOIN KOV_ALVARA ALV ON (ALV.ALV_ANO = ALP.ALV_ANO AND ALV.ALV_CODIGO = ALP.ALV_CODIGO)" +
                      stc(4, "ALP.ALV_ANO", "ALP.ALV_CODIGO") +
                      "JOIN KOV_CONTRIBUINTES CTR ON (CTR.COB_CODIGO = ALV.COB_CODIGO)" +
                      tpi(4, "ALV"),
                  "WHERE ALP.ALV_ANO = TPI.ANO", skip));
  // Outros lançamentos
  sql.append(" UNION ALL ");
  // The extra condition also matches CIP_CODIGO, so that a cancellation recorded for another
  // CIP_CODIGO with the same year and number is not taken for this assessment's.
  sql.append(ramo(5, "OLA", false, false,
                  "FROM KOV_OLA_PARCELAS OLP "
                  "JOIN KOV_OUT_LANC OLA ON (OLA.CIP_ANO = OLP.CIP_ANO AND OLA.OLA_CODIGO = OLP.OLA_CODIGO)" +
                      stc(5, "OLP.CIP_ANO", "OLP.OLA_CODIGO", " AND STC.CIP_CODIGO = OLA.CIP_CODIGO") +
                      "JOIN KOV_CONTRIBUINTES CTR ON (CTR.COB_CODIGO = OLA.COB_CODIGO)" +
                      tpi(5, "OLA"),
                  "WHERE OLP.CIP_ANO = TPI.ANO", skip));
  // Dívida ativa
  sql.append(" UNION ALL ");
  // Debts that stem from tax kind 1 or 2 count only when they name a property; the rest pass. Kind
  // 1 with a null IMO_CODIGO is dropped, while a null kind is read as 0 and kept.
  sql.append(ramo(6, "DAT", false, true,
                  "FROM KOV_DATIVA_PARCELAS DPA "
                  "JOIN KOV_DATIVA DAT ON (DAT.DAT_ANO = DPA.DAT_ANO AND DAT.DAT_CODIGO = DPA.DAT_CODIGO)" +
                      stc(6, "DPA.DAT_ANO", "DAT.DAT_CODIGO") +
                      "JOIN KOV_CONTRIBUINTES CTR ON (CTR.COB_CODIGO = DAT.COB_CODIGO)" +
                      tpi(6, "DAT"),
                  "WHERE DPA.DAT_ANO = TPI.ANO AND (DAT.CIP_IMPOSTO IN ( 1,2) AND  COALESCE(DAT.IMO_CODIGO, 0) > 0 "
                  "OR (NOT COALESCE(DAT.CIP_IMPOSTO,0) IN (1,2)))",
                  skip));
  // Closes the derived table opened before the WITH. The placeholders stand only in the TPI part;
  // the branches follow the year through TPI.ANO.
  sql.append(")");
  sql = substituir(std::move(sql), ":ANO", p.anoTexto());
  return substituir(std::move(sql), ":MES", p.mesTexto());
}

// Selects afresh at the time of the call, so items that have come in since the listing are stamped
// too. This selection has no condition on REMESSA_BAIXA_ID, so rows stamped earlier are chosen
// again and take the new id.
std::string TBaixasCreditosTributariosDAOClass::doSetRemessaID(int32_t ARemessaId) {
  return merge("IPC_ITEM", "REMESSA_BAIXA_ID", doGetSelectList(), ARemessaId);
}
std::string TBaixasCreditosTributariosDAOClass::doSetRemessaID(int32_t ARemessaId,
                                                               const std::vector<int32_t>& AEntregues) {
  return submission::marcarPorSequenciais("IPC_ITEM", "REMESSA_BAIXA_ID", ARemessaId, AEntregues);
}
std::string TBaixasCreditosTributariosDAOClass::doSetCancelaRemessaID(int32_t ARemessaId) {
  return limparBaixas("IPC_ITEM", "REMESSA_BAIXA_ID", ARemessaId);
}

// ---------------------------------------------------------------- discounts

namespace {

// Gives the discount selections their shared outer columns: fixed reason, type '06' and a
// manager's CPF. With ADebito the two active-debt columns are written as null here, and the inner
// text need not have them; otherwise it must supply both, even if only as null.
std::string descontos(const std::string& AInner, bool ADebito, const TEsfingePeriodo& p) {
  std::string sql = "SELECT ANOLANCAMENTOCREDITOTRIBUTARIO, ";
  sql.append(ADebito ? "null ANOLANCCREDTRIBUDIVIDAATIVA, " : "ANOLANCCREDTRIBUDIVIDAATIVA, ");
  sql.append("CODIGOLANCAMENTOCREDITOTRIBUTAR, ");
  sql.append(ADebito ? "null CODIGOLANCCREDTRIBDIVIDAATIVA, " : "CODIGOLANCCREDTRIBDIVIDAATIVA, ");
  sql.append(
      "CODIGOSEQUENCIALOPERACAOBAIXA, DATABAIXA, 'N' INDICATIVOESTORNOBAIXA, 'Descontos' MOTIVOBAIXA, "
      "(SELECT FIRST 1 USU.USU_CPF FROM KOV_USUARIO USU "
      "LEFT JOIN SP_FI_IS_VALID_CPF_CNPJ(USU.USU_CPF, 1) V ON (1 = 1) "
      "WHERE USU.USU_GESTOR = 1 AND USU.USU_DESABILITADO = 'N' AND COALESCE(USU.USU_CPF, '') <> '' "
      "AND V.VALIDO = 'S') NUMEROCPFRESPONSAVELOPERACAO, "
      "'06' TIPOBAIXA, "
      "CAST(CAST((VALOROPERACAOBAIXA) AS DM_NUM18_2) AS DM_VC00030) AS VALOROPERACAOBAIXA FROM (");
  sql.append(AInner).append(")");
  // Replaced only once the inner text is in place, so callers can write :ANO, :INICIO and :FIM in
  // theirs.
  sql = substituir(std::move(sql), ":ANO", p.anoTexto());
  sql = substituir(std::move(sql), ":INICIO", p.primeiroDia());
  return substituir(std::move(sql), ":FIM", p.ultimoDia());
}

// Each part is coalesced because one null would make the whole sum null: 10.00, null and 2.50 with
// the rest null give 12.50. It needs the alias DGP.
constexpr const char* kSomaDescontos =
    "(COALESCE(DGP.DAT_VLBASE_DESCONTO_ATUAL, 0) + COALESCE(DGP.DAT_VLJUROS_DESCONTO_ATUAL, 0) + "
    "COALESCE(DGP.DAT_VLMULTA_DESCONTO_ATUAL, 0) + COALESCE(DGP.DAT_VLTAXAS_DESCONTO_ATUAL, 0) + "
    "COALESCE(DGP.DAT_VLCORRECAO_DESCONTO_ATUAL, 0))";

}  // namespace

// Discounts are stored as negative instalment values, so -15.30 is reported as 15.30. Kinds 7 and
// 9 are left out because the two agreement classes select them. REMESSA_ID must be null, so a
// stamped item stays out until its package is cancelled.
std::string TBaixasCreditosTributariosDescontosDAOClass::doGetSelectList() {
  const TEsfingePeriodo p = TEsfingePeriodo::ler(getHashCode());
  return descontos(
      "SELECT DISTINCT I.ESFINGE_ANO_REF ANOLANCAMENTOCREDITOTRIBUTARIO, null ANOLANCCREDTRIBUDIVIDAATIVA, "
      "I.ESFINGE_SEQUENCIAL_ORIGEM CODIGOLANCAMENTOCREDITOTRIBUTAR, null CODIGOLANCCREDTRIBDIVIDAATIVA, "
      "I.ESFINGE_SEQUENCIAL CODIGOSEQUENCIALOPERACAOBAIXA, CAST(I.DTCREDITO AS DM_VC00010) DATABAIXA, "
      "(I.VALORPARCELA * -1) VALOROPERACAOBAIXA "
      "FROM IPC_ITEM I "
      "JOIN KOV_RUBRICA_CONTABIL RC ON (RC.CODIGO_REDUZIDO = I.CDRUBRICA AND RC.ANO = EXTRACT(YEAR FROM I.DTCREDITO) "
      "AND RC.ENTIDADE = 1) "
      "WHERE I.ANO = :ANO AND COALESCE(I.ESFINGE_ANO_REF, 0) > 0 AND NOT I.CIPIMPOSTO IN (7, 9) AND I.TPLOTE = 3 "
      "AND I.DTCREDITO BETWEEN :INICIO AND :FIM AND COALESCE(I.VALORPARCELA, 0.00) < 0.00 "
      "AND COALESCE(I.ESFINGE_SEQUENCIAL_ORIGEM, 0) > 0 AND I.REMESSA_ID IS NULL AND I.TIPO_RUBRICA = 6",
      false, p);
}

std::string TBaixasCreditosTributariosDescontosDAOClass::doSetRemessaID(int32_t ARemessaId) {
  return merge("IPC_ITEM", "REMESSA_ID", doGetSelectList(), ARemessaId);
}
std::string TBaixasCreditosTributariosDescontosDAOClass::doSetRemessaID(int32_t ARemessaId,
                                                                        const std::vector<int32_t>& AEntregues) {
  return submission::marcarPorSequenciais("IPC_ITEM", "REMESSA_ID", ARemessaId, AEntregues);
}
std::string TBaixasCreditosTributariosDescontosDAOClass::doSetCancelaRemessaID(int32_t ARemessaId) {
  return limparBaixas("IPC_ITEM", "REMESSA_ID", ARemessaId);
}

// The year comes from a scalar subquery over the type 1 items of the same origin. DISTINCT folds
// equal years, but two different years would make the statement fail. For kind 9 the item's
// CDIMPOSTO holds the agreement's code and NUMEROPARCELA its instalment. RAT_DESCONTO is already
// positive, so no sign is turned.
std::string TBaixasCreditosTributariosDescontosAcordoDebitoDAOClass::doGetSelectList() {
  const TEsfingePeriodo p = TEsfingePeriodo::ler(getHashCode());
  return descontos(
      "SELECT DISTINCT (SELECT DISTINCT II.ESFINGE_ANO_REF FROM IPC_ITEM II "
      "WHERE II.ESFINGE_SEQUENCIAL_ORIGEM = ARP.ESFINGE_SEQUENCIAL_ORIGEM AND II.TPLOTE = 1) "
      "ANOLANCAMENTOCREDITOTRIBUTARIO, "
      "ARP.ESFINGE_SEQUENCIAL_ORIGEM CODIGOLANCAMENTOCREDITOTRIBUTAR, "
      "ARP.esfinge_sequencial_desconto CODIGOSEQUENCIALOPERACAOBAIXA, "
      "CAST(ACP_DTCREDITO AS DM_VC00010) DATABAIXA, "
      "CAST(CAST(ARP.RAT_DESCONTO AS DM_NUM18_2) AS DM_VC00030) AS VALOROPERACAOBAIXA "
      "FROM IPC_ITEM I "
      "JOIN KOV_ACORDO_DEBITO DG ON (I.CDIMPOSTO = DG.ACR_CODIGO) "
      "JOIN KOV_ACORDO_DEBITO_PARCELAS ADP ON (DG.ACR_CODIGO = ADP.ACR_CODIGO AND ADP.ACP_NUMERO = I.NUMEROPARCELA) "
      "JOIN KOV_ACORDO_RATEIO_PAGAMENTO ARP ON (DG.ACR_CODIGO = ARP.ACR_CODIGO AND ARP.ACP_NUMERO = ADP.ACP_NUMERO) "
      "JOIN KOV_ITENS_ACORDO KOV ON (KOV.ACR_CODIGO = ARP.ACR_CODIGO AND KOV.ITE_CODIGO = ARP.ITE_CODIGO) "
      "WHERE I.ANO = :ANO AND I.TPLOTE = 3 AND ACP_DTCREDITO BETWEEN :INICIO AND :FIM AND I.CIPIMPOSTO = 9 "
      "AND I.TIPO_RUBRICA = 6 AND I.REMESSA_ID IS NULL AND ARP.RAT_DESCONTO > 0 "
      "AND ARP.ESFINGE_SEQUENCIAL_ORIGEM > 0",
      true, p);
}

std::string TBaixasCreditosTributariosDescontosAcordoDebitoDAOClass::doSetRemessaID(int32_t ARemessaId) {
  return merge("KOV_ACORDO_RATEIO_PAGAMENTO", "REMESSA_ID", doGetSelectList(), ARemessaId);
}
std::string TBaixasCreditosTributariosDescontosAcordoDebitoDAOClass::doSetRemessaID(
    int32_t ARemessaId, const std::vector<int32_t>& AEntregues) {
  return submission::marcarPorSequenciais("KOV_ACORDO_RATEIO_PAGAMENTO", "REMESSA_ID", ARemessaId, AEntregues);
}
std::string TBaixasCreditosTributariosDescontosAcordoDebitoDAOClass::doSetCancelaRemessaID(int32_t ARemessaId) {
  return limparBaixas("KOV_ACORDO_RATEIO_PAGAMENTO", "REMESSA_ID", ARemessaId);
}

// For kind 7 the item's CDIMPOSTO holds the group's code, and NUMEROPARCELA is matched with the
// detail's ID. The assessment year is that of DAT_DTGERACAODIVIDA, the active-debt year is
// DAT_ANO, and both code columns carry the debt's own number. The EXISTS tests only ask for a
// match, so several matches add no rows.
std::string TBaixasCreditosTributariosDescontosAcordoDividaDAOClass::doGetSelectList() {
  const TEsfingePeriodo p = TEsfingePeriodo::ler(getHashCode());
  std::string inner =
      "SELECT DISTINCT EXTRACT(YEAR FROM DAT.DAT_DTGERACAODIVIDA) ANOLANCAMENTOCREDITOTRIBUTARIO, "
      "DAT.DAT_ANO ANOLANCCREDTRIBUDIVIDAATIVA, DAT.ESFINGE_SEQUENCIAL CODIGOLANCAMENTOCREDITOTRIBUTAR, "
      "DAT.ESFINGE_SEQUENCIAL CODIGOLANCCREDTRIBDIVIDAATIVA, "
      "DGP.ESFINGE_SEQUENCIAL_DESCONTO CODIGOSEQUENCIALOPERACAOBAIXA, CAST(I.DTCREDITO AS DM_VC00010) DATABAIXA, ";
  inner.append(kSomaDescontos).append(
      " VALOROPERACAOBAIXA "
      "FROM IPC_ITEM I "
      "JOIN KOV_DATIVA_GRUPO DG ON (I.CDIMPOSTO = DG.GRU_CODIGO) "
      "JOIN KOV_DATIVA_PARC_DETALHES_ACORDO DGP ON (DG.GRU_CODIGO = DGP.GRU_CODIGO AND DGP.ID = I.NUMEROPARCELA) "
      "JOIN KOV_DATIVA DAT ON (DAT.DAT_CODIGO = DGP.DAT_CODIGO AND DAT.DAT_ANO = DGP.DAT_ANO) "
      "WHERE I.ANO = :ANO "
      "AND EXISTS (SELECT 1 FROM KOV_DATIVA_GRUPO_DATIVA DGG WHERE DGG.GRU_CODIGO = DG.GRU_CODIGO) "
      "AND EXISTS (SELECT 1 FROM KOV_RUBRICA_CONTABIL RC WHERE RC.CODIGO_REDUZIDO = I.CDRUBRICA "
      "AND RC.ANO = EXTRACT(YEAR FROM I.DTCREDITO) AND RC.ENTIDADE = 1) "
      "AND I.TPLOTE = 3 AND I.DTCREDITO BETWEEN :INICIO AND :FIM AND I.CIPIMPOSTO = 7 AND I.REMESSA_ID IS NULL "
      "AND I.ESFINGE_ANO_REF > 0 AND I.VALORPARCELA < 0 AND I.ESFINGE_SEQUENCIAL_ORIGEM > 0 AND ");
  // Completes the AND left open at the end of the text above. Amount and filter use the same
  // expression, so a row is listed exactly when the amount it would report is above zero; the
  // item's negative VALORPARCELA only admits it.
  inner.append(kSomaDescontos).append(" > 0");
  return descontos(inner, false, p);
}

std::string TBaixasCreditosTributariosDescontosAcordoDividaDAOClass::doSetRemessaID(int32_t ARemessaId) {
  return merge("KOV_DATIVA_PARC_DETALHES_ACORDO", "REMESSA_ID", doGetSelectList(), ARemessaId);
}
std::string TBaixasCreditosTributariosDescontosAcordoDividaDAOClass::doSetRemessaID(
    int32_t ARemessaId, const std::vector<int32_t>& AEntregues) {
  return submission::marcarPorSequenciais("KOV_DATIVA_PARC_DETALHES_ACORDO", "REMESSA_ID", ARemessaId, AEntregues);
}
std::string TBaixasCreditosTributariosDescontosAcordoDividaDAOClass::doSetCancelaRemessaID(int32_t ARemessaId) {
  return limparBaixas("KOV_DATIVA_PARC_DETALHES_ACORDO", "REMESSA_ID", ARemessaId);
}

}  // namespace ov
