/*
 * Holds the data side of the SINTER exchange: list queries, checks before sending, JSON documents
 * and the updates that record each outcome. MontarPayload reads the property with its lookups,
 * validates it, then adds owners and optionally an ITBI; MontarPayloadDesativacao does the same
 * job for a deactivation. Expected refusals come back as nullopt plus a message, not as
 * exceptions. The write-backs share a convention: an empty identifier keeps the stored value, and
 * a blank error becomes NULL. The list query's situation column depends on that NULL, on
 * SINTER_ENVIADO_EM and on DATAMOD, so these must be changed together.
 */
#include "integrations/cadastre/sinter_imovel.h"

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "foundation/text/code_points.h"
#include "foundation/text/sql_literals.h"

namespace ov {

namespace {

using TLibFunctions::QuotedStr;
using TLibFunctions::TrimView;

// NULL for no error (blanks count as none), else the quoted text.
std::string erroLiteral(const std::string& AErro) {
  // NULL and not an empty text, because the situation CASE in the urban list takes a non-null
  // error as a refusal.
  return TrimView(AErro).empty() ? std::string("NULL") : QuotedStr(AErro);
}
// The quoted text, or the column itself (kept) when the text is empty.
std::string ouMantem(const std::string& AValor, const char* AColuna) {
  // An empty CIB yields "SINTER_CIB = SINTER_CIB", which leaves the column alone and lets the
  // statement keep one fixed shape. The test is for an empty text, so a text of spaces would be
  // written.
  return AValor.empty() ? std::string(AColuna) : QuotedStr(AValor);
}

// The registry columns common to both lists, from the architectural type on.
void colunasRegistro(std::string& s, char A) {
  // The alias must be the one the caller gives its property table, 'I' or 'R'. The text ends in a
  // comma, so the caller has to add at least one more column, and the TA and PC columns need the
  // joins that fimDaConsulta appends.
  const std::string a(1, A);
  s += "   " + a + ".SINTER_TIPO_ARQUITETONICO AS SINTER_TIPO_ARQUITETONICO, ";
  s += "   TA.TAR_DESCRICAO AS TIPO_ARQUITETONICO_DESCRICAO, ";
  s += "   " + a + ".SINTER_PADRAO_CONSTRUTIVO AS SINTER_PADRAO_CONSTRUTIVO, ";
  s += "   PC.PCO_DESCRICAO AS PADRAO_CONSTRUTIVO_DESCRICAO, ";
  for (const char* c : {"SINTER_VALOR_REF_MERCADO", "SINTER_DATA_VALOR_MERCADO", "SINTER_POSSUI_PISCINA",
                        "SINTER_INSCRICAO", "CODIGO_EXTERNO", "SINTER_CIB", "SINTER_STATUS", "SINTER_ENVIADO_EM",
                        "SINTER_ID_REFERENCIA", "SINTER_ATUALIZADO_POR", "SINTER_ATIVO"}) {
    s += "   ";
    s += a;
    s += '.';
    s += c;
    s += " AS ";
    s += c;
    s += ", ";
  }
  s += "   CAST(" + a + ".SINTER_ULTIMO_ERRO AS VARCHAR(32765)) AS SINTER_ULTIMO_ERRO, ";
}

// The registry joins, the end of the derived table and the request's filter.
void fimDaConsulta(std::string& s, char A, const TModelBase& AModel) {
  const std::string a(1, A);
  s += "   LEFT JOIN KOV_SINTER_TIPO_ARQUITETONICO TA ON (TA.TAR_CODIGO = " + a + ".SINTER_TIPO_ARQUITETONICO) ";
  s += "   LEFT JOIN KOV_SINTER_PADRAO_CONSTRUTIVO PC ON (PC.PCO_CODIGO = " + a + ".SINTER_PADRAO_CONSTRUTIVO) ";
  s += ") ";
  // The always-true condition lets the filter be appended with AND. It stands outside the derived
  // table, so filters see the output names, computed columns such as SINTER_SITUACAO included.
  s += " WHERE 1=1 ";
  AModel.appendQueryFilter(s, " AND ");
}

// The write-back of a send, on either property table.
std::string retornoEnvio(const char* ATabela, const char* AChave, int32_t ACodigo, const std::string& ACib,
                         const std::string& AStatus, const std::string& AIdReferencia, const std::string& AUsuario,
                         const std::string& AErro) {
  // SINTER_ENVIADO_EM is set on refusals as well, so it marks the last attempt and not the last
  // success. DATAMOD receives today's date without a time, which is not later than the timestamp
  // written beside it; the write-back therefore does not make the property look changed after
  // sending.
  std::string sql = " UPDATE ";
  sql += ATabela;
  sql += " SET ";
  sql += "   SINTER_CIB = " + ouMantem(ACib, "SINTER_CIB") + ", ";
  sql += "   SINTER_STATUS = " + QuotedStr(AStatus) + ", ";
  sql += "   SINTER_ID_REFERENCIA = " + ouMantem(AIdReferencia, "SINTER_ID_REFERENCIA") + ", ";
  sql += "   SINTER_ATUALIZADO_POR = " + QuotedStr(AUsuario) + ", ";
  sql += "   SINTER_ENVIADO_EM = CURRENT_TIMESTAMP, ";
  sql += "   SINTER_ULTIMO_ERRO = " + erroLiteral(AErro) + ", ";
  sql += "   DATAMOD = CURRENT_DATE ";
  sql += " WHERE ";
  sql += AChave;
  sql += " = ";
  sql += std::to_string(ACodigo);
  return sql;
}

// Shorthands for reading a row. Callers test nulo before numero, because a missing number and a
// stored 0 lead to different documents.
bool nulo(const TMemTable& r, std::string_view c) { return r.FieldByName(c).isNull(); }
bool branco(const std::string& s) { return TrimView(s).empty(); }
std::string textoDaColuna(const TMemTable& r, std::string_view c) {
  const Value& v = r.FieldByName(c);
  return v.isNull() ? std::string() : v.asText();
}
double numero(const TMemTable& r, std::string_view c) { return r.FieldByName(c).asDouble(); }
int32_t inteiroDaColuna(const TMemTable& r, std::string_view c) { return r.FieldByName(c).asInt(); }

// Indexed by the type code, 1 or 2, with slot 0 as filler; the code must be range-checked before
// the lookup.
constexpr const char* kTiposDesativacao[] = {"", "Extincao", "Nulidade"};
// Bit 1: admitted for type 1 (extinction); bit 2: for type 2 (nullity).
constexpr int kMotivos[] = {0, 1, 1, 1, 1, 1, 3, 3, 2, 2, 2};

}  // namespace

// ---------------------------------------------------------------- selects

std::string TSinterImovelModel::getSelect(const std::string&) {
  // The inner SELECT gives the columns their public names and computes the situation; the outer
  // one exists so that the request's filter can use those names. The parameter is not used.
  std::string s = " SELECT * FROM(SELECT ";
  s += "   I.IMO_CODIGO AS IMO_CODIGO, ";
  colunasRegistro(s, 'I');
  s += "   I.IMO_DATA_CADASTRO AS IMO_DATA_CADASTRO, ";
  s += "   I.DATAMOD AS DATAMOD, ";
  s += "   I.IMO_STATUS AS IMO_STATUS, ";
  // The CASE trimmed: its words come back without the padding of the longest.
  s += "   CAST(TRIM(CASE ";
  // The first matching branch wins, so the order is part of the meaning. A property refused on its
  // first attempt has a send time and an error and reads CAMPO_RECUSADO; once its IMO_STATUS is
  // 'I', the same row reads BAIXADO_NO_CADASTRO whatever the error says.
  s += "     WHEN I.SINTER_ENVIADO_EM IS NULL THEN 'NAO_ENVIADO' ";
  s += "     WHEN I.IMO_STATUS = 'I' THEN 'BAIXADO_NO_CADASTRO' ";
  s += "     WHEN I.SINTER_ULTIMO_ERRO IS NOT NULL THEN 'CAMPO_RECUSADO' ";
  // Reached just for rows without an error. A DATAMOD holding a bare date compares as midnight, so
  // a date equal to the sending day is not later than the send.
  s += "     WHEN I.DATAMOD > I.SINTER_ENVIADO_EM THEN 'ALTERADO_APOS_ENVIO' ";
  s += "     ELSE 'EM_DIA' ";
  s += "   END) AS VARCHAR(20)) AS SINTER_SITUACAO ";
  s += " FROM KOV_IMOVEL I ";
  fimDaConsulta(s, 'I', *this);
  return s;
}

// Same layout as the urban list, without the status and situation columns.
std::string TSinterImovelRuralModel::getSelect(const std::string&) {
  std::string s = " SELECT * FROM(SELECT ";
  s += "   R.IMR_CODIGO AS IMR_CODIGO, ";
  colunasRegistro(s, 'R');
  s += "   R.IMR_DATA_CADASTRO AS IMR_DATA_CADASTRO, ";
  s += "   R.DATAMOD AS DATAMOD ";
  s += " FROM KOV_IMOVEL_RURAL R ";
  fimDaConsulta(s, 'R', *this);
  return s;
}

// ---------------------------------------------------------------- pure routines

namespace sinter {

Json JsonNumeroArredondado(double value, int decimals) {
  const double escala = std::pow(10.0, decimals);
  const int modo = std::fegetround();
  // nearbyint follows the current rounding mode, so the mode is fixed for the calculation and put
  // back afterwards; leaving it changed would affect later arithmetic on this thread.
  std::fesetround(FE_TONEAREST);
  const double arredondado = std::nearbyint(value * escala) / escala;
  std::fesetround(modo);
  // Infinity and NaN have no JSON form and become null. This must come before the integer cast,
  // which is undefined for them.
  if (!std::isfinite(arredondado)) return nullptr;
  // Whole values are written as integers, 250 and not 250.0. The bound keeps the cast well inside
  // int64.
  if (arredondado == std::trunc(arredondado) && std::fabs(arredondado) < 1e15)
    return static_cast<int64_t>(arredondado);
  // At most 15 significant digits; the shortest form of that is written.
  char buf[32];
  // Dividing by the scale can leave binary noise in the last digits; printing 15 significant
  // digits and reading them back drops it. The buffer has room for the sign, point and exponent.
  std::snprintf(buf, sizeof buf, "%.15g", arredondado);
  return std::strtod(buf, nullptr);
}

// Accepts the code or the word, in upper or lower case and with blanks around it. Other values, an
// empty category included, count as not built and are treated as territorial.
bool IsCategoriaPredial(std::string_view category) {
  const std::string c = text::asciiUpper(text::trim(category));
  return c == "1" || c == "PREDIAL";
}

// The two strings are parallel: the character at position p in kCom is replaced by the one at p in
// kSem, so an addition must go to both at the same place. The text is widened to code points first
// because an accented letter takes more than one byte in UTF-8. Characters not in the list pass
// unchanged.
std::string RemoverAcentos(std::string_view t) {
  static const std::u32string kCom = U"ÁÀÂÃÉÊÍÓÔÕÚÇáàâãéêíóôõúç";
  static const std::u32string kSem = U"AAAAEEIOOOUCaaaaeeiooouc";
  std::u32string s = text::toChars(t);
  for (char32_t& c : s) {
    const auto p = kCom.find(c);
    if (p != std::u32string::npos) c = kSem[p];
  }
  return text::fromChars(s);
}

// Maps an ITBI nature written as text to its transaction code, or 0 when there is none. "Doação em
// pagamento" loses its accents, becomes "DOACAO EM PAGAMENTO" and gives 5. Accents go before the
// upper-casing: an ASCII conversion skips "ç", which would then turn into a lower-case "c" and
// miss the table.
int32_t NaturezaItbiParaTpTransacao(std::string_view nature) {
  const std::string n = text::asciiUpper(RemoverAcentos(text::trim(nature)));
  struct Par {
    const char* texto;
    int32_t codigo;
  };
  static constexpr Par kTabela[] = {{"COMPRA E VENDA", 1},        {"CESSAO DE DIREITO SOBRE IMOVEIS", 4},
                                    {"DOACAO EM PAGAMENTO", 5},   {"INTEGRALIZACAO DE CAPITAL", 7},
                                    {"PERMUTA", 8},               {"PROMESSA DE COMPRA E VENDA", 37}};
  // The whole text must match, so "PROMESSA DE COMPRA E VENDA" is not taken for "COMPRA E VENDA",
  // and a nature with extra words gives 0.
  for (const auto& p : kTabela)
    if (n == p.texto) return p.codigo;
  return 0;
}

// Drops the time of day and pads with zeros, as in 2024-03-05. Null gives an empty text, so
// callers test for null when the member should be left out.
std::string DataIso(const Value& v) {
  if (v.isNull()) return {};
  const DateParts d = decodeDateTime(v.asDateTime());
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

}  // namespace sinter

// Expects the row selected by MontarPayload, since it reads aliases defined there, and stops at
// the first problem. Each message names the place in the property form where the user can put it
// right.
bool ValidarImovelParaEnvio(const TMemTable& r, std::string& AMensagem) {
  AMensagem.clear();
  if (branco(textoDaColuna(r, "IMO_CEP"))) {
    AMensagem = "CEP nao informado (aba Geral do cadastro de imoveis).";
    return false;
  }
  // Written as a negated "greater than" so that zero, negative values and NaN are all refused.
  if (nulo(r, "AREA_TERRENO") || !(numero(r, "AREA_TERRENO") > 0)) {
    AMensagem =
        "Area do terreno nao informada (aba Dimensoes). O SINTER exige esse campo em qualquer imovel, predial ou "
        "territorial.";
    return false;
  }
  const bool construida = !nulo(r, "IMO_AREA_CONSTRUCAO") && numero(r, "IMO_AREA_CONSTRUCAO") > 0;
  if (sinter::IsCategoriaPredial(textoDaColuna(r, "IMO_CATEGORIA"))) {
    // Either source of the code will do, as TipoArquitetonicoRfb looks at both; 0 means that
    // neither gave one.
    if (TipoArquitetonicoRfb(r) <= 0) {
      AMensagem = "Imovel e PREDIAL e esta sem Tipo Arquitetonico. Preencha-o na aba SINTER do imovel.";
      return false;
    }
    if (!construida) {
      AMensagem = "Imovel e PREDIAL e esta sem Area Construida (aba Construcao).";
      return false;
    }
    if (nulo(r, "IMO_ANO_CONSTRUCAO") || inteiroDaColuna(r, "IMO_ANO_CONSTRUCAO") <= 0) {
      AMensagem = "Imovel e PREDIAL e esta sem Ano de Construcao (aba Construcao).";
      return false;
    }
  } else if (construida) {
    // MontarPayload leaves the built area out for a territorial property, so without this stop the
    // contradiction would go to the registry unnoticed.
    AMensagem =
        "Imovel esta como TERRITORIAL mas tem Area Construida. Mude a Categoria para Predial, ou zere a area.";
    return false;
  }
  return true;
}

// The type chosen for this property comes first, then the one mapped from its general property
// type. A first column that is not null settles it even when it holds 0.
int32_t TipoArquitetonicoRfb(const TMemTable& r) {
  if (!nulo(r, "TAR_CODIGO_RFB")) return inteiroDaColuna(r, "TAR_CODIGO_RFB");
  if (!nulo(r, "TIPO_ARQ_DEPARA")) return inteiroDaColuna(r, "TIPO_ARQ_DEPARA");
  return 0;
}

// ---------------------------------------------------------------- write-backs

bool TSinterImovelDAO::AtualizarRetornoEnvio(int32_t AImovelCodigo, const std::string& ACib,
                                             const std::string& AStatus, const std::string& AIdReferencia,
                                             const std::string& AUsuario, const std::string& AErro) {
  return Fconnection->ExecuteSql(
             retornoEnvio("KOV_IMOVEL", "IMO_CODIGO", AImovelCodigo, ACib, AStatus, AIdReferencia, AUsuario, AErro)) >
         0;
}

// Same statement as for urban properties, aimed at the rural table and its key.
bool TSinterImovelRuralDAO::AtualizarRetornoEnvio(int32_t AImovelRuralCodigo, const std::string& ACib,
                                                  const std::string& AStatus, const std::string& AIdReferencia,
                                                  const std::string& AUsuario, const std::string& AErro) {
  return Fconnection->ExecuteSql(retornoEnvio("KOV_IMOVEL_RURAL", "IMR_CODIGO", AImovelRuralCodigo, ACib, AStatus,
                                              AIdReferencia, AUsuario, AErro)) > 0;
}

bool TSinterImovelDAO::AtualizarRetornoConsulta(int32_t AImovelCodigo, const std::string& ACib,
                                                const std::string& ASituacao) {
  // Without a CIB there is nothing to record, and the row keeps its status and modification date.
  if (ACib.empty()) return false;
  std::string sql = " UPDATE KOV_IMOVEL SET ";
  sql += "   SINTER_CIB = " + QuotedStr(ACib) + ", ";
  // A consultation may find a CIB without a situation; the stored status then stays.
  sql += "   SINTER_STATUS = " + ouMantem(ASituacao, "SINTER_STATUS") + ", ";
  sql += "   DATAMOD = CURRENT_DATE ";
  sql += " WHERE IMO_CODIGO = " + std::to_string(AImovelCodigo);
  return Fconnection->ExecuteSql(sql) > 0;
}

// Records both outcomes of a deactivation. Status, user and error are written either way, while a
// blank AErro is what marks success and adds the deactivation columns.
bool TSinterImovelDAO::AtualizarRetornoDesativacao(int32_t AImovelCodigo, const std::string& ASituacao,
                                                   const std::string& AUsuario, int32_t ATipoDesativacao,
                                                   int32_t AMotivoDesativacao, const std::string& AComplemento,
                                                   const std::string& AErro) {
  std::string sql = " UPDATE KOV_IMOVEL SET ";
  sql += "   SINTER_STATUS = " + QuotedStr(ASituacao) + ", ";
  sql += "   SINTER_ATUALIZADO_POR = " + QuotedStr(AUsuario) + ", ";
  sql += "   SINTER_ULTIMO_ERRO = " + erroLiteral(AErro) + ", ";
  // On a refusal these columns keep their values, so the property remains active. The 'N' written
  // here is what later makes MontarPayload refuse to send it.
  if (TrimView(AErro).empty()) {
    const std::string_view complemento = TrimView(AComplemento);
    sql += "   SINTER_ATIVO = 'N', ";
    sql += "   SINTER_DESAT_TIPO = " + std::to_string(ATipoDesativacao) + ", ";
    sql += "   SINTER_DESAT_MOTIVO = " + std::to_string(AMotivoDesativacao) + ", ";
    // The parentheses are needed: "+" binds tighter than "?:", and without them the column name
    // would be joined into the condition.
    sql += "   SINTER_DESAT_COMPLEMENTO = " + (complemento.empty() ? std::string("NULL") : QuotedStr(complemento)) +
           ", ";
    sql += "   SINTER_DESATIVADO_EM = CURRENT_TIMESTAMP, ";
  }
  sql += "   DATAMOD = CURRENT_DATE ";
  sql += " WHERE IMO_CODIGO = " + std::to_string(AImovelCodigo);
  return Fconnection->ExecuteSql(sql) > 0;
}

// The key is code plus year, and both are needed to reach one ITBI. DATAMOD is not touched, so the
// last column before WHERE has no comma.
bool TSinterImovelDAO::AtualizarRetornoEnvioItbi(int32_t AItbiCodigo, int32_t AItbiAno, const std::string& AProtocolo,
                                                 const std::string& AStatus, const std::string& AErro) {
  std::string sql = " UPDATE KOV_ITBI SET ";
  sql += "   SINTER_PROTOCOLO = " + ouMantem(AProtocolo, "SINTER_PROTOCOLO") + ", ";
  sql += "   SINTER_STATUS = " + QuotedStr(AStatus) + ", ";
  sql += "   SINTER_ENVIADO_EM = CURRENT_TIMESTAMP, ";
  sql += "   SINTER_ULTIMO_ERRO = " + erroLiteral(AErro) + " ";
  sql += " WHERE ITBI_CODIGO = " + std::to_string(AItbiCodigo) + " AND ITBI_ANO = " + std::to_string(AItbiAno);
  return Fconnection->ExecuteSql(sql) > 0;
}

// ---------------------------------------------------------------- reads

bool TSinterImovelDAO::GetCibEInscricao(int32_t AImovelCodigo, std::string& ACib, std::string& AInscricao) {
  // Cleared first so that a false result does not leave values from an earlier call. True means
  // the row exists; either text may still be empty, and callers check for that.
  ACib.clear();
  AInscricao.clear();
  auto ds = Fconnection->GetDataSet(
      "SELECT SINTER_CIB, CODIGO_EXTERNO FROM KOV_IMOVEL WHERE IMO_CODIGO = " + std::to_string(AImovelCodigo), true);
  TMemTable& r = ds->DataSet();
  if (r.IsEmpty()) return false;
  r.First();
  ACib = textoDaColuna(r, "SINTER_CIB");
  AInscricao = textoDaColuna(r, "CODIGO_EXTERNO");
  return true;
}

// Date decides, then year, then code, all descending: of ITBIs 12 and 15 of the same year and
// date, 15 is taken. The later keys make the choice repeatable when dates tie.
bool TSinterImovelDAO::UltimoItbiDoImovel(int32_t AImovelCodigo, int32_t& ACodigo, int32_t& AAno) {
  ACodigo = 0;
  AAno = 0;
  auto ds = Fconnection->GetDataSet(" SELECT FIRST 1 ITB.ITBI_CODIGO, ITB.ITBI_ANO    FROM KOV_ITBI ITB   WHERE "
                                    "ITB.IMO_CODIGO = " +
                                        std::to_string(AImovelCodigo) +
                                        "  ORDER BY ITB.ITBI_DATA DESC, ITB.ITBI_ANO DESC, ITB.ITBI_CODIGO DESC",
                                    true);
  TMemTable& r = ds->DataSet();
  if (r.IsEmpty()) return false;
  r.First();
  ACodigo = inteiroDaColuna(r, "ITBI_CODIGO");
  AAno = inteiroDaColuna(r, "ITBI_ANO");
  // A row whose code is not positive counts as no ITBI, in line with the "greater than 0" tests of
  // the callers.
  return ACodigo > 0;
}

// Lists the active types by description, for selection by the user; an inactive one already stored
// on a property still shows in the lists, since their join does not test TAR_ATIVO.
IDataSetPtr TSinterImovelDAO::getTipoArquitetonico() {
  return Fconnection->GetDataSet(" SELECT TA.TAR_CODIGO, TA.TAR_DESCRICAO FROM KOV_SINTER_TIPO_ARQUITETONICO TA  "
                                 "WHERE TA.TAR_ATIVO = 'S' ORDER BY TA.TAR_DESCRICAO ",
                                 true);
}

IDataSetPtr TSinterImovelDAO::getPadraoConstrutivo() {
  return Fconnection->GetDataSet(" SELECT PC.PCO_CODIGO, PC.PCO_DESCRICAO FROM KOV_SINTER_PADRAO_CONSTRUTIVO PC  "
                                 "WHERE PC.PCO_ATIVO = 'S' ORDER BY PC.PCO_DESCRICAO ",
                                 true);
}

// ---------------------------------------------------------------- documents

std::optional<Json> TSinterImovelDAO::MontarPayloadDesativacao(int32_t AImovelCodigo, int32_t ATipoDesativacao,
                                                               int32_t AMotivoDesativacao,
                                                               const std::string& AComplemento,
                                                               std::string& AMensagemErro) {
  // Type and reason are checked before the database is read, and the range checks come before the
  // two arrays are indexed with these values.
  AMensagemErro.clear();
  if (ATipoDesativacao < 1 || ATipoDesativacao > 2) {
    AMensagemErro = "Tipo de desativacao invalido. O SINTER aceita 1 (Extincao) ou 2 (Nulidade).";
    return std::nullopt;
  }
  if (AMotivoDesativacao < 1 || AMotivoDesativacao > 10) {
    AMensagemErro = "Motivo de desativacao invalido. O dominio do SINTER vai de 1 a 10 (manual, secao 9.10).";
    return std::nullopt;
  }
  // The type codes 1 and 2 are also the bit values, so one AND tells whether the pair is admitted.
  // Reason 8 holds 2: with type 1 the result is 0 and it is refused, with type 2 it passes. Reason
  // 6 holds 3 and passes with both.
  if ((kMotivos[AMotivoDesativacao] & ATipoDesativacao) == 0) {
    AMensagemErro = "O motivo " + std::to_string(AMotivoDesativacao) + " nao vale para desativacao por " +
                    kTiposDesativacao[ATipoDesativacao] + " (manual, secao 9.10).";
    return std::nullopt;
  }
  std::string cib, inscricao;
  if (!GetCibEInscricao(AImovelCodigo, cib, inscricao)) {
    AMensagemErro = "Imovel " + std::to_string(AImovelCodigo) + " nao encontrado.";
    return std::nullopt;
  }
  if (TrimView(cib).empty()) {
    AMensagemErro = "Imovel sem CIB: nunca foi aceito pelo SINTER, entao nao ha o que desativar.";
    return std::nullopt;
  }
  // Tested after the CIB, so a property lacking both is reported as not yet accepted by the
  // registry.
  if (TrimView(inscricao).empty()) {
    AMensagemErro = "Imovel sem codigo externo (inscricao imobiliaria), obrigatorio na desativacao.";
    return std::nullopt;
  }
  Json j = Json::object();
  j["inscricaoImobiliaria"] = inscricao;
  j["cib"] = cib;
  j["tipoDesativacao"] = ATipoDesativacao;
  j["motivoDesativacao"] = AMotivoDesativacao;
  const std::string_view complemento = TrimView(AComplemento);
  // Optional in the document: a blank complement is left out, where the write-back stores NULL.
  if (!complemento.empty()) j["complemento"] = std::string(complemento);
  return j;
}

// Collects the people on one side of an ITBI: the one named on the ITBI itself and those in the
// side's own table. UNION with the outer IN lists a person found in both places once. The document
// number follows COB_PESSOA, the CPF for 1 and the CNPJ otherwise.
Json TSinterImovelDAO::MontarPartesItbi(int32_t AItbiCodigo, int32_t AItbiAno, bool ATransmitente) {
  const std::string chave =
      " ITBI_CODIGO = " + std::to_string(AItbiCodigo) + " AND ITBI_ANO = " + std::to_string(AItbiAno);
  std::string sql =
      " SELECT CTR.COB_NOME AS NOME_PARTE,    CASE WHEN CTR.COB_PESSOA = 1 THEN CTR.FIS_CPF ELSE CTR.JUR_CNPJ END AS "
      "NI_PARTE  FROM KOV_CONTRIBUINTES CTR  WHERE CTR.COB_CODIGO IN (    SELECT ITB.";
  // The flag picks between fixed column and table names, and both picks must name the same side.
  sql += ATransmitente ? "ITBI_TRANSMITENTE" : "ITBI_ADQUIRINTE";
  sql += " FROM KOV_ITBI ITB WHERE ITB." + chave;
  sql += "    UNION    SELECT S.COB_CODIGO FROM ";
  sql += ATransmitente ? "KOV_ITBI_TRANSMITENTE" : "KOV_ITBI_ADQUIRINTE";
  sql += " S WHERE S." + chave + " ) ";
  auto ds = Fconnection->GetDataSet(sql, true);
  TMemTable& r = ds->DataSet();
  Json partes = Json::array();
  if (r.IsEmpty()) return partes;
  for (r.First(); !r.Eof(); r.Next()) {
    const std::string nome = textoDaColuna(r, "NOME_PARTE");
    // A party without a name is skipped; one without a document number goes with an empty id.
    if (TrimView(nome).empty()) continue;
    Json p = Json::object();
    if (ATransmitente) {
      p["nomeTransmitenteITBI"] = nome;
      p["idTransmitenteITBI"] = textoDaColuna(r, "NI_PARTE");
    } else {
      p["nomeAdquirenteITBI"] = nome;
      p["idAdquirenteITBI"] = textoDaColuna(r, "NI_PARTE");
      p["percTransacAdquirenteITBI"] = 1;
    }
    partes.push_back(std::move(p));
  }
  return partes;
}

// For callers that do not need to know whether the ITBI block went in.
std::optional<Json> TSinterImovelDAO::MontarPayload(int32_t AImovelCodigo, std::string& AMensagemErro,
                                                    int32_t AItbiCodigo, int32_t AItbiAno) {
  bool bloco = false;
  return MontarPayload(AImovelCodigo, AMensagemErro, AItbiCodigo, AItbiAno, bloco);
}

// Builds the document for one property, or gives nullopt with the reason in AMensagemErro.
// AItbiCodigo of 0 or less means no transaction. ABlocoItbiEnviado tells the caller whether an
// ITBI asked for was really included, as a missing nature code leaves it out without failing the
// document.
std::optional<Json> TSinterImovelDAO::MontarPayload(int32_t AImovelCodigo, std::string& AMensagemErro,
                                                    int32_t AItbiCodigo, int32_t AItbiAno, bool& ABlocoItbiEnviado) {
  using sinter::JsonNumeroArredondado;
  AMensagemErro.clear();
  ABlocoItbiEnviado = false;
  std::string sql = " SELECT ";
  sql += "   I.CODIGO_EXTERNO, I.IMO_CATEGORIA, I.SINTER_ATIVO, ";
  sql += "   I.SINTER_VALOR_REF_MERCADO, I.SINTER_DATA_VALOR_MERCADO, I.SINTER_POSSUI_PISCINA, ";
  sql += "   TA.TAR_CODIGO_RFB AS TAR_CODIGO_RFB, TPI.CODIGO_RFB AS TIPO_ARQ_DEPARA, PC.PCO_CODIGO_RFB AS PCO_CODIGO_RFB, ";
  // The area in the land table wins over the one on the property; the alias is the name that
  // validation reads.
  sql += "   COALESCE(T.TER_AREA, I.IMO_AREA_TERRENO) AS AREA_TERRENO, ";
  sql += "   I.IMO_AREA_CONSTRUCAO, ";
  // The newest year among the active buildings. As a subquery it yields one value however many
  // buildings there are, whereas a join would repeat the property row.
  sql += "   (SELECT MAX(P.PRD_ANOCONSTRUCAO) FROM KOV_PREDIO P ";
  sql += "     WHERE P.IMO_CODIGO = I.IMO_CODIGO AND P.PRD_ATIVO = 1) AS IMO_ANO_CONSTRUCAO, ";
  sql += "   I.IMO_VVENAL, I.IMO_NUMERO, I.IMO_CEP, I.IMO_MATRICULA_REG, ";
  sql += "   LOG.LOG_DESCRICAO AS LOG_DESCRICAO, BAI.BAI_DESCRICAO AS BAI_DESCRICAO, ";
  sql += "   TLO.CODIGO_RFB AS TIPO_LOGRADOURO_RFB, TUI.CODIGO_RFB AS DESTINACAO_RFB ";
  sql += " FROM KOV_IMOVEL I ";
  // Left joins keep the property when a code has no match. The missing lookup arrives as null and
  // is then omitted, defaulted or reported, depending on the member.
  sql += "   LEFT JOIN KOV_TERRENO T ON (T.IMO_CODIGO = I.IMO_CODIGO) ";
  sql += "   LEFT JOIN KOV_TIPOLOGRADOURO TLO ON (TLO.ID = I.IMO_TIPO_LOGRADOURO) ";
  sql += "   LEFT JOIN KOV_TIPOS_UTILIZACAO_IMOVEL TUI ON (TUI.TUI_CODIGO = I.TUI_CODIGO) ";
  sql += "   LEFT JOIN KOV_LOGRADOURO LOG ON (LOG.LOG_CODIGO = I.LOG_CODIGO) ";
  sql += "   LEFT JOIN KOV_BAIRRO BAI ON (BAI.BAI_CODIGO = I.BAI_CODIGO) ";
  sql += "   LEFT JOIN KOV_SINTER_TIPO_ARQUITETONICO TA ON (TA.TAR_CODIGO = I.SINTER_TIPO_ARQUITETONICO) ";
  sql += "   LEFT JOIN KOV_SINTER_PADRAO_CONSTRUTIVO PC ON (PC.PCO_CODIGO = I.SINTER_PADRAO_CONSTRUTIVO) ";
  sql += "   LEFT JOIN KOV_TIPOS_IMOVEL TPI ON (TPI.TPI_CODIGO = I.TPI_CODIGO) ";
  sql += " WHERE I.IMO_CODIGO = " + std::to_string(AImovelCodigo);
  auto ds = Fconnection->GetDataSet(sql, true);
  TMemTable& r = ds->DataSet();
  if (r.IsEmpty()) {
    AMensagemErro = "Imovel nao encontrado.";
    return std::nullopt;
  }
  r.First();
  if (branco(textoDaColuna(r, "CODIGO_EXTERNO"))) {
    AMensagemErro = "Imovel sem inscricao (CODIGO_EXTERNO) - nao pode ser enviado ao SINTER.";
    return std::nullopt;
  }
  // Just an exact 'N' blocks the send; a property that has no value there yet is accepted.
  if (textoDaColuna(r, "SINTER_ATIVO") == "N") {
    AMensagemErro = "Imovel desativado no SINTER: para voltar a enviar, reative-o antes.";
    return std::nullopt;
  }
  // Runs before the document is begun, so the code below may rely on a positive land area and, for
  // a built property, on type, built area and year.
  if (!ValidarImovelParaEnvio(r, AMensagemErro)) return std::nullopt;

  const bool predial = sinter::IsCategoriaPredial(textoDaColuna(r, "IMO_CATEGORIA"));
  Json gerais = Json::object();
  gerais["inscricaoImobiliaria"] = textoDaColuna(r, "CODIGO_EXTERNO");
  // 2 for a built property and 1 for a territorial one; the three members below go with the first
  // kind.
  gerais["tipoImovel"] = predial ? 2 : 1;
  if (predial) {
    if (const int32_t tipo = TipoArquitetonicoRfb(r); tipo > 0) gerais["tpArquitetonico"] = tipo;
    if (!nulo(r, "IMO_AREA_CONSTRUCAO"))
      gerais["areaConstruida"] = JsonNumeroArredondado(numero(r, "IMO_AREA_CONSTRUCAO"), 4);
    if (!nulo(r, "IMO_ANO_CONSTRUCAO")) gerais["anoConstrutivo"] = inteiroDaColuna(r, "IMO_ANO_CONSTRUCAO");
  }
  if (!nulo(r, "DESTINACAO_RFB")) gerais["destinacaoImovel"] = inteiroDaColuna(r, "DESTINACAO_RFB");
  // Areas are rounded to four decimals and money to two.
  if (!nulo(r, "AREA_TERRENO")) gerais["areaTerreno"] = JsonNumeroArredondado(numero(r, "AREA_TERRENO"), 4);
  if (!nulo(r, "IMO_VVENAL")) gerais["valorVenal"] = JsonNumeroArredondado(numero(r, "IMO_VVENAL"), 2);
  if (!nulo(r, "PCO_CODIGO_RFB")) gerais["padraoConstrutivo"] = inteiroDaColuna(r, "PCO_CODIGO_RFB");
  gerais["temPiscina"] = textoDaColuna(r, "SINTER_POSSUI_PISCINA") == "S";
  if (!nulo(r, "SINTER_VALOR_REF_MERCADO") && numero(r, "SINTER_VALOR_REF_MERCADO") > 0)
    gerais["valorRefMercado"] = JsonNumeroArredondado(numero(r, "SINTER_VALOR_REF_MERCADO"), 2);
  // Dates in 1900 or earlier are treated as not filled in and left out.
  if (const Value& v = r.FieldByName("SINTER_DATA_VALOR_MERCADO"); !v.isNull() &&
                                                                   decodeDateTime(v.asDateTime()).year > 1900)
    gerais["dataUltVlrMercado"] = sinter::DataIso(v);
  gerais["temBairro"] = !branco(textoDaColuna(r, "BAI_DESCRICAO"));

  Json endereco = Json::object();
  endereco["numeroImovel"] = textoDaColuna(r, "IMO_NUMERO");
  endereco["nomeLogradouro"] = textoDaColuna(r, "LOG_DESCRICAO");
  endereco["bairro"] = textoDaColuna(r, "BAI_DESCRICAO");
  endereco["cep"] = textoDaColuna(r, "IMO_CEP");
  // 184 is sent when the street type is missing or has no registry code.
  endereco["tipoLogradouro"] = nulo(r, "TIPO_LOGRADOURO_RFB") ? 184 : inteiroDaColuna(r, "TIPO_LOGRADOURO_RFB");
  const std::string matricula = textoDaColuna(r, "IMO_MATRICULA_REG");

  Json titulares = Json::array();
  {
    // Just owners marked active take part. A property with none goes out with an empty "Titular"
    // array.
    auto donos = Fconnection->GetDataSet(
        " SELECT    CASE WHEN CTR.COB_PESSOA = 1 THEN CTR.FIS_CPF ELSE CTR.JUR_CNPJ END AS NI_TITULAR,    "
        "CTR.COB_NOME AS NOME_TITULAR,    PROP.PERCENTUAL AS PERC_TITULAR,    PROP.DATA_INCLUSAO AS "
        "DT_AQUISICAO_TITULAR  FROM KOV_IMOVEL_PROPRIETARIO PROP    JOIN KOV_CONTRIBUINTES CTR ON (CTR.COB_CODIGO = "
        "PROP.COB_CODIGO)  WHERE PROP.IMO_CODIGO = " +
            std::to_string(AImovelCodigo) + " AND PROP.ATIVO = 'S' ",
        true);
    TMemTable& d = donos->DataSet();
    if (!d.IsEmpty()) {
      for (d.First(); !d.Eof(); d.Next()) {
        Json t = Json::object();
        t["niTitular"] = textoDaColuna(d, "NI_TITULAR");
        t["nomeTitular"] = textoDaColuna(d, "NOME_TITULAR");
        // Stored as a percentage and sent as a fraction: 50 becomes 0.5, 33.33 becomes 0.3333 and
        // 100 becomes the integer 1.
        if (!nulo(d, "PERC_TITULAR")) t["percTitularidade"] = JsonNumeroArredondado(numero(d, "PERC_TITULAR") / 100, 4);
        if (!nulo(d, "DT_AQUISICAO_TITULAR"))
          t["dtAquisicaoTitular"] = sinter::DataIso(d.FieldByName("DT_AQUISICAO_TITULAR"));
        t["tipoTitularidade"] = 1;
        t["docTitularidade"] = 1;
        titulares.push_back(std::move(t));
      }
    }
  }

  // Stays empty when no ITBI was asked for or when its nature has no code.
  std::optional<Json> itbi;
  if (AItbiCodigo > 0) {
    // NULLIF turns a zero into null so that COALESCE moves on: with 0 in the first column and
    // 150000 in the second, the value is 150000. With both zero it is null.
    auto q = Fconnection->GetDataSet(
        " SELECT    ITB.ITBI_DATA, ITB.ITBI_VALOROP, ITB.ITBI_NATUREZA,    COALESCE(NULLIF(ITB.ITBI_VALORAVALIACAO, "
        "0),             NULLIF(ITB.ITBI_VALOR_AVALIACAO, 0)) AS VALOR_REF_ITBI,    NAT.CODIGO_RFB AS NATUREZA_RFB  "
        "FROM KOV_ITBI ITB    LEFT JOIN KOV_NATUREZA NAT ON (NAT.NAT_CODIGO = ITB.ITBI_NATUREZA_ID)  WHERE "
        "ITB.ITBI_CODIGO = " +
            std::to_string(AItbiCodigo) + " AND ITB.ITBI_ANO = " + std::to_string(AItbiAno),
        true);
    TMemTable& t = q->DataSet();
    // An ITBI that was asked for but does not exist fails the whole document, unlike one whose
    // nature cannot be mapped.
    if (t.IsEmpty()) {
      AMensagemErro = "ITBI codigo " + std::to_string(AItbiCodigo) + " nao encontrado.";
      return std::nullopt;
    }
    t.First();
    // The code from the nature table is preferred; the free text is looked up just when that is
    // null.
    const int32_t tipo = nulo(t, "NATUREZA_RFB")
                             ? sinter::NaturezaItbiParaTpTransacao(textoDaColuna(t, "ITBI_NATUREZA"))
                             : inteiroDaColuna(t, "NATUREZA_RFB");
    if (tipo > 0) {
      Json b = Json::object();
      if (!nulo(t, "ITBI_VALOROP")) b["baseCalculITBI"] = JsonNumeroArredondado(numero(t, "ITBI_VALOROP"), 2);
      if (!nulo(t, "VALOR_REF_ITBI") && numero(t, "VALOR_REF_ITBI") > 0)
        b["valorRefITBI"] = JsonNumeroArredondado(numero(t, "VALOR_REF_ITBI"), 2);
      if (!nulo(t, "ITBI_DATA")) b["dtTransacaoITBI"] = sinter::DataIso(t.FieldByName("ITBI_DATA"));
      b["tpTransacaoITBI"] = tipo;
      b["percTransacionadoITBI"] = 1;
      b["TransmitenteITBI"] = MontarPartesItbi(AItbiCodigo, AItbiAno, true);
      b["AdquirenteITBI"] = MontarPartesItbi(AItbiCodigo, AItbiAno, false);
      itbi = std::move(b);
    }
  }

  // The parts are moved into the document and are not to be read after this point.
  Json doc = Json::object();
  doc["DadosGeraisImovel"] = std::move(gerais);
  doc["EnderecoImovel"] = std::move(endereco);
  doc["Titular"] = std::move(titulares);
  // Left out when blank, so the registry does not receive an empty registration number.
  if (!TrimView(matricula).empty()) doc["ServicoRegistroImovel"] = Json::object({{"numMatriculaRI", matricula}});
  if (itbi) {
    doc["ITBI"] = std::move(*itbi);
    // Set together with the member, on the path that returns a document, so true means the block
    // is in it.
    ABlocoItbiEnviado = true;
  }
  return doc;
}

}  // namespace ov
