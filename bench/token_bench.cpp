// Token verification per second: the HS256 check every protected request
// pays, and the RS256 check of an outside identity provider's token with its
// key set already cached (the key-set fetch is paid once per few minutes).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "foundation/text/jose.h"
#include "server/entity_group.h"
#include "server/horse_auth.h"
#include "server/jwks_validator.h"
#include "server/server_horse_authorization.h"
#include "tests/support/fake_peer.h"
#include "tests/support/rsa_signer.h"
#include "tests/support/test_certs.h"

using namespace ov;

namespace {

const std::string kUser =
    R"({"index":"15","user":"E9P6ACHPC5Q","key":"8HJN0B9M6RRKG","entCodigo":7,"accessRouterUser":"tolveraVORLA"})";

void BM_VerifyHs256(benchmark::State& state) {
  const std::string key = THorseAuth::AccessTokenKey();
  const std::string token = THorseAuth::GenerateToken(jose::unixNow() + 3600, false, "", kUser);
  const int64_t now = jose::unixNow();
  for (auto _ : state) benchmark::DoNotOptimize(jose::verifyHs256(token, key, now));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VerifyHs256)->ThreadRange(1, 8)->UseRealTime();

// The whole token check of a request: signature, expiry, the user JSON of
// "sub" and the entity-group test.
void BM_TokenCheckHs256(benchmark::State& state) {
  EntityGroup::setProviders([] { return 7; }, [](int32_t e) { return e == 7; });
  const std::string key = THorseAuth::AccessTokenKey();
  const std::string token = THorseAuth::GenerateToken(jose::unixNow() + 3600, false, "", kUser);
  const int64_t now = jose::unixNow();
  for (auto _ : state) {
    auto r = TServerHorseAuthorization::CheckToken(token, key, now);
    if (r.outcome != TServerHorseAuthorization::TokenCheck::Ok) state.SkipWithError("token refused");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TokenCheckHs256)->ThreadRange(1, 8)->UseRealTime();

// An identity provider on 127.0.0.1 over TLS with a throw-away CA.
struct Provider {
  test::TestCertificates certs = test::makeTestCertificates();
  std::string caFile = (std::filesystem::temp_directory_path() / "ov_token_bench_ca.pem").string();
  test::RsaSigner signer{2048};
  std::unique_ptr<test::FakePeer> peer;
  std::string token;

  Provider() {
    std::ofstream(caFile) << certs.caPem;
    ::setenv("OV_CABUNDLE", caFile.c_str(), 1);
    ::setenv("OV_JWKSTRUSTEDHOSTS", "localhost", 1);
    peer = std::make_unique<test::FakePeer>(test::PeerTls{certs.certificatePem, certs.privateKeyPem});
    peer->on("/jwks", test::PeerReply{200, {}, Json{{"keys", Json::array({signer.jwk("k1")})}}.dump()});
    token = signer.sign({{"alg", "RS256"}, {"kid", "k1"}},
                        {{"jku", peer->baseUrlLocalhost() + "/jwks"}, {"sub_legacy", "15"}, {"exp", jose::unixNow() + 3600}});
  }
  ~Provider() { std::filesystem::remove(caFile); }
};

void BM_ValidateExternalTokenCached(benchmark::State& state) {
  static Provider provider;
  std::string user, error;
  if (!TJwksValidator::ValidateExternalToken(provider.token, user, error)) state.SkipWithError(error.c_str());
  const size_t fetches = provider.peer->requestCount();
  for (auto _ : state) {
    bool ok = TJwksValidator::ValidateExternalToken(provider.token, user, error);
    benchmark::DoNotOptimize(ok);
  }
  if (provider.peer->requestCount() != fetches) state.SkipWithError("the key set was fetched again");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ValidateExternalTokenCached)->ThreadRange(1, 8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
