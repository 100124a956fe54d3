/*
 * Builds the SQL for the urban and rural property lists, completes each row that comes back, and
 * writes units and detail documents. A list starts in getSelect, whose text ends with the caller's
 * query filter; completeRows then parses the stored detail text and, for urban properties, fetches
 * the units on the same connection. Writes go through saveDetalhe and TCTMGEOUnidadesDao::Save,
 * which open and commit no transaction, so the caller has to hold one around them. The reference
 * lists skip the models and stream their rows to a reader through ler.
 */
#include "integrations/cadastre/ctmgeo_model.h"

#include <limits>
#include <stdexcept>

#include "foundation/answers/request_context.h"
#include "foundation/models/reflection.h"
#include "foundation/peers/json_transport.h"
#include "foundation/text/sql_literals.h"
#include "platform/core/json_limits.h"
#include "platform/db/marked_sql.h"
#include "platform/web/request.h"

namespace ov {

namespace {

constexpr const char* kCamposDetalhe[] = {
    "zona", "sublote", "secao", "lado", "informacaoComplementar", "apto", "bloco", "garagem", "testadaSecundaria",
    "areaUnidade", "numeroUnidades", "descricaoAliquota", "galeriaPluvial", "descricaoGaleria", "iluminacaoPublica",
    "descricaoIluminacao", "materialPasseio", "descricaoMaterial", "meioFio", "descricaoMeioFio", "ocupacao",
    "descricaoOcupacao", "patrimonio", "descricaoPatrimonio", "pavimentacao", "descricaoPavimentacao", "pedologia",
    "descricaoPedologia", "piscina", "descricaoPiscina", "redeEsgoto", "descricaoRede", "sarjetas",
    "descricaoSarjetas", "situacao", "descricaoSituacao", "taxaLimpezaPublica", "descricaoTaxaLimpeza",
    "taxaDeServicosCadastrais", "descricaoTaxaServicos", "descricaoTopografia", "aliquotaPredial", "caracteristica",
    "descricaoCaracteristica", "cobertura", "descricaoCobertura", "coletaDeLixo", "descricaoColeta", "elevacoes",
    "descricaoElevacoes", "estadoConservacao", "descricaoConservacao", "estrutura", "descricaoEstrutura",
    "lancamentoIPTU", "descricaoLancamentoIPTU", "acabamento", "descricaoAcabamento"};
// Ties the array to the 58 keys promised in the header: a name added or dropped stops the build. A
// misspelt name still compiles.
static_assert(std::size(kCamposDetalhe) == 58);

// The trade name wins when there is one; null or empty falls back to COB_NOME. The three owner
// fragments are shared by both selects, so each of those must join KOV_CONTRIBUINTES under the
// alias C.
constexpr const char* kDonoNome = "   IIF(COALESCE(C.JUR_FANTASIA, '') = '', C.COB_NOME, C.JUR_FANTASIA) AS NOME_RAZAO_SOCIAL, ";
// Exactly 1 gives PF; any other value, null included, takes the second branch and gives PJ. The
// document column below branches on the same test, so type and document agree.
constexpr const char* kDonoTipo = "   IIF(C.COB_PESSOA = 1,'PF' , 'PJ') TIPO_CONTRIBUINTE, ";
constexpr const char* kDonoDocumento = "   IIF(C.COB_PESSOA = 1, C.FIS_CPF, C.JUR_CNPJ) AS DOCUMENTO, ";

// Each call leaves a trailing comma, so the last column of a select must be appended by hand
// without one.
void item(std::string& s, std::string_view expr, std::string_view alias) {
  s += "   ";
  s += expr;
  s += " AS ";
  s += alias;
  s += ", ";
}

// A whole 32-bit number, or the failure of the route.
int32_t codigo(const std::string& AText) {
  int64_t n = 0;
  // Parsing into 64 bits first lets the range test see the real number: "3000000000" parses,
  // exceeds 2147483647 and raises instead of wrapping. Callers paste the returned integer into
  // SQL, never the request's own text.
  if (!TLibFunctions::TryParseInt64(AText, n) || n < std::numeric_limits<int32_t>::min() ||
      n > std::numeric_limits<int32_t>::max())
    throw std::runtime_error("Codigo invalido: " + TLibFunctions::QuotedStr(AText));
  return static_cast<int32_t>(n);
}

// A unit's date as a literal: null for empty text; text that is no date
// fails the save instead of being written as null.
std::string dataUnidade(const std::string& AText) {
  std::string literal = TLibFunctions::DateToFBDate(AText, false, true);
  // The literal "null" comes back for blank text and for unreadable text alike, so the input
  // itself decides which case this is: "  " stays null, "abc" raises.
  if (literal == "null" && !TLibFunctions::TrimView(AText).empty())
    throw std::runtime_error("Data inválida " + TLibFunctions::QuotedStr(AText));
  return literal;
}

// An absent parameter and an empty one both give an empty string, which the list methods take as
// no filter.
std::string parametroDaConsulta(const web::Request& Req, const char* AChave) {
  const auto v = Req.query.tryGet(AChave);
  return v ? std::string(*v) : std::string();
}

}  // namespace

// ---------------------------------------------------------------- models

std::string TCTMGEOImovelModel::getSelect(const std::string&) {
  // The joins sit in a derived table so that the outer filter can name result columns such as
  // NOME_BAIRRO or PROFUNDIDADE, whichever table or expression they come from.
  std::string s = " SELECT * FROM(SELECT ";
  item(s, "I.IMO_CODIGO", "IMO_CODIGO");
  item(s, "I.IMO_INSCRICAO", "IMO_INSCRICAO");
  item(s, "I.DIS_CODIGO", "DIS_CODIGO");
  item(s, "D.DIS_DESCRICAO", "DISTRITO");
  item(s, "I.SET_CODIGO", "SET_CODIGO");
  item(s, "S.SET_DESCRICAO", "SETOR");
  item(s, "I.IMO_QUADRA", "IMO_QUADRA");
  item(s, "I.IMO_LOTE", "IMO_LOTE");
  item(s, "I.IMO_UNIDADE", "IMO_UNIDADE");
  item(s, "I.LOG_CODIGO", "LOG_CODIGO");
  item(s, "L.LOG_DESCRICAO", "NOME_LOGRADOURO");
  item(s, "I.IMO_TIPO_LOGRADOURO", "IMO_TIPO_LOGRADOURO");
  item(s, "TL.DESCRICAO", "TIPO_LOGRADOURO");
  item(s, "I.IMO_NUMERO", "IMO_NUMERO");
  item(s, "I.IMO_COMPLEMENTO", "IMO_COMPLEMENTO");
  item(s, "I.BAI_CODIGO", "BAI_CODIGO");
  item(s, "B.BAI_DESCRICAO", "NOME_BAIRRO");
  item(s, "I.ID_LOTEAMENTO", "ID_LOTEAMENTO");
  item(s, "LT.NOME", "NOME_LOTEAMENTO");
  item(s, "I.COND_CODIGO", "COND_CODIGO");
  item(s, "CD.COND_DESCRICAO", "NOME_EDIFICIO");
  item(s, "I.IMO_ALIQUOTA", "IMO_ALIQUOTA");
  item(s, "C.COB_CODIGO", "COB_CODIGO");
  s += kDonoNome;
  s += kDonoTipo;
  s += kDonoDocumento;
  item(s, "C.LOG_CODIGO", "CODIGO_LOGRADOURO_PROPRIETARIO");
  item(s, "C.COB_NUM", "NUMERO_LOGRADOURO_PROPRIETARIO");
  item(s, "C.BAI_CODIGO", "CODIGO_BAIRRO_PROPRIETARIO");
  item(s, "T.TER_TRIBUTADO", "TESTADA_PRINCIPAL");
  // The depth is the longer of the two sides, with a missing side counted as zero: left 12.50 and
  // right null give 12.50; both null give 0.00.
  s += "   IIF(COALESCE(T.TER_ESQUERDO, 0.00) > COALESCE(T.TER_DIREITO, 0.00), ";
  s += "       COALESCE(T.TER_ESQUERDO, 0.00), COALESCE(T.TER_DIREITO, 0.00)) AS PROFUNDIDADE, ";
  item(s, "T.TER_AREA", "AREA_TERRENO");
  item(s, "I.IMO_AREA_CONSTRUCAO", "IMO_AREA_CONSTRUCAO");
  item(s, "TU.TUI_TIPO", "UTILIZACAO");
  item(s, "TU.TUI_DESCRICAO", "DESCRICAO_UTILIZACAO");
  // The cast length has to stay equal to kLimiteDetalhe, the limit saveDetalhe enforces; raising
  // only the limit would let in documents this select cannot read back.
  item(s, "CAST(I.CTMGEO_DETALHE AS VARCHAR(32765))", "CTMGEO_DETALHE");
  item(s, "I.CODIGO_EXTERNO", "CODIGO_EXTERNO");
  item(s, "I.SINTER_CIB", "SINTER_CIB");
  item(s, "I.SINTER_STATUS", "SINTER_STATUS");
  item(s, "I.SINTER_ENVIADO_EM", "SINTER_ENVIADO_EM");
  s += "   I.IMO_STATUS, ";
  s += "   I.IMO_DATA_CADASTRO, ";
  s += "   I.DATA_SYNC, ";
  s += "   I.DATAMOD ";
  s += " FROM KOV_IMOVEL I ";
  // Left joins throughout: a property with no owner, street, land record or other reference is
  // still listed, with those columns null.
  s += "   LEFT JOIN KOV_CONTRIBUINTES C ON (I.COB_CODIGO = C.COB_CODIGO) ";
  s += "   LEFT JOIN KOV_DISTRITO D ON (I.DIS_CODIGO = D.DIS_CODIGO) ";
  // A sector code is matched together with its district. The join goes through D, so a property
  // whose district is not found gets no sector description either.
  s += "   LEFT JOIN KOV_SETOR S ON (D.DIS_CODIGO = S.DIS_CODIGO AND I.SET_CODIGO = S.SET_CODIGO) ";
  s += "   LEFT JOIN KOV_LOGRADOURO L ON (I.LOG_CODIGO = L.LOG_CODIGO) ";
  s += "   LEFT JOIN KOV_BAIRRO B ON (I.BAI_CODIGO = B.BAI_CODIGO) ";
  s += "   LEFT JOIN KOV_TERRENO T ON (I.IMO_CODIGO = T.IMO_CODIGO) ";
  s += "   LEFT JOIN SRV_TIPO_LOGRADOURO TL ON (TL.ID = I.IMO_TIPO_LOGRADOURO) ";
  s += "   LEFT JOIN KOV_LOTEAMENTO LT ON (LT.ID = I.ID_LOTEAMENTO) ";
  s += "   LEFT JOIN KOV_TIPOS_UTILIZACAO_IMOVEL TU ON (TU.TUI_CODIGO = I.TUI_CODIGO) ";
  s += "   LEFT JOIN KOV_CONDOMINIO CD ON (CD.COND_CODIGO = I.COND_CODIGO)) ";
  // The always-true condition gives the filter something to attach to with AND.
  s += " WHERE 1=1 ";
  appendQueryFilter(s, " AND ");
  return s;
}

std::string TCTMGEOImovelRuralModel::getSelect(const std::string&) {
  std::string s = " SELECT * FROM(SELECT ";
  for (const char* c : {"IMR_CODIGO", "IMR_INSCRICAO", "COB_CODIGO"}) item(s, std::string("R.") + c, c);
  s += kDonoNome;
  s += kDonoTipo;
  s += kDonoDocumento;
  for (const char* c : {"IMR_QUADRA", "IMR_LOTE", "IMR_ENDERECO", "IMR_AREAHEC", "IMR_AREAM2", "IMR_VBENFEITORIA",
                        "IMR_VIMOVEL", "IMR_VTOTAL", "IMR_MATRICULA_REG", "IMR_FAZENDA"})
    item(s, std::string("R.") + c, c);
  s += "   R.IMR_DATA_CADASTRO, ";
  s += "   R.DATA_SYNC, ";
  s += "   R.DATAMOD , ";
  s += "   CAST(R.CTMGEO_DETALHE AS VARCHAR(32765)) AS CTMGEO_DETALHE ";
  s += " FROM KOV_IMOVEL_RURAL R ";
  // An inner join: a rural property whose owner is no taxpayer is not listed.
  s += "   JOIN KOV_CONTRIBUINTES C ON (R.COB_CODIGO = C.COB_CODIGO)) ";
  // There is no WHERE yet in this select, unlike the urban one, so the filter must bring its own.
  appendQueryFilter(s, " WHERE ");
  return s;
}

// ---------------------------------------------------------------- detail document

Json unidadeToJSON(const TCTMGEOUnidade& u) { return TLibRtti::objectToJson(TCTMGEOUnidade::classInfo(), &u); }

Json CTMGEODetalhePadrao() {
  Json j = Json::object();
  for (const char* k : kCamposDetalhe) j[k] = nullptr;
  return j;
}

std::optional<Json> parseCTMGEODetalhe(std::string_view AText) {
  const std::string_view t = TLibFunctions::TrimView(AText);
  if (t.empty()) return CTMGEODetalhePadrao();
  Json j = parseJsonLimited(t);
  // Only the outer type is checked. "[1,2]" or "12" yields the default document, while
  // {"zona":"A"} is returned as it stands, without the other default keys being added.
  if (j.is_discarded() || !j.is_object()) return CTMGEODetalhePadrao();
  return j;
}

// ---------------------------------------------------------------- urban data access

void TCTMGEOImovelDAO::completeRows(TModelList<TCTMGEOImovelModel>& AList) {
  TCTMGEOUnidadesDao unidades;
  // The units DAO borrows this DAO's connection and hash code, so its lookups run on the
  // connection that served the list.
  unidades.setObjectcs(nullptr, Fconnection, getHashCode());
  for (auto& m : AList.FModelArray) {
    // The select has no columns for these three descriptions; they repeat the joined names under a
    // second set of keys.
    m->Fdescricao_logradouro = m->Fnome_logradouro;
    m->Fdescricao_bairro = m->Fnome_bairro;
    m->Fdescricao_loteamento = m->Fnome_loteamento;
    m->FdadosAdicionais = parseCTMGEODetalhe(m->Fctmgeo_detalhe);
    // One query for each property: a list of 50 rows runs 50 lookups. This is why
    // completesWithStatements answers true.
    unidades.GetUnidades(*m);
  }
}

// Shared by the urban and rural writes. The table and key names are pasted into the SQL, so they
// must be fixed names such as the two wrappers below pass, never request data.
bool TCTMGEOImovelDAO::saveDetalhe(const char* ATabela, const char* AChave, int32_t ACodigo,
                                   const Json* ADocumento) {
  // No document means leave the stored one alone: neither the text nor the dates are touched.
  if (!ADocumento) return false;
  const std::string texto = ToTransportJson(*ADocumento);
  // The size is taken from the transport form, the text actually stored, and counts bytes: 32765
  // passes, 32766 raises.
  if (texto.size() > kLimiteDetalhe) {
    std::string msg = "dadosAdicionais tem ";
    msg += std::to_string(texto.size());
    msg += " caracteres e o limite e ";
    msg += std::to_string(kLimiteDetalhe);
    msg += ". Acima disso o registro nao consegue ser lido de volta pela API.";
    throw std::runtime_error(msg);
  }
  std::string sql = " UPDATE ";
  sql += ATabela;
  sql += " SET ";
  // Bound rather than pasted: the text stays exactly as written, whatever it holds.
  sql += "   CTMGEO_DETALHE = ?, ";
  sql += "   DATA_SYNC = CURRENT_DATE, ";
  sql += "   DATAMOD = CURRENT_DATE ";
  sql += " WHERE ";
  sql += AChave;
  sql += " = ";
  sql += std::to_string(ACodigo);
  // A code that matches no row changes nothing and returns false, so a caller can tell a missing
  // property from a saved document.
  return Fconnection->ExecuteSql(sql, {Value(texto)}) > 0;
}

bool TCTMGEOImovelDAO::saveCTMGEODetalhe(int32_t AimovelCodigo, const Json* AdadosAdicionais) {
  return saveDetalhe("KOV_IMOVEL", "IMO_CODIGO", AimovelCodigo, AdadosAdicionais);
}

bool TCTMGEOImovelDAO::saveCTMGEODetalheRural(int32_t AimovelRuralCodigo, const Json* AdadosAdicionais) {
  return saveDetalhe("KOV_IMOVEL_RURAL", "IMR_CODIGO", AimovelRuralCodigo, AdadosAdicionais);
}

// The reader receives rows in batches of at most kListBatchRows, so a long list need not be held
// whole in memory.
db::RowsRead TCTMGEOImovelDAO::ler(const std::string& ASql, const TLeitor& AReader) {
  return Fconnection->ReadRows(ASql, base_dao_detail::kListBatchRows, AReader);
}

db::RowsRead TCTMGEOImovelDAO::getBairro(const web::Request& Req, const TLeitor& AReader) {
  const std::string filtro = parametroDaConsulta(Req, "filtro");
  std::string sql = " SELECT B.BAI_CODIGO, B.BAI_DESCRICAO FROM KOV_BAIRRO B ";
  if (!filtro.empty()) {
    // CONTAINING matches anywhere in the name, so "cent" finds "Centro". QuotedStr turns the
    // request text into a SQL string literal.
    sql += " WHERE UPPER(B.BAI_DESCRICAO) CONTAINING UPPER(";
    sql += TLibFunctions::QuotedStr(filtro);
    sql += ") ";
  }
  sql += " ORDER BY B.BAI_DESCRICAO ";
  return ler(sql, AReader);
}

db::RowsRead TCTMGEOImovelDAO::getLogradouro(const web::Request& Req, const TLeitor& AReader) {
  const std::string filtro = parametroDaConsulta(Req, "filtro");
  const std::string bairro = parametroDaConsulta(Req, "baiCodigo");
  std::string sql = " SELECT L.LOG_CODIGO, L.LOG_DESCRICAO FROM KOV_LOGRADOURO L ";
  sql += " WHERE 1=1 ";
  if (!filtro.empty()) {
    sql += " AND UPPER(L.LOG_DESCRICAO) CONTAINING UPPER(";
    sql += TLibFunctions::QuotedStr(filtro);
    sql += ") ";
  }
  if (!bairro.empty()) {
    sql += " AND L.BAI_CODIGO = ";
    // The text passes through codigo and back, so only a number in range reaches the statement.
    // Both filters, when given, must hold.
    sql += std::to_string(codigo(bairro));
  }
  sql += " ORDER BY L.LOG_DESCRICAO ";
  return ler(sql, AReader);
}

db::RowsRead TCTMGEOImovelDAO::getDistrito(const web::Request&, const TLeitor& AReader) {
  return ler(" SELECT D.DIS_CODIGO, D.DIS_DESCRICAO FROM KOV_DISTRITO D ORDER BY D.DIS_CODIGO ", AReader);
}

db::RowsRead TCTMGEOImovelDAO::getSetor(const web::Request& Req, const TLeitor& AReader) {
  const std::string distrito = parametroDaConsulta(Req, "disCodigo");
  // The district code travels with each sector because sector codes are matched within a district,
  // as in the join of the urban select.
  std::string sql = " SELECT S.SET_CODIGO, S.DIS_CODIGO, S.SET_DESCRICAO FROM KOV_SETOR S ";
  sql += " WHERE 1=1 ";
  if (!distrito.empty()) {
    sql += " AND S.DIS_CODIGO = ";
    sql += std::to_string(codigo(distrito));
  }
  sql += " ORDER BY S.DIS_CODIGO, S.SET_CODIGO ";
  return ler(sql, AReader);
}

db::RowsRead TCTMGEOImovelDAO::getTipoLogradouro(const web::Request&, const TLeitor& AReader) {
  return ler(" SELECT TL.ID, TL.DESCRICAO FROM SRV_TIPO_LOGRADOURO TL ORDER BY TL.DESCRICAO ", AReader);
}

db::RowsRead TCTMGEOImovelDAO::getUtilizacao(const web::Request&, const TLeitor& AReader) {
  // Only uses marked active are offered for picking. The property select joins the same table
  // without that test, so a property keeps showing a use that was since deactivated.
  return ler(
      " SELECT TU.TUI_CODIGO, TU.TUI_TIPO, TU.TUI_DESCRICAO  FROM KOV_TIPOS_UTILIZACAO_IMOVEL TU WHERE TU.TUI_ATIVO = "
      "'S' ORDER BY TU.TUI_TIPO ",
      AReader);
}

db::RowsRead TCTMGEOImovelDAO::getLoteamento(const web::Request& Req, const TLeitor& AReader) {
  const std::string bairro = parametroDaConsulta(Req, "baiCodigo");
  const std::string filtro = parametroDaConsulta(Req, "filtro");
  std::string sql = " SELECT LT.ID, LT.BAI_CODIGO, LT.NOME FROM KOV_LOTEAMENTO LT ";
  sql += " WHERE 1=1 ";
  if (!bairro.empty()) {
    sql += " AND LT.BAI_CODIGO = ";
    sql += std::to_string(codigo(bairro));
  }
  if (!filtro.empty()) {
    sql += " AND UPPER(LT.NOME) CONTAINING UPPER(";
    sql += TLibFunctions::QuotedStr(filtro);
    sql += ") ";
  }
  sql += " ORDER BY LT.NOME ";
  return ler(sql, AReader);
}

// ---------------------------------------------------------------- rural and units

void TCTMGEOImovelRuralDAO::completeRows(TModelList<TCTMGEOImovelRuralModel>& AList) {
  // Rural properties have no units here, so completing them only parses text already read and runs
  // no statement.
  for (auto& m : AList.FModelArray) m->FdadosAdicionais = parseCTMGEODetalhe(m->Fctmgeo_detalhe);
}

void TCTMGEOUnidadesDao::GetUnidades(TCTMGEOImovelModel& AImovel) {
  std::string sql = "SELECT ";
  sql += "     IMO_CODIGO, ";
  sql += "     PRD_UNIDADE, ";
  // The area is brought to two decimals in the query, so 85.456 is read as 85.46.
  sql += "     CAST(PRD_AREA AS NUMERIC(18,2)) AS PRD_AREA, ";
  sql += "     PRD_ANOCONSTRUCAO, ";
  sql += "     USUARIO, ";
  sql += "     DATAMOD, ";
  sql += "     DTCONSTRUCAO_INICIO, ";
  sql += "     DTCONSTRUCAO_FINAL ";
  sql += "  FROM KOV_PREDIO";
  sql += "  WHERE IMO_CODIGO = ";
  {
    // The code marked: the units of every property share one prepared statement.
    db::MarkValues marking;
    // Marking applies only inside this block and has ended before the query runs.
    sql += db::markValue(std::to_string(AImovel.Fimo_codigo));
  }
  auto ds = Fconnection->GetDataSet(sql, true);
  TMemTable& rows = ds->DataSet();
  if (rows.IsEmpty()) return;
  rows.First();
  TDAOFunctions::FillArray(AImovel.Funidades, rows);
}

void TCTMGEOUnidadesDao::Save(const TCTMGEOImovelModel& AImovel) {
  // The user recorded on each unit comes from the request context found by the hash code, so the
  // DAO must be bound with setObjectcs before Save.
  const int32_t usuario = getDadosCompetencia(getHashCode()).Fidusuario;
  for (const auto& u : AImovel.Funidades) {
    if (!u) continue;
    std::string sql = "UPDATE OR INSERT INTO KOV_PREDIO ( ";
    sql += "    IMO_CODIGO, ";
    sql += "    PRD_UNIDADE, ";
    sql += "    PRD_AREA, ";
    sql += "    PRD_ANOCONSTRUCAO, ";
    sql += "    USUARIO, ";
    sql += "    DATAMOD, ";
    sql += "    DTCONSTRUCAO_INICIO, ";
    sql += "    DTCONSTRUCAO_FINAL ";
    sql += " ) ";
    sql += " VALUES ( ";
    // The property code comes from the model, not from the unit, so a new property needs its code
    // assigned before its units are saved.
    sql += std::to_string(AImovel.Fimo_codigo);
    sql += ", ";
    sql += std::to_string(u->FPRD_UNIDADE);
    sql += ", ";
    sql += TLibFunctions::CurToFBCur(u->FPRD_AREA);
    sql += ", ";
    sql += std::to_string(u->FPRD_ANOCONSTRUCAO);
    sql += ", ";
    sql += std::to_string(usuario);
    sql += ", CURRENT_DATE, ";
    // A bad date raises in the middle of the loop: if the third unit fails, the first two are
    // already written, and only the caller's rollback undoes them.
    sql += dataUnidade(u->FDTCONSTRUCAO_INICIO);
    sql += ", ";
    sql += dataUnidade(u->FDTCONSTRUCAO_FINAL);
    sql += " ) ";
    // The pair decides between update and insert. With units 1 and 2 stored and 2 and 3 in the
    // array, 2 is updated, 3 is inserted and 1 stays. If the array repeats a unit number, the
    // later entry overwrites the earlier.
    sql += " MATCHING ( ";
    sql += "     PRD_UNIDADE, ";
    sql += "     IMO_CODIGO) ";
    if (Fconnection->ExecuteSql(sql) < 0) throw std::runtime_error("Falha ao atualizar unidades");
  }
}

}  // namespace ov
