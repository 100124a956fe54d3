// The bank client without a database: the charge body's preparation at a
// fixed clock, the token cache under concurrent refusals and concurrent
// requests, and calls that cannot be made (no Basic value, no address)
// failing unsent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/process/server_config.h"
#include "integrations/payments/pix/pix_bb.h"
#include "platform/core/datetime.h"
#include "tests/support/fake_pix_bank.h"

namespace ov::payments {
namespace {

// The body as the data access writes it; `mudar` edits a copy.
Json corpo() {
  // The key order matters as much as the values: the cases compare the adjusted body as text, so
  // moving a key here changes the expected strings too. The null country code and the zero area
  // code are there to be dropped, and the name carries accents, quotes and a slash to be cleaned.
  return Json::parse(R"({"numeroConvenio":100101,"indicadorCodigoBarras":"S","codigoGuiaRecebimento":"B1",
    "emailDevedor":"m@example.org","codigoPaisTelefoneDevedor":null,"dddTelefoneDevedor":0,
    "numeroTelefoneDevedor":99,"codigoSolicitacaoBancoCentralBrasil":"k@pix","descricaoSolicitacaoPagamento":"d",
    "valorOriginalSolicitacao":1234.5,"cpfDevedor":"52998224725","cnpjDevedor":"11222333000181",
    "nomeDevedor":"José \"Zé\" da Silva/Ltda","quantidadeSegundoExpiracao":86400,
    "dataVencimentoSolicitacao":"14/12/2026","quantidadeInformacaoAdicional":0,"listaInformacaoAdicional":[],
    "codigoConciliacaoSolicitante":"TX","PIX_CRIACAO_SOLICITACAO":"14/12/2026 10:00:00"})");
}

// Calls the adjustment with a fixed 22:00 on the due day, so the expiry in seconds can be worked
// out by hand. In the cases that change the body, the seconds run from the reference time to
// 23:58:59 on the due day: 10:00:00 gives 13 h 58 min 59 s = 50339. With no creation time, the
// reference is 22:00 plus an hour, and 23:00:00 leaves 3539.
TEST(PixBB, AjustarBodyQrCodeAtAFixedClock) {
  const DateTime agora = encodeDateTime(2026, 12, 14, 22, 0, 0);
  struct Case {
    const char* nome;
    std::function<void(Json&)> mudar;
    std::string esperado;  // empty: the input comes back unchanged
  } cases[] = {
      {"due today, reference 10:00",
       [](Json&) {},
       R"({"numeroConvenio":100101,"indicadorCodigoBarras":"S","codigoGuiaRecebimento":"B1",)"
       R"("emailDevedor":"m@example.org","numeroTelefoneDevedor":99,"codigoSolicitacaoBancoCentralBrasil":"k@pix",)"
       R"("descricaoSolicitacaoPagamento":"d","cpfDevedor":"52998224725","quantidadeInformacaoAdicional":0,)"
       R"("PIX_CRIACAO_SOLICITACAO":"14/12/2026 10:00:00","nomeDevedor":"Jose Ze da SilvaLtda",)"
       R"("valorOriginalSolicitacao":"1234.50","quantidadeSegundoExpiracao":"50339"})"},
      {"no creation time: an hour from now; ten cents; only a CNPJ; blank e-mail",
       [](Json& j) {
         j.erase("PIX_CRIACAO_SOLICITACAO");
         // 0.1 shows the padding to two decimals: the amount leaves as the text "0.10", not as a
         // number.
         j["valorOriginalSolicitacao"] = 0.1;
         j["cpfDevedor"] = "";
         j["emailDevedor"] = "  ";
         // With a count of 1 the list stays in the body even though it is empty; the cases with a
         // count of 0 lose the list and keep the count.
         j["quantidadeInformacaoAdicional"] = 1;
       },
       R"({"numeroConvenio":100101,"indicadorCodigoBarras":"S","codigoGuiaRecebimento":"B1",)"
       R"("numeroTelefoneDevedor":99,"codigoSolicitacaoBancoCentralBrasil":"k@pix",)"
       R"("descricaoSolicitacaoPagamento":"d","cnpjDevedor":"11222333000181","quantidadeInformacaoAdicional":1,)"
       R"("listaInformacaoAdicional":[],"nomeDevedor":"Jose Ze da SilvaLtda","valorOriginalSolicitacao":"0.10",)"
       R"("quantidadeSegundoExpiracao":"3539"})"},
      {"neither document: both stay empty, the name goes",
       [](Json& j) {
         j["cpfDevedor"] = "";
         j["cnpjDevedor"] = nullptr;
         // A blank creation time counts as none, so the expiry is again 3539, yet the blank field
         // itself stays in the body.
         j["PIX_CRIACAO_SOLICITACAO"] = "  ";
       },
       R"({"numeroConvenio":100101,"indicadorCodigoBarras":"S","codigoGuiaRecebimento":"B1",)"
       R"("emailDevedor":"m@example.org","numeroTelefoneDevedor":99,"codigoSolicitacaoBancoCentralBrasil":"k@pix",)"
       R"("descricaoSolicitacaoPagamento":"d","cpfDevedor":"","cnpjDevedor":null,"quantidadeInformacaoAdicional":0,)"
       R"("PIX_CRIACAO_SOLICITACAO":"  ","valorOriginalSolicitacao":"1234.50","quantidadeSegundoExpiracao":"3539"})"},
      {"past due: unchanged", [](Json& j) { j["dataVencimentoSolicitacao"] = "13/12/2026"; }, ""},
      {"charge created after the due day: unchanged",
       [](Json& j) { j["PIX_CRIACAO_SOLICITACAO"] = "15/12/2026 00:00:01"; }, ""},
  };
  for (const Case& c : cases) {
    Json j = corpo();
    c.mudar(j);
    // Taken after the edit, so an unchanged result is compared byte for byte with what the
    // function received.
    const std::string entrada = j.dump();
    const std::string saida = TPixBB::AjustarBodyQrCode(entrada, agora);
    EXPECT_EQ(saida, c.esperado.empty() ? entrada : c.esperado) << c.nome;
  }
  // Input that is not a JSON object, be it an array, plain text or nothing, comes back as it is
  // and raises no exception.
  for (const char* nada : {"[1]", "texto", ""}) EXPECT_EQ(TPixBB::AjustarBodyQrCode(nada, agora), nada);
}

class PixBBToken : public ::testing::Test {
 protected:
  // The token cache is static and outlives each test, while every test has its own bank. Without
  // clearing it on both sides, a token from an earlier bank would be served and the request counts
  // would be off.
  void SetUp() override { TPixBB::limparToken(); }
  void TearDown() override {
    TPixBB::limparToken();
    ServerConfig().Ambiente = 0;
    for (const char* k : {"OV_PIXOAUTHADDRESS", "OV_PIXAPIADDRESS", "OV_PIXOAUTHTESTADDRESS", "OV_PIXAPITESTADDRESS"})
      unsetenv(k);
  }
  // Points both addresses at this test's bank. Tests that need a refusal replace only the Basic
  // value.
  TPixAmbiente ambiente() const {
    TPixAmbiente a;
    a.oauth = bank.oauthUrl();
    a.api = bank.apiUrl();
    a.basic = "Basic dGVzdGU6c2VncmVkbw==";
    a.devAppKey = "K";
    return a;
  }
  test::FakePixBank bank;
};

TEST_F(PixBBToken, CallsRefusedTogetherCauseOneTokenRequest) {
  const TPixAmbiente a = ambiente();
  const std::string primeiro = TPixBB::getTokenBB(a);
  EXPECT_EQ(primeiro, "Bearer T1");
  EXPECT_EQ(TPixBB::getTokenBB(a), primeiro);
  EXPECT_EQ(bank.tokenRequests(), 1);

  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element and no lock is needed.
  std::vector<std::string> novos(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // The refused token is passed in so that it is dropped only while it is still the cached
      // one. A thread arriving after T2 is stored must leave T2 alone; clearing regardless would
      // lead to a T3 and a third request.
      TPixBB::descartarToken(primeiro);
      novos[i] = TPixBB::getTokenBB(a);
    });
  for (auto& t : threads) t.join();
  for (const auto& n : novos) EXPECT_EQ(n, "Bearer T2");
  EXPECT_EQ(bank.tokenRequests(), 2);
  // A stale refusal does not drop the new token.
  TPixBB::descartarToken(primeiro);
  EXPECT_EQ(TPixBB::getTokenBB(a), "Bearer T2");
  EXPECT_EQ(bank.tokenRequests(), 2);
}

TEST_F(PixBBToken, CallersWaitingTogetherShareOneRequestAndItsOutcome) {
  // The delay holds the first request open long enough for the other seven threads to join it. A
  // refusal leaves no token behind, so a caller arriving after the answer would send a request of
  // its own.
  bank.setTokenDelay(std::chrono::milliseconds(500));
  auto together = [](const std::function<void(int)>& call) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back(call, i);
    for (auto& t : threads) t.join();
  };
  // A refusal reaches every caller that waited for it, from one request.
  TPixAmbiente recusado = ambiente();
  recusado.basic = "Basic outro";
  std::atomic<int> falhas{0};
  together([&](int) {
    try {
      TPixBB::getTokenBB(recusado);
    } catch (const TPixBBFalha&) {
      ++falhas;
    }
  });
  EXPECT_EQ(falhas, 8);
  EXPECT_EQ(bank.tokenRequests(), 1);

  std::vector<std::string> tokens(8);
  // Each thread builds its own settings, so sharing cannot depend on passing the same object.
  together([&](int i) { tokens[i] = TPixBB::getTokenBB(ambiente()); });
  for (const auto& t : tokens) EXPECT_EQ(t, "Bearer T1");
  // One refused request and one granted. The earlier refusal was not kept, or these callers would
  // have failed without asking again.
  EXPECT_EQ(bank.tokenRequests(), 2);
}

TEST_F(PixBBToken, NothingIsSentWithoutBasicValueOrAddress) {
  TPixAmbiente a = ambiente();
  // A blank value counts as missing: the call fails before anything is sent, which the count of 1
  // further down confirms.
  a.basic = " ";
  try {
    TPixBB::getTokenBB(a);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Não foi possível gerar o Token no servidor do Banco.");
  }
  a = ambiente();
  a.basic = "Basic outro";
  EXPECT_THROW(TPixBB::getTokenBB(a), TPixBBFalha);
  EXPECT_EQ(bank.tokenRequests(), 1) << "only the refused one";

  ServerConfig().Ambiente = 0;
  setenv("OV_PIXOAUTHADDRESS", "", 1);
  // The other address is filled in, so the error can only name the OAuth one.
  setenv("OV_PIXAPIADDRESS", bank.apiUrl().c_str(), 1);
  try {
    TPixBB::ambiente(TrecDadosConvenio{});
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("PixOAuthAddress"), std::string::npos) << e.what();
  }
  // Ambiente 1 reads the test pair of addresses instead. Only its OAuth half is set here, so the
  // error must name the API half.
  ServerConfig().Ambiente = 1;
  setenv("OV_PIXOAUTHTESTADDRESS", bank.oauthUrl().c_str(), 1);
  try {
    TPixBB::ambiente(TrecDadosConvenio{});
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("PixApiTestAddress"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace ov::payments
