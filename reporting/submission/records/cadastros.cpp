#include "reporting/submission/records/cadastros.h"

#include "foundation/answers/request_context.h"
#include "reporting/submission/esfinge_periodo.h"

namespace ov {

using submission::skipValidation;
using submission::substituir;
using submission::TEsfingePeriodo;

namespace {

std::string comId(std::string ASql, int32_t ARemessaId) {
  return substituir(std::move(ASql), ":Remessa_id", std::to_string(ARemessaId));
}

// Marks the rows of ATable whose code, under the registration prefix, the
// selection yields. The code is read back from the registration number so
// that the match goes through the table's key instead of a scan per row.
std::string mergeInscricao(const std::string& ATable, const std::string& ACodigo, const char* APrefixo,
                           const std::string& ASelecao, int32_t ARemessaId) {
  std::string sql = "MERGE INTO  ";
  sql.append(ATable).append(" IMO USING (SELECT DISTINCT NUMEROINSCRICAOIMOBILIARIA AS SEQUENCIAL FROM (");
  sql.append(ASelecao).append(") SEL WHERE NUMEROINSCRICAOIMOBILIARIA STARTING WITH '").append(APrefixo);
  sql.append("') SRC ON (IMO.").append(ACodigo).append(" = CAST(SUBSTRING(SRC.SEQUENCIAL FROM 4) AS INTEGER)) ");
  sql.append("WHEN MATCHED AND IMO.REMESSA_ID IS NULL THEN UPDATE SET IMO.REMESSA_ID = :Remessa_id");
  return comId(std::move(sql), ARemessaId);
}

std::string limparCadastros(const std::string& ATable, const std::string& AColumn, int32_t ARemessaId) {
  std::string sql = "UPDATE  ";
  sql.append(ATable).append(" PAR SET PAR.").append(AColumn).append(" = NULL WHERE PAR.").append(AColumn);
  sql.append(" = :Remessa_id");
  return comId(std::move(sql), ARemessaId);
}

constexpr const char* kValidoExists =
    " AND EXISTS(SELECT 1 FROM SP_FI_IS_VALID_CPF_CNPJ(COALESCE(CTR.JUR_CNPJ, CTR.FIS_CPF), "
    "IIF(CTR.COB_PESSOA = 0, 2, 1)) VAL WHERE VAL.VALIDO = 'S')";

constexpr const char* kValidoJoin =
    " LEFT JOIN SP_FI_IS_VALID_CPF_CNPJ(COALESCE(CTR.JUR_CNPJ,CTR.FIS_CPF),IIF(CTR.COB_PESSOA = 0, 2, 1)) VAL "
    "ON (1=1)";

}  // namespace

// ---------------------------------------------------------------- taxpayers

std::string TCadastrosContribuintesDAOClass::selecao() {
  const RequestRef req = getHashCode();
  const TEsfingePeriodo p = TEsfingePeriodo::ler(req);
  std::string sql =
      "SELECT CAST(CAST(:INICIO AS DM_DATE) AS DM_VC00010) DATAATUALIZACAOCADASTRAL, "
      "'S' INDICATIVOCADASTROATIVO, "
      "CTR.COB_NOME NOMECOMPLETOCONTRIBUINTE, "
      "(SELECT FIRST 1 RETORNA FROM RETORNA_NUMERO(IIF(COALESCE(CTR.COB_PESSOA, 0) = 1, "
      "LPAD(COALESCE(CTR.FIS_CPF, ''),11,'0'), LPAD(COALESCE(CTR.JUR_CNPJ,''),14,'0')))) NUMERODOCUMENTOCONTRIBUINTE, "
      "CTR.COB_CODIGO NUMEROMATRICULACONTRIBUINTE, "
      "NULL NUMEROMATRICULACONTRIBUINTENOVO, "
      "iif(CTR.EXTERIOR = 'S',3, iif((COALESCE(CTR.COB_PESSOA, 0) = 0), 2, 1)) TIPOCONTRIBUINTE, "
      "COALESCE(CTR.INDICATIVO_ESPOLIO, 'N') INDICATIVO_ESPOLIO, "
      "CTR.TIPO_REPRESENTANTE_ESPOLIO TIPOREPRESENTANTE, "
      "CTR.NOME_REPRESENTANTE_ESPOLIO NOMEREPRESENTANTE "
      "FROM KOV_CONTRIBUINTES CTR";
  sql.append(condicoes());
  return substituir(std::move(sql), ":INICIO", p.primeiroDia());
}

std::string TCadastrosContribuintesDAOClass::condicoes() {
  std::string sql = " WHERE CTR.REMESSA_ID IS NULL";
  if (skipValidation(getHashCode())) sql.append(kValidoExists);
  sql.append(
      " AND (COALESCE(CTR.COB_ATIVO, 1) = 1 OR EXISTS(SELECT 1 FROM TMP_MOVIMENTACAO M "
      "WHERE M.TIPO = 'COB' AND M.CHAVE = CAST(CTR.COB_CODIGO AS DM_VC00020)))");
  return sql;
}

std::string TCadastrosContribuintesDAOClass::doGetSelectList() {
  return selecao().append(" ORDER BY 5");
}

// The selection reads one row per taxpayer from this table alone, so its own
// conditions name the rows to stamp: one pass over the table. A MERGE over
// the selection read the table twice (the source, then each row by key) and
// ran the document digits for every row; 2.4x the selection's time on a
// first remittance, against 1.1-1.3x for this.
std::string TCadastrosContribuintesDAOClass::doSetRemessa(int32_t ARemessaId) {
  TEsfingePeriodo::ler(getHashCode());  // a bad period raises before any text, as the selection does
  std::string sql = "UPDATE KOV_CONTRIBUINTES CTR SET CTR.REMESSA_ID = :Remessa_id";
  sql.append(condicoes());
  return comId(std::move(sql), ARemessaId);
}

std::string TCadastrosContribuintesDAOClass::doSetRemessa(int32_t ARemessaId, const std::vector<int32_t>& AEntregues) {
  return submission::marcarPorChaves("KOV_CONTRIBUINTES", "COB_CODIGO", "REMESSA_ID", ARemessaId, AEntregues, true);
}

std::string TCadastrosContribuintesDAOClass::doSetCancelaRemessaID(int32_t ARemessaId) {
  return limparCadastros("KOV_CONTRIBUINTES", "REMESSA_ID", ARemessaId);
}

// ---------------------------------------------------------------- properties

std::string TCadastrosImobiliariosDAOClass::selecao() {
  const RequestRef req = getHashCode();
  const TEsfingePeriodo p = TEsfingePeriodo::ler(req);
  // Firebird 3 takes identifiers of at most 31 characters: the selective
  // collection frequency goes under FREQUENCIACOLETASELETIVADOMICIL, which
  // fills FfrequenciaColetaSeletivaDomiciliar.
  std::string sql =
      "SELECT DISTINCT "
      "CAST(CAST(COALESCE(TEMP.IMO_AREA_CONSTRUCAO, 0.00) AS DM_NUM18_2) AS DM_VC00020) AREAEDIFICADAIMOVEL, "
      "CAST(CAST(IIF(COALESCE(TEMP.IMO_AREA_TERRENO, 0.00) <= 0.00, 1.00, TEMP.IMO_AREA_TERRENO) AS DM_NUM18_2) "
      "AS DM_VC00020) AREATERRITORIALTOAL, "
      "TEMP.BAIRROIMOVEL, "
      "TEMP.CEPIMOVEL, "
      "TEMP.COMPLEMENTOENDERECOIMOVEL, "
      "CAST(CAST(:INI AS DM_DATE) AS DM_VC00010) DATAATUALIZACAOCADASTRAL, "
      "TEMP.DESCRICAOLOGRADOUROIMOVEL, "
      "CAST(CAST(0.00 AS DM_NUM18_2) AS DM_VC00020) FRACAOIDEAL, "
      "COALESCE(TEMP.IMO_NUMERO, 's/n') NUMEROIMOVEL, "
      "NULL NUMEROINCRICAOIMOBILIARIANOVO, "
      "TEMP.NUMEROINSCRICAOIMOBILIARIA, "
      "TEMP.TIPOIMOVEL, "
      "TEMP.TIPOUTILIZACAOIMOVEL, "
      "CAST(CAST(TEMP.IMO_VVENAL AS DM_NUM18_2) AS DM_VC00020) VALORVENALIMOVEL, "
      "TEMP.FREQUENCIACOLETALIXODOMICILIAR, "
      "TEMP.FREQUENCIACOLETASELETIVADOMICIL, "
      "TEMP.REMESSA_ID "
      "FROM ("
      "SELECT IMO.IMO_AREA_CONSTRUCAO, IMO.IMO_AREA_TERRENO, BAI.BAI_DESCRICAO BAIRROIMOVEL, IMO.IMO_CEP CEPIMOVEL, "
      "IMO.IMO_COMPLEMENTO COMPLEMENTOENDERECOIMOVEL, LOG.LOG_DESCRICAO DESCRICAOLOGRADOUROIMOVEL, IMO.IMO_NUMERO, "
      "'01.' || IMO.IMO_CODIGO AS NUMEROINSCRICAOIMOBILIARIA, TPI.TPI_TIPO TIPOIMOVEL, "
      "TUI.TUI_TIPO TIPOUTILIZACAOIMOVEL, IMO.IMO_VVENAL, 1 FREQUENCIACOLETALIXODOMICILIAR, "
      "0 FREQUENCIACOLETASELETIVADOMICIL, IMO.IMO_STATUS, IMO.DATAMOD, "
      "COALESCE(IPR.COB_CODIGO, IMO.COB_CODIGO) COB_CODIGO, IMO.REMESSA_ID "
      "FROM KOV_IMOVEL IMO "
      "LEFT JOIN KOV_BAIRRO BAI ON (BAI.BAI_CODIGO = IMO.BAI_CODIGO) "
      "LEFT JOIN KOV_LOGRADOURO LOG ON (LOG.LOG_CODIGO = IMO.LOG_CODIGO) "
      "LEFT JOIN KOV_TIPOS_IMOVEL TPI ON (TPI.TPI_CODIGO = IMO.TPI_CODIGO) "
      "LEFT JOIN KOV_TIPOS_UTILIZACAO_IMOVEL TUI ON (TUI.TUI_CODIGO = IMO.TUI_CODIGO) "
      "LEFT JOIN KOV_IMOVEL_PROPRIETARIO IPR ON (IPR.IMO_CODIGO = IMO.IMO_CODIGO) "
      "UNION ALL "
      "SELECT 0.00, IMR.IMR_AREAM2, NULL, PREF.PRE_CEP, NULL, IMR.IMR_ENDERECO, 's/n', "
      "'02.' || IMR.IMR_CODIGO, '07', '05', IMR.IMR_VTOTAL, 0, 0, 'A', IMR.DATAMOD, IMR.COB_CODIGO, IMR.REMESSA_ID "
      "FROM KOV_IMOVEL_RURAL IMR, KOV_PREFEITURA PREF"
      ") TEMP "
      "JOIN KOV_CONTRIBUINTES CTR ON (TEMP.COB_CODIGO = CTR.COB_CODIGO) "
      "WHERE TEMP.REMESSA_ID IS NULL AND ((COALESCE(TEMP.IMO_STATUS, 'A') = 'A' OR TEMP.DATAMOD >= :INI) "
      "OR EXISTS(SELECT 1 FROM TMP_MOVIMENTACAO M WHERE M.TIPO = 'IMO' "
      "AND M.CHAVE = TEMP.NUMEROINSCRICAOIMOBILIARIA))";
  if (skipValidation(req)) sql.append(kValidoExists);
  return substituir(std::move(sql), ":INI", p.primeiroDia());
}

std::string TCadastrosImobiliariosDAOClass::doGetSelectList() {
  // By registration number, then the other columns: DISTINCT leaves no two
  // equal rows, so the order is total.
  return selecao().append(" ORDER BY 11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16");
}

std::string TCadastrosImobiliariosDAOClass::doSetRemessaUrbano(int32_t ARemessaId) {
  return mergeInscricao("KOV_IMOVEL", "IMO_CODIGO", "01.", selecao(), ARemessaId);
}

std::string TCadastrosImobiliariosDAOClass::doSetRemessaRural(int32_t ARemessaId) {
  return mergeInscricao("KOV_IMOVEL_RURAL", "IMR_CODIGO", "02.", selecao(), ARemessaId);
}

std::string TCadastrosImobiliariosDAOClass::doSetRemessaUrbano(int32_t ARemessaId,
                                                              const std::vector<int32_t>& AEntregues) {
  return submission::marcarPorChaves("KOV_IMOVEL", "IMO_CODIGO", "REMESSA_ID", ARemessaId, AEntregues, true);
}

std::string TCadastrosImobiliariosDAOClass::doSetRemessaRural(int32_t ARemessaId,
                                                             const std::vector<int32_t>& AEntregues) {
  return submission::marcarPorChaves("KOV_IMOVEL_RURAL", "IMR_CODIGO", "REMESSA_ID", ARemessaId, AEntregues, true);
}

std::string TCadastrosImobiliariosDAOClass::doSetCancelaRemessaIDUrbano(int32_t ARemessaId) {
  return limparCadastros("KOV_IMOVEL", "REMESSA_ID", ARemessaId);
}

std::string TCadastrosImobiliariosDAOClass::doSetCancelaRemessaIDRural(int32_t ARemessaId) {
  return limparCadastros("KOV_IMOVEL_RURAL", "REMESSA_ID", ARemessaId);
}

// ---------------------------------------------------------------- ownership

namespace {

// An ownership row's taxpayer: active and, when the header asks for it (with
// kValidoJoin joined), of a valid document. Both branches and the rural
// mark test it alike.
std::string contribuinteAtivo(bool skip) {
  std::string sql = "COALESCE(CTR.COB_ATIVO, 1) = 1";
  if (skip) sql.append(" AND VAL.VALIDO = 'S'");
  return sql;
}

// The rural branch's tables and conditions.
std::string ruralDe(bool skip) {
  std::string sql =
      "FROM KOV_IMOVEL_RURAL IMR "
      "JOIN KOV_CONTRIBUINTES CTR ON (CTR.COB_CODIGO = IMR.COB_CODIGO)";
  if (skip) sql.append(kValidoJoin);
  sql.append(" WHERE IMR.REMESSA_PROPRIETARIO_ID IS NULL AND ").append(contribuinteAtivo(skip));
  return sql;
}

}  // namespace

// The bound and the rural date carry a two-digit month whatever the route
// said ("3" or "03"). The document check is joined only when it is asked
// for: without the header its rows would be the same.
std::string TCadastrosPropriedadesImobiliariasDAOClass::selecaoUrbana(const TEsfingePeriodo& p, bool skip) {
  std::string sql =
      "SELECT CAST(PROP.DATA_INCLUSAO AS DM_VC00010) DATAALTERACAOTITULARIDADE, "
      "'01.'||IMO.IMO_CODIGO NUMEROINSCRICAOIMOBILIARIA, "
      "PROP.COB_CODIGO NUMEROMATRICULACONTRIBUINTE, "
      "CASE IMO.IMO_LANCTRIBUTOS WHEN 0 THEN 1 WHEN 1 THEN 2 WHEN 2 THEN 3 ELSE 4 END "
      "TIPOCONDICAOIMOVELPROPRIETARIO "
      "FROM KOV_IMOVEL IMO "
      "JOIN KOV_IMOVEL_PROPRIETARIO PROP ON (PROP.IMO_CODIGO = IMO.IMO_CODIGO AND PROP.ATIVO = 'S') "
      "JOIN KOV_CONTRIBUINTES CTR ON (CTR.COB_CODIGO = PROP.COB_CODIGO)";
  if (skip) sql.append(kValidoJoin);
  sql.append(" WHERE PROP.ATIVO = 'S' AND COALESCE(IMO.IMO_STATUS,'A') = 'A' AND ").append(contribuinteAtivo(skip));
  sql.append(" AND PROP.REMESSA_ID IS NULL AND PROP.DATA_INCLUSAO <= ").append(p.ultimoDiaIso());
  return sql;
}

std::string TCadastrosPropriedadesImobiliariasDAOClass::selecao() {
  const RequestRef req = getHashCode();
  const TEsfingePeriodo p = TEsfingePeriodo::ler(req);
  const bool skip = skipValidation(req);
  // In the union the rural branch takes the first branch's column names.
  std::string sql = selecaoUrbana(p, skip);
  sql.append(" UNION ALL SELECT ")
      .append(p.ultimoDiaIso())
      .append(", '02.'||IMR.IMR_CODIGO, IMR.COB_CODIGO, 1 ")
      .append(ruralDe(skip));
  return sql;
}

std::string TCadastrosPropriedadesImobiliariasDAOClass::doGetSelectList() {
  return selecao().append(" ORDER BY 2, 3");
}

std::string TCadastrosPropriedadesImobiliariasDAOClass::doSetRemessaUrbano(int32_t ARemessaId) {
  std::string sql =
      "MERGE INTO  KOV_IMOVEL_PROPRIETARIO PROP USING (SELECT DISTINCT NUMEROINSCRICAOIMOBILIARIA, "
      "NUMEROMATRICULACONTRIBUINTE FROM (";
  {
    const RequestRef req = getHashCode();
    sql.append(selecaoUrbana(TEsfingePeriodo::ler(req), skipValidation(req)));
  }
  sql.append(
      ") SEL WHERE NUMEROINSCRICAOIMOBILIARIA STARTING WITH '01.') TEMP "
      "ON (PROP.IMO_CODIGO = CAST(SUBSTRING(TEMP.NUMEROINSCRICAOIMOBILIARIA FROM 4) AS INTEGER) "
      "AND PROP.COB_CODIGO = TEMP.NUMEROMATRICULACONTRIBUINTE) "
      "WHEN MATCHED AND PROP.REMESSA_ID IS NULL THEN UPDATE SET PROP.REMESSA_ID = :Remessa_id");
  return comId(std::move(sql), ARemessaId);
}

// Each rural row of the selection is one row of KOV_IMOVEL_RURAL (the
// taxpayer is read by key), so its mark is an UPDATE of that table with the
// branch's own conditions: one pass, where a MERGE read the rows, sorted them
// and looked each up again by key.
std::string TCadastrosPropriedadesImobiliariasDAOClass::doSetRemessaRural(int32_t ARemessaId) {
  const RequestRef req = getHashCode();
  TEsfingePeriodo::ler(req);  // a bad period raises before any text, as the selection does
  const bool skip = skipValidation(req);
  std::string sql =
      "UPDATE KOV_IMOVEL_RURAL IMR SET IMR.REMESSA_PROPRIETARIO_ID = :Remessa_id "
      "WHERE IMR.REMESSA_PROPRIETARIO_ID IS NULL AND EXISTS (SELECT 1 FROM KOV_CONTRIBUINTES CTR";
  if (skip) sql.append(kValidoJoin);
  sql.append(" WHERE CTR.COB_CODIGO = IMR.COB_CODIGO AND ").append(contribuinteAtivo(skip)).append(")");
  return comId(std::move(sql), ARemessaId);
}

std::string TCadastrosPropriedadesImobiliariasDAOClass::doSetRemessaUrbano(
    int32_t ARemessaId, const std::vector<submission::TParChave>& AEntregues) {
  return submission::marcarPorPares("KOV_IMOVEL_PROPRIETARIO", "IMO_CODIGO", "COB_CODIGO", "REMESSA_ID", ARemessaId,
                                    AEntregues);
}

std::string TCadastrosPropriedadesImobiliariasDAOClass::doSetRemessaRural(
    int32_t ARemessaId, const std::vector<submission::TParChave>& AEntregues) {
  return submission::marcarPorPares("KOV_IMOVEL_RURAL", "IMR_CODIGO", "COB_CODIGO", "REMESSA_PROPRIETARIO_ID",
                                    ARemessaId, AEntregues);
}

std::string TCadastrosPropriedadesImobiliariasDAOClass::doSetCancelaRemessaIDUrbano(int32_t ARemessaId) {
  return limparCadastros("KOV_IMOVEL_PROPRIETARIO", "REMESSA_ID", ARemessaId);
}

std::string TCadastrosPropriedadesImobiliariasDAOClass::doSetCancelaRemessaIDRural(int32_t ARemessaId) {
  return limparCadastros("KOV_IMOVEL_RURAL", "REMESSA_PROPRIETARIO_ID", ARemessaId);
}

}  // namespace ov
