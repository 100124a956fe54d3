/*
 * Builds, for each outside service, a fixed table of the requests it accepts, against which a fake
 * peer can hold the server's calls. The public accessors return a reference to a function-local
 * static, so a table is built on the first call, lives until the process ends and is shared by its
 * users. Small helpers fill in the route records: one for JSON bodies, one for calls without a
 * body, one for the two accounting tables. Two body checks are written out here, for the lot array
 * and the SOAP envelope; they return a refusal with a status and a reason, or nothing when the
 * body passes.
 */
#include "tests/support/contracts.h"

#include <pugixml.hpp>

#include "platform/core/json.h"
#include "tests/support/fake_peer.h"

namespace ov::test::contracts {
namespace {

constexpr const char* kJson = "application/json";
constexpr const char* kForm = "application/x-www-form-urlencoded";

// Both refusal kinds of a route that takes a JSON object.
RouteContract jsonRoute(std::string method, std::string path, std::vector<HeaderRule> headers,
                        std::vector<std::string> members, std::vector<std::string> query = {}) {
  // The member names become the route's single body check, and the content type is fixed to JSON.
  // The query names come last in the parameters but third in the record, so mind the order when
  // adding a field.
  return RouteContract{std::move(method), std::move(path),  std::move(query),
                       std::move(headers), kJson,            {jsonObjectWith(std::move(members))}};
}

RouteContract bodiless(std::string method, std::string path, std::vector<HeaderRule> headers,
                       std::vector<std::string> query = {}) {
  // The empty content type and the empty list of checks go together: a route built here states
  // nothing about a body.
  return RouteContract{std::move(method), std::move(path), std::move(query), std::move(headers), "", {}};
}

// A lot: one member, named by the dataset, holding the lot's records.
std::optional<ContractRefusal> oneDatasetArray(const RecordedRequest& r) {
  // Parsing with exceptions off turns malformed text into a discarded value, which is not an
  // object and so ends in the 400 below.
  const Json j = Json::parse(r.body, nullptr, false);
  // The size is tested before begin() is dereferenced, because an empty object has no first
  // member. {"x":[]} passes, since the array may be empty; {"x":[],"y":[]} fails on size 2 and
  // {"x":{}} on the member's type.
  if (!j.is_object() || j.size() != 1 || !j.begin()->is_array())
    return ContractRefusal{400, "the lot is not one member holding an array of records"};
  return std::nullopt;
}

// pugixml keeps the prefix as part of the name, so it is cut off here: "s:Body" and "Body" both
// give "Body". That lets the check accept whatever prefix the caller chose.
std::string localName(const char* name) {
  const std::string n = name;
  const auto colon = n.find(':');
  return colon == std::string::npos ? n : n.substr(colon + 1);
}

// "s:Envelope" gives "s"; a name without a colon gives an empty string, which the caller reads as
// the default namespace.
std::string prefixOf(const char* name) {
  const std::string n = name;
  const auto colon = n.find(':');
  return colon == std::string::npos ? std::string() : n.substr(0, colon);
}

// Passes over text, comments and other non-element nodes. A null parent has no children, so the
// result is a null node and callers may chain without testing first.
pugi::xml_node firstElement(const pugi::xml_node& parent) {
  for (auto c = parent.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) return c;
  return {};
}

// A SOAP 1.1 envelope whose body holds one operation of the service, opened
// by the elements every call of that operation carries.
std::optional<ContractRefusal> soap11Operation(const RecordedRequest& r) {
  // SOAP 1.1 over HTTP reports faults with status 500, so a malformed envelope is refused with 500
  // here, not with the 400 of the lot check.
  auto fault = [](std::string why) { return ContractRefusal{500, "SOAP fault: " + why}; };
  pugi::xml_document doc;
  if (!doc.load_buffer(r.body.data(), r.body.size())) return fault("the body is not XML");
  const pugi::xml_node envelope = firstElement(doc);
  if (localName(envelope.name()) != "Envelope") return fault("no SOAP envelope");
  const std::string prefix = prefixOf(envelope.name());
  // The namespace is looked up by the envelope's own prefix: "s:Envelope" needs "xmlns:s", a bare
  // "Envelope" needs "xmlns". The declaration must stand on the envelope element itself; a missing
  // attribute reads as empty and is refused.
  const std::string nsAttribute = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
  if (std::string(envelope.attribute(nsAttribute.c_str()).value()) != "http://schemas.xmlsoap.org/soap/envelope/")
    return fault("the envelope is not of SOAP 1.1");
  // Siblings such as a header are passed over. Without a Body the node stays null, firstElement
  // gives null in turn, and the refusal is "no operation in the body".
  pugi::xml_node body;
  for (auto c = envelope.first_child(); c; c = c.next_sibling())
    if (localName(c.name()) == "Body") body = c;
  const pugi::xml_node operation = firstElement(body);
  if (!operation) return fault("no operation in the body");
  // Each operation is listed with the elements that must open it, in that order. An operation
  // absent from this list is refused by name, so a new call of the service needs a row here.
  static const std::vector<std::pair<std::string, std::vector<std::string>>> kOperations = {
      {"Autenticar", {"credenciais"}},
      {"EnviarTitulo", {"token"}},
      {"ConsultarTitulo", {"token", "completa"}},
      {"OperacaoTitulo", {"token"}},
      {"CadastrarCedente", {"token"}},
      {"ConsultarArquivo", {"token"}},
      {"ConsultarCedente", {"token", "cedente"}},
      {"MovimentoDiario", {"token", "completa"}},
      {"ConsultarApresentante", {"token", "apresentante"}},
      {"CalcularBaixa", {"token"}}};
  const std::string name = localName(operation.name());
  const auto op = std::find_if(kOperations.begin(), kOperations.end(), [&](const auto& o) { return o.first == name; });
  if (op == kOperations.end()) return fault("no operation " + name);
  pugi::xml_node child = firstElement(operation);
  // Walks the operation's children in step with the expected list. For ConsultarTitulo the first
  // element must be token and the second completa; swapped, the first comparison fails. When the
  // children run out, the null node's name is empty and matches nothing. Elements after the
  // expected ones are not looked at.
  for (const auto& element : op->second) {
    if (localName(child.name()) != element) return fault(name + " does not begin with <" + element + ">");
    child = child.next_sibling();
    while (child && child.type() != pugi::node_element) child = child.next_sibling();
  }
  // The loop above has proved that the first element is credenciais, so firstElement can be used
  // without a test. child() compares the full name, so usuario and senha must come without a
  // prefix.
  if (name == "Autenticar")
    for (const char* element : {"usuario", "senha"})
      if (!firstElement(operation).child(element)) return fault(std::string("credenciais without <") + element + ">");
  return std::nullopt;
}

// The caller's routing headers are added to the four that both tables share, and both routes get
// the whole list. Only the lot route also demands the two query names.
ServiceContract accountingRoutes(std::string service, std::vector<HeaderRule> routing) {
  std::vector<HeaderRule> headers{bearer(), required("exercicio"), required("competencia"), required("entidade")};
  headers.insert(headers.end(), routing.begin(), routing.end());
  return {std::move(service),
          {bodiless("GET", "/api/v1/ombrial/contabil/ipc/lote/tributos/", headers, {"[r0]", "[r1]"}),
           bodiless("GET", "/api/v1/ombrial/contabil/pesquisas/receitaslote", headers)}};
}

}  // namespace

const ServiceContract& reportingService() {
  static const ServiceContract c = [] {
    // The login route takes the access code and password as headers; the other routes in this
    // table share this one key header.
    const HeaderRule key = required("AUTH_TOKEN", 401);
    ServiceContract s{"reporting service",
                      {bodiless("POST", "/autenticacao/login", {required("codigoAcesso", 401), required("senha", 401)},
                                {"codigoUg"}),
                       bodiless("GET", "/servicosGerais/assunto/:codigoInformacao/campos/", {key}),
                       bodiless("POST", "/servicosGerais/cancelarEnvioParcial", {key}, {"chavePacote"}),
                       jsonRoute("POST", "/servicosGerais/cancelarPorCodigoRegistroInformacao", {key}, {"codigoRegistro"}),
                       bodiless("GET", "/servicosGerais/consultarPorCodigoRegistroInformacao", {key},
                                {"codigoRegistroInformacao"}),
                       bodiless("GET", "/servicosGerais/consultarPorCodigoRegistroInformacaoGeral", {key},
                                {"codigoRegistroInformacao"}),
                       bodiless("GET", "/servicosGerais/consultarPorData", {key}, {"dataFim", "dataInicio"}),
                       bodiless("GET", "/v2/tributario/iniciarEnvio", {key}, {"anoMes", "cancelamentoAutomatico"}),
                       RouteContract{"POST", "/v2/tributario/enviarParcialLote", {"chavePacote"}, {key}, kJson,
                                     {oneDatasetArray}},
                       jsonRoute("POST", "/v2/tributario/finalizarEnvio", {key}, {"chavePacote"}),
                       bodiless("GET", "/v2/tributario/consultarPorNumeroLote/:numeroLote", {key})}};
    // Four plans times two path versions add eight routes, for example
    // "/planejamento/planoplurianual/enviar/" and "/v2/planejamento/planoplurianual/enviar/". The
    // table is built in a lambda so that it can grow here before it becomes const.
    for (const char* plan : {"planoplurianual", "alteracaoplanoplurianual", "metafisicarealizada",
                             "leiorcamentariaanual"})
      for (const char* version : {"", "/v2"})
        s.routes.push_back(jsonRoute("POST", std::string(version) + "/planejamento/" + plan + "/enviar/", {key}, {}));
    return s;
  }();
  return c;
}

// The token route takes basic credentials and a form; the charge routes take a bearer token and
// the application key in the query. Creating and replacing a charge demand the same three body
// members, so they share one list.
const ServiceContract& pixBank() {
  static const ServiceContract c = [] {
    const std::string charges = "/pix-bb/v1/arrecadacao-qrcodes";
    const std::vector<std::string> charge{"numeroConvenio", "codigoGuiaRecebimento", "valorOriginalSolicitacao"};
    return ServiceContract{
        "bank",
        {RouteContract{"POST", "/oauth/token", {}, {basic()}, kForm,
                       {formWith({{"grant_type", "client_credentials"},
                                  {"scope", "pix.arrecadacao-requisicao pix.arrecadacao-info"}})}},
         bodiless("GET", charges, {bearer()}, {"gw-dev-app-key", "numeroConvenio", "codigoGuiaRecebimento"}),
         jsonRoute("POST", charges, {bearer()}, charge, {"gw-dev-app-key"}),
         jsonRoute("PUT", charges + "/:txid", {bearer()}, charge, {"gw-dev-app-key"}),
         bodiless("GET", charges + "/:txid", {bearer()}, {"gw-dev-app-key", "numeroConvenio"})}};
  }();
  return c;
}

// The PATCH route wants the document twice, in the path and as a body member.
const ServiceContract& peopleRegistry() {
  static const ServiceContract c{"people registry",
                                 {bodiless("GET", "/api/v1/fornecedores", {bearer()}, {"q", "limit"}),
                                  jsonRoute("POST", "/api/v1/fornecedores", {bearer()}, {"document"}),
                                  bodiless("GET", "/api/v1/fornecedores/:document", {bearer()}),
                                  jsonRoute("PATCH", "/api/v1/fornecedores/:document", {bearer()}, {"document"})}};
  return c;
}

// Both routes want the API key and the bearer token together; they differ only in the final
// document segment.
const ServiceContract& sanctionsService() {
  static const ServiceContract c = [] {
    const std::vector<HeaderRule> headers{required("X-API-Key", 401), bearer()};
    return ServiceContract{"sanctions check",
                           {bodiless("GET", "/api/fornecedor/:ibge/:tipo", headers, {"status"}),
                            bodiless("GET", "/api/fornecedor/:ibge/:tipo/:documento", headers, {"status"})}};
  }();
  return c;
}

// The literal "desativacao" path also fits the shape of the ":cib" PUT after it, so keep the
// literal one ahead when editing the list.
const ServiceContract& federalRegistry() {
  static const ServiceContract c{
      "federal registry",
      {RouteContract{"POST", "/prr-sinter/v1/keycloak/oidc/token", {}, {}, kForm,
                     {formWith({{"grant_type", "client_credentials"}, {"client_id", ""}, {"client_secret", ""}})}},
       jsonRoute("POST", "/prr-sinter/api/v1/:ibge/ui", {bearer()}, {}),
       jsonRoute("PUT", "/prr-sinter/api/v1/:ibge/ui/desativacao", {bearer()}, {}),
       jsonRoute("PUT", "/prr-sinter/api/v1/:ibge/ui/:cib", {bearer()}, {}),
       bodiless("GET", "/prr-sinter/api/v1/ui/:cib", {bearer()}),
       bodiless("GET", "/prr-sinter/api/v1/:ibge/ui/:inscricao", {bearer()})}};
  return c;
}

// All operations go to one path, so the route alone cannot tell them apart; soap11Operation does
// that from the body.
const ServiceContract& notaryProtest() {
  // No SOAPAction: the service dispatches on the body's operation element.
  static const ServiceContract c{
      "notary-protest service",
      {RouteContract{"POST", "/ieptb/services/ProtestoInterface", {}, {}, "text/xml", {soap11Operation}}}};
  return c;
}

// No headers are listed because the credentials travel as body members, which is why each route
// names both key members.
const ServiceContract& commercialRegistry() {
  static const ServiceContract c{
      "commercial registry",
      {jsonRoute("POST", "/recuperaEstabelecimentos", {}, {"accessKeyId", "secretAccessKey", "maximoRegistros", "versao"}),
       jsonRoute("POST", "/recuperaEstabelecimentoPorIdentificador", {},
                 {"accessKeyId", "secretAccessKey", "identificador", "versao"}),
       jsonRoute("POST", "/informaRecebimento", {}, {"accessKeyId", "secretAccessKey", "identificador"}),
       jsonRoute("POST", "/reenviaEstabelecimento", {}, {"accessKeyId", "secretAccessKey", "identificador"})}};
  return c;
}

const ServiceContract& centralServer() {
  static const ServiceContract c = [] {
    const std::string methods = "/datasnap/rest/TWqClienteServer/";
    // Two routes are written out and the loop adds seven more below the same prefix. Arguments
    // travel as path segments, so even "postcredor" is a GET without a body. Trailing slashes
    // belong to the paths: "checkStatus" has none, the looped ones do.
    ServiceContract s{"central server", {bodiless("GET", "/datasnap/rest/TWqServer/ConsultaSql/json/*", {basic()}),
                                         bodiless("GET", methods + "checkStatus", {basic()})}};
    for (const char* path : {"getCodigoEntidade/", "Md5Arquivo/:arquivo/", "PropertsFile/:arquivo/",
                             "GetFile/:parte/:arquivo/", "GetDadosSource/:dados/",
                             "consultacredor/:sistema/:inserindo/b64/:cnpj/", "postcredor/0/:sistema/:usuario/:dados/"})
      s.routes.push_back(bodiless("GET", methods + path, {basic()}));
    return s;
  }();
  return c;
}

const ServiceContract& developmentCheck() {
  static const ServiceContract c{"development check",
                                 {jsonRoute("POST", "/checkMaquina", {}, {"hostname", "volume"})}};
  return c;
}

// Member names keep the mixed case of the service, as in "ClientIP" and "urlHorse"; JSON keys are
// case-sensitive.
const ServiceContract& auditGateway() {
  static const ServiceContract c{
      "audit gateway",
      {jsonRoute("POST", "/api/v2/logs/audit/", {bearer()},
                 {"entidade", "sistema", "modulo", "user", "idusuario", "urlHorse", "method", "date", "ClientIP",
                  "entcodigo", "status"})}};
  return c;
}

// Every operation is a POST, told apart by path. Reading goes by FILENAME and TITLE, while
// deleting and updating need INTERNAL_ID.
const ServiceContract& logStore() {
  static const ServiceContract c{
      "log store",
      {jsonRoute("POST", "/ombrial/logs", {}, {"FILENAME", "INTERNAL_ID", "TITLE", "CONTENT", "STATUS"}),
       jsonRoute("POST", "/ombrial/logs/get", {}, {"FILENAME", "TITLE"}),
       jsonRoute("POST", "/ombrial/logs/delete", {}, {"FILENAME", "INTERNAL_ID"}),
       jsonRoute("POST", "/ombrial/logs/update", {}, {"FILENAME", "INTERNAL_ID", "STATUS"})}};
  return c;
}

// registerName links the two routes: it is given with the callback details on registration and
// again with each data post.
const ServiceContract& messageHub() {
  static const ServiceContract c{
      "message hub",
      {jsonRoute("POST", "/register", {},
                 {"registerName", "registerSystem", "registerEntity", "registerPort", "callbackRoute", "callbackMethod"}),
       jsonRoute("POST", "/", {}, {"registerName", "data"})}};
  return c;
}

const ServiceContract& accountingServer() {
  static const ServiceContract c = accountingRoutes("accounting server", {});
  return c;
}

// A request with only the four shared headers satisfies the direct server's table but not this
// one.
const ServiceContract& siblingGateway() {
  static const ServiceContract c = accountingRoutes("sibling gateway", {required("sistema"), required("server")});
  return c;
}

}  // namespace ov::test::contracts
