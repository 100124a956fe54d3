#include "integrations/commercial-registry/jucems_dao.h"

#include <stdexcept>

#include "foundation/lib_literals.h"
#include "foundation/lib_logs.h"
#include "foundation/request_context.h"
#include "integrations/commercial-registry/library_tools.h"

namespace ov {
namespace {

std::string_view trim(std::string_view s) { return TLibFunctions::TrimView(s); }

void log(const char* tag, const std::string& text) { TLibFunctions::PrintLogs(Tlogs{std::string(tag), text}, true); }

std::string textOf(const TMemTable& t, const char* column) {
  if (t.IsEmpty()) return {};
  const Value& v = t.table().at(0, column);
  return v.isNull() ? std::string() : v.asText();
}

}  // namespace

bool TrecDadosConvenioJucems::configured() const {
  return !trim(CHAVE_ACESSO).empty() && !trim(SENHA_ACESSO).empty() && !trim(URL_ACESSO).empty();
}

TJucemsDAO::TJucemsDAO(IConnectionPtr Aconnection, RequestRef AReq) : Fconnection(std::move(Aconnection)), Freq(AReq) {
  if (!Fconnection) throw std::invalid_argument("TJucemsDAO: sem conexão");
}

std::mutex& TJucemsDAO::WriteLock() {
  static std::mutex lock;
  return lock;
}

std::string TJucemsDAO::UserId() const { return std::to_string(RequestUserId(Freq)); }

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
  auto ds = Fconnection->GetDataSet(
      "SELECT "
      "P.JUCEMS_ACESSO_CHAVE,P.JUCEMS_ACESSO_SENHA,P."
      "JUCEMS_ACESSO_URL,P.PRE_CMUNICIPIO "
      "FROM KOV_PREFEITURA P WHERE P.PRE_CODIGO = 1",
      true);
  const TMemTable& t = ds->DataSet();
  TrecDadosConvenioJucems r;
  r.CHAVE_ACESSO = textOf(t, "JUCEMS_ACESSO_CHAVE");
  r.SENHA_ACESSO = textOf(t, "JUCEMS_ACESSO_SENHA");
  r.URL_ACESSO = textOf(t, "JUCEMS_ACESSO_URL");
  r.COD_MUNICIPIO = textOf(t, "PRE_CMUNICIPIO");
  return r;
}

std::string TJucemsDAO::GetIDHistoricoEmpresa(const std::string& aCob_Codigo) {
  std::string sql =
      "SELECT   H.ID FROM KOV_HISTORICO_LANCAMENTO H WHERE "
      "H.CODIGO_REGISTRO = ";
  sql += Codigo(aCob_Codigo);
  sql += "  AND CAST(H.DATAHORACADASTRO AS DATE) = CURRENT_DATE  AND H.TITULO = ";
  sql += TLibFunctions::QuotedStr(kTituloHistorico);
  sql += " ORDER BY H.ID ";
  auto ds = Fconnection->GetDataSet(sql, true);
  const std::string id = textOf(ds->DataSet(), "ID");
  if (!id.empty()) return id;
  return std::to_string(TLibraryTools::Incrementowhere(*Fconnection, "KOV_HISTORICO_LANCAMENTO", "ID", ""));
}

std::string TJucemsDAO::GetDescricaoHistoricoEmp(const std::string& aId) {
  std::string sql = "SELECT   H.DESCRICAO FROM KOV_HISTORICO_LANCAMENTO H WHERE H.ID = ";
  sql += Codigo(aId);
  auto ds = Fconnection->GetDataSet(sql, true);
  return textOf(ds->DataSet(), "DESCRICAO");
}

std::string TJucemsDAO::GetModuloHistorico(const std::string& aCob_Codigo) {
  if (trim(aCob_Codigo).empty()) return "2";
  std::string sql = "SELECT C.COB_PESSOA FROM KOV_CONTRIBUINTES C WHERE C.COB_CODIGO = ";
  sql += Codigo(aCob_Codigo);
  auto ds = Fconnection->GetDataSet(sql, true);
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
  std::string sql =
      "SELECT   H.ID, H.DESCRICAO FROM KOV_HISTORICO_LANCAMENTO "
      "H WHERE H.CODIGO_REGISTRO = ";
  sql += codigo;
  sql += "  AND CAST(H.DATAHORACADASTRO AS DATE) = CURRENT_DATE  AND H.TITULO = ";
  sql += TLibFunctions::QuotedStr(kTituloHistorico);
  sql += " ORDER BY H.ID ";
  auto ds = Fconnection->GetDataSet(sql, true);
  const TMemTable& day = ds->DataSet();
  const bool exists = !day.IsEmpty();
  const std::string id =
      exists ? textOf(day, "ID")
             : std::to_string(TLibraryTools::Incrementowhere(*Fconnection, "KOV_HISTORICO_LANCAMENTO", "ID", ""));

  std::string descricao;
  if (aConcatenaObs) {
    descricao = exists ? textOf(day, "DESCRICAO") : std::string();
    descricao += '\r';
  }
  descricao += aObs;

  const std::string user = UserId();
  std::vector<Value> params{Value(descricao)};
  std::string stmt;
  if (exists) {
    stmt = "UPDATE KOV_HISTORICO_LANCAMENTO SET ID_MODULO = ";
    stmt += GetModuloHistorico(codigo);
    stmt += ", CODIGO_REGISTRO = ";
    stmt += codigo;
    stmt += ", ANO_REGISTRO = 0, TITULO = ";
    stmt += TLibFunctions::QuotedStr(kTituloHistorico);
    stmt +=
        ", DESCRICAO = ?, DATAHORACADASTRO = CURRENT_TIMESTAMP, "
        "USUARIOCADASTRO = ";
    stmt += user;
    stmt += ", ATIVO = 'S', USUARIO = ";
    stmt += user;
    stmt += ", DATAMOD = CURRENT_TIMESTAMP";
    if (aDadosRedeSim) stmt += ", JUCEMS_DADOS_UPDATE = ?, JUCEMS_IDENTIFICADOR = ?";
    stmt += " WHERE ID = ";
    stmt += id;
  } else {
    // A new entry is an insert: a key another writer took meanwhile fails
    // here instead of merging two entries.
    stmt =
        "INSERT INTO KOV_HISTORICO_LANCAMENTO (ID, ID_MODULO, "
        "CODIGO_REGISTRO, ANO_REGISTRO, TITULO, DESCRICAO, "
        "DATAHORACADASTRO, USUARIOCADASTRO, ATIVO, USUARIO, DATAMOD";
    if (aDadosRedeSim) stmt += ", JUCEMS_DADOS_UPDATE, JUCEMS_IDENTIFICADOR";
    stmt += ") VALUES ( ";
    stmt += id;
    stmt += ", ";
    stmt += GetModuloHistorico(codigo);
    stmt += ", ";
    stmt += codigo;
    stmt += ", 0 , ";
    stmt += TLibFunctions::QuotedStr(kTituloHistorico);
    stmt += ", ?, CURRENT_TIMESTAMP , ";
    stmt += user;
    stmt += ", 'S' , ";
    stmt += user;
    stmt += ", CURRENT_TIMESTAMP ";
    if (aDadosRedeSim) stmt += ", ?, ?";
    stmt += ")";
  }
  if (aDadosRedeSim) {
    const Json dados = aDadosRedeSim->FdadosRedesim ? jucems_json::write(*aDadosRedeSim->FdadosRedesim) : Json();
    params.emplace_back(dados.dump(-1, ' ', true));
    params.emplace_back(aDadosRedeSim->Fidentificador.empty() ? Value() : Value(aDadosRedeSim->Fidentificador));
  }
  Fconnection->ExecuteSql(stmt, params);
  return true;
}

std::string TJucemsDAO::SetUpdateIdentificadores(const std::string& aCNPJ, const std::string& aIdentificador,
                                                 const std::string& aEmpresa, const std::string& aCod_Municipio) {
  std::string sql =
      "UPDATE OR INSERT INTO KOV_JUCEMS_IDENTIFICADORES ( "
      "IDENTIFICADOR, CNPJ, NMFANTASIA, COD_MUNICIPIO, USUARIO, "
      "DATAMOD) VALUES (  ";
  sql += TLibFunctions::QuotedStr(aIdentificador);
  sql += ", ";
  sql += TLibFunctions::QuotedStr(aCNPJ);
  sql += ", ";
  sql += TLibFunctions::QuotedStr(aEmpresa);
  sql += ", ";
  sql += TLibFunctions::QuotedStr(aCod_Municipio);
  sql += ", ";
  sql += UserId();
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
    auto ds = Fconnection->GetDataSet(sql, true);
    const std::string r = textOf(ds->DataSet(), "IDENTIFICADOR");
    log("[TJucemsDAO.SetUpdateIdentificadores]", line);
    return r;
  } catch (...) {
    log("[TJucemsDAO.SetUpdateIdentificadores]", line);
    throw;
  }
}

std::vector<std::string> TJucemsDAO::identificadores(const std::string& sql) {
  auto ds = Fconnection->GetDataSet(sql, true);
  TMemTable& t = ds->DataSet();
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(t.RecordCount()));
  for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("IDENTIFICADOR").asText());
  return out;
}

std::vector<std::string> TJucemsDAO::GetIdentificadoresRecebidos(const std::string& aCod_Municipio) {
  std::string sql = "SELECT   I.IDENTIFICADOR FROM KOV_JUCEMS_IDENTIFICADORES I ";
  if (!trim(aCod_Municipio).empty()) {
    sql += "WHERE I.COD_MUNICIPIO = ";
    sql += TLibFunctions::QuotedStr(trim(aCod_Municipio));
    sql += ' ';
  }
  sql += "ORDER BY I.IDENTIFICADOR ";
  return identificadores(sql);
}

std::vector<std::string> TJucemsDAO::GetIdentificadoresPendentes(const std::string& aCod_Municipio) {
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
  std::string sql =
      "SELECT IDENTIFICADOR FROM KOV_JUCEMS_IDENTIFICADORES "
      "WHERE COD_MUNICIPIO <> ";
  sql += TLibFunctions::QuotedStr(trim(aCod_Municipio));
  sql += " ORDER BY IDENTIFICADOR";
  const std::vector<std::string> ids = identificadores(sql);
  if (ids.empty()) return "\"0\"";
  std::string lista;
  for (const std::string& id : ids) {
    if (!lista.empty()) lista += ',';
    lista += Json(id).dump();
  }
  return lista;
}

void TJucemsDAO::SetFimSincIdentificadores() {
  try {
    Fconnection->ExecuteSql(
        "UPDATE KOV_CONFIGURACOES C   SET C.JUCEMS_DTHORA_ULT_SINCR = "
        "CURRENT_TIMESTAMP WHERE C.CODIGO = 1 ");
  } catch (...) {
    log("[TJucemsDAO.SetFimSincIdentificadores]", "Processo de atualização dos identificadores concluído com sucesso.");
    throw;
  }
  log("[TJucemsDAO.SetFimSincIdentificadores]", "Processo de atualização dos identificadores concluído com sucesso.");
}

}  // namespace ov
