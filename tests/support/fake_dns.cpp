/*
 * Runs a small UDP resolver on a loopback port with one worker thread. The worker takes a
 * question, records its name, looks up the address count and builds the reply from the question's
 * own bytes. The table and the recorded names are shared with the test's thread under a mutex; the
 * stop and silent flags are atomic.
 */
#include "tests/support/fake_dns.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace ov::test {
namespace {
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

FakeDnsServer::FakeDnsServer() {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("fake DNS: cannot bind");
  // Binding to port 0 lets the system choose, so the real port has to be read back. The thread
  // starts only after that.
  socklen_t len = sizeof addr;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { run(); });
}

FakeDnsServer::~FakeDnsServer() {
  // The socket is closed after the join because the worker still uses it; its 20 ms poll timeout
  // lets it notice the flag.
  stop_ = true;
  thread_.join();
  close(fd_);
}

std::string FakeDnsServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

void FakeDnsServer::setAddresses(const std::string& name, int count) {
  std::lock_guard lock(mutex_);
  records_[lower(name)] = count;
}

std::vector<std::string> FakeDnsServer::questions() const {
  std::lock_guard lock(mutex_);
  return questions_;
}

void FakeDnsServer::run() {
  unsigned char buf[1500];
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    // A DNS header takes 12 bytes; the question starts right after it.
    if (n < 12) continue;
    // The question name, label by label.
    std::string name;
    size_t pos = 12;
    while (pos < static_cast<size_t>(n) && buf[pos] != 0) {
      const size_t len = buf[pos];
      if (!name.empty()) name += '.';
      name.append(reinterpret_cast<char*>(buf + pos + 1), len);
      pos += 1 + len;
    }
    // pos stands on the name's closing zero byte; that byte plus two for type and two for class
    // make 5. For "a.test" pos ends at 19 and the question at 24.
    const size_t questionEnd = pos + 5;
    if (questionEnd > static_cast<size_t>(n)) continue;
    // -1 marks an unknown name, while 0 is a known name without addresses and gets a successful,
    // empty answer.
    int count = -1;
    {
      std::lock_guard lock(mutex_);
      questions_.push_back(name);
      if (auto it = records_.find(lower(name)); it != records_.end()) count = it->second;
    }
    // Tested after recording, so questions() also shows names that got no reply.
    if (silent_) continue;
    std::vector<unsigned char> out(buf, buf + questionEnd);
    out[2] = 0x81;                              // answer, recursion desired
    out[3] = count < 0 ? 0x83 : 0x80;           // recursion available; NXDOMAIN when unknown
    out[6] = 0;
    out[7] = static_cast<unsigned char>(count < 0 ? 0 : count);
    out[8] = out[9] = out[10] = out[11] = 0;
    for (int i = 0; i < count; ++i) {
      const unsigned char rr[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, static_cast<unsigned char>(i + 1)};
      out.insert(out.end(), rr, rr + sizeof rr);
    }
    sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
  }
}

}  // namespace ov::test
