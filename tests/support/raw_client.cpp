/*
 * Exchanges raw bytes with a server over a blocking IPv4 socket and takes its answers apart. read
 * gathers what arrives up to a deadline and serves both receive and receiveToEnd; rawStatus,
 * rawBody and parseAnswer work on the gathered text. Socket failures come back as values, not
 * exceptions, so a test should look at connected() first.
 */
#include "tests/support/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdlib>

namespace ov::test {

RawClient::RawClient(uint16_t port, const std::string& source) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
  if (!source.empty()) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    // The port in `from` stays 0, so the system picks one. On failure connected_ stays false and
    // the destructor still closes the socket.
    if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
      return;
  }
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

uint16_t RawClient::localPort() const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

int RawClient::release() {
  const int fd = fd_;
  fd_ = -1;
  connected_ = false;
  return fd;
}

bool RawClient::send(const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
    // connection into an error here; otherwise SIGPIPE could end the test process.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

namespace {
// Whether something (bytes or the close) arrives on `fd` before `end`.
bool readableBefore(int fd, std::chrono::steady_clock::time_point end) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
  pollfd p{fd, POLLIN, 0};
  // A negative timeout would make poll wait forever, so a deadline already passed has to be caught
  // first.
  return left > 0 && ::poll(&p, 1, static_cast<int>(left)) > 0;
}
}  // namespace

RawClient::Received RawClient::read(std::chrono::milliseconds wait, const std::string& until) {
  Received got;
  const auto end = std::chrono::steady_clock::now() + wait;
  char buf[65536];
  while (readableBefore(fd_, end)) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      // recv gives 0 for the peer's FIN; any error counts as a reset. When the deadline ends the
      // loop instead, `end` stays open.
      got.end = n == 0 ? End::orderly : End::reset;
      break;
    }
    got.bytes.append(buf, static_cast<size_t>(n));
    // Searches all bytes so far, so a mark split over two reads is found. Bytes that came along
    // after the mark are kept.
    if (!until.empty() && got.bytes.find(until) != std::string::npos) break;
  }
  return got;
}

std::string RawClient::receive(std::chrono::milliseconds wait, const std::string& until) {
  return read(wait, until).bytes;
}

bool RawClient::quiet() {
  pollfd p{fd_, POLLIN, 0};
  // A close makes the socket readable too, so it also ends the quiet. Nothing is consumed.
  return ::poll(&p, 1, 0) == 0;
}

bool RawClient::closedByServer(std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  char buf[4096];
  while (readableBefore(fd_, end))
    if (::recv(fd_, buf, sizeof buf, 0) <= 0) return true;
  return false;
}

RawClient::Received RawClient::receiveToEnd(std::chrono::milliseconds wait) { return read(wait, ""); }

int rawStatus(const std::string& answer) {
  // atoi starts after the 9 characters of "HTTP/1.1 " and stops at the next blank: "HTTP/1.1 503
  // Busy" gives 503.
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

std::string rawBody(const std::string& answer) {
  const auto at = answer.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

RawAnswer parseAnswer(const std::string& raw) {
  namespace http = boost::beast::http;
  RawAnswer a;
  http::response_parser<http::string_body> parser;
  // Allows bodies up to 1 GiB; Beast's default limit would refuse large answers.
  parser.body_limit(1u << 30);
  boost::beast::error_code ec;
  size_t used = 0;
  // put may stop after the header and leave the body unread, so each round goes on from what was
  // consumed.
  while (used < raw.size() && !ec && !parser.is_done())
    used += parser.put(boost::asio::buffer(raw.data() + used, raw.size() - used), ec);
  // Without a length or chunks the body runs to the close, so the end of the bytes completes it.
  // An answer cut short of its declared length does not come here and stays not whole.
  if (!ec && !parser.is_done() && parser.is_header_done() && !parser.chunked() && !parser.content_length())
    parser.put_eof(ec);
  if (!parser.is_header_done()) return a;
  a.whole = parser.is_done() && !ec;
  a.status = static_cast<int>(parser.get().result_int());
  for (const auto& f : parser.get()) a.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  a.body = parser.get().body();
  return a;
}

}  // namespace ov::test
