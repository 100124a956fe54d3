// The reporting-service routes of the running server, over a fresh database,
// against the fake reporting service and a fake audit gateway: the
// configuration routes, the login route, the cancellation by registration
// code with its submission record, refused input, and the routes that
// name no unit.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

#include "tests/support/fake_reporting_service.h"
#include "tests/support/server_with_database.h"

namespace ov {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;
using test::FakeReportingService;
using test::PeerReply;

// These strings are built in declaration order when the program starts, so kBase has to stay above
// the strings made from it.
const std::string kBase = "/api/v2/ombrial/esfinge";
const std::string kGerais = kBase + "/servicos-gerais";
// The two tokens differ on purpose: with ambiente 0 the login is expected to carry TP, and a
// mix-up with TH would show in the login's target.
const std::string kConfig10 = R"({"codUg":10,"tokenHomologacao":"TH","tokenProducao":"TP","ambiente":0})";
// The fake service's name for this call is the method and the path, without the query. The same
// string scripts the answers and fetches the recorded calls.
const std::string kCancelar = "POST /servicosGerais/cancelarPorCodigoRegistroInformacao";

class EsfingeE2e : public ::testing::Test {
 protected:
  // The options have to be complete before start(). A skip or a failed ASSERT in SetUp keeps the
  // test body from running, so the tests can count on a started server and an accepted login.
  void SetUp() override {
    // Database users outlive a database: a login of its own.
    server_.options.loginPrefix = "esf";
    server_.options.passwordHash = "HASH-ESF";
    server_.options.settings = esfinge_.settings();
    // This has to follow the assignment above, which replaces the whole settings map and would
    // drop the gateway's address.
    server_.options.settings["AuditGatewayAddress"] = gateway_.baseUrl();
    if (!server_.start()) GTEST_SKIP() << test::kNoServerReason;
    ASSERT_EQ(server_.auth.status, 201) << server_.auth.body << server_.process->output();
  }

  // The body comes before the headers here, while server_.call takes the headers first. Most calls
  // then need no empty header list.
  test::HttpResult call(const std::string& method, const std::string& target, const std::string& body = {},
                        Headers headers = {}) {
    return server_.call(method, target, std::move(headers), body);
  }
  // A failed ASSERT leaves this helper but not the test that called it, which runs on with the
  // failure recorded.
  void configure() { ASSERT_EQ(call("POST", kBase + "/config", kConfig10).status, 200); }
  // Counts the rows in the database itself, so the result does not depend on what a route reports.
  int64_t remessas() {
    return server_.attach()->query("SELECT COUNT(*) FROM ESFINGE_REMESSA").at(0, 0).asInt64();
  }
  // The audit records of the reporting service's calls.
  std::vector<Json> esfingeRecords(size_t n) {
    // Waits up to 100 times 50 ms, about five seconds, for n records. Running out of time is no
    // failure here: the caller gets what has arrived and has to check the size itself.
    for (int i = 0; i < 100; ++i) {
      if (recordsOf("ESFINGE").size() >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The extra wait gives a surplus record time to arrive. Without it, a call audited twice could
    // still pass a check for the exact count.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return recordsOf("ESFINGE");
  }
  // Parses the gateway's requests afresh on each call and keeps their order of arrival. A record
  // of another modulo, or an object without one, is passed over.
  std::vector<Json> recordsOf(const std::string& modulo) {
    std::vector<Json> r;
    for (const auto& q : gateway_.requests())
      if (auto j = q.json(); j["modulo"] == modulo) r.push_back(j);
    return r;
  }

  // Members are destroyed in reverse order, so server_ goes first, while the two fakes it sends to
  // still exist. Keep it last.
  FakeReportingService esfinge_;
  test::FakePeer gateway_;
  test::ServerWithDatabase server_;
};

TEST_F(EsfingeE2e, ConfigurationRows) {
  configure();
  // The unit's tokens are never shown, only whether they are set.
  auto listed = call("GET", kBase + "/config?codUg=10");
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(listed.json()["data"]["modelArray"],
            Json::parse(R"([{"codUg":10,"nome":"","cnpj":"","nomeUa":"","nomeUg":"","situacao":"","dataInicio":"",)"
                        R"("dataTermino":"","tokenHomologacao":"********","tokenProducao":"********","ambiente":0}])"));
  // A listing without rows has an empty object as its data, not an object with an empty
  // modelArray.
  EXPECT_EQ(call("GET", kBase + "/config?codUg=11").body, R"({"status":true,"data":{}})");

  // A new unit without its production token is refused, whether the body
  // leaves it out or sends the mask.
  for (const char* body : {R"({"codUg":11,"tokenHomologacao":"TH"})",
                           R"({"codUg":11,"tokenHomologacao":"TH","tokenProducao":"********"})"}) {
    auto refused = call("POST", kBase + "/config", body);
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_EQ(refused.json()["data"],
              Json::parse(R"([{"path":"tokenProducao","message":"O campo tokenProducao está em branco."}])"))
        << body;
  }
  // The same listing as before the two refusals: neither of them left a row for unit 11.
  EXPECT_EQ(call("GET", kBase + "/config?codUg=11").body, R"({"status":true,"data":{}})");

  // An update that sends the rows back as listed keeps the tokens: the
  // login still sends the stored one.
  Json row = listed.json()["data"]["modelArray"][0];
  // The row still holds the mask in both token fields. The changed nome proves that the update was
  // written and not merely accepted.
  row["nome"] = "Prefeitura";
  auto kept = call("POST", kBase + "/config", row.dump());
  ASSERT_EQ(kept.status, 200) << kept.body;
  EXPECT_EQ(kept.json()["data"]["tokenProducao"], "********");
  // The masked answer cannot tell a kept token from one overwritten with the mask, so the columns
  // are read directly.
  auto stored = server_.attach()->query("SELECT NOME, TOKEN_HOMOLOGACAO, TOKEN_PRODUCAO FROM ESFINGE_CONFIG");
  EXPECT_EQ(stored.at(0, 0).asText(), "Prefeitura");
  EXPECT_EQ(stored.at(0, 1).asText(), "TH");
  EXPECT_EQ(stored.at(0, 2).asText(), "TP");
  ASSERT_EQ(call("GET", kBase + "/auth/10").status, 200);
  EXPECT_EQ(esfinge_.logins().back().target, "/autenticacao/login?codigoUg=10&tokenAmbiente=TP");

  ASSERT_EQ(call("DELETE", kBase + "/config?codUg=10").status, 200);
  // Without codUg the listing is not limited to a unit, so the empty object shows that the table's
  // one row is gone.
  EXPECT_EQ(call("GET", kBase + "/config").body, R"({"status":true,"data":{}})");
}

// A login answer nested past the bound of every outside JSON is no JSON
// object: the route's failure for an unreadable answer, never a crash (the
// tree was dumped recursively) nor the tree echoed back; the server goes on.
TEST_F(EsfingeE2e, LoginAnswerNestedPastTheBoundIsUnreadable) {
  configure();
  // The same refusal is expected from 100000 levels down to 257, so a depth that would be harmless
  // to walk is refused like an extreme one.
  for (size_t levels : {100000u, 50000u, 257u}) {
    SCOPED_TRACE(levels);
    esfinge_.refuseLogins({test::nestedAnswer(levels, R"({"chave":)", "}")});
    auto auth = call("GET", kBase + "/auth/10");
    // The body is cut to 300 characters so that an echoed tree does not flood the report. The
    // server's output is added because a crash would show there.
    ASSERT_EQ(auth.status, 400) << auth.body.substr(0, 300) << server_.process->output();
    EXPECT_EQ(auth.json()["error"], "Não foi possível autenticar no sistema Esfinge");
    EXPECT_EQ(auth.json()["data"], "A resposta do login do e-Sfinge não é um objeto JSON");
  }
  // The three refusals are used up, so this login succeeds. Its key is K1, which means the fake
  // numbers the keys it hands out and not the attempts.
  auto next = call("GET", kBase + "/auth/10");
  ASSERT_EQ(next.status, 200) << next.body;
  EXPECT_EQ(next.json()["data"], Json::parse(R"({"chave":"K1"})"));
}

// The steps depend on one another: the logins decide which key the cancellation carries, and the
// first cancellation creates the row that the second one has to find again.
TEST_F(EsfingeE2e, LoginThenCancellationByRegistrationCode) {
  configure();
  auto auth = call("GET", kBase + "/auth/10");
  ASSERT_EQ(auth.status, 200) << auth.body;
  EXPECT_EQ(auth.json(), Json::parse(R"({"status":true,"data":{"chave":"K1"}})"));
  ASSERT_EQ(esfinge_.logins().size(), 1u);
  const auto login = esfinge_.logins()[0];
  EXPECT_EQ(login.target, "/autenticacao/login?codigoUg=10&tokenAmbiente=TP");
  EXPECT_EQ(login.header("codigoAcesso"), esfinge_.accessCode());
  EXPECT_EQ(login.header("senha"), esfinge_.password());

  // Unit 99 has no configuration row. The failure uses the same error text as a refused login,
  // with the reason in data.
  auto unknown = call("GET", kBase + "/auth/99");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.json()["error"], "Não foi possível autenticar no sistema Esfinge");
  EXPECT_EQ(unknown.json()["data"], "Configurações do e-Sfinge para a Unidade Gestora não encontrada");
  ASSERT_EQ(call("GET", kBase + "/auth/10").status, 200);  // K2, unit 10 again

  // Both answers name R1 but differ in idRemessaOnline, 55 and then 57, so the second call shows
  // whether the stored row is updated or a new one is added.
  esfinge_.script(kCancelar, {{200, {}, R"({"codigoRegistroInformacao":"R1","idRemessaOnline":55,"restricoesCONs":[]})"},
                              {200, {}, R"({"codigoRegistroInformacao":"R1","idRemessaOnline":57,"restricoesCONs":[]})"}});
  // The id is an extra field: the body sent on is expected to hold the other two fields and
  // nothing of it.
  const std::string body = R"({"codigoRegistro":"R1","justificativa":"erro","id":9})";
  auto first = call("POST", kGerais + "/cancelarPorCodigoRegistroInformacao/10", body);
  ASSERT_EQ(first.status, 200) << first.body;
  const auto sent = esfinge_.callsTo(kCancelar);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, "identificadorUnidadeGestora=10");
  EXPECT_EQ(sent[0].header("AUTH_TOKEN"), "K2");
  EXPECT_EQ(sent[0].body, R"({"codigoRegistro":"R1","justificativa":"erro"})");

  auto rows = server_.attach()->query(
      "SELECT ID, ID_REMESSA_ONLINE, WS_PROTOCOLO, AMBIENTE, WS_USUARIO FROM ESFINGE_REMESSA");
  ASSERT_EQ(rows.rowCount(), 1u);
  const int64_t id = rows.at(0, 0).asInt64();
  EXPECT_EQ(rows.at(0, 1).asInt64(), 55);
  EXPECT_EQ(rows.at(0, 2).asText(), "R1");
  // The row holds 2 although the unit was configured with ambiente 0, so this column is not a
  // plain copy of the configuration's field.
  EXPECT_EQ(rows.at(0, 3).asInt64(), 2);
  EXPECT_EQ(rows.at(0, 4).asInt64(), 1);  // the token's user
  // The answer is the service's object with idControleInterno added. That is the row's generated
  // ID, known only at run time, so it is put into the expected text here.
  EXPECT_EQ(first.json(), Json::parse(R"({"status":true,"data":{"modelArray":[{"codigoRegistroInformacao":"R1",)"
                                      R"("idRemessaOnline":55,"restricoesCONs":[],"idControleInterno":)" +
                                      std::to_string(id) + "}]}}"));

  // The same registration code again: the answer repeats the first ID, and the table still has one
  // row, now with 57 in place of 55.
  auto second = call("POST", kGerais + "/cancelarPorCodigoRegistroInformacao/10", body);
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(second.json()["data"]["modelArray"][0]["idControleInterno"], id);
  rows = server_.attach()->query("SELECT ID, ID_REMESSA_ONLINE FROM ESFINGE_REMESSA");
  ASSERT_EQ(rows.rowCount(), 1u);
  EXPECT_EQ(rows.at(0, 1).asInt64(), 57);

  // One audit record per accepted call, without the key or the credentials.
  const auto records = esfingeRecords(2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["status"], 200);
  // Looks through all the gateway's requests, not just those of ESFINGE. TP is searched with its
  // quotes because the bare letters also occur inside a word such as HTTP.
  for (const auto& q : gateway_.requests())
    for (const std::string& secret : std::vector<std::string>{"K1", "K2", "\"TP\"", esfinge_.password(), esfinge_.accessCode()})
      EXPECT_EQ(q.body.find(secret), std::string::npos) << secret;
}

TEST_F(EsfingeE2e, RefusedInputSendsAndWritesNothing) {
  configure();
  const std::string route = kGerais + "/cancelarPorCodigoRegistroInformacao/";
  // The unit is a path segment as it stands in the target, already percent-encoded. An empty
  // contentType means that the header is left out.
  struct Case {
    const char* name;
    std::string unit;
    std::string body;
    std::string contentType;
    Json data;
  };
  // A reason of three spaces counts as missing. The encoded unit decodes to 1' OR '1'='1 and has
  // to end as an unknown unit, just like 99, instead of changing a query.
  const Case cases[] = {
      {"empty", "10", "", "", "Dados do Body não informados."},
      {"not JSON", "10", "codigo=R1", "text/plain", "Dados do Body não informados."},
      {"array", "10", R"([{"codigoRegistro":"R1","justificativa":"x"}])", "application/json",
       "Invalid class typecast"},
      {"blank reason", "10", R"({"codigoRegistro":"R1","justificativa":"   "})", "application/json",
       "o Código do Registro e a justificativa são obrigatórios"},
      {"no code", "10", R"({"justificativa":"erro"})", "application/json",
       "o Código do Registro e a justificativa são obrigatórios"},
      {"unit not a number", "1%27%20OR%20%271%27%3D%271", R"({"codigoRegistro":"R1","justificativa":"erro"})",
       "application/json", "Configurações do e-Sfinge para a Unidade Gestora não encontrada"},
      {"unit not configured", "99", R"({"codigoRegistro":"R1","justificativa":"erro"})", "application/json",
       "Configurações do e-Sfinge para a Unidade Gestora não encontrada"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The request goes through the process with its own headers, so a case controls whether a
    // Content-Type is sent and which one.
    Headers headers{{"Authorization", "Bearer " + server_.token}};
    if (!c.contentType.empty()) headers.emplace_back("Content-Type", c.contentType);
    auto a = server_.process->call("POST", route + c.unit, headers, c.body);
    EXPECT_EQ(a.status, 400) << a.body;
    EXPECT_EQ(a.json()["error"], "Não foi possível cancelar o registro no sistema Esfinge");
    EXPECT_EQ(a.json()["data"], c.data);
  }
  // Checked once for all seven cases. The recorded calls include logins, so a refused request must
  // not even log in.
  EXPECT_TRUE(esfinge_.calls().empty());
  EXPECT_EQ(remessas(), 0);
}

TEST_F(EsfingeE2e, RoutesWithoutUnitUseTheCurrentLogin) {
  configure();
  // The answer is what the fake service returns, and item is the one element expected in
  // modelArray after the route has reshaped it.
  struct Route {
    const char* method;
    std::string target;
    const char* endPoint;
    const char* answer;
    Json item;
  };
  // The reshaping drops fields the route does not know, such as extra and qualquer, and fills
  // absent ones with an empty string or list. This holds inside restricoesCONs too, where a lone
  // codigoRestricao comes back with four empty fields beside it.
  const Route routes[] = {
      {"GET", kGerais + "/assunto/7/campos", "GET /servicosGerais/assunto/7/campos",
       R"({"campoFormatado":"c","key":"k","values":{"a":[1]},"extra":1})",
       Json::parse(R"({"campoFormatado":"c","key":"k","values":{"a":[1]}})")},
      {"POST", kGerais + "/cancelarEnvioParcial/P1", "POST /servicosGerais/cancelarEnvioParcial",
       R"({"qualquer":"coisa"})", Json::object()},
      {"GET", kGerais + "/consultarPorCodigoRegistroInformacao/x%26y%3D1",
       "GET /servicosGerais/consultarPorCodigoRegistroInformacao", R"({"situacao":"OK"})",
       Json::parse(R"({"codigoRegistroInformacao":"","dataEnvio":"","restricoesCONs":[],"situacao":"OK",)"
                   R"("tipoDadoEnviado":""})")},
      {"GET", kGerais + "/consultarPorCodigoRegistroInformacaoGeral/R1",
       "GET /servicosGerais/consultarPorCodigoRegistroInformacaoGeral", R"({"tipoDadoEnviado":"T"})",
       Json::parse(R"({"codigoRegistroInformacao":"","dataEnvio":"","restricoesCONs":[],"situacao":"",)"
                   R"("tipoDadoEnviado":"T"})")},
      {"GET", kGerais + "/consultarPorData/2024-01-31/2024-01-01", "GET /servicosGerais/consultarPorData",
       R"({"codigoRegistroInformacao":"R9","restricoesCONs":[{"codigoRestricao":"C"}]})",
       Json::parse(R"({"codigoRegistroInformacao":"R9","dataEnvio":"","restricoesCONs":[{"codigoRestricao":"C",)"
                   R"("complementoMensagem":"","descricaoAssunto":"","descricaoRestricao":"",)"
                   R"("indicativoRestricaoImpeditivo":""}],"situacao":"","tipoDadoEnviado":""})")},
  };
  // Before any login there is no unit to log in for.
  auto none = call("GET", routes[0].target);
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.json()["error"], "Não foi possível consultar o assunto no sistema Esfinge");
  EXPECT_EQ(none.json()["data"], "Configurações do e-Sfinge para a Unidade Gestora não encontrada");
  // Without a unit the route fails before it contacts the service, so there is no login attempt
  // either.
  EXPECT_TRUE(esfinge_.calls().empty());

  // This login makes unit 10 the current one. The routes below name no unit and have nothing else
  // to go by.
  ASSERT_EQ(call("GET", kBase + "/auth/10").status, 200);
  for (const auto& r : routes) {
    SCOPED_TRACE(r.target);
    esfinge_.script(r.endPoint, {{200, {}, r.answer}});
    auto a = call(r.method, r.target);
    ASSERT_EQ(a.status, 200) << a.body;
    // Json::array makes the one-element list explicit, since nested braces alone could be read as
    // another JSON shape.
    EXPECT_EQ(a.json(), (Json{{"status", true}, {"data", {{"modelArray", Json::array({r.item})}}}}));
    const auto sent = esfinge_.callsTo(r.endPoint);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("AUTH_TOKEN"), "K1");
  }
  // Five routes and still one login: the key is reused from call to call.
  EXPECT_EQ(esfinge_.logins().size(), 1u);
  // The path sent out ends in a slash, which the name used for scripting leaves out.
  EXPECT_EQ(esfinge_.callsTo(routes[0].endPoint)[0].target, "/servicosGerais/assunto/7/campos/");
  // The code decodes to x&y=1 and has to be encoded again on the way out. Sent raw, it would
  // arrive as the code x and a second parameter y.
  const auto byCode = esfinge_.callsTo(routes[2].endPoint)[0];
  EXPECT_EQ(byCode.query, "codigoRegistroInformacao=x%26y%3D1");
  EXPECT_EQ(FakeReportingService::queryValue(byCode, "codigoRegistroInformacao"), "x&y=1");
  EXPECT_EQ(esfinge_.callsTo(routes[1].endPoint)[0].target, "/servicosGerais/cancelarEnvioParcial?chavePacote=P1");
  // The first date in the route's path is the end of the range and the second is its start.
  EXPECT_EQ(esfinge_.callsTo(routes[4].endPoint)[0].query, "dataFim=2024-01-31&dataInicio=2024-01-01");

  // The service no longer takes the key: one login for the same unit, one resend.
  esfinge_.revokeKeys();
  ASSERT_EQ(call("GET", routes[0].target).status, 200);
  ASSERT_EQ(esfinge_.logins().size(), 2u);
  // The renewed login is again for unit 10, taken from the earlier login because the request does
  // not name it.
  EXPECT_EQ(FakeReportingService::queryValue(esfinge_.logins()[1], "codigoUg"), "10");

  // A refusal: 400, the route's text, the reshaped answer as data.
  esfinge_.script(routes[3].endPoint, {{400, {}, R"({"mensagem":"Erro X"})"}});
  auto refused = call("GET", routes[3].target);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json()["error"], "Não foi possível consultar o registro no sistema Esfinge");
  EXPECT_EQ(refused.json()["data"], Json::parse(R"({"mensagem":"[TCE] Erro X"})"));
  // An answer that is a JSON array fails the route.
  esfinge_.script(routes[1].endPoint, {{200, {}, "[1]"}});
  EXPECT_EQ(call("POST", routes[1].target).status, 400);
}

}  // namespace
}  // namespace ov
