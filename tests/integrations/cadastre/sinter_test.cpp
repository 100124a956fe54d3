// The federal registry's pure pieces (nature codes, accents, rounding, the
// answer readers) and its client against a fake registry over TLS, with a
// clock the tests set.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "integrations/cadastre/sinter_controller.h"
#include "integrations/cadastre/sinter_imovel.h"
#include "integrations/cadastre/sinter_service.h"
#include "tests/support/env_settings.h"
#include "tests/support/fake_sinter.h"

using ov::test::WithSettings;

namespace ov {
namespace {

using namespace std::chrono_literals;

// The whole text decides the code, after case, accents and outer spaces are set aside: "Compra e
// venda" gives 1 but "Compra" alone gives 0, and "Doação" gives 0 where "Doação em pagamento"
// gives 5. Zero is the answer for a text that matches nothing, the empty one included.
TEST(SinterDocumento, NatureTexts) {
  const std::vector<std::pair<std::string, int>> casos = {
      {"Compra e venda", 1},
      {"CESSÃO DE DIREITO SOBRE IMÓVEIS", 4},
      {"DOAÇÃO EM PAGAMENTO", 5},
      {"doação em pagamento ", 5},
      {"  Doacao em Pagamento", 5},
      {"Doação", 0},
      {"Integralização de capital", 7},
      {"permuta", 8},
      {"Promessa de compra e venda", 37},
      {"Compra", 0},
      {"", 0},
  };
  for (const auto& [texto, codigo] : casos) EXPECT_EQ(sinter::NaturezaItbiParaTpTransacao(texto), codigo) << texto;
}

TEST(SinterDocumento, RemovesAccentsKeepingTheRest) {
  EXPECT_EQ(sinter::RemoverAcentos("ÁÀÂÃÉÊÍÓÔÕÚÇáàâãéêíóôõúç"), "AAAAEEIOOOUCaaaaeeiooouc");
  // Letters outside the replaced set pass through unchanged, so "º" and "ü" must survive even
  // though "ç" and "ã" beside them are rewritten.
  EXPECT_EQ(sinter::RemoverAcentos("Ação nº 5 ü"), "Acao nº 5 ü");
}

TEST(SinterDocumento, RoundsHalvesToEvenAndWritesShortest) {
  struct Caso {
    double valor;
    int casas;
    std::string texto;
  };
  // 0.125, 0.375 and 2.5 are held exactly in binary, so they are true halves: 12.5 hundredths go
  // to 12, 37.5 to 38, and 2.5 to 2. Rounding halves away from zero would give 0.13 and 3.
  // Trailing zeros are dropped as well, so 1.0 is written "1".
  const std::vector<Caso> casos = {
      {0.125, 2, "0.12"}, {0.375, 2, "0.38"},        {0.5, 4, "0.5"},     {1.0, 4, "1"},
      {0.12345678, 4, "0.1235"}, {185000, 2, "185000"}, {120.56789, 4, "120.5679"}, {2.5, 0, "2"},
  };
  for (const auto& c : casos) EXPECT_EQ(sinter::JsonNumeroArredondado(c.valor, c.casas).dump(), c.texto) << c.valor;
}

// Outer spaces and case do not matter, but the rest must match in full, which is why "PREDIAL X"
// is refused.
TEST(SinterDocumento, BuiltCategory) {
  for (const char* s : {"1", "PREDIAL", " predial ", "Predial"}) EXPECT_TRUE(sinter::IsCategoriaPredial(s)) << s;
  for (const char* s : {"2", "TERRITORIAL", "", "PREDIAL X"}) EXPECT_FALSE(sinter::IsCategoriaPredial(s)) << s;
}

TEST(SinterRespostas, CibOfAnAnswer) {
  struct Caso {
    const char* resposta;
    bool achou;
    const char* cib;
    const char* situacao;
  };
  // The rows fix the order of the search. A wrapper such as uiIncluida is read first, and one
  // without a cib falls back to the root; "Cib" wins over "cib". An empty cibUi ends the search,
  // so the CIB7 after it is not taken. The cib may be an object, a text or a number, and 123 comes
  // back as "123".
  const std::vector<Caso> casos = {
      {R"({"id":55,"uiIncluida":{"cib":{"valor":"CIB1","situacao":"Ativa"}}})", true, "CIB1", "Ativa"},
      {R"({"uiAlterada":{"cib":"CIB2"}})", true, "CIB2", ""},
      {R"({"uiDesativada":{"cib":123}})", true, "123", ""},
      {R"({"uiIncluida":{"x":1},"cib":"CIB3"})", true, "CIB3", ""},
      {R"({"Cib":{"valor":"CIB4","situacao":"S"},"cib":"nao"})", true, "CIB4", "S"},
      {R"({"cibUi":"CIB5"})", true, "CIB5", ""},
      {R"({"cibImovel":"CIB6"})", true, "CIB6", ""},
      {R"({"cibUi":"","cibImovel":"CIB7"})", false, "", ""},
      {R"({"outra":1})", false, "", ""},
      {R"([1])", false, "", ""},
  };
  for (const auto& c : casos) {
    // Both outputs start as "?" so that the checks below also prove they are cleared when no cib
    // is found, or when the answer has no situacao.
    std::string cib = "?", situacao = "?";
    EXPECT_EQ(TSinterImovelControllerClass::ExtrairCibDaResposta(Json::parse(c.resposta), cib, situacao), c.achou)
        << c.resposta;
    EXPECT_EQ(cib, c.cib) << c.resposta;
    EXPECT_EQ(situacao, c.situacao) << c.resposta;
  }
}

TEST(SinterRespostas, RefusalMessage) {
  // A blank answer gets the fixed sentence, and anything that is not a JSON object comes back
  // trimmed. In an object, mensagem comes first and each invalid field follows on a CRLF line;
  // entries with empty texts, or that are no object, are skipped. An object with neither key is
  // shown whole.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"", "SINTER recusou o envio (sem detalhes na resposta)."},
      {"  \r\n", "SINTER recusou o envio (sem detalhes na resposta)."},
      {" texto puro ", "texto puro"},
      {" [1,2] ", "[1,2]"},
      {R"({"mensagem":"Dados invalidos","camposInvalidos":[{"campo":"cep","erro":"vazio"},{"campo":"","erro":""},)"
       R"("x",{"campo":"area","erro":"zero"}]})",
       "Dados invalidos\r\n- cep: vazio\r\n- area: zero"},
      {R"({"camposInvalidos":[{"campo":"cep","erro":"vazio"}]})", "- cep: vazio"},
      {R"({"mensagem":"So isso"})", "So isso"},
      {R"( {"outro":1} )", R"({"outro":1})"},
  };
  for (const auto& [conteudo, mensagem] : casos)
    EXPECT_EQ(TSinterImovelControllerClass::MontarMensagemRecusa(conteudo), mensagem) << conteudo;
}

// The two encodings differ on purpose: a space is "+" in a form body and "%20" in a path, and "~"
// is escaped only in the form. "é" becomes two escapes because it is two bytes in UTF-8.
TEST(SinterCodificacao, FormAndPath) {
  EXPECT_EQ(sinter::FormEncode("s3 cr&t/é"), "s3+cr%26t%2F%C3%A9");
  EXPECT_EQ(sinter::FormEncode("a@b!$'()*-._~"), "a@b!$'()*-._%7E");
  EXPECT_EQ(sinter::PathSegment("A/1"), "A%2F1");
  EXPECT_EQ(sinter::PathSegment("CIB-1.x_~"), "CIB-1.x_~");
  EXPECT_EQ(sinter::PathSegment("a b?c#"), "a%20b%3Fc%23");
}

// The service keeps its credentials, token and clock in static state shared by the whole process,
// so the fixture resets it on both sides of a test. Time stands still unless a test moves agora.
class SinterCliente : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerConfig().Ambiente = 0;
    TSinterService::Reset();
    agora = std::chrono::system_clock::time_point(std::chrono::hours(500000));
    TSinterService::setClock([this] { return agora; });
  }
  void TearDown() override {
    // The clock set in SetUp captures this fixture, while the service's static state outlives it.
    // It has to be taken back before the fixture is destroyed, or a later call would read a dead
    // object.
    TSinterService::setClock({});
    TSinterService::Reset();
    ServerConfig().Ambiente = 0;
  }

  std::chrono::system_clock::time_point agora;
  test::FakeSinter sinter;
  // Must stay declared after sinter: members are built in order, and these values are read from
  // the running fake.
  WithSettings settings{{{"OV_SINTERADDRESS", sinter.base()}, {"OV_CABUNDLE", sinter.caFile()}}};
};

// Five seconds are taken off the announced lifetime, so 300 gives 295. An answer of 3 would leave
// less than nothing and is raised to 5. A missing or null expires_in gives 55, the same as 60 less
// 5.
TEST_F(SinterCliente, TokenLifetimes) {
  struct Caso {
    const char* resposta;
    int segundos;
  };
  for (const Caso& c : {Caso{R"({"access_token":"A","expires_in":300})", 295},
                        Caso{R"({"access_token":"A","expires_in":3})", 5},
                        Caso{R"({"access_token":"A"})", 55}, Caso{R"({"access_token":"A","expires_in":null})", 55}}) {
    SCOPED_TRACE(c.resposta);
    // Each case configures the same credentials, for which a token is kept, so without this reset
    // the next answer would not be fetched.
    TSinterService::Reset();
    sinter.tokenAnswer({200, {}, c.resposta});
    TSinterService::Configure("id", "segredo", "5002704");
    const auto inicio = agora;
    EXPECT_EQ(TSinterService::GetToken(), "A");
    // The limit itself is already too late: for 295 the token is valid at second 294 and no longer
    // at second 295.
    agora = inicio + std::chrono::seconds(c.segundos - 1);
    EXPECT_TRUE(TSinterService::IsTokenValido());
    agora = inicio + std::chrono::seconds(c.segundos);
    EXPECT_FALSE(TSinterService::IsTokenValido());
  }
}

TEST_F(SinterCliente, FormBodyAndTokenKeptForTheSameCredentials) {
  // The secret holds a space, "&", "/" and "é". A raw "&" would end the client_secret field early
  // in the form body.
  TSinterService::Configure("cli", "s3 cr&t/é", "5002704");
  std::string mensagem;
  ASSERT_TRUE(TSinterService::ConferirCredencial(mensagem)) << mensagem;
  EXPECT_EQ(mensagem, "Credenciais validas. Ambiente do servidor: PRODUCAO.");
  auto pedidos = sinter.tokenRequests();
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].method, "POST");
  EXPECT_EQ(pedidos[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(pedidos[0].body, "grant_type=client_credentials&client_id=cli&client_secret=s3+cr%26t%2F%C3%A9");

  // Configuring the same three values again keeps the token, so GetToken answers T1 and the fake
  // still counts one request.
  TSinterService::Configure("cli", "s3 cr&t/é", "5002704");
  EXPECT_EQ(TSinterService::GetToken(), "T1");
  EXPECT_EQ(sinter.tokenRequests().size(), 1u);
  // Only the third value changes here, and that alone must drop the token. The fake's next token
  // is T2, which shows that a new one was asked for.
  TSinterService::Configure("cli", "s3 cr&t/é", "5002705");
  EXPECT_FALSE(TSinterService::IsTokenValido());
  EXPECT_EQ(TSinterService::GetToken(), "T2");
}

TEST_F(SinterCliente, OperationsCarryTheBearerAndEncodedSegments) {
  TSinterService::Configure("cli", "seg", "5002704");
  Json doc = Json::object();
  doc["a"] = "Ação/1";
  EXPECT_EQ(TSinterService::IncluirImovel(doc).StatusCode, 200);
  TSinterService::AlterarImovel("C/1", doc);
  TSinterService::DesativarImovel(doc);
  TSinterService::ConsultarPorCib("CIB 9");
  TSinterService::ConsultarPorInscricao("A/1");
  const auto api = sinter.apiRequests();
  ASSERT_EQ(api.size(), 5u);
  // The "/" in "C/1" and "A/1" has to be escaped, or the code would split into two path segments.
  // The lookup by CIB is the one path without the configured 5002704.
  const std::vector<std::pair<std::string, std::string>> esperado = {
      {"POST", "/prr-sinter/api/v1/5002704/ui"},
      {"PUT", "/prr-sinter/api/v1/5002704/ui/C%2F1"},
      {"PUT", "/prr-sinter/api/v1/5002704/ui/desativacao"},
      {"GET", "/prr-sinter/api/v1/ui/CIB%209"},
      {"GET", "/prr-sinter/api/v1/5002704/ui/A%2F1"}};
  for (size_t i = 0; i < api.size(); ++i) {
    EXPECT_EQ(api[i].method, esperado[i].first);
    EXPECT_EQ(api[i].target, esperado[i].second);
    EXPECT_EQ(api[i].header("Authorization"), "Bearer T1");
  }
  EXPECT_EQ(api[0].body, R"({"a":"A\u00E7\u00E3o\/1"})");
  EXPECT_EQ(sinter.tokenRequests().size(), 1u);
}

TEST_F(SinterCliente, ConcurrentCallersShareOneTokenRequest) {
  // The 300 ms delay holds the token request open while the other threads arrive. With an instant
  // answer they could simply find a stored token, and the waiting would go untested.
  sinter.tokenAnswer({200, {}, R"({"access_token":"UM","expires_in":300})", 300ms});
  TSinterService::Configure("cli", "seg", "5002704");
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { TSinterService::IncluirImovel(Json::object()); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(sinter.tokenRequests().size(), 1u);
  EXPECT_EQ(sinter.apiRequests().size(), 8u);
}

TEST_F(SinterCliente, EnvironmentsAndFailures) {
  // Homologation takes its own setting.
  {
    // The production address leads nowhere, so the check can succeed only if environment 1 reads
    // its own setting.
    WithSettings outro{{{"OV_SINTERADDRESS", "https://127.0.0.1:1/nada"}, {"OV_SINTERTESTADDRESS", sinter.base()}}};
    ServerConfig().Ambiente = 1;
    TSinterService::Configure("cli", "seg", "1");
    std::string mensagem;
    EXPECT_TRUE(TSinterService::ConferirCredencial(mensagem)) << mensagem;
    EXPECT_EQ(mensagem, "Credenciais validas. Ambiente do servidor: HOMOLOGACAO.");
  }
  ServerConfig().Ambiente = 0;
  TSinterService::Reset();
  // The successful check above reached the fake; its requests are dropped so that the empty list
  // expected after the loop speaks for the failing cases alone.
  sinter.clearRequests();
  struct Caso {
    std::map<std::string, std::string> env;
    uint8_t ambiente;
    const char* secret;
    const char* mensagem;
  };
  // Each case must fail before anything is sent: a blank address in either environment, then a
  // secret made only of spaces, which counts as not configured.
  const std::vector<Caso> casos = {
      {{{"OV_SINTERADDRESS", ""}}, 0, "seg",
       "[TSinterService] Nao existe URL do SINTER definida para o ambiente de PRODUCAO. Este ombrial esta rodando "
       "com Ambiente=0 (producao) no Rerazera.ini; para homologar, use Ambiente=1."},
      {{{"OV_SINTERTESTADDRESS", ""}}, 1, "seg",
       "[TSinterService] Nao existe URL do SINTER definida para o ambiente de HOMOLOGACAO. Defina a configuracao "
       "SinterTestAddress."},
      {{}, 0, "  ",
       "[TSinterService] Credenciais do SINTER nao configuradas. Configure em Arquivo > Entidade > Credenciais "
       "Sinter."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.mensagem);
    WithSettings s{c.env};
    ServerConfig().Ambiente = c.ambiente;
    TSinterService::Configure("cli", c.secret, "1");
    std::string mensagem;
    EXPECT_FALSE(TSinterService::ConferirCredencial(mensagem));
    EXPECT_EQ(mensagem, c.mensagem);
    // The same problem shows in two ways: ConferirCredencial returns false and fills the message,
    // while an operation throws.
    EXPECT_THROW(TSinterService::IncluirImovel(Json::object()), std::runtime_error);
    ServerConfig().Ambiente = 0;
  }
  EXPECT_TRUE(sinter.requests().empty());

  WithSettings deNovo{{{"OV_SINTERADDRESS", sinter.base()}}};
  struct Resposta {
    test::PeerReply resposta;
    const char* mensagem;
  };
  // Three ways for an authentication answer to fail: a status other than 200, whose body is quoted
  // in the message, JSON that is no object, and an object without access_token.
  for (const auto& r :
       {Resposta{{401, {}, "negado"}, "[TSinterService] Falha ao autenticar no SINTER: HTTP 401 - negado"},
        Resposta{{200, {}, "[]"}, "[TSinterService] Resposta de autenticacao invalida."},
        Resposta{{200, {}, R"({"expires_in":30})"}, "[TSinterService] Resposta de autenticacao sem \"access_token\"."}}) {
    sinter.tokenAnswer(r.resposta);
    TSinterService::Configure("cli", "seg", "1");
    try {
      TSinterService::GetToken();
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), r.mensagem);
    }
    TSinterService::Reset();
  }
}

TEST(SinterCertificado, UntrustedRegistryIsRefused) {
  test::FakeSinter falso(false);
  WithSettings s{{{"OV_SINTERADDRESS", falso.base()}, {"OV_CABUNDLE", falso.caFile()}}};
  ServerConfig().Ambiente = 0;
  TSinterService::Reset();
  TSinterService::Configure("cli", "seg", "1");
  std::string mensagem;
  EXPECT_FALSE(TSinterService::ConferirCredencial(mensagem));
  EXPECT_FALSE(mensagem.empty());
  // The connection has to fail before any HTTP request goes out, so the credentials never reach
  // this server.
  EXPECT_TRUE(falso.requests().empty());
  // This test does not use the fixture, so it clears the shared service state itself.
  TSinterService::Reset();
}

}  // namespace
}  // namespace ov
