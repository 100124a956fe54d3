// The contracts of the outside services: one request per route as the
// service takes it passes, and each way of breaking it (another method, a
// required header or query name dropped, another content type, a body of
// another shape) is refused as the service would refuse it, with the breach
// named.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "platform/net/http_client.h"
#include "platform/web/url_codec.h"
#include "tests/support/contracts.h"
#include "tests/support/fake_peer.h"

using namespace ov;
using namespace ov::test;

namespace {

// A request as plain data, so that a test can copy it and break one thing. The contract is not
// owned, and it is compared by address when samples are matched to services. The target holds the
// path and the query, still percent-encoded.
struct Sample {
  const ServiceContract* contract;
  std::string method;
  std::string target;
  HeaderList headers;
  std::string body;
};

// Turns a sample into what a peer would have recorded, without any network. "/a?b=1" gives the
// path "/a" and the query "b=1", without the "?"; a target with no "?" is all path and leaves the
// query empty.
RecordedRequest requestOf(const Sample& s) {
  RecordedRequest r;
  r.method = s.method;
  r.target = s.target;
  const auto q = s.target.find('?');
  r.path = s.target.substr(0, q);
  if (q != std::string::npos) r.query = s.target.substr(q + 1);
  r.headers = s.headers;
  r.body = s.body;
  return r;
}

// Wraps the content in a SOAP 1.1 envelope as the child of one operation element. The content goes
// in unescaped, so it must be well-formed XML already.
std::string soap(const std::string& operation, const std::string& content) {
  return "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:ser=\"urn:s\">"
         "<soapenv:Header/><soapenv:Body><ser:" +
         operation + ">" + content + "</ser:" + operation + "></soapenv:Body></soapenv:Envelope>";
}

// One request per route of every service, as the service takes it.
std::vector<Sample> samples() {
  namespace c = contracts;
  const HeaderList json{{"Content-Type", "application/json"}};
  const HeaderList form{{"Content-Type", "application/x-www-form-urlencoded"}};
  const HeaderList xml{{"Content-Type", "text/xml; charset=utf-8"}};
  // Takes the first list by value, so the shared lists stay unchanged. Nothing is merged: a name
  // present in both lists would appear twice.
  auto with = [](HeaderList a, const HeaderList& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const HeaderList key{{"AUTH_TOKEN", "K1"}};
  const HeaderList bearer{{"Authorization", "Bearer T1"}};
  const HeaderList basic{{"Authorization", "Basic dTpw"}};
  const HeaderList context{{"Authorization", "Bearer T1"}, {"exercicio", "2024"}, {"competencia", "5"}, {"entidade", "1"}};
  const std::string charge = R"({"numeroConvenio":1,"codigoGuiaRecebimento":"G1","valorOriginalSolicitacao":"1.00"})";
  // Two members without braces, to be completed by each row. The row for /informaRecebimento
  // becomes {"accessKeyId": "K", "secretAccessKey": "S", "identificador":["1"]}.
  const std::string pairs = R"("accessKeyId": "K", "secretAccessKey": "S")";

  // Each row must keep its contract exactly, because the breach test changes one thing at a time
  // and expects the refusal to name just that. A row therefore carries every header and query name
  // its route requires, with header names spelled as the contract spells them. A new route needs a
  // row too, or the test that looks for a sample of every route fails.
  std::vector<Sample> out{
      {&c::reportingService(), "POST", "/autenticacao/login?codigoUg=10", {{"codigoAcesso", "1"}, {"senha", "2"}}, ""},
      {&c::reportingService(), "GET", "/servicosGerais/assunto/7/campos/", key, ""},
      {&c::reportingService(), "POST", "/servicosGerais/cancelarEnvioParcial?chavePacote=P", key, ""},
      {&c::reportingService(), "POST", "/servicosGerais/cancelarPorCodigoRegistroInformacao?identificadorUnidadeGestora=10",
       with(key, json), R"({"codigoRegistro":"R","justificativa":"j"})"},
      {&c::reportingService(), "GET", "/servicosGerais/consultarPorCodigoRegistroInformacao?codigoRegistroInformacao=R",
       key, ""},
      {&c::reportingService(), "GET",
       "/servicosGerais/consultarPorCodigoRegistroInformacaoGeral?codigoRegistroInformacao=R", key, ""},
      {&c::reportingService(), "GET", "/servicosGerais/consultarPorData?dataFim=2&dataInicio=1", key, ""},
      {&c::reportingService(), "GET", "/v2/tributario/iniciarEnvio?anoMes=202405&cancelamentoAutomatico=NAO", key, ""},
      {&c::reportingService(), "POST", "/v2/tributario/enviarParcialLote?chavePacote=P", with(key, json),
       R"({"cadastrosContribuintes":[{}]})"},
      {&c::reportingService(), "POST", "/v2/tributario/finalizarEnvio", with(key, json), R"({"chavePacote":"P"})"},
      {&c::reportingService(), "GET", "/v2/tributario/consultarPorNumeroLote/7", key, ""},
      {&c::pixBank(), "POST", "/oauth/token", with(basic, form),
       "grant_type=client_credentials&scope=pix.arrecadacao-requisicao%20pix.arrecadacao-info"},
      {&c::pixBank(), "GET",
       "/pix-bb/v1/arrecadacao-qrcodes?gw-dev-app-key=k&numeroConvenio=1&codigoGuiaRecebimento=G1", bearer, ""},
      {&c::pixBank(), "POST", "/pix-bb/v1/arrecadacao-qrcodes?gw-dev-app-key=k", with(bearer, json), charge},
      {&c::pixBank(), "PUT", "/pix-bb/v1/arrecadacao-qrcodes/TX1?gw-dev-app-key=k", with(bearer, json), charge},
      {&c::pixBank(), "GET", "/pix-bb/v1/arrecadacao-qrcodes/TX1?gw-dev-app-key=k&numeroConvenio=1", bearer, ""},
      {&c::peopleRegistry(), "GET", "/api/v1/fornecedores?q=a&limit=20", bearer, ""},
      {&c::peopleRegistry(), "POST", "/api/v1/fornecedores", with(bearer, json), R"({"document":"1"})"},
      {&c::peopleRegistry(), "GET", "/api/v1/fornecedores/1", bearer, ""},
      {&c::peopleRegistry(), "PATCH", "/api/v1/fornecedores/1", with(bearer, json), R"({"document":"1"})"},
      {&c::sanctionsService(), "GET", "/api/fornecedor/5002704/all?status=todas", with(bearer, {{"X-API-Key", "k"}}),
       ""},
      {&c::sanctionsService(), "GET", "/api/fornecedor/5002704/all/1?status=todas&data_inicial=a&data_final=b",
       with(bearer, {{"X-API-Key", "k"}}), ""},
      {&c::federalRegistry(), "POST", "/prr-sinter/v1/keycloak/oidc/token", form,
       "grant_type=client_credentials&client_id=c&client_secret=s%26"},
      {&c::federalRegistry(), "POST", "/prr-sinter/api/v1/5002704/ui", with(bearer, json), "{}"},
      {&c::federalRegistry(), "PUT", "/prr-sinter/api/v1/5002704/ui/desativacao", with(bearer, json), "{}"},
      {&c::federalRegistry(), "PUT", "/prr-sinter/api/v1/5002704/ui/CIB1", with(bearer, json), "{}"},
      {&c::federalRegistry(), "GET", "/prr-sinter/api/v1/ui/CIB1", bearer, ""},
      {&c::federalRegistry(), "GET", "/prr-sinter/api/v1/5002704/ui/123", bearer, ""},
      {&c::notaryProtest(), "POST", "/ieptb/services/ProtestoInterface", xml,
       soap("Autenticar", "<credenciais><usuario>u</usuario><senha>s</senha></credenciais>")},
      {&c::commercialRegistry(), "POST", "/recuperaEstabelecimentos", json,
       "{" + pairs + R"(, "maximoRegistros":50, "versao": "2.21"})"},
      {&c::commercialRegistry(), "POST", "/recuperaEstabelecimentoPorIdentificador", json,
       "{" + pairs + R"(, "identificador": 9, "versao": "2.21"})"},
      {&c::commercialRegistry(), "POST", "/informaRecebimento", json, "{" + pairs + R"(, "identificador":["1"]})"},
      {&c::commercialRegistry(), "POST", "/reenviaEstabelecimento", json, "{" + pairs + R"(, "identificador":["1"]})"},
      {&c::centralServer(), "GET", "/datasnap/rest/TWqServer/ConsultaSql/json/IFNFTEVDVC/+/=", basic, ""},
      {&c::centralServer(), "GET", "/datasnap/rest/TWqClienteServer/checkStatus", basic, ""},
      {&c::centralServer(), "GET", "/datasnap/rest/TWqClienteServer/getCodigoEntidade/", basic, ""},
      {&c::centralServer(), "GET", "/datasnap/rest/TWqClienteServer/Md5Arquivo/YQ==/", basic, ""},
      {&c::centralServer(), "GET", "/datasnap/rest/TWqClienteServer/PropertsFile/YQ==/", basic, ""},
      {&c::centralServer(), "GET", "/datasnap/rest/TWqClienteServer/GetFile/1/YQ==/", basic, ""},
      {&c::centralServer(), "GET", "/datasnap/rest/TWqClienteServer/GetDadosSource/YQ==/", basic, ""},
      {&c::centralServer(), "GET", "/datasnap/rest/TWqClienteServer/consultacredor/4/1/b64/YQ==/", basic, ""},
      {&c::centralServer(), "GET", "/datasnap/rest/TWqClienteServer/postcredor/0/4/YQ==/Yg==/", basic, ""},
      {&c::developmentCheck(), "POST", "/checkMaquina", json, R"({"hostname":"H", "volume":""})"},
      {&c::auditGateway(), "POST", "/api/v2/logs/audit/", with(bearer, json),
       R"({"entidade":"1","sistema":"4","modulo":"SERVIDOR","user":"u","idusuario":"1","urlHorse":"/a",)"
       R"("method":"POST","date":1,"ClientIP":"127.0.0.1","entcodigo":1,"status":200})"},
      {&c::logStore(), "POST", "/ombrial/logs", json,
       R"({"FILENAME":"f3","INTERNAL_ID":"{A}","TITLE":"log","CONTENT":"c","STATUS":0})"},
      {&c::logStore(), "POST", "/ombrial/logs/get", json, R"({"FILENAME":"f3","TITLE":"log"})"},
      {&c::logStore(), "POST", "/ombrial/logs/delete", json, R"({"FILENAME":"f3","INTERNAL_ID":"{A}"})"},
      {&c::logStore(), "POST", "/ombrial/logs/update", json, R"({"FILENAME":"f3","INTERNAL_ID":"{A}","STATUS":1})"},
      {&c::messageHub(), "POST", "/register", json,
       R"({"registerName":"n","registerSystem":4,"registerEntity":1,"registerPort":1,"callbackRoute":"/r",)"
       R"("callbackMethod":"POST"})"},
      {&c::messageHub(), "POST", "/", json, R"({"registerName":"n","data":{"type":"public_msg"}})"},
      {&c::accountingServer(), "GET", "/api/v1/ombrial/contabil/ipc/lote/tributos/?%5Br0%5D=cdlote&%5Br1%5D=tplote",
       context, ""},
      {&c::accountingServer(), "GET", "/api/v1/ombrial/contabil/pesquisas/receitaslote", context, ""},
      {&c::siblingGateway(), "GET", "/api/v1/ombrial/contabil/ipc/lote/tributos/?%5Br0%5D=cdlote&%5Br1%5D=tplote",
       with(context, {{"sistema", "1"}, {"server", "3"}}), ""},
      {&c::siblingGateway(), "GET", "/api/v1/ombrial/contabil/pesquisas/receitaslote",
       with(context, {{"sistema", "1"}, {"server", "3"}}), ""}};
  // Four plans, each with and without the version prefix, make eight rows, such as
  // "/v2/planejamento/planoplurianual/enviar/".
  for (const char* plan :
       {"planoplurianual", "alteracaoplanoplurianual", "metafisicarealizada", "leiorcamentariaanual"})
    for (const char* version : {"", "/v2"})
      out.push_back({&c::reportingService(), "POST", std::string(version) + "/planejamento/" + plan + "/enviar/",
                     with(key, json), "{}"});
  // These nine operations share one method and path with the Autenticar row above; only the body
  // tells them apart. Each content starts with <token>, since an operation that does not begin
  // with its expected element is refused.
  for (const auto& [operation, content] : std::vector<std::pair<std::string, std::string>>{
           {"EnviarTitulo", "<token>T</token><titulo/>"},
           {"ConsultarTitulo", "<token>T</token><completa>N</completa>"},
           {"OperacaoTitulo", "<token>T</token>"},
           {"CadastrarCedente", "<token>T</token>"},
           {"ConsultarArquivo", "<token>T</token>"},
           {"ConsultarCedente", "<token>T</token><cedente/>"},
           {"MovimentoDiario", "<token>T</token><completa>N</completa>"},
           {"ConsultarApresentante", "<token>T</token><apresentante><nome>A</nome></apresentante>"},
           {"CalcularBaixa", "<token>T</token>"}})
    out.push_back({&c::notaryProtest(), "POST", "/ieptb/services/ProtestoInterface", xml, soap(operation, content)});
  return out;
}

// "?a=1&b=2" without the parts named `name`; "" when none is left.
std::string withoutQueryName(const std::string& query, const std::string& name) {
  // The query comes in without its "?", and the result has one whenever something is left, so it
  // can be appended straight to a path. Names are compared after decoding, so "[r0]" removes
  // "%5Br0%5D=cdlote", while the parts that stay keep their encoding. Taking dataFim out of
  // "dataFim=2&dataInicio=1" gives "?dataInicio=1".
  std::string kept;
  for (size_t p = 0; p < query.size();) {
    size_t amp = query.find('&', p);
    // The last part has no "&" after it; treating the end as one moves p past the size and ends
    // the loop.
    if (amp == std::string::npos) amp = query.size();
    const std::string part = query.substr(p, amp - p);
    if (web::percentDecode(part.substr(0, part.find('=')), true) != name) kept += (kept.empty() ? "?" : "&") + part;
    p = amp + 1;
  }
  return kept;
}

std::string describe(const Sample& s) { return s.contract->service + " " + s.method + " " + s.target; }

// The reason is only searched for within the breach's text, so a caller may give a fragment. The
// ASSERT leaves this function alone: after a missing breach the calling test goes on with its next
// variation.
void expectRefused(const Sample& s, int status, const std::string& reason) {
  const auto breach = checkContract(*s.contract, requestOf(s));
  ASSERT_TRUE(breach) << describe(s) << " should break: " << reason;
  EXPECT_EQ(breach->refusal.status, status) << breach->text();
  EXPECT_NE(breach->text().find(reason), std::string::npos) << breach->text();
}

TEST(PeerContract, EveryRouteTakesItsRequestAndRefusesEachBreachWithItsName) {
  for (const Sample& s : samples()) {
    SCOPED_TRACE(describe(s));
    const RouteContract* route = routeOf(*s.contract, requestOf(s));
    ASSERT_NE(route, nullptr);
    const auto kept = checkContract(*s.contract, requestOf(s));
    // The message is built only when the check fails, which is when there is a breach to read
    // from.
    EXPECT_FALSE(kept) << kept->text();

    Sample other = s;
    // No sample uses DELETE, so this is a breach on every route. The refusal must also name the
    // sample's own method, which matters where one path takes several, such as GET and POST on
    // /api/v1/fornecedores.
    other.method = "DELETE";
    expectRefused(other, 405, ": DELETE " + s.target + ": method DELETE, the route takes ");
    EXPECT_NE(checkContract(*s.contract, requestOf(other))->refusal.reason.find(s.method), std::string::npos);

    // Each rule carries its own status, so a missing credential can be refused differently from
    // another missing header. All headers of that exact name are removed, hence the need for
    // samples to use the contract's spelling.
    for (const HeaderRule& rule : route->headers) {
      Sample without = s;
      std::erase_if(without.headers, [&](const auto& h) { return h.first == rule.name; });
      expectRefused(without, rule.status, "header \"" + rule.name + "\" missing");
      // Only a rule with a prefix, such as "Bearer ", can be broken by a value of another form.
      // The wrong value is added to the copy that already lost the header, so the request carries
      // it once.
      if (rule.prefix.empty()) continue;
      Sample otherForm = without;
      otherForm.headers.emplace_back(rule.name, "Token T1");
      expectRefused(otherForm, rule.status, "header \"" + rule.name + "\" is not of the form \"" + rule.prefix);
    }
    // The target is rebuilt from the path and the remaining query. When the only name is taken
    // out, no bare "?" is left behind.
    for (const std::string& name : route->query) {
      const RecordedRequest r = requestOf(s);
      Sample without = s;
      without.target = r.path + withoutQueryName(r.query, name);
      expectRefused(without, 400, "the query lacks \"" + name + "\"");
    }
    // A route without a content type takes no body, so sending one is its breach. The checks after
    // this block concern content type and body shape and do not apply to it.
    if (route->contentType.empty()) {
      Sample withBody = s;
      withBody.body = "{}";
      expectRefused(withBody, 400, "the route takes no body");
      continue;
    }
    // The old content type is removed before the new one is added; with both present, the breach
    // would depend on which one is read. The body stays valid, so that only the type is wrong.
    Sample plain = s;
    std::erase_if(plain.headers, [](const auto& h) { return h.first == "Content-Type"; });
    plain.headers.emplace_back("Content-Type", "text/plain");
    expectRefused(plain, 415, "content type \"text/plain\", the route takes \"" + route->contentType + "\"");
    // An empty body rule means the contract asks for no particular shape, so no body could break
    // it.
    if (route->body.empty()) continue;
    // An empty array is neither a JSON object with members, nor a form, nor a SOAP envelope, so it
    // fits none of the shapes. Only the existence of a breach is checked, because the wording
    // differs from shape to shape.
    Sample array = s;
    array.body = "[]";
    const auto breach = checkContract(*s.contract, requestOf(array));
    EXPECT_TRUE(breach) << "a body of another shape passes";
  }
}

TEST(PeerContract, EveryRouteOfEveryServiceHasItsSample) {
  // The list of services below is kept by hand: a service left out of it is not checked for
  // missing samples.
  const auto all = samples();
  for (const ServiceContract* c :
       {&contracts::reportingService(), &contracts::pixBank(), &contracts::peopleRegistry(),
        &contracts::sanctionsService(), &contracts::federalRegistry(), &contracts::notaryProtest(),
        &contracts::commercialRegistry(), &contracts::centralServer(), &contracts::developmentCheck(),
        &contracts::auditGateway(),
        &contracts::logStore(), &contracts::messageHub(), &contracts::accountingServer(),
        &contracts::siblingGateway()})
    for (const RouteContract& route : c->routes) {
      // A sample counts for the route that routeOf really picks, compared by address. One that
      // lands on a similar route of the same service therefore does not cover the route it was
      // written for.
      const bool sampled = std::any_of(all.begin(), all.end(), [&](const Sample& s) {
        return s.contract == c && routeOf(*c, requestOf(s)) == &route;
      });
      EXPECT_TRUE(sampled) << c->service << " " << route.method << " " << route.path;
    }
}

TEST(PeerContract, BodyShapesNameWhatIsMissing) {
  const HeaderList json{{"Content-Type", "application/json"}};
  const HeaderList xml{{"Content-Type", "text/xml"}};
  struct Case {
    Sample sample;
    std::string reason;
  };
  const std::string path = "/ieptb/services/ProtestoInterface";
  // Each case breaks one rule and gives the words expected for it. A null member counts as
  // missing, as "document" shows. The 2003 envelope namespace belongs to SOAP 1.2, so it is
  // refused although the envelope is well formed. The last path lacks the final "/" of the real
  // route, and the answer is "no such route" rather than a complaint about GET.
  for (const Case& c : std::vector<Case>{
           {{&contracts::commercialRegistry(), "POST", "/informaRecebimento", json, R"({"accessKeyId":"K","identificador":[]})"},
            "the body lacks \"secretAccessKey\""},
           {{&contracts::peopleRegistry(), "POST", "/api/v1/fornecedores",
             {{"Authorization", "Bearer T"}, {"Content-Type", "application/json"}}, R"({"document":null})"},
            "the body lacks \"document\""},
           {{&contracts::reportingService(), "POST", "/v2/tributario/enviarParcialLote?chavePacote=P",
             {{"AUTH_TOKEN", "K"}, {"Content-Type", "application/json"}}, R"({"a":[],"b":[]})"},
            "the lot is not one member holding an array of records"},
           {{&contracts::pixBank(), "POST", "/oauth/token",
             {{"Authorization", "Basic x"}, {"Content-Type", "application/x-www-form-urlencoded"}},
             "grant_type=password&scope=pix.arrecadacao-requisicao+pix.arrecadacao-info"},
            "the form's \"grant_type\" is \"password\", not \"client_credentials\""},
           {{&contracts::federalRegistry(), "POST", "/prr-sinter/v1/keycloak/oidc/token",
             {{"Content-Type", "application/x-www-form-urlencoded"}}, "grant_type=client_credentials&client_id=c"},
            "the form lacks \"client_secret\""},
           {{&contracts::notaryProtest(), "POST", path, xml, "<a/>"}, "SOAP fault: no SOAP envelope"},
           {{&contracts::notaryProtest(), "POST", path, xml,
             "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body><s:ConsultarArquivo "
             "xmlns:s=\"urn:s\"><token/></s:ConsultarArquivo></e:Body></e:Envelope>"},
            "SOAP fault: the envelope is not of SOAP 1.1"},
           {{&contracts::notaryProtest(), "POST", path, xml, soap("Apagar", "<token/>")}, "SOAP fault: no operation Apagar"},
           {{&contracts::notaryProtest(), "POST", path, xml, soap("ConsultarArquivo", "<arquivo/><token/>")},
            "SOAP fault: ConsultarArquivo does not begin with <token>"},
           {{&contracts::notaryProtest(), "POST", path, xml, soap("ConsultarApresentante", "<token>T</token>")},
            "SOAP fault: ConsultarApresentante does not begin with <apresentante>"},
           {{&contracts::notaryProtest(), "POST", path, xml,
             soap("Autenticar", "<credenciais><usuario>u</usuario></credenciais>")},
            "SOAP fault: credenciais without <senha>"},
           {{&contracts::auditGateway(), "GET", "/api/v2/logs/audit", {}, ""}, "no such route"}}) {
    const auto breach = checkContract(*c.sample.contract, requestOf(c.sample));
    // A case without a breach ends the whole test, because the next line reads from it.
    ASSERT_TRUE(breach) << c.reason;
    EXPECT_NE(breach->text().find(c.reason), std::string::npos) << breach->text();
  }
}

// Breaks one route on purpose: a SOAP call of the notary-protest client sent
// as GET, as the client did before its method was set.
void sendSoapAsGet(const std::string& base) {
  // The answer is dropped, since the caller wants only the breach that the peer records.
  net::send({"GET", base + "/ieptb/services/ProtestoInterface", {{"Content-Type", "text/xml; charset=utf-8"}},
             soap("ConsultarArquivo", "<token>T</token>")});
}

TEST(PeerContract, AFakeRefusesABreachAsTheServiceWouldAndTheTestFailsAtItsEnd) {
  FakePeer peer(contracts::notaryProtest());
  // The scripted reply is 200 for any request, so the 405 below shows that the contract is checked
  // before the script is asked.
  peer.setDefault(PeerReply{200, {{"Content-Type", "text/xml"}}, "<ok/>"});

  const auto refused = net::send({"GET", peer.baseUrl() + "/ieptb/services/ProtestoInterface",
                                  {{"Content-Type", "text/xml; charset=utf-8"}},
                                  soap("ConsultarArquivo", "<token>T</token>")});
  EXPECT_EQ(refused.status, 405);
  EXPECT_EQ(refused.header("Allow"), "POST");
  // The body holds the bare reason; the service, method and target that the breach's text puts
  // before it are not sent to the client.
  EXPECT_EQ(refused.body, "method GET, the route takes POST");
  ASSERT_EQ(peer.breaches().size(), 1u);
  // A refused request still counts as received.
  EXPECT_EQ(peer.requestCount(), 1u);

  // The same breach, recorded and not declared, fails the test that made it.
  EXPECT_NONFATAL_FAILURE(checkBreaches(),
                          "contract breach: notary-protest service: GET /ieptb/services/ProtestoInterface: method "
                          "GET, the route takes POST");

  // Declared, it does not; a declared breach that never came does.
  sendSoapAsGet(peer.baseUrl());
  ASSERT_TRUE(peer.waitForRequests(2));
  // The argument is a fragment of the breach's text. With it declared, the check that follows must
  // add no failure to this test.
  expectBreach("ProtestoInterface: method GET");
  checkBreaches();
  // The check before used up the recorded breach, so the same declaration now finds nothing to
  // match. The macro expects exactly one failure holding this text and keeps it from failing the
  // test itself.
  EXPECT_NONFATAL_FAILURE(
      {
        expectBreach("ProtestoInterface: method GET");
        checkBreaches();
      },
      "expected contract breach not recorded: ProtestoInterface: method GET");

  // A request that keeps the contract reaches the script.
  const auto kept = net::send({"POST", peer.baseUrl() + "/ieptb/services/ProtestoInterface",
                               {{"Content-Type", "text/xml; charset=utf-8"}}, soap("ConsultarArquivo", "<token>T</token>")});
  EXPECT_EQ(kept.status, 200);
  EXPECT_EQ(kept.body, "<ok/>");
  // The peer's own list is not emptied by the checks: it still holds the two GET requests, and the
  // valid POST added nothing.
  EXPECT_EQ(peer.breaches().size(), 2u);
}

}  // namespace
