#include "platform/db/client_socket.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/db/gate.h"

namespace ov::db {
namespace {

thread_local AttachSocket* noting = nullptr;
thread_local bool readingAnswers = false;
// When this thread last heard from the database, or began to wait for it.
thread_local std::chrono::steady_clock::time_point heardAt;

using ConnectFn = int (*)(int, const sockaddr*, socklen_t);

ConnectFn systemConnect() {
  static const ConnectFn fn = reinterpret_cast<ConnectFn>(dlsym(RTLD_NEXT, "connect"));
  return fn;
}

using RecvFn = ssize_t (*)(int, void*, size_t, int);

RecvFn systemRecv() {
  static const RecvFn fn = reinterpret_cast<RecvFn>(dlsym(RTLD_NEXT, "recv"));
  return fn;
}

bool isTcp(int fd, const sockaddr* address) {
  if (!address || (address->sa_family != AF_INET && address->sa_family != AF_INET6)) return false;
  int type = 0;
  socklen_t length = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

// A database host that vanished (reset, or its flows dropped by a firewall)
// is noticed within about two minutes instead of the system's two hours.
void keepAliveBriefly(int fd) {
  const int on = 1, idle = 60, interval = 10, probes = 6;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

}  // namespace

AttachSocket::~AttachSocket() {
  if (socket_ >= 0) ::close(socket_);
}

void AttachSocket::cut() noexcept {
  std::lock_guard lock(mutex_);
  cut_ = true;
  if (socket_ >= 0) cutSocket(socket_);
}

int AttachSocket::take() {
  std::lock_guard lock(mutex_);
  const int fd = socket_;
  socket_ = -1;
  if (fd < 0) return -1;
  // A connection that was tried and given up for another leaves no peer.
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool AttachSocket::adopt(int fd) {
  std::lock_guard lock(mutex_);
  if (cut_) return false;
  keepAliveBriefly(fd);
  // The library may try one address after another: the last one counts.
  if (socket_ >= 0) ::close(socket_);
  socket_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  return true;
}

void AttachSocket::connected() noexcept {
  std::lock_guard lock(mutex_);
  // On a socket still connecting, the shutdown aborts the connect.
  if (cut_ && socket_ >= 0) cutSocket(socket_);
}

AnswerReads::AnswerReads() : previous_(readingAnswers) {
  if (!readingAnswers) heardAt = std::chrono::steady_clock::now();
  readingAnswers = true;
}
AnswerReads::~AnswerReads() { readingAnswers = previous_; }

ConnectNote::ConnectNote(std::shared_ptr<AttachSocket> socket) : socket_(std::move(socket)) {
  noting = socket_.get();
}
ConnectNote::~ConnectNote() { noting = nullptr; }

void cutSocket(int socket) noexcept { shutdown(socket, SHUT_RDWR); }

}  // namespace ov::db

// The client library connects through here (the program's own definition
// comes first for the libraries it loads): a TCP connect on a thread that
// takes notes is noted, every other one passes straight through.
extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
  const auto fn = ov::db::systemConnect();
  if (!fn) {
    errno = ENOSYS;
    return -1;
  }
  ov::db::AttachSocket* socket = ov::db::noting;
  if (!socket || !ov::db::isTcp(fd, address)) return fn(fd, address, length);
  if (!socket->adopt(fd)) {
    errno = ECONNABORTED;
    return -1;
  }
  const int result = fn(fd, address, length);
  const int error = errno;
  socket->connected();
  errno = error;
  return result;
}

// The client library reads its server's answers through here: bytes read on
// a thread inside a database call are the database answering.
extern "C" ssize_t recv(int fd, void* buffer, size_t length, int flags) {
  const auto fn = ov::db::systemRecv();
  if (!fn) {
    errno = ENOSYS;
    return -1;
  }
  const ssize_t n = fn(fd, buffer, length, flags);
  if (n > 0 && ov::db::readingAnswers) {
    const auto now = std::chrono::steady_clock::now();
    ov::db::noteDatabaseAnswer(now - std::exchange(ov::db::heardAt, now));
  }
  return n;
}
