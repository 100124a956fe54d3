#include "integrations/payments/pix/pix_bb.h"

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <future>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "foundation/answers/audit_gateway.h"
#include "foundation/answers/request_context.h"
#include "foundation/answers/return_envelope.h"
#include "foundation/database/connections.h"
#include "foundation/database/runtime_vars.h"
#include "foundation/logging/logs.h"
#include "foundation/models/reflection.h"
#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "foundation/process/utilities.h"
#include "foundation/text/sql_literals.h"
#include "foundation/text/text_helpers.h"
#include "integrations/payments/pix/pix_dao.h"
#include "platform/core/ascii.h"
#include "platform/core/json_limits.h"
#include "platform/core/single_flight.h"
#include "platform/core/worker_pool.h"
#include "platform/net/outside_calls.h"
#include "platform/web/url_codec.h"
#include "server/horse.h"
#include "server/request_protocol.h"

namespace ov::payments {
namespace {

constexpr const char* kTokenFalhou = "Não foi possível gerar o Token no servidor do Banco.";
constexpr const char* kNaoLocalizado = "Imposto não localizado no Banco de Dados.";
constexpr const char* kRespostaInvalida = "Resposta inválida do servidor do Banco.";
constexpr const char* kModulo = "PIXBB";
constexpr const char* kLoteSemRotina = "Geração de QrCodes em lote existe apenas para o imposto 1 (IPTU) e o 5 (Taxa de Lixo).";
constexpr const char* kLoteEmAndamento = "O processo de geração de QrCodes deste ano e imposto já está em andamento.";
constexpr const char* kLoteFalhou = "Falha no processo de geração de QrCodes: ";
constexpr const char* kLoteNaoIniciado = "O processo de geração de QrCodes não pôde ser iniciado.";
// Runs and status checks wait on this pool; their bank calls on "pixBatch".
constexpr size_t kRunWorkers = 8;

// ---------------------------------------------------------------- token cache

struct TokenCache {
  std::mutex mutex;  // guards the text only, never held across a call
  std::string token;
};
TokenCache& cache() {
  static TokenCache c;
  return c;
}

std::string tokenGuardado() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  return trimAscii(c.token).empty() ? std::string() : c.token;
}

// Token requests in flight: one at a time, its outcome shared by every
// caller that came while it ran.
SingleFlight<int, std::string>& pedidosDeToken() {
  static SingleFlight<int, std::string> s;
  return s;
}

// Charges in flight, by instalment: a second call for the same instalment
// waits for the first and answers with its charge (or its failure), so the
// bank never gets two creates for one instalment at once.
using CobrancaPronta = std::shared_ptr<const TPixBBModel>;
SingleFlight<std::string, CobrancaPronta>& cobrancasEmCurso() {
  static SingleFlight<std::string, CobrancaPronta> s;
  return s;
}

void logar(const Tlogs& items) { TLibFunctions::PrintLogs(items, true); }

std::string endereco(const char* ASetting) {
  std::string v = trimAscii(Settings::get(ASetting, ""));
  if (v.empty()) throw TPixBBFalha(std::string("Endereço do Banco não configurado (") + ASetting + ").");
  while (!v.empty() && v.back() == '/') v.pop_back();
  return v;
}

std::string enc(const std::string& s) { return web::percentEncode(s); }

// A route's place among the calls to the bank's API, for the whole charge or
// lookup: its waits for another charge of the instalment or for the token
// are waits on the bank too. Nothing when no address is configured (the
// route then fails on its own).
net::OutsideCalls::Place lugarNoBanco() {
  return net::enterOutsideCall(
      trimAscii(Settings::get(ServerConfig().Ambiente.load() == 1 ? "PixApiTestAddress" : "PixApiAddress", "")));
}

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

// A lookup of the charge of a guide: the charge, or nothing (any failure).
// A refused token is dropped and, up to ATentativas calls, renewed.
struct Consulta {
  std::unique_ptr<TPixBBModel> cobranca;
  TRecResponse resposta;
};
Consulta consultarGuia(const TPixAmbiente& AAmbiente, const std::string& ADevKey, const std::string& ANumeroConvenio,
                       const std::string& AGuia, const char* ATag, int ATentativas) {
  Consulta c;
  for (int tentativa = 0; tentativa < ATentativas; ++tentativa) {
    const std::string token = TPixBB::getTokenBB(AAmbiente);
    TRecSendRequest r = novaRequisicao(AAmbiente, TTipoRequisicao::trGet,
                                       "arrecadacao-qrcodes?gw-dev-app-key=" + enc(ADevKey) + "&numeroConvenio=" +
                                           enc(ANumeroConvenio) + "&codigoGuiaRecebimento=" + enc(AGuia));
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

// A member of a JSON object as the text it carries (a number as its digits).
std::string textoDe(const Json& AObjeto, const char* AChave) {
  auto it = AObjeto.find(AChave);
  if (it == AObjeto.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->is_number() ? it->dump() : std::string();
}

// The lookup before a charge, for the guide the prepared body carries. It
// only decides between replacing and creating: a lookup that fails in any
// way (transport included) leaves the create standing.
std::unique_ptr<TPixBBModel> cobrancaExistente(const TPixAmbiente& AAmbiente, const std::string& ACorpo) {
  const Json corpo = parseJsonLimited(ACorpo);
  if (!corpo.is_object()) return nullptr;
  try {
    return consultarGuia(AAmbiente, AAmbiente.devAppKey, textoDe(corpo, "numeroConvenio"),
                         textoDe(corpo, "codigoGuiaRecebimento"), "[TPixBB.getConsultarGuiaBB]", 2)
        .cobranca;
  } catch (const std::exception& e) {
    logar({"[TPixBB.getConsultarGuiaBB]", std::string(e.what())});
    return nullptr;
  }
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

namespace {

// One token request to the bank.
std::string pedirToken(const TPixAmbiente& AAmbiente) {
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
  return "Bearer " + it->get<std::string>();
}

}  // namespace

std::string TPixBB::getTokenBB(const TPixAmbiente& AAmbiente) {
  if (std::string t = tokenGuardado(); !t.empty()) return t;
  return pedidosDeToken().run(0, [&] {
    // A request that ended just before this one began has left its token.
    if (std::string t = tokenGuardado(); !t.empty()) return t;
    std::string t = pedirToken(AAmbiente);
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    c.token = t;
    return t;
  });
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

namespace {

// What a charge needs from the database, read on a connection that is given
// back before the bank is called.
struct Preparo {
  TrecDadosConvenio credenciais;
  TPixAmbiente ambiente;
  std::unique_ptr<TPixBBQrCodeBodyImpostos> corpo;
};

Preparo preparar(TRequestContent& req, const char* ATagAmbiente) {
  Preparo p;
  IConnectionPtr conn = TLibFunctionsDatabase::newConnection();
  TPixDAO dao(conn);
  p.credenciais = dao.LoadCredenciais();
  p.ambiente = TPixBB::ambiente(p.credenciais);
  if (ATagAmbiente) logar({ATagAmbiente, p.ambiente.texto()});
  p.corpo = dao.getQrCodeBB(req);
  return p;
}

}  // namespace

// Each item's writes run inside a savepoint of a transaction that the items
// which came while the previous one was being written share: the first of
// them writes them all and commits once, the others wait for it. A failing
// item's writes are undone alone; a failed commit fails them all.
class TPixGrupoGravacao {
 public:
  using Escrita = std::function<void(const IConnectionPtr&)>;

  // Returns once AEscrever's writes are committed; raises what AEscrever
  // raised, or the failure of the transaction.
  void gravar(const Escrita& AEscrever) {
    Pedido p;
    p.escrita = &AEscrever;
    std::unique_lock lock(mutex_);
    fila_.push_back(&p);
    while (!p.feito) {
      if (gravando_) {
        fim_.wait(lock);
        continue;
      }
      gravando_ = true;
      std::vector<Pedido*> lote;
      lote.swap(fila_);
      lock.unlock();
      escrever(lote);
      lock.lock();
      for (Pedido* q : lote) q->feito = true;
      gravando_ = false;
      fim_.notify_all();
    }
    if (p.erro) std::rethrow_exception(p.erro);
  }

 private:
  struct Pedido {
    const Escrita* escrita = nullptr;
    bool feito = false;
    std::exception_ptr erro;
  };

  static void escrever(const std::vector<Pedido*>& ALote) {
    try {
      IConnectionPtr conn = TLibFunctionsDatabase::newConnection();
      if (!conn->Starttransaction()) throw std::runtime_error("Não foi possível iniciar a transação.");
      try {
        for (Pedido* q : ALote) {
          conn->ExecuteSql("SAVEPOINT PIX_ITEM");
          try {
            (*q->escrita)(conn);
            conn->ExecuteSql("RELEASE SAVEPOINT PIX_ITEM");
          } catch (...) {
            q->erro = std::current_exception();
            conn->ExecuteSql("ROLLBACK TO SAVEPOINT PIX_ITEM");
          }
        }
        if (!conn->CommitTransaction()) throw std::runtime_error("Falha ao confirmar a transação.");
      } catch (...) {
        conn->RollBackTransaction();
        throw;
      }
    } catch (...) {
      const std::exception_ptr e = std::current_exception();
      for (Pedido* q : ALote)
        if (!q->erro) q->erro = e;
    }
  }

  std::mutex mutex_;
  std::condition_variable fim_;
  std::vector<Pedido*> fila_;
  bool gravando_ = false;
};

namespace {

// Records the charge on the instalment, with what AJunto adds, in one
// transaction (the group's, when it names one); false when no open
// instalment took it.
bool gravarCobranca(TRequestContent& req, const TPixBBModel& APix, TPixGravacaoJunto* AJunto) {
  bool alterou = false;
  auto escrita = [&](const IConnectionPtr& conn) {
    alterou = TPixDAO(conn).UpdateParcelas(req, APix);
    if (AJunto && AJunto->gravar) AJunto->gravar(*conn);
  };
  if (AJunto && AJunto->grupo) {
    AJunto->grupo->gravar(escrita);
  } else {
    IConnectionPtr conn = TLibFunctionsDatabase::newConnection();
    try {
      conn->Starttransaction();
      escrita(conn);
      if (!conn->CommitTransaction()) throw std::runtime_error("Falha ao confirmar a transação.");
    } catch (...) {
      conn->RollBackTransaction();
      throw;
    }
  }
  if (AJunto) AJunto->gravado = true;
  return alterou;
}

TPixBBFalha falhaDoBanco(const TRecResponse& ARes) {
  auto erro = erroDoBanco(ARes.Content);
  return TPixBBFalha(mensagemDoBanco(ARes, erro.get()), erro);
}

std::unique_ptr<TPixBBModel> cobrar(TRequestContent& req, TPixGravacaoJunto* AJunto) {
  Preparo p = preparar(req, "[TPixBB.getQrCodeBB - AMBIENTE]");
  if (!p.corpo) {
    logar({"[TPixBB.getQrCodeBB - DADOS]", kNaoLocalizado});
    throw TPixBBFalha(kNaoLocalizado);
  }
  const TPixAmbiente& amb = p.ambiente;
  TRecSendRequest r =
      novaRequisicao(amb, TTipoRequisicao::trPost, "arrecadacao-qrcodes?gw-dev-app-key=" + enc(amb.devAppKey));
  r.Body = TPixBB::AjustarBodyQrCode(p.corpo->ToJsonstring());
  if (!amb.teste) {
    if (std::unique_ptr<TPixBBModel> existente = cobrancaExistente(amb, r.Body)) {
      p.corpo->FPIX_CRIACAO_SOLICITACAO =
          formatDateTime(TLibFunctions::JSONDate_To_Datetime(existente->FpixCriacaoSolicitacao));
      r.Body = TPixBB::AjustarBodyQrCode(p.corpo->ToJsonstring());
      r.EndPoint = "arrecadacao-qrcodes/" + enc(existente->FtxID) + "?gw-dev-app-key=" + enc(amb.devAppKey);
      r.TipoRequisicao = TTipoRequisicao::trPut;
    }
  }
  // The charge itself; a refused token is renewed once and the charge sent
  // again. Every send leaves one audit record.
  TRecResponse res;
  int32_t statusAuditado = 0;
  struct Auditoria {
    TRequestContent& req;
    TRecSendRequest& r;
    TRecResponse& res;
    int32_t& status;
    ~Auditoria() { TLibFunctions::SendLogGw(req, r, res.Content, status, kModulo); }
  };
  for (int tentativa = 0;; ++tentativa) {
    const std::string token = TPixBB::getTokenBB(amb);
    r.Token = token;
    try {
      res = TLibFunctions::sendRequest(r, true);
    } catch (const std::exception& e) {
      TLibFunctions::SendLogGw(req, r, e.what(), 0, kModulo);
      throw TPixBBFalha(e.what());
    }
    logar({"[TPixBB.getQrCodeBB]", std::to_string(res.StatusCode), res.Content.substr(0, 2000)});
    statusAuditado = res.StatusCode;
    if (res.StatusCode != 401) break;
    TPixBB::descartarToken(token);
    Auditoria recusa{req, r, res, statusAuditado};
    if (tentativa == 1) throw falhaDoBanco(res);
  }
  Auditoria auditoria{req, r, res, statusAuditado};
  if (!sucesso(res.StatusCode)) throw falhaDoBanco(res);
  std::unique_ptr<TPixBBModel> pix = lerCobranca(res.Content);
  if (!pix) throw TPixBBFalha(kRespostaInvalida);
  pix->FcodigoBarras = p.corpo->FcodigoGuiaRecebimento;
  try {
    if (!gravarCobranca(req, *pix, AJunto)) statusAuditado = 404;
  } catch (const std::exception& e) {
    throw TPixBBFalha(std::string("Falha ao atualizar parcela: ") + e.what(), erroDoBanco(res.Content));
  }
  return pix;
}

}  // namespace

std::unique_ptr<TPixBBModel> TPixBB::getQrCodeBB(TRequestContent& req, TPixGravacaoJunto* AJunto) {
  const std::optional<std::string> parcela = chaveDaParcela(req);
  if (!parcela) return cobrar(req, AJunto);  // no instalment: the body read says so
  const CobrancaPronta pix =
      cobrancasEmCurso().run(*parcela, [&req, AJunto]() -> CobrancaPronta { return cobrar(req, AJunto); });
  return pix ? std::make_unique<TPixBBModel>(*pix) : nullptr;
}

std::unique_ptr<TPixBBModel> TPixBB::getConsultarGuiaBB(TRequestContent& req) {
  const Preparo p = preparar(req, nullptr);
  if (!p.corpo) throw TPixBBFalha(kNaoLocalizado);
  Consulta c = consultarGuia(p.ambiente, p.credenciais.DEV_APP_KEY, std::to_string(p.corpo->FnumeroConvenio),
                             p.corpo->FcodigoGuiaRecebimento, "[TPixBB.getConsultarGuiaBB]", 2);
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
    const net::OutsideCalls::Place banco = lugarNoBanco();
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
    const net::OutsideCalls::Place banco = lugarNoBanco();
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

// Saves and pushes the record, on a connection of its own: a run holds none
// while it waits for the bank.
void progresso(TRequestContent& req, TTblProtocoloRequisicoes& p, const std::string& texto) {
  p.Fresponse_content = texto;
  logar({"[TPixBB.qrCodeAll]", texto});
  TProtocolRequestController::UpdateProtocol(RequestRef(req), p, nullptr, TtypeProcesso::tpInfo,
                                             TtypeMessage::tmPrivate, false);
}

// The last write of a run: when it cannot be saved, the failure is recorded
// instead, so the record never stays open.
void encerrar(TRequestContent& req, TTblProtocoloRequisicoes& p, int32_t AStatus, const std::string& texto) {
  p.Fstatus = AStatus;
  p.Fdata_fim = agoraTexto();
  try {
    progresso(req, p, texto);
    return;
  } catch (const std::exception& e) {
    logar({"[TPixBB.qrCodeAll]", std::string(e.what())});
    p.Fstatus = kProtocolError;
    p.Fresponse_content = std::string(kLoteFalhou) + e.what();
  }
  try {
    progresso(req, p, p.Fresponse_content);
  } catch (const std::exception& e) {
    logar({"[TPixBB.qrCodeAll]", std::string(e.what())});
  }
}

// What the items of one run share. Each item's step of the run's record is
// written with its charge, in the group's transaction (for an item without a
// charge of its own, alone in it); the end time a failed item set goes into
// every later write, as the run's single record would.
struct Corrida {
  explicit Corrida(const TTblProtocoloRequisicoes& p)
      : id(p.Fid), status(p.Fstatus), checked(p.Fchecked), tipo(p.Ftipo_requisicao), dataInicio(p.Fdata_inicio),
        dataFim(p.Fdata_fim) {}
  const std::string id;
  const int32_t status, checked, tipo;
  const std::string dataInicio;
  TPixGrupoGravacao grupo;
  std::string dataFim;  // written by the group's writes only
};

// What one item leaves for the progress: its text and its record as saved
// (nothing when the save failed; `falhaAoSalvar` says why).
struct Resultado {
  std::string texto;
  std::unique_ptr<TTblProtocoloRequisicoes> salvo;
  std::string falhaAoSalvar;
};

// Saves the run's record with an item's text on the connection's
// transaction (one of the run's group).
std::unique_ptr<TTblProtocoloRequisicoes> salvarPasso(IConnection& conn, Corrida& c, const std::string& texto) {
  auto r = std::make_unique<TTblProtocoloRequisicoes>();
  r->Fid = c.id;
  r->Fstatus = c.status;
  r->Fchecked = c.checked;
  r->Ftipo_requisicao = c.tipo;
  r->Fdata_inicio = c.dataInicio;
  r->Fdata_fim = c.dataFim;
  r->Fresponse_content = texto;
  TStatusProtocolDAO::Save(conn, *r);
  c.dataFim = r->Fdata_fim;
  return r;
}

// The step of an item whose charge did not write it.
void gravarPasso(Corrida& c, Resultado& r, bool AFalhou) {
  try {
    c.grupo.gravar([&](const IConnectionPtr& conn) {
      if (AFalhou) c.dataFim = agoraTexto();
      r.salvo = salvarPasso(*conn, c, r.texto);
    });
  } catch (const std::exception& e) {
    r.salvo.reset();
    r.falhaAoSalvar = e.what();
  }
}

Resultado cobrarItem(const TRequestContent& ABase, const TPixBBQrCodeBodyImpostosExtend& AItem, const Lote& ALote,
                     Corrida& ACorrida) {
  Resultado r;
  const std::string codigo = std::to_string(AItem.Fcodigo), parcela = std::to_string(AItem.Fparcela);
  try {
    TRequestContent req = ABase;
    req.Fparams["imposto"] = ALote.outros ? "5" : "1";
    req.Fparams["codigo"] = codigo;
    req.Fparams["parcela"] = parcela;
    req.Fparams["usuario"] = "0";
    req.Fparams["tipoimposto"] = ALote.outros ? std::to_string(AItem.Ftipoimposto) : "0";
    r.texto = std::string(ALote.rotulo) + codigo + " - parcela: " + parcela;
    // The charge is stored on the instalment by the single charge itself,
    // with this item's step in the same transaction.
    TPixGravacaoJunto junto;
    junto.grupo = &ACorrida.grupo;
    junto.gravar = [&](IConnection& conn) { r.salvo = salvarPasso(conn, ACorrida, r.texto); };
    std::unique_ptr<TPixBBModel> pix = TPixBB::getQrCodeBB(req, &junto);
    if (!pix && ALote.outros) throw std::runtime_error("Falha ao atualizar parcela");
    if (!junto.gravado) gravarPasso(ACorrida, r, false);
  } catch (const std::exception& e) {
    logar({std::string("Falha ao atualizar parcela: ") + e.what(), "TipoImposto:", std::to_string(AItem.Ftipoimposto),
         "ano:", std::to_string(AItem.Fano), "codigo:", codigo, "parcela:", parcela});
    r.texto = "Falha ao atualizar parcela do Registro: " + codigo + " - parcela: " + parcela;
    gravarPasso(ACorrida, r, true);
  }
  return r;
}

void executarLote(TRequestContent& req, TTblProtocoloRequisicoes& p, const Lote& ALote) {
  try {
    const TPixAmbiente amb = TPixBB::ambiente(TPixDAO(TLibFunctionsDatabase::newConnection()).LoadCredenciais());
    logar({ALote.tagAmbiente, amb.texto()});
    progresso(req, p, "Inicilização da rotina de geração de QrCodes.");
    // The selection's connection goes back before the bank is called.
    TPixBBQrCodeBodyImpostosList lista = [&] {
      TPixDAO dao(TLibFunctionsDatabase::newConnection());
      return ALote.outros ? dao.GetOUTROSAll(req) : dao.GetITPUAll(req);
    }();
    if (lista.empty()) {
      logar({ALote.tagDados, kNaoLocalizado});
      encerrar(req, p, kProtocolError, kNaoLocalizado);
      return;
    }
    // Items run on the shared pool and save their steps as they end; the
    // steps are logged and pushed in list order.
    Corrida corrida(p);
    auto pool = poolLote();
    std::vector<std::future<Resultado>> pendentes;
    pendentes.reserve(lista.size());
    for (const auto& item : lista) {
      auto tarefa = std::make_shared<std::packaged_task<Resultado()>>(
          [&req, it = item.get(), &ALote, &corrida] { return cobrarItem(req, *it, ALote, corrida); });
      pendentes.push_back(tarefa->get_future());
      if (!pool->postWait([tarefa] { (*tarefa)(); }, "pixBatch")) (*tarefa)();
    }
    for (auto& f : pendentes) {
      try {
        const Resultado r = f.get();
        logar({"[TPixBB.qrCodeAll]", r.texto});
        if (r.salvo)
          TProtocolRequestController::PushProtocol(RequestRef(req), *r.salvo, TtypeProcesso::tpInfo,
                                                   TtypeMessage::tmPrivate, false);
        else
          logar({"Falha ao atualizar parcela: ", r.falhaAoSalvar});
      } catch (const std::exception& e) {
        logar({"Falha ao atualizar parcela: ", std::string(e.what())});
      }
    }
  } catch (const std::exception& e) {
    // The run itself failed (connection, settings, selection): its record
    // says so rather than "finalizado".
    logar({ALote.tagDados, std::string(e.what())});
    encerrar(req, p, kProtocolError, std::string(kLoteFalhou) + e.what());
    return;
  }
  encerrar(req, p, kProtocolDone, ALote.fim);
}

}  // namespace

void TPixBB::IptuAll(TRequestContent& req, TTblProtocoloRequisicoes& AProtocolo) { executarLote(req, AProtocolo, kIptu); }

void TPixBB::OutrosTxLixoAll(TRequestContent& req, TTblProtocoloRequisicoes& AProtocolo) {
  executarLote(req, AProtocolo, kOutros);
}

namespace {

// Batch runs under way, by year, kind and (kind 5) other-revenue code.
KeyedClaims<std::tuple<int32_t, int32_t, int32_t>>& lotesEmCurso() {
  static KeyedClaims<std::tuple<int32_t, int32_t, int32_t>> k;
  return k;
}

}  // namespace

void TPixBB::doQrCodeAll(web::Request& Req, web::Response& Res) {
  struct Execucao {
    std::unique_ptr<TRequestContent> req;
    std::unique_ptr<TTblProtocoloRequisicoes> protocolo;
    int32_t imposto = 0;
    std::shared_ptr<const void> vez;  // this run's place among the runs under way
  };
  auto ex = std::make_shared<Execucao>();
  try {
    validarRota(Req);
    const TRequestValue p(Req.params.begin(), Req.params.end());
    ex->imposto = pix_params::inteiro(p, "imposto");
    if (ex->imposto != 1 && ex->imposto != 5) {
      logar({"[TPixBB.qrCodeAll]", kLoteSemRotina});
      Res.sendJson(TReturnDefault::getReturn(false, "", kLoteSemRotina), 400);
      return;
    }
    ex->vez = lotesEmCurso().tryClaim({pix_params::inteiro(p, "ano"), ex->imposto,
                                       ex->imposto == 5 ? pix_params::inteiro(p, "tipoimposto") : 0});
    if (!ex->vez) {
      Res.sendJson(TReturnDefault::getReturn(false, "", kLoteEmAndamento), 429);
      return;
    }
    ex->req = copia(Req);
    ex->protocolo = TProtocolRequestController::initializeProtocol(Req);
  } catch (const std::exception& e) {
    logar({"[TPixBB.qrCodeAll]", std::string(e.what())});
    responderFalha(Req, Res, e, true);
    return;
  }
  Res.sendJson(TReturnDefault::getReturn(RequestRef(Req), true, ex->protocolo.get()), 200);
  auto job = TVars::AddThreadMonitor([ex] {
    if (ex->imposto == 1) IptuAll(*ex->req, *ex->protocolo);
    else OutrosTxLixoAll(*ex->req, *ex->protocolo);
    // The next run of the same year and kind may start as soon as this one ended.
    ex->vez.reset();
  });
  if (!WorkerPools::get("pixRuns", kRunWorkers)->post(std::move(job), "pixRuns"))
    encerrar(*ex->req, *ex->protocolo, kProtocolError, kLoteNaoIniciado);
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
