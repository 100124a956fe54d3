// The people-registry and sanctions clients against fake services: the
// requests they send, what an answer or a failure reads back as, and that no
// caller text can change the address beyond its own segment or key.
#include "integrations/payments/people-registry/vuq_client.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/core/concat.h"
#include "integrations/payments/people-registry/integracao_http.h"
#include "tests/integrations/payments/people_registry_home.h"
#include "tests/support/fake_people_registry.h"

namespace ov::payments {
namespace {

using test::FakePeer;
using test::PeerReply;

// The whole header value, scheme included. The clients must pass it on unchanged, so the tests
// compare the Authorization header with this text.
const std::string kToken = "Bearer abc.def.ghi";

TEST(VuqClient, SupplierCallsGoWhereTheServiceExpectsThem) {
  // The configured address ends in a slash while every expected target starts with a single one,
  // so the client has to join the two without doubling it.
  test::FakePeopleRegistry registry;
  registry.know("52998224725");
  test::PeopleRegistryHome home({{"vuqUrl", registry.baseUrl() + "/"}});

  // The request is wrapped in a function so that it is sent inside the loop, after the peer's
  // record is cleared, and not while the table is built.
  struct Case {
    std::string name;
    std::function<TVuqResposta()> call;
    int status;
    std::string method, target;
  };
  // The lookup document loses its punctuation: "529.982.247-25" is sent as 52998224725. A limit of
  // 0 becomes 20, while 7 is kept. An "&" or "=" in the search term is percent-encoded, so
  // "x&limit=1" cannot add a second limit.
  const std::vector<Case> cases = {
      {"lookup", [] { return TVuqClient::ConsultarFornecedor("529.982.247-25", kToken); }, 200, "GET",
       "/api/v1/fornecedores/52998224725"},
      {"search with limit 0", [] { return TVuqClient::PesquisarFornecedores("Ana & Filhos", kToken, 0); }, 200, "GET",
       "/api/v1/fornecedores?q=Ana%20%26%20Filhos&limit=20"},
      {"search", [] { return TVuqClient::PesquisarFornecedores("x&limit=1", kToken, 7); }, 200, "GET",
       "/api/v1/fornecedores?q=x%26limit%3D1&limit=7"},
      {"update of an unknown supplier", [] { return TVuqClient::AtualizarFornecedor("11222333000181", R"({"document":"11222333000181"})", kToken);
       },
       404, "PATCH", "/api/v1/fornecedores/11222333000181"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    registry.peer.clearRequests();
    const TVuqResposta r = c.call();
    EXPECT_EQ(r.StatusCode, c.status) << r.Corpo;
    // Success follows the status: 200 reads as true, and the 404 of the unknown supplier as false.
    EXPECT_EQ(r.Sucesso, c.status < 300);
    // Exactly one request per call, which also rules out a silent retry. ASSERT guards the index
    // below.
    ASSERT_EQ(registry.peer.requestCount(), 1u);
    const auto seen = registry.peer.requests()[0];
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.target, c.target);
    EXPECT_EQ(seen.header("Authorization"), kToken);
    EXPECT_EQ(seen.header("Accept"), "application/json");
    // The API key header belongs to the sanctions client and must not go to this service.
    EXPECT_FALSE(seen.hasHeader("X-API-Key"));
  }
  // The search term arrives whole as the one value of "q".
  const TVuqResposta r = TVuqClient::PesquisarFornecedores("x&limit=1", kToken, 7);
  // The fake answers with the query values it received, as texts, hence "7" and not the number.
  // ASSERT comes first because the optional is dereferenced next.
  ASSERT_TRUE(r.JSON);
  EXPECT_EQ((*r.JSON)["q"], "x&limit=1");
  EXPECT_EQ((*r.JSON)["limit"], "7");
}

// The registry holds the client to its contract: an update sent with another
// method, or a lookup without the caller's token, is refused as the service
// refuses it, and the test that sent it fails naming the breach.
TEST(VuqClient, AnotherMethodOrAMissingTokenFailsTheTestNamingTheBreach) {
  test::FakePeopleRegistry registry;
  registry.know("52998224725");
  test::PeopleRegistryHome home({{"vuqUrl", registry.baseUrl()}});

  // Sent through the shared HTTP layer because the supplier calls tested here use GET, POST and
  // PATCH, not PUT.
  const TVuqResposta put = TIntegracaoHttp::Executar(TTipoRequisicao::trPut, registry.baseUrl(),
                                                     "api/v1/fornecedores/52998224725",
                                                     R"({"document":"52998224725"})", kToken, "");
  EXPECT_EQ(put.StatusCode, 405);
  // This macro passes only when the statement raises exactly one non-fatal failure containing the
  // text, so the breach is consumed here and does not fail this test.
  EXPECT_NONFATAL_FAILURE(test::checkBreaches(),
                          "contract breach: people registry: PUT /api/v1/fornecedores/52998224725: method PUT, the "
                          "route takes GET, PATCH");

  EXPECT_EQ(TVuqClient::ConsultarFornecedor("52998224725", "").StatusCode, 401);
  EXPECT_NONFATAL_FAILURE(test::checkBreaches(),
                          "contract breach: people registry: GET /api/v1/fornecedores/52998224725: header "
                          "\"Authorization\" missing");
  // Checking the breaches reports them but does not remove them from the peer's list, so both are
  // still counted.
  EXPECT_EQ(registry.peer.breaches().size(), 2u);
}

TEST(VuqClient, AKnownSupplierIsUpdatedWithTheSameBody) {
  test::FakePeopleRegistry registry;
  registry.know("52998224725");
  test::PeopleRegistryHome home({{"vuqUrl", registry.baseUrl()}});
  const std::string body = R"({"document":"52998224725","razao_social":"Maria"})";

  // The insert is tried first. As the supplier is already known, the POST is followed by a PATCH
  // to the address built from the document's digits, and the caller gets the result of the PATCH.
  const TVuqResposta r = TVuqClient::InserirOuAtualizar("529.982.247-25", body, kToken);
  EXPECT_TRUE(r.Sucesso);
  EXPECT_EQ(r.StatusCode, 200);
  const auto seen = registry.peer.requests();
  // Both requests are indexed below, so the count must hold first.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method + " " + seen[0].target, "POST /api/v1/fornecedores");
  EXPECT_EQ(seen[1].method + " " + seen[1].target, "PATCH /api/v1/fornecedores/52998224725");
  EXPECT_EQ(seen[0].body, body);
  EXPECT_EQ(seen[1].body, body);
  EXPECT_EQ(seen[1].header("Content-Type"), "application/json");

  // A new one is only inserted.
  registry.peer.clearRequests();
  EXPECT_EQ(TVuqClient::InserirOuAtualizar("11222333000181", R"({"document":"11222333000181"})", kToken).StatusCode,
            201);
  // One request means that no PATCH follows an insert that succeeded.
  EXPECT_EQ(registry.peer.requestCount(), 1u);
}

TEST(VuqClient, AnswersAndFailuresReadBack) {
  FakePeer peer;
  peer.on("/erro", test::serviceError(404, "X", "Y"));
  // Here "error" is a text and not an object. The answer still parses, so JSON is kept, but there
  // is no code to read and Codigo stays empty.
  peer.on("/erro-sem-objeto", PeerReply{500, {}, R"({"error":"texto"})"});
  peer.on("/texto", PeerReply{502, {{"Content-Type", "text/html"}}, "<html>gateway</html>"});
  peer.on("/vazio", PeerReply{204, {}, ""});
  // The last member is set for this route alone. The client then reports a transport failure, not
  // the 200 given here.
  peer.on("/cai", PeerReply{200, {}, "{}", {}, true});
  // 5000 opening and 5000 closing brackets form well-formed JSON, so it is the depth and not the
  // syntax that leaves JSON empty.
  peer.on("/fundo", PeerReply{200, {}, std::string(5000, '[') + std::string(5000, ']')});
  // No address is configured, because each call below passes its own base address.
  test::PeopleRegistryHome home;

  TVuqResposta r = TIntegracaoHttp::Executar(TTipoRequisicao::trGet, peer.baseUrl(), "/erro", "", "", "");
  EXPECT_EQ(r.StatusCode, 404);
  EXPECT_FALSE(r.Sucesso);
  EXPECT_EQ(r.Codigo, "X");
  EXPECT_EQ(r.Mensagem, "Y");
  ASSERT_TRUE(r.JSON);
  EXPECT_EQ(r.JSON->dump(), R"({"error":{"code":"X","message":"Y"}})");
  r.LiberarJson();
  EXPECT_FALSE(r.JSON);

  r = TIntegracaoHttp::Executar(TTipoRequisicao::trGet, peer.baseUrl(), "/erro-sem-objeto", "", "", "");
  EXPECT_EQ(r.StatusCode, 500);
  EXPECT_EQ(r.Codigo, "");
  EXPECT_TRUE(r.JSON);

  // A body that is not JSON stays readable in Corpo, so a gateway's error page is not lost.
  r = TIntegracaoHttp::Executar(TTipoRequisicao::trGet, peer.baseUrl(), "/texto", "", "", "");
  EXPECT_EQ(r.StatusCode, 502);
  EXPECT_EQ(r.Corpo, "<html>gateway</html>");
  EXPECT_FALSE(r.JSON);

  // An empty body is no error: 204 counts as success even though there is nothing to parse.
  r = TIntegracaoHttp::Executar(TTipoRequisicao::trGet, peer.baseUrl(), "/vazio", "", "", "");
  EXPECT_TRUE(r.Sucesso);
  EXPECT_FALSE(r.JSON);

  // Nested beyond what is worth passing on: kept as text only.
  r = TIntegracaoHttp::Executar(TTipoRequisicao::trGet, peer.baseUrl(), "/fundo", "", "", "");
  EXPECT_EQ(r.StatusCode, 200);
  EXPECT_FALSE(r.JSON);

  r = TIntegracaoHttp::Executar(TTipoRequisicao::trGet, peer.baseUrl(), "/cai", "", "", "");
  // Status 0 stands for no usable HTTP answer, and Codigo then tells the reason.
  EXPECT_EQ(r.StatusCode, 0);
  EXPECT_FALSE(r.Sucesso);
  EXPECT_EQ(r.Codigo, "TRANSPORT_ERROR");
  EXPECT_FALSE(r.Mensagem.empty());
  EXPECT_FALSE(r.JSON);

  // Shows that the refused addresses below send nothing. The third is a colon and the peer's own
  // port without a host, so a client that filled in the local host would reach this peer and raise
  // the count.
  const size_t before = peer.requestCount();
  // An address that names no host is as good as none.
  for (const std::string& base : {std::string("   "), std::string("https://"), concat(":", std::to_string(peer.port()))}) {
    r = TIntegracaoHttp::Executar(TTipoRequisicao::trPost, base, "/erro", "{}", kToken, "k");
    EXPECT_EQ(r.StatusCode, 0) << base;
    EXPECT_EQ(r.Codigo, "NOT_CONFIGURED") << base;
    EXPECT_EQ(r.Mensagem, "Endereco nao configurado no Rerazera.ini") << base;
  }
  EXPECT_EQ(peer.requestCount(), before);

  // Nothing listening.
  const uint16_t closed = test::freePort();
  r = TIntegracaoHttp::Executar(TTipoRequisicao::trGet, "http://127.0.0.1:" + std::to_string(closed), "/x", "", "",
                                "");
  // The status is 0 both here and for an unconfigured address, so callers must look at Codigo to
  // tell the two apart.
  EXPECT_EQ(r.Codigo, "TRANSPORT_ERROR");
  EXPECT_EQ(r.StatusCode, 0);
}

TEST(MolvarinClient, SanctionsPathsKeysAndHeaders) {
  test::FakeSanctionsService sanctions("chave-123");
  sanctions.sanction("52998224725");
  // Two trailing slashes and blanks around the key: the expected targets have a single slash and
  // the expected header has the trimmed key.
  test::PeopleRegistryHome home({{"molvarinUrl", sanctions.baseUrl() + "//"}, {"molvarinApiKey", " chave-123 "}});

  struct Case {
    std::string ibge, tipo, documento, inicial, final_;
    std::string target;
  };
  // The entity type is trimmed and lower-cased, and an empty one becomes "all". The document adds
  // a segment only when given. A start date without an end date is dropped, as the second case
  // shows; with both, the two are sent. Date texts are encoded but not checked for form.
  const std::vector<Case> cases = {
      {"4205407", " Municipio ", "529.982.247-25", "", "",
       "/api/fornecedor/4205407/municipio/52998224725?status=todas"},
      {"4205407", "", "", "2024-01-01", "", "/api/fornecedor/4205407/all?status=todas"},
      {" 4205407 ", "estado", "", "2024-01-01", "2024-12-31",
       "/api/fornecedor/4205407/estado?status=todas&data_inicial=2024-01-01&data_final=2024-12-31"},
      // Caller texts stay inside their own segment or value.
      {"4205407", "../x?y=1", "", "01/02/2024&status=ativas", "2024-12-31#f",
       "/api/fornecedor/4205407/..%2Fx%3Fy%3D1?status=todas&data_inicial=01%2F02%2F2024%26status%3Dativas"
       "&data_final=2024-12-31%23f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    sanctions.peer.clearRequests();
    const TVuqResposta r = TMolvarinClient::ConsultarSancoes(c.ibge, c.tipo, c.documento, kToken, c.inicial, c.final_);
    EXPECT_EQ(r.StatusCode, 200) << r.Corpo;
    ASSERT_EQ(sanctions.peer.requestCount(), 1u);
    const auto seen = sanctions.peer.requests()[0];
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, c.target);
    // Both credentials travel together: the configured key for the service and the token of the
    // caller.
    EXPECT_EQ(seen.header("X-API-Key"), "chave-123");
    EXPECT_EQ(seen.header("Authorization"), kToken);
  }

  const TVuqResposta sancionado = TMolvarinClient::ConsultarSancoes("4205407", "", "52998224725", kToken, "", "");
  EXPECT_TRUE(TMolvarinClient::Sancionado(sancionado));
  // The same service asked without a document does not read as sanctioned, so true depends on the
  // document looked up.
  EXPECT_FALSE(TMolvarinClient::Sancionado(TMolvarinClient::ConsultarSancoes("4205407", "", "", kToken, "", "")));

  // The service refuses another key with its error object.
  home.write({{"molvarinUrl", sanctions.baseUrl()}, {"molvarinApiKey", "outra"}});
  // The new key applies to this call although the earlier calls had already loaded the
  // configuration, so rewriting the home also makes the values load again.
  const TVuqResposta recusada = TMolvarinClient::ConsultarSancoes("4205407", "", "", kToken, "", "");
  EXPECT_EQ(recusada.StatusCode, 401);
  EXPECT_EQ(recusada.Codigo, "INVALID_API_KEY");
}

TEST(MolvarinClient, SancionadoOnlyFromASuccessfulObject) {
  struct Case {
    bool sucesso;
    std::optional<Json> json;
    bool expected;
  };
  // Only the boolean true, directly in an object, from a successful answer counts. The text
  // "true", an object inside an array, a missing member and an absent body all read as false
  // instead of raising.
  const std::vector<Case> cases = {
      {true, Json{{"sancionado", true}}, true},
      {true, Json{{"sancionado", false}}, false},
      {false, Json{{"sancionado", true}}, false},
      {true, Json{{"sancionado", "true"}}, false},
      {true, Json::array({Json{{"sancionado", true}}}), false},
      {true, Json::object(), false},
      {true, std::nullopt, false},
  };
  for (const Case& c : cases) {
    TVuqResposta r;
    // The answer is built by hand, so this test needs neither a service nor a configuration.
    r.Sucesso = c.sucesso;
    r.StatusCode = c.sucesso ? 200 : 500;
    r.JSON = c.json;
    EXPECT_EQ(TMolvarinClient::Sancionado(r), c.expected) << (c.json ? c.json->dump() : "no JSON");
  }
}

}  // namespace
}  // namespace ov::payments
