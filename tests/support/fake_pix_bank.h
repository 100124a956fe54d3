#pragma once
// A fake of the bank's OAuth and PIX collection API:
//
//   POST /oauth/token                      200 {"access_token":"T<n>"} (numbered),
//                                          401 for a Basic value other than the expected
//   GET  /pix-bb/v1/arrecadacao-qrcodes?gw-dev-app-key=&numeroConvenio=&codigoGuiaRecebimento=
//                                          200 with the charge of that guide; 404 when none
//   POST /pix-bb/v1/arrecadacao-qrcodes?gw-dev-app-key=
//                                          201 with a new charge TX<n>
//   PUT  /pix-bb/v1/arrecadacao-qrcodes/<txid>?gw-dev-app-key=
//                                          200 with the replaced charge
//   GET  /pix-bb/v1/arrecadacao-qrcodes/<txid>?gw-dev-app-key=&numeroConvenio=
//                                          200 with the charge (and its payer's documents)
// A PIX call whose bearer token was revoked (or any, while refuseAll is set)
// answers 401. A guide marked refused answers 400 with the bank's failure
// model. Lookups by guide can be made to answer one status, and the next
// charges (creates and replacements) to answer 401. The next creates can be
// acted on and their connection closed without an answer. Every answer can
// be delayed, token answers on their own, or held while the bank hangs; the
// fake counts the calls it is answering at once.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fake_peer.h"

namespace ov::test {

class FakePixBank {
 public:
  // With a certificate the bank answers over TLS.
  explicit FakePixBank(std::string expectedBasic = "Basic dGVzdGU6c2VncmVkbw==", PeerTls tls = {});

  std::string oauthUrl() const { return peer.baseUrl(); }
  std::string apiUrl() const { return peer.baseUrl() + "/pix-bb/v1"; }

  void revoke(const std::string& token);  // "T1"
  // Every token handed out so far.
  void revokeIssued();
  void setRefuseAll(bool on) { refuseAll_ = on; }
  void refuseGuide(const std::string& guide);
  // A charge the bank already holds for a guide.
  void hold(const std::string& guide, const std::string& txid, const std::string& created);
  // The payer documents the bank answers for a transaction id.
  void payer(const std::string& txid, const std::string& cpf, const std::string& cnpj);
  void setDelay(std::chrono::milliseconds d) { delay_ = d; }
  void setTokenDelay(std::chrono::milliseconds d);
  // Lookups by guide answer this status with the bank's failure model (0: as usual).
  void setLookupStatus(int status);
  // The next n charges answer 401, whatever their token.
  void refuseCharges(int n);
  // Answer bodies of charge creations, replacing the normal one.
  void setChargeAnswer(int status, std::string body);
  // The next n creates are recorded and held as usual, then their
  // connection is closed without a word.
  void dropCreates(int n);
  // While on, no call gets an answer.
  void setHanging(bool on) { *hanging_ = on; }
  void reset();

  int tokenRequests() const;
  // Requests of a method whose path starts with the prefix.
  std::vector<RecordedRequest> calls(const std::string& method, const std::string& pathPrefix) const;
  // Most calls that were being answered at the same moment.
  int mostInFlight() const;

  FakePeer peer;

 private:
  PeerReply answer(const RecordedRequest& req);
  PeerReply charge(const std::string& guide, const std::string& txid, int status);

  std::string expectedBasic_;
  mutable std::mutex mutex_;
  int tokens_ = 0;
  int charges_ = 0;
  std::set<std::string> revoked_;
  std::set<std::string> refused_;
  std::map<std::string, std::pair<std::string, std::string>> held_;  // guide -> txid, created
  std::map<std::string, std::pair<std::string, std::string>> payers_;
  std::atomic<bool> refuseAll_{false};
  std::chrono::milliseconds delay_{0};
  std::chrono::milliseconds tokenDelay_{0};
  int lookupStatus_ = 0;
  int chargeRefusals_ = 0;
  int chargeStatus_ = 0;
  int createDrops_ = 0;
  std::shared_ptr<std::atomic<bool>> hanging_ = std::make_shared<std::atomic<bool>>(false);
  std::string chargeBody_;
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
};

}  // namespace ov::test
