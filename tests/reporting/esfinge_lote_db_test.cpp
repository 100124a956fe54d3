// Waiting for a lot against the fake reporting service, with the progress
// sender replaced so the exact message sequence is seen.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "foundation/answers/audit_gateway.h"
#include "foundation/database/connections.h"
#include "foundation/process/server_config.h"
#include "platform/core/worker_pool.h"
#include "reporting/client/esfinge_config.h"
#include "reporting/submission/esfinge_lote.h"
#include "reporting/submission/esfinge_mensagens.h"
#include "tests/support/env_settings.h"
#include "tests/support/fake_reporting_service.h"
#include "tests/support/firebird_test_db.h"

namespace ov {
namespace {

using test::PeerReply;
using namespace std::chrono_literals;

// Runs submission::aguardaLote in process. Each test scripts the answers for lot 7, starts the
// wait and checks what it leaves behind: the exception text, the messages collected in sent_ and
// the number of lot queries that reached the fake service. The fixture sets up database, settings,
// session and progress sender before the wait, which logs in for the unit in req_ and reports
// through the replaced sender. lote builds one answer; extra is placed in front of situacao, so a
// non-empty extra must end with its own comma.
std::string lote(const std::string& situacao, const std::string& extra = {}) {
  return R"({"dataEnvio":"2025-03-10","identificadorRemessa":55,"numeroLote":7,)" + extra + R"("situacao":")" +
         situacao + R"(","totalRegistros":12})";
}

class EsfingeLoteDb : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [key, value] : esfinge_.settings()) settings_.set(key, value);
    settings_.set("AuditGatewayAddress", gateway_.baseUrl());
    ServerConfig().DatabaseLocation = test::freshEmbeddedDatabase();
    ServerConfig().FirebirdVersion = 3;
    ServerConfig().Ambiente = 0;
    TLibFunctionsDatabase::newConnection()->ExecuteSql(
        "INSERT INTO ESFINGE_CONFIG (COD_UG, NOME, TOKEN_HOMOLOGACAO, TOKEN_PRODUCAO, AMBIENTE) "
        "VALUES (101, 'Executivo', 'TH', 'TP', 0)");
    // The session is static state that outlives a test. A key left by an earlier test could be
    // reused here, and the count of one login would no longer hold.
    EsfingeSession::clear();
    // The lambda captures this, so the earlier sender has to be put back before the fixture is
    // destroyed.
    previous_ = submission::setProgressSender([this](const std::string& m, const TRequestContent&, bool) {
      sent_.push_back(Json::parse(m));
    });
    req_.Fparams["codigoug"] = "101";
    req_.Fparams["ano"] = "2025";
    req_.Fparams["mes"] = "03";
    // The wait takes the lot number from here; it must match the scripted lot and the path counted
    // by queries().
    answer_.FnumeroLote = 7;
  }
  void TearDown() override {
    submission::setProgressSender(previous_);
    // Pending audit posts finish here while gateway_ still exists, as members are destroyed only
    // after TearDown.
    AuditGateway::waitIdle();
    EsfingeSession::clear();
  }
  // Returns the exception text for exact comparison. A wait that ends normally is recorded as a
  // failure and gives an empty text, so the rest of the test still runs.
  std::string waitFails() {
    try {
      submission::aguardaLote(req_, answer_);
    } catch (const std::exception& e) {
      return e.what();
    }
    ADD_FAILURE() << "the wait succeeded";
    return {};
  }
  std::vector<std::string> texts(const char* type) const {
    std::vector<std::string> t;
    for (const auto& m : sent_)
      if (m["type"] == type) t.push_back(m["message"]);
    return t;
  }
  size_t queries() const { return esfinge_.callsTo("GET /v2/tributario/consultarPorNumeroLote/7").size(); }

  test::FakeReportingService esfinge_;
  test::EnvSettings settings_;
  // These jobs run without a user's token, so their audit records carry no
  // Authorization, which the gateway refuses: the e2e tests hold the gateway
  // to its contract.
  test::FakePeer gateway_;
  TRequestContent req_;
  TRetornoLoteParcialModelClass answer_;
  std::vector<Json> sent_;
  submission::TProgressSender previous_;
};

TEST_F(EsfingeLoteDb, WaitsWhileTheLotIsInProgress) {
  esfinge_.scriptLot(7, {{200, {}, lote("RECEBIDO")}, {200, {}, lote("EM_PROCESSAMENTO")}, {200, {}, lote("PROCESSADO")}});
  const auto t0 = std::chrono::steady_clock::now();
  submission::aguardaLote(req_, answer_);
  // The lower bound shows that the wait pauses around its three queries instead of asking back to
  // back.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_EQ(queries(), 3u);
  // Compared as a whole: one hint per query, in order, the final situation included, and no other
  // message.
  EXPECT_EQ(sent_, (std::vector<Json>{{{"type", "sub-hint"}, {"message", "RECEBIDO"}},
                                      {{"type", "sub-hint"}, {"message", "EM_PROCESSAMENTO"}},
                                      {{"type", "sub-hint"}, {"message", "PROCESSADO"}}}));
  // The login was for the copy's unit; every query carried its key.
  ASSERT_EQ(esfinge_.logins().size(), 1u);
  EXPECT_EQ(test::FakeReportingService::queryValue(esfinge_.logins()[0], "codigoUg"), "101");
  EXPECT_EQ(esfinge_.unitOfKey(esfinge_.callsTo("GET /v2/tributario/consultarPorNumeroLote/7")[0].header("AUTH_TOKEN")),
            "101");
}

TEST_F(EsfingeLoteDb, LotErrorsBecomeMessagesAndAFailure) {
  esfinge_.scriptLot(
      7, {{200, {}, lote("COM_ERRO", R"("retornoErros":{"mensagem":"Lote com erros","erros":[)"
                                     R"({"mensagem":"CPF inválido","objetoErro":{"numeroMatriculaContribuinte":42,)"
                                     R"("nomeCompletoContribuinte":"ABC"}},{"mensagem":"Sem identificação"}]},)")}});
  EXPECT_EQ(waitFails(), "COM_ERRO");
  // With an objetoErro, number and name are joined as 42-ABC after the message; an element without
  // one gets "Erro desconhecido" instead.
  EXPECT_EQ(texts("error"), (std::vector<std::string>{"CPF inválido Contribuinte: 42-ABC",
                                                       "Sem identificação Erro desconhecido"}));
  // COM_ERRO is final, so the lot is not queried again.
  EXPECT_EQ(queries(), 1u);

  // No element: the block's message, when there is one; the failure all the same.
  sent_.clear();
  esfinge_.scriptLot(7, {{200, {}, lote("COM_ERRO", R"("retornoErros":{"mensagem":"Falha geral","erros":[]},)")}});
  EXPECT_EQ(waitFails(), "COM_ERRO");
  EXPECT_EQ(texts("error"), (std::vector<std::string>{"Falha geral"}));
  sent_.clear();
  // A message made only of blanks counts as none: nothing is sent as an error, yet the wait still
  // fails.
  esfinge_.scriptLot(7, {{200, {}, lote("COM_ERRO", R"("retornoErros":{"mensagem":"  "},)")}});
  EXPECT_EQ(waitFails(), "COM_ERRO");
  EXPECT_TRUE(texts("error").empty());
}

TEST_F(EsfingeLoteDb, WaitIsBoundedAndUnreadableAnswersFail) {
  settings_.set("EsfingeLotWaitSeconds", "2");
  // The lot never leaves EM_PROCESSAMENTO, so only the limit of 2 seconds can end this wait.
  esfinge_.scriptLot(7, {{200, {}, lote("EM_PROCESSAMENTO")}});
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(waitFails(), "Tempo esgotado aguardando o processamento do lote 7.");
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 2s);
  // The upper bound is wide enough for a last pause and a slow machine, but still catches a wait
  // that runs far past its limit.
  EXPECT_LT(took, 6s);

  // A 200 alone is not enough: a body that is not JSON fails the wait with a text naming the lot.
  esfinge_.scriptLot(7, {{200, {{"Content-Type", "text/plain"}}, "ok"}});
  EXPECT_EQ(waitFails(), "Resposta inválida do serviço na consulta do lote 7.");

  // A refusal of the service ends the wait with its text.
  esfinge_.scriptLot(7, {{500, {}, R"({"mensagem":"indisponível"})"}});
  EXPECT_FALSE(waitFails().empty());
}

}  // namespace
}  // namespace ov
