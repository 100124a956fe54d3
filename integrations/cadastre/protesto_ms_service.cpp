/*
 * Turns JSON arguments into SOAP envelopes, posts them to the protest service and hands back the
 * raw answer, while keeping one login for the whole process. A call first settles its token (the
 * caller's, or GetToken, which may log in), then builds the envelope, then resolves the address
 * and sends, so a bad argument raises before that operation's own request goes out. The envelope
 * builders share small JSON readers and an element writer that appends in call order. Login state
 * sits behind one mutex and logins behind another; the login mutex is taken first, and the state
 * mutex is not held while a request is on the wire.
 */
#include "integrations/cadastre/protesto_ms_service.h"

#include <pugixml.hpp>

#include <cstdlib>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "foundation/peers/outside_peers.h"
#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "foundation/text/sql_literals.h"
#include "platform/core/concat.h"
#include "platform/net/outside_calls.h"

namespace ov {
namespace {

constexpr const char* kSoapEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
// Appended to a base whose trailing slashes were removed, so it must keep its leading slash.
constexpr const char* kServicePath = "/ieptb/services/ProtestoInterface";
constexpr const char* kServicoSemCredenciais =
    "[TProTestoMSService] Credenciais nao configuradas. Chame Configure() ou POST /autenticar antes de usar as "
    "demais operacoes.";

// ---------------------------------------------------------------- JSON members

std::runtime_error invalidCast() { return std::runtime_error("Invalid class typecast"); }

// Folds "no object", "absent" and "null" into nullptr, so lookups can be chained: reading
// "documento" from a missing "devedor" gives empty text instead of failing. The pointer refers
// into the caller's JSON and lives only as long as that does.
const Json* membroDe(const Json* AObjeto, const char* ANome) {
  if (!AObjeto || !AObjeto->is_object()) return nullptr;
  auto it = AObjeto->find(ANome);
  return it == AObjeto->end() || it->is_null() ? nullptr : &*it;
}

// A member as text: strings as they are, numbers and Booleans as their JSON
// text, anything else (absent, null, object, array) empty.
std::string textoDoObjeto(const Json* AObjeto, const char* ANome) {
  const Json* v = membroDe(AObjeto, ANome);
  if (!v || v->is_object() || v->is_array()) return {};
  // Numbers take their JSON form: 12.50 given as a number becomes "12.5", given as a string it
  // stays "12.50". Amounts that need fixed decimals must therefore arrive as strings.
  return v->is_string() ? v->get<std::string>() : v->dump();
}

// A member that must be an object (nullptr when absent or null).
const Json* objetoDe(const Json* AObjeto, const char* ANome) {
  const Json* v = membroDe(AObjeto, ANome);
  // A wrong kind raises instead of reading as absent, so a malformed argument stops the build
  // rather than producing an envelope that silently lacks a block.
  if (v && !v->is_object()) throw invalidCast();
  return v;
}

// A member that must be an array (nullptr when absent or null).
const Json* listaDe(const Json* AObjeto, const char* ANome) {
  const Json* v = membroDe(AObjeto, ANome);
  if (v && !v->is_array()) throw invalidCast();
  return v;
}

// Calls f for each object of an array argument, in order; other elements are
// skipped.
template <class F>
void cadaObjeto(const Json* AArray, F&& f) {
  // A null or non-array argument writes nothing; an operation built from it then carries just the
  // token and any fields outside the loop.
  if (!AArray || !AArray->is_array()) return;
  for (const Json& e : *AArray)
    if (e.is_object()) f(&e);
}

bool vazio(const std::string& v) { return TLibFunctions::TrimView(v).empty(); }

// ---------------------------------------------------------------- elements

// An element being written: required elements always, optional ones only
// with a non-blank value, defaulted ones with the default for a blank value.
// Values are text nodes, so the XML writer escapes them.
class No {
 public:
  // Holds a pugixml handle, not the element itself: copies write to the same element, and the
  // document in envelope must outlive them.
  explicit No(pugi::xml_node n) : n_(n) {}
  No filho(const char* ANome) { return No(n_.append_child(ANome)); }
  void req(const char* ANome, const std::string& AValor) {
    // The text node is added even for an empty value, so the element already has content and is
    // written open and closed.
    n_.append_child(ANome).append_child(pugi::node_pcdata).set_value(AValor.c_str());
  }
  void opt(const char* ANome, const std::string& AValor) {
    // Blankness is judged on the trimmed text, but the value is written untrimmed: "  " is left
    // out, " A " goes out with its spaces.
    if (!vazio(AValor)) req(ANome, AValor);
  }
  void def(const char* ANome, const std::string& AValor, const char* APadrao) {
    req(ANome, vazio(AValor) ? std::string(APadrao) : AValor);
  }
  // Each name as a required element from the object's members.
  void reqs(const Json* AObjeto, std::initializer_list<const char*> ANomes) {
    // List order is element order, since children are only appended. With a null object each name
    // still gives an empty element, so the block keeps its full shape.
    for (const char* n : ANomes) req(n, textoDoObjeto(AObjeto, n));
  }
  void opts(const Json* AObjeto, std::initializer_list<const char*> ANomes) {
    for (const char* n : ANomes) opt(n, textoDoObjeto(AObjeto, n));
  }

 private:
  pugi::xml_node n_;
};

// Reads a setting that must be present: blank text raises with the setting's name, and surrounding
// spaces are cut so that they cannot end up in a URL or namespace.
std::string setting(const char* AName) {
  std::string v = Settings::get(AName, "");
  if (vazio(v)) throw std::runtime_error(std::string(AName) + " não configurado");
  return std::string(TLibFunctions::TrimView(v));
}

// The envelope around one operation; `corpo` writes the operation's children.
template <class F>
std::string envelope(const char* AOperacao, F&& corpo) {
  // Read before anything is built, so a missing namespace stops the operation at once. It is bound
  // to "ser" below, the prefix of the operation element.
  const std::string ns = setting("ProtestoNamespace");
  pugi::xml_document doc;
  pugi::xml_node env = doc.append_child("soapenv:Envelope");
  env.append_attribute("xmlns:soapenv") = kSoapEnvelopeNs;
  env.append_attribute("xmlns:ser") = ns.c_str();
  env.append_child("soapenv:Header");
  pugi::xml_node op = env.append_child("soapenv:Body").append_child(concat("ser:", AOperacao).c_str());
  No no(op);
  corpo(no);
  // Inside the operation an element without content is written open and
  // closed ("<cedente></cedente>"), as the service expects.
  struct Fechar : pugi::xml_tree_walker {
    bool for_each(pugi::xml_node& n) override {
      // Covers containers such as an empty "planilha", which would otherwise be written as a
      // self-closing tag. The added text node is visited next and ignored because it is not an
      // element. The walk starts at the operation's children, so the SOAP header outside it keeps
      // its self-closing form.
      if (n.type() == pugi::node_element && !n.first_child()) n.append_child(pugi::node_pcdata);
      return true;
    }
  } fechar;
  op.traverse(fechar);
  std::ostringstream out;
  // Raw format adds no indentation or line breaks between elements. The XML declaration is left
  // out; the charset is announced by the Content-Type that enviar sets, so the encoding here and
  // that header must stay in step.
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

// The token as the operation's first element.
template <class F>
std::string operacao(const char* AOperacao, const std::string& AToken, F&& corpo) {
  // The lambda captures by reference, which holds because envelope runs it before returning.
  return envelope(AOperacao, [&](No& op) {
    op.req("token", AToken);
    corpo(op);
  });
}

// Shared by creditor, drawer and debtor of a title. Here "endereco" is plain text beside "cep" and
// "uf"; a nested address object, as CadastrarCedente takes it, would come out as an empty element.
void enderecoCompleto(No& n, const Json* o) {
  n.reqs(o, {"nome", "documentoTipo", "documento", "endereco", "numero"});
  n.opt("complemento", textoDoObjeto(o, "complemento"));
  n.reqs(o, {"cep", "bairro", "municipio", "uf"});
}

// Writes the debt of a title to send. The calls follow the element order of the message, so a new
// field has to be inserted at its place, not simply added at the end.
void divida(No& d, const Json* o) {
  d.reqs(o, {"especie", "numero", "nossoNumero", "valor", "saldo"});
  d.opt("tipoEndosso", textoDoObjeto(o, "tipoEndosso"));
  d.def("aceite", textoDoObjeto(o, "aceite"), "N");
  d.def("finsFalimentares", textoDoObjeto(o, "finsFalimentares"), "N");
  d.reqs(o, {"declaracaoPortador", "emissao", "vencimento"});
  // Each object of the "documentos" list becomes its own "documento" element directly under the
  // debt, with no wrapper: a CDA and a DAM give two siblings.
  cadaObjeto(listaDe(o, "documentos"), [&](const Json* doc) {
    d.filho("documento").reqs(doc, {"extensao", "documentoBase64"});
  });
  // Written whenever the member is an object, even an empty one; each entry of "calculos" then
  // repeats as a "calculo" element after the totals.
  if (const Json* planilha = objetoDe(o, "planilha")) {
    No p = d.filho("planilha");
    p.opts(planilha, {"juros", "multa", "mora"});
    cadaObjeto(listaDe(planilha, "calculos"), [&](const Json* c) {
      No calculo = p.filho("calculo");
      calculo.reqs(c, {"parcela", "vencimento", "valor", "saldo"});
      calculo.opts(c, {"juros", "multa", "mora"});
    });
  }
  d.opts(o, {"pracaManual", "anotacao"});
}

// ---------------------------------------------------------------- login state

struct Estado {
  // Guards all the other fields. It is not recursive, so code that holds it must not call a
  // service method that locks it again.
  std::mutex mutex;
  TCenprotCredenciais credenciais;
  std::string token;
  std::chrono::system_clock::time_point quando{};
  // Called while the mutex is held, so a replacement clock must not call back into the service.
  TProTestoMSService::Clock clock;
};

Estado& estado() {
  // Built on first use, and the language makes that first use thread-safe.
  static Estado e;
  return e;
}

// One login at a time.
std::mutex& travaLogin() {
  // Separate from the state mutex so that IsTokenValido, Credenciais and callers with a valid
  // token need not wait for a login's network call.
  static std::mutex m;
  return m;
}

std::chrono::system_clock::time_point agora(Estado& e) {
  // Called with e.mutex held.
  return e.clock ? e.clock() : std::chrono::system_clock::now();
}

// The caller holds e.mutex. An empty token is stale whatever its time.
bool validoTravado(Estado& e) {
  if (e.token.empty()) return false;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(agora(e) - e.quando).count();
  // Integer division counts full hours: 3:59:59.999 is 14399999 ms, which gives 3 and is still
  // valid, while 4:00:00.000 gives 4 and is stale. The absolute value handles a clock set back:
  // one hour back still counts as valid, five hours back forces a new login.
  return std::llabs(ms) / 3600000 < 4;
}

// Resolves the service URL anew for each request, so a change of Ambiente takes effect on the next
// call. Ambiente 0 selects production, any other value the test address; errors name the setting
// that was chosen.
std::string endereco() {
  const bool producao = ServerConfig().Ambiente.load() == 0;
  std::string base = setting(producao ? "ProtestoAddress" : "ProtestoTestAddress");
  if (!OutsidePeer::namesHost(base))
    throw std::runtime_error(std::string(producao ? "ProtestoAddress" : "ProtestoTestAddress") + " não configurado");
  // Passwords and tokens travel in the body, so plain http is refused. The test is a
  // case-sensitive prefix match on the trimmed setting.
  if (base.rfind("https://", 0) != 0)
    throw std::runtime_error(std::string(producao ? "ProtestoAddress" : "ProtestoTestAddress") +
                             " deve ser um endereço https://");
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + kServicePath;
}

// SOAP 1.1 over HTTP: a POST of the envelope as text/xml. The operation is
// named by the body's element alone; no SOAPAction header goes with it.
TRecResponse enviar(const std::string& AEnvelope) {
  TRecSendRequest params;
  params.TipoRequisicao = TTipoRequisicao::trPost;
  params.BaseURL = endereco();
  params.TerminarComBarra = false;
  params.Body = AEnvelope;
  params.ContentType = "text/xml; charset=utf-8";
  return TLibFunctions::sendRequest(params, true);
}

bool sucesso(int32_t AStatus) { return AStatus == 200 || AStatus == 201; }

// A place among the calls to the service while a login runs or is waited
// for: one login at a time, so its waiters wait on the service too. Nothing
// when the address is refused (the call itself says why).
net::OutsideCalls::Place lugarNoServico() {
  std::string base;
  try {
    base = endereco();
  } catch (const std::exception&) {
    // An empty place lets the caller carry on; when it reaches enviar, endereco runs again and
    // raises the error there.
    return {};
  }
  return net::enterOutsideCall(base);
}

// The login itself; the caller holds the login lock.
TRecResponse autenticarTravado(const std::string& AUsuario, const std::string& ASenha,
                               const std::string& AApresentante) {
  // Sent before the state mutex is taken, so a slow service does not block readers of the state.
  // If building or sending raises, the earlier token and credentials remain.
  TRecResponse r = enviar(TProTestoMSEnvelope::Autenticar(AUsuario, ASenha, AApresentante));
  Estado& e = estado();
  std::lock_guard lock(e.mutex);
  if (sucesso(r.StatusCode)) {
    e.token = TProTestoMSEnvelope::TokenDaResposta(r.Content);
    // The age counts from the arrival of the answer, not from when the request was sent.
    e.quando = agora(e);
    // Stored only after success, so a failed attempt with other credentials leaves the earlier
    // ones for the next automatic login. The token, however, is dropped by that failure.
    e.credenciais = TCenprotCredenciais{AUsuario, ASenha, AApresentante};
  } else {
    e.token.clear();
    e.quando = {};
  }
  return r;
}

// The caller's token, or the client's own.
std::string tokenPara(const std::string& AToken) {
  // A caller's token goes through without an age check and never touches the shared state; an
  // empty one may trigger a login here.
  return AToken.empty() ? TProTestoMSService::GetToken() : AToken;
}

}  // namespace

// ---------------------------------------------------------------- envelopes

namespace TProTestoMSEnvelope {

std::string Autenticar(const std::string& AUsuario, const std::string& ASenha, const std::string& AApresentante) {
  return envelope("Autenticar", [&](No& op) {
    No c = op.filho("credenciais");
    c.req("usuario", AUsuario);
    c.req("senha", ASenha);
    // A blank "apresentante" leaves the element out, whereas user and password are written even
    // when empty.
    c.opt("apresentante", AApresentante);
  });
}

std::string EnviarTitulo(const Json* ATitulos, const std::string& AToken) {
  return operacao("EnviarTitulo", AToken, [&](No& op) {
    cadaObjeto(ATitulos, [&](const Json* t) {
      No titulo = op.filho("titulo");
      titulo.def("alteracao", textoDoObjeto(t, "alteracao"), "N");
      // Creditor, drawer and debt are each left out when absent, but raise when present as
      // something other than an object.
      if (const Json* cedente = objetoDe(t, "cedente")) {
        No c = titulo.filho("cedente");
        c.opt("codigo", textoDoObjeto(cedente, "codigo"));
        enderecoCompleto(c, cedente);
      }
      if (const Json* sacador = objetoDe(t, "sacador")) {
        No s = titulo.filho("sacador");
        enderecoCompleto(s, sacador);
        s.opts(sacador, {"empresa", "filial"});
      }
      auto devedor = [&](const Json* d) {
        No n = titulo.filho("devedor");
        enderecoCompleto(n, d);
        n.opts(d, {"principal", "fone", "email"});
      };
      // Accepts a list or a single object: [d1, d2] writes two "devedor" elements, d1 alone writes
      // one. It reads through membroDe because objetoDe would reject the list; a value of another
      // kind is ignored.
      if (const Json* devedores = membroDe(t, "devedor")) {
        if (devedores->is_array())
          cadaObjeto(devedores, devedor);
        else if (devedores->is_object())
          devedor(devedores);
      }
      if (const Json* d = objetoDe(t, "divida")) {
        No n = titulo.filho("divida");
        divida(n, d);
      }
    });
  });
}

std::string ConsultarTitulo(const Json* ATitulos, const std::string& ACompleta, const std::string& AInstrumento,
                            const std::string& AToken) {
  return operacao("ConsultarTitulo", AToken, [&](No& op) {
    op.def("completa", ACompleta, "N");
    op.opt("instrumento", AInstrumento);
    cadaObjeto(ATitulos, [&](const Json* t) {
      No titulo = op.filho("titulo");
      // The debtor and debt blocks are written even when the title lacks them, with empty required
      // fields. "especie" is handled apart from the list to keep its place between "nossoNumero"
      // and "vencimento".
      titulo.filho("devedor").req("documento", textoDoObjeto(objetoDe(t, "devedor"), "documento"));
      const Json* d = objetoDe(t, "divida");
      No n = titulo.filho("divida");
      n.reqs(d, {"numero", "nossoNumero"});
      n.opt("especie", textoDoObjeto(d, "especie"));
      n.req("vencimento", textoDoObjeto(d, "vencimento"));
      n.opts(d, {"emissao", "praca"});
    });
  });
}

std::string OperacaoTitulo(const Json* ATitulos, const std::string& AToken) {
  return operacao("OperacaoTitulo", AToken, [&](No& op) {
    cadaObjeto(ATitulos, [&](const Json* t) {
      No titulo = op.filho("titulo");
      titulo.reqs(t, {"autoriza", "operacao"});
      titulo.filho("devedor").req("documento", textoDoObjeto(objetoDe(t, "devedor"), "documento"));
      const Json* d = objetoDe(t, "divida");
      No n = titulo.filho("divida");
      n.reqs(d, {"numero", "nossoNumero"});
      // Here the debt takes one "documento" object, unlike the "documentos" list of EnviarTitulo,
      // and it must come before "vencimento".
      if (const Json* documento = objetoDe(d, "documento"))
        n.filho("documento").reqs(documento, {"extensao", "documentoBase64"});
      n.reqs(d, {"vencimento", "especie"});
    });
  });
}

std::string CadastrarCedente(const Json* ACedentes, const std::string& AToken) {
  return operacao("CadastrarCedente", AToken, [&](No& op) {
    cadaObjeto(ACedentes, [&](const Json* c) {
      No cedente = op.filho("cedente");
      // A blank "operacao" on the creditor means "INCLUIR". The "operacao" inside "dadosBancario"
      // is a different field, optional and without a default.
      cedente.def("operacao", textoDoObjeto(c, "operacao"), "INCLUIR");
      cedente.req("nome", textoDoObjeto(c, "nome"));
      cedente.opts(c, {"codigo", "email", "telefone"});
      cedente.reqs(c, {"documentoTipo", "documento"});
      // The address is read from a nested object, the shape getCedente gives. If it is missing,
      // the element is still written with its required children empty.
      const Json* e = objetoDe(c, "endereco");
      No endereco = cedente.filho("endereco");
      endereco.req("endereco", textoDoObjeto(e, "endereco"));
      endereco.opt("complemento", textoDoObjeto(e, "complemento"));
      endereco.reqs(e, {"cep", "bairro", "municipio", "uf"});
      cadaObjeto(listaDe(c, "dadosBancario"), [&](const Json* b) {
        No banco = cedente.filho("dadosBancario");
        banco.reqs(b, {"banco", "agencia", "conta"});
        banco.opt("operacao", textoDoObjeto(b, "operacao"));
      });
    });
  });
}

std::string ConsultarArquivo(const Json* AArquivos, const std::string& AToken) {
  return operacao("ConsultarArquivo", AToken, [&](No& op) {
    cadaObjeto(AArquivos, [&](const Json* a) { op.filho("arquivo").reqs(a, {"tipoArquivo", "dataArquivo"}); });
  });
}

std::string ConsultarCedente(const Json* ACedente, const std::string& AToken) {
  return operacao("ConsultarCedente", AToken, [&](No& op) {
    // All filters are optional, so a null argument or one with only blank members gives
    // "<cedente></cedente>".
    op.filho("cedente").opts(ACedente, {"nome", "codigo", "documento", "uf", "municipio", "ativo"});
  });
}

std::string MovimentoDiario(const Json* AMovimentos, const std::string& ACompleta, const std::string& AToken) {
  return operacao("MovimentoDiario", AToken, [&](No& op) {
    op.def("completa", ACompleta, "N");
    cadaObjeto(AMovimentos, [&](const Json* m) {
      No movimento = op.filho("movimento");
      movimento.req("data", textoDoObjeto(m, "data"));
      // A single text instead of a list raises "Invalid class typecast"; an absent list writes no
      // status.
      if (const Json* status = listaDe(m, "status"))
        for (const Json& s : *status) {
          if (s.is_null()) continue;
          // Each non-null entry repeats the element: ["1", null, 2] writes "1" and "2". A nested
          // object or array gives an empty element.
          movimento.req("status", s.is_string() ? s.get<std::string>() : s.is_structured() ? std::string() : s.dump());
        }
    });
  });
}

std::string ConsultarApresentante(const Json* AApresentante, const std::string& AToken) {
  return operacao("ConsultarApresentante", AToken, [&](No& op) {
    // Same form as the creditor query: only filled filters are written, and the element stays even
    // when there are none.
    op.filho("apresentante").opts(AApresentante, {"nome", "codigo", "documento", "uf", "municipio", "ativo"});
  });
}

std::string CalcularBaixa(const Json* ATitulos, const std::string& AToken) {
  return operacao("CalcularBaixa", AToken, [&](No& op) {
    cadaObjeto(ATitulos, [&](const Json* t) {
      No titulo = op.filho("titulo");
      titulo.req("tipoBaixa", textoDoObjeto(t, "tipoBaixa"));
      titulo.def("simulado", textoDoObjeto(t, "simulado"), "N");
      const Json* dev = objetoDe(t, "devedor");
      No devedor = titulo.filho("devedor");
      devedor.req("documento", textoDoObjeto(dev, "documento"));
      // The debtor's address lies flat here and is optional, since only "documento" is required
      // for the calculation.
      devedor.opts(dev, {"nome", "endereco", "cep", "bairro", "municipio", "uf"});
      const Json* d = objetoDe(t, "divida");
      No n = titulo.filho("divida");
      n.reqs(d, {"numero", "nossoNumero", "especie", "emissao", "vencimento"});
      n.opts(d, {"praca", "valor", "saldo"});
      // The block is optional as a whole, but once the object is present "protocolo" is written
      // even if empty.
      if (const Json* cartorio = objetoDe(t, "cartorio")) {
        No c = titulo.filho("cartorio");
        c.req("protocolo", textoDoObjeto(cartorio, "protocolo"));
        c.opts(cartorio, {"dataProtocolo", "uf", "municipio", "codigo"});
      }
    });
  });
}

std::string TokenDaResposta(const std::string& AResposta) {
  // No document type declarations: nothing of the answer defines entities.
  if (AResposta.find("<!DOCTYPE") != std::string::npos || AResposta.find("<!doctype") != std::string::npos)
    return {};
  pugi::xml_document doc;
  if (!doc.load_buffer(AResposta.data(), AResposta.size(), pugi::parse_default)) return {};
  // The name is compared with its prefix included, so "ser:token" does not match "token". The
  // search goes through the whole document, so the depth of the element does not matter.
  const pugi::xml_node token =
      doc.find_node([](const pugi::xml_node& n) { return n.type() == pugi::node_element && std::string_view(n.name()) == "token"; });
  return token ? token.text().get() : std::string();
}

}  // namespace TProTestoMSEnvelope

// ---------------------------------------------------------------- service

void TProTestoMSService::Configure(const std::string& AUsuario, const std::string& ASenha,
                                   const std::string& AApresentante) {
  Estado& e = estado();
  std::lock_guard lock(e.mutex);
  e.credenciais = TCenprotCredenciais{AUsuario, ASenha, AApresentante};
  // Dropped because it belongs to the previous credentials; the next operation without its own
  // token logs in with the new ones.
  e.token.clear();
  e.quando = {};
}

bool TProTestoMSService::IsTokenValido() {
  Estado& e = estado();
  std::lock_guard lock(e.mutex);
  return validoTravado(e);
}

std::string TProTestoMSService::GetToken() {
  Estado& e = estado();
  {
    std::lock_guard lock(e.mutex);
    // Usual path: a valid token is copied out under the lock without touching the login mutex. The
    // block ends here so that the state mutex is free during the wait for a login.
    if (validoTravado(e)) return e.token;
  }
  // Taken before the login mutex, so that waiting callers are counted too. Being declared first,
  // it is released after that mutex.
  const net::OutsideCalls::Place lugar = lugarNoServico();
  std::lock_guard login(travaLogin());
  TCenprotCredenciais credenciais;
  {
    // A login that ran while this caller waited may have renewed the token.
    std::lock_guard lock(e.mutex);
    // Without this second check, callers queued behind a login would each log in again in turn.
    if (validoTravado(e)) return e.token;
    // Copied so that the login can run without the state mutex, even if Configure replaces the
    // credentials meanwhile.
    credenciais = e.credenciais;
  }
  if (credenciais.usuario.empty()) throw std::runtime_error(kServicoSemCredenciais);
  const TRecResponse r = autenticarTravado(credenciais.usuario, credenciais.senha, credenciais.apresentante);
  // Callers here need a token, so a refused login becomes an exception carrying the status and the
  // answer, while Autenticar returns the same answer to its caller.
  if (!sucesso(r.StatusCode))
    throw std::runtime_error("[TProTestoMSService] Falha ao (re)autenticar: HTTP " + std::to_string(r.StatusCode) +
                             " \xE2\x80\x93 " + r.Content);
  // Locked again because autenticarTravado released the state mutex on return.
  std::lock_guard lock(e.mutex);
  return e.token;
}

TRecResponse TProTestoMSService::Autenticar(const std::string& AUsuario, const std::string& ASenha,
                                            const std::string& AApresentante) {
  const net::OutsideCalls::Place lugar = lugarNoServico();
  std::lock_guard login(travaLogin());
  // Logs in even when the current token is still valid, and waits its turn behind a login already
  // running.
  return autenticarTravado(AUsuario, ASenha, AApresentante);
}

TRecResponse TProTestoMSService::EnviarTitulo(const Json* ATitulos, const std::string& AToken) {
  // The token is settled first, so this may send two requests: a login, then the operation. The
  // answer comes back whatever its status and does not change the login state; the other
  // operations below work the same way.
  return enviar(TProTestoMSEnvelope::EnviarTitulo(ATitulos, tokenPara(AToken)));
}

TRecResponse TProTestoMSService::ConsultarTitulo(const Json* ATitulos, const std::string& ACompleta,
                                                 const std::string& AInstrumento, const std::string& AToken) {
  return enviar(TProTestoMSEnvelope::ConsultarTitulo(ATitulos, ACompleta, AInstrumento, tokenPara(AToken)));
}

TRecResponse TProTestoMSService::OperacaoTitulo(const Json* ATitulos, const std::string& AToken) {
  return enviar(TProTestoMSEnvelope::OperacaoTitulo(ATitulos, tokenPara(AToken)));
}

TRecResponse TProTestoMSService::CadastrarCedente(const Json* ACedentes, const std::string& AToken) {
  return enviar(TProTestoMSEnvelope::CadastrarCedente(ACedentes, tokenPara(AToken)));
}

TRecResponse TProTestoMSService::ConsultarArquivo(const Json* AArquivos, const std::string& AToken) {
  return enviar(TProTestoMSEnvelope::ConsultarArquivo(AArquivos, tokenPara(AToken)));
}

TRecResponse TProTestoMSService::ConsultarCedente(const Json* ACedente, const std::string& AToken) {
  return enviar(TProTestoMSEnvelope::ConsultarCedente(ACedente, tokenPara(AToken)));
}

TRecResponse TProTestoMSService::MovimentoDiario(const Json* AMovimentos, const std::string& ACompleta,
                                                 const std::string& AToken) {
  return enviar(TProTestoMSEnvelope::MovimentoDiario(AMovimentos, ACompleta, tokenPara(AToken)));
}

TRecResponse TProTestoMSService::ConsultarApresentante(const Json* AApresentante, const std::string& AToken) {
  return enviar(TProTestoMSEnvelope::ConsultarApresentante(AApresentante, tokenPara(AToken)));
}

TRecResponse TProTestoMSService::CalcularBaixa(const Json* ATitulos, const std::string& AToken) {
  return enviar(TProTestoMSEnvelope::CalcularBaixa(ATitulos, tokenPara(AToken)));
}

void TProTestoMSService::setClock(Clock AClock) {
  Estado& e = estado();
  std::lock_guard lock(e.mutex);
  // Replaced under the mutex because agora reads it there. The stored login time is kept, so a
  // token's age is at once measured against the new clock.
  e.clock = std::move(AClock);
}

TCenprotCredenciais TProTestoMSService::Credenciais() {
  Estado& e = estado();
  std::lock_guard lock(e.mutex);
  // Returns a copy made under the lock, so later logins do not change what the caller holds.
  return e.credenciais;
}

}  // namespace ov
