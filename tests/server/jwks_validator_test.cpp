#include "server/jwks_validator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/text/jose.h"
#include "platform/core/concat.h"
#include "tests/support/fake_peer.h"
#include "tests/support/rsa_signer.h"
#include "tests/support/test_certs.h"

using namespace ov;
using namespace ov::test;
namespace fs = std::filesystem;

namespace {

// A fake identity provider on 127.0.0.1 over TLS, with a test CA that the
// server trusts through the "CABundle" setting, publishing a key set.
class JwksValidatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs = new TestCertificates(makeTestCertificates());
    caFile = (fs::temp_directory_path() / ("ov_jwks_ca_" + std::to_string(::getpid()) + ".pem")).string();
    std::ofstream(caFile) << certs->caPem;
    signer = new RsaSigner();
    other = new RsaSigner();
  }
  static void TearDownTestSuite() {
    fs::remove(caFile);
    delete certs;
    delete signer;
    delete other;
  }
  void SetUp() override {
    ::setenv("OV_CABUNDLE", caFile.c_str(), 1);
    ::setenv("OV_JWKSTRUSTEDHOSTS", "localhost", 1);
    TJwksValidator::clearCache();
    TJwksValidator::setCachePolicy(std::chrono::seconds(300), std::chrono::seconds(30));
    peer = std::make_unique<FakePeer>(PeerTls{certs->certificatePem, certs->privateKeyPem});
    serveKeys(Json::array({signer->jwk("k1")}));
    jku = peer->baseUrlLocalhost() + "/.well-known/jwks.json";
  }
  void TearDown() override {
    ::unsetenv("OV_CABUNDLE");
    ::unsetenv("OV_JWKSTRUSTEDHOSTS");
  }
  void serveKeys(Json keys) { peer->on("/.well-known/jwks.json", PeerReply{200, {}, Json{{"keys", keys}}.dump()}); }
  Json claims() const { return Json{{"jku", jku}, {"sub_legacy", "15"}, {"exp", jose::unixNow() + 60}}; }
  std::string token(Json header, Json payload, const RsaSigner* by = nullptr) const {
    return (by ? by : signer)->sign(header, payload);
  }
  struct Outcome {
    bool ok;
    std::string sub, error;
  };
  static Outcome check(const std::string& t) {
    Outcome o;
    o.ok = TJwksValidator::ValidateExternalToken(t, o.sub, o.error);
    return o;
  }

  static inline TestCertificates* certs = nullptr;
  static inline std::string caFile;
  static inline RsaSigner* signer = nullptr;
  static inline RsaSigner* other = nullptr;
  std::unique_ptr<FakePeer> peer;
  std::string jku;
};

TEST_F(JwksValidatorTest, GenuineTokenGivesItsUserCode) {
  auto o = check(token({{"alg", "RS256"}, {"kid", "k1"}}, claims()));
  EXPECT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.sub, "15");
  EXPECT_EQ(o.error, "");
  auto r = peer->requests().at(0);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/.well-known/jwks.json");
  EXPECT_EQ(r.header("Accept"), "application/json");

  // "sub" stands in when "sub_legacy" is absent; "alg" in any letter case.
  Json c = claims();
  c.erase("sub_legacy");
  c["sub"] = " 22 ";
  o = check(token({{"alg", "rs256"}}, c));
  EXPECT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.sub, "22");
}

TEST_F(JwksValidatorTest, RefusalsCarryTheirMessages) {
  const std::string hs = jose::signHs256(claims(), "k");
  Json noJku = claims();
  noJku.erase("jku");
  Json emptyLegacy = claims();
  emptyLegacy["sub_legacy"] = "";
  emptyLegacy["sub"] = "9";
  Json expired = claims();
  expired["exp"] = jose::unixNow() - 1;
  Json plainHttp = claims();
  plainHttp["jku"] = peer->baseUrl() + "/.well-known/jwks.json";  // http://127.0.0.1
  Json httpsIp = claims();
  httpsIp["jku"] = "https://127.0.0.1:" + std::to_string(peer->port()) + "/.well-known/jwks.json";
  Json missing = claims();
  missing["jku"] = peer->baseUrlLocalhost() + "/none";
  const std::string good = token({{"alg", "RS256"}}, claims());
  const std::string forged = good.substr(0, good.rfind('.') + 1) + jose::base64UrlEncode(other->signBytes(good.substr(0, good.rfind('.'))));

  struct Case {
    std::string token, error;
  };
  const Case cases[] = {
      {"a.b", "Token malformado"},
      {good + ".x", "Token malformado"},
      {"bm9wZQ." + jose::base64UrlEncode(claims().dump()) + ".c2ln", "Token inválido"},
      {hs, "Algoritmo não suportado: HS256"},
      {token({{"alg", "RS256"}, {"jku", jku}}, noJku), "Token sem a URL do JWKS (jku)"},
      {token({{"alg", "RS256"}}, plainHttp), "Domínio do JWKS não autorizado: " + plainHttp["jku"].get<std::string>()},
      {token({{"alg", "RS256"}}, httpsIp), "Domínio do JWKS não autorizado: " + httpsIp["jku"].get<std::string>()},
      {token({{"alg", "RS256"}}, emptyLegacy), "Token sem identificador do usuário (sub_legacy)"},
      {token({{"alg", "RS256"}}, expired), "Token expirado"},
      {token({{"alg", "RS256"}}, missing), "Falha ao obter o JWKS em " + missing["jku"].get<std::string>()},
      {token({{"alg", "RS256"}, {"kid", "nope"}}, claims()), "Chave pública não encontrada no JWKS"},
      {token({{"alg", "RS256"}}, claims(), other), "Assinatura do token inválida"},
      {forged, "Assinatura do token inválida"},
  };
  peer->on("/none", PeerReply{404, {}, "{}"});
  for (const auto& c : cases) {
    auto o = check(c.token);
    EXPECT_FALSE(o.ok) << c.error;
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.sub, "");
  }
  // Refused addresses were never asked.
  for (const auto& r : peer->requests()) EXPECT_TRUE(r.path == "/.well-known/jwks.json" || r.path == "/none") << r.path;
}

TEST_F(JwksValidatorTest, KeyIdPicksTheKeyAndAbsentIdTakesTheFirst) {
  serveKeys(Json::array({"not a key", Json{{"kid", "x"}}, other->jwk("a"), signer->jwk("b")}));
  EXPECT_TRUE(check(token({{"alg", "RS256"}, {"kid", "b"}}, claims())).ok);
  auto o = check(token({{"alg", "RS256"}}, claims()));  // first usable key is "a"
  EXPECT_EQ(o.error, "Assinatura do token inválida");
}

TEST_F(JwksValidatorTest, KeySetIsCachedAndFetchedAgainForAnUnknownKey) {
  const std::string t1 = token({{"alg", "RS256"}, {"kid", "k1"}}, claims());
  EXPECT_TRUE(check(t1).ok);
  EXPECT_TRUE(check(t1).ok);
  EXPECT_EQ(peer->requestCount(), 1u);

  // The provider rotates its key; a token naming the new key fetches anew.
  TJwksValidator::setCachePolicy(std::chrono::seconds(300), std::chrono::seconds(0));
  serveKeys(Json::array({other->jwk("k2")}));
  auto o = check(token({{"alg", "RS256"}, {"kid", "k2"}}, claims(), other));
  EXPECT_TRUE(o.ok) << o.error;
  EXPECT_EQ(peer->requestCount(), 2u);

  // Within the refetch interval an unknown key id does not reach the provider.
  TJwksValidator::setCachePolicy(std::chrono::seconds(300), std::chrono::seconds(30));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(check(token({{"alg", "RS256"}, {"kid", concat("k", std::to_string(10 + i))}}, claims())).error,
              "Chave pública não encontrada no JWKS");
  EXPECT_EQ(peer->requestCount(), 2u);
}

TEST_F(JwksValidatorTest, CertificateOutsideTheTrustedStoreIsRefused) {
  ::unsetenv("OV_CABUNDLE");
  auto o = check(token({{"alg", "RS256"}, {"kid", "k1"}}, claims()));
  EXPECT_FALSE(o.ok);
  EXPECT_FALSE(o.error.empty());
  EXPECT_EQ(o.error.find("Falha ao obter"), std::string::npos) << o.error;  // a transport failure, not a 404

  // Another CA's certificate for the same name is refused as well.
  auto foreign = makeTestCertificates();
  FakePeer impostor(PeerTls{foreign.certificatePem, foreign.privateKeyPem});
  ::setenv("OV_CABUNDLE", caFile.c_str(), 1);
  Json c = claims();
  c["jku"] = impostor.baseUrlLocalhost() + "/.well-known/jwks.json";
  EXPECT_FALSE(check(token({{"alg", "RS256"}}, c)).ok);
}

TEST(JwksHosts, OnlyHttpsOnATrustedHost) {
  ::setenv("OV_JWKSTRUSTEDHOSTS", "tolvera.com.br; .idp.example ,10.0.0.10", 1);
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://tolvera.com.br/jwks", true},
      {"https://auth.tolvera.com.br/.well-known/jwks.json", true},
      {"HTTPS://AUTH.TOLVERA.COM.BR/", true},
      {"  https://auth.tolvera.com.br/jwks  ", true},
      {"https://user@auth.tolvera.com.br:8443/jwks", true},
      {"https://a.idp.example/k", true},
      {"https://10.0.0.10/k", true},
      {"https://110.0.0.10/k", false},
      {"https://eviltolvera.com.br/jwks", false},
      {"https://tolvera.com.br.evil.net/jwks", false},
      {"https://auth.tolvera.com.br@evil.net/jwks", false},
      {"https://evil.net#@auth.tolvera.com.br/", false},
      {"https://evil.net?@auth.tolvera.com.br/", false},
      {"https://evil.net\\@auth.tolvera.com.br/", false},
      {"http://auth.tolvera.com.br/jwks", false},
      {"auth.tolvera.com.br/jwks", false},
      {"https://", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TJwksValidator::IsAllowedJwksHost(c.url), c.allowed) << c.url;
  ::unsetenv("OV_JWKSTRUSTEDHOSTS");
}

}  // namespace

namespace {

// Trust is judged on the host the fetch will ask, and the fetch asks for
// exactly the checked scheme, host, port and path.
TEST(JwksFetchAddress, TrickyAddresses) {
  ::setenv("OV_JWKSTRUSTEDHOSTS", "tolvera.com.br; 10.0.0.10, 127.0.0.1, ::1", 1);
  struct Case {
    std::string jku;
    std::string fetched;  // empty: refused
  };
  const Case cases[] = {
      {"https://tolvera.com.br/jwks.json", "https://tolvera.com.br/jwks.json"},
      {"https://keys.tolvera.com.br:8443/a/jwks.json?v=2", "https://keys.tolvera.com.br:8443/a/jwks.json?v=2"},
      {"  https://keys.tolvera.com.br/jwks.json ", "https://keys.tolvera.com.br/jwks.json"},
      {"HTTPS://KEYS.TOLVERA.COM.BR/JWKS", "https://KEYS.TOLVERA.COM.BR/JWKS"},
      {"https://10.0.0.10/jwks.json", "https://10.0.0.10/jwks.json"},
      {"https://[::1]:8443/jwks.json", "https://[::1]:8443/jwks.json"},
      // The user part and the fragment are never sent.
      {"https://evil.example@tolvera.com.br/jwks.json#k", "https://tolvera.com.br/jwks.json"},
      {"https://keys.tolvera.com.br/a/../jwks.json", "https://keys.tolvera.com.br/jwks.json"},
      // An IP address trusts itself only; a name is not its look-alike.
      {"https://10.0.0.10.evil.example/jwks.json", ""},
      {"https://127.0.0.1.localhost:8443/jwks.json", ""},
      {"https://sub.10.0.0.10/jwks.json", ""},
      {"https://eviltolvera.com.br/jwks.json", ""},
      {"https://tolvera.com.br.evil.example/jwks.json", ""},
      {"https://tolvera.com.br@evil.example/jwks.json", ""},
      {"https://tolvera.com.br:443@evil.example/jwks.json", ""},
      {"https://evil%2eexample/jwks.json", ""},
      {"https://tolvera.com.br%2eevil.example/jwks.json", ""},
      {"https://tolvera.com.br./jwks.json", ""},
      {"https://[::2]/jwks.json", ""},
      {"https://[::1%25eth0]/jwks.json", ""},
      {"https://tolvera.com.br:99999/jwks.json", ""},
      {"https://tolvera.com.br:x/jwks.json", ""},
      {"https://tolvera.com.br\\@evil.example/jwks.json", ""},
      {"https://evil.example\\.tolvera.com.br/jwks.json", ""},
      {"https:\\\\tolvera.com.br/jwks.json", ""},
      {"https://tolvera.com.br /jwks.json", ""},
      {"https://tol vera.com.br/jwks.json", ""},
      {"http://tolvera.com.br/jwks.json", ""},
      {"ftp://tolvera.com.br/jwks.json", ""},
      {"//tolvera.com.br/jwks.json", ""},
      {"tolvera.com.br/jwks.json", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    const auto fetched = TJwksValidator::JwksFetchAddress(c.jku);
    EXPECT_EQ(fetched.value_or(""), c.fetched) << c.jku;
    EXPECT_EQ(TJwksValidator::IsAllowedJwksHost(c.jku), !c.fetched.empty()) << c.jku;
  }
  ::unsetenv("OV_JWKSTRUSTEDHOSTS");
}

}  // namespace
