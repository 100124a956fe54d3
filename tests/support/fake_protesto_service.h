#pragma once
// The state notary-protest service (SOAP over HTTPS) for tests: a TLS fake
// peer with a throw-away CA, answering by the operation element of each
// envelope ("Autenticar", "EnviarTitulo", ...) and recording every request.
// Unscripted operations answer 200 with an empty "<ok/>". Like the service,
// it takes only SOAP 1.1 (contracts::notaryProtest): another method than
// POST gets 405, a body not declared text/xml 415, and a body that is no
// envelope of one of its operations a SOAP fault (500).
//
//   test::FakeProtestoService cenprot;             // writes cenprot.caFile()
//   cenprot.answer("Autenticar", {200, {}, "<r><token>T1</token></r>"});
//   ... ProtestoAddress = cenprot.address(), CABundle = cenprot.caFile() ...
//   EXPECT_TRUE(test::xmlEquivalent(cenprot.requests()[0].body, expected));
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/fake_peer.h"

namespace ov::test {

class FakeProtestoService {
 public:
  static constexpr const char* kPath = "/ieptb/services/ProtestoInterface";

  FakeProtestoService();
  ~FakeProtestoService();

  // "https://localhost:<port>" (the certificate's name), no path.
  std::string address() const { return peer_.baseUrlLocalhost(); }
  // The PEM file of the CA that signed the certificate.
  std::string caFile() const { return caFile_.string(); }

  void answer(const std::string& AOperation, PeerReply AReply);
  // Back to the default answers; requests forgotten.
  void reset();

  std::vector<RecordedRequest> requests() const { return peer_.requests(); }
  // The requests of one operation, in order.
  std::vector<RecordedRequest> requestsOf(const std::string& AOperation) const;

 private:
  FakePeer peer_;
  std::filesystem::path caFile_;
  mutable std::mutex mutex_;
  std::map<std::string, PeerReply> script_;
};

// The local name of the first element inside the envelope's body
// ("ser:Autenticar" gives "Autenticar"); empty when there is none.
std::string soapOperation(const std::string& AEnvelope);

// The envelope the client sends for an operation body, with the namespace
// bound to "ser".
std::string soapEnvelope(const std::string& ANamespace, const std::string& AOperation, const std::string& ABody);

// Whether two XML texts are the same tree: element names, attributes
// (namespace declarations included), child order and texts. On a difference,
// `why` says where.
bool xmlEquivalent(const std::string& a, const std::string& b, std::string* why = nullptr);

}  // namespace ov::test
