/*
 * Runs one pass from the registered provider to the registry service, one person after another,
 * and tallies the outcome. Each collected person ends in exactly one counter, Enviados, Ignorados
 * or Falhas, unless an exception ends the pass; refusals and failures also leave a text. Nothing
 * is retried here.
 */
#include "integrations/payments/people-registry/vuq_sync.h"

#include "integrations/payments/people-registry/vuq_client.h"
#include "integrations/payments/people-registry/vuq_payload.h"
#include "integrations/payments/people-registry/vuq_sync_provider.h"

namespace ov::payments {

void TVuqSyncResultado::Registrar(const std::string& ADocumento, const std::string& ACodigo,
                                  const std::string& AMensagem) {
  // The cap bounds the answer's size: of 203 occurrences, 200 are kept and Truncadas ends at 3.
  if (Ocorrencias.size() < kMaxOcorrencias)
    Ocorrencias.push_back(ADocumento + " | " + ACodigo + " | " + AMensagem);
  else
    ++Truncadas;
}

void TVuqSyncResultado::ContarIgnorado(const std::string& ADocumento, const std::string& ACodigo,
                                       const std::string& AMensagem) {
  // Counted apart from the list, so the totals stay right once the list is full.
  ++Ignorados;
  Registrar(ADocumento, ACodigo, AMensagem);
}

void TVuqSyncResultado::ContarFalha(const std::string& ADocumento, const std::string& ACodigo,
                                    const std::string& AMensagem) {
  ++Falhas;
  Registrar(ADocumento, ACodigo, AMensagem);
}

Json TVuqSyncResultado::ToJson() const {
  Json j = Json::object();
  j["lidos"] = Lidos;
  j["enviados"] = Enviados;
  j["ignorados"] = Ignorados;
  j["falhas"] = Falhas;
  // Lidos comes from the provider and the other counters from the loop, so false shows a provider
  // whose reported number differs from the people it appended.
  j["consistente"] = Consistente();
  j["ocorrencias_truncadas"] = Truncadas;
  j["ocorrencias"] = Ocorrencias;
  return j;
}

TVuqSyncResultado TVuqSync::Sincronizar(IConnection& AConexao, const TVuqFiltro& AFiltro,
                                        const std::string& AToken) {
  TVuqSyncResultado resultado;
  resultado.Iniciar();
  const auto provider = TVuqSyncRegistry::Provider();
  if (!provider) {
    // Recorded without touching a counter: all stay 0 and Consistente() is true, so only this
    // occurrence tells the pass from one that found nobody.
    resultado.Registrar("", "NO_PROVIDER", "Este servidor nao implementou coleta de pessoas para o VUQ");
    return resultado;
  }
  std::vector<TVuqPessoa> pessoas;
  resultado.Lidos = provider->Coletar(AConexao, AFiltro, pessoas);
  for (TVuqPessoa& pessoa : pessoas) {
    // Overwrites whatever the provider left in the field, so every body of the pass names the same
    // source.
    pessoa.OrigemSistema = provider->CodigoSistema();
    std::string erro;
    if (!TVuqPayload::Validar(pessoa, erro)) {
      resultado.ContarIgnorado(pessoa.Documento, erro, "recusado antes de enviar");
      continue;
    }
    const TVuqResposta resposta = TVuqClient::InserirOuAtualizar(pessoa.Documento, TVuqPayload::Montar(pessoa), AToken);
    if (resposta.Sucesso) {
      resultado.ContarEnviado();
    } else {
      // An answer without a code still gets one from its status, such as HTTP_503.
      const std::string codigo =
          resposta.Codigo.empty() ? "HTTP_" + std::to_string(resposta.StatusCode) : resposta.Codigo;
      resultado.ContarFalha(pessoa.Documento, codigo, resposta.Mensagem);
    }
  }
  return resultado;
}

}  // namespace ov::payments
