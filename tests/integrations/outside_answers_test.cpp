// Every outside client that can be driven without the server, against its
// fake: an answer nested 100,000 levels deep takes the path of an answer
// that is no JSON at all (same outcome, same message), never a crash. The
// clients reached only through a route are in outside_answers_e2e_test.cpp.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/peers/central_server_http.h"
#include "foundation/peers/send_request.h"
#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "foundation/text/hashes.h"
#include "integrations/cadastre/sinter_service.h"
#include "integrations/commercial-registry/jucems_service.h"
#include "integrations/payments/people-registry/vuq_client.h"
#include "integrations/payments/pix/pix_bb.h"
#include "tests/integrations/payments/people_registry_home.h"
#include "tests/support/contracts.h"
#include "tests/support/env_settings.h"
#include "tests/support/fake_accounting_server.h"
#include "tests/support/fake_jucems.h"
#include "tests/support/fake_people_registry.h"
#include "tests/support/fake_pix_bank.h"
#include "tests/support/fake_sinter.h"

namespace ov {
namespace {

using test::PeerReply;

const std::string kToken = "Bearer abc.def.ghi";
const std::string kUnreadable = "<html>Bad Gateway</html>";

// What a call gave, as text: its result, or the failure's message.
std::string outcome(const std::function<std::string()>& call) {
  // Turning a failure into text lets results and errors be compared alike. The two prefixes keep a
  // returned text apart from an exception with the same wording.
  try {
    return "ok: " + call();
  } catch (const std::exception& e) {
    return std::string("failure: ") + e.what();
  }
}

std::string readBack(const payments::TVuqResposta& r) {
  // All parts of the reply that the test compares are put into one line. A reply without parsed
  // JSON reads as "none", so it differs from one that holds an empty object.
  return std::to_string(r.StatusCode) + (r.Sucesso ? " success" : " failure") + " code=" + r.Codigo +
         " message=" + r.Mensagem + " json=" + (r.JSON ? r.JSON->dump() : "none");
}

// Holds one fake for each peer and points the clients' settings at them. The federal registry and
// bank clients keep state that is not in an object of the test, so it is cleared both before and
// after.
class OutsideAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerConfig().Ambiente = 0;
    settings.set("SinterAddress", sinter.base());
    settings.set("CABundle", sinter.caFile());
    // The reload comes after both settings are in place, so that it picks up the fake's address
    // and certificate file together.
    Settings::reload();
    TSinterService::Reset();
    // A token left from an earlier test would let the client skip the OAuth call this test is
    // about.
    payments::TPixBB::limparToken();
  }
  void TearDown() override {
    TSinterService::Reset();
    payments::TPixBB::limparToken();
    Settings::reload();
  }

  test::FakePeopleRegistry registry;
  // The same key is given to the home below, so the client and the sanctions fake agree on it.
  test::FakeSanctionsService sanctions{"chave"};
  // Members are built in the order they are declared. The two fakes must stand above this line,
  // because their addresses are read here.
  test::PeopleRegistryHome home{{"vuqUrl", registry.baseUrl()},
                                {"molvarinUrl", sanctions.baseUrl()},
                                {"molvarinApiKey", "chave"}};
  test::FakeSinter sinter;
  test::FakePixBank bank;
  test::FakeJucems jucems;
  test::FakeAccountingServer contabil;
  test::FakePeer central{test::contracts::centralServer()};
  test::EnvSettings settings;
};

TEST_F(OutsideAnswers, NestedPastTheBoundReadsAsNoJson) {
  struct Client {
    const char* name;
    // Where the nesting goes: the member the client reads.
    const char* member;
    // Each client pairs a function that prepares its fake's next reply with one that makes the
    // call and reduces the result to text. That common shape lets one loop serve peers with quite
    // different interfaces.
    std::function<void(PeerReply)> answer;
    std::function<std::string()> call;
  };
  const std::string sql = "SELECT 1 FROM RDB$DATABASE";
  // The query travels in the path as Base64, so the fake has to listen at the path built from the
  // very text the client is given below.
  const std::string sqlPath = "/datasnap/rest/TWqServer/ConsultaSql/json/" + TLibFunctions::EncodeBase64(sql) + "/";
  const std::vector<Client> clients = {
      {"people registry", "error",
       [&](PeerReply r) { registry.peer.on("GET /api/v1/fornecedores/52998224725", std::move(r)); },
       [] { return readBack(payments::TVuqClient::ConsultarFornecedor("52998224725", kToken)); }},
      {"sanctions check", "sancoes",
       [&](PeerReply r) { sanctions.peer.on("GET /api/fornecedor/4205407/all", std::move(r)); },
       [] {
         // The verdict is added to the reply, so an unreadable answer that came to count as a
         // sanction in only one of the two runs would show up.
         const payments::TVuqResposta r = payments::TMolvarinClient::ConsultarSancoes("4205407", "", "", kToken, "", "");
         return readBack(r) + (payments::TMolvarinClient::Sancionado(r) ? " sanctioned" : "");
       }},
      {"federal registry's identity server", "access_token", [&](PeerReply r) { sinter.tokenAnswer(std::move(r)); },
       [] {
         // The call runs twice. Without the reset, the second run could rest on what the first one
         // left and not reach the identity server.
         TSinterService::Reset();
         TSinterService::Configure("id", "segredo", "5002704");
         std::string message;
         const bool valid = TSinterService::ConferirCredencial(message);
         return (valid ? "valid: " : "refused: ") + message;
       }},
      {"bank's OAuth server", "access_token", [&](PeerReply r) { bank.peer.on("POST /oauth/token", std::move(r)); },
       [&] {
         // Forgets the token here too, since this function also runs twice within the test.
         payments::TPixBB::limparToken();
         payments::TPixAmbiente a;
         a.oauth = bank.oauthUrl();
         a.api = bank.apiUrl();
         a.basic = "Basic dGVzdGU6c2VncmVkbw==";
         a.devAppKey = "K";
         return payments::TPixBB::getTokenBB(a);
       }},
      {"commercial registry", "registrosRedesim",
       [&](PeerReply r) { jucems.queue("recuperaEstabelecimentos", std::move(r)); },
       [&] {
         TJucemsRegistry registro(TrecDadosConvenioJucems{"K1", "S1", jucems.baseUrl(), "5002704"});
         // For text that is no JSON, checkFetch throws its "retorno vazio" message, so the outcome
         // compared here is a failure text and not a tree.
         const auto tree = jucems::checkFetch(registro.recuperaEstabelecimentos(), "TJucems.getRecuperaEstabelecimentos");
         return tree->ToJson().dump();
       }},
      {"accounting server", "data", [&](PeerReply r) { contabil.replyLotes(std::move(r)); },
       [&] {
         TRecSendRequest p;
         // The accounting fake's port is known only once it runs, so the address is put together
         // inside the call.
         p.BaseURL = "http://127.0.0.1:" + std::to_string(contabil.port());
         // As the lot client asks: the columns it reads, for the user's period.
         p.EndPoint = std::string(test::FakeAccountingServer::kLotesPath) + "?[r0]=cdlote&[r1]=tplote";
         p.TerminarComBarra = false;
         p.Token = "Bearer T1";
         p.getHeader() = {"exercicio=2024", "competencia=5", "entidade=1"};
         // The client fills this table, and its number of rows is the outcome. An exception on the
         // way becomes the failure text instead.
         TMemTable rows;
         TLibFunctions::get(p, rows);
         return std::to_string(rows.RecordCount()) + " rows";
       }},
      {"central server's SQL service", "result", [&](PeerReply r) { central.on(sqlPath, std::move(r)); },
       [&] {
         // The result is optional, and the word "nothing" makes an empty one visible in the
         // comparison.
         return WqCentral::consultaEntidades("127.0.0.1", std::to_string(central.port()), sql).value_or("nothing");
       }},
  };
  for (const Client& c : clients) {
    SCOPED_TRACE(c.name);
    // The first run fixes the expected outcome for this client. It may be a result or a failure,
    // as long as the second run gives the same.
    c.answer(PeerReply{200, {}, kUnreadable});
    // The sent text is removed at once, because a message may quote it and the nested answer has
    // another text.
    const std::string unreadable = test::withoutEchoes(outcome(c.call), kUnreadable);
    const PeerReply nested = test::nestedAnswer(100000, std::string("{\"") + c.member + "\":", "}");
    // The reply is set again before the second call, so both runs go through the same steps and
    // differ only in the body received.
    c.answer(nested);
    EXPECT_EQ(test::withoutEchoes(outcome(c.call), nested.body), unreadable);
  }
}

}  // namespace
}  // namespace ov
