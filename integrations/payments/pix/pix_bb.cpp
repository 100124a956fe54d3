#include "integrations/payments/pix/pix_bb.h"

#include <cmath>
#include <cstdio>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "foundation/audit_gateway.h"
#include "foundation/lib_functions_database.h"
#include "foundation/lib_literals.h"
#include "foundation/lib_logs.h"
#include "foundation/lib_rtti.h"
#include "foundation/lib_text.h"
#include "foundation/lib_utils.h"
#include "foundation/request_context.h"
#include "foundation/return_default.h"
#include "foundation/server_config.h"
#include "foundation/settings.h"
#include "foundation/vars.h"
#include "integrations/payments/pix/pix_dao.h"
#include "platform/core/ascii.h"
#include "platform/core/json_limits.h"
#include "platform/core/worker_pool.h"
#include "platform/web/url_codec.h"
#include "server/horse.h"
#include "server/request_protocol.h"

namespace ov::payments {
namespace {

constexpr const char* kTokenFalhou = "Não foi possível gerar o Token no servidor do Banco.";
constexpr const char* kNaoLocalizado = "Imposto não localizado no Banco de Dados.";
constexpr const char* kRespostaInvalida = "Resposta inválida do servidor do Banco.";
constexpr const char* kModulo = "PIXBB";
// Runs and status checks wait on this pool; their bank calls on "pixBatch".
constexpr size_t kRunWorkers = 8;

// ---------------------------------------------------------------- token cache

struct TokenCache {
  std::mutex mutex;  // held while a token is fetched: one request at a time
  std::string token;
};
TokenCache& cache() {
  static TokenCache c;
  return c;
}

void logar(const Tlogs& items) { TLibFunctions::PrintLogs(items, true); }

std::string endereco(const char* ASetting) {
  std::string v = trimAscii(Settings::get(ASetting, ""));
  if (v.empty()) throw TPixBBFalha(std::string("Endereço do Banco não configurado (") + ASetting + ").");
  while (!v.empty() && v.back() == '/') v.pop_back();
  return v;
}

std::string enc(const std::string& s) { return web::percentEncode(s); }

bool sucesso(int32_t s) { return s == 200 || s == 201; }

// The bank's failure model from an answer, when it is one.
std::shared_ptr<TPixBBError> erroDoBanco(const std::string& AConteudo) {
  try {
    const Json j = parseJsonLimited(AConteudo);
    if (!j.is_object()) return nullptr;
    return std::shared_ptr<TPixBBError>(TLibRtti::CreateFromJson<TPixBBError>(j).release());
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The bank's own message: the first "mensagem" of its failure model, else
// the answer text (cut short).
std::string mensagemDoBanco(const TRecResponse& ARes, const TPixBBError* AErro) {
  if (AErro)
    for (const auto& e : AErro->Ferros)
      if (e && !trimAscii(e->Fmensagem).empty()) return e->Fmensagem;
  std::string t = ARes.Content.substr(0, 2000);
  if (trimAscii(t).empty()) t = "O servidor do Banco respondeu " + std::to_string(ARes.StatusCode) + ".";
  return t;
}

// A charge answer of the bank; nothing when it is no JSON object or lacks
// the transaction id or the QR code.
std::unique_ptr<TPixBBModel> lerCobranca(const std::string& AConteudo) {
  const Json j = parseJsonLimited(AConteudo);
  if (!j.is_object()) return nullptr;
  std::unique_ptr<TPixBBModel> m;
  try {
    m = TLibRtti::CreateFromJson<TPixBBModel>(j);
  } catch (const std::exception&) {
    return nullptr;
  }
  if (trimAscii(m->FtxID).empty() || trimAscii(m->FqrCode).empty()) return nullptr;
  return m;
}

TRecSendRequest novaRequisicao(const TPixAmbiente& AAmbiente, TTipoRequisicao ATipo, std::string AEndPoint) {
  TRecSendRequest r;
  r.New();
  r.TipoRequisicao = ATipo;
  r.BaseURL = AAmbiente.api;
  r.EndPoint = std::move(AEndPoint);
  r.TerminarComBarra = false;
  r.ContentType = "application/json";
  return r;
}

// A lookup of the instalment's charge: the charge, or nothing (any failure).
// A refused token is dropped and, up to ATentativas calls, renewed.
struct Consulta {
  std::unique_ptr<TPixBBModel> cobranca;
  TRecResponse resposta;
};
Consulta consultarGuia(const TPixAmbiente& AAmbiente, const std::string& ADevKey, const TPixBBQrCodeBodyImpostos& ACorpo,
                       const char* ATag, int ATentativas) {
  Consulta c;
  for (int tentativa = 0; tentativa < ATentativas; ++tentativa) {
    const std::string token = TPixBB::getTokenBB(AAmbiente);
    TRecSendRequest r = novaRequisicao(AAmbiente, TTipoRequisicao::trGet,
                                       "arrecadacao-qrcodes?gw-dev-app-key=" + enc(ADevKey) + "&numeroConvenio=" +
                                           std::to_string(ACorpo.FnumeroConvenio) +
                                           "&codigoGuiaRecebimento=" + enc(ACorpo.FcodigoGuiaRecebimento));
    r.Token = token;
    c.resposta = TLibFunctions::sendRequest(r, true);
    logar({ATag, std::to_string(c.resposta.StatusCode), c.resposta.Content.substr(0, 2000)});
    if (c.resposta.StatusCode == 401) {
      TPixBB::descartarToken(token);
      continue;
    }
    if (sucesso(c.resposta.StatusCode)) c.cobranca = lerCobranca(c.resposta.Content);
    break;
  }
  return c;
}

// "#,##0.00" in the bank's form: two decimals, a point, no thousands.
std::string valorBanco(double AValor) {
  const Currency c = TLibFunctions::Arredondar(Currency::fromDouble(AValor));
  const int64_t centavos = c.scaled / 100;
  const int64_t abs = centavos < 0 ? -centavos : centavos;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s%lld.%02lld", centavos < 0 ? "-" : "", static_cast<long long>(abs / 100),
                static_cast<long long>(abs % 100));
  return buf;
}

bool vazio(const Json& j, const char* k) {
  auto it = j.find(k);
  if (it == j.end() || it->is_null()) return true;
  return it->is_string() ? trimAscii(it->get<std::string>()).empty() : false;
}

std::string agoraTexto() { return formatDateTime(nowLocal()); }

}  // namespace

// ---------------------------------------------------------------- environment and token

TPixAmbiente TPixBB::ambiente(const TrecDadosConvenio& ACredenciais) {
  TPixAmbiente a;
  a.teste = ServerConfig().Ambiente.load() == 1;
  a.oauth = endereco(a.teste ? "PixOAuthTestAddress" : "PixOAuthAddress");
  a.api = endereco(a.teste ? "PixApiTestAddress" : "PixApiAddress");
  a.basic = a.teste ? Settings::get("PixTestBasicAuthorization", "") : ACredenciais.TOKEN_BB_AUTH;
  a.devAppKey = a.teste ? Settings::get("PixTestDevAppKey", "") : ACredenciais.DEV_APP_KEY;
  return a;
}

std::string TPixBB::getTokenBB(const TPixAmbiente& AAmbiente) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  if (!trimAscii(c.token).empty()) return c.token;
  // Without a Basic value the bank can only refuse: nothing is sent.
  if (trimAscii(AAmbiente.basic).empty()) throw TPixBBFalha(kTokenFalhou);
  TRecSendRequest r;
  r.New();
  r.TipoRequisicao = TTipoRequisicao::trPost;
  r.BaseURL = AAmbiente.oauth;
  r.EndPoint = "oauth/token";
  r.TerminarComBarra = false;
  r.ContentType = "application/x-www-form-urlencoded";
  r.Token = AAmbiente.basic;
  r.getParams().push_back("grant_type=client_credentials");
  r.getParams().push_back("scope=pix.arrecadacao-requisicao pix.arrecadacao-info");
  const TRecResponse res = TLibFunctions::sendRequest(r, false);
  if (!sucesso(res.StatusCode)) throw TPixBBFalha(kTokenFalhou);
  if (res.StatusCode == 201) return {};
  const Json j = parseJsonLimited(res.Content);
  auto it = j.is_object() ? j.find("access_token") : j.end();
  if (!j.is_object() || it == j.end() || !it->is_string() || it->get<std::string>().empty())
    throw TPixBBFalha(kTokenFalhou);
  logar({"TPixBB.getTokenBB", "**** NOVO TOKEN GERADO ***"});
  c.token = "Bearer " + it->get<std::string>();
  return c.token;
}

void TPixBB::descartarToken(const std::string& ARecusado) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  if (c.token == ARecusado) c.token.clear();
}

void TPixBB::limparToken() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  c.token.clear();
}

// ---------------------------------------------------------------- body preparation

std::string TPixBB::AjustarBodyQrCode(const std::string& AJson) { return AjustarBodyQrCode(AJson, nowLocal()); }

std::string TPixBB::AjustarBodyQrCode(const std::string& AJson, DateTime ANow) {
  Json j = parseJsonLimited(AJson);
  if (!j.is_object()) return AJson;
  for (const char* k : {"codigoPaisTelefoneDevedor", "dddTelefoneDevedor", "numeroTelefoneDevedor"}) {
    auto it = j.find(k);
    if (it != j.end() && (it->is_null() || (it->is_number() && it->get<double>() <= 0))) j.erase(k);
  }
  std::string nome;
  if (auto it = j.find("nomeDevedor"); it != j.end() && it->is_string()) nome = it->get<std::string>();
  j.erase("nomeDevedor");
  j["nomeDevedor"] = TLibFunctions::RemoveCaracterNome(nome);
  const bool semCpf = vazio(j, "cpfDevedor"), semCnpj = vazio(j, "cnpjDevedor");
  if (semCpf && semCnpj) j.erase("nomeDevedor");
  if (!semCpf)
    j.erase("cnpjDevedor");
  else if (!semCnpj)
    j.erase("cpfDevedor");
  if (vazio(j, "emailDevedor")) j.erase("emailDevedor");

  // Due day D, reference R (the charge's creation, else an hour from now),
  // end of D's day E.
  DateTime d;
  const std::string vencimento = j.value("dataVencimentoSolicitacao", std::string());
  if (!TLibFunctions::TryParseLocalDateTime(vencimento, d)) return AJson;
  DateTime r(ANow.value + 60.0 / 1440.0);
  if (auto it = j.find("PIX_CRIACAO_SOLICITACAO"); it != j.end() && it->is_string()) {
    DateTime criacao;
    if (TLibFunctions::TryParseLocalDateTime(it->get<std::string>(), criacao)) r = criacao;
  }
  const DateTime e(std::floor(d.value) + (86400.0 - 0.001) / 86400.0);

  double valor = 0;
  if (auto it = j.find("valorOriginalSolicitacao"); it != j.end() && it->is_number()) valor = it->get<double>();
  j.erase("valorOriginalSolicitacao");
  j["valorOriginalSolicitacao"] = valorBanco(valor);

  if (e < r) return AJson;
  const int64_t segundos = static_cast<int64_t>(std::floor((e.value - r.value) * 86400.0 + 1e-6)) - 60;
  j.erase("quantidadeSegundoExpiracao");
  j["quantidadeSegundoExpiracao"] = std::to_string(segundos);
  if (auto it = j.find("quantidadeInformacaoAdicional"); it != j.end() && it->is_number() && it->get<double>() == 0)
    j.erase("listaInformacaoAdicional");
  j.erase("dataVencimentoSolicitacao");
  j.erase("codigoConciliacaoSolicitante");
  return j.dump(-1, ' ', true);
}

// ---------------------------------------------------------------- one charge

std::unique_ptr<TPixBBModel> TPixBB::getQrCodeBB(TRequestContent& req) {
  for (int tentativa = 0;; ++tentativa) {
    IConnectionPtr conn = TLibFunctionsDatabase::newConnection();
    TPixDAO dao(conn);
    const TrecDadosConvenio credenciais = dao.LoadCredenciais();
    const TPixAmbiente amb = ambiente(credenciais);
    logar({"[TPixBB.getQrCodeBB - AMBIENTE]", amb.texto()});
    // The instalment is read first: a missing one costs no bank call.
    std::unique_ptr<TPixBBQrCodeBodyImpostos> corpo = dao.getQrCodeBB(req);
    if (!corpo) {
      logar({"[TPixBB.getQrCodeBB - DADOS]", kNaoLocalizado});
      throw TPixBBFalha(kNaoLocalizado);
    }
    const std::string chave = amb.devAppKey;
    TRecSendRequest r = novaRequisicao(amb, TTipoRequisicao::trPost, "arrecadacao-qrcodes?gw-dev-app-key=" + enc(chave));
    r.Body = AjustarBodyQrCode(corpo->ToJsonstring());
    if (!amb.teste) {
      Consulta c = consultarGuia(amb, chave, *corpo, "[TPixBB.getConsultarGuiaBB]", 1);
      // A refused token renews the whole operation (once).
      if (c.resposta.StatusCode == 401) {
        if (tentativa == 0) continue;
        throw TPixBBFalha(mensagemDoBanco(c.resposta, erroDoBanco(c.resposta.Content).get()),
                          erroDoBanco(c.resposta.Content));
      }
      if (c.cobranca) {
        corpo->FPIX_CRIACAO_SOLICITACAO =
            formatDateTime(TLibFunctions::JSONDate_To_Datetime(c.cobranca->FpixCriacaoSolicitacao));
        r.Body = AjustarBodyQrCode(corpo->ToJsonstring());
        r.EndPoint = "arrecadacao-qrcodes/" + enc(c.cobranca->FtxID) + "?gw-dev-app-key=" + enc(chave);
        r.TipoRequisicao = TTipoRequisicao::trPut;
      }
    }
    const std::string token = getTokenBB(amb);
    r.Token = token;
    TRecResponse res;
    try {
      res = TLibFunctions::sendRequest(r, true);
    } catch (const std::exception& e) {
      TLibFunctions::SendLogGw(req, r, e.what(), 0, kModulo);
      throw TPixBBFalha(e.what());
    }
    logar({"[TPixBB.getQrCodeBB]", std::to_string(res.StatusCode), res.Content.substr(0, 2000)});
    int32_t statusAuditado = res.StatusCode;
    struct Auditoria {
      TRequestContent& req;
      TRecSendRequest& r;
      TRecResponse& res;
      int32_t& status;
      ~Auditoria() { TLibFunctions::SendLogGw(req, r, res.Content, status, kModulo); }
    } auditoria{req, r, res, statusAuditado};

    if (res.StatusCode == 401) {
      descartarToken(token);
      if (tentativa == 0) continue;
      throw TPixBBFalha(mensagemDoBanco(res, erroDoBanco(res.Content).get()), erroDoBanco(res.Content));
    }
    if (!sucesso(res.StatusCode))
      throw TPixBBFalha(mensagemDoBanco(res, erroDoBanco(res.Content).get()), erroDoBanco(res.Content));
    std::unique_ptr<TPixBBModel> pix = lerCobranca(res.Content);
    if (!pix) throw TPixBBFalha(kRespostaInvalida);
    pix->FcodigoBarras = corpo->FcodigoGuiaRecebimento;
    try {
      conn->Starttransaction();
      const bool alterou = dao.UpdateParcelas(req, *pix);
      if (!conn->CommitTransaction()) throw std::runtime_error("Falha ao confirmar a transação.");
      if (!alterou) statusAuditado = 404;
    } catch (const std::exception& e) {
      conn->RollBackTransaction();
      throw TPixBBFalha(std::string("Falha ao atualizar parcela: ") + e.what(), erroDoBanco(res.Content));
    }
    return pix;
  }
}

std::unique_ptr<TPixBBModel> TPixBB::getConsultarGuiaBB(TRequestContent& req) {
  IConnectionPtr conn = TLibFunctionsDatabase::newConnection();
  TPixDAO dao(conn);
  std::unique_ptr<TPixBBQrCodeBodyImpostos> corpo = dao.getQrCodeBB(req);
  if (!corpo) throw TPixBBFalha(kNaoLocalizado);
  const TrecDadosConvenio credenciais = dao.LoadCredenciais();
  const TPixAmbiente amb = ambiente(credenciais);
  Consulta c = consultarGuia(amb, credenciais.DEV_APP_KEY, *corpo, "[TPixBB.getConsultarGuiaBB]", 2);
  if (c.cobranca) return std::move(c.cobranca);
  auto erro = erroDoBanco(c.resposta.Content);
  if (sucesso(c.resposta.StatusCode)) throw TPixBBFalha(kRespostaInvalida, erro);
  throw TPixBBFalha(mensagemDoBanco(c.resposta, erro.get()), erro);
}

TRecResponse TPixBB::getConsultarTxIdBB(const std::string& ATxId, const std::string& ANumeroConvenio,
                                        const TPixAmbiente& AAmbiente) {
  TRecResponse res;
  for (int tentativa = 0; tentativa < 2; ++tentativa) {
    const std::string token = getTokenBB(AAmbiente);
    TRecSendRequest r = novaRequisicao(AAmbiente, TTipoRequisicao::trGet,
                                       "arrecadacao-qrcodes/" + enc(ATxId) + "?gw-dev-app-key=" +
                                           enc(AAmbiente.devAppKey) + "&numeroConvenio=" + enc(ANumeroConvenio));
    r.Token = token;
    res = TLibFunctions::sendRequest(r, false);
    if (res.StatusCode != 401) break;
    descartarToken(token);
  }
  return res;
}

// ---------------------------------------------------------------- routes

namespace {

// Route values must read whole as 32-bit integers before anything runs.
void validarRota(const web::Request& Req) {
  const TRequestValue p(Req.params.begin(), Req.params.end());
  for (const char* k : {"ano", "imposto", "tipoimposto", "codigo", "parcela", "usuario"}) pix_params::inteiro(p, k);
}

void responderFalha(web::Request& Req, web::Response& Res, const std::exception& e, bool AMensagem) {
  const auto* falha = dynamic_cast<const TPixBBFalha*>(&e);
  if (falha && falha->Erro) {
    const Json dados = falha->Erro->ToJson();
    Res.sendJson(TReturnDefault::getReturnObject(RequestRef(Req), false, &dados, AMensagem ? e.what() : ""), 403);
  } else {
    Res.sendJson(TReturnDefault::getReturn(RequestRef(Req), false, static_cast<Json*>(nullptr),
                                           AMensagem ? e.what() : ""),
                 403);
  }
}

std::unique_ptr<TRequestContent> copia(web::Request& Req) {
  auto c = newRequestContent(&Req, true);
  c->DetachRequest();
  return c;
}

}  // namespace

void TPixBB::Registry() {
  auto g = Horse().group(getBasePath());
  g.get("/qrcode/:ano/:imposto/:tipoimposto/:codigo/:parcela/:usuario", &doQrCode);
  g.get("/consultar/:ano/:imposto/:tipoimposto/:codigo/:parcela", &doConsultar);
  g.get("/baixar/:ano/:imposto/:tipoimposto/:codigo/:parcela", &doBaixar);
  g.get("/statusPix", &doStatusPix);
  g.get("/pixCallBack", &doPixCallBack);
  g.get("/qrcodeall/:ano/:imposto/:tipoimposto", &doQrCodeAll);
}

void TPixBB::doQrCode(web::Request& Req, web::Response& Res) {
  try {
    validarRota(Req);
    auto req = copia(Req);
    std::unique_ptr<TPixBBModel> pix = getQrCodeBB(*req);
    if (!pix) throw TPixBBFalha("Servidor do Banco indisponível.");
    Res.sendJson(TReturnDefault::getReturn(RequestRef(Req), true, static_cast<const TModelBase*>(pix.get())), 200);
  } catch (const std::exception& e) {
    logar({"[TPixBB.getQrCodeBB]", std::string(e.what())});
    responderFalha(Req, Res, e, true);
  }
}

void TPixBB::doConsultar(web::Request& Req, web::Response& Res) {
  try {
    validarRota(Req);
    auto req = copia(Req);
    std::unique_ptr<TPixBBModel> pix = getConsultarGuiaBB(*req);
    Res.sendJson(TReturnDefault::getReturn(RequestRef(Req), true, static_cast<const TModelBase*>(pix.get())), 200);
  } catch (const std::exception& e) {
    logar({"[TPixBB.getConsultarGuiaBB]", std::string(e.what())});
    responderFalha(Req, Res, e, true);
  }
}

void TPixBB::doBaixar(web::Request& Req, web::Response& Res) {
  Res.sendJson(TReturnDefault::getReturn(false, "", "Não implementado"), 403);
}

void TPixBB::doPixCallBack(web::Request& Req, web::Response& Res) {
  // The notification is only logged, masked and cut short.
  logar({"[TPixBB.PixCallBack]", Req.body.substr(0, 2000)});
  Res.sendJson(TReturnDefault::getReturn(true, "pix pago", ""), 200);
}

// ---------------------------------------------------------------- batch runs

namespace {

struct Lote {
  const char* tagAmbiente;
  const char* tagDados;
  const char* rotulo;  // "IPTU - Gerando Registro: "
  const char* fim;
  bool outros;
};

const Lote kIptu{"[TPixBB.getQrCodeBB - AMBIENTE]", "[TPixBB.getQrCodeBB - DADOS]", "IPTU - Gerando Registro: ",
                 "Processo de geração de QrCode para IPTU finalizado.", false};
const Lote kOutros{"[TPixBB.OutrosTxLixoAll - AMBIENTE]", "[TPixBB.OutrosTxLixoAll - DADOS]",
                   "Taxa de Lixo - Gerando Registro: ", "Processo de geração de QrCode para Taxa de Lixo finalizado.",
                   true};

std::shared_ptr<WorkerPool> poolLote() {
  const long long n = Settings::getInt("PixBatchWorkers", 4);
  return WorkerPools::get("pixBatch", static_cast<size_t>(n < 1 ? 1 : (n > 64 ? 64 : n)));
}

void progresso(TRequestContent& req, TTblProtocoloRequisicoes& p, const IConnectionPtr& conn, const std::string& texto) {
  p.Fresponse_content = texto;
  logar({"[TPixBB.qrCodeAll]", texto});
  TProtocolRequestController::UpdateProtocol(RequestRef(req), p, conn, TtypeProcesso::tpInfo, TtypeMessage::tmPrivate,
                                             false);
}

// What one item leaves for the progress: its texts, in order.
struct Resultado {
  std::vector<std::string> textos;
  bool falhou = false;
};

Resultado cobrarItem(const TRequestContent& ABase, const TPixBBQrCodeBodyImpostosExtend& AItem, const Lote& ALote) {
  Resultado r;
  const std::string codigo = std::to_string(AItem.Fcodigo), parcela = std::to_string(AItem.Fparcela);
  try {
    TRequestContent req = ABase;
    req.Fparams["imposto"] = ALote.outros ? "5" : "1";
    req.Fparams["codigo"] = codigo;
    req.Fparams["parcela"] = parcela;
    req.Fparams["usuario"] = "0";
    req.Fparams["tipoimposto"] = ALote.outros ? std::to_string(AItem.Ftipoimposto) : "0";
    // The charge is stored on the instalment by the single charge itself.
    std::unique_ptr<TPixBBModel> pix = TPixBB::getQrCodeBB(req);
    if (!pix && ALote.outros) throw std::runtime_error("Falha ao atualizar parcela");
    r.textos.push_back(std::string(ALote.rotulo) + codigo + " - parcela: " + parcela);
  } catch (const std::exception& e) {
    logar({std::string("Falha ao atualizar parcela: ") + e.what(), "TipoImposto:", std::to_string(AItem.Ftipoimposto),
         "ano:", std::to_string(AItem.Fano), "codigo:", codigo, "parcela:", parcela});
    r.falhou = true;
    r.textos.push_back("Falha ao atualizar parcela do Registro: " + codigo + " - parcela: " + parcela);
  }
  return r;
}

void executarLote(TRequestContent& req, TTblProtocoloRequisicoes& p, const Lote& ALote) {
  IConnectionPtr conn;
  try {
    conn = TLibFunctionsDatabase::newConnection();
    TPixDAO dao(conn);
    const TPixAmbiente amb = TPixBB::ambiente(dao.LoadCredenciais());
    logar({ALote.tagAmbiente, amb.texto()});
    progresso(req, p, conn, "Inicilização da rotina de geração de QrCodes.");
    TPixBBQrCodeBodyImpostosList lista = ALote.outros ? dao.GetOUTROSAll(req) : dao.GetITPUAll(req);
    if (lista.empty()) {
      logar({ALote.tagDados, kNaoLocalizado});
      p.Fstatus = kProtocolError;
      p.Fdata_fim = agoraTexto();
      progresso(req, p, conn, kNaoLocalizado);
      return;
    }
    // Items run on the shared pool; their texts go out in list order.
    auto pool = poolLote();
    std::vector<std::future<Resultado>> pendentes;
    pendentes.reserve(lista.size());
    for (const auto& item : lista) {
      auto tarefa = std::make_shared<std::packaged_task<Resultado()>>(
          [&req, it = item.get(), &ALote] { return cobrarItem(req, *it, ALote); });
      pendentes.push_back(tarefa->get_future());
      if (!pool->postWait([tarefa] { (*tarefa)(); }, "pixBatch")) (*tarefa)();
    }
    for (auto& f : pendentes) {
      const Resultado r = f.get();
      try {
        if (r.falhou) p.Fdata_fim = agoraTexto();
        for (const std::string& t : r.textos) progresso(req, p, conn, t);
      } catch (const std::exception& e) {
        logar({"Falha ao atualizar parcela: ", std::string(e.what())});
      }
    }
  } catch (const std::exception& e) {
    logar({ALote.tagDados, std::string(e.what())});
  }
  if (p.Fstatus != kProtocolError) {
    p.Fstatus = kProtocolDone;
    p.Fdata_fim = agoraTexto();
    try {
      if (!conn) conn = TLibFunctionsDatabase::newConnection();
      progresso(req, p, conn, ALote.fim);
    } catch (const std::exception& e) {
      logar({ALote.tagDados, std::string(e.what())});
    }
  }
}

}  // namespace

void TPixBB::IptuAll(TRequestContent& req, TTblProtocoloRequisicoes& AProtocolo) { executarLote(req, AProtocolo, kIptu); }

void TPixBB::OutrosTxLixoAll(TRequestContent& req, TTblProtocoloRequisicoes& AProtocolo) {
  executarLote(req, AProtocolo, kOutros);
}

void TPixBB::doQrCodeAll(web::Request& Req, web::Response& Res) {
  struct Execucao {
    std::unique_ptr<TRequestContent> req;
    std::unique_ptr<TTblProtocoloRequisicoes> protocolo;
    int32_t imposto = 0;
  };
  auto ex = std::make_shared<Execucao>();
  try {
    validarRota(Req);
    const TRequestValue p(Req.params.begin(), Req.params.end());
    ex->imposto = pix_params::inteiro(p, "imposto");
    ex->req = copia(Req);
    ex->protocolo = TProtocolRequestController::initializeProtocol(Req, TLibFunctionsDatabase::newConnection());
  } catch (const std::exception& e) {
    logar({"[TPixBB.qrCodeAll]", std::string(e.what())});
    responderFalha(Req, Res, e, true);
    return;
  }
  Res.sendJson(TReturnDefault::getReturn(RequestRef(Req), true, ex->protocolo.get()), 200);
  auto job = TVars::AddThreadMonitor([ex] {
    if (ex->imposto == 1) IptuAll(*ex->req, *ex->protocolo);
    else if (ex->imposto == 5) OutrosTxLixoAll(*ex->req, *ex->protocolo);
  });
  WorkerPools::get("pixRuns", kRunWorkers)->post(std::move(job), "pixRuns");
}

// ---------------------------------------------------------------- status check

namespace {

std::string digitos(const std::string& s) { return TLibFunctions::SomenteNumero(s); }

std::string comZeros(std::string s, size_t n) {
  if (s.size() < n) s.insert(0, n - s.size(), '0');
  return s;
}

}  // namespace

void TPixBB::statusPIX(int32_t ALimite, int32_t AAno) {
  try {
    IConnectionPtr conn = TLibFunctionsDatabase::newConnection();
    TPixDAO dao(conn);
    const TPixAmbiente amb = ambiente(dao.LoadCredenciais());
    logar({"[TPixBB.getQrCodeBB - AMBIENTE]", amb.texto()});
    std::string sql = " SELECT ";
    if (ALimite > 0) sql += " FIRST " + std::to_string(ALimite) + " ";
    sql += "D.COB_NOME AS NOMEDEVEDOR, D.FIS_CPF AS CPFDEVEDOR, D.JUR_CNPJ AS CNPJDEVEDOR, "
           "A.PIX_IDCONCILIACAO AS TXID, C.API_NUMERO_CONVENIO, A.OLA_CODIGO, A.OLP_NUMERO, A.CIP_CODIGO "
           "  FROM KOV_OLA_PARCELAS A "
           " LEFT JOIN KOV_OUT_LANC B ON (B.OLA_CODIGO = A.OLA_CODIGO AND B.CIP_CODIGO = A.CIP_CODIGO AND "
           "B.CIP_ANO = A.CIP_ANO) "
           " LEFT JOIN KOV_OUTROS C ON (C.CIP_CODIGO = B.CIP_CODIGO AND C.CIP_ANO = B.CIP_ANO) "
           " LEFT JOIN KOV_CONTRIBUINTES D ON (D.COB_CODIGO = B.COB_CODIGO) "
           " WHERE A.CIP_ANO = " +
           std::to_string(AAno) +
           " and a.pix_idconciliacao is not null "
           " AND c.API_NUMERO_CONVENIO IS NOT NULL ";
    IDataSetPtr ds = conn->GetDataSet(sql, true);
    TMemTable& t = ds->DataSet();
    const int64_t total = t.RecordCount();
    int64_t n = 0;
    for (t.First(); !t.Eof(); t.Next()) {
      try {
        logar({std::to_string(++n) + " / " + std::to_string(total)});
        const TRecResponse res =
            getConsultarTxIdBB(t.FieldByName("TXID").asText(), t.FieldByName("API_NUMERO_CONVENIO").asText(), amb);
        if (!sucesso(res.StatusCode)) {
          logar({"[TPixBB.statusPIX]", res.Content.substr(0, 2000)});
          continue;
        }
        const Json j = parseJsonLimited(res.Content);
        if (!j.is_object()) throw std::runtime_error(kRespostaInvalida);
        const std::string ola = t.FieldByName("OLA_CODIGO").asText(), olp = t.FieldByName("OLP_NUMERO").asText(),
                          cip = t.FieldByName("CIP_CODIGO").asText();
        // Only documents the bank gives are compared.
        if (auto it = j.find("cpfDevedor"); it != j.end() && it->is_string() && !digitos(it->get<std::string>()).empty()) {
          const std::string banco = comZeros(digitos(it->get<std::string>()), 11), nosso = digitos(t.FieldByName("CPFDEVEDOR").asText());
          if (banco != nosso)
            TLibFunctions::PrintLogs(Tlogs{"CPF:", nosso, "CPF_BB:", banco, "OLA_CODIGO:", ola, "OLP_NUMERO:", olp,
                                           "CIP_CODIGO:", cip},
                                     "bblog", "outlog.txt");
        }
        if (auto it = j.find("cnpjDevedor"); it != j.end() && it->is_string() && !digitos(it->get<std::string>()).empty()) {
          const std::string banco = comZeros(digitos(it->get<std::string>()), 14), nosso = digitos(t.FieldByName("CNPJDEVEDOR").asText());
          if (banco != nosso)
            TLibFunctions::PrintLogs(Tlogs{"CNPJDEVEDOR:", nosso, "CNPJDEVEDOR_BB:", banco, "OLA_CODIGO:", ola,
                                           "OLP_NUMERO:", olp, "CIP_CODIGO:", cip},
                                     "bblog", "outlog.txt");
        }
      } catch (const std::exception& e) {
        logar({"[TPixBB.statusPIX]", std::string(e.what())});
      }
    }
  } catch (const std::exception& e) {
    logar({"[TPixBB.statusPIX]", std::string(e.what())});
  }
  logar({"Fim"});
}

void TPixBB::doStatusPix(web::Request& Req, web::Response& Res) {
  const int32_t limite = [&] {
    const std::optional<int64_t> n = parseInteger(Req.query.get("limite"));
    return n && *n > 0 && *n <= 1000000000 ? static_cast<int32_t>(*n) : 0;
  }();
  int32_t ano = decodeDateTime(nowLocal()).year;
  if (const std::optional<int64_t> a = parseInteger(Req.query.get("ano")); a && *a > 0 && *a < 10000)
    ano = static_cast<int32_t>(*a);
  Res.sendJson(TReturnDefault::getReturn(true, "checando", ""), 200);
  WorkerPools::get("pixRuns", kRunWorkers)
      ->post(TVars::AddThreadMonitor([limite, ano] { statusPIX(limite, ano); }), "pixStatus");
}

}  // namespace ov::payments
