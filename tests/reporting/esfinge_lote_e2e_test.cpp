// The lot-query route of the running server against the fake reporting
// service and a fake message hub.
#include <gtest/gtest.h>

#include <utility>

#include "tests/support/contracts.h"
#include "tests/support/fake_reporting_service.h"
#include "tests/support/hub_messages.h"
#include "tests/support/server_with_database.h"

namespace ov {
namespace {

// Checks the lot-query route from outside: a request to the running server makes it log in at the
// fake service, query the lot, answer with it inside modelArray and post a progress message to the
// hub. SetUp points the server at both fakes before it starts, then stores the configuration of
// unit 101 through the server's own route, because the login needs it. The path after kLoteRoute
// holds unit, year, month and lot, in that order.
const std::string kLoteRoute = "/api/v2/ombrial/vorla/esfinge/consultaLote/";
const std::string kQuery7 = "GET /v2/tributario/consultarPorNumeroLote/7";

class EsfingeLoteE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.options.loginPrefix = "lot";
    server_.options.passwordHash = "HASH-LOT";
    server_.options.settings = esfinge_.settings();
    server_.options.settings["MessageHubAddress"] = hub_.baseUrl();
    // GTEST_SKIP leaves SetUp at once, so where the server cannot start the tests are skipped, not
    // failed. The settings must be complete before this call.
    if (!server_.start()) GTEST_SKIP() << test::kNoServerReason;
    ASSERT_EQ(server_.auth.status, 201) << server_.auth.body << server_.process->output();
    auto configured = server_.call("POST", "/api/v2/ombrial/esfinge/config", {},
                                   R"({"codUg":101,"tokenHomologacao":"TH","tokenProducao":"TP","ambiente":0})");
    ASSERT_EQ(configured.status, 200) << configured.body;
  }

  test::FakeReportingService esfinge_;
  test::FakePeer hub_{test::contracts::messageHub()};
  // Declared last and so destroyed first: the server goes before the fakes it talks to.
  test::ServerWithDatabase server_;
};

TEST_F(EsfingeLoteE2e, AnswersTheLotOfTheUnit) {
  esfinge_.scriptLot(
      7, {{200, {}, R"({"dataEnvio":"2025-03-10","identificadorRemessa":55,"numeroLote":7,"situacao":"PROCESSADO",)"
                    R"("totalRegistros":12})"}});
  auto r = server_.call("GET", kLoteRoute + "101/2025/03/7");
  ASSERT_EQ(r.status, 200) << r.body;
  // The service sent no retornoErros, yet the answer has it as null: the lot is rebuilt with a
  // fixed set of members, not passed on as received.
  EXPECT_EQ(r.json(), Json::parse(R"({"status":true,"data":{"modelArray":[{"dataEnvio":"2025-03-10",)"
                                  R"("identificadorRemessa":55,"numeroLote":7,"retornoErros":null,)"
                                  R"("situacao":"PROCESSADO","totalRegistros":12}]}})"));
  const auto calls = esfinge_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(test::FakeReportingService::endPointOf(calls[0]), "POST /autenticacao/login");
  EXPECT_EQ(test::FakeReportingService::queryValue(calls[0], "codigoUg"), "101");
  EXPECT_EQ(test::FakeReportingService::endPointOf(calls[1]), kQuery7);
  EXPECT_EQ(esfinge_.unitOfKey(calls[1].header("AUTH_TOKEN")), "101");
  // The progress message travels apart from the route's answer and may arrive later, hence the
  // wait.
  const auto messages = test::waitProgressMessages(hub_, 1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], (Json{{"type", "sub-hint"}, {"message", "PROCESSADO"}}));

  // A lot with errors is still an answer.
  esfinge_.scriptLot(7, {{200, {}, R"({"numeroLote":7,"situacao":"COM_ERRO","retornoErros":{"mensagem":"m",)"
                                   R"("erros":[{"mensagem":"e","objetoErro":{"numeroMatriculaImovel":"01.7"}}]}})"}});
  auto withErrors = server_.call("GET", kLoteRoute + "101/2025/03/7");
  ASSERT_EQ(withErrors.status, 200) << withErrors.body;
  const Json errors = withErrors.json()["data"]["modelArray"][0]["retornoErros"];
  EXPECT_EQ(errors["mensagem"], "m");
  // The service writes numeroMatriculaImovel, the route answers numeromatriculaImovel with a small
  // m, and clients depend on that spelling. The value has to stay text, or 01.7 would lose its
  // leading zero.
  EXPECT_EQ(errors["erros"][0]["objetoErro"]["numeromatriculaImovel"], "01.7");
}

TEST_F(EsfingeLoteE2e, BadRouteValuesNeverReachTheService) {
  // Each path spoils one value: trailing letters (7x, 2025x), months 0 and 13 outside 1 to 12, a
  // five-digit year, a negative lot. The second member is the name the answer must give.
  const std::pair<std::string, std::string> cases[] = {
      {"101/2025/03/7x", "lote"}, {"101/2025/13/7", "mes"},  {"101/20250/03/7", "ano"},
      {"101/2025/00/7", "mes"},   {"101/2025x/03/7", "ano"}, {"101/2025/03/-7", "lote"},
  };
  for (const auto& [path, name] : cases) {
    auto r = server_.call("GET", kLoteRoute + path);
    EXPECT_EQ(r.status, 400) << path;
    EXPECT_EQ(r.json(), (Json{{"status", false}, {"error", ""}, {"data", "Parâmetro inválido: " + name}})) << path;
  }
  // Not even a login may have happened, so the values are checked before the service is contacted.
  EXPECT_TRUE(esfinge_.calls().empty());
}

}  // namespace
}  // namespace ov
