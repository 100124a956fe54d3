#include "tests/support/fake_accounting_server.h"

namespace ov::test {

namespace {
PeerReply dataReply(const Json& rows) { return PeerReply{200, {}, Json{{"data", rows}}.dump()}; }
}  // namespace

FakeAccountingServer::FakeAccountingServer() { reset(); }

void FakeAccountingServer::answerLotes(const Json& rows) { replyLotes(dataReply(rows)); }
void FakeAccountingServer::answerReceitas(const Json& rows) { replyReceitas(dataReply(rows)); }
void FakeAccountingServer::replyLotes(PeerReply reply) { peer.on(std::string("GET ") + kLotesPath, std::move(reply)); }
void FakeAccountingServer::replyReceitas(PeerReply reply) {
  peer.on(std::string("GET ") + kReceitasPath, std::move(reply));
}

void FakeAccountingServer::reset() {
  answerLotes(Json::array());
  answerReceitas(Json::array());
  peer.clearRequests();
}

std::vector<RecordedRequest> FakeAccountingServer::requestsTo(const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : peer.requests())
    if (r.path == path) out.push_back(r);
  return out;
}

}  // namespace ov::test
