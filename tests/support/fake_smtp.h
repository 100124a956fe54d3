#pragma once
// An SMTP server on 127.0.0.1 (ephemeral port, own thread) for tests: it
// accepts every message, records what each session said, and can offer
// STARTTLS with a given certificate.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ov::test {

struct SmtpSession {
  std::vector<std::string> commands;  // command lines as received (AUTH payloads decoded below)
  std::string authPlain;              // the decoded AUTH PLAIN payload ("\0user\0password")
  bool tls = false;                   // STARTTLS completed
  std::vector<std::string> messages;  // DATA contents, dot-unstuffed, without the final "."
};

struct SmtpTls {
  std::string certificatePem;
  std::string privateKeyPem;
};

class FakeSmtpServer {
 public:
  FakeSmtpServer();
  explicit FakeSmtpServer(SmtpTls tls);  // offers STARTTLS
  ~FakeSmtpServer();
  FakeSmtpServer(const FakeSmtpServer&) = delete;
  FakeSmtpServer& operator=(const FakeSmtpServer&) = delete;

  uint16_t port() const { return port_; }
  std::vector<SmtpSession> sessions() const;

 private:
  void run();
  void serve(int fd);
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::optional<SmtpTls> tls_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<SmtpSession> sessions_;
  std::thread thread_;
};

}  // namespace ov::test
