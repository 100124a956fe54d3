/*
 * Drives the scripted HTTP peer through the real client and checks both sides of each exchange:
 * the reply the client gets and the request the peer recorded. Replies are set up by path, by
 * method and path, or as a default, and may be fixed or computed by a handler. Requests are kept
 * in order of arrival until they are cleared.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/net/http_client.h"
#include "tests/support/fake_peer.h"
#include "tests/support/test_certs.h"

using namespace ov;
using namespace ov::test;
using namespace std::chrono_literals;

TEST(FakePeer, RecordsRequestsAndAnswersFromScript) {
  FakePeer peer;
  peer.on("/a", PeerReply{201, {{"X-Peer", "yes"}}, R"({"ok":1})"});
  // The entry that names a method wins over the plain "/a" entry for a DELETE, while the POST
  // above it in the script still gets 201.
  peer.on("DELETE /a", PeerReply{204, {}, ""});
  peer.setDefault(PeerReply{404, {{"Content-Type", "text/plain"}}, "nope"});

  // The query takes no part in choosing the reply: "/a?x=1" is answered by the entry for "/a".
  auto r1 = net::send({"POST", peer.baseUrl() + "/a?x=1", {{"Content-Type", "application/json"}}, R"({"k":"v"})"});
  EXPECT_EQ(r1.status, 201);
  EXPECT_EQ(r1.header("x-peer"), "yes");
  EXPECT_EQ(r1.body, R"({"ok":1})");
  EXPECT_EQ(net::send({"DELETE", peer.baseUrl() + "/a"}).status, 204);
  auto r3 = net::send({"GET", peer.baseUrl() + "/other"});
  EXPECT_EQ(r3.status, 404);
  EXPECT_EQ(r3.body, "nope");

  ASSERT_EQ(peer.requestCount(), 3u);
  auto reqs = peer.requests();
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/a?x=1");
  EXPECT_EQ(reqs[0].path, "/a");
  EXPECT_EQ(reqs[0].query, "x=1");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(reqs[0].json()["k"], "v");
  EXPECT_EQ(reqs[1].method, "DELETE");
  EXPECT_EQ(reqs[2].path, "/other");
}

TEST(FakePeer, HandlerSeesTheRequestAndWaitingCountsArrivals) {
  FakePeer peer;
  peer.on("/echo", PeerHandler([](const RecordedRequest& r) { return PeerReply{200, {}, r.body}; }));
  EXPECT_FALSE(peer.waitForRequests(1, 50ms));

  std::thread t([&] {
    for (int i = 0; i < 3; ++i) net::send({"POST", peer.baseUrl() + "/echo", {}, std::to_string(i)});
  });
  EXPECT_TRUE(peer.waitForRequests(3, 5s));
  t.join();
  // One thread sends the three requests one after another, so their order is fixed and index 2
  // holds the last body.
  EXPECT_EQ(peer.requests()[2].body, "2");
  peer.clearRequests();
  EXPECT_EQ(peer.requestCount(), 0u);
}

TEST(FakePeer, ThrowingHandlerAnswers500) {
  FakePeer peer;
  peer.setDefault(PeerHandler([](const RecordedRequest&) -> PeerReply { throw std::runtime_error("boom"); }));
  auto r = net::send({"GET", peer.baseUrl() + "/"});
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("boom"), std::string::npos);
}

TEST(FakePeer, ServesHttpsWithTheGivenCertificate) {
  auto certs = makeTestCertificates();
  FakePeer peer(PeerTls{certs.certificatePem, certs.privateKeyPem});
  EXPECT_EQ(peer.baseUrl().rfind("https://127.0.0.1:", 0), 0u);
  auto ca = std::filesystem::temp_directory_path() / ("ov_peer_ca_" + std::to_string(peer.port()) + ".pem");
  { std::ofstream(ca) << certs.caPem; }
  net::HttpRequest req{"GET", peer.baseUrlLocalhost() + "/tls"};
  // The test certificate comes from a private authority, so the client is given that authority's
  // certificate to verify the peer.
  req.caBundle = ca.string();
  EXPECT_EQ(net::send(req).status, 200);
  std::filesystem::remove(ca);
  EXPECT_EQ(peer.requests().at(0).path, "/tls");
}
