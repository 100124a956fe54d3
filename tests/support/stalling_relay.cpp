/*
 * Relays TCP connections from a loopback port to a target port, and can hold back, delay or
 * trickle what the target answers. One thread accepts, and each client gets a relay thread of its
 * own that polls both sockets and two eventfds, one for release and one for stop. The client's
 * bytes go on at once; the target's are sent, queued in `late`, trickled or kept in `held`. An
 * "answer" is whatever one recv returns, at most 65536 bytes, not a protocol message.
 */
#include "tests/support/stalling_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <stdexcept>
#include <string>
#include <utility>

namespace ov::test {
namespace {

// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into a
// false result instead of a SIGPIPE that would end the test process. Size 0 sends nothing and
// succeeds.
bool sendAll(int fd, const char* data, size_t size) {
  for (size_t sent = 0; sent < size;) {
    const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Nothing here reads the eventfd back, so one write leaves it readable for every thread that polls
// it, now or later.
void signal(int fd) {
  const uint64_t one = 1;
  if (::write(fd, &one, sizeof one) != sizeof one) throw std::runtime_error("relay: eventfd write failed");
}

}  // namespace

StallingRelay::StallingRelay(uint16_t targetPort, int answersPassed)
    : targetPort_(targetPort),
      answersPassed_(answersPassed),
      listenFd_(::socket(AF_INET, SOCK_STREAM, 0)),
      releaseFd_(::eventfd(0, 0)),
      stopFd_(::eventfd(0, 0)) {
  // Port 0 lets the kernel choose; getsockname then tells which port it was.
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  if (listenFd_ < 0 || releaseFd_ < 0 || stopFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      ::listen(listenFd_, 256) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("relay: cannot listen");
  port_ = ntohs(a.sin_port);
  // Started last, because the thread uses the descriptors set up above.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

// The acceptor is joined first: it alone adds to threads_, so the loop after it sees a list that
// no longer grows. The descriptors are closed once no thread polls them.
StallingRelay::~StallingRelay() {
  signal(stopFd_);
  acceptor_.join();
  for (auto& t : threads_) t.join();
  ::close(listenFd_);
  ::close(releaseFd_);
  ::close(stopFd_);
}

// Lasting: connections accepted later find the release readable on their first poll and hold
// nothing.
void StallingRelay::release() { signal(releaseFd_); }

std::string StallingRelay::database(const std::string& name) const {
  return "127.0.0.1/" + std::to_string(port_) + name.substr(name.find(':'));
}

void StallingRelay::acceptLoop() {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[1].revents) return;
    const int client = ::accept(listenFd_, nullptr, nullptr);
    if (client < 0) continue;
    const size_t number = ++accepted_;
    std::lock_guard lock(mutex_);
    threads_.emplace_back([this, client, number] { relay(client, number); });
  }
}

void StallingRelay::relay(int client, size_t number) {
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in to = loopback(targetPort_);
  if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    if (server >= 0) ::close(server);
    ::close(client);
    return;
  }
  int passed = 0;
  bool released = false;
  // These three are fixed when the relay begins, while holding_ is read again for each answer.
  // That tells a connection begun during the hold from one that was already open.
  const bool passAll = passNew_;
  const bool acceptedHolding = holding_;
  const bool heldAfterFirst = number > holdAfter_;
  using Clock = std::chrono::steady_clock;
  std::deque<std::pair<Clock::time_point, std::string>> late;  // answers let through, and when they go
  // Sends the answers that are due, or all of them each in its time; false
  // once the client is gone.
  auto sendLate = [&](bool all) {
    for (; !late.empty() && (all || late.front().first <= Clock::now()); late.pop_front()) {
      std::this_thread::sleep_until(late.front().first);
      if (!sendAll(client, late.front().second.data(), late.front().second.size())) return false;
    }
    return true;
  };
  std::string held;
  std::string trickled;  // let through, a byte at a time
  Clock::time_point nextByte{};
  char buf[65536];
  for (;;) {
    int timeout = -1;
    auto waitUntil = [&](Clock::time_point due) {
      // Rounded up, since a wait cut short would make poll return before the time and spin: 2.3 ms
      // becomes 3. With several due times the nearest one counts, and -1 waits without limit.
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
      const int ms = static_cast<int>(std::max<long long>(0, wait.count()));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    };
    if (!late.empty()) waitUntil(late.front().first);
    if (!trickled.empty()) waitUntil(nextByte);
    // Once released, the release stays readable: it is left out of the wait.
    pollfd p[4] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stopFd_, POLLIN, 0}, {releaseFd_, POLLIN, 0}};
    if (::poll(p, released ? 3 : 4, timeout) < 0) continue;
    if (p[2].revents) break;
    if (!sendLate(false)) break;
    if (!trickled.empty() && Clock::now() >= nextByte) {
      if (!sendAll(client, trickled.data(), 1)) break;
      trickled.erase(0, 1);
      nextByte = Clock::now() + std::chrono::milliseconds(trickleMs_.load());
    }
    // Handled before the server's socket, so an answer arriving in the same round already counts
    // as released and cannot overtake the held bytes.
    if (!released && p[3].revents) {
      released = true;
      // Behind what was let through before it, should that still be on its way.
      if (!late.empty())
        late.emplace_back(std::max(late.back().first, Clock::now()), std::move(held));
      else if (!sendAll(client, held.data(), held.size()))
        break;
      held.clear();
    }
    if (p[0].revents) {
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0 || !sendAll(server, buf, static_cast<size_t>(n))) break;
    }
    if (p[1].revents) {
      const ssize_t n = ::recv(server, buf, sizeof buf, 0);
      if (n <= 0) {
        // The server's last words still reach the client, in their time.
        sendLate(true);
        break;
      }
      // The first rule that fits decides. With answersPassed_ 2 and no other mode on, answers one
      // and two pass, and the third is held until the release. During a hold, connections open
      // before it pass nothing more, and newer ones pass answersOfNew_ answers.
      const bool pass = released || passAll ||
                        (heldAfterFirst   ? passed < 1
                         : holding_       ? acceptedHolding && passed < answersOfNew_
                                          : passed < answersPassed_);
      const std::chrono::milliseconds delay(delayMs_.load());
      if (pass) {
        ++passed;
        if (trickleMs_.load() > 0) {
          // Set only when nothing is waiting; otherwise each new answer would put off the next
          // byte.
          if (trickled.empty()) nextByte = Clock::now() + std::chrono::milliseconds(trickleMs_.load());
          trickled.append(buf, static_cast<size_t>(n));
        } else if (delay.count() > 0 || !late.empty()) {
          auto due = Clock::now() + delay;
          // Keeps the order when the delay shrinks: an answer due in 100 ms behind one due in 490
          // ms waits 490 too. For the same reason an answer without delay joins a queue that is
          // not empty.
          if (!late.empty()) due = std::max(due, late.back().first);
          late.emplace_back(due, std::string(buf, static_cast<size_t>(n)));
        } else if (!sendAll(client, buf, static_cast<size_t>(n))) {
          break;
        }
      } else {
        // Held answers are joined and leave as one block at the release.
        held.append(buf, static_cast<size_t>(n));
      }
    }
  }
  ::close(server);
  ::close(client);
}

}  // namespace ov::test
