#pragma once
// A DNS resolver on 127.0.0.1 (UDP, ephemeral port, own thread) for tests:
// it answers A questions from a table and records the names asked.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ov::test {

class FakeDnsServer {
 public:
  FakeDnsServer();
  ~FakeDnsServer();
  FakeDnsServer(const FakeDnsServer&) = delete;
  FakeDnsServer& operator=(const FakeDnsServer&) = delete;

  uint16_t port() const { return port_; }
  // "127.0.0.1:<port>", the form of the DnsResolver setting.
  std::string address() const;
  // `count` A records for `name` (letter case ignored); unknown names get
  // "no such name".
  void setAddresses(const std::string& name, int count);
  // Answer nothing at all (a resolver that times out).
  void setSilent(bool silent) { silent_ = silent; }
  std::vector<std::string> questions() const;

 private:
  void run();
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> silent_{false};
  mutable std::mutex mutex_;
  std::map<std::string, int> records_;
  std::vector<std::string> questions_;
  std::thread thread_;
};

}  // namespace ov::test
