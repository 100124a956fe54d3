/*
 * Reads the municipality, debt groups and single debts from the database, shapes them into the
 * JSON the protest service takes, and writes the control mark back on the debt row. The query
 * methods run a select through Fconnection and pass the current row to file-local builders, which
 * read columns mostly through helpers that turn trouble into empty text or "0.00". There are two
 * row shapes: kSelecaoGrupos for titles to be sent and selecaoDivida for operations on one debt. A
 * builder must get a row with the columns it reads. An empty optional means that no row matched.
 */
#include "integrations/cadastre/protesto_ms_dao.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "foundation/peers/central_server.h"
#include "foundation/text/code_points.h"
#include "foundation/text/hashes.h"
#include "foundation/text/sql_literals.h"
#include "foundation/text/text_helpers.h"
#include "platform/core/datetime.h"

namespace ov {
namespace {

namespace fs = std::filesystem;

constexpr const char* kArquivoInvalido = "O Arquivo informado não é válido";

// ---------------------------------------------------------------- column readers (never fail)

std::string textoDaLinha(const TMemTable& ARow, const char* AColuna) {
  // An absent column and a failed conversion both give empty text, so one bad value does not stop
  // a whole title from being built. The price is that a misspelt column name goes unnoticed.
  try {
    const Value* v = ARow.FindField(AColuna);
    return v ? text::trim(v->asText()) : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

// Formats an amount with two decimals and a dot: 1234.5 becomes "1234.50". An absent column or a
// failed read gives "0.00", which callers cannot tell from a real zero.
std::string dinheiro(const TMemTable& ARow, const char* AColuna) {
  try {
    const Value* v = ARow.FindField(AColuna);
    if (!v) return "0.00";
    char buf[64];
    // printf follows the C locale, where the decimal sign may be a comma; the loop below turns
    // "1234,50" into "1234.50".
    std::snprintf(buf, sizeof buf, "%.2f", v->asDouble());
    std::string out = buf;
    for (char& c : out)
      if (c == ',') c = '.';
    return out;
  } catch (const std::exception&) {
    return "0.00";
  }
}

std::string data(const TMemTable& ARow, const char* AColuna) {
  try {
    const Value* v = ARow.FindField(AColuna);
    if (!v || v->isNull()) return {};
    const DateTime d = v->asDateTime();
    // A date value of zero or less counts as no date, just like NULL, so primeiraData moves on to
    // its next column.
    return d.value > 0 ? formatDate(d) : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

std::string digitos(const std::string& AValor) { return TLibFunctions::SomenteNumero(AValor); }

// The first date of the columns that has one.
std::string primeiraData(const TMemTable& ARow, std::initializer_list<const char*> AColunas) {
  // The order of the columns is the order of preference; empty text comes back when none holds a
  // date.
  for (const char* c : AColunas)
    if (std::string d = data(ARow, c); !d.empty()) return d;
  return {};
}

// The taxpayer's document: the CPF of a natural person, the CNPJ of a legal
// one (COB_PESSOA 0).
bool pessoaJuridica(const TMemTable& ARow) { return ARow.FieldByName("COB_PESSOA").asInt() == 0; }
std::string documentoDevedor(const TMemTable& ARow) {
  // The same COB_PESSOA flag picks the column here and the document type in devedor, so number and
  // type stay in step.
  return digitos(textoDaLinha(ARow, pessoaJuridica(ARow) ? "JUR_CNPJ" : "FIS_CPF"));
}

// ---------------------------------------------------------------- statements

// The debt groups read under the column names of the debt table; each group
// is the debt row whose DAT_CODIGO and DAT_ANO are its number and year.
const std::string kSelecaoGrupos =
    "SELECT D.AGRUP_ID, D.AGRUP_ANO, D.AGRUP_ID DAT_CODIGO, D.AGRUP_ANO DAT_ANO, "
    "(select first 1 sca.id from KOV_CDA_AGRUPADA sca where sca.COB_CODIGO=d.COB_CODIGO and "
    "coalesce(sca.AGRUP_ENVIADO_CARTORIO,0)=0 order by sca.ID desc) CDA, "
    "D.AGRUP_ID || '/' || D.AGRUP_ANO NOSSO_NUMERO, NULL DAT_NPROCESSO, NULL NR_CONTROLE, "
    "D.AGRUP_VALOR_TOTAL DAT_VTOTAL, D.AGRUP_VALOR_TOTAL DAT_VREAL, 0.00 DAT_JURO, 0.00 DAT_MULTA, "
    "0.00 DAT_VCORRECAO, 0.00 DAT_TAXAS, D.AGRUP_DATA_CRIACAO DAT_DTAJUIZAMENTO, "
    "D.AGRUP_DATA_CRIACAO DAT_DTVENCIMENTOIMPOSTO, D.AGRUP_DATA_CRIACAO DAT_DTINSCRICAO_CERTIDAO, "
    "D.AGRUP_DATA_CRIACAO DAT_DT_GERACAO, NULL COM_CODIGO, C.COB_CODIGO, C.COB_NOME, C.COB_PESSOA, "
    "COALESCE(C.FIS_CPF, '') FIS_CPF, COALESCE(C.JUR_CNPJ, '') JUR_CNPJ, COALESCE(LEFT(C.COB_RUA,100), '') COB_RUA, "
    "CAST(C.COB_NUM AS VARCHAR(10)) COB_NUM, COALESCE(C.COB_COMPLEMENTO, '') COB_COMPLEMENTO, "
    "COALESCE(LEFT(C.COB_BAIRRO,20), '') COB_BAIRRO, COALESCE(C.COB_CIDADE, '') COB_CIDADE, "
    "COALESCE(C.COB_ESTADO, '') COB_ESTADO, COALESCE(C.COB_CEP, '') COB_CEP, "
    "COALESCE(C.COB_TELEFONE, '') COB_TELEFONE "
    "FROM KOV_DATIVA_AGRUPAMENTO D JOIN KOV_CONTRIBUINTES C ON (C.COB_CODIGO = D.COB_CODIGO)";

// Builds the WHERE clause appended to kSelecaoGrupos. A number of zero or less adds no condition:
// (12, 2024, 0) asks for group 12 of year 2024 whoever the taxpayer is, and (0, 0, 0) takes every
// unsent group.
std::string filtroParaEnvio(int32_t AGruCodigo, int32_t AGruAno, int32_t ACobCodigo) {
  // The leading blanks separate this from the select it is appended to. COALESCE makes a group
  // whose flag is NULL count as not yet sent.
  std::string w = "   WHERE COALESCE(D.AGRUP_ENVIADO_CARTORIO, 0) = 0 ";
  if (AGruCodigo > 0) w += " AND D.AGRUP_ID = " + std::to_string(AGruCodigo);
  if (AGruAno > 0) w += " AND D.AGRUP_ANO = " + std::to_string(AGruAno);
  if (ACobCodigo > 0) w += " AND D.COB_CODIGO = " + std::to_string(ACobCodigo);
  return w;
}

// One debt row with its taxpayer.
std::string selecaoDivida(int32_t ADatCodigo, int32_t ADatAno) {
  // Uses the column names the shared builders expect, such as NR_CONTROLE, but without the
  // taxpayer's name and address, so devedor cannot be fed from it. The inner join means that a
  // debt without its taxpayer's row yields nothing.
  return "SELECT DA.DAT_CODIGO, DA.DAT_ANO, DA.DAT_NPROCESSO, DA.ESFINGE_SEQ, DA.NRCONTROLE_PROT_OUTLANC NR_CONTROLE, "
         "DA.DAT_VTOTAL, DA.DAT_DTVENCIMENTOIMPOSTO, DA.DAT_DTAJUIZAMENTO, DA.DAT_DTINSCRICAO_CERTIDAO, C.COB_PESSOA, "
         "COALESCE(C.FIS_CPF, '') FIS_CPF, COALESCE(C.JUR_CNPJ, '') JUR_CNPJ "
         "FROM KOV_DATIVA DA JOIN KOV_CONTRIBUINTES C ON (C.COB_CODIGO = DA.COB_CODIGO)"
         " WHERE DA.DAT_CODIGO = " +
         std::to_string(ADatCodigo) + " AND DA.DAT_ANO = " + std::to_string(ADatAno);
}

// ---------------------------------------------------------------- builders

Json devedor(const TMemTable& r) {
  // COB_PESSOA decides the type: 0 gives "2" with the CNPJ, any other value gives "1" with the
  // CPF.
  const bool juridica = pessoaJuridica(r);
  return Json{{"nome", textoDaLinha(r, "COB_NOME")},
              {"documentoTipo", juridica ? "2" : "1"},
              {"documento", documentoDevedor(r)},
              {"endereco", textoDaLinha(r, "COB_RUA")},
              {"numero", textoDaLinha(r, "COB_NUM")},
              {"complemento", textoDaLinha(r, "COB_COMPLEMENTO")},
              {"cep", digitos(textoDaLinha(r, "COB_CEP"))},
              {"bairro", textoDaLinha(r, "COB_BAIRRO")},
              {"municipio", textoDaLinha(r, "COB_CIDADE")},
              {"uf", textoDaLinha(r, "COB_ESTADO")},
              {"fone", textoDaLinha(r, "COB_TELEFONE")}};
}

// The CDA and the DAM of the group's taxpayer, as Base64.
Json documentos(const TMemTable& r) {
  // The paths are built by caminhoDocumento, whose exception is not caught here: a missing
  // repository setting stops the whole title.
  const std::string repositorio = TWqServer::pathRepositorio();
  const std::string nome = r.FieldByName("COB_NOME").asText();
  const std::string codigo = r.FieldByName("COB_CODIGO").asText();
  return Json::array(
      {Json{{"extensao", "PDF"},
            {"documentoBase64",
             TLibFunctions::EncodeBase64Arquivo(TProTestoMSDAO::caminhoDocumento(repositorio, nome, codigo, "CDA.pdf"))}},
       Json{{"extensao", ".pdf"},
            {"documentoBase64", TLibFunctions::EncodeBase64Arquivo(
                                    TProTestoMSDAO::caminhoDocumento(repositorio, nome, codigo, "DAM.pdf"))}}});
}

Json dividaDoGrupo(const TMemTable& r) {
  std::string valor = dinheiro(r, "DAT_VTOTAL");
  // The comparison is made on the rounded text, so a total of 0.004 counts as zero too. For rows
  // of kSelecaoGrupos both columns hold AGRUP_VALOR_TOTAL, so the second read gives the same
  // amount.
  if (valor == "0.00") valor = dinheiro(r, "DAT_VREAL");
  // "numero" is the CDA subselect's result: the highest id among the taxpayer's KOV_CDA_AGRUPADA
  // rows not yet sent, looked up by taxpayer and not by group. "nossoNumero" is the group itself,
  // such as "12/2024". In these rows all the date columns come from AGRUP_DATA_CRIACAO, so issue
  // and due date are equal.
  return Json{{"especie", "CDA"},
              {"numero", textoDaLinha(r, "CDA")},
              {"nossoNumero", textoDaLinha(r, "NOSSO_NUMERO")},
              {"valor", valor},
              {"saldo", valor},
              {"tipoEndosso", "B"},
              {"aceite", "N"},
              {"motivo", "N"},
              {"declaracaoPortador", "D"},
              {"finsFalimentares", "N"},
              {"emissao", primeiraData(r, {"DAT_DTINSCRICAO_CERTIDAO", "DAT_DT_GERACAO", "DAT_DTAJUIZAMENTO"})},
              {"vencimento", primeiraData(r, {"DAT_DTVENCIMENTOIMPOSTO", "DAT_DTAJUIZAMENTO"})},
              {"documentos", documentos(r)}};
}

// "numero" and "nossoNumero" of a debt row: the process number or
// code/year; the reporting sequence or the code.
std::string numeroDivida(const TMemTable& r) {
  const std::string processo = textoDaLinha(r, "DAT_NPROCESSO");
  // Without a process number, debt 120 of 2023 is identified as "120/2023".
  return processo.empty() ? textoDaLinha(r, "DAT_CODIGO") + "/" + textoDaLinha(r, "DAT_ANO") : processo;
}
std::string nossoNumeroDivida(const TMemTable& r) {
  const std::string seq = textoDaLinha(r, "ESFINGE_SEQ");
  // A sequence of "0" is treated like a missing one, and the debt code takes its place.
  return seq.empty() || seq == "0" ? textoDaLinha(r, "DAT_CODIGO") : seq;
}

std::string quoted(const std::string& AValor) { return TLibFunctions::QuotedStr(AValor); }

}  // namespace

// Builds the path of a taxpayer's document under the repository and throws when the result would
// lie outside it. It neither opens the file nor requires it to exist.
std::string TProTestoMSDAO::caminhoDocumento(const std::string& ARepositorio, const std::string& ACobNome,
                                             const std::string& ACobCodigo, const std::string& AArquivo) {
  // Without a root the comparison at the end would have nothing to hold the target against.
  if (text::trim(ARepositorio).empty()) throw std::runtime_error(kArquivoInvalido);
  std::u32string nome = text::toChars(text::trim(ACobNome));
  // The cut counts characters, not bytes, so an accented letter is never split: "ASSOCIAÇÃO DE
  // BAIRRO" becomes "ASSOCIAÇÃO DE B". The folders on disk must follow the same rule to be found.
  if (nome.size() > 15) nome.resize(15);
  // The name is trimmed again because the cut may end on a blank. The taxpayer's code after the
  // dash keeps apart people whose first 15 characters are the same.
  const std::string pasta = "ARQUIVOS\\S4\\DIVIDAS_CARTORIO\\" +
                            text::trim(TLibFunctions::RemoveCaracterNome(text::fromChars(nome))) + "-" + ACobCodigo +
                            "\\" + AArquivo;
  // Backslashes separate folders only on Windows; with slashes the same path works on other
  // systems too. A backslash left in the name also becomes a separator, so this has to happen
  // before the containment check.
  std::string relativo = pasta;
  for (char& c : relativo)
    if (c == '\\') c = '/';
  std::string raiz = ARepositorio;
  for (char& c : raiz)
    if (c == '\\') c = '/';
  // Both paths are resolved before they are compared, so ".." parts and symbolic links cannot hide
  // where the target really lies. The weak form accepts path parts that do not exist yet.
  const fs::path base = fs::weakly_canonical(fs::path(raiz));
  const fs::path alvo = fs::weakly_canonical(base / relativo);
  // The file must lie inside the repository folder.
  auto b = base.begin(), a = alvo.begin();
  // Compares whole path components: with the root /repo, the target /repo2/x fails on its first
  // folder, whereas a plain text prefix would match.
  for (; b != base.end(); ++b, ++a)
    if (a == alvo.end() || *a != *b) throw std::runtime_error(kArquivoInvalido);
  return alvo.string();
}

// The creditor is the first municipality row, always given as a legal person (type "2"). Its
// address is a nested object here; getDadosEnvioTitulo flattens it for sending.
std::optional<Json> TProTestoMSDAO::getCedente() {
  auto ds = Fconnection->GetDataSet(
      "SELECT FIRST 1 PRE_CODIGO, PRE_NOME, COALESCE(CAST(PRE_NUMERO AS VARCHAR(10)), '0') PRE_NUMERO, "
      "COALESCE(PRE_CNPJ, '') PRE_CNPJ, COALESCE(PRE_RUA, '') PRE_RUA, COALESCE(PRE_COMPLEMENTO, '') PRE_COMPLEMENTO, "
      "COALESCE(PRE_BAIRRO, '') PRE_BAIRRO, COALESCE(PRE_CIDADE, '') PRE_CIDADE, COALESCE(PRE_ESTADO, '') PRE_ESTADO, "
      "COALESCE(PRE_CEP, '') PRE_CEP FROM KOV_PREFEITURA",
      true);
  const TMemTable& r = ds->DataSet();
  if (r.IsEmpty()) return std::nullopt;
  Json cedente{{"codigo", textoDaLinha(r, "PRE_CODIGO")},
               {"nome", textoDaLinha(r, "PRE_NOME")},
               {"documentoTipo", "2"},
               {"documento", digitos(textoDaLinha(r, "PRE_CNPJ"))},
               {"endereco",
                {{"endereco", textoDaLinha(r, "PRE_RUA")},
                 {"numero", textoDaLinha(r, "PRE_NUMERO")},
                 {"complemento", textoDaLinha(r, "PRE_COMPLEMENTO")},
                 {"cep", digitos(textoDaLinha(r, "PRE_CEP"))},
                 {"bairro", textoDaLinha(r, "PRE_BAIRRO")},
                 {"municipio", textoDaLinha(r, "PRE_CIDADE")},
                 {"uf", textoDaLinha(r, "PRE_ESTADO")}}}};
  // The key "dadosBancario" exists only when there is at least one account, so readers must not
  // take it for granted.
  if (auto bancos = getDadosBancarioCedente()) cedente["dadosBancario"] = std::move(*bancos);
  return cedente;
}

std::optional<Json> TProTestoMSDAO::getDadosBancarioCedente() {
  // Takes the accounts linked to taxes in the latest year of KOV_ANO. DISTINCT folds an account
  // that serves several taxes into one entry, and an account with NULL in CON_ATIVA counts as
  // active.
  auto ds = Fconnection->GetDataSet(
      std::string(" SELECT DISTINCT SCC.FBB_CODIGO, SCC.CON_AGENCIA, SCC.CON_CONTACORRENTE, '' AS OPERACAO ") +
          "   FROM KOV_IMPOSTO_CONTA_CORRENTE SICC " +
          "        JOIN KOV_CONTA_CORRENTE SCC ON (SICC.CON_CODIGO = SCC.CON_CODIGO) " +
          "   WHERE SICC.ANO_ANO = (SELECT FIRST 1 ANO_ANO FROM KOV_ANO ORDER BY ANO_ANO DESC) " +
          "     AND COALESCE(SCC.CON_ATIVA, 'S') = 'S' ",
      true);
  TMemTable& r = ds->DataSet();
  if (r.IsEmpty()) return std::nullopt;
  Json bancos = Json::array();
  for (r.First(); !r.Eof(); r.Next())
    bancos.push_back(Json{{"banco", textoDaLinha(r, "FBB_CODIGO")},
                          {"agencia", textoDaLinha(r, "CON_AGENCIA")},
                          {"conta", textoDaLinha(r, "CON_CONTACORRENTE")},
                          {"operacao", textoDaLinha(r, "OPERACAO")}});
  return bancos;
}

// Builds one complete title: creditor, debtor and debt. When the filter matches several groups
// only the first row is used, and as the select has no ORDER BY, callers who need a certain group
// must give its number and year.
std::optional<Json> TProTestoMSDAO::getDadosEnvioTitulo(int32_t AGruCodigo, int32_t AGruAno, int32_t ACobCodigo) {
  auto ds = Fconnection->GetDataSet(kSelecaoGrupos + filtroParaEnvio(AGruCodigo, AGruAno, ACobCodigo), true);
  TMemTable& r = ds->DataSet();
  if (r.IsEmpty()) return std::nullopt;
  r.First();
  Json titulo{{"alteracao", "N"}};
  // Without a municipality row the title is still returned, just without "cedente".
  if (auto cedente = getCedente()) {
    // The envelope reads the creditor's address at the top level.
    Json plano = Json::object();
    // Lifts the members of the nested address one level up: {"nome": "X", "endereco": {"endereco":
    // "Rua A", "uf": "MS"}} becomes {"nome": "X", "endereco": "Rua A", "uf": "MS"}. The street
    // then takes over the key "endereco"; no other address key clashes with the creditor's own.
    for (auto it = cedente->begin(); it != cedente->end(); ++it) {
      if (it.key() != "endereco") {
        plano[it.key()] = it.value();
        continue;
      }
      for (auto e = it->begin(); e != it->end(); ++e) plano[e.key()] = e.value();
    }
    titulo["cedente"] = std::move(plano);
  }
  titulo["devedor"] = Json::array({devedor(r)});
  titulo["divida"] = dividaDoGrupo(r);
  return titulo;
}

// Lists all matching groups with their debt part only, without creditor or debtor. dividaDoGrupo
// encodes two PDFs for each row, so a broad filter makes a large and slow answer, and an invalid
// document path in one row fails the whole list.
Json TProTestoMSDAO::getTitulosParaEnvio(int32_t AGruCodigo, int32_t AGruAno, int32_t ACobCodigo) {
  Json titulos = Json::array();
  auto ds = Fconnection->GetDataSet(kSelecaoGrupos + filtroParaEnvio(AGruCodigo, AGruAno, ACobCodigo), true);
  TMemTable& r = ds->DataSet();
  // "_datCodigo" and "_datAno" carry the group's number and year, so the caller can name the group
  // again when sending it.
  for (r.First(); !r.Eof(); r.Next())
    titulos.push_back(Json{{"alteracao", "N"},
                           {"divida", dividaDoGrupo(r)},
                           {"_datCodigo", r.FieldByName("DAT_CODIGO").asInt()},
                           {"_datAno", r.FieldByName("DAT_ANO").asInt()}});
  return titulos;
}

std::optional<Json> TProTestoMSDAO::getOperacaoTitulo(int32_t ADatCodigo, int32_t ADatAno,
                                                       const std::string& ATipoBaixa, const std::string& AMotivoBaixa) {
  auto ds = Fconnection->GetDataSet(selecaoDivida(ADatCodigo, ADatAno), true);
  TMemTable& r = ds->DataSet();
  if (r.IsEmpty()) return std::nullopt;
  r.First();
  // The type goes out as both "tipoBaixa" and "operacao", the reason as both "motivoBaixa" and
  // "autoriza"; the two names of a pair must keep the same value. Neither is checked here.
  // "nrControle" is whatever the mark methods last stored on the debt.
  return Json::array({Json{{"tipoBaixa", ATipoBaixa},
                           {"motivoBaixa", AMotivoBaixa},
                           {"nrControle", textoDaLinha(r, "NR_CONTROLE")},
                           {"autoriza", AMotivoBaixa},
                           {"operacao", ATipoBaixa},
                           {"devedor", {{"documento", documentoDevedor(r)}}},
                           {"divida",
                            {{"numero", numeroDivida(r)},
                             {"nossoNumero", nossoNumeroDivida(r)},
                             {"especie", "CDA"},
                             {"valor", dinheiro(r, "DAT_VTOTAL")},
                             {"vencimento", primeiraData(r, {"DAT_DTVENCIMENTOIMPOSTO", "DAT_DTAJUIZAMENTO"})}}}}});
}

// Builds the lookup entry for one debt, with the same "numero" and "nossoNumero" as
// getOperacaoTitulo, so both name the title alike. The dates have no fallback column here: a NULL
// due date stays empty.
std::optional<Json> TProTestoMSDAO::getConsultaTitulos(int32_t ADatCodigo, int32_t ADatAno) {
  auto ds = Fconnection->GetDataSet(selecaoDivida(ADatCodigo, ADatAno), true);
  TMemTable& r = ds->DataSet();
  if (r.IsEmpty()) return std::nullopt;
  r.First();
  return Json::array({Json{{"devedor", {{"documento", documentoDevedor(r)}}},
                           {"divida",
                            {{"numero", numeroDivida(r)},
                             {"nossoNumero", nossoNumeroDivida(r)},
                             {"vencimento", data(r, "DAT_DTVENCIMENTOIMPOSTO")},
                             {"especie", "CDA"},
                             {"emissao", data(r, "DAT_DTINSCRICAO_CERTIDAO")},
                             {"praca", textoDaLinha(r, "COM_CIDADE")}}}}});
}

void TProTestoMSDAO::marcarTituloEnviado(int32_t ADatCodigo, int32_t ADatAno, const std::string& ANrControle) {
  // The control number can come straight from a request body, so it enters the statement only
  // through quoted; the two keys are integers and need no quoting.
  Fconnection->ExecuteSql("UPDATE KOV_DATIVA SET NRCONTROLE_PROT_OUTLANC = " + quoted(ANrControle) +
                          " WHERE DAT_CODIGO = " + std::to_string(ADatCodigo) +
                          " AND DAT_ANO = " + std::to_string(ADatAno));
}

void TProTestoMSDAO::marcarTituloBaixado(int32_t ADatCodigo, int32_t ADatAno, const std::string& ANrControle) {
  // The settled mark shares the column with the sent mark and replaces it: "987" is stored as
  // "BAIXADO:987". getOperacaoTitulo then reads the number with that prefix.
  marcarTituloEnviado(ADatCodigo, ADatAno, "BAIXADO:" + ANrControle);
}

// Removes either mark by setting the column to NULL rather than to empty text; the earlier control
// number is not kept on the row.
void TProTestoMSDAO::marcarTituloCancelado(int32_t ADatCodigo, int32_t ADatAno) {
  Fconnection->ExecuteSql("UPDATE KOV_DATIVA SET NRCONTROLE_PROT_OUTLANC = NULL WHERE DAT_CODIGO = " +
                          std::to_string(ADatCodigo) + " AND DAT_ANO = " + std::to_string(ADatAno));
}

}  // namespace ov
