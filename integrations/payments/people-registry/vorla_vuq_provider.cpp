#include "integrations/payments/people-registry/vorla_vuq_provider.h"

#include "foundation/text/document_numbers.h"
#include "foundation/text/sql_literals.h"
#include "integrations/payments/people-registry/vuq_payload.h"
#include "platform/core/ascii.h"

namespace ov::payments {
namespace {

// The stored document without its usual punctuation.
constexpr const char* kDocumento =
    "REPLACE(REPLACE(REPLACE(TRIM(COALESCE(P.CNPJ_CPF, '')), '.', ''), '/', ''), '-', '')";

std::string textoDaLinha(const TMemTable& linha, const char* coluna) {
  const Value& v = linha.FieldByName(coluna);
  if (v.isNull()) return {};
  const std::string valor = v.asText();
  return std::string(TLibFunctions::TrimView(valor));
}

// A whole number of the column; 0 for NULL or anything else.
int64_t inteiro(const TMemTable& linha, const char* coluna) {
  const Value& v = linha.FieldByName(coluna);
  if (v.isNull()) return 0;
  if (v.isNumeric()) return v.asInt64();
  return parseInteger(v.asText()).value_or(0);
}

}  // namespace

std::string TVorlaVuqProvider::Selecao(const TVuqFiltro& AFiltro) {
  std::string sql = "SELECT ";
  if (AFiltro.Limite > 0) sql += "FIRST " + std::to_string(AFiltro.Limite) + " ";
  if (AFiltro.Offset > 0) sql += "SKIP " + std::to_string(AFiltro.Offset) + " ";
  sql +=
      "       P.CODIGO "
      "     , P.CNPJ_CPF "
      "     , P.NOME "
      "     , P.NOME_FANTASIA "
      "     , P.RUA "
      "     , P.NUMERO "
      "     , P.COMPLEMENTO "
      "     , P.BAIRRO "
      "     , P.CIDADE "
      "     , P.ESTADO "
      "     , P.CEP "
      "     , P.EMAIL "
      "     , P.TELEFONE "
      "     , P.IE "
      "     , P.STATUS "
      "  FROM PESSOAS P ";
  sql += " WHERE CHAR_LENGTH(";
  sql += kDocumento;
  sql += ") >= 11 ";
  if (!TLibFunctions::TrimView(AFiltro.Documento).empty()) {
    sql += "   AND ";
    sql += kDocumento;
    sql += " = ";
    sql += TLibFunctions::QuotedStr(TLibDocumento::Normalizar(AFiltro.Documento));
    sql += " ";
  }
  if (AFiltro.DesdeData.value > 0) {
    const std::string desde = TLibFunctions::QuotedStr(dataIso(AFiltro.DesdeData));
    sql += "   AND (P.DATA_CAD_ALTERACAO >= " + desde + " OR P.DATA_CADASTRO >= " + desde + ") ";
  }
  sql += " ORDER BY P.CODIGO ";
  return sql;
}

int32_t TVorlaVuqProvider::Coletar(IConnection& AConexao, const TVuqFiltro& AFiltro,
                                   std::vector<TVuqPessoa>& ALista) {
  IDataSetPtr ds = AConexao.GetDataSet(Selecao(AFiltro), true);
  TMemTable& linha = ds->DataSet();
  int32_t lidos = 0;
  for (linha.First(); !linha.Eof(); linha.Next()) {
    TVuqPessoa p;
    p.Documento = textoDaLinha(linha, "CNPJ_CPF");
    p.RazaoSocial = textoDaLinha(linha, "NOME");
    p.NomeFantasia = textoDaLinha(linha, "NOME_FANTASIA");
    p.Logradouro = textoDaLinha(linha, "RUA");
    if (const int64_t numero = inteiro(linha, "NUMERO"); numero > 0) p.Numero = std::to_string(numero);
    p.Complemento = textoDaLinha(linha, "COMPLEMENTO");
    p.Bairro = textoDaLinha(linha, "BAIRRO");
    p.Municipio = textoDaLinha(linha, "CIDADE");
    p.UF = textoDaLinha(linha, "ESTADO");
    p.CEP = textoDaLinha(linha, "CEP");
    p.Email = textoDaLinha(linha, "EMAIL");
    p.Telefone1 = textoDaLinha(linha, "TELEFONE");
    p.InscricaoEstadual = textoDaLinha(linha, "IE");
    p.OrigemCodigo = static_cast<int32_t>(inteiro(linha, "CODIGO"));
    p.OrigemSistema = CodigoSistema();
    if (const std::string status = textoDaLinha(linha, "STATUS"); !status.empty()) {
      p.TemInabilitado = true;
      p.Inabilitado = upperAscii(status) != "A";
    }
    ALista.push_back(std::move(p));
    ++lidos;
  }
  return lidos;
}

}  // namespace ov::payments
