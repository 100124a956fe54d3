#include "integrations/payments/people-registry/vuq_controller.h"

#include <exception>
#include <functional>
#include <limits>

#include "foundation/answers/return_envelope.h"
#include "foundation/database/connections.h"
#include "foundation/logging/logs.h"
#include "foundation/process/server_config.h"
#include "foundation/text/document_numbers.h"
#include "foundation/text/sql_literals.h"
#include "integrations/payments/people-registry/vuq_client.h"
#include "integrations/payments/people-registry/vuq_config.h"
#include "integrations/payments/people-registry/vuq_sync.h"
#include "integrations/payments/people-registry/vuq_sync_provider.h"
#include "platform/core/ascii.h"
#include "server/horse.h"

namespace ov::payments {
namespace {

constexpr const char* kDocumentoInvalido = "INVALID_DOCUMENT: documento invalido apos normalizacao";
constexpr const char* kVuqAusente = "NOT_CONFIGURED: vuqUrl ausente no Rerazera.ini";
constexpr const char* kMolvarinAusente = "NOT_CONFIGURED: molvarinUrl ausente no Rerazera.ini";
constexpr const char* kSemProvider = "NO_PROVIDER: este servidor nao implementou coleta de pessoas para o VUQ";
constexpr const char* kIbgeCompleta = "o codigo IBGE precisa ter exatamente 7 digitos";
constexpr const char* kIbgeNaoInformado =
    "IBGE_NAO_INFORMADO: passe ?ibge=NNNNNNN (7 digitos) na requisicao, ou defina ibgeEntidade na secao deste "
    "servidor no Rerazera.ini, ou use a rota /sancao/:ibge/:tipo/:documento";

std::string param(const web::Request& req, const char* nome) {
  auto it = req.params.find(nome);
  return it == req.params.end() ? std::string() : it->second;
}

// A whole number not below 0 from the query; the default for anything else.
int32_t inteiroDaQuery(const web::Request& req, const char* chave, int32_t padrao) {
  const auto v = parseInteger(req.query.get(chave));
  if (!v || *v < 0 || *v > std::numeric_limits<int32_t>::max()) return padrao;
  return static_cast<int32_t>(*v);
}

// Every handler: an exception answers 500 with its message.
web::Handler protegido(const char* tag, void (*handler)(web::Request&, web::Response&)) {
  return [tag, handler](web::Request& req, web::Response& res) {
    try {
      handler(req, res);
    } catch (const std::exception& e) {
      TLibFunctions::PrintLogs(Tlogs{Value(tag), Value(std::string(e.what()))}, ServerConfig().ShowLogs);
      TVuqController::Responder(req, res, 500, std::nullopt, false, e.what());
    }
  };
}

}  // namespace

bool lerDataMesDiaAno(std::string_view ATexto, DateTime& AData) {
  const std::string_view texto = TLibFunctions::TrimView(ATexto);
  int partes[3] = {0, 0, 0};
  size_t digitos[3] = {0, 0, 0};
  size_t i = 0;
  for (char c : texto) {
    if (c == '/') {
      if (++i > 2) return false;
    } else if (c >= '0' && c <= '9') {
      if (++digitos[i] > 4) return false;
      partes[i] = partes[i] * 10 + (c - '0');
    } else {
      return false;
    }
  }
  if (i != 2 || digitos[0] == 0 || digitos[0] > 2 || digitos[1] == 0 || digitos[1] > 2 || digitos[2] == 0)
    return false;
  int ano = partes[2];
  if (digitos[2] <= 2) {
    // Two-digit years fall within the 50 years before this one and the 49 after.
    const int inicio = decodeDateTime(nowLocal()).year - 50;
    ano += inicio / 100 * 100;
    if (ano < inicio) ano += 100;
  }
  if (ano < 1 || !isValidDate(ano, partes[0], partes[1])) return false;
  AData = encodeDateTime(ano, partes[0], partes[1]);
  return true;
}

void TVuqController::Registry() {
  auto grupo = Horse().group(getBasePath());
  grupo.get("/status", protegido("[TVuqController.doStatus]", &doStatus));
  grupo.get("/fornecedor", protegido("[TVuqController.doPesquisarFornecedor]", &doPesquisarFornecedor));
  grupo.get("/fornecedor/:documento", protegido("[TVuqController.doConsultarFornecedor]", &doConsultarFornecedor));
  grupo.post("/sync", protegido("[TVuqController.doSync]", &doSync));
  grupo.get("/sancao/:documento", protegido("[TVuqController.doSancaoPorDocumento]", &doSancaoPorDocumento));
  grupo.get("/sancao/completa/:ibge/:tipo", protegido("[TVuqController.doSancaoCompleta]", &doSancaoCompleta));
  grupo.get("/sancao/:ibge/:tipo/:documento", protegido("[TVuqController.doSancaoCompleta]", &doSancaoCompleta));
}

std::string TVuqController::ExtrairToken(const web::Request& Req) {
  std::string token = TLibFunctions::Trimmed(Req.header("AUTHORIZATION"));
  if (token.empty()) token = TLibFunctions::Trimmed(Req.header("Authorization"));
  if (token.empty()) return {};
  if (lowerAscii(token.substr(0, 7)) != "bearer ") token = "Bearer " + token;
  return token;
}

void TVuqController::Responder(web::Request& Req, web::Response& Res, int32_t AStatus, std::optional<Json> AData,
                               bool ASucesso, const std::string& AErro) {
  const int32_t status = AStatus < 100 ? 502 : AStatus;
  Json envelope = AData ? TReturnDefault::getReturn(RequestRef(Req), ASucesso, std::move(*AData), AErro)
                        : TReturnDefault::getReturn(RequestRef(Req), ASucesso, static_cast<Json*>(nullptr), AErro);
  Res.sendJson(envelope, status);
}

void TVuqController::ResponderServico(web::Request& Req, web::Response& Res, TVuqResposta&& AResposta) {
  Responder(Req, Res, AResposta.StatusCode, std::move(AResposta.JSON), AResposta.Sucesso, AResposta.Codigo);
}

void TVuqController::doStatus(web::Request& Req, web::Response& Res) {
  Json data = Json::object();
  data["sistema"] = ServerConfig().SystemId;
  data["vuq_configurado"] = TVuqConfig::VuqHabilitado();
  data["molvarin_configurado"] = TVuqConfig::MolvarinHabilitado();
  data["ibge_entidade"] = TVuqConfig::IbgeEntidade();
  data["ibge_valido"] = TVuqConfig::IbgeValido();
  data["tipo_entidade"] = TVuqConfig::TipoEntidade();
  const auto provider = TVuqSyncRegistry::Provider();
  data["provider_registrado"] = provider != nullptr;
  if (provider) data["origem"] = provider->NomeOrigem();
  Responder(Req, Res, 200, std::move(data), true, "");
}

void TVuqController::doConsultarFornecedor(web::Request& Req, web::Response& Res) {
  const std::string documento = param(Req, "documento");
  if (!TLibDocumento::Valido(documento)) return Responder(Req, Res, 422, std::nullopt, false, kDocumentoInvalido);
  if (!TVuqConfig::VuqHabilitado()) return Responder(Req, Res, 503, std::nullopt, false, kVuqAusente);
  ResponderServico(Req, Res, TVuqClient::ConsultarFornecedor(documento, ExtrairToken(Req)));
}

void TVuqController::doPesquisarFornecedor(web::Request& Req, web::Response& Res) {
  const std::string termo = Req.query.get("q");
  if (TLibFunctions::TrimView(termo).empty())
    return Responder(Req, Res, 400, std::nullopt, false, "informe o parametro q com o termo da pesquisa");
  const int32_t limite = inteiroDaQuery(Req, "limit", 20);
  if (!TVuqConfig::VuqHabilitado()) return Responder(Req, Res, 503, std::nullopt, false, kVuqAusente);
  ResponderServico(Req, Res, TVuqClient::PesquisarFornecedores(termo, ExtrairToken(Req), limite));
}

void TVuqController::doSync(web::Request& Req, web::Response& Res) {
  if (!TVuqSyncRegistry::Disponivel()) return Responder(Req, Res, 501, std::nullopt, false, kSemProvider);
  if (!TVuqConfig::VuqHabilitado()) return Responder(Req, Res, 503, std::nullopt, false, kVuqAusente);
  TVuqFiltro filtro;
  filtro.Clear();
  filtro.Documento = Req.query.get("documento");
  DateTime desde;
  if (lerDataMesDiaAno(Req.query.get("desde"), desde)) filtro.DesdeData = desde;
  filtro.Limite = inteiroDaQuery(Req, "limite", 500);
  filtro.Offset = inteiroDaQuery(Req, "offset", 0);

  IConnectionPtr conexao = TLibFunctionsDatabase::newConnection(Req);
  TVuqSyncResultado resultado = TVuqSync::Sincronizar(*conexao, filtro, ExtrairToken(Req));
  Responder(Req, Res, 200, resultado.ToJson(), resultado.Falhas == 0, "");
  resultado.Liberar();
}

void TVuqController::doSancaoPorDocumento(web::Request& Req, web::Response& Res) {
  const std::string documento = param(Req, "documento");
  if (!TLibDocumento::Valido(documento)) return Responder(Req, Res, 422, std::nullopt, false, kDocumentoInvalido);
  std::string ibge = TLibFunctions::Trimmed(Req.query.get("ibge"));
  std::string tipo = TLibFunctions::Trimmed(Req.query.get("tipo"));
  if (ibge.empty()) {
    if (const auto provider = TVuqSyncRegistry::Provider()) {
      IConnectionPtr conexao = TLibFunctionsDatabase::newConnection(Req);
      ibge = TLibFunctions::Trimmed(provider->IbgeEntidade(*conexao));
      if (tipo.empty()) tipo = TLibFunctions::Trimmed(provider->TipoEntidade(*conexao));
    } else {
      ibge = TLibFunctions::Trimmed(TVuqConfig::IbgeEntidade());
    }
  }
  if (tipo.empty()) tipo = TVuqConfig::TipoEntidade();
  // Only the 7 digits of a municipality code go into the service's path.
  if (!TVuqConfig::IbgeValido(ibge)) return Responder(Req, Res, 412, std::nullopt, false, kIbgeNaoInformado);
  ResponderServico(Req, Res, TMolvarinClient::ConsultarSancoes(ibge, tipo, documento, ExtrairToken(Req), "", ""));
}

void TVuqController::doSancaoCompleta(web::Request& Req, web::Response& Res) {
  const std::string ibge = TLibFunctions::Trimmed(param(Req, "ibge"));
  const std::string tipo = param(Req, "tipo");
  const std::string documento = param(Req, "documento");
  if (!TVuqConfig::IbgeValido(ibge)) return Responder(Req, Res, 422, std::nullopt, false, kIbgeCompleta);
  if (!TLibFunctions::Trimmed(documento).empty() && !TLibDocumento::Valido(documento))
    return Responder(Req, Res, 422, std::nullopt, false, kDocumentoInvalido);
  if (!TVuqConfig::MolvarinHabilitado()) return Responder(Req, Res, 503, std::nullopt, false, kMolvarinAusente);
  ResponderServico(Req, Res,
                   TMolvarinClient::ConsultarSancoes(ibge, tipo, documento, ExtrairToken(Req),
                                                     Req.query.get("data_inicial"), Req.query.get("data_final")));
}

}  // namespace ov::payments
