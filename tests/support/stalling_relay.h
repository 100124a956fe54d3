#pragma once
// A loopback relay in front of a server that lets through only the first
// answers of each connection and holds the rest: to its client, a server
// that took the connection and agreed on a protocol, then stopped answering
// (what a Firebird server frozen at that moment looks like), at a moment no
// signal could pick as surely. It can also hold every answer a while and
// then let it through: a server some way off (another building, a VPN).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ov::test {

class StallingRelay {
 public:
  // Relays to the loopback `targetPort`; of what the server sends on each
  // connection, the first `answersPassed` reads go through.
  StallingRelay(uint16_t targetPort, int answersPassed);
  // Closes every connection.
  ~StallingRelay();
  StallingRelay(const StallingRelay&) = delete;
  StallingRelay& operator=(const StallingRelay&) = delete;

  uint16_t port() const { return port_; }
  // A Firebird database name ("host/port:path" or "host:path") reached
  // through the relay instead.
  std::string database(const std::string& name) const;
  // What was held, and everything after it, goes through from now on.
  void release();
  // From now on, answers are held on every connection as once the first
  // `answersPassed` have gone through (until release()); a connection
  // accepted from now on still gets its first `answersOfNew`.
  void hold(int answersOfNew = 0) {
    answersOfNew_ = answersOfNew;
    holding_ = true;
  }
  // Connections accepted from now on relay everything at once; those
  // accepted before stay held for ever: a server that came back, seen
  // through a firewall that dropped the old flows without a word.
  void passNewConnections() { passNew_ = true; }
  // Of the connections accepted from now on, the first `n` are relayed as
  // before; each later one gets the server's first answer and then nothing
  // (until release() or passNewConnections()): a server that stops
  // answering between one connection and the next.
  void holdConnectionsAfter(size_t n) { holdAfter_ = accepted_.load() + n; }
  // From now on, each answer that goes through goes `delay` after it came
  // (and never before one that came earlier): a server that answers every
  // call, only slowly.
  void delayAnswers(std::chrono::milliseconds delay) { delayMs_ = delay.count(); }
  // From now on, what the server sends goes through one byte every `every`
  // on each connection: a server that answers, only slower than any call
  // can use (a link that drops nearly every packet, a server swapping).
  void trickleAnswers(std::chrono::milliseconds every) { trickleMs_ = every.count(); }
  // Connections accepted so far.
  size_t connections() const { return accepted_.load(); }

 private:
  void acceptLoop();
  void relay(int client, size_t number);

  uint16_t targetPort_;
  int answersPassed_;
  int listenFd_ = -1;
  int releaseFd_ = -1;  // readable once released
  int stopFd_ = -1;     // readable once stopping
  uint16_t port_ = 0;
  std::atomic<size_t> accepted_{0};
  std::atomic<bool> holding_{false};
  std::atomic<bool> passNew_{false};
  std::atomic<int> answersOfNew_{0};
  std::atomic<size_t> holdAfter_{SIZE_MAX};
  std::atomic<long long> delayMs_{0};
  std::atomic<long long> trickleMs_{0};
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace ov::test
