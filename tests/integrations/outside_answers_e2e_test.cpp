// The outside clients reached only through a route, in the running server
// over a fresh database, against their fakes: an answer nested 100,000
// levels deep gets the route's answer for an answer that is no JSON at all
// (same status, same text), and the server keeps serving. The clients that
// run without the server are in outside_answers_test.cpp.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/fake_pix_bank.h"
#include "tests/support/fake_reporting_service.h"
#include "tests/support/fake_sinter.h"
#include "tests/support/server_with_database.h"

namespace ov {
namespace {

using test::FakeReportingService;
using test::HttpResult;
using test::PeerReply;

const std::string kEsfinge = "/api/v2/ombrial/esfinge";
// The bank's fake and the city hall's row are both given this value, so the two ends of the
// payment route agree on the credential.
const std::string kBasic = "Basic dGVzdGU6c2VncmVkbw==";
const std::string kUnreadable = "<html>Bad Gateway</html>";

// Starts a server whose outside addresses point at the fakes, over a database that holds just the
// rows the routes look up. The test then prepares a fake's answer and calls the route that leads
// to it.
class OutsideAnswersE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.options.loginPrefix = "oae";
    server_.options.passwordHash = "HASH-OAE";
    // This assigns the whole settings map, so it has to come before the single settings below,
    // which it would otherwise wipe out.
    server_.options.settings = esfinge_.settings();
    server_.options.settings["PixOAuthAddress"] = bank_.oauthUrl();
    server_.options.settings["PixApiAddress"] = bank_.apiUrl();
    server_.options.settings["SinterAddress"] = sinter_.base();
    server_.options.settings["CABundle"] = sinter_.caFile();
    // GTEST_SKIP leaves SetUp at once, and the test body is not run either.
    if (!server_.createDatabase()) GTEST_SKIP() << test::kNoServerReason;
    auto db = server_.attach();
    for (const std::string& sql : {
             // The keys must agree with the routes called below. Tax bill 78 of 2025 with
             // instalment 1 belongs to the charge route, and property 8 has the external code B8
             // that appears in the federal registry's path.
             std::string("INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME, CREDENCIAL_DEV_APP_KEY, "
                         "CREDENCIAL_BASIC_AUTHORIZATION, SINTER_CLIENT_ID, SINTER_CLIENT_SECRET, SINTER_IBGE) "
                         "VALUES (1, 'Prefeitura', 'K', '") + kBasic + "', 'cli', 'seg', '5002704')",
             std::string("INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, FIS_CPF) "
                         "VALUES (1, 'Ana', 1, '52998224725')"),
             std::string("INSERT INTO KOV_CONTROLE_IPTU (CIP_ANO, API_NUMERO_CONVENIO, API_CHAVE_PIX) "
                         "VALUES (2025, 100101, 'pix@example.org')"),
             std::string("INSERT INTO KOV_IPTU (IPT_CODIGO, IPT_ANO, COB_CODIGO) VALUES (78, 2025, 1)"),
             std::string("INSERT INTO KOV_IPTU_PARCELAS (IPT_CODIGO, IPT_ANO, IPA_NUMERO, IPA_DTVENCIMENTO, "
                         "IPA_VTOTAL, IPA_CODIGODEBARRAS_S) VALUES (78, 2025, 1, CURRENT_DATE, 10, 'G78-1')"),
             std::string("INSERT INTO KOV_IMOVEL (IMO_CODIGO, CODIGO_EXTERNO) VALUES (8, 'B8')"),
         })
      db->execute(sql);
    server_.startServer();
    // The server's output is added to the message, because a failed login alone does not tell why
    // the server refused it.
    ASSERT_EQ(server_.auth.status, 201) << server_.auth.body << server_.process->output();
    const auto configured =
        post(kEsfinge + "/config", R"({"codUg":10,"tokenHomologacao":"TH","tokenProducao":"TP","ambiente":0})");
    // Unit 10 is configured through the server's own route; the reporting-service calls below end
    // in that number.
    ASSERT_EQ(configured.status, 200) << configured.body;
  }

  HttpResult get(const std::string& target) { return server_.call("GET", target); }
  HttpResult post(const std::string& target, const std::string& body) {
    return server_.call("POST", target, {}, body);
  }

  // Members are destroyed in reverse order, so the server goes first and the fakes it talks to
  // outlive it.
  FakeReportingService esfinge_;
  test::FakePixBank bank_{kBasic};
  test::FakeSinter sinter_;
  test::ServerWithDatabase server_;
};

TEST_F(OutsideAnswersE2e, NestedPastTheBoundGetsTheUnreadableAnswersReply) {
  struct Client {
    const char* name;
    // Where the nesting goes: the member the client reads.
    const char* member;
    // Sets what the peer will say next, and must run before the call below it. The bank's entry
    // passes on only the body, with status 201, so its reply is not the 200 of the others.
    std::function<void(const PeerReply&)> answer;
    std::function<HttpResult()> call;
  };
  // The last client's two functions share this text by reference: one fills it, the other sends
  // it. It is declared outside the list so that it lives as long as they do.
  std::string body;  // the notary-protest route reads no peer: its JSON is the request's
  const std::vector<Client> clients = {
      {"reporting-service login", "chave", [&](const PeerReply& r) { esfinge_.refuseLogins({r}); },
       [&] { return get(kEsfinge + "/auth/10"); }},
      {"reporting-service general services", "codigoRegistroInformacao",
       [&](const PeerReply& r) { esfinge_.script(FakeReportingService::kCancelRemittance, {r}); },
       [&] {
         return post(kEsfinge + "/servicos-gerais/cancelarPorCodigoRegistroInformacao/10",
                     R"({"codigoRegistro":"R1","justificativa":"erro"})");
       }},
      {"reporting-service budget plans", "codigoRegistroInformacao",
       [&](const PeerReply& r) { esfinge_.script("POST /planejamento/planoplurianual/enviar", {r}); },
       [&] { return post(kEsfinge + "/planoPluriAnual/10", "{}"); }},
      {"bank's charges", "qrCode", [&](const PeerReply& r) { bank_.setChargeAnswer(201, r.body); },
       [&] { return get("/api/v1/ombrial/vorla/pix-bb/qrcode/2025/1/0/78/1/0"); }},
      {"federal registry's operations", "cib",
       [&](const PeerReply& r) { sinter_.on("GET /prr-sinter/api/v1/5002704/ui/B8", r); },
       [&] { return get("/api/v2/ombrial/vorla/sinter/imovel/consultar?imoCodigo=8"); }},
      {"notary-protest request body", "datCodigo", [&](const PeerReply& r) { body = r.body; },
       [&] {
         // This request goes straight to the process, with its own token header and a plain-text
         // content type.
         return server_.process->call("POST", "/api/v2/ombrial/vorla/protestoms/base/marcar-baixado",
                                      {{"Authorization", "Bearer " + server_.token}, {"Content-Type", "text/plain"}},
                                      body);
       }},
  };
  for (const Client& c : clients) {
    SCOPED_TRACE(c.name);
    // The reply to plain HTML is the yardstick. No status or text is written down here, since the
    // routes may word their failures differently.
    c.answer(PeerReply{200, {}, kUnreadable});
    const HttpResult unreadable = c.call();
    // The nesting sits inside the member the client reads, as in {"chave": followed by 100,000
    // levels and the closing brace.
    const PeerReply nested = test::nestedAnswer(100000, std::string("{\"") + c.member + "\":", "}");
    c.answer(nested);
    const HttpResult deep = c.call();
    // Only 300 characters are shown on failure, so that a reply quoting the nested text does not
    // flood the output.
    EXPECT_EQ(deep.status, unreadable.status) << deep.body.substr(0, 300);
    // A reply may quote what the peer sent, and the two peers' texts differ. Each text is taken
    // out of its own reply before the comparison.
    EXPECT_EQ(test::withoutEchoes(deep.body, nested.body), test::withoutEchoes(unreadable.body, kUnreadable));
  }
  // Asked after the last client: a server that had died on the way could not answer this.
  EXPECT_EQ(get("/diag/memory").status, 200) << server_.process->output();
}

}  // namespace
}  // namespace ov
