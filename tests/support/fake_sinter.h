#pragma once
// The federal real-estate registry for tests: a TLS fake peer whose
// certificate comes from a throw-away CA, serving the identity end point
// "<base>/v1/keycloak/oidc/token" (a new token "T1", "T2", ... with
// "expires_in" 300 unless scripted) and the property end points below
// "<base>/api/v1" (200 "{}" unless scripted). Every request is recorded.
//
//   test::FakeSinter sinter;                 // writes sinter.caFile()
//   ... SinterAddress = sinter.base(), CABundle = sinter.caFile() ...
//   sinter.on("POST /prr-sinter/api/v1/5002704/ui", {201, {}, R"({"id":55})"});
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fake_peer.h"

namespace ov::test {

class FakeSinter {
 public:
  static constexpr const char* kBasePath = "/prr-sinter";
  static constexpr const char* kTokenPath = "/prr-sinter/v1/keycloak/oidc/token";

  // With trusted false the peer's certificate comes from a CA other than the
  // one written to caFile(), so a verifying client refuses it.
  explicit FakeSinter(bool trusted = true);
  ~FakeSinter();

  // "https://localhost:<port>/prr-sinter".
  std::string base() const { return peer_.baseUrlLocalhost() + kBasePath; }
  std::string caFile() const { return caFile_.string(); }

  // key as FakePeer::on: "/path" or "METHOD /path", the path with the base.
  void on(const std::string& key, PeerReply reply) { peer_.on(key, std::move(reply)); }
  void on(const std::string& key, PeerHandler handler) { peer_.on(key, std::move(handler)); }
  // The identity end point's answer (default: a new token, expires_in 300).
  void tokenAnswer(PeerReply reply);

  std::vector<RecordedRequest> requests() const { return peer_.requests(); }
  std::vector<RecordedRequest> tokenRequests() const;
  // The requests other than token requests.
  std::vector<RecordedRequest> apiRequests() const;
  void clearRequests() { peer_.clearRequests(); }
  FakePeer& peer() { return peer_; }

 private:
  FakePeer peer_;
  std::filesystem::path caFile_;
  std::atomic<int> tokens_{0};
};

}  // namespace ov::test
