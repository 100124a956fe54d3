#include "integrations/payments/people-registry/integracao_http.h"

#include <exception>
#include <utility>
#include <vector>

#include "foundation/peers/outside_peers.h"
#include "foundation/process/server_config.h"
#include "foundation/text/sql_literals.h"
#include "integrations/payments/people-registry/vuq_config.h"
#include "platform/core/json_limits.h"

namespace ov::payments {
namespace {

std::optional<Json> lerJson(const std::string& corpo) {
  if (TLibFunctions::TrimView(corpo).empty()) return std::nullopt;
  Json parsed = parseJsonLimited(corpo);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::string textoDoMembro(const Json& objeto, const char* nome) {
  auto it = objeto.find(nome);
  if (it == objeto.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

TVuqResposta TIntegracaoHttp::Executar(TTipoRequisicao ATipo, const std::string& ABaseUrl,
                                       const std::string& AEndPoint, const std::string& ABody,
                                       const std::string& AToken, const std::string& AApiKey) {
  TVuqResposta resposta;
  const std::string base(TLibFunctions::TrimView(ABaseUrl));
  // An address that names no host ("https://") is as good as none.
  if (!OutsidePeer::namesHost(base)) {
    resposta.Codigo = "NOT_CONFIGURED";
    resposta.Mensagem = "Endereco nao configurado no Rerazera.ini";
    return resposta;
  }
  try {
    TRecSendRequest req;
    req.TipoRequisicao = ATipo;
    req.BaseURL = base;
    req.EndPoint = AEndPoint;
    req.TerminarComBarra = false;
    req.Body = ABody;
    req.ContentType = "application/json";
    req.Accept = "application/json";
    req.TimeOut = TVuqConfig::IntegracaoTimeOut();
    if (!TLibFunctions::TrimView(AToken).empty()) req.Token = AToken;
    if (!TLibFunctions::TrimView(AApiKey).empty()) req.getHeader().push_back("X-API-Key=" + AApiKey);
    const TRecResponse answer = TLibFunctions::sendRequest(req, ServerConfig().ShowLogs);

    resposta.StatusCode = answer.StatusCode;
    resposta.Sucesso = answer.StatusCode >= 200 && answer.StatusCode <= 299;
    resposta.Corpo = answer.Content;
    resposta.JSON = lerJson(answer.Content);
    if (!resposta.Sucesso && resposta.JSON && resposta.JSON->is_object()) {
      auto erro = resposta.JSON->find("error");
      if (erro != resposta.JSON->end() && erro->is_object()) {
        resposta.Codigo = textoDoMembro(*erro, "code");
        resposta.Mensagem = textoDoMembro(*erro, "message");
      }
    }
  } catch (const std::exception& e) {
    resposta = TVuqResposta{};
    resposta.Codigo = "TRANSPORT_ERROR";
    resposta.Mensagem = e.what();
  } catch (...) {
    resposta = TVuqResposta{};
    resposta.Codigo = "TRANSPORT_ERROR";
    resposta.Mensagem = "falha desconhecida";
  }
  return resposta;
}

}  // namespace ov::payments
