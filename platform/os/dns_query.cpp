/*
 * Builds a DNS question by hand, sends it as one UDP datagram and counts the A records in the
 * reply. countAddressRecords sends what buildQuery made and waits for a datagram with the same id,
 * which countAnswers then walks using skipName and u16. Reads beyond the received bytes throw
 * instead of returning a partial count. The question is sent once, so a lost datagram ends in the
 * time-out.
 */
#include "platform/os/dns_query.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <stdexcept>
#include <vector>

namespace ov {
namespace {

// Closes its descriptor when it goes, so the throws after opening leak nothing; copying is barred
// because two owners would close the same number twice.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Writes the 12-byte header (id, flags, one question, no other records), then each label behind
// its length. The name "ab.cd" becomes 2 a b 2 c d, followed by the closing zero.
std::vector<unsigned char> buildQuery(const std::string& name, uint16_t id) {
  std::vector<unsigned char> q = {static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id & 0xFF),
                                  0x01, 0x00,  // recursion desired
                                  0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::string n = name;
  // One trailing dot is accepted and dropped, so "." alone ends up empty and is refused.
  if (!n.empty() && n.back() == '.') n.pop_back();
  if (n.empty() || n.size() > 253) throw std::runtime_error("invalid DNS name");
  size_t start = 0;
  // The bound includes n.size() so that an empty last label is seen and refused: "a.." loses one
  // dot, then fails at start 2. For "ab.cd" start goes 0, 3, 6 and the loop ends.
  while (start <= n.size()) {
    size_t dot = n.find('.', start);
    if (dot == std::string::npos) dot = n.size();
    const size_t len = dot - start;
    if (len == 0 || len > 63) throw std::runtime_error("invalid DNS name");
    q.push_back(static_cast<unsigned char>(len));
    for (size_t i = start; i < dot; ++i) {
      const unsigned char c = static_cast<unsigned char>(n[i]);
      // Refuses spaces, control characters and bytes outside ASCII, so an internationalised name
      // must arrive already in its ASCII form.
      if (c <= 0x20 || c >= 0x7F) throw std::runtime_error("invalid DNS name");
      q.push_back(c);
    }
    start = dot + 1;
  }
  q.insert(q.end(), {0x00, 0x00, 0x01, 0x00, 0x01});  // end of name, type A, class IN
  return q;
}

// Skips a (possibly compressed) name; returns the offset after it.
size_t skipName(const std::vector<unsigned char>& m, size_t p) {
  for (int guard = 0; guard < 128; ++guard) {
    if (p >= m.size()) throw std::runtime_error("truncated DNS answer");
    const unsigned char len = m[p];
    if (len == 0) return p + 1;
    // Two set top bits mark a two-byte pointer. It always ends the name at this spot, so it is
    // stepped over and not followed.
    if ((len & 0xC0) == 0xC0) return p + 2;
    if ((len & 0xC0) != 0) throw std::runtime_error("malformed DNS answer");
    // A length below 64 is a plain label: step over the length byte and the label.
    p += 1 + len;
  }
  throw std::runtime_error("malformed DNS answer");
}

uint16_t u16(const std::vector<unsigned char>& m, size_t p) {
  if (p + 2 > m.size()) throw std::runtime_error("truncated DNS answer");
  return static_cast<uint16_t>((m[p] << 8) | m[p + 1]);
}

// Needs at least the 12 header bytes, which the caller checks before passing the datagram; the
// reply code is read without a check of its own.
int countAnswers(const std::vector<unsigned char>& m) {
  const int rcode = m[3] & 0x0F;
  if (rcode == 3) return 0;  // the name does not exist
  if (rcode != 0) throw std::runtime_error("DNS server reported failure " + std::to_string(rcode));
  const int questions = u16(m, 4), answers = u16(m, 6);
  size_t p = 12;
  // Each question's name is followed by 4 bytes, its type and class.
  for (int i = 0; i < questions; ++i) p = skipName(m, p) + 4;
  int count = 0;
  for (int i = 0; i < answers; ++i) {
    p = skipName(m, p);
    // After the name come type (2 bytes), class (2), time to live (4) and data length (2): the
    // length sits at offset 8 and the data at 10. An A record with its 4 data bytes moves p on by
    // 14.
    const uint16_t type = u16(m, p), cls = u16(m, p + 2), rdlen = u16(m, p + 8);
    p += 10 + rdlen;
    if (p > m.size()) throw std::runtime_error("truncated DNS answer");
    // Other records, such as the aliases that lead to an address, are passed over without
    // counting.
    if (type == 1 && cls == 1 && rdlen == 4) ++count;
  }
  return count;
}

}  // namespace

int countAddressRecords(const std::string& name, const std::string& resolver, uint16_t port,
                        std::chrono::milliseconds timeout) {
  sockaddr_storage addr{};
  socklen_t addrLen = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
  // inet_pton reads numeric addresses only, so a resolver given by host name is refused.
  if (inet_pton(AF_INET, resolver.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    addrLen = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, resolver.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    addrLen = sizeof(sockaddr_in6);
  } else {
    throw std::runtime_error("invalid DNS resolver address: " + resolver);
  }

  std::random_device rd;
  const uint16_t id = static_cast<uint16_t>(rd());
  const auto query = buildQuery(name, id);
  Socket sock(socket(addr.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sock.fd() < 0) throw std::runtime_error("cannot open a DNS socket");
  // Connecting filters out datagrams from anyone but the resolver.
  if (connect(sock.fd(), reinterpret_cast<sockaddr*>(&addr), addrLen) != 0 ||
      send(sock.fd(), query.data(), query.size(), 0) != static_cast<ssize_t>(query.size()))
    throw std::runtime_error("cannot reach the DNS resolver");

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<unsigned char> answer(4096);
  for (;;) {
    // Worked out again each round, so interruptions and stray datagrams cannot stretch the
    // time-out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("no answer from the DNS resolver");
    pollfd p{sock.fd(), POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) throw std::runtime_error("no answer from the DNS resolver");
    const ssize_t n = recv(sock.fd(), answer.data(), answer.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot reach the DNS resolver");
    }
    // Skip anything that is not the answer to this question.
    if (n < 12 || answer[0] != query[0] || answer[1] != query[1] || (answer[2] & 0x80) == 0) continue;
    // Shrunk to what was received, so the bounds checks stop at the real end. Skipped datagrams
    // leave the buffer at full size for the next recv.
    answer.resize(static_cast<size_t>(n));
    return countAnswers(answer);
  }
}

}  // namespace ov
