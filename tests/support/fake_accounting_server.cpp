/*
 * Scripts a FakePeer, held to the accounting contract, with one reply for each of two GET routes.
 * The row-based setters wrap their rows as {"data": rows} and pass through the raw-reply setters,
 * so a later call of either kind addresses the same route.
 */
#include "tests/support/fake_accounting_server.h"

#include "tests/support/contracts.h"

namespace ov::test {

namespace {
PeerReply dataReply(const Json& rows) { return PeerReply{200, {}, Json{{"data", rows}}.dump()}; }
// "GET " and the path by appending: g++ 12 warns (-Warray-bounds) on a "+".
std::string getRoute(const char* path) {
  std::string route = "GET ";
  route += path;
  return route;
}
}  // namespace

FakeAccountingServer::FakeAccountingServer() : peer(contracts::accountingServer()) { reset(); }

void FakeAccountingServer::answerLotes(const Json& rows) { replyLotes(dataReply(rows)); }
void FakeAccountingServer::answerReceitas(const Json& rows) { replyReceitas(dataReply(rows)); }
void FakeAccountingServer::replyLotes(PeerReply reply) { peer.on(getRoute(kLotesPath), std::move(reply)); }
void FakeAccountingServer::replyReceitas(PeerReply reply) { peer.on(getRoute(kReceitasPath), std::move(reply)); }

// Also run by the constructor, so a new fake answers both routes with empty rows before any test
// scripts it.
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
