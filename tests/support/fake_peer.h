#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (ephemeral port, own thread) that
// stands in for any outside service in tests: it records every request it
// receives and answers from a script.
//
//   ov::test::FakePeer peer;
//   peer.on("/ombrial/logs", {200, {}, "{}"});
//   ... code under test posts to peer.baseUrl() + "/ombrial/logs" ...
//   ASSERT_TRUE(peer.waitForRequests(1));
//   auto body = peer.requests()[0].json();
//
// Answers are looked up by method and path ("POST /a"), then by path alone
// ("/a"), then the default (200, "{}" as application/json). A handler, when
// given, computes the answer from the request. Handlers run on the peer's
// thread; a delay is a timer, so a slow answer does not hold other requests.
//
// A peer that stands for one service holds the server to that service's
// contract (peer_contract.h, contracts.h): a request that breaks it is
// refused as the service would refuse it, before any script sees it, and
// recorded as a breach that fails the test.
//
//   ov::test::FakePeer hub(test::contracts::messageHub());
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/json.h"
#include "tests/support/peer_contract.h"

namespace ov::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // as received, with the query
  std::string path;    // target without the query
  std::string query;   // text after "?", empty when none
  HeaderList headers;  // as received, order kept
  std::string body;

  // Header value by name, any letter case; empty when absent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  // The body parsed as JSON (throws when it is not JSON).
  Json json() const;
};

struct PeerReply {
  int status = 200;
  HeaderList headers;  // Content-Type defaults to application/json when absent
  std::string body = "{}";
  std::chrono::milliseconds delay{0};
  // Close the connection without answering (a transport failure for the caller).
  bool dropConnection = false;
  // When set, the answer waits until it returns true (looked at every 10 ms,
  // on a timer: other requests go on meanwhile).
  std::function<bool()> holdUntil = nullptr;
};

using PeerHandler = std::function<PeerReply(const RecordedRequest&)>;

// JSON nested `levels` deep, as a hostile peer answers: {"a":{"a":...1...}}.
std::string nestedObjects(size_t levels);
std::string nestedArrays(size_t levels);
// A 200 answer of `before`, that nesting and `after`.
PeerReply nestedAnswer(size_t levels, const std::string& before = {}, const std::string& after = {});
// `text` with each copy of `answer` in it (as it is, or as written inside a
// JSON string) replaced by "<answer>": what a caller passed on of an answer
// stands for itself.
std::string withoutEchoes(std::string text, const std::string& answer);

// TLS mode: the server certificate (with its chain, PEM) and private key (PEM).
struct PeerTls {
  std::string certificatePem;
  std::string privateKeyPem;
};

class FakePeer {
 public:
  FakePeer();
  explicit FakePeer(PeerTls tls);
  explicit FakePeer(ServiceContract contract, PeerTls tls = {});
  ~FakePeer();
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https), no trailing "/".
  std::string baseUrl() const;
  // Same with host "localhost" (for certificates issued to that name).
  std::string baseUrlLocalhost() const;

  // From now on, requests are held to the contract.
  void holdTo(ServiceContract contract);
  // The breaches this peer found, in arrival order.
  std::vector<ContractBreach> breaches() const;

  // key is "/path" or "METHOD /path" (the path without the query).
  void on(const std::string& key, PeerReply reply);
  void on(const std::string& key, PeerHandler handler);
  void setDefault(PeerReply reply);
  void setDefault(PeerHandler handler);

  std::vector<RecordedRequest> requests() const;
  size_t requestCount() const;
  // Waits until at least n requests have arrived; false on time-out.
  bool waitForRequests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void clearRequests();
  // Connections accepted so far (a client that keeps its connection alive
  // sends many requests over one).
  size_t connectionCount() const { return connections_.load(); }

  // Stops listening and closes every connection; the destructor calls it.
  void stop();

 private:
  struct Impl;
  PeerReply answer(const RecordedRequest& req);
  void record(RecordedRequest req);

  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
  bool tls_ = false;
  std::atomic<size_t> connections_{0};

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<RecordedRequest> requests_;
  std::map<std::string, PeerHandler> script_;
  PeerHandler default_;
  std::optional<ServiceContract> contract_;
  std::vector<ContractBreach> breaches_;

  friend struct PeerSession;
};

// An address where nothing listens: a peer that was started and stopped.
std::string deadAddress();

}  // namespace ov::test
