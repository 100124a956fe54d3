/*
 * Builds and runs the SQL for the registry credentials, the collected identifiers and the
 * taxpayers' history. Statements go through openSql and runSql, which first write out the kept
 * history entry when the statement is not a SELECT, and count the writes. SetHistoricoContribuinte
 * gathers the lines of one taxpayer in memory and flushHistory turns them into a single statement.
 * A SELECT does not trigger that, so methods that read the history table call flushHistory
 * themselves.
 */
#include "integrations/commercial-registry/jucems_dao.h"

#include <stdexcept>

#include "foundation/answers/request_context.h"
#include "integrations/commercial-registry/jucems_util.h"
#include "integrations/commercial-registry/library_tools.h"

namespace ov {

using jucems::lit;
using jucems::log;
using jucems::textOf;
using jucems::trim;
using jucems::val;

namespace {

// A statement that only reads: it leaves the kept row current.
bool isSelect(std::string_view sql) {
  size_t i = 0;
  while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\t' || sql[i] == '\r' || sql[i] == '\n')) ++i;
  static constexpr std::string_view kSelect = "SELECT";
  // Keeps the comparison below from reading past the end of a short statement.
  if (sql.size() - i < kSelect.size()) return false;
  // Clearing bit 0x20 turns a lower-case letter into upper case: s is 0x73 and becomes 0x53. A
  // query that opens with something else, such as WITH, counts as a write, which costs only an
  // earlier flush.
  for (size_t k = 0; k < kSelect.size(); ++k)
    if ((sql[i + k] & ~0x20) != kSelect[k]) return false;
  return true;
}

}  // namespace

// The municipality code is not part of the test; callers have to cope with a blank one.
bool TrecDadosConvenioJucems::configured() const {
  return !trim(CHAVE_ACESSO).empty() && !trim(SENHA_ACESSO).empty() && !trim(URL_ACESSO).empty();
}

TJucemsDAO::TJucemsDAO(IConnectionPtr Aconnection, RequestRef AReq) : Fconnection(std::move(Aconnection)), Freq(AReq) {
  if (!Fconnection) throw std::invalid_argument("TJucemsDAO: sem conexão");
}

// One mutex for the whole process, shared by all instances. It is only handed out here; the caller
// does the locking.
std::mutex& TJucemsDAO::WriteLock() {
  static std::mutex lock;
  return lock;
}

std::string TJucemsDAO::UserId() const { return std::to_string(RequestUserId(Freq)); }

IDataSetPtr TJucemsDAO::openSql(const std::string& sql) {
  // Not every call is a read: the UPDATE OR INSERT with RETURNING also comes through here. The
  // kept entry is written first so that writes reach the database in the order they were asked
  // for.
  if (!isSelect(sql)) {
    flushHistory();
    ++writes_;
  }
  return Fconnection->GetDataSet(sql, true);
}

int32_t TJucemsDAO::runSql(const std::string& sql, const std::vector<Value>& params) {
  // flushHistory itself writes through runSql. That inner call finds history_ already inactive and
  // returns at once, so the two do not recurse endlessly.
  flushHistory();
  ++writes_;
  return params.empty() ? Fconnection->ExecuteSql(sql) : Fconnection->ExecuteSql(sql, params);
}

std::string TJucemsDAO::firstText(const std::string& sql, const char* column) {
  auto ds = openSql(sql);
  return textOf(ds->DataSet(), column);
}

// Codes are placed in the SQL text as bare numbers, so only the parsed and reprinted value is let
// through. The range is that of a 32-bit integer: 2147483647 passes, 2147483648 throws.
std::string TJucemsDAO::Codigo(const std::string& aCodigo) {
  int64_t n = 0;
  if (!TLibFunctions::TryParseInt64(aCodigo, n) || n < INT32_MIN || n > INT32_MAX) {
    std::string msg = "Código inválido: '";
    msg += aCodigo;
    msg += "'";
    throw std::invalid_argument(msg);
  }
  return std::to_string(n);
}

TrecDadosConvenioJucems TJucemsDAO::LoadCredenciais() {
  auto ds = openSql(
      "SELECT "
      "P.JUCEMS_ACESSO_CHAVE,P.JUCEMS_ACESSO_SENHA,P."
      "JUCEMS_ACESSO_URL,P.PRE_CMUNICIPIO "
      "FROM KOV_PREFEITURA P WHERE P.PRE_CODIGO = 1");
  const TMemTable& t = ds->DataSet();
  TrecDadosConvenioJucems r;
  r.CHAVE_ACESSO = textOf(t, "JUCEMS_ACESSO_CHAVE");
  r.SENHA_ACESSO = textOf(t, "JUCEMS_ACESSO_SENHA");
  r.URL_ACESSO = textOf(t, "JUCEMS_ACESSO_URL");
  r.COD_MUNICIPIO = textOf(t, "PRE_CMUNICIPIO");
  return r;
}

namespace {

// The day's history entry of a taxpayer: its ID (and DESCRICAO) first.
std::string historicoDoDia(const char* colunas, const std::string& codigo) {
  // Ordered by ID so that, if the day has several entries with this title, the callers that take
  // the first row agree on the lowest one.
  std::string sql = "SELECT   ";
  sql += colunas;
  sql += " FROM KOV_HISTORICO_LANCAMENTO H WHERE H.CODIGO_REGISTRO = ";
  sql += val(codigo);
  sql += "  AND CAST(H.DATAHORACADASTRO AS DATE) = CURRENT_DATE  AND H.TITULO = ";
  sql += lit(kTituloHistorico);
  sql += " ORDER BY H.ID ";
  return sql;
}

}  // namespace

// Gives the ID of today's entry or, without one, a new key from Incrementowhere. The flush makes a
// kept entry visible to the query.
std::string TJucemsDAO::GetIDHistoricoEmpresa(const std::string& aCob_Codigo) {
  flushHistory();
  const std::string id = firstText(historicoDoDia("H.ID", Codigo(aCob_Codigo)), "ID");
  if (!id.empty()) return id;
  return std::to_string(TLibraryTools::Incrementowhere(*Fconnection, "KOV_HISTORICO_LANCAMENTO", "ID", ""));
}

std::string TJucemsDAO::GetDescricaoHistoricoEmp(const std::string& aId) {
  flushHistory();
  std::string sql = "SELECT   H.DESCRICAO FROM KOV_HISTORICO_LANCAMENTO H WHERE H.ID = ";
  sql += val(Codigo(aId));
  return firstText(sql, "DESCRICAO");
}

// Gives 4 when COB_PESSOA is 1 and 2 otherwise, which covers a blank code, an unknown taxpayer and
// a null column. flushHistory states the same rule in SQL, so both have to change together.
std::string TJucemsDAO::GetModuloHistorico(const std::string& aCob_Codigo) {
  if (trim(aCob_Codigo).empty()) return "2";
  std::string sql = "SELECT C.COB_PESSOA FROM KOV_CONTRIBUINTES C WHERE C.COB_CODIGO = ";
  sql += val(Codigo(aCob_Codigo));
  auto ds = openSql(sql);
  const TMemTable& t = ds->DataSet();
  if (!t.IsEmpty()) {
    const Value& v = t.table().at(0, 0);
    if (!v.isNull() && v.isNumeric() && v.asInt() == 1) return "4";
  }
  return "2";
}

bool TJucemsDAO::SetHistoricoContribuinte(const std::string& aCob_Codigo, const TregistroRedesim* aDadosRedeSim,
                                          const std::string& aObs, bool aConcatenaObs) {
  const std::string codigo = Codigo(aCob_Codigo);
  // Further lines for the same taxpayer extend the entry in memory without another query. A
  // different code first writes out the previous taxpayer's entry, since only one is held at a
  // time.
  if (!history_.active || history_.codigo != codigo) {
    flushHistory();
    auto ds = openSql(historicoDoDia("H.ID, H.DESCRICAO", codigo));
    const TMemTable& day = ds->DataSet();
    PendingHistory h;
    h.codigo = codigo;
    h.stored = !day.IsEmpty();
    // A new entry takes its key when it is written (see flushHistory).
    if (h.stored) {
      h.id = textOf(day, "ID");
      h.descricao = textOf(day, "DESCRICAO");
    }
    h.active = true;
    history_ = std::move(h);
  }
  // The text as this line's own write would leave it.
  if (aConcatenaObs) {
    // Lines are parted by a lone carriage return: a stored text A with the new line B becomes A,
    // CR, B.
    history_.descricao += '\r';
    history_.descricao += aObs;
  } else {
    history_.descricao = aObs;
  }
  // A call without a record leaves the data of an earlier call in place; with several records, the
  // last one wins.
  if (aDadosRedeSim) {
    const Json dados = aDadosRedeSim->FdadosRedesim ? jucems_json::write(*aDadosRedeSim->FdadosRedesim) : Json();
    history_.dados = true;
    history_.dadosJson = dados.dump(-1, ' ', true);
    // An empty identifier is stored as NULL, which the search for pending identifiers does not
    // match with any identifier.
    history_.identificador =
        aDadosRedeSim->Fidentificador.empty() ? Value() : Value(aDadosRedeSim->Fidentificador);
  }
  // Unless rows are being kept, each call writes its line at once.
  if (!keepRows_) flushHistory();
  return true;
}

void TJucemsDAO::flushHistory() {
  if (!history_.active) return;
  // The entry is moved out before the write, so if that write throws, it is not kept for another
  // attempt.
  PendingHistory h = std::move(history_);
  history_ = PendingHistory();  // inactive before the write below runs

  // Every value is bound, so one prepared statement serves every entry. The
  // module (GetModuloHistorico) and a new entry's key (the largest ID plus
  // one, read through the table's descending index) are read by the
  // statement itself.
  const Value user(static_cast<int64_t>(RequestUserId(Freq)));
  // The code was checked by Codigo before it was kept, so this conversion cannot fail.
  const Value registro(static_cast<int64_t>(std::stoll(h.codigo)));
  const Value titulo{std::string(kTituloHistorico)};
  static constexpr const char* kModulo =
      "COALESCE((SELECT IIF(C.COB_PESSOA = 1, 4, 2) FROM KOV_CONTRIBUINTES C WHERE C.COB_CODIGO = ?), 2)";
  // Both statements below take their placeholders in this order: code for the module lookup, code
  // again, title, text, and the user twice. A column added to one statement has to keep the order
  // in the other.
  std::vector<Value> params = {registro, registro, titulo, Value(h.descricao), user, user};
  std::string stmt;
  if (h.stored) {
    stmt = "UPDATE KOV_HISTORICO_LANCAMENTO SET ID_MODULO = ";
    stmt += kModulo;
    stmt +=
        ", CODIGO_REGISTRO = ?, ANO_REGISTRO = 0, TITULO = ?, "
        "DESCRICAO = ?, DATAHORACADASTRO = CURRENT_TIMESTAMP, USUARIOCADASTRO = ?, ATIVO = 'S', USUARIO = ?, "
        "DATAMOD = CURRENT_TIMESTAMP";
    // Without a record the two columns are not named, so an update leaves their stored values as
    // they are.
    if (h.dados) stmt += ", JUCEMS_DADOS_UPDATE = ?, JUCEMS_IDENTIFICADOR = ?";
    stmt += " WHERE ID = ?";
  } else {
    // A new entry is an insert: a key another writer took meanwhile fails
    // here instead of merging two entries.
    stmt =
        "INSERT INTO KOV_HISTORICO_LANCAMENTO (ID, ID_MODULO, "
        "CODIGO_REGISTRO, ANO_REGISTRO, TITULO, DESCRICAO, "
        "DATAHORACADASTRO, USUARIOCADASTRO, ATIVO, USUARIO, DATAMOD";
    if (h.dados) stmt += ", JUCEMS_DADOS_UPDATE, JUCEMS_IDENTIFICADOR";
    stmt += ") VALUES ( (SELECT COALESCE(MAX(ID), 0) + 1 FROM KOV_HISTORICO_LANCAMENTO), ";
    stmt += kModulo;
    stmt += ", ?, 0 , ?, ?, CURRENT_TIMESTAMP , ?, 'S' , ?, CURRENT_TIMESTAMP ";
    if (h.dados) stmt += ", ?, ?";
    stmt += ")";
  }
  if (h.dados) {
    params.emplace_back(std::move(h.dadosJson));
    params.push_back(h.identificador);
  }
  // Only the UPDATE ends in WHERE ID = ?, so the key must be the last parameter, after the
  // optional record data.
  if (h.stored) params.emplace_back(static_cast<int64_t>(std::stoll(Codigo(h.id))));
  runSql(stmt, params);
}

std::string TJucemsDAO::SetUpdateIdentificadores(const std::string& aCNPJ, const std::string& aIdentificador,
                                                 const std::string& aEmpresa, const std::string& aCod_Municipio) {
  db::MarkValues marking;
  std::string sql =
      "UPDATE OR INSERT INTO KOV_JUCEMS_IDENTIFICADORES ( "
      "IDENTIFICADOR, CNPJ, NMFANTASIA, COD_MUNICIPIO, USUARIO, "
      "DATAMOD) VALUES (  ";
  sql += lit(aIdentificador);
  sql += ", ";
  sql += lit(aCNPJ);
  sql += ", ";
  sql += lit(aEmpresa);
  sql += ", ";
  sql += lit(aCod_Municipio);
  sql += ", ";
  sql += val(UserId());
  // MATCHING makes a repeated identifier update its row instead of adding a second one. RETURNING
  // hands back the value as stored, which is what queue() passes on for confirmation.
  sql +=
      ", CURRENT_TIMESTAMP ) MATCHING(IDENTIFICADOR)  "
      "RETURNING(IDENTIFICADOR) ";
  std::string line = "COLETANDO IDENTIFICADOR: ";
  line += aIdentificador;
  line += " - EMPRESA: ";
  line += aEmpresa;
  line += " - CNPJ: ";
  line += aCNPJ;
  try {
    const std::string r = firstText(sql, "IDENTIFICADOR");
    log("[TJucemsDAO.SetUpdateIdentificadores]", line);
    // The line is logged after the statement has run, on both paths; the rethrow lets queue() roll
    // the whole batch back.
    return r;
  } catch (...) {
    log("[TJucemsDAO.SetUpdateIdentificadores]", line);
    throw;
  }
}

std::vector<std::string> TJucemsDAO::identificadores(const std::string& sql) {
  auto ds = openSql(sql);
  TMemTable& t = ds->DataSet();
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(t.RecordCount()));
  for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("IDENTIFICADOR").asText());
  return out;
}

std::vector<std::string> TJucemsDAO::GetIdentificadoresRecebidos(const std::string& aCod_Municipio) {
  std::string sql = "SELECT   I.IDENTIFICADOR FROM KOV_JUCEMS_IDENTIFICADORES I ";
  // A blank municipality drops the filter and gives the identifiers of all of them.
  if (!trim(aCod_Municipio).empty()) {
    sql += "WHERE I.COD_MUNICIPIO = ";
    sql += TLibFunctions::QuotedStr(trim(aCod_Municipio));
    sql += ' ';
  }
  sql += "ORDER BY I.IDENTIFICADOR ";
  return identificadores(sql);
}

std::vector<std::string> TJucemsDAO::GetIdentificadoresPendentes(const std::string& aCod_Municipio) {
  // An identifier whose history entry is still held in memory would otherwise be listed as
  // pending.
  flushHistory();
  // Here a blank municipality gives no identifiers, unlike in GetIdentificadoresRecebidos.
  if (trim(aCod_Municipio).empty()) return {};
  std::string sql =
      "SELECT   I.IDENTIFICADOR FROM KOV_JUCEMS_IDENTIFICADORES "
      "I WHERE I.COD_MUNICIPIO = ";
  sql += TLibFunctions::QuotedStr(aCod_Municipio);
  sql +=
      "  AND NOT EXISTS (     SELECT 1 FROM KOV_HISTORICO_LANCAMENTO H     "
      "WHERE H.JUCEMS_IDENTIFICADOR = "
      "I.IDENTIFICADOR) ORDER BY I.IDENTIFICADOR ";
  return identificadores(sql);
}

std::string TJucemsDAO::GetListaIdentificadoresNaoValidos(const std::string& aCod_Municipio) {
  // In SQL a NULL municipality does not satisfy <>, so such rows stay out of the list.
  std::string sql =
      "SELECT IDENTIFICADOR FROM KOV_JUCEMS_IDENTIFICADORES "
      "WHERE COD_MUNICIPIO <> ";
  sql += TLibFunctions::QuotedStr(trim(aCod_Municipio));
  sql += " ORDER BY IDENTIFICADOR";
  const std::vector<std::string> ids = identificadores(sql);
  // Keeps the list from being empty: it then holds the single quoted entry 0.
  if (ids.empty()) return "\"0\"";
  std::string lista;
  for (const std::string& id : ids) {
    if (!lista.empty()) lista += ',';
    // Dumping as JSON adds the quotes and escapes, so 12 and 34 become "12","34".
    lista += Json(id).dump();
  }
  return lista;
}

void TJucemsDAO::SetFimSincIdentificadores() {
  try {
    // Changes only the configuration row with code 1; going through runSql, it also writes out a
    // kept history entry first.
    runSql(
        "UPDATE KOV_CONFIGURACOES C   SET C.JUCEMS_DTHORA_ULT_SINCR = "
        "CURRENT_TIMESTAMP WHERE C.CODIGO = 1 ");
  } catch (...) {
    log("[TJucemsDAO.SetFimSincIdentificadores]", "Processo de atualização dos identificadores concluído com sucesso.");
    throw;
  }
  log("[TJucemsDAO.SetFimSincIdentificadores]", "Processo de atualização dos identificadores concluído com sucesso.");
}

}  // namespace ov
