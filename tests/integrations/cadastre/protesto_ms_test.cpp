// The notary-protest SOAP client: envelope bytes and element forms without
// a network, then the login state against the TLS fake service (a clock the
// test sets, credentials, caller tokens, missing settings).
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "integrations/cadastre/protesto_ms_dao.h"
#include "integrations/cadastre/protesto_ms_service.h"
#include "tests/support/env_settings.h"
#include "tests/support/fake_protesto_service.h"

using ov::test::WithSettings;

namespace ov {
namespace {

namespace fs = std::filesystem;
namespace E = TProTestoMSEnvelope;

// Goes into both the OV_PROTESTONAMESPACE setting and the expected envelopes. The two must stay
// the same text, or every envelope comparison here fails.
const std::string kNs = "urn:cenprot:test";

// The body is written as finished XML, so a caller spells out escapes such as &amp; itself.
std::string envelopeOf(const std::string& op, const std::string& body) { return test::soapEnvelope(kNs, op, body); }

// The operation body of an envelope (between the operation's tags).
std::string bodyOf(const std::string& envelope, const std::string& op) {
  // Matches the literal opening tag with the ser prefix and no attributes, and pairs it with the
  // last closing tag. When either is absent the returned marker names the operation, so a failed
  // comparison shows which one was sought.
  const std::string open = "<ser:" + op + ">", close = "</ser:" + op + ">";
  const auto a = envelope.find(open), b = envelope.rfind(close);
  if (a == std::string::npos || b == std::string::npos) return "<no operation " + op + ">";
  return envelope.substr(a + open.size(), b - a - open.size());
}

// The namespace is set before each test body runs, because the envelope builders take no namespace
// argument and read it from the settings.
class ProtestoEnvelope : public ::testing::Test {
 protected:
  WithSettings settings_{{{"OV_PROTESTONAMESPACE", kNs}}};
};

TEST_F(ProtestoEnvelope, BytesAreTheElementsAndNothingElse) {
  // The second array item is a string, not an object, and must leave no arquivo element behind.
  const Json arquivos = Json::parse(R"([{"tipoArquivo":"R","dataArquivo":"15/01/2024"},"x"])");
  EXPECT_EQ(E::ConsultarArquivo(&arquivos, "T1"),
            envelopeOf("ConsultarArquivo",
                       "<token>T1</token><arquivo><tipoArquivo>R</tipoArquivo><dataArquivo>15/01/2024</dataArquivo>"
                       "</arquivo>"));
  // The third argument is a lone blank and yields no element at all, while the ampersand in the
  // password is escaped. A login envelope carries no token element.
  EXPECT_EQ(E::Autenticar("u", "p&1", " "),
            envelopeOf("Autenticar", "<credenciais><usuario>u</usuario><senha>p&amp;1</senha></credenciais>"));
}

TEST_F(ProtestoEnvelope, ElementFormsAndDefaults) {
  struct Case {
    const char* name;
    std::string envelope;
    std::string op;
    std::string body;
  };
  // Each member picks one rule. The number 10.5 and the string "10.50" both keep their digits, " 7
  // " keeps its blanks, and the blank tipoEndosso vanishes. The empty emissao and the null
  // vencimento still give empty elements. The 3 among documentos is skipped. In calculos the blank
  // mora is dropped, while the absent vencimento, valor and saldo appear empty.
  const Json titulos = Json::parse(R"([{"divida":{"especie":"CDA","numero":" 7 ","nossoNumero":"a<b&c",
      "valor":10.5,"saldo":"10.50","tipoEndosso":"   ","declaracaoPortador":"D","emissao":"","vencimento":null,
      "documentos":[{"extensao":"PDF","documentoBase64":"QQ=="},3],
      "planilha":{"juros":"1","calculos":[{"parcela":1,"mora":" "}]},"anotacao":" x "}}])");
  // There is no operacao, so INCLUIR is expected, and the address lacks bairro, municipio and uf,
  // which must come out as empty elements.
  const Json cedentes = Json::parse(R"([{"nome":"Prefeitura","documentoTipo":"2","documento":"1",
      "endereco":{"endereco":"Rua A","cep":"79000000"},"dadosBancario":[{"banco":"001","agencia":"1","conta":"2"}]}])");
  // The status list gives one element per non-null entry: "A" and the number 2 are written, the
  // null between them is not.
  const Json movimentos = Json::parse(R"([{"data":"01/02/2024","status":["A",null,2]}])");
  const std::vector<Case> cases{
      {"debt: required empty, optional blank omitted, blanks around kept, defaults, escaped value",
       E::EnviarTitulo(&titulos, "T"), "EnviarTitulo",
       "<token>T</token><titulo><alteracao>N</alteracao><divida><especie>CDA</especie><numero> 7 </numero>"
       "<nossoNumero>a&lt;b&amp;c</nossoNumero><valor>10.5</valor><saldo>10.50</saldo><aceite>N</aceite>"
       "<finsFalimentares>N</finsFalimentares><declaracaoPortador>D</declaracaoPortador><emissao></emissao>"
       "<vencimento></vencimento><documento><extensao>PDF</extensao><documentoBase64>QQ==</documentoBase64>"
       "</documento><planilha><juros>1</juros><calculo><parcela>1</parcela><vencimento></vencimento><valor></valor>"
       "<saldo></saldo></calculo></planilha><anotacao> x </anotacao></divida></titulo>"},
      {"creditor: operation defaults to INCLUIR, address always written", E::CadastrarCedente(&cedentes, "T"),
       "CadastrarCedente",
       "<token>T</token><cedente><operacao>INCLUIR</operacao><nome>Prefeitura</nome><documentoTipo>2</documentoTipo>"
       "<documento>1</documento><endereco><endereco>Rua A</endereco><cep>79000000</cep><bairro></bairro>"
       "<municipio></municipio><uf></uf></endereco><dadosBancario><banco>001</banco><agencia>1</agencia>"
       "<conta>2</conta></dadosBancario></cedente>"},
      {"no creditor object: an empty element", E::ConsultarCedente(nullptr, "T"), "ConsultarCedente",
       "<token>T</token><cedente></cedente>"},
      {"daily movement: completa defaults to N, null statuses skipped", E::MovimentoDiario(&movimentos, " ", "T"),
       "MovimentoDiario",
       "<token>T</token><completa>N</completa><movimento><data>01/02/2024</data><status>A</status>"
       "<status>2</status></movimento>"},
      {"query without objects still names debtor and debt", E::ConsultarTitulo(nullptr, "S", "", "T"),
       "ConsultarTitulo", "<token>T</token><completa>S</completa>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the body byte for byte, so element order and blanks count. The check after it
    // covers the whole envelope, wrapper included, as XML, and puts the reason for a mismatch in
    // why.
    EXPECT_EQ(bodyOf(c.envelope, c.op), c.body);
    std::string why;
    EXPECT_TRUE(test::xmlEquivalent(c.envelope, envelopeOf(c.op, c.body), &why)) << why;
  }
  // A value with markup adds no element.
  const Json injected = Json::parse(R"([{"tipoArquivo":"</tipoArquivo><x>1</x>","dataArquivo":"d"}])");
  EXPECT_EQ(bodyOf(E::ConsultarArquivo(&injected, "T"), "ConsultarArquivo"),
            "<token>T</token><arquivo><tipoArquivo>&lt;/tipoArquivo&gt;&lt;x&gt;1&lt;/x&gt;</tipoArquivo>"
            "<dataArquivo>d</dataArquivo></arquivo>");
}

TEST_F(ProtestoEnvelope, DebtorAsObjectOrArrayAndMembersOfTheWrongKind) {
  const Json one = Json::parse(R"([{"devedor":{"nome":"Ana"}}])");
  const Json two = Json::parse(R"([{"devedor":[{"nome":"Ana"},"x",{"nome":"Bia"}]}])");
  const Json none = Json::parse(R"([{"devedor":"Ana"}])");
  // Counts opening tags only, since a closing tag has a slash after the bracket. Searching on from
  // at + 1 keeps the loop from finding the same tag again.
  auto count = [](const std::string& envelope) {
    size_t n = 0;
    for (auto at = envelope.find("<devedor>"); at != std::string::npos; at = envelope.find("<devedor>", at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(E::EnviarTitulo(&one, "T")), 1u);
  // The string between the two debtors is skipped, so three array items give two elements.
  EXPECT_EQ(count(E::EnviarTitulo(&two, "T")), 2u);
  // A devedor of the wrong kind is silently left out, unlike the members below, which make the
  // builder throw.
  EXPECT_EQ(count(E::EnviarTitulo(&none, "T")), 0u);

  // Here divida and planilha are strings, cedente is an array and documentos is an object. Each
  // must stop the envelope from being built instead of being dropped.
  for (const char* bad : {R"([{"divida":"x"}])", R"([{"cedente":[1]}])", R"([{"divida":{"documentos":{}}}])",
                          R"([{"divida":{"planilha":"p"}}])"}) {
    const Json titulos = Json::parse(bad);
    EXPECT_THROW(E::EnviarTitulo(&titulos, "T"), std::runtime_error) << bad;
  }
  const Json operacao = Json::parse(R"([{"divida":{"documento":"doc"}}])");
  EXPECT_THROW(E::OperacaoTitulo(&operacao, "T"), std::runtime_error);
  const Json baixa = Json::parse(R"([{"cartorio":1}])");
  EXPECT_THROW(E::CalcularBaixa(&baixa, "T"), std::runtime_error);
}

// The name must match in case and without a prefix, and the first match wins. An answer with no
// usable token gives an empty string, not an exception. Tags in reverse order count as no token,
// and an entity declared in the answer is not expanded.
TEST(ProtestoToken, IsTheTextOfTheFirstElementNamedExactlyToken) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"<r><a>x</a><token>T1</token><token>T2</token></r>", "T1"},
      {"<soap:Envelope><soap:Body><r><token>abc</token></r></soap:Body></soap:Envelope>", "abc"},
      {"<r><ns:token>T1</ns:token></r>", ""},
      {"<r><Token>T1</Token></r>", ""},
      {"<r>sem token</r>", ""},
      {"</token>x<token>", ""},
      {"token: T1", ""},
      {"<!DOCTYPE r [<!ENTITY e \"T9\">]><r><token>&e;</token></r>", ""},
  };
  for (const auto& [answer, token] : cases) EXPECT_EQ(E::TokenDaResposta(answer), token) << answer;
}

// The client against the fake service, with a clock the test moves.
class ProtestoClient : public ::testing::Test {
 protected:
  // The settings take the address and the CA file from the fake, so cenprot_ has to be constructed
  // first.
  ProtestoClient()
      : settings_{{{"OV_PROTESTONAMESPACE", kNs}, {"OV_PROTESTOADDRESS", cenprot_.address()},
                   {"OV_CABUNDLE", cenprot_.caFile()}}} {
    // The clock is static state of the service and captures this fixture, so the destructor must
    // take it out again before now_ is gone.
    TProTestoMSService::setClock([this] { return now_; });
    cenprot_.answer("Autenticar", {200, {}, "<r><token>T1</token></r>"});
  }
  ~ProtestoClient() override { TProTestoMSService::setClock({}); }

  size_t logins() const { return cenprot_.requestsOf("Autenticar").size(); }
  // Reads the token from the latest ConsultarArquivo request as it reached the fake. The 7 is the
  // length of the opening tag.
  std::string lastToken() const {
    const auto all = cenprot_.requestsOf("ConsultarArquivo");
    if (all.empty()) return "<none>";
    const std::string& b = all.back().body;
    const auto a = b.find("<token>"), e = b.find("</token>");
    return a == std::string::npos ? "<none>" : b.substr(a + 7, e - a - 7);
  }

  // Must stay declared before settings_: members are initialised in declaration order, and
  // settings_ calls address() and caFile() on it.
  test::FakeProtestoService cenprot_;
  WithSettings settings_;
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
};

TEST_F(ProtestoClient, TokenIsReusedUntilFourFullHoursHavePassed) {
  TProTestoMSService::Configure("u", "p", "");
  // An empty token argument makes the client log in by itself first, which is why one login is
  // counted.
  ASSERT_EQ(TProTestoMSService::ConsultarArquivo(nullptr, "").StatusCode, 200);
  EXPECT_EQ(logins(), 1u);
  EXPECT_EQ(lastToken(), "T1");
  // The login went out before the query, so the last request is the query itself.
  const auto request = cenprot_.requests().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, test::FakeProtestoService::kPath);
  EXPECT_EQ(request.header("Content-Type"), "text/xml; charset=utf-8");
  EXPECT_FALSE(request.hasHeader("SOAPAction"));

  // One minute short of the limit, the stored token still serves.
  now_ += std::chrono::hours(3) + std::chrono::minutes(59);
  TProTestoMSService::ConsultarArquivo(nullptr, "");
  EXPECT_EQ(logins(), 1u);

  // Now exactly four hours after the login, which already counts as expired. The call at 3:59 did
  // not extend the token's life, as the age runs from the login and not from the last use.
  now_ += std::chrono::minutes(1);
  cenprot_.answer("Autenticar", {200, {}, "<r><token>T2</token></r>"});
  TProTestoMSService::ConsultarArquivo(nullptr, "");
  EXPECT_EQ(logins(), 2u);
  EXPECT_EQ(lastToken(), "T2");

  // A caller's token is sent as it is and not kept.
  TProTestoMSService::ConsultarArquivo(nullptr, "C9");
  EXPECT_EQ(lastToken(), "C9");
  TProTestoMSService::ConsultarArquivo(nullptr, "");
  EXPECT_EQ(lastToken(), "T2");
  EXPECT_EQ(logins(), 2u);
}

TEST_F(ProtestoClient, AFailedLoginDropsTheTokenAndKeepsTheCredentials) {
  TProTestoMSService::Configure("u", "p", "a");
  ASSERT_EQ(TProTestoMSService::Autenticar("u", "p", "a").StatusCode, 200);
  cenprot_.answer("Autenticar", {401, {}, "negado"});
  // A rejected login returns its status to the caller without throwing. It also discards the T1
  // obtained just before, yet x does not replace u as the stored user.
  EXPECT_EQ(TProTestoMSService::Autenticar("x", "y", "z").StatusCode, 401);
  EXPECT_FALSE(TProTestoMSService::IsTokenValido());
  EXPECT_EQ(TProTestoMSService::Credenciais().usuario, "u");

  // The next operation logs in with the kept credentials and fails with the
  // service's answer; its own request is not sent.
  try {
    TProTestoMSService::ConsultarArquivo(nullptr, "");
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    // The three escaped bytes are an en dash in UTF-8. The message carries both the status and the
    // body of the service's answer.
    EXPECT_EQ(std::string(e.what()), "[TProTestoMSService] Falha ao (re)autenticar: HTTP 401 \xE2\x80\x93 negado");
  }
  const auto last = cenprot_.requestsOf("Autenticar").back().body;
  EXPECT_NE(last.find("<usuario>u</usuario>"), std::string::npos);
  EXPECT_TRUE(cenprot_.requestsOf("ConsultarArquivo").empty());
}

TEST_F(ProtestoClient, WithoutCredentialsOrSettingsNothingIsSent) {
  TProTestoMSService::Configure("", "", "");
  try {
    TProTestoMSService::EnviarTitulo(nullptr, "");
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "[TProTestoMSService] Credenciais nao configuradas. Chame Configure() ou POST /autenticar antes de usar "
              "as demais operacoes.");
  }
  // Each row holds the environment variable, the name expected in the message, and the value to
  // put back afterwards.
  const std::vector<std::array<std::string, 3>> settings{
      {"OV_PROTESTOADDRESS", "ProtestoAddress", cenprot_.address()}, {"OV_PROTESTONAMESPACE", "ProtestoNamespace", kNs}};
  for (const auto& [variable, name, value] : settings) {
    ::unsetenv(variable.c_str());
    // The changed environment takes effect through a reload. The value put back at the end of a
    // pass is picked up by the next reload, so only one setting is missing at a time.
    Settings::reload();
    try {
      // Passing a caller's token avoids the login, so the missing credentials cannot fail first
      // and hide the settings error.
      TProTestoMSService::ConsultarArquivo(nullptr, "C1");
      FAIL() << "no failure without " << name;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), name + " não configurado");
    }
    ::setenv(variable.c_str(), value.c_str(), 1);
  }
  // An address that names no host is as good as none.
  for (const char* hostless : {"https://", "https://:443/"}) {
    ::setenv("OV_PROTESTOADDRESS", hostless, 1);
    Settings::reload();
    try {
      TProTestoMSService::ConsultarArquivo(nullptr, "C1");
      FAIL() << "no failure with " << hostless;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "ProtestoAddress não configurado");
    }
  }
  ::setenv("OV_PROTESTOADDRESS", cenprot_.address().c_str(), 1);
  Settings::reload();
  // Covers the whole test: neither a login nor an operation reached the fake in any of the
  // failures above.
  EXPECT_TRUE(cenprot_.requests().empty());
}

TEST_F(ProtestoClient, AmbienteChoosesTheProductionOrTheHomologationEndpoint) {
  // Production points nowhere; homologation at the fake.
  WithSettings endpoints{{{"OV_PROTESTOADDRESS", "https://127.0.0.1:1"}, {"OV_PROTESTOTESTADDRESS", cenprot_.address()}}};
  // The setting is read at call time, so changing it between two calls switches the endpoint. With
  // 1 the query reaches the fake; with 0 it goes to the loopback port where the connection is
  // expected to fail.
  ServerConfig().Ambiente = 1;
  EXPECT_EQ(TProTestoMSService::ConsultarArquivo(nullptr, "C1").StatusCode, 200);
  ServerConfig().Ambiente = 0;
  EXPECT_THROW(TProTestoMSService::ConsultarArquivo(nullptr, "C1"), std::runtime_error);
  EXPECT_EQ(cenprot_.requestsOf("ConsultarArquivo").size(), 1u);
}

TEST(ProtestoDocuments, StayInsideTheRepositoryFolder) {
  const fs::path repo = fs::temp_directory_path() / "ov-protesto-repo";
  struct Case {
    const char* nome;
    const char* pasta;
  };
  // The first name is trimmed, loses its accent and is cut to 15 characters, "Jose da Silva P",
  // before "-7" is added. In the others the slashes, colon and asterisk are removed, so
  // "../../etc" becomes the single folder name "....etc-7".
  for (const Case& c : std::vector<Case>{{"  José da Silva Pereira Neto ", "Jose da Silva P-7"},
                                         {"../../etc", "....etc-7"},
                                         {"A/B:C*D", "ABCD-7"}}) {
    // The expected path uses the canonical form of the folder, since the temporary directory may
    // itself be a symbolic link. weakly_canonical also accepts a path that does not exist.
    EXPECT_EQ(TProTestoMSDAO::caminhoDocumento(repo.string(), c.nome, "7", "CDA.pdf"),
              (fs::weakly_canonical(repo) / "ARQUIVOS/S4/DIVIDAS_CARTORIO" / c.pasta / "CDA.pdf").string())
        << c.nome;
  }
  EXPECT_THROW(TProTestoMSDAO::caminhoDocumento("", "Ana", "7", "CDA.pdf"), std::runtime_error);
  // The number is not reduced to a plain folder name like the person's name. Four steps up from
  // Ana-7 lead back to the repository folder and the next one leaves it, so the call must throw.
  EXPECT_THROW(TProTestoMSDAO::caminhoDocumento(repo.string(), "Ana", "7/../../../../../../x", "CDA.pdf"),
               std::runtime_error);
}

}  // namespace
}  // namespace ov
