/*
 * Plays the server side of SMTP on a loopback port with fixed replies and keeps what each client
 * sent for a test to read later. The constructor binds and listens before it starts the thread, so
 * port() is valid as soon as the object exists. run() waits for connections and serve() takes one
 * to its end before the next is accepted. serve() talks through a Line, which hides whether bytes
 * go over the bare socket or through OpenSSL. The session list is shared by the server thread and
 * the test, so both take mutex_ for it.
 */
#include "tests/support/fake_smtp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

namespace ov::test {
namespace {

// One client connection, plain or (after STARTTLS) TLS.
class Line {
 public:
  explicit Line(int fd) : fd_(fd) {}
  // Leaves fd_ open: run() owns the socket and closes it after serve() has returned.
  ~Line() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
  }
  bool send(const std::string& s) {
    if (ssl_) return SSL_write(ssl_, s.data(), static_cast<int>(s.size())) > 0;
    // With MSG_NOSIGNAL a client that has already gone makes the send fail; otherwise SIGPIPE
    // could end the whole test program.
    return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
  }
  // One line without its CR LF; false at the end of the connection.
  bool readLine(std::string& line) {
    for (;;) {
      // Bytes after the first CR LF stay in buffer_ for the next call, so two commands arriving in
      // one read come out as two lines.
      if (auto p = buffer_.find("\r\n"); p != std::string::npos) {
        line = buffer_.substr(0, p);
        buffer_.erase(0, p + 2);
        return true;
      }
      pollfd pf{fd_, POLLIN, 0};
      // OpenSSL can hold decrypted bytes that the socket no longer shows as readable, so poll() is
      // skipped while some are pending. Ten seconds of silence count as the end of the connection.
      if (!ssl_ || SSL_pending(ssl_) == 0)
        if (poll(&pf, 1, 10000) <= 0) return false;
      char buf[4096];
      const int n = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : static_cast<int>(recv(fd_, buf, sizeof buf, 0));
      if (n <= 0) return false;
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }
  bool startTls(const SmtpTls& tls) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    BIO* certBio = BIO_new_mem_buf(tls.certificatePem.data(), static_cast<int>(tls.certificatePem.size()));
    X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    BIO_free(certBio);
    BIO* keyBio = BIO_new_mem_buf(tls.privateKeyPem.data(), static_cast<int>(tls.privateKeyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(keyBio);
    // The context takes its own references to both objects, so the local ones are released below
    // whether or not this succeeds. PEM text that does not parse leaves a null pointer and ends
    // here, before any handshake.
    const bool ok = cert && key && SSL_CTX_use_certificate(ctx_, cert) == 1 && SSL_CTX_use_PrivateKey(ctx_, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) return false;
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    // Plain text sent behind STARTTLS is dropped, so it cannot be read as a command of the
    // encrypted session.
    buffer_.clear();
    return SSL_accept(ssl_) == 1;
  }

 private:
  int fd_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string buffer_;
};

std::string base64Decode(const std::string& in) {
  std::string out(in.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return {};
  out.resize(static_cast<size_t>(n));
  // EVP_DecodeBlock counts padding as zero bytes: "QUI=" decodes to three bytes, and cutting one
  // for the single "=" leaves "AB".
  size_t pad = 0;
  for (auto it = in.rbegin(); it != in.rend() && *it == '='; ++it) ++pad;
  out.resize(out.size() - std::min(pad, out.size()));
  return out;
}

// Only `s` is folded to upper case, so `prefix` must be given in capitals.
bool startsWithNoCase(const std::string& s, const std::string& prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

FakeSmtpServer::FakeSmtpServer() {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listenFd_, 8) != 0)
    throw std::runtime_error("fake SMTP: cannot listen");
  // The bind asked for port 0, so the kernel chose one; reading the address back tells which.
  socklen_t len = sizeof addr;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { run(); });
}

FakeSmtpServer::FakeSmtpServer(SmtpTls tls) : FakeSmtpServer() { tls_ = std::move(tls); }

FakeSmtpServer::~FakeSmtpServer() {
  stop_ = true;
  // Joining comes before the close, so run() never polls a closed descriptor. An idle server
  // notices stop_ within its 20 ms poll.
  thread_.join();
  close(listenFd_);
}

std::vector<SmtpSession> FakeSmtpServer::sessions() const {
  std::lock_guard lock(mutex_);
  return sessions_;
}

void FakeSmtpServer::run() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serve(fd);
    close(fd);
  }
}

void FakeSmtpServer::serve(int fd) {
  size_t index;
  {
    std::lock_guard lock(mutex_);
    sessions_.emplace_back();
    // The session is found by index on each change, and the lock is held only for that change, so
    // sessions() can copy a dialogue still in progress.
    index = sessions_.size() - 1;
  }
  auto record = [&](auto&& change) {
    std::lock_guard lock(mutex_);
    change(sessions_[index]);
  };
  Line conn(fd);
  bool tls = false;
  if (!conn.send("220 fake.test ESMTP\r\n")) return;
  std::string line;
  while (!stop_ && conn.readLine(line)) {
    record([&](SmtpSession& s) { s.commands.push_back(line); });
    if (startsWithNoCase(line, "EHLO") || startsWithNoCase(line, "HELO")) {
      conn.send(tls_ && !tls ? "250-fake.test\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n"
                             : "250-fake.test\r\n250 AUTH PLAIN\r\n");
    } else if (startsWithNoCase(line, "STARTTLS") && tls_) {
      conn.send("220 Ready to start TLS\r\n");
      if (!conn.startTls(*tls_)) return;
      tls = true;
      record([&](SmtpSession& s) { s.tls = true; });
    } else if (startsWithNoCase(line, "AUTH PLAIN")) {
      // "AUTH PLAIN " is 11 characters, so the payload starts at index 11. Without one, an empty
      // 334 challenge asks for it, and the next line is taken as payload and not listed among the
      // commands.
      std::string payload = line.size() > 11 ? line.substr(11) : std::string();
      if (payload.empty()) {
        conn.send("334 \r\n");
        if (!conn.readLine(payload)) return;
      }
      record([&](SmtpSession& s) { s.authPlain = base64Decode(payload); });
      conn.send("235 Authenticated\r\n");
    } else if (startsWithNoCase(line, "DATA")) {
      conn.send("354 Go ahead\r\n");
      std::string message;
      while (conn.readLine(line) && line != ".") {
        // A client doubles a leading dot so that its text cannot look like the final "."; "..x" is
        // stored as ".x".
        if (line.rfind("..", 0) == 0) line.erase(0, 1);
        message += line + "\r\n";
      }
      record([&](SmtpSession& s) { s.messages.push_back(message); });
      conn.send("250 Queued\r\n");
    } else if (startsWithNoCase(line, "QUIT")) {
      conn.send("221 Bye\r\n");
      return;
    } else {
      conn.send("250 OK\r\n");
    }
  }
}

}  // namespace ov::test
