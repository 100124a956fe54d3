// The company registration writer of TJucemsDAO: addresses, taxpayer and
// person rows, partners, representatives, accountant, activities, hours and
// the batch itself. Values reach SQL only as TLibraryTools literals, checked
// integers or bound parameters.
#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include "foundation/answers/request_context.h"
#include "foundation/logging/logs.h"
#include "foundation/process/server_config.h"
#include "foundation/text/code_points.h"
#include "foundation/text/null_marker.h"
#include "foundation/text/sql_literals.h"
#include "foundation/text/text_helpers.h"
#include "integrations/commercial-registry/jucems_dao.h"
#include "integrations/commercial-registry/jucems_util.h"
#include "integrations/commercial-registry/library_tools.h"

namespace ov {

using jucems::lit;
using jucems::log;
using jucems::num;
using jucems::textOf;
using jucems::trim;
using jucems::trimmed;
using jucems::val;

namespace {

using TLibraryTools::DBConcat;

// Tag of the batch's own log lines. The helper methods log under their own names instead, and do
// so while Ambiente is 1.
constexpr const char* kTag = "[TJucemsDAO.UpDateEstabelecimentoJSON]";
constexpr const char* kFalhaHistorico = "Problemas para gravar informações na tabela de Histórico.";
constexpr const char* kNovoCodigo = "(SELECT MAX(COALESCE(COB_CODIGO,0))+1 FROM KOV_CONTRIBUINTES)";

// "ddd-telefone" from trimmed parts.
template <class C>
std::string telefone(const C& c) {
  // Both parts are trimmed before joining, so "67 " and " 33211234" give "67-33211234". The dash
  // is added even when a part is blank, which is why callers that want an empty value for a
  // missing number test Ftelefone1 first.
  std::string t = trimmed(c.FdddTelefone1);
  t += '-';
  t += trim(c.Ftelefone1);
  return t;
}

// The note written into COB_OBS: the sentence, an apostrophe and the time.
std::string nota() {
  // The text passes through lit, so the apostrophe inside the sentence is quoted along with the
  // rest and cannot end the literal early.
  std::string s = "REGISTRO CRIADO/ATUALIZADO VIA SINCRONIZAÇÃO COM A JUCEMS EM: '";
  s += formatDateTime(nowLocal());
  return lit(s);
}

// The first n characters (not bytes).
std::string primeiros(const std::string& s, size_t n) {
  // The cut is made on UTF-32 characters, so it cannot fall inside a multi-byte letter. "São" is
  // four bytes in UTF-8 but three characters, and a limit of 3 returns it whole. A text within the
  // limit comes back unchanged.
  std::u32string chars = text::toChars(s);
  if (chars.size() <= n) return s;
  chars.resize(n);
  return text::fromChars(chars);
}

// Keeps the ASCII digits in their order and drops the rest, so "62.01-5/01" becomes "6201501" and
// a text without digits becomes empty.
std::string digitos(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

// Columns and values of one statement, built in column order; literal
// values are marked as such.
struct Colunas {
  // add appends to both lists in one call, so the nth name belongs to the nth value. valor goes
  // into the SQL as it stands: pass a finished literal, a number, null or a keyword such as
  // CURRENT_DATE, not raw text from the registry.
  std::string nomes;
  std::string valores;
  void add(const char* nome, const std::string& valor) {
    // nomes decides for both lists, since they grow together; the first pair takes no comma.
    if (!nomes.empty()) {
      nomes += ", ";
      valores += ", ";
    }
    nomes += nome;
    valores += val(valor);
  }
};

}  // namespace

// Case and surrounding blanks don't matter: " epp " gives 2. A size other than ME or EPP, blank
// included, gives -1, which gravarEstabelecimento stores in JUR_MICRO_EMPRESA like the other two
// codes.
int32_t TJucemsDAO::GetPorteEmpresa(const std::string& aValue) {
  const std::string p = TLibFunctions::UpperCaseMesmo(trim(aValue));
  if (p == "ME") return 1;
  if (p == "EPP") return 2;
  return -1;
}

namespace {

// The columns the writer checks, per table: one read of a row gets them all.
struct ColunasConferidas {
  // conferidas finds an entry by table and column name, and StoredRow selects all of its columns
  // in one statement. A name that the table lacks would therefore fail the read for the whole
  // entry.
  const char* tabela;
  std::vector<const char*> colunas;
};
// Built once, on first use, and returned by reference; conferidas hands out pointers into it,
// which stay valid because the list does not change afterwards. A compared column absent from here
// still works, but StoredRow then reads it with a query of its own.
const std::vector<ColunasConferidas>& colunasConferidas() {
  static const std::vector<ColunasConferidas> kTabelas = {
      {"KOV_CONTRIBUINTES",
       {"COB_ATIVO",           "COB_REGIME",          "COB_RESPTRIB",           "COB_EMPRESA",
        "JUR_JUNTACOMERCIAL",  "JUR_CNPJ",            "COB_NOME",               "JUR_FANTASIA",
        "JUC_IDENTIFICADOR",   "JUR_AREA",            "JUR_INICIOATIVIDADE",    "JUR_INSC_MUNICIPAL",
        "JUR_INSC_ESTADUAL",   "COB_SUPERSIMPLES",    "COB_EMAIL",              "JUR_NUM",
        "JUR_ESTADO",          "JUR_CEP",             "JUR_TELEFONE",           "COB_VLCAPITAL",
        "JUC_OPCAO_SIMEI",     "JUC_OPCAO_SIMEI_DT_INC", "JUC_TIPO_ORGAO_REGISTRO", "JUC_TIPO_MATRIZ",
        "JUC_NATUREZA_JURIDICA", "JUC_BAIXA_RFB",     "JUC_NUMERO_PROCESSO",    "JUC_DATA_APROVACAO",
        "JUC_FORMA_ATUACAO",   "JUC_OPCAO_REGIME_REGULAR", "JUC_OPCAO_SN_MAT",  "JUR_CODREGIAO_ADM",
        "JUR_NMREGIAO_ADM",    "JUC_NATUREZA_LOCALIZACAO", "COB_CEP",           "COB_NUM",
        "COB_TELEFONE",        "COB_RUA",             "COB_BAIRRO",             "COB_CIDADE"}},
      {"KOV_CONTADOR",
       {"CON_NOME", "CON_CRC", "CON_ESTADO", "CON_CEP", "CON_TELEFONE", "CON_RG", "CON_CPF", "CON_NUMERO",
        "CON_RG_ORG", "CON_ESCRITORIO", "CON_ESCRITORIO_CNPJ", "CON_EMAIL", "JUC_CODCLASSIFICACAOCRC",
        "JUC_CODCLASSIFICACAOCRCRESPPF", "JUC_CODTIPOCLASSIFICACAOCRC", "JUC_CODTIPOCLASSIFICCRCRESPPF",
        "JUC_DATAREGISTROCRC", "JUC_DATAEMISSAOIDENTIDADE", "JUC_SUBSTITUTATRIBUTARIA",
        "JUC_IDENTIFICADORTIPOCONTADOR"}},
  };
  return kTabelas;
}

// Compares names without regard to ASCII case, as the writer passes "cob_nome" and
// "kov_contribuintes" while the list holds them in capitals. The casts to unsigned char are needed
// because toupper is undefined for negative char values.
bool mesmoNome(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The checked columns of the table when `field` is one of them.
const ColunasConferidas* conferidas(std::string_view table, std::string_view field) {
  // The table name is trimmed before comparing, the field is not. Null means the column isn't
  // covered and sends StoredRow to its single-column read.
  for (const ColunasConferidas& t : colunasConferidas()) {
    if (!mesmoNome(t.tabela, trim(table))) continue;
    for (const char* c : t.colunas)
      if (mesmoNome(c, field)) return &t;
  }
  return nullptr;
}

}  // namespace

// Reads the stored value or values that a comparison needs. While a company is being written, the
// first checked column fetches the whole set of columns and the following ones are answered from
// keptRow_. The reference points into keptRow_ or single_, so a later call may overwrite it: take
// the value out before asking for another.
const TMemTable& TJucemsDAO::StoredRow(std::string_view aTableName, std::string_view aWhere, std::string_view aField) {
  const ColunasConferidas* lista = !keepRows_ || trim(aWhere).empty() ? nullptr : conferidas(aTableName, aField);
  // The shared read needs three things: keepRows_ switched on, a real condition, and a column that
  // the list covers. Failing one of them, the plain query at the end is used.
  if (lista) {
    // The key joins table and condition with a line break, so rows of two tables, or of two
    // taxpayers, are not mistaken for one another. The column isn't part of it because the kept
    // row holds all the checked ones.
    std::string key = lista->tabela;
    key += '\n';
    key += aWhere;
    // An equal key is not enough: a changed writes_ means that the database may differ from the
    // kept row, which is then read again.
    if (keptRow_.writes == writes_ && keptRow_.key == key) return keptRow_.row;
    std::string sql = "SELECT ";
    for (size_t i = 0; i < lista->colunas.size(); ++i) {
      if (i) sql += ", ";
      sql += lista->colunas[i];
    }
    sql += " FROM ";
    sql += lista->tabela;
    sql += " WHERE ";
    sql += aWhere;
    // The row is replaced before its key and count are set. If the query throws, none of the three
    // has changed and the old entry still describes itself correctly.
    keptRow_.row = std::move(openSql(sql)->DataSet());
    keptRow_.key = std::move(key);
    keptRow_.writes = writes_;
    return keptRow_.row;
  }
  std::string sql = "SELECT ";
  sql += aField;
  sql += " FROM ";
  sql += aTableName;
  sql += " WHERE ";
  // A blank condition turns into "field = 0", so the statement stays valid and is not a read of
  // the whole table.
  if (trim(aWhere).empty()) {
    sql += aField;
    sql += " = 0";
  } else {
    sql += aWhere;
  }
  single_ = std::move(openSql(sql)->DataSet());
  return single_;
}

// Runs the check for a taxpayer column and returns the SQL text that goes into the statement.
// aWhere names the row to compare with; the callers use "COB_CODIGO = 0" when there is no taxpayer
// yet.
std::string TJucemsDAO::compared(const std::string& aField, const std::string& aWhere, const std::string& aValue,
                                 bool aDate) {
  return TLibraryTools::DBCheckAtributeValue(*this, aField, "KOV_CONTRIBUINTES", aWhere, aValue, aDate);
}

// Builds the history line around the current time. gravarEstabelecimento calls it with "INÍCIO"
// before the main row is rewritten and with "FIM" after the last table, so the two lines carry
// their own times.
std::string TJucemsDAO::linhaSincronizacao(const char* aInicio) const {
  std::string s = aInicio;
  s += " - SINCRONIZAÇÃO COM A JUCEMS EM: ";
  s += formatDateTime(nowLocal());
  return s;
}

// ---- addresses -------------------------------------------------------------

std::string TJucemsDAO::GetCidade(const std::string& aCodMunicipio) {
  // A blank, non-numeric or out-of-range code gives an empty name without a query; the range check
  // also makes the cast to the 32-bit cache key lossless.
  if (trim(aCodMunicipio).empty()) return {};
  int64_t codigo = 0;
  if (!TLibFunctions::TryParseInt64(aCodMunicipio, codigo) || codigo < INT32_MIN || codigo > INT32_MAX) return {};
  auto hit = cidades_.find(static_cast<int32_t>(codigo));
  if (hit != cidades_.end()) return hit->second;
  std::string sql = "SELECT NOME FROM MUNICIPIOS C WHERE CODIGO = ";
  sql += num(codigo);
  std::string nome = firstText(sql, "NOME");
  // The answer is cached even when it is empty, so an unknown municipality costs one query per
  // batch, not one per company.
  cidades_.emplace(static_cast<int32_t>(codigo), nome);
  return nome;
}

namespace {

// Table, code column and description column of one kind of place, so that streets, districts and
// cities share the same search and insert code.
struct TabelaLocal {
  const char* tabela;
  const char* codigo;
  const char* descricao;
};
// Order matters: GetEndereco uses the TipoEndereco value as the index, and SetLogradouro,
// SetBairro and SetCidade pass 0, 1 and 2. Moving a row here would write streets into another
// table.
constexpr TabelaLocal kLocais[] = {
    {"KOV_LOGRADOURO", "LOG_CODIGO", "LOG_DESCRICAO"},
    {"KOV_BAIRRO", "BAI_CODIGO", "BAI_DESCRICAO"},
    {"KOV_CIDADE", "CID_CODIGO", "CID_DESCRICAO"},
};

}  // namespace

// Adds a place and returns its code. The code is the table's largest plus one, computed inside the
// INSERT itself: 41 gives 42, and an empty table gives 1. Nothing here looks for an existing entry
// of the same name; GetEndereco does that before calling.
std::string TJucemsDAO::inserirLocal(int kind, const std::string& descricao) {
  const TabelaLocal& t = kLocais[kind];
  std::string sql = "INSERT INTO ";
  sql += t.tabela;
  sql += " ( ";
  sql += t.codigo;
  sql += ", ";
  sql += t.descricao;
  sql += ", USUARIO, DATAMOD) VALUES ( (SELECT COALESCE(MAX(";
  sql += t.codigo;
  sql += "),0)+1 FROM ";
  sql += t.tabela;
  sql += ") , ";
  sql += lit(descricao);
  sql += ", ";
  sql += val(UserId());
  sql += ", CURRENT_DATE) RETURNING(";
  sql += t.codigo;
  sql += ") ";
  return firstText(sql, t.codigo);
}

// The three public setters insert unconditionally and differ just in the index into kLocais. Use
// GetEndereco to reuse an existing place.
std::string TJucemsDAO::SetLogradouro(const std::string& aLogDescricao) {
  return inserirLocal(0, aLogDescricao);
}
std::string TJucemsDAO::SetBairro(const std::string& aBaiDescricao) {
  return inserirLocal(1, aBaiDescricao);
}
std::string TJucemsDAO::SetCidade(const std::string& aCidDescricao) {
  return inserirLocal(2, aCidDescricao);
}

// Turns an address part into the code or the description of a place. It picks the text to look
// for, tries the batch's cache, then the table, and inserts the place when no row contains the
// text, so a call that looks like a read may write. A null address or a missing part gives an
// empty text and writes nothing.
std::string TJucemsDAO::GetEndereco(const Tendereco* aEndereco, TipoEndereco aTipoEndereco,
                                    TipoRetEndereco aRetornoEnd) {
  if (!aEndereco) return {};
  std::string procurado;
  switch (aTipoEndereco) {
    case TipoEndereco::teLogradouro:
      if (trim(aEndereco->Flogradouro).empty()) return {};
      procurado = aEndereco->Flogradouro;
      break;
    case TipoEndereco::teBairro:
      if (aEndereco->Fbairro.empty()) return {};
      procurado = aEndereco->Fbairro;
      break;
    case TipoEndereco::teCidade:
      // An unknown municipality has no city: nothing is looked up or inserted.
      procurado = GetCidade(std::to_string(aEndereco->FcodMunicipio));
      if (trim(procurado).empty()) return {};
      break;
  }
  // The same number serves as index into kLocais and as part of the cache key, so a street and a
  // district both named "CENTRO" are kept apart.
  const int kind = static_cast<int>(aTipoEndereco);
  auto key = std::make_pair(kind, procurado);
  auto hit = locais_.find(key);
  if (hit == locais_.end()) {
    const TabelaLocal& t = kLocais[kind];
    // Among containing matches an exact one wins, then the lowest code.
    std::string sql = "SELECT FIRST 1 ";
    sql += t.codigo;
    sql += ", ";
    sql += t.descricao;
    sql += " FROM ";
    sql += t.tabela;
    sql += " WHERE ";
    sql += t.descricao;
    sql += " CONTAINING(";
    sql += lit(procurado);
    sql += ") ORDER BY CASE WHEN UPPER(TRIM(";
    sql += t.descricao;
    sql += ")) = UPPER(TRIM(";
    sql += lit(procurado);
    sql += ")) THEN 0 ELSE 1 END, ";
    sql += t.codigo;
    auto ds = openSql(sql);
    const TMemTable& found = ds->DataSet();
    Local local;
    // A match supplies the stored description, which may be longer than the text received. A new
    // place takes the received text as its description.
    if (!found.IsEmpty()) {
      local.codigo = textOf(found, t.codigo);
      local.descricao = textOf(found, t.descricao);
    } else {
      local.codigo = trimmed(inserirLocal(kind, procurado));
      // An insert that returned no code leaves both fields empty. That empty entry is cached too,
      // so the rest of the batch gets an empty answer without another attempt.
      if (!local.codigo.empty()) local.descricao = procurado;
    }
    hit = locais_.emplace(std::move(key), std::move(local)).first;
  }
  // No code means no place: the description is withheld as well, so callers never store a name
  // without its code.
  if (hit->second.codigo.empty()) return {};
  return aRetornoEnd == TipoRetEndereco::treCodigo ? hit->second.codigo : hit->second.descricao;
}

// ---- taxpayer lookup and person rows --------------------------------------

std::string TJucemsDAO::GetCodContribuinteByCPF_CNPJ(const std::string& aCnpjCPF, TipoContribuintePessoa aTipo) {
  // A blank document returns at once, since it could otherwise match taxpayers stored with a blank
  // one. The document is compared exactly as received, punctuation included.
  if (trim(aCnpjCPF).empty()) return {};
  std::string sql = aTipo == TipoContribuintePessoa::tcpJuridica
                        ? "SELECT COB_CODIGO FROM KOV_CONTRIBUINTES C WHERE C.JUR_CNPJ = "
                        : "SELECT COB_CODIGO FROM KOV_CONTRIBUINTES C WHERE C.FIS_CPF = ";
  sql += lit(aCnpjCPF);
  // Several taxpayers may carry the same document; the ordering makes the lowest code the one that
  // is taken, on this run and on the next.
  sql += " ORDER BY COB_CODIGO";
  return firstText(sql, "COB_CODIGO");
}

// Code 0 stands for no country, which is also what the partner writer passes when the nationality
// has no number. The name is cut to 20 characters by the query itself.
std::string TJucemsDAO::GetNacionalidade(int32_t aCodigo) {
  if (aCodigo == 0) return {};
  std::string sql =
      "SELECT SUBSTRING(DESCRICAO FROM 1 FOR 20) AS DESCRICAO "
      "FROM TI_PAISES C WHERE CODIGO = ";
  sql += num(aCodigo);
  return firstText(sql, "DESCRICAO");
}

namespace {

// New taxpayers take the code the table's generator gives (no code column).
std::string insertNovo(const Colunas& c) {
  // PRE_CODIGO and its value 1 come first in both lists, ahead of the pairs from Colunas, so the
  // positions still agree. At least one pair must have been added, or the trailing comma would
  // break the statement.
  std::string sql = "INSERT INTO KOV_CONTRIBUINTES ( PRE_CODIGO, ";
  sql += c.nomes;
  sql += ") VALUES (1, ";
  sql += c.valores;
  sql += ") RETURNING(COB_CODIGO) ";
  return sql;
}

}  // namespace

// Runs a statement that ends in RETURNING(COB_CODIGO). An empty answer becomes -1, the value that
// the callers test for; SQL errors are not caught here and travel up to the batch.
int32_t TJucemsDAO::returnedCode(const std::string& sql) {
  const std::string c = firstText(sql, "COB_CODIGO");
  return c.empty() ? -1 : std::stoi(c);
}

// Creates the first, short row of a company; gravarEstabelecimento then fills in the rest. The
// statement is a plain INSERT, and aCob_Codigo serves just for the comparison of the name, so call
// it after a search by CNPJ has found nobody: a known code would still add a second row.
int32_t TJucemsDAO::SetContribuinte(const TdadosRedesim& D, const std::string& aCob_Codigo,
                                    const std::string& aNmEmpresa) {
  const Tendereco* E = D.Fendereco.get();
  std::string W = " COB_CODIGO = ";
  // Without a code the condition names taxpayer 0, which keeps it valid SQL.
  W += val(trim(aCob_Codigo).empty() ? std::string("0") : Codigo(aCob_Codigo));
  Colunas c;
  c.add("COB_NOME", compared("COB_NOME", W, aNmEmpresa));
  // COB_PESSOA is 0 for a company and 1 for a natural person, here and in the two other overloads.
  c.add("COB_PESSOA", "0");
  c.add("COB_CEP", DBConcat(E ? E->Fcep : std::string()));
  // This lookup, and the ones for the district and the city, may insert the place first. The later
  // lookups of the description then hit the cache, so code and text come from the same entry.
  c.add("LOG_CODIGO",
        TLibraryTools::DBIntegerOrNull(GetEndereco(E, TipoEndereco::teLogradouro, TipoRetEndereco::treCodigo)));
  c.add("COB_NUM", DBConcat(TLibraryTools::GetNumeroToFBInteger(E ? E->FnumLogradouro : std::string())));
  c.add("BAI_CODIGO",
        TLibraryTools::DBIntegerOrNull(GetEndereco(E, TipoEndereco::teBairro, TipoRetEndereco::treCodigo)));
  c.add("COB_TELEFONE", D.Fcontato ? DBConcat(trimmed(telefone(*D.Fcontato))) : std::string("null"));
  c.add("COB_OBS", nota());
  c.add("JUR_CNPJ", lit(D.Fcnpj));
  c.add("COB_RUA", lit(GetEndereco(E, TipoEndereco::teLogradouro, TipoRetEndereco::treDescricao)));
  c.add("COB_BAIRRO", lit(GetEndereco(E, TipoEndereco::teBairro, TipoRetEndereco::treDescricao)));
  c.add("COB_CIDADE", lit(GetEndereco(E, TipoEndereco::teCidade, TipoRetEndereco::treDescricao)));
  c.add("USUARIO", UserId());
  c.add("DATAMOD", "CURRENT_TIMESTAMP");
  return returnedCode(insertNovo(c));
}

// Writes the person responsible for the company. The row is found by the code given or else by
// CPF; an existing one is updated and a new one inserted. No person at all returns -1, which
// gravarEstabelecimento ignores, so a company without one is still written.
int32_t TJucemsDAO::SetContribuinte(const TresponsavelPeranteCnpj* R, const std::string& aCob_Codigo,
                                    const std::string& aNmEmpresa) {
  if (!R) return -1;
  std::string K = trimmed(aCob_Codigo);
  if (K.empty()) K = GetCodContribuinteByCPF_CNPJ(R->FcpfResponsavel, TipoContribuintePessoa::tcpFisica);
  // K decides between update and insert further down, so it goes through Codigo only when a code
  // was found and stays empty otherwise.
  if (!K.empty()) K = Codigo(K);
  std::string W = " COB_CODIGO = ";
  W += val(K.empty() ? std::string("0") : K);
  const Tendereco* ER = R->FenderecoResponsavel.get();
  Colunas c;
  // A name passed by the caller wins over the one in the registry's record; gravarEstabelecimento
  // passes none.
  c.add("COB_NOME", compared("COB_NOME", W, trim(aNmEmpresa).empty() ? R->FnomeResponsavel : aNmEmpresa));
  c.add("COB_PESSOA", "1");
  if (ER) {
    c.add("COB_CEP", compared("COB_CEP", W, ER->Fcep));
    c.add("LOG_CODIGO",
          TLibraryTools::DBIntegerOrNull(GetEndereco(ER, TipoEndereco::teLogradouro, TipoRetEndereco::treCodigo)));
    c.add("COB_NUM", compared("COB_NUM", W, TLibraryTools::GetNumeroToFBInteger(ER->FnumLogradouro)));
    c.add("BAI_CODIGO",
          TLibraryTools::DBIntegerOrNull(GetEndereco(ER, TipoEndereco::teBairro, TipoRetEndereco::treCodigo)));
  } else {
    // The same four columns are listed without an address too, as null. On the update path this
    // clears what was stored in them.
    for (const char* col : {"COB_CEP", "LOG_CODIGO", "COB_NUM", "BAI_CODIGO"}) c.add(col, "null");
  }
  // With contact data but a blank number, an empty value is compared; calling telefone would have
  // produced a text holding at least the dash. Without contact data the column is set to null.
  if (R->Fcontato)
    c.add("COB_TELEFONE",
          compared("COB_TELEFONE", W, trim(R->Fcontato->Ftelefone1).empty() ? std::string() : telefone(*R->Fcontato)));
  else
    c.add("COB_TELEFONE", "null");
  c.add("COB_OBS", nota());
  c.add("FIS_CPF", DBConcat(R->FcpfResponsavel));
  c.add("COB_RUA", compared("COB_RUA", W, GetEndereco(ER, TipoEndereco::teLogradouro, TipoRetEndereco::treDescricao)));
  c.add("COB_BAIRRO",
        compared("COB_BAIRRO", W, GetEndereco(ER, TipoEndereco::teBairro, TipoRetEndereco::treDescricao)));
  c.add("COB_CIDADE",
        compared("COB_CIDADE", W, GetEndereco(ER, TipoEndereco::teCidade, TipoRetEndereco::treDescricao)));
  c.add("USUARIO", UserId());
  c.add("DATAMOD", "CURRENT_TIMESTAMP");
  // A person not found is inserted without a code column, so the table supplies the code. A found
  // one needs COB_CODIGO in front of both lists, because MATCHING works on that column.
  if (K.empty()) return returnedCode(insertNovo(c));
  std::string sql = "UPDATE OR INSERT INTO KOV_CONTRIBUINTES ( COB_CODIGO, PRE_CODIGO, ";
  sql += c.nomes;
  sql += ") VALUES (";
  sql += val(K);
  sql += ", 1, ";
  sql += c.valores;
  sql += ") MATCHING (COB_CODIGO)  RETURNING(COB_CODIGO) ";
  return returnedCode(sql);
}

// Creates the taxpayer row of a partner. Like the company overload it just inserts, so SetSocios
// calls it after searching the document both as CPF and as CNPJ.
int32_t TJucemsDAO::SetContribuinte(const TSocio& S, const std::string&, const std::string&) {
  const bool fisica = TLibFunctions::UpperCaseMesmo(trim(S.FidentificadorTipoSocio)) == "PF";
  const Tendereco* ES = S.FenderecoSocio.get();
  int32_t nacionalidade = 0;
  {
    // The nationality arrives as text. Without a usable number the code stays 0, for which
    // GetNacionalidade returns an empty name without a query.
    const std::string n = TLibraryTools::GetNumeroToFBInteger(S.Fnacionalidade);
    if (!n.empty()) nacionalidade = std::stoi(n);
  }
  Colunas c;
  c.add("COB_NOME", DBConcat(S.Fnome));
  c.add("COB_PESSOA", fisica ? "1" : "0");
  c.add("COB_NOMEMAE", DBConcat(S.FnomeMae));
  c.add("FIS_NACIONALIDADE", DBConcat(GetNacionalidade(nacionalidade)));
  c.add("FIS_SEXO", TLibFunctions::UpperCaseMesmo(trim(S.Fsexo)) == "M" ? "'Masculino'" : "'Feminino'");
  c.add("FIS_RG", DBConcat(S.Fidentidade));
  c.add("FIS_RG_ORGAO", DBConcat(S.ForgaoEmissor));
  c.add("FIS_ESTADONASC", DBConcat(S.FufOrgaoEmissor));
  if (ES) {
    c.add("COB_CEP", DBConcat(ES->Fcep));
    c.add("LOG_CODIGO",
          TLibraryTools::DBIntegerOrNull(GetEndereco(ES, TipoEndereco::teLogradouro, TipoRetEndereco::treCodigo)));
    c.add("COB_NUM", DBConcat(TLibraryTools::GetNumeroToFBInteger(ES->FnumLogradouro)));
    c.add("BAI_CODIGO",
          TLibraryTools::DBIntegerOrNull(GetEndereco(ES, TipoEndereco::teBairro, TipoRetEndereco::treCodigo)));
  } else {
    for (const char* col : {"COB_CEP", "LOG_CODIGO", "COB_NUM", "BAI_CODIGO"}) c.add(col, "null");
  }
  c.add("COB_TELEFONE", S.FcontatoSocio ? DBConcat(trimmed(telefone(*S.FcontatoSocio))) : std::string("null"));
  c.add("COB_OBS", nota());
  // The partner type chooses the column: "PF" stores the document as CPF, another type as CNPJ.
  // SetSocios searches both columns, so the row is found again on the next run whichever one was
  // used.
  c.add(fisica ? "FIS_CPF" : "JUR_CNPJ", lit(S.FcnpjCpfSocio));
  c.add("COB_RUA", lit(GetEndereco(ES, TipoEndereco::teLogradouro, TipoRetEndereco::treDescricao)));
  c.add("COB_BAIRRO", lit(GetEndereco(ES, TipoEndereco::teBairro, TipoRetEndereco::treDescricao)));
  c.add("COB_CIDADE", lit(GetEndereco(ES, TipoEndereco::teCidade, TipoRetEndereco::treDescricao)));
  c.add("USUARIO", UserId());
  c.add("DATAMOD", "CURRENT_TIMESTAMP");
  return returnedCode(insertNovo(c));
}

// ---- partners, representatives, accountant --------------------------------

bool TJucemsDAO::SetSocios(const std::string& aCob_Codigo, const TSocioArray& aSocios) {
  // Brings the company's partner links in line with the list received: partners unknown as
  // taxpayers are created, the links are written, and links to partners no longer listed get an
  // end date. Failures leave as exceptions, so the return value is true whenever the method
  // returns.
  const std::string C = Codigo(aCob_Codigo);
  std::set<std::string> recebidos;
  for (const TSocio& S : aSocios) {
    std::string Q = GetCodContribuinteByCPF_CNPJ(S.FcnpjCpfSocio, TipoContribuintePessoa::tcpFisica);
    if (Q.empty()) Q = GetCodContribuinteByCPF_CNPJ(S.FcnpjCpfSocio, TipoContribuintePessoa::tcpJuridica);
    if (Q.empty()) {
      const int32_t novo = SetContribuinte(S, "", "");
      if (novo == -1) throw std::runtime_error("Não foi possível cadastrar o sócio como contribuinte.");
      Q = std::to_string(novo);
    }
    Q = Codigo(Q);
    // The codes received are later compared as text with the codes read from the table, so it is
    // the form returned by Codigo that must go in. A partner sent twice counts once here, and
    // MATCHING keeps it to one link.
    recebidos.insert(Q);
    try {
      int64_t qualificacao = 0;
      // A qualification that is no number, or that doesn't fit 32 bits, is stored as NULL instead
      // of failing the partner.
      const bool temQualificacao = TLibFunctions::TryParseInt64(S.FcodQualificacaoSocio, qualificacao) &&
                                   qualificacao >= INT32_MIN && qualificacao <= INT32_MAX;
      std::string sql =
          "UPDATE OR INSERT INTO KOV_CONTRIBUINTES_SOCIOS ( "
          "COB_CODIGO_SOCIO, COB_CODIGO_CONTRIBUINTE, "
          "SOCIO_DATA_INICIO, USUARIO, DATAMOD, QUALIFICACAO, "
          "SOCIO_CAPITAL_SOCIAL) VALUES ( ";
      sql += val(Q);
      sql += ", ";
      sql += val(C);
      sql += ", ";
      sql += val(DBConcat(S.FdataInclusao, true));
      sql += ", ";
      sql += val(UserId());
      sql += ", CURRENT_DATE , ";
      sql += temQualificacao ? num(qualificacao) : std::string("NULL");
      sql += ", ";
      sql += val(TLibFunctions::StringToFBValue(S.FcapitalSocialSocio, ""));
      sql += ") MATCHING (COB_CODIGO_SOCIO, COB_CODIGO_CONTRIBUINTE) ";
      runSql(sql);
    } catch (const std::exception&) {
      // The database error is replaced by a short message. The throw still reaches the batch,
      // which undoes the whole company, including partners already written.
      throw std::runtime_error("Não foi possível cadastrar o sócio.");
    }
  }
  std::string sql =
      "SELECT   COB_CODIGO_SOCIO, COB_CODIGO_CONTRIBUINTE FROM "
      "KOV_CONTRIBUINTES_SOCIOS CS WHERE "
      "CS.COB_CODIGO_CONTRIBUINTE = ";
  sql += val(C);
  sql += "  AND CS.SOCIO_BAIXA_VIA_SINC_JUCEMS IS NULL";
  // The absent partners are gathered first and updated afterwards, so the walk over the result is
  // finished before writing starts.
  auto ds = openSql(sql);
  std::vector<std::string> ausentes;
  TMemTable& t = ds->DataSet();
  for (t.First(); !t.Eof(); t.Next()) {
    const std::string socio = t.FieldByName("COB_CODIGO_SOCIO").asText();
    if (!recebidos.count(socio)) ausentes.push_back(socio);
  }
  // With open links to 5, 8 and 9 and a list holding 5 and 9, partner 8 gets today's date and
  // keeps its row. An empty list ends all open links. The IS NULL condition preserves the date of
  // links that were ended earlier.
  for (const std::string& socio : ausentes) {
    std::string mark =
        "UPDATE KOV_CONTRIBUINTES_SOCIOS CS   SET "
        "CS.SOCIO_BAIXA_VIA_SINC_JUCEMS = CURRENT_DATE WHERE "
        "CS.COB_CODIGO_SOCIO = ";
    mark += val(Codigo(socio));
    mark += "  AND CS.COB_CODIGO_CONTRIBUINTE = ";
    mark += val(C);
    mark += "  AND CS.SOCIO_BAIXA_VIA_SINC_JUCEMS IS NULL";
    runSql(mark);
  }
  return true;
}

// Writes the representatives one statement at a time, matched by CPF, so a person known from an
// earlier run is updated. The first failure stops the loop and returns false; rows already written
// are undone by the caller's exception and the savepoint.
bool TJucemsDAO::SetResponsaveis(const std::string&, const TRepresentantesLegaisArray& aRepresentantes) {
  for (const TRepresentanteLegal& R : aRepresentantes) {
    try {
      std::string sql =
          "UPDATE OR INSERT INTO KOV_EMPRESA_REPRESENTANTES (REP_NOME, "
          "REP_CPF, REP_IDENTIDADE, REP_ORGAOEMISSOR, "
          "REP_UFORGAOEMISSOR, REP_DATANASCIMENTO, REP_SEXO, "
          "REP_NACIONALIDADE, REP_PROFISSAO, REP_INCLUSAO) VALUES "
          "(   ";
      // The ten values stand in the order of the ten column names above, and nothing but position
      // ties them together. Change both lists at once. The true argument marks the two dates.
      const std::string valores[] = {DBConcat(R.Fnome),           DBConcat(R.Fcpf),
                                     DBConcat(R.Fidentidade),     DBConcat(R.ForgaoEmissor),
                                     DBConcat(R.FufOrgaoEmissor), DBConcat(R.FdataNascimento, true),
                                     DBConcat(R.Fsexo),           DBConcat(R.Fnacionalidade),
                                     DBConcat(R.Fprofissao),      DBConcat(R.FdataInclusao, true)};
      bool first = true;
      for (const std::string& v : valores) {
        if (!first) sql += ", ";
        sql += val(v);
        first = false;
      }
      sql += " ) MATCHING (REP_CPF) ";
      runSql(sql);
    } catch (const std::exception& e) {
      if (ServerConfig().Ambiente.load() == 1) log("[TJucemsDAO.SetResponsaveis]", e.what());
      return false;
    }
  }
  return true;
}

// Writes the accountant and links the company to it. Returns the accountant's code, 0 when there
// is no name or no code came back, and -1 when the statement could not be built or run. The caller
// treats -1 as a failure and lets 0 pass, so a company without an accountant is still accepted.
int32_t TJucemsDAO::SetContador(const std::string& aCob_Codigo, const TContador& A) {
  if (trim(A.Fnome).empty()) return 0;
  const std::string C = Codigo(aCob_Codigo);
  // The office document is the identity here: the same condition finds the existing code, feeds
  // the comparisons, and corresponds to the MATCHING column of the statement.
  std::string W = "CON_ESCRITORIO_CNPJ = ";
  W += lit(A.FcnpjCpf);
  std::string O;
  {
    std::string sql = "SELECT CON_CODIGO FROM KOV_CONTADOR WHERE ";
    sql += W;
    O = firstText(sql, "CON_CODIGO");
  }
  // A known accountant keeps its code; a new one takes the next value for CON_CODIGO. The code is
  // always in the column list, so reusing the found one prevents the update from renumbering the
  // row.
  if (trim(O).empty())
    O = std::to_string(TLibraryTools::Incrementowhere(*Fconnection, "KOV_CONTADOR", "CON_CODIGO", ""));
  O = Codigo(O);
  const Tendereco* E = A.Fendereco.get();
  auto cmp = [&](const char* field, const std::string& value, bool date = false) {
    return TLibraryTools::DBCheckAtributeValue(*this, field, "KOV_CONTADOR", W, value, date);
  };
  std::string sql;
  // Building the statement already queries the database, through the comparisons and the address
  // lookups, so this part needs its own error handling just as the execution below does.
  try {
    Colunas c;
    c.add("CON_CODIGO", O);
    c.add("CON_NOME", cmp("CON_NOME", A.Fnome));
    c.add("CON_CRC", cmp("CON_CRC", A.Fcrc));
    c.add("CON_RUA", lit(GetEndereco(E, TipoEndereco::teLogradouro, TipoRetEndereco::treDescricao)));
    c.add("CON_BAIRRO", lit(GetEndereco(E, TipoEndereco::teBairro, TipoRetEndereco::treDescricao)));
    c.add("CON_CIDADE", lit(GetEndereco(E, TipoEndereco::teCidade, TipoRetEndereco::treDescricao)));
    c.add("CON_ESTADO", cmp("CON_ESTADO", A.FufCrc));
    c.add("CON_CEP", cmp("CON_CEP", E ? E->Fcep : std::string()));
    c.add("CON_TELEFONE",
          cmp("CON_TELEFONE",
              A.Fcontato && !trim(A.Fcontato->Ftelefone1).empty() ? telefone(*A.Fcontato) : std::string()));
    c.add("CON_RG", cmp("CON_RG", A.Fidentidade));
    c.add("CON_CPF", cmp("CON_CPF", A.FcpfReponsavelPf));
    c.add("CON_NUMERO", cmp("CON_NUMERO", E ? TLibraryTools::GetNumeroToFBInteger(E->FnumLogradouro) : std::string()));
    c.add("CON_RG_ORG", cmp("CON_RG_ORG", A.FufCrcResponsavelPf));
    c.add("CON_ESCRITORIO", cmp("CON_ESCRITORIO", A.FnomeEmpresaContabil));
    c.add("CON_ESCRITORIO_CNPJ", cmp("CON_ESCRITORIO_CNPJ", A.FcnpjCpf));
    c.add("CON_EMAIL", cmp("CON_EMAIL", A.Fcontato ? A.Fcontato->FcorreioEletronico : std::string()));
    c.add("USUARIO", UserId());
    c.add("DATAMOD", "CURRENT_DATE");
    c.add("JUC_CODCLASSIFICACAOCRC", cmp("JUC_CODCLASSIFICACAOCRC", A.FcodClassificacaoCrc));
    c.add("JUC_CODCLASSIFICACAOCRCRESPPF", cmp("JUC_CODCLASSIFICACAOCRCRESPPF", A.FcodClassificacaoCrcResponsavelPf));
    c.add("JUC_CODTIPOCLASSIFICACAOCRC", cmp("JUC_CODTIPOCLASSIFICACAOCRC", A.FcodTipoClassificacaoCrc));
    c.add("JUC_CODTIPOCLASSIFICCRCRESPPF",
          cmp("JUC_CODTIPOCLASSIFICCRCRESPPF", A.FcodTipoClassificacaoCrcResponsavelPf));
    c.add("JUC_DATAREGISTROCRC", cmp("JUC_DATAREGISTROCRC", A.FdataRegistroCRC, true));
    c.add("JUC_DATAEMISSAOIDENTIDADE", cmp("JUC_DATAEMISSAOIDENTIDADE", A.FdataEmissaoIdentidade, true));
    c.add("JUC_SUBSTITUTATRIBUTARIA", cmp("JUC_SUBSTITUTATRIBUTARIA", A.FsubstitutaTributaria));
    c.add("JUC_IDENTIFICADORTIPOCONTADOR", cmp("JUC_IDENTIFICADORTIPOCONTADOR", A.FidentificadorTipoContador));
    sql = "UPDATE OR INSERT INTO KOV_CONTADOR (";
    sql += c.nomes;
    sql += ") VALUES (   ";
    sql += c.valores;
    sql += ") MATCHING (CON_ESCRITORIO_CNPJ) RETURNING(CON_CODIGO) ";
  } catch (const std::exception& e) {
    if (ServerConfig().Ambiente.load() == 1) log("[TJucemsDAO.SetContador]", e.what());
    return -1;
  }
  std::string codigo;
  try {
    codigo = firstText(sql, "CON_CODIGO");
  } catch (const std::exception&) {
    if (ServerConfig().Ambiente.load() == 1) log("[TJucemsDAO.SetContador]", "");
    return -1;
  }
  // Without a returned code there is nothing to link, and the company keeps the accountant it had.
  if (codigo.empty()) return 0;
  std::string link = "UPDATE KOV_CONTRIBUINTES SET CON_CODIGO = ";
  link += val(Codigo(codigo));
  link += " WHERE COB_CODIGO = ";
  link += val(C);
  // This update stands outside the try blocks: a failure throws straight to the batch instead of
  // returning -1. Either way the company is undone.
  runSql(link);
  return std::stoi(codigo);
}

// ---- activities and hours -------------------------------------------------

std::string TJucemsDAO::GetJurInscMunicipal(const std::string& aCob_Codigo, bool* aEmitido) {
  // Returns the company's municipal number, or proposes the next one when none is stored.
  // aEmitido, if given, tells which case it was. A proposed number is not reserved here: with
  // INSCRICAO at 1500 the answer is "1501" on each call until SetAtividadeEconomica advances the
  // configuration. Without a configuration row the answer is "1".
  std::string sql =
      "SELECT   C.JUR_INSC_MUNICIPAL FROM KOV_CONTRIBUINTES C "
      "WHERE C.COB_CODIGO = ";
  sql += val(Codigo(aCob_Codigo));
  const std::string stored = firstText(sql, "JUR_INSC_MUNICIPAL");
  if (aEmitido) *aEmitido = trim(stored).empty();
  if (!trim(stored).empty()) return stored;
  return firstText(
      "SELECT COALESCE(MAX(INSCRICAO),0)+1 AS INSCRICAO FROM KOV_CONFIGURACOES "
      "C WHERE C.CODIGO = 1",
      "INSCRICAO");
}

// Stores the main activity, the company's purpose and the municipal number in the taxpayer row,
// then the secondary activities in their own table. It relies on the taxpayer row already holding
// a municipal number sent by the registry; otherwise a new one is issued. False means an invalid
// secondary code or a failed block, and the caller then throws.
bool TJucemsDAO::SetAtividadeEconomica(const std::string& aCob_Codigo, const TatividadesEconomica& A) {
  const std::string C = Codigo(aCob_Codigo);
  bool emitido = false;
  const std::string I = GetJurInscMunicipal(C, &emitido);
  std::string sql = "UPDATE KOV_CONTRIBUINTES SET ";
  // The main activity by its digits ("62.01-5/01" as 6201501); none leaves
  // the COB_CAE columns as they are.
  const std::string cae = A.FcnaeFiscal ? digitos(A.FcnaeFiscal->Fcodigo) : std::string();
  // Each digit has its own numbered column: "62.01-5/01" sets cob_cae_1 to '6', cob_cae_2 to '2'
  // and so on up to cob_cae_7 with '1'. A shorter code leaves the later columns unchanged.
  for (size_t n = 0; n < cae.size(); ++n) {
    sql += n == 0 ? " cob_cae_" : ", cob_cae_";
    sql += std::to_string(n + 1);
    sql += '=';
    // Quoted, so that one statement serves every activity code.
    sql += lit(std::string(1, cae[n]));
  }
  // The comma depends on whether the loop has written a column; without an activity code this is
  // the first assignment after SET.
  sql += cae.empty() ? " JUC_OBJETOSOCIAL = " : ", JUC_OBJETOSOCIAL = ";
  sql += val(DBConcat(A.FobjetoSocial));
  std::string where = "COB_CODIGO = ";
  where += val(C);
  // The returned text is not needed, since the number is written directly below. The call has to
  // precede the UPDATE, while the row still holds its former number.
  TLibraryTools::DBCheckAtributeValue(*this, "JUR_INSC_MUNICIPAL", "KOV_CONTRIBUINTES", where, I, false);
  sql += ", JUR_INSC_MUNICIPAL = ";
  sql += lit(I);
  sql += " WHERE COB_CODIGO = ";
  sql += val(C);
  runSql(sql);

  // A number issued here advances the configuration in the same transaction,
  // so the next company gets the one after it.
  if (emitido) {
    int64_t issued = 0;
    // Continuing the example, 1501 is stored as the last number issued, so the next company is
    // offered 1502. A number that does not parse, or lies outside 1 to the 32-bit maximum, does
    // not touch the configuration.
    if (TLibFunctions::TryParseInt64(I, issued) && issued > 0 && issued <= INT32_MAX) {
      std::string adv = "UPDATE OR INSERT INTO KOV_CONFIGURACOES (CODIGO, INSCRICAO) VALUES (1, ";
      adv += num(issued);
      adv += ") MATCHING (CODIGO)";
      runSql(adv);
    }
  }

  if (A.FcnaesSecundarias) {
    // All codes are converted before the first block runs, so an invalid one is reported before
    // any secondary activity is written. The taxpayer row has been updated by then; the exception
    // thrown by the caller undoes that as well.
    std::vector<int64_t> ramos;
    for (const TcnaeSecundaria& s : A.FcnaesSecundarias->FcnaeSecundaria) {
      const std::string codigo = TLibraryTools::GetNumeroToFBInteger(digitos(s.Fcodigo));
      if (codigo.empty()) {
        if (ServerConfig().Ambiente.load() == 1) {
          std::string msg = "Código de atividade inválido: '";
          msg += s.Fcodigo;
          msg += "'";
          log("[TJucemsDAO.SetAtividadeEconomica]", msg);
        }
        return false;
      }
      ramos.push_back(std::stoll(codigo));
    }
    // Activities go in blocks of one statement each, with the DELETE and the
    // UPDATE OR INSERT of each activity in order inside.
    constexpr size_t kRamosPorBloco = 8;
    const std::string_view insc = TLibFunctions::TrimView(I);
    // A blank number, or the text that stands for null, is bound as a real null. The DELETE then
    // matches nothing, as a comparison with null is not true in SQL, and the UPDATE OR INSERT
    // still works because it matches on activity and company.
    const Value inscricao = insc.empty() || NullSentinel::IsSentinelText(insc) ? Value() : Value(std::string(insc));
    const Value cob(static_cast<int64_t>(std::stoll(C)));
    const Value usuario(static_cast<int64_t>(RequestUserId(Freq)));
    // Nineteen activities make blocks of 8, 8 and 3. As the text of a block depends just on its
    // number of activities, a long list needs at most two different statements.
    for (size_t inicio = 0; inicio < ramos.size(); inicio += kRamosPorBloco) {
      const size_t n = std::min(kRamosPorBloco, ramos.size() - inicio);
      std::string sql = "EXECUTE BLOCK (P_COB INTEGER = ?, P_USUARIO INTEGER = ?, P_INSC VARCHAR(100) = ?";
      // The "?" marks are filled by position, so the values must follow the header: company, user,
      // municipal number, then the activities in ascending index.
      std::vector<Value> params = {cob, usuario, inscricao};
      for (size_t i = 0; i < n; ++i) {
        sql += ", P_RAMO" + std::to_string(i) + " INTEGER = ?";
        params.emplace_back(ramos[inicio + i]);
      }
      sql += ") AS BEGIN ";
      for (size_t i = 0; i < n; ++i) {
        const std::string k = std::to_string(i);
        // The index k ties both statements to the header's parameter of the same number. An
        // activity repeated in the list ends up as one row, since the later pair replaces what the
        // earlier one wrote.
        sql += "DELETE FROM KOV_RAMO_CONTRIBUINTE WHERE (RAM_CODIGO = : P_RAMO" + k +
               ") AND (COB_CODIGO = : P_COB) AND (JUR_INSC_MUNICIPAL = : P_INSC); "
               "UPDATE OR INSERT INTO KOV_RAMO_CONTRIBUINTE (RAM_CODIGO, COB_CODIGO, USUARIO, DATAMOD, "
               "JUR_INSC_MUNICIPAL, ATIVIDADE_MUNICIPAL) VALUES (: P_RAMO" + k +
               ", : P_COB, : P_USUARIO, CURRENT_DATE, : P_INSC, 'S') MATCHING (RAM_CODIGO, COB_CODIGO); ";
      }
      sql += "END";
      try {
        runSql(sql, params);
      } catch (const std::exception& e) {
        if (ServerConfig().Ambiente.load() == 1) log("[TJucemsDAO.SetAtividadeEconomica]", e.what());
        return false;
      }
    }
  }
  return true;
}

// Writes the opening hours, one row per company and day description. A failing block is logged and
// remembered while the following blocks still run, so one pass can report several errors; the
// false result then makes the caller throw, and the savepoint removes the blocks that succeeded.
bool TJucemsDAO::SetTipoHorariosFuncionamento(const std::string& aCob_Codigo,
                                              const TTipoHorariosFuncionamentoArray& aTipoHorariosFuncionamento) {
  const std::string C = Codigo(aCob_Codigo);
  // Days go in blocks of one statement each, one UPDATE OR INSERT per day
  // in order inside, as separate statements would write them: each day
  // takes the largest code plus one at its turn. The block's text depends
  // only on its number of days, so each size is prepared once. Its values
  // are bound to the block's "?" parameters; inside, ": NAME" (the colon
  // apart) names them without reading as a parameter of the statement.
  constexpr size_t kDiasPorBloco = 8;
  const Value cob(static_cast<int64_t>(std::stoll(C)));
  const Value usuario(static_cast<int64_t>(RequestUserId(Freq)));
  bool ok = true;
  for (size_t inicio = 0; inicio < aTipoHorariosFuncionamento.size(); inicio += kDiasPorBloco) {
    // Seven days fit one block; ten would make one of 8 and one of 2.
    const size_t n = std::min(kDiasPorBloco, aTipoHorariosFuncionamento.size() - inicio);
    std::string sql = "EXECUTE BLOCK (P_COB INTEGER = ?, P_USUARIO INTEGER = ?";
    std::vector<Value> params = {cob, usuario};
    for (size_t i = 0; i < n; ++i) {
      const TTipoHorarioFuncionamento& h = aTipoHorariosFuncionamento[inicio + i];
      // The two times become one text, such as "08:00 às 18:00"; they are not parsed or checked
      // for order.
      std::string horario = h.FhoraInicio;
      horario += " às ";
      horario += h.FhoraFim;
      const std::string k = std::to_string(i);
      sql += ", P_DIA" + k + " VARCHAR(30) = ?, P_HORARIO" + k + " VARCHAR(100) = ?";
      // Day and hours are pushed as a pair, in the order in which the header has just declared
      // them. Swapping the two lines would store the hours as the day.
      params.emplace_back(h.Fdia);
      params.emplace_back(std::move(horario));
    }
    sql += ") AS BEGIN ";
    for (size_t i = 0; i < n; ++i) {
      const std::string k = std::to_string(i);
      sql +=
          "UPDATE OR INSERT INTO KOV_CONTRIBUINTES_HORARIOS (CHR_CODIGO, COB_CODIGO, CHR_DESCRICAO, CHR_HORARIO, "
          "USUARIO, DATAMOD) VALUES ((SELECT COALESCE(MAX(CHR_CODIGO), 0) + 1 FROM KOV_CONTRIBUINTES_HORARIOS), "
          ": P_COB, : P_DIA" + k + ", : P_HORARIO" + k + ", : P_USUARIO, CURRENT_DATE) MATCHING (COB_CODIGO, CHR_DESCRICAO); ";
    }
    sql += "END";
    try {
      runSql(sql, params);
    } catch (const std::exception& e) {
      ok = false;
      if (ServerConfig().Ambiente.load() == 1) log("[TJucemsDAO.SetTipoHorariosFuncionamento]", e.what());
    }
  }
  return ok;
}

// ---- the batch ------------------------------------------------------------

int32_t TJucemsDAO::UpDateEstabelecimentoJSON(RequestRef req, const TRetornoRedesim& ADadosJucems,
                                              const std::string& aCod_Municipio) {
  // Returns the taxpayer code of the last company written, or 0 when there was none. Lock,
  // transaction and savepoints are handled here; the content of a company is left to
  // gravarEstabelecimento.
  int32_t result = 0;
  if (!ADadosJucems.FregistrosRedesim) return result;
  int64_t municipio = 0;
  // An unreadable municipality code counts as 0, which the loop reports as not configured when a
  // company carries another code.
  if (!TLibFunctions::TryParseInt64(aCod_Municipio, municipio)) municipio = 0;
  // The companies of a batch share one transaction, one commit: each is
  // written inside a savepoint, so a failing company is undone whole and
  // stops the batch while the companies before it are committed.
  std::unique_lock<std::mutex> lock(WriteLock(), std::defer_lock);
  // Streets, districts and cities found or inserted serve the whole batch
  // (its transaction sees its own inserts).
  locais_.clear();
  // Cached places may come from inserts that were rolled back with a failed company. Such a
  // failure ends the batch, and clearing here keeps those codes from reaching the next one.
  cidades_.clear();
  std::vector<std::string> gravadas;  // CNPJs written and not yet committed
  // Commits what the batch wrote; false when the commit failed (all undone).
  auto confirmar = [&]() -> bool {
    // Owning the lock is the sign that a transaction is open. If it isn't owned, no company got as
    // far as being written and there is nothing to commit.
    if (!lock.owns_lock()) return true;
    const bool ok = Fconnection->CommitTransaction();
    // The lock is released after the commit or rollback is complete, so the next holder computes
    // its "largest plus one" codes from settled data. The CNPJs are logged after that, and just
    // for a successful commit.
    if (!ok) Fconnection->RollBackTransaction();
    lock.unlock();
    if (ok)
      for (const std::string& cnpj : gravadas) {
        std::string linha = "CNPJ: ";
        linha += cnpj;
        log(kTag, linha);
      }
    gravadas.clear();
    return ok;
  };
  try {
    for (const TregistroRedesim& entry : ADadosJucems.FregistrosRedesim->FregistroRedesim) {
      const TdadosRedesim* D = entry.FdadosRedesim.get();
      // An entry without company data or without an address is skipped silently. The check also
      // guarantees the two pointers that gravarEstabelecimento dereferences without testing.
      if (!D || !D->Fendereco) continue;
      // Checked before the lock and the savepoint, so a company of another municipality leaves no
      // trace of its own. The exception still ends the batch, and the companies before it are
      // committed by the handler below.
      if (municipio != D->Fendereco->FcodMunicipio) {
        if (municipio == 0) {
          log(kTag, "Código do município não informado no cadastro da prefeitura.");
          throw std::runtime_error(
              "error - Código do município não informado no "
              "cadastro da prefeitura.");
        }
        std::string detalhe = "Empresa cnpj: ";
        detalhe += D->Fcnpj;
        detalhe += " - município: ";
        detalhe += std::to_string(D->Fendereco->FcodMunicipio);
        detalhe += ".\r\nCódigo município da prefeitura: ";
        detalhe += trim(aCod_Municipio);
        detalhe += '.';
        const std::string texto =
            "O código do município do contribuinte difere "
            "do código do município da prefeitura.";
        std::string linha = texto;
        linha += ' ';
        linha += detalhe;
        log(kTag, linha);
        std::string falha = texto;
        falha += "\r\n\r\n";
        falha += detalhe;
        throw std::runtime_error(falha);
      }
      // A stop is honoured between companies, not within one, so a shutdown leaves whole companies
      // behind.
      if (FStopRequested && FStopRequested())
        throw std::runtime_error("Gravação interrompida: o servidor está parando.");
      // The scope lives for one pass of the loop, covering all statements of this company, so that
      // companies differing just in their values reuse the same prepared statements.
      db::MarkValues marking;
      // Lock and transaction are taken at the first company that passes the checks and are kept
      // for the following ones. A batch with nothing to write never waits for other writers.
      if (!lock.owns_lock()) {
        lock.lock();
        if (!Fconnection->Starttransaction()) {
          // Unlocking before the throw matters: the outer handler calls confirmar, which would
          // otherwise take the owned lock for an open transaction and try to commit it.
          lock.unlock();
          throw std::runtime_error("Não foi possível iniciar a transação.");
        }
      }
      ++writes_;  // nothing read before this company is kept
      // A savepoint of the same name replaces the previous company's.
      Fconnection->ExecuteSql("SAVEPOINT JUCEMS_EMPRESA");
      try {
        // From here on the comparisons of this company may share one read of the stored row; it is
        // switched off again on both ways out.
        keepRows_ = true;
        result = gravarEstabelecimento(req, entry);
        keepRows_ = false;
        // Pending history is written inside the try, so that a failure there undoes the company
        // too, and a company is not kept without its history.
        flushHistory();
      } catch (...) {
        keepRows_ = false;
        // The collected history belongs to the company being undone and must not be written with a
        // later one. Raising writes_ likewise discards the row read during the attempt, whose
        // contents the rollback may have reverted.
        history_ = PendingHistory();
        ++writes_;
        Fconnection->ExecuteSql("ROLLBACK TO SAVEPOINT JUCEMS_EMPRESA");
        throw;
      }
      // Reached once the company and its history are written, so confirmar logs no company that
      // was rolled back to the savepoint.
      gravadas.push_back(D->Fcnpj);
    }
  } catch (...) {
    // The companies written before the failure stay written.
    confirmar();
    // The original error goes on to the caller whether or not the commit of the earlier companies
    // succeeded.
    throw;
  }
  if (!confirmar()) throw std::runtime_error("Não foi possível confirmar a transação.");
  return result;
}

// Writes one company in a fixed order: find or create its taxpayer, the responsible person, the
// opening history line, the full main row, then partners, activities, hours, accountant,
// representatives and the closing line. Problems leave as exceptions and the caller rolls back to
// its savepoint. entry must have company data and an address.
int32_t TJucemsDAO::gravarEstabelecimento(RequestRef req, const TregistroRedesim& entry) {
  const TdadosRedesim& D = *entry.FdadosRedesim;
  const Tendereco* E = D.Fendereco.get();

  std::string C = GetCodContribuinteByCPF_CNPJ(D.Fcnpj, TipoContribuintePessoa::tcpJuridica);
  // A new company first gets a short row, because the history, the partner links and the other
  // tables need its code. The full statement further down then updates that row just like an
  // existing one.
  if (trim(C).empty()) C = std::to_string(SetContribuinte(D, "", D.FnomeEmpresarial));
  C = Codigo(C);
  if (C == "-1") throw std::runtime_error("Não foi possível cadastrar o contribuinte.");

  // The result is not examined: -1 for a missing person is acceptable, while a database error
  // arrives as an exception.
  SetContribuinte(D.FresponsavelPeranteCnpj.get(), "", "");

  if (!SetHistoricoContribuinte(C, &entry, linhaSincronizacao("INÍCIO"), false))
    throw std::runtime_error(kFalhaHistorico);

  std::string W = "cob_codigo = ";
  W += val(C);
  // These four values are compared here and written as fixed literals in the column list below.
  // The two places must be changed together, or the comparison would be made against something
  // other than what is stored.
  static constexpr const char* kConstantes[][2] = {
      {"cob_ativo", "1"}, {"cob_regime", "N"}, {"cob_resptrib", "0"}, {"cob_empresa", "3"}};
  for (const auto& constante : kConstantes)
    TLibraryTools::DBCheckAtributeValue(*this, constante[0], "kov_contribuintes", W, constante[1], false);

  auto cmp = [&](const char* field, const std::string& value, bool date = false) {
    return TLibraryTools::DBCheckAtributeValue(*this, field, "kov_contribuintes", W, value, date);
  };
  // The codes are asked for twice, for the COB and for the JUR columns. The second time the
  // batch's cache answers, so both sets receive the same code and no place is inserted twice.
  auto codigoLocal = [&](TipoEndereco kind) {
    return TLibraryTools::DBIntegerOrNull(GetEndereco(E, kind, TipoRetEndereco::treCodigo));
  };

  Colunas c;
  c.add("COB_CODIGO", C);
  c.add("PRE_CODIGO", "1");
  c.add("COB_ATIVO", "1");
  c.add("COB_PESSOA", "0");
  c.add("JUR_JUNTACOMERCIAL", cmp("jur_juntacomercial", D.FnumeroOrgaoRegistro));
  c.add("JUR_CNPJ", cmp("jur_cnpj", D.Fcnpj));
  c.add("COB_NOME", cmp("cob_nome", D.FnomeEmpresarial));
  c.add("JUR_FANTASIA", cmp("jur_fantasia", D.FnomeFantasia));
  c.add("JUR_MICRO_EMPRESA", DBConcat(GetPorteEmpresa(D.Fporte)));
  c.add("JUC_IDENTIFICADOR", cmp("juc_identificador", entry.Fidentificador));
  c.add("JUR_AREA", cmp("jur_area", D.FareaTotalUtilizada));
  c.add("JUR_INICIOATIVIDADE", cmp("jur_inicioatividade", D.FdataAberturaEstabelecimento, true));
  // A blank number leaves the column out of the statement, so a number issued on an earlier run
  // survives. Writing it as null would make SetAtividadeEconomica issue a new number on each
  // synchronization.
  if (!trim(D.FnuinscricaoMunicipal).empty())
    c.add("JUR_INSC_MUNICIPAL", cmp("jur_insc_municipal", D.FnuinscricaoMunicipal));
  c.add("JUR_INSC_ESTADUAL", cmp("jur_insc_estadual", D.FnuInscricaoEstadual));
  c.add("LOG_CODIGO", codigoLocal(TipoEndereco::teLogradouro));
  c.add("BAI_CODIGO", codigoLocal(TipoEndereco::teBairro));
  c.add("CID_CODIGO", codigoLocal(TipoEndereco::teCidade));
  c.add("COB_REGIME", "'N'");
  c.add("COB_RESPTRIB", "'0'");
  c.add("COB_EMPRESA", "'3'");
  // The Mat indicator takes precedence over the general option: with "S" in the indicator and "N"
  // in the option, S is stored. The general option is used when the indicator is blank.
  if (trim(D.FindicadorOpcaoSimplesNacionalMat).empty()) {
    c.add("COB_SUPERSIMPLES", cmp("cob_supersimples", D.FopcaoSimplesNacional));
  } else {
    // The comparison still runs on the indicator, but its result is dropped, and the value is
    // written as received.
    cmp("cob_supersimples", D.FindicadorOpcaoSimplesNacionalMat);
    c.add("COB_SUPERSIMPLES", DBConcat(D.FindicadorOpcaoSimplesNacionalMat));
  }
  c.add("USUARIO", std::to_string(RequestUserId(req)));
  c.add("DATAMOD", "CURRENT_DATE");
  c.add("COB_EMAIL", D.Fcontato ? cmp("cob_email", D.Fcontato->FcorreioEletronico) : std::string("null"));
  c.add("JUR_RUA", DBConcat(GetEndereco(E, TipoEndereco::teLogradouro, TipoRetEndereco::treDescricao)));
  c.add("JUR_NUM", cmp("jur_num", TLibraryTools::GetNumeroToFBInteger(E->FnumLogradouro)));
  // District and city descriptions come from the place tables and are cut to 40 and 50 characters
  // for these columns; the codes still point to the full entries.
  c.add("JUR_BAIRRO", DBConcat(primeiros(GetEndereco(E, TipoEndereco::teBairro, TipoRetEndereco::treDescricao), 40)));
  c.add("JUR_CIDADE", DBConcat(primeiros(GetEndereco(E, TipoEndereco::teCidade, TipoRetEndereco::treDescricao), 50)));
  c.add("JUR_ESTADO", cmp("jur_estado", E->Fuf));
  c.add("JUR_CEP", cmp("jur_cep", E->Fcep));
  c.add("JUR_TELEFONE",
        D.Fcontato ? cmp("jur_telefone", trim(D.Fcontato->Ftelefone1).empty() ? std::string() : telefone(*D.Fcontato))
                   : std::string("null"));
  c.add("JUR_LOG_CODIGO", codigoLocal(TipoEndereco::teLogradouro));
  c.add("JUR_BAI_CODIGO", codigoLocal(TipoEndereco::teBairro));
  c.add("JUR_CID_CODIGO", codigoLocal(TipoEndereco::teCidade));
  c.add("COB_VLCAPITAL", cmp("cob_vlcapital", D.FcapitalSocial));
  c.add("JUC_OPCAO_SIMEI", cmp("juc_opcao_simei", D.FopcaoSimei));
  // Of the MEI periods the first in the list supplies the date; without a period the column
  // becomes null.
  c.add("JUC_OPCAO_SIMEI_DT_INC", D.FperiodosMei && !D.FperiodosMei->Fperiodo.empty()
                                      ? cmp("juc_opcao_simei_dt_inc", D.FperiodosMei->Fperiodo[0].FdataInclusao, true)
                                      : std::string("null"));
  c.add("JUC_TIPO_ORGAO_REGISTRO",
        D.FtipoOrgaoRegistro ? cmp("juc_tipo_orgao_registro", D.FtipoOrgaoRegistro->Fcodigo) : std::string("null"));
  c.add("JUC_TIPO_MATRIZ", cmp("juc_tipo_matriz", D.FidentificadorMatrizFilial));
  c.add("JUC_NATUREZA_JURIDICA", cmp("juc_natureza_juridica", D.FcodNaturezaJuridica));
  c.add("JUC_BAIXA_RFB",
        D.FsituacaoCadastralRFB ? cmp("juc_baixa_rfb", D.FsituacaoCadastralRFB->Fcodigo) : std::string("null"));
  c.add("JUC_NUMERO_PROCESSO", cmp("juc_numero_processo", D.FnuProcessoOrgaoRegistro));
  c.add("JUC_DATA_APROVACAO", cmp("juc_data_aprovacao", D.FdataAprovacaoProcesso, true));
  {
    // The forms of activity listed under the RFB unit come first; the company's own list is used
    // when that one is missing or empty. In both cases the first element is stored, and with
    // neither the column becomes null.
    const TformaAtuacao* forma = nullptr;
    if (D.FtipoUnidadeRFB && D.FtipoUnidadeRFB->FformasAtuacao &&
        !D.FtipoUnidadeRFB->FformasAtuacao->FformaAtuacao.empty())
      forma = &D.FtipoUnidadeRFB->FformasAtuacao->FformaAtuacao[0];
    else if (D.FformasAtuacao && !D.FformasAtuacao->FformaAtuacao.empty())
      forma = &D.FformasAtuacao->FformaAtuacao[0];
    c.add("JUC_FORMA_ATUACAO", forma ? cmp("juc_forma_atuacao", std::to_string(forma->Fcodigo)) : std::string("null"));
  }
  // Runs the comparison in both cases. A blank value uses what the comparison returns; a filled
  // one is written exactly as received.
  auto indicador = [&](const char* field, const std::string& value) {
    if (trim(value).empty()) return cmp(field, value);
    cmp(field, value);
    return DBConcat(value);
  };
  c.add("JUC_OPCAO_REGIME_REGULAR", indicador("juc_opcao_regime_regular", D.FindicadorOpcaoRegimeRegular));
  c.add("JUC_OPCAO_SN_MAT", indicador("juc_opcao_sn_mat", D.FindicadorOpcaoSimplesNacionalMat));
  // Unlike the columns set to null for missing data, these two are left out altogether, so a
  // stored region stays when the registry sends none.
  if (D.FregiaoAdministrativa) {
    c.add("JUR_CODREGIAO_ADM", cmp("jur_codregiao_adm", D.FregiaoAdministrativa->Fcodigo));
    c.add("JUR_NMREGIAO_ADM", cmp("jur_nmregiao_adm", D.FregiaoAdministrativa->Fnome));
  }
  c.add("JUC_NATUREZA_LOCALIZACAO",
        D.FtipoNatureza ? cmp("juc_natureza_localizacao", D.FtipoNatureza->Fcodigo) : std::string("null"));

  std::string sql = "UPDATE OR INSERT INTO KOV_CONTRIBUINTES (";
  sql += c.nomes;
  sql += ") VALUES (";
  sql += c.valores;
  sql += ") MATCHING (COB_CODIGO) ";
  // The row exists by now, found or just created, so this acts as an update. Columns missing from
  // the list, such as COB_OBS and COB_RUA, keep what the short insert or an earlier run gave them.
  runSql(sql);

  // No partner section leaves the stored links alone, whereas a section with an empty list ends
  // them all; the null test keeps the two cases apart.
  if (D.Fsocios && !SetSocios(C, D.Fsocios->Fsocio)) {
    std::string msg =
        "Não foi possível salvar o registro sincronizado. "
        "Problemas com a tabela de sócios do contribuinte: ";
    msg += C;
    throw std::runtime_error(msg);
  }
  // Must follow the main statement: SetAtividadeEconomica reads the municipal number back from the
  // taxpayer row, and run earlier it could miss one that the registry has just sent and issue
  // another.
  if (D.FatividadesEconomica && !SetAtividadeEconomica(C, *D.FatividadesEconomica)) {
    std::string msg =
        "Não foi possível salvar o registro sincronizado. "
        "Problemas com a tabela de atividades econômicas do "
        "contribuinte: ";
    msg += C;
    throw std::runtime_error(msg);
  }
  if (D.FhorariosFuncionamento &&
      !SetTipoHorariosFuncionamento(C, D.FhorariosFuncionamento->FtipoHorariosFuncionamento)) {
    std::string msg = "Não foi possível gravar os horários para o contribuinte: ";
    msg += C;
    throw std::runtime_error(msg);
  }
  // Just -1 counts as a failure. A 0, for an accountant without a name, lets the company through.
  if (D.Fcontador && SetContador(C, *D.Fcontador) == -1)
    throw std::runtime_error("Problemas para gravar informações na tabela do contador.");
  if (!D.FrepresentantesLegais.empty() && !SetResponsaveis(C, D.FrepresentantesLegais))
    throw std::runtime_error("Problemas para gravar informações na tabela de Representantes.");
  // The closing line comes last, so a failure in one of the tables above means it is never
  // written; if the line itself fails, the whole company is undone.
  if (!SetHistoricoContribuinte(C, &entry, linhaSincronizacao("FIM"), true)) throw std::runtime_error(kFalhaHistorico);
  return std::stoi(C);
}

}  // namespace ov
