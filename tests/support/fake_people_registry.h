#pragma once
// Fake peers of the suite's people-registry service and sanctions-check
// service, scripted from what the server expects of them:
//
// People registry ("fornecedores", suppliers keyed by their document's
// digits and letters):
//   POST  /api/v1/fornecedores          201 {"document":..}; 409 with an
//                                       "error" object when the document is known
//   PATCH /api/v1/fornecedores/<doc>    200 for a known document; 404 otherwise
//   GET   /api/v1/fornecedores/<doc>    200 with the supplier; 404 with an "error" object
//   GET   /api/v1/fornecedores?q=&limit= 200 {"q":..,"limit":..,"items":[]}
// Every call without "Authorization: Bearer ..." answers 401.
//
// Sanctions check:
//   GET /api/fornecedor/<ibge>/<kind>[/<doc>]?status=todas[&data_inicial=&data_final=]
//       200 {"ibge","tipo","documento","sancionado","sancoes":[]}; a document
//       marked as sanctioned answers "sancionado": true
// A wrong or missing "X-API-Key" answers 401 with an "error" object.
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "tests/support/fake_peer.h"

namespace ov::test {

class FakePeopleRegistry {
 public:
  FakePeopleRegistry();
  // A supplier the registry already holds (document in digits).
  void know(const std::string& document);
  // Inserting this document answers `reply` instead.
  void refuse(const std::string& document, PeerReply reply);
  // Forgets every supplier and refusal (and keeps the recorded requests).
  void forgetAll();
  bool knows(const std::string& document) const;
  std::string baseUrl() const { return peer.baseUrl(); }

  FakePeer peer;

 private:
  PeerReply answer(const RecordedRequest& req);
  mutable std::mutex mutex_;
  std::set<std::string> known_;
  std::map<std::string, PeerReply> refused_;
};

class FakeSanctionsService {
 public:
  explicit FakeSanctionsService(std::string apiKey);
  void sanction(const std::string& document);
  std::string baseUrl() const { return peer.baseUrl(); }

  FakePeer peer;

 private:
  PeerReply answer(const RecordedRequest& req);
  std::string apiKey_;
  mutable std::mutex mutex_;
  std::set<std::string> sanctioned_;
};

// {"error":{"code":..,"message":..}} with its status.
PeerReply serviceError(int status, const std::string& code, const std::string& message);

}  // namespace ov::test
