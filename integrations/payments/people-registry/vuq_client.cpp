#include "integrations/payments/people-registry/vuq_client.h"

#include "foundation/text/document_numbers.h"
#include "foundation/text/sql_literals.h"
#include "integrations/payments/people-registry/vuq_config.h"
#include "platform/core/ascii.h"
#include "platform/core/concat.h"
#include "platform/web/url_codec.h"

namespace ov::payments {
namespace {

constexpr const char* kFornecedores = "/api/v1/fornecedores";
constexpr int32_t kLimitePadrao = 20;

std::string porDocumento(const std::string& ADocumento) {
  std::string path = kFornecedores;
  path += '/';
  path += web::percentEncode(TLibDocumento::Normalizar(ADocumento));
  return path;
}

TVuqResposta vuq(TTipoRequisicao ATipo, const std::string& AEndPoint, const std::string& ABody,
                 const std::string& AToken) {
  return TIntegracaoHttp::Executar(ATipo, TVuqConfig::VuqUrl(), AEndPoint, ABody, AToken, "");
}

}  // namespace

TVuqResposta TVuqClient::ConsultarFornecedor(const std::string& ADocumento, const std::string& AToken) {
  return vuq(TTipoRequisicao::trGet, porDocumento(ADocumento), "", AToken);
}

TVuqResposta TVuqClient::PesquisarFornecedores(const std::string& ATermo, const std::string& AToken,
                                               int32_t ALimite) {
  const int32_t limite = ALimite > 0 ? ALimite : kLimitePadrao;
  std::string path = kFornecedores;
  path += "?q=";
  path += web::percentEncode(ATermo);
  path += "&limit=";
  path += std::to_string(limite);
  return vuq(TTipoRequisicao::trGet, path, "", AToken);
}

TVuqResposta TVuqClient::InserirFornecedor(const std::string& AJson, const std::string& AToken) {
  return vuq(TTipoRequisicao::trPost, kFornecedores, AJson, AToken);
}

TVuqResposta TVuqClient::AtualizarFornecedor(const std::string& ADocumento, const std::string& AJson,
                                             const std::string& AToken) {
  return vuq(TTipoRequisicao::trPatch, porDocumento(ADocumento), AJson, AToken);
}

TVuqResposta TVuqClient::InserirOuAtualizar(const std::string& ADocumento, const std::string& AJson,
                                            const std::string& AToken) {
  TVuqResposta resposta = InserirFornecedor(AJson, AToken);
  if (resposta.StatusCode != 409) return resposta;
  resposta.LiberarJson();
  return AtualizarFornecedor(ADocumento, AJson, AToken);
}

TVuqResposta TMolvarinClient::ConsultarSancoes(const std::string& AIbge, const std::string& ATipo,
                                               const std::string& ADocumento, const std::string& AToken,
                                               const std::string& ADataInicial, const std::string& ADataFinal) {
  std::string tipo = lowerAscii(TLibFunctions::TrimView(ATipo));
  if (tipo.empty()) tipo = "all";
  const std::string documento = TLibDocumento::Normalizar(ADocumento);
  std::string endPoint =
      concat("/api/fornecedor/", web::percentEncode(TLibFunctions::TrimView(AIbge)), "/", web::percentEncode(tipo));
  if (!documento.empty()) endPoint.append(1, '/').append(web::percentEncode(documento));
  endPoint += "?status=todas";
  if (!ADataInicial.empty() && !ADataFinal.empty())
    endPoint += concat("&data_inicial=", web::percentEncode(ADataInicial), "&data_final=",
                       web::percentEncode(ADataFinal));
  return TIntegracaoHttp::Executar(TTipoRequisicao::trGet, TVuqConfig::MolvarinUrl(), endPoint, "", AToken,
                                   TVuqConfig::MolvarinApiKey());
}

bool TMolvarinClient::Sancionado(const TVuqResposta& AResposta) {
  if (!AResposta.Sucesso || !AResposta.JSON || !AResposta.JSON->is_object()) return false;
  auto it = AResposta.JSON->find("sancionado");
  return it != AResposta.JSON->end() && it->is_boolean() && it->get<bool>();
}

}  // namespace ov::payments
