#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/core/call_stop.h"
#include "tests/support/calls_resumed.h"
#include "platform/core/gate.h"
#include "platform/net/http_client.h"
#include "tests/support/fake_peer.h"
#include "tests/support/test_certs.h"

using namespace ov;
using namespace ov::test;
using namespace std::chrono_literals;

namespace {
// A PEM file in the temp folder, removed with the object.
struct TempPem {
  std::filesystem::path path;
  explicit TempPem(const std::string& pem, const std::string& tag) {
    path = std::filesystem::temp_directory_path() /
           ("ov_http_" + tag + "_" + std::to_string(reinterpret_cast<uintptr_t>(this)) + ".pem");
    std::ofstream(path) << pem;
  }
  ~TempPem() { std::filesystem::remove(path); }
};
}  // namespace

TEST(HttpClient, SendsMethodHeadersAndBodyAsGiven) {
  FakePeer peer;
  net::HttpRequest req{"PUT", peer.baseUrl() + "/r/1", {{"X-Empty", ""}, {"sistema", "4"}}, "plain text body"};
  req.acceptEncoding = "gzip";
  net::send(req);
  auto r = peer.requests().at(0);
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.body, "plain text body");
  EXPECT_EQ(r.header("sistema"), "4");
  EXPECT_TRUE(r.hasHeader("X-Empty"));
  EXPECT_EQ(r.header("Accept-Encoding"), "gzip");
  // No content type or "Expect" invented by the client.
  EXPECT_FALSE(r.hasHeader("Content-Type"));
  EXPECT_FALSE(r.hasHeader("Expect"));
}

TEST(HttpClient, EmptyPostCarriesZeroLength) {
  FakePeer peer;
  net::send({"POST", peer.baseUrl() + "/p"});
  auto r = peer.requests().at(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.header("Content-Length"), "0");
}

TEST(HttpClient, ErrorStatusesAreAnswersNotFailures) {
  FakePeer peer;
  peer.setDefault(PeerReply{503, {{"Retry-After", "5"}}, "down"});
  net::HttpResponse r;
  ASSERT_NO_THROW(r = net::send({"GET", peer.baseUrl() + "/x"}));
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "down");
  EXPECT_EQ(r.header("retry-after"), "5");
}

TEST(HttpClient, TransportFailuresThrow) {
  std::string deadUrl;
  {
    FakePeer gone;
    deadUrl = gone.baseUrl() + "/x";
  }
  EXPECT_THROW(net::send({"GET", deadUrl}), net::HttpTransportError);

  FakePeer peer;
  peer.on("/drop", PeerReply{.dropConnection = true});
  EXPECT_THROW(net::send({"GET", peer.baseUrl() + "/drop"}), net::HttpTransportError);

  peer.on("/slow", PeerReply{.delay = 3s});
  net::HttpRequest slow{"GET", peer.baseUrl() + "/slow?token=secret"};
  slow.timeoutMs = 200;
  try {
    net::send(slow);
    FAIL() << "no time-out";
  } catch (const net::HttpTransportError& e) {
    EXPECT_TRUE(e.timedOut());
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
  }
}

TEST(HttpClient, OnlyHttpAndHttpsAddresses) {
  EXPECT_THROW(net::send({"GET", "file:///etc/passwd"}), net::HttpTransportError);
  EXPECT_THROW(net::send({"GET", "not an address"}), net::HttpTransportError);
}

TEST(HttpClient, HttpsVerifiesChainAndHostName) {
  auto certs = makeTestCertificates({"localhost"});
  TempPem ca(certs.caPem, "ca");
  FakePeer peer(PeerTls{certs.certificatePem, certs.privateKeyPem});

  net::HttpRequest trusted{"GET", peer.baseUrlLocalhost() + "/"};
  trusted.caBundle = ca.path.string();
  EXPECT_EQ(net::send(trusted).status, 200);

  // Unknown CA: the system store alone does not trust it.
  EXPECT_THROW(net::send({"GET", peer.baseUrlLocalhost() + "/"}), net::HttpTransportError);

  // Trusted chain, wrong name: the certificate names localhost only.
  net::HttpRequest wrongName{"GET", peer.baseUrl() + "/"};
  wrongName.caBundle = ca.path.string();
  EXPECT_THROW(net::send(wrongName), net::HttpTransportError);

  // A bundle that cannot be read is a failure, never a silent downgrade.
  net::HttpRequest badBundle{"GET", peer.baseUrlLocalhost() + "/"};
  badBundle.caBundle = "/nonexistent/ca.pem";
  EXPECT_THROW(net::send(badBundle), net::HttpTransportError);
  EXPECT_EQ(peer.requestCount(), 1u);
}

TEST(HttpClient, CallsToOneOriginShareAKeptConnection) {
  auto certs = makeTestCertificates({"localhost"});
  TempPem ca(certs.caPem, "keep");
  FakePeer plain;
  FakePeer tls(PeerTls{certs.certificatePem, certs.privateKeyPem});
  for (FakePeer* peer : {&plain, &tls}) {
    net::HttpRequest req{"GET", peer->baseUrlLocalhost() + "/a"};
    req.caBundle = ca.path.string();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(net::send(req).status, 200);
    // Another thread finds the same connection.
    std::thread([&] { EXPECT_EQ(net::send(req).status, 200); }).join();
    EXPECT_EQ(peer->requestCount(), 4u);
    EXPECT_EQ(peer->connectionCount(), 1u) << peer->baseUrl();
  }
}

TEST(HttpClient, NothingOfACallReachesTheNextOnAKeptConnection) {
  FakePeer peer;
  net::HttpRequest first{"POST", peer.baseUrl() + "/a", {{"Authorization", "Bearer secret"}, {"X-One", "1"}}, "body"};
  first.acceptEncoding = "gzip";
  net::send(first);
  net::send({"GET", peer.baseUrl() + "/b"});
  ASSERT_EQ(peer.connectionCount(), 1u);
  auto second = peer.requests().at(1);
  EXPECT_EQ(second.method, "GET");
  EXPECT_EQ(second.path, "/b");
  EXPECT_TRUE(second.body.empty());
  for (const char* h : {"Authorization", "X-One", "Accept-Encoding", "Content-Type", "Content-Length"})
    EXPECT_FALSE(second.hasHeader(h)) << h;
}

TEST(HttpClient, AnotherTrustOrHostNeverTakesAVerifiedConnection) {
  auto certs = makeTestCertificates({"localhost"});
  auto other = makeTestCertificates({"localhost"});
  TempPem ca(certs.caPem, "trust");
  FakePeer peer(PeerTls{certs.certificatePem, certs.privateKeyPem});
  net::HttpRequest trusted{"GET", peer.baseUrlLocalhost() + "/"};
  trusted.caBundle = ca.path.string();
  ASSERT_EQ(net::send(trusted).status, 200);

  // Without the bundle, and under a name the certificate does not carry,
  // the verified connection is not offered.
  EXPECT_THROW(net::send({"GET", peer.baseUrlLocalhost() + "/"}), net::HttpTransportError);
  net::HttpRequest wrongName{"GET", peer.baseUrl() + "/"};
  wrongName.caBundle = ca.path.string();
  EXPECT_THROW(net::send(wrongName), net::HttpTransportError);

  // The same bundle path rewritten with another CA is another trust.
  std::ofstream(ca.path, std::ios::trunc) << other.caPem;
  EXPECT_THROW(net::send(trusted), net::HttpTransportError);
  std::ofstream(ca.path, std::ios::trunc) << certs.caPem;
  EXPECT_EQ(net::send(trusted).status, 200);
  EXPECT_EQ(peer.requestCount(), 2u);
}

TEST(HttpClient, ACallAfterAFailedOneWorks) {
  FakePeer peer;
  peer.on("/slow", PeerReply{.delay = 2s});
  peer.on("/drop", PeerReply{.dropConnection = true});
  ASSERT_EQ(net::send({"GET", peer.baseUrl() + "/ok"}).status, 200);
  net::HttpRequest slow{"GET", peer.baseUrl() + "/slow"};
  slow.timeoutMs = 200;
  EXPECT_THROW(net::send(slow), net::HttpTransportError);
  EXPECT_EQ(net::send({"POST", peer.baseUrl() + "/ok", {}, "after a time-out"}).status, 200);
  EXPECT_THROW(net::send({"GET", peer.baseUrl() + "/drop"}), net::HttpTransportError);
  auto r = net::send({"GET", peer.baseUrl() + "/ok"});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{}");
  EXPECT_EQ(peer.requests().back().method, "GET");
}

// A peer that reads a request on a kept connection and closes without a
// word: libcurl sends it again on a new connection. That is harmless for a
// read or a replacement, never for a create, which the peer may have acted on.
TEST(HttpClient, ARequestThatCreatesIsNeverSentTwiceOnItsOwn) {
  const struct {
    const char* method;
    bool sentAgain;
  } cases[] = {{"POST", false}, {"PATCH", false}, {"post", false}, {"GET", true}, {"PUT", true}, {"DELETE", true}};
  for (const auto& c : cases) {
    FakePeer peer;
    std::atomic<int> received{0};
    peer.on("/create", [&](const RecordedRequest&) {
      return ++received == 1 ? PeerReply{.dropConnection = true} : PeerReply{201, {}, "{\"id\":1}"};
    });
    // The connection the next call finds kept.
    ASSERT_EQ(net::send({"GET", peer.baseUrl() + "/before"}).status, 200);
    net::HttpRequest req{c.method, peer.baseUrl() + "/create", {{"Content-Type", "application/json"}}, "{\"valor\":1}"};
    if (c.sentAgain) {
      EXPECT_EQ(net::send(req).status, 201) << c.method;
      EXPECT_EQ(received.load(), 2) << c.method;
    } else {
      // The loss reaches the caller, whose own rule decides.
      EXPECT_THROW(net::send(req), net::HttpTransportError) << c.method;
      EXPECT_EQ(received.load(), 1) << c.method;
    }
    // The client goes on serving that peer.
    EXPECT_EQ(net::send({"GET", peer.baseUrl() + "/after"}).status, 200) << c.method;
  }
}

// A stop ends the calls in its scope: at once for a call made then, within
// about a second for one waiting on a peer that does not answer. While the
// listener stops only the request threads' calls end.
TEST(HttpClient, AStopEndsTheCallsInItsScope) {
  const test::CallsResumedAtEnd resume;
  FakePeer peer;
  peer.on("/hang", PeerReply{.delay = 30s});
  const std::string hang = peer.baseUrl() + "/hang";
  struct Outcome {
    std::atomic<bool> done{false};
    std::string failure;
    std::chrono::steady_clock::time_point at;
  };
  auto call = [&](Outcome& out, bool requestThread) {
    std::optional<RequestThreadMark> mark;
    if (requestThread) mark.emplace();
    try {
      net::send({"GET", hang});
      out.failure = "answered";
    } catch (const net::HttpTransportError& e) {
      out.failure = e.what();
    }
    out.at = std::chrono::steady_clock::now();
    out.done = true;
  };
  Outcome request, job;
  std::thread onRequest([&] { call(request, true); });
  std::thread onJob([&] { call(job, false); });
  EXPECT_TRUE(peer.waitForRequests(2));

  auto t0 = std::chrono::steady_clock::now();
  endCalls(CallScope::RequestThreads);
  onRequest.join();
  EXPECT_LT(request.at - t0, 3s);
  EXPECT_NE(request.failure.find("ended by the server's stop"), std::string::npos) << request.failure;
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(job.done);

  t0 = std::chrono::steady_clock::now();
  endCalls(CallScope::All);
  onJob.join();
  EXPECT_LT(job.at - t0, 3s);
  EXPECT_NE(job.failure.find("ended by the server's stop"), std::string::npos) << job.failure;
  // A call made now fails before anything is sent.
  EXPECT_THROW(net::send({"GET", peer.baseUrl() + "/x"}), net::HttpTransportError);
  EXPECT_EQ(peer.requestCount(), 2u);

  // The listener's resume does not undo the process's stop.
  resumeCalls(CallScope::RequestThreads);
  EXPECT_THROW(net::send({"GET", peer.baseUrl() + "/x"}), net::HttpTransportError);
  resumeCalls(CallScope::All);
  EXPECT_EQ(net::send({"GET", peer.baseUrl() + "/x"}).status, 200);
}
