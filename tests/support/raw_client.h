#pragma once
// A client on a plain socket, for requests no HTTP library would send: the
// headers of a body that never comes, a body a byte at a time, a request in
// pieces (each send leaves at once: no Nagle delay).
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include "tests/support/http_call.h"

namespace ov::test {

class RawClient {
 public:
  // Connects to the loopback port, from `source` when given (another
  // loopback address is another client to the server).
  explicit RawClient(uint16_t port, const std::string& source = {});
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  // The port it connects from: with the address, how the server names the
  // connection.
  uint16_t localPort() const;
  // The socket becomes the caller's to close.
  int release();
  // False once the peer no longer takes bytes.
  bool send(const std::string& bytes);
  // What arrives until the server closes, `until` has come, or `wait` ends.
  std::string receive(std::chrono::milliseconds wait, const std::string& until = "");
  // Nothing has come from the server (no answer, no close) so far.
  bool quiet();
  // Whether the server has closed (or reset) the connection, waiting at most
  // `wait` for it; what it sent before is dropped.
  bool closedByServer(std::chrono::milliseconds wait);

  // How the server ended the connection: with its FIN after what it sent,
  // with a reset (which may have erased what it sent), or not yet.
  enum class End { orderly, reset, open };
  struct Received {
    std::string bytes;
    End end = End::open;
  };
  // What arrives until the server ends the connection or `wait` passes.
  Received receiveToEnd(std::chrono::milliseconds wait);

 private:
  // What arrives until the server ends the connection, `until` has come, or
  // `wait` passes.
  Received read(std::chrono::milliseconds wait, const std::string& until);

  int fd_;
  bool connected_ = false;
};

// For test failure messages.
inline std::ostream& operator<<(std::ostream& os, RawClient::End end) {
  return os << (end == RawClient::End::orderly ? "orderly end" : end == RawClient::End::reset ? "reset" : "still open");
}

// The status of a raw answer ("HTTP/1.1 503 ..."), 0 when there is none;
// and its body.
int rawStatus(const std::string& answer);
std::string rawBody(const std::string& answer);

// Raw bytes read as an HTTP client reads them: chunks joined, a body that
// runs to the close ended there. `whole` says whether the answer ended as its
// framing says (a cut one does not); status 0 when no header came whole.
struct RawAnswer : HttpResult {
  bool whole = false;
};
RawAnswer parseAnswer(const std::string& raw);

}  // namespace ov::test
