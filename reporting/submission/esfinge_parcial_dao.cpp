/*
 * Supplies the SQL behind a submission: the fill of the two work tables, the lookup of a stored
 * remittance, and the updates that give it its period or mark it cancelled. Only the lookup runs
 * here, on Fconnection; the other methods return statement text for the caller to execute. Year,
 * month and user come from the request found through getHashCode(), so that request must be
 * available when a text is built. Values are written into the text itself rather than bound as
 * parameters, so whatever is added must arrive as a complete SQL literal.
 */
#include "reporting/submission/esfinge_parcial_dao.h"

#include "foundation/answers/request_context.h"
#include "foundation/text/sql_literals.h"
#include "reporting/submission/esfinge_periodo.h"

namespace ov {

using submission::TEsfingePeriodo;
using submission::substituir;

namespace {

// Each date test stands in a member of its own, over one table (and its
// assessment only where the test is on an instalment), so that every member
// reads through the index of its date column.
constexpr const char* kMovimentacaoImoveis =
    "INSERT INTO TMP_MOVIMENTACAO (TIPO, CHAVE) "
    "SELECT 'IMO', X.REF FROM ( "
    "SELECT DISTINCT REF FROM ( "
    /* Contribuição de melhoria */
    "SELECT '01.' || I.IMO_CODIGO AS REF FROM KOV_CT_LANCAMENTOS I "
    "WHERE I.CTL_DTLANCAMENTO >= :INI OR I.CTL_DTCANCELAMENTO >= :INI "
    "UNION "
    "SELECT '01.' || I.IMO_CODIGO FROM KOV_CTL_PARCELAS P "
    "INNER JOIN KOV_CT_LANCAMENTOS I ON I.CTM_CODIGO = P.CTM_CODIGO AND P.CTL_CODIGO = I.CTL_CODIGO "
    "WHERE P.CTP_DTCREDITO >= :INI AND P.CTP_VTOTAL > 0 "
    "UNION "
    /* IPTU */
    "SELECT '01.' || I.IMO_CODIGO FROM KOV_IPTU I "
    "WHERE I.IPT_DTLANCAMENTO >= :INI OR I.IPT_DTCANCELAMENTO >= :INI "
    "UNION "
    "SELECT '01.' || I.IMO_CODIGO FROM KOV_IPTU_PARCELAS P "
    "INNER JOIN KOV_IPTU I ON I.IPT_CODIGO = P.IPT_CODIGO AND I.IPT_ANO = P.IPT_ANO "
    "WHERE P.IPA_DTCREDITO >= :INI AND P.IPA_VTOTAL > 0 "
    "UNION "
    /* ITBI urbano e rural */
    "SELECT '01.' || I.IMO_CODIGO FROM KOV_ITBI I "
    "WHERE I.ITBI_DATA >= :INI OR I.ITBI_DTCANCELAMENTO >= :INI "
    "UNION "
    "SELECT '01.' || I.IMO_CODIGO FROM KOV_ITBI_PARCELAS P "
    "INNER JOIN KOV_ITBI I ON I.ITBI_CODIGO = P.ITBI_CODIGO AND I.ITBI_ANO = P.ITBI_ANO "
    "WHERE P.ITPA_DTCREDITO >= :INI AND P.ITPA_VTOTAL > 0 "
    "UNION "
    /* Outros lançamentos */
    "SELECT '01.' || P.IMO_CODIGO FROM KOV_OUT_LANC P WHERE P.OLA_DTLANCAMENTO >= :INI "
    "UNION "
    "SELECT '01.' || P.IMO_CODIGO FROM KOV_OUT_LANC P WHERE P.OLA_DTCANCELAMENTO >= :INI "
    "UNION "
    "SELECT '01.' || P.IMO_CODIGO FROM KOV_OLA_PARCELAS I "
    "INNER JOIN KOV_OUT_LANC P ON I.CIP_CODIGO = P.CIP_CODIGO AND I.CIP_ANO = P.CIP_ANO "
    "WHERE I.OLP_DTCREDITO >= :INI AND P.OLA_VTOTAL > 0 "
    "UNION "
    /* Dívida ativa */
    "SELECT '01.' || I.IMO_CODIGO FROM KOV_DATIVA I WHERE I.DAT_DT_GERACAO >= :INI "
    "UNION "
    "SELECT '01.' || I.IMO_CODIGO FROM KOV_DATIVA_PARCELAS P "
    "INNER JOIN KOV_DATIVA I ON I.DAT_CODIGO = P.DAT_CODIGO AND I.DAT_ANO = P.DAT_ANO "
    "WHERE P.DPA_DTCREDITO >= :INI AND P.DPA_VTOTAL > 0 "
    "UNION "
    "SELECT '01.' || I.IMO_CODIGO FROM KOV_DATIVA_CANCELADA STC "
    "INNER JOIN KOV_DATIVA I ON STC.DAT_ANO = I.DAT_ANO AND STC.DAT_CODIGO = I.DAT_CODIGO "
    "WHERE STC.DAT_DTCANCELAMENTO >= :INI "
    ") U "
    ") X WHERE X.REF IS NOT NULL";

// Owners of every active urban and every rural property, whatever the
// dates, then the taxpayers of every assessment or credit since :INI.
constexpr const char* kMovimentacaoContribuintes =
    "INSERT INTO TMP_MOVIMENTACAO (TIPO, CHAVE) "
    "SELECT 'COB', CAST(Y.COB_CODIGO AS DM_VC00020) FROM ( "
    "SELECT DISTINCT COB_CODIGO FROM ( "
    "SELECT IMO.COB_CODIGO FROM KOV_IMOVEL IMO WHERE COALESCE(IMO.IMO_STATUS, 'A') = 'A' "
    "UNION ALL "
    "SELECT FIRST 1 IMO.COB_CODIGO FROM KOV_IMOVEL IMO "
    "INNER JOIN KOV_IMOVEL_PROPRIETARIO PROP ON PROP.IMO_CODIGO = IMO.IMO_CODIGO "
    "WHERE COALESCE(IMO.IMO_STATUS, 'A') = 'A' "
    "UNION ALL "
    "SELECT IMR.COB_CODIGO FROM KOV_IMOVEL_RURAL IMR "
    "UNION ALL "
    "SELECT IMO.COB_CODIGO FROM KOV_CT_LANCAMENTOS I "
    "INNER JOIN KOV_IMOVEL IMO ON IMO.IMO_CODIGO = I.IMO_CODIGO "
    "WHERE I.CTL_DTLANCAMENTO >= :INI OR I.CTL_DTCANCELAMENTO >= :INI "
    "UNION "
    "SELECT IMO.COB_CODIGO FROM KOV_CTL_PARCELAS P "
    "INNER JOIN KOV_CT_LANCAMENTOS I ON I.CTM_CODIGO = P.CTM_CODIGO AND I.CTL_CODIGO = P.CTL_CODIGO "
    "INNER JOIN KOV_IMOVEL IMO ON IMO.IMO_CODIGO = I.IMO_CODIGO "
    "WHERE P.CTP_DTCREDITO >= :INI AND P.CTP_VTOTAL > 0 "
    "UNION "
    "SELECT I.COB_CODIGO FROM KOV_IPTU I WHERE I.IPT_DTLANCAMENTO >= :INI OR I.IPT_DTCANCELAMENTO >= :INI "
    "UNION "
    "SELECT I.COB_CODIGO FROM KOV_IPTU_PARCELAS P "
    "INNER JOIN KOV_IPTU I ON I.IPT_CODIGO = P.IPT_CODIGO AND I.IPT_ANO = P.IPT_ANO "
    "WHERE P.IPA_DTCREDITO >= :INI AND P.IPA_VTOTAL > 0 "
    "UNION "
    "SELECT COALESCE(IMR.COB_CODIGO, IMO.COB_CODIGO) FROM KOV_ITBI I "
    "LEFT JOIN KOV_IMOVEL IMO ON IMO.IMO_CODIGO = I.IMO_CODIGO "
    "LEFT JOIN KOV_IMOVEL_RURAL IMR ON IMR.IMR_CODIGO = I.IMO_CODIGO "
    "WHERE I.ITBI_DATA >= :INI OR I.ITBI_DTCANCELAMENTO >= :INI "
    "UNION "
    "SELECT COALESCE(IMR.COB_CODIGO, IMO.COB_CODIGO) FROM KOV_ITBI_PARCELAS P "
    "INNER JOIN KOV_ITBI I ON I.ITBI_CODIGO = P.ITBI_CODIGO AND I.ITBI_ANO = P.ITBI_ANO "
    "LEFT JOIN KOV_IMOVEL IMO ON IMO.IMO_CODIGO = I.IMO_CODIGO "
    "LEFT JOIN KOV_IMOVEL_RURAL IMR ON IMR.IMR_CODIGO = I.IMO_CODIGO "
    "WHERE P.ITPA_DTCREDITO >= :INI AND P.ITPA_VTOTAL > 0 "
    "UNION "
    "SELECT I.COB_CODIGO FROM KOV_ISS I WHERE I.ISS_DATA >= :INI OR I.ISS_DTCANCELAMENTO >= :INI "
    "UNION "
    "SELECT I.COB_CODIGO FROM KOV_ISS_PARCELAS P "
    "INNER JOIN KOV_ISS I ON I.ISS_CODIGO = P.ISS_CODIGO AND I.ISS_ANO = P.ISS_ANO "
    "WHERE P.ISPA_DTCREDITO >= :INI AND P.ISPA_VTOTAL > 0 "
    "UNION "
    "SELECT I.COB_CODIGO FROM KOV_ALVARA I WHERE I.ALV_DTLANCAMENTO >= :INI OR I.ALV_DTCANCELAMENTO >= :INI "
    "UNION "
    "SELECT I.COB_CODIGO FROM KOV_ALVARA_PARCELAS P "
    "INNER JOIN KOV_ALVARA I ON I.ALV_CODIGO = P.ALV_CODIGO AND I.ALV_ANO = P.ALV_ANO "
    "WHERE P.ALP_DTCREDITO >= :INI AND P.ALP_VTOTAL > 0 "
    "UNION "
    "SELECT P.COB_CODIGO FROM KOV_OUT_LANC P WHERE P.OLA_DTLANCAMENTO >= :INI OR P.OLA_DTCANCELAMENTO >= :INI "
    "UNION "
    "SELECT P.COB_CODIGO FROM KOV_OLA_PARCELAS I "
    "INNER JOIN KOV_OUT_LANC P ON I.CIP_CODIGO = P.CIP_CODIGO AND I.CIP_ANO = P.CIP_ANO "
    "WHERE I.OLP_DTCREDITO >= :INI AND P.OLA_VTOTAL > 0 "
    "UNION "
    "SELECT I.COB_CODIGO FROM KOV_DATIVA I WHERE I.DAT_DT_GERACAO >= :INI "
    "UNION "
    "SELECT I.COB_CODIGO FROM KOV_DATIVA_PARCELAS P "
    "INNER JOIN KOV_DATIVA I ON I.DAT_CODIGO = P.DAT_CODIGO AND I.DAT_ANO = P.DAT_ANO "
    "WHERE P.DPA_DTCREDITO >= :INI AND P.DPA_VTOTAL > 0 "
    "UNION "
    "SELECT I.COB_CODIGO FROM KOV_DATIVA_CANCELADA STC "
    "INNER JOIN KOV_DATIVA I ON STC.DAT_ANO = I.DAT_ANO AND STC.DAT_CODIGO = I.DAT_CODIGO "
    "WHERE STC.DAT_DTCANCELAMENTO >= :INI "
    ") U "
    ") Y WHERE Y.COB_CODIGO IS NOT NULL";

}  // namespace

// Finds the remittance by the service's protocol and answers -1 when there is no row or its ID is
// null. Callers must test for -1 before using the result as an ID in the updates below.
int32_t TESfingeParcialDAOClass::doGetRemessaID(const std::string& ACodigoRegistro) {
  std::string sql = "SELECT ID FROM ESFINGE_REMESSA WHERE WS_PROTOCOLO = ";
  // The protocol is text from outside, so it is trimmed and quoted before it joins the statement;
  // surrounding blanks would otherwise make the comparison miss. Nothing orders the rows, so if
  // several share a protocol, which ID is answered is not fixed.
  sql.append(TLibFunctions::QuotedStr(TLibFunctions::TrimView(ACodigoRegistro)));
  auto ds = Fconnection->GetDataSet(sql, true);
  // A reference into ds, which must stay alive until the value has been read.
  TMemTable& rows = ds->DataSet();
  if (rows.IsEmpty()) return -1;
  const Value& v = rows.value(rows.columnIndex("ID"));
  return v.isNull() ? -1 : v.asInt();
}

// Depends on the year alone: two months of one year give the same statement. For 2024 the source
// becomes SP_RUBRICA_IMPOSTO(-1, 2024). The text only inserts, so TMP_RUBRICA has to be emptied
// beforehand.
std::string TESfingeParcialDAOClass::doCarregaTmpRubrica() {
  const TEsfingePeriodo p = TEsfingePeriodo::ler(getHashCode());
  return substituir(
      "INSERT INTO TMP_RUBRICA (CODIGO_IMPOSTO, ORDENADOR, CODIGO_SUB_IMPOSTO, CIP_RUBRICA) "
      "SELECT R.CODIGO_IMPOSTO, R.ORDENADOR, R.CODIGO_SUB_IMPOSTO, R.CIP_RUBRICA "
      "FROM SP_RUBRICA_IMPOSTO(-1, :ANO) R",
      ":ANO", p.anoTexto());
}

// Collects the properties with an assessment, cancellation or credit on or after the first day of
// the period; there is no upper bound, so later movements count too. Credit tests also ask for a
// total above zero. The UNIONs drop repeats: property 123 with both an IPTU assessment and an ITBI
// gives one row, 'IMO' with key '01.123'. A null property code makes the whole key null, and the
// outer WHERE removes it.
std::string TESfingeParcialDAOClass::doCarregaTmpMovimentacaoImoveis() {
  const TEsfingePeriodo p = TEsfingePeriodo::ler(getHashCode());
  // :INI stands in many branches and without quotes around it, so the replacement must reach all
  // of them and leave a full date literal in each.
  return substituir(kMovimentacaoImoveis, ":INI", p.primeiroDia());
}

// Fills the same table as the property statement, told apart by TIPO 'COB', so the table must not
// be emptied between the two. Owners come in whatever the dates, and a property with a null status
// counts as active. The outer DISTINCT leaves one row for a taxpayer who owns two properties and
// also has an ISS assessment.
std::string TESfingeParcialDAOClass::doCarregaTmpMovimentacaoContribuintes() {
  const TEsfingePeriodo p = TEsfingePeriodo::ler(getHashCode());
  // For ITBI the owner is taken from the rural property when its code matches, otherwise from the
  // urban one. A code found in neither table gives a null taxpayer, which the last WHERE drops.
  return substituir(kMovimentacaoContribuintes, ":INI", p.primeiroDia());
}

// Writes only the period into a remittance that already exists; an ID without a row changes
// nothing and raises no SQL error. Year 2024, month 12 and ID 7 give SET ANO = 2024 ,MES = 12
// WHERE ID = 7.
std::string TESfingeParcialDAOClass::doSetRemessaID(int32_t ARemessaId) {
  const TEsfingePeriodo p = TEsfingePeriodo::ler(getHashCode());
  std::string sql = "UPDATE ESFINGE_REMESSA SET ANO = ";
  sql.append(p.anoTexto()).append(" ,MES = ").append(p.mesTexto());
  sql.append(" WHERE ID = ").append(std::to_string(ARemessaId));
  return sql;
}

// Marks the row as cancelled instead of deleting it, and leaves its year and month as they are.
// Nothing tests for an earlier cancellation, so a second call for the same ID overwrites the date,
// user and reason of the first.
std::string TESfingeParcialDAOClass::doSetCancelaRemessaID(int32_t ARemessaId, const std::string& AMotivo) {
  std::string sql = "UPDATE ESFINGE_REMESSA SET CANCEL_DATE = CURRENT_TIMESTAMP, CANCEL_USER = ";
  // The user is the one of the current request, while the time comes from the database's own clock
  // through CURRENT_TIMESTAMP.
  sql.append(std::to_string(RequestUserId(getHashCode())));
  // The reason is free text, so it must pass through QuotedStr; the numbers around it come from
  // integers and need no quoting.
  sql.append(", CANCEL_MOTIVO = ").append(TLibFunctions::QuotedStr(TLibFunctions::TrimView(AMotivo)));
  sql.append("  WHERE ID = ").append(std::to_string(ARemessaId));
  return sql;
}

}  // namespace ov
