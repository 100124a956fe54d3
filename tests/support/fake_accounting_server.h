#pragma once
// The suite's accounting server (the sibling of system 1) as the accounting
// lot routes see it: GET ".../ipc/lote/tributos/" answers the lots already
// accounted ({"data":[{"cdlote","tplote"}...]}) and GET
// ".../pesquisas/receitaslote" the revenue sources of the rubrics. Both
// answer {"data":[]} until scripted; every request is recorded.
//
//   test::FakeAccountingServer contabil;
//   contabil.answerLotes(Json::array({{{"cdlote", 5}, {"tplote", 2}}}));
//   ... ENTIDADE_OMBRIAL row for system 1 at 127.0.0.1:contabil.port() ...
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/json.h"
#include "tests/support/fake_peer.h"

namespace ov::test {

class FakeAccountingServer {
 public:
  static constexpr const char* kLotesPath = "/api/v1/ombrial/contabil/ipc/lote/tributos/";
  static constexpr const char* kReceitasPath = "/api/v1/ombrial/contabil/pesquisas/receitaslote";

  FakeAccountingServer();

  uint16_t port() const { return peer.port(); }
  // {"data": rows} with status 200.
  void answerLotes(const Json& rows);
  void answerReceitas(const Json& rows);
  // Any answer (a failure status, an empty body, a dropped connection).
  void replyLotes(PeerReply reply);
  void replyReceitas(PeerReply reply);
  // Back to {"data":[]} for both, requests forgotten.
  void reset();

  // The requests one end point received, in order.
  std::vector<RecordedRequest> lotesRequests() const { return requestsTo(kLotesPath); }
  std::vector<RecordedRequest> receitasRequests() const { return requestsTo(kReceitasPath); }

  FakePeer peer;

 private:
  std::vector<RecordedRequest> requestsTo(const std::string& path) const;
};

}  // namespace ov::test
