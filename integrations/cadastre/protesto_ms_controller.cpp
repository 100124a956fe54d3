/*
 * Turns the notary-protest HTTP requests into calls on TProTestoMSService or TProTestoMSDAO and
 * wraps what comes back in the return envelope. Registry binds the paths: pass-through routes are
 * built by rotaDoServico around a lambda that picks body members, while the "/base/" handlers make
 * a DAO on a connection taken from the request. The handlers do their work inside
 * executarProtesto, so a helper refuses a request by throwing and the status is chosen in one
 * place. Service answers go through resposta, which folds the service's status into 200 or 400.
 */
#include "integrations/cadastre/protesto_ms_controller.h"

#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>

#include "foundation/answers/return_envelope.h"
#include "foundation/database/connections.h"
#include "foundation/text/sql_literals.h"
#include "integrations/cadastre/protesto_ms_dao.h"
#include "integrations/cadastre/protesto_ms_service.h"
#include "platform/core/json_limits.h"
#include "platform/web/request.h"
#include "platform/web/response.h"
#include "server/horse.h"

namespace ov {
namespace {

constexpr const char* kSemBody = "Body invalido ou ausente.";
constexpr const char* kObrigatorios = "\"datCodigo\" e \"datAno\" sao obrigatorios.";
constexpr const char* kSemCredenciais = "\"usuario\" e \"senha\" sao obrigatorios.";

// The caller's own error (a body without what the route needs): answered
// 400, before anything is stored, read or sent.
struct PedidoInvalido : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The body as a JSON object; nothing for an empty body, text that is no
// JSON, or JSON that is no object.
std::optional<Json> corpo(const web::Request& Req) {
  // Trimming first makes a body of blanks count as empty instead of as broken JSON.
  const std::string_view text = TLibFunctions::TrimView(Req.body);
  if (text.empty()) return std::nullopt;
  Json j = parseJsonLimited(text);
  // Valid JSON such as [1] or 5 is dropped too, so the member lookups can rely on having an object
  // whenever the optional is filled.
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

// Reads a scalar member as text, so callers may send 7 or "7" for the same value; true becomes
// "true". A missing body, a missing member, null, an array and an object all give empty text, so
// the caller cannot tell these cases apart.
std::string textoDoCorpo(const std::optional<Json>& ABody, const char* ANome) {
  if (!ABody) return {};
  auto it = ABody->find(ANome);
  if (it == ABody->end() || it->is_null() || it->is_structured()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// Gives a pointer into ABody, not a copy, so the body must outlive its use. A missing body, a
// missing member or a member of the other kind gives nullptr.
const Json* membroDoCorpo(const std::optional<Json>& ABody, const char* ANome, bool AArray) {
  if (!ABody) return nullptr;
  auto it = ABody->find(ANome);
  if (it == ABody->end()) return nullptr;
  return (AArray ? it->is_array() : it->is_object()) ? &*it : nullptr;
}
const Json* listaDoCorpo(const std::optional<Json>& ABody, const char* ANome) {
  return membroDoCorpo(ABody, ANome, true);
}
const Json* objetoDoCorpo(const std::optional<Json>& ABody, const char* ANome) {
  return membroDoCorpo(ABody, ANome, false);
}

// A whole number read from text; the fallback for anything else.
int32_t inteiroOu(const std::string& AText, int32_t AFallback) {
  int64_t n = 0;
  // Parsing in 64 bits lets the range be checked before narrowing: 3000000000 parses, exceeds
  // 2147483647 and yields the fallback rather than a wrapped number.
  if (!TLibFunctions::TryParseInt64(AText, n) || n < std::numeric_limits<int32_t>::min() ||
      n > std::numeric_limits<int32_t>::max())
    return AFallback;
  return static_cast<int32_t>(n);
}
// A parameter that is absent and one that is no whole number both end in APadrao.
int32_t consultaInteiro(const web::Request& Req, const char* AChave, int32_t APadrao) {
  const auto v = Req.query.tryGet(AChave);
  return v ? inteiroOu(*v, APadrao) : APadrao;
}

void responderEnvelope(web::Response& Res, int AStatus, const Json& AEnvelope) { Res.sendJson(AEnvelope, AStatus); }

// The service's answer: 200/201 as success, any other status as a 400
// naming it.
void resposta(web::Response& Res, const TRecResponse& r, const char* APrefixoErro) {
  // The 201 is flattened to 200, and a 503 from the service reaches the caller as a 400 whose
  // message ends in 503. The service's content is passed on in both cases.
  if (r.StatusCode == 200 || r.StatusCode == 201)
    responderEnvelope(Res, 200, TReturnDefault::getReturn(true, r.Content, ""));
  else
    responderEnvelope(Res, 400,
                      TReturnDefault::getReturn(false, r.Content, APrefixoErro + std::to_string(r.StatusCode)));
}

// Runs a route's work; the caller's error answers 400, any other failure 500,
// each with its message.
void executarProtesto(web::Response& Res, const std::function<void()>& AWork) {
  // PedidoInvalido is itself a std::exception, so its handler has to stand first; in the other
  // order the caller's errors would be answered 500.
  try {
    AWork();
  } catch (const PedidoInvalido& e) {
    responderEnvelope(Res, 400, TReturnDefault::getReturn(false, "", e.what()));
  } catch (const std::exception& e) {
    responderEnvelope(Res, 500, TReturnDefault::getReturn(false, "", e.what()));
  }
}

using Operacao = std::function<TRecResponse(const std::optional<Json>& ABody, const std::string& AToken)>;

// A route that hands the body to one operation of the client.
web::Handler rotaDoServico(Operacao AOperacao) {
  // The operation is captured by value because the handler lives on after rotaDoServico returns.
  // The inner lambda may capture by reference, since executarProtesto runs it before returning.
  return [AOperacao](web::Request& Req, web::Response& Res) {
    executarProtesto(Res, [&] {
      // A missing body is not refused here: the operation still runs, with null lists or objects
      // and empty texts, and its answer decides the outcome.
      const std::optional<Json> body = corpo(Req);
      resposta(Res, AOperacao(body, textoDoCorpo(body, "token")), "CenprotMS HTTP ");
    });
  };
}

// The key of one debt row; what dividaDoCorpo returns has both numbers above zero.
struct Divida {
  int32_t codigo = 0;
  int32_t ano = 0;
};

// The debt a "/base/" body names; raises when there is none.
Divida dividaDoCorpo(const std::optional<Json>& ABody) {
  if (!ABody) throw PedidoInvalido(kSemBody);
  // Text that is no number becomes 0 and so falls under the same check as a missing member:
  // "datAno": "abc" is refused just like no "datAno" at all.
  const Divida d{inteiroOu(textoDoCorpo(ABody, "datCodigo"), 0), inteiroOu(textoDoCorpo(ABody, "datAno"), 0)};
  if (d.codigo <= 0 || d.ano <= 0) throw PedidoInvalido(kObrigatorios);
  return d;
}

// "/base/marcar-enviado" and "/base/marcar-baixado".
web::Handler rotaDeMarca(bool ABaixado) {
  return [ABaixado](web::Request& Req, web::Response& Res) {
    executarProtesto(Res, [&] {
      const std::optional<Json> body = corpo(Req);
      // The key is checked before the connection is requested, so a bad body ends in 400 without
      // touching the database.
      const Divida d = dividaDoCorpo(body);
      TProTestoMSDAO dao(TLibFunctionsDatabase::newConnection(Req));
      const std::string nrControle = textoDoCorpo(body, "nrControle");
      if (ABaixado)
        dao.marcarTituloBaixado(d.codigo, d.ano, nrControle);
      else
        dao.marcarTituloEnviado(d.codigo, d.ano, nrControle);
      responderEnvelope(Res, 200,
                        TReturnDefault::getReturn(
                            true, ABaixado ? "Titulo marcado como baixado." : "Titulo marcado como enviado.", ""));
    });
  };
}

void cedente(web::Request& Req, web::Response& Res) {
  executarProtesto(Res, [&] {
    TProTestoMSDAO dao(TLibFunctionsDatabase::newConnection(Req));
    // The creditor goes into the envelope as serialized JSON text; an empty optional means the
    // municipality table had no row.
    if (auto c = dao.getCedente())
      responderEnvelope(Res, 200, TReturnDefault::getReturn(true, c->dump(), ""));
    else
      responderEnvelope(Res, 404, TReturnDefault::getReturn(false, "", "KOV_PREFEITURA sem registros."));
  });
}

// The filter for debt groups, in the order the DAO methods take it.
struct Grupo {
  int32_t codigo, ano, contribuinte;
};
Grupo grupoDaConsulta(const web::Request& Req) {
  // In the DAO's filter 0 means no condition. A missing "gruano" becomes 9999, which is positive
  // and is therefore matched as a year; sending gruano=0 drops the year condition.
  return {consultaInteiro(Req, "grucodigo", 0), consultaInteiro(Req, "gruano", 9999),
          consultaInteiro(Req, "cobcodigo", 0)};
}

void titulosParaEnvio(web::Request& Req, web::Response& Res) {
  executarProtesto(Res, [&] {
    const Grupo g = grupoDaConsulta(Req);
    TProTestoMSDAO dao(TLibFunctionsDatabase::newConnection(Req));
    // No matching group is not an error here: the answer is 200 with an empty list.
    responderEnvelope(
        Res, 200, TReturnDefault::getReturn(true, dao.getTitulosParaEnvio(g.codigo, g.ano, g.contribuinte).dump(), ""));
  });
}

void enviarDaBase(web::Request& Req, web::Response& Res) {
  executarProtesto(Res, [&] {
    // The group comes from the query string although the route is a POST; the body is not read.
    const Grupo g = grupoDaConsulta(Req);
    TProTestoMSDAO dao(TLibFunctionsDatabase::newConnection(Req));
    const auto titulo = dao.getDadosEnvioTitulo(g.codigo, g.ano, g.contribuinte);
    // Thrown as a plain runtime_error, so a group that is not found answers 500, not 400 or 404.
    if (!titulo)
      throw std::runtime_error("Agrupamento " + std::to_string(g.codigo) + "/" + std::to_string(g.ano) +
                               " nao encontrado ou sem dados suficientes.");
    // The service takes a list of titles, so the single one is wrapped in an array, which stays
    // alive until the call returns.
    const Json titulos = Json::array({*titulo});
    resposta(Res, TProTestoMSService::EnviarTitulo(&titulos, ""), "CenprotMS HTTP ");
  });
}

void operacaoDaBase(web::Request& Req, web::Response& Res) {
  executarProtesto(Res, [&] {
    const std::optional<Json> body = corpo(Req);
    const Divida d = dividaDoCorpo(body);
    TProTestoMSDAO dao(TLibFunctionsDatabase::newConnection(Req));
    // "tipoBaixa" and "motivo" are optional here: when missing they go on as empty text.
    const auto itens =
        dao.getOperacaoTitulo(d.codigo, d.ano, textoDoCorpo(body, "tipoBaixa"), textoDoCorpo(body, "motivo"));
    if (!itens)
      throw std::runtime_error("Divida " + std::to_string(d.codigo) + "/" + std::to_string(d.ano) +
                               " nao encontrada.");
    resposta(Res, TProTestoMSService::OperacaoTitulo(&*itens, textoDoCorpo(body, "token")), "CenprotMS HTTP ");
  });
}

// A login member: a non-empty string, or the body is refused.
std::string credencial(const std::optional<Json>& ABody, const char* ANome) {
  // Dereferences the optional unchecked, so the caller must have refused a missing body before.
  auto it = ABody->find(ANome);
  // The order of the tests matters: get_ref throws on a value that is no string. Unlike
  // textoDoCorpo, a numeric password such as 1234 is refused, not converted.
  if (it == ABody->end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    throw PedidoInvalido(kSemCredenciais);
  return it->get<std::string>();
}

// The credentials are process-wide and every later operation logs in with
// them: a body that does not carry them is refused before Configure, so it
// cannot wipe the ones stored.
void autenticar(web::Request& Req, web::Response& Res) {
  executarProtesto(Res, [&] {
    const std::optional<Json> body = corpo(Req);
    if (!body) throw PedidoInvalido(kSemBody);
    // Both credentials are read before Configure runs, so a missing password cannot leave a
    // half-changed login; "apresentante" may be missing and is then empty.
    const std::string usuario = credencial(body, "usuario"), senha = credencial(body, "senha"),
                      apresentante = textoDoCorpo(body, "apresentante");
    TProTestoMSService::Configure(usuario, senha, apresentante);
    resposta(Res, TProTestoMSService::Autenticar(usuario, senha, apresentante), "Servico CenprotMS retornou HTTP ");
  });
}

}  // namespace

// The pass-through lambdas fix which member each operation reads and whether it must be a list or
// an object. A member of the wrong kind arrives at the service as a null pointer.
void TProTestoMSController::Registry() {
  using S = TProTestoMSService;
  auto group = Horse().group(getBasePath());
  group.post("/autenticar", &autenticar);
  group.post("/enviar-titulo", rotaDoServico([](const auto& b, const auto& t) {
               return S::EnviarTitulo(listaDoCorpo(b, "titulos"), t);
             }));
  group.post("/consultar-titulo", rotaDoServico([](const auto& b, const auto& t) {
               // Both flags travel as text, so a JSON true is handed over as "true".
               return S::ConsultarTitulo(listaDoCorpo(b, "titulos"), textoDoCorpo(b, "completa"),
                                         textoDoCorpo(b, "instrumento"), t);
             }));
  group.post("/operacao-titulo", rotaDoServico([](const auto& b, const auto& t) {
               return S::OperacaoTitulo(listaDoCorpo(b, "titulos"), t);
             }));
  group.post("/cadastrar-cedente", rotaDoServico([](const auto& b, const auto& t) {
               return S::CadastrarCedente(listaDoCorpo(b, "cedentes"), t);
             }));
  group.post("/consultar-arquivo", rotaDoServico([](const auto& b, const auto& t) {
               return S::ConsultarArquivo(listaDoCorpo(b, "arquivos"), t);
             }));
  group.post("/consultar-cedente", rotaDoServico([](const auto& b, const auto& t) {
               // A single object is expected here, unlike "/cadastrar-cedente", which reads the
               // list "cedentes".
               return S::ConsultarCedente(objetoDoCorpo(b, "cedente"), t);
             }));
  group.post("/movimento-diario", rotaDoServico([](const auto& b, const auto& t) {
               return S::MovimentoDiario(listaDoCorpo(b, "movimentos"), textoDoCorpo(b, "completa"), t);
             }));
  group.post("/consultar-apresentante", rotaDoServico([](const auto& b, const auto& t) {
               return S::ConsultarApresentante(objetoDoCorpo(b, "apresentante"), t);
             }));
  group.post("/calcular-baixa", rotaDoServico([](const auto& b, const auto& t) {
               return S::CalcularBaixa(listaDoCorpo(b, "titulos"), t);
             }));
  group.get("/base/cedente", &cedente);
  group.get("/base/titulos-para-envio", &titulosParaEnvio);
  group.post("/base/enviar-da-base", &enviarDaBase);
  group.post("/base/marcar-enviado", rotaDeMarca(false));
  group.post("/base/marcar-baixado", rotaDeMarca(true));
  group.post("/base/operacao-da-base", &operacaoDaBase);
}

}  // namespace ov
