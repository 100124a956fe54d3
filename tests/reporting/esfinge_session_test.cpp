// The reporting-service client's rules without a database or a network:
// refusal reshaping, the login's environment rule, the two-hour rule, the
// prepared call, the six general-service calls, document confinement and
// the configuration's documentation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "foundation/peers/send_request.h"
#include "reporting/client/esfinge_config.h"
#include "reporting/client/servicos_gerais.h"
#include "server/swagger.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using namespace esfinge_detail;
using namespace std::chrono_literals;

TEST(EsfingeRefusal, IsReshapedAsTheServiceMeansIt) {
  // The fifth and sixth cases show that arquivo is dropped from an objetoErro, also within
  // documentos and within erros, while its other members and non-objects such as 7 and "x" stay. A
  // mensagem that is a number is left as it came.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"objetoErro":"X"})", R"({"mensagem":"[TCE] X"})"},
      {R"({"mensagem":"Y","objetoErro":"X","codigo":3})", R"({"codigo":3,"mensagem":"[TCE] Y\r\nX"})"},
      {R"({"mensagem":"M","error":"E"})", R"({"error":"E","mensagem":"[TCE] E [TCE] M"})"},
      {R"({"error":"E"})", R"({"error":"E","mensagem":"[TCE] E "})"},
      {R"({"mensagem":"M","objetoErro":{"arquivo":"QUJD","nome":"a.pdf"}})",
       R"({"objetoErro":{"nome":"a.pdf"},"mensagem":"[TCE] M"})"},
      {R"({"erros":[{"objetoErro":{"arquivo":"QQ==","documentos":[{"arquivo":"Qg==","nome":"b"},7]}},"x"]})",
       R"({"erros":[{"objetoErro":{"documentos":[{"nome":"b"},7]}},"x"]})"},
      {R"({"mensagem":5})", R"({"mensagem":5})"},
  };
  for (auto [answer, message] : cases) {
    const Json got = Json::parse(reshapeRefusal(answer));
    EXPECT_EQ(got, Json::parse(message)) << answer;
    // Comparing the dumped text holds the order of members as well as their values. The rewritten
    // mensagem stands last, so codigo comes before it in the second case although the answer had
    // it after.
    EXPECT_EQ(got.dump(), Json::parse(message).dump()) << "member order of " << answer;
  }
  // Not an object: the answer itself is the message.
  for (const char* answer : {"Bad Gateway", "[1,2]", "", "\"texto\""}) EXPECT_EQ(reshapeRefusal(answer), answer);
}

// With server 0 the row decides: 1 gives the first token and kind 1, while 0, 2 and null give the
// second token and kind 2. With server 1 the row no longer matters, and with server 2 there is no
// token but the kind is still 1.
TEST(EsfingeLogin, EnvironmentRuleChoosesTokenAndKind) {
  struct Case {
    int server;
    int32_t row;
    // Optional, so that having no token is told apart from having an empty one.
    std::optional<std::string> token;
    int32_t kind;
  };
  const Case cases[] = {
      {0, 1, "TH", 1}, {0, 0, "TP", 2}, {0, 2, "TP", 2}, {0, kNullSentinel, "TP", 2},
      {1, 1, "TH", 1}, {1, 0, "TH", 1}, {2, 1, std::nullopt, 1}, {2, 0, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    const TLoginToken t = loginToken(c.server, c.row, "TH", "TP");
    EXPECT_EQ(t.token, c.token) << c.server << "/" << c.row;
    EXPECT_EQ(t.kind, c.kind) << c.server << "/" << c.row;
  }
}

TEST(EsfingeLogin, KeyServesForLessThanTwoWholeHours) {
  // A fixed start instead of the current time keeps the limits exact, and 1000 hours leaves room
  // to count backwards.
  const auto t0 = EsfingeClock::time_point(1000h);
  // One millisecond short of two hours the key still serves; at exactly two hours it has expired.
  const std::pair<EsfingeClock::duration, bool> cases[] = {
      {0ms, false},  {1h + 59min + 59s + 999ms, false}, {2h, true}, {5h, true},
      {-1h, false},  {-2h, true},  // a clock set back counts the same way
  };
  for (auto [age, expired] : cases)
    EXPECT_EQ(loginExpired(t0, t0 + age), expired) << std::chrono::duration_cast<std::chrono::milliseconds>(age).count();
}

TEST(EsfingeLogin, OnlyDecimalCodesNameAUnit) {
  EXPECT_EQ(unitNumber("10"), 10);
  // This is the largest 32-bit value. The next one up, 2147483648, is among the refused codes
  // below, so an overflow yields no number rather than a wrapped one.
  EXPECT_EQ(unitNumber("2147483647"), 2147483647);
  // The whole text must be digits: "1e3" is not read as 1, and blanks around a number are not
  // trimmed away.
  for (const char* code : {"", " 10", "10 ", "-1", "1e3", "0x10", "x&y=1", "10' OR '1'='1", "2147483648", "99999999999"})
    EXPECT_FALSE(unitNumber(code)) << code;
}

TEST(EsfingeSend, PreparedCallCarriesKeyAndTenMinutesAtLeast) {
  TRecSendRequest p;
  p.EndPoint = "/x";
  p.TimeOut = 30000;
  // The old key is written in lower case to show that it is found whatever its case; otherwise the
  // call would carry two keys.
  p.getHeader().push_back("auth_token=velha");
  p.getHeader().push_back("outro=1");
  TRecSendRequest out = prepare(p, "http://svc/api", "K9");
  // The caller's 30000 ms is raised to the 600000 ms minimum, whereas the 900000 ms given further
  // down stands.
  EXPECT_EQ(out.TimeOut, 600000);
  EXPECT_EQ(out.BaseURL, "http://svc/api");
  EXPECT_FALSE(out.EncodeHeader);
  EXPECT_EQ(out.getHeader(), (TStringList{"outro=1", "AUTH_TOKEN=K9"}));

  p.TimeOut = 900000;
  // A blank key adds no header, yet the caller's old key is still taken out.
  out = prepare(p, "http://svc/api", "  ");
  EXPECT_EQ(out.TimeOut, 900000);
  EXPECT_EQ(out.getHeader(), (TStringList{"outro=1"}));
  // The caller's description stays as it was, for a resend.
  EXPECT_EQ(p.getHeader(), (TStringList{"auth_token=velha", "outro=1"}));
}

TEST(EsfingeServicosGerais, OutboundAddresses) {
  namespace sg = servicos_gerais_detail;
  TCancelarPorCodigoRegistroInformacaoBody body;
  body.FcodigoRegistro = "R1";
  body.Fjustificativa = "  erro  ";
  // Set so that the check of the body below would notice an id that slipped into it.
  body.FId = 9;
  struct Case {
    TRecSendRequest call;
    TTipoRequisicao method;
    const char* address;
  };
  // Values are percent-encoded, so the & in "x&y=1" becomes %26 and cannot start another
  // parameter. The date query takes the end date first, as its arguments and the resulting address
  // show.
  const Case cases[] = {
      {sg::assunto("x&y=1"), TTipoRequisicao::trGet, "http://svc/api/servicosGerais/assunto/x%26y%3D1/campos/"},
      {sg::cancelarEnvioParcial("x&y=1"), TTipoRequisicao::trPost,
       "http://svc/api/servicosGerais/cancelarEnvioParcial?chavePacote=x%26y%3D1"},
      {sg::cancelarPorCodigoRegistroInformacao("10", body), TTipoRequisicao::trPost,
       "http://svc/api/servicosGerais/cancelarPorCodigoRegistroInformacao?identificadorUnidadeGestora=10"},
      {sg::consultarPorCodigoRegistroInformacao("x&y=1"), TTipoRequisicao::trGet,
       "http://svc/api/servicosGerais/consultarPorCodigoRegistroInformacao?codigoRegistroInformacao=x%26y%3D1"},
      {sg::consultarPorCodigoRegistroInformacaoGeral("R/1"), TTipoRequisicao::trGet,
       "http://svc/api/servicosGerais/consultarPorCodigoRegistroInformacaoGeral?codigoRegistroInformacao=R%2F1"},
      {sg::consultarPorData("2024-01-31", "2024-01-01"), TTipoRequisicao::trGet,
       "http://svc/api/servicosGerais/consultarPorData?dataFim=2024-01-31&dataInicio=2024-01-01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call.TipoRequisicao, c.method) << c.address;
    // The address is joined after prepare has put in the base URL, the same two steps a real call
    // needs to get a full address.
    EXPECT_EQ(TLibFunctions::joinRequestUrl(prepare(c.call, "http://svc/api", "K1")), c.address);
  }
  // The cancellation sends the two texts as given, never the id.
  EXPECT_EQ(Json::parse(cases[2].call.Body), Json::parse(R"({"codigoRegistro":"R1","justificativa":"  erro  "})"));
  // Index 2 is left out because the cancellation is the one call with a body. These indexes follow
  // the order of the table above and must change with it.
  for (int i : {0, 1, 3, 4, 5}) EXPECT_TRUE(cases[i].call.Body.empty()) << i;
}

TEST(EsfingeDocuments, NamesStayInsideTheRepositoryFolder) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // folders.
  const fs::path base = fs::temp_directory_path() / ("ov_esfinge_docs_" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "repo/leis");
  std::ofstream(base / "repo/leis/ppa.pdf", std::ios::binary) << "PDF";
  // This file really exists beside the repository, so its refusal comes from the confinement and
  // not from a missing file.
  std::ofstream(base / "Rerazera.ini") << "[Settings]";
  fs::create_symlink(base / "Rerazera.ini", base / "repo/fora.ini");
  fs::create_symlink(base / "repo/leis/ppa.pdf", base / "repo/dentro.pdf");
  const std::string repo = (base / "repo").string();

  // Backslashes count as separators, outer blanks are trimmed, and an absolute path is accepted if
  // it ends up inside. The last name is built with its length, 17, because a plain C string would
  // end at the NUL and become the valid "leis/ppa.pdf".
  const std::pair<std::string, bool> cases[] = {
      {"leis\\ppa.pdf", true},
      {"leis/ppa.pdf", true},
      {" leis/ppa.pdf ", true},
      {"dentro.pdf", true},  // a link that stays inside
      {(base / "repo/leis/ppa.pdf").string(), true},
      {"..\\..\\Rerazera.ini", false},
      {"../Rerazera.ini", false},
      {"leis/../../Rerazera.ini", false},
      {(base / "Rerazera.ini").string(), false},  // absolute, outside
      {"fora.ini", false},                        // a link leading out
      {"leis", false},                            // a folder
      {"leis/falta.pdf", false},
      {"", false},
      {std::string("leis/ppa.pdf\0../x", 17), false},
  };
  for (const auto& [name, ok] : cases) {
    if (ok) {
      // The Base64 form of the three bytes written to ppa.pdf above; the accepted names all lead
      // to that file.
      EXPECT_EQ(TEsfingeConfigControllerClass::FileToBase64(repo, name), "UERG") << name;
    } else {
      // Caught by hand because the text of the message is compared too: a path outside, a folder
      // and a missing file all get the same answer.
      try {
        TEsfingeConfigControllerClass::FileToBase64(repo, name);
        ADD_FAILURE() << name << " was read";
      } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "O Arquivo informado não é válido") << name;
      }
    }
  }
  // Without a repository folder even a name that would be valid is refused.
  EXPECT_THROW(TEsfingeConfigControllerClass::FileToBase64("", "leis/ppa.pdf"), std::runtime_error);
  fs::remove_all(base);
}

TEST(EsfingeConfigDoc, ConfigurationAndLoginRoutesAreDocumented) {
  // The document is shared by the whole process, so it is emptied before the test and again at its
  // end; routes left by other tests would otherwise mix with these.
  auto& doc = swagger::Document::global();
  doc.clear();
  // Registering under the configuration path also adds the login route, which is checked further
  // down.
  TEsfingeConfigControllerClass::registerSwagger(TEsfingeConfigControllerClass::getBasePath() + "/config");
  const Json paths = doc.toJson()["paths"];
  const Json& config = paths["/api/v2/ombrial/esfinge/config"];
  for (const char* m : {"get", "post", "delete"}) EXPECT_TRUE(config.contains(m)) << m;
  const Json& auth = paths["/api/v2/ombrial/esfinge/auth/{codigoUG}"]["get"];
  EXPECT_EQ(auth["summary"], "Autenticação no sistema do TCE Esfinge");
  EXPECT_EQ(auth["tags"], Json::array({"esfinge"}));
  // An assertion, so that the test stops here instead of indexing a parameter that is absent.
  ASSERT_EQ(auth["parameters"].size(), 1u);
  EXPECT_EQ(auth["parameters"][0]["name"], "codigoUG");
  EXPECT_EQ(auth["parameters"][0]["in"], "path");
  EXPECT_EQ(auth["parameters"][0]["schema"]["type"], "integer");
  EXPECT_TRUE(auth["responses"].contains("200"));
  EXPECT_TRUE(auth["responses"].contains("400"));
  doc.clear();
}

TEST(EsfingeMarking, ConditionIsJoinedWithOneAnd) {
  // A leading AND is recognised in either case and after blanks, and is then kept as written;
  // otherwise one is put in. The expected texts hold the exact spacing, and ID_REMESSA IS NULL
  // keeps rows of earlier remittances out.
  const std::pair<const char*, const char*> cases[] = {
      {"  and ANO = 2024", "UPDATE IPC_ITEM SET ID_REMESSA = 7 WHERE ID_REMESSA IS NULL   and ANO = 2024"},
      {"AND ANO = 2024", "UPDATE IPC_ITEM SET ID_REMESSA = 7 WHERE ID_REMESSA IS NULL AND ANO = 2024"},
      {"ANO = 2024", "UPDATE IPC_ITEM SET ID_REMESSA = 7 WHERE ID_REMESSA IS NULL  AND ANO = 2024"},
  };
  for (auto [clausula, sql] : cases)
    EXPECT_EQ(TEsfingeConfigDAOClass::setIdRemessaStatement(7, {"IPC_ITEM", clausula}), sql) << clausula;
}

}  // namespace
}  // namespace ov
