#include "platform/db/client_socket.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>

namespace ov::db {
namespace {

thread_local int* noting = nullptr;

using ConnectFn = int (*)(int, const sockaddr*, socklen_t);

ConnectFn systemConnect() {
  static const ConnectFn fn = reinterpret_cast<ConnectFn>(dlsym(RTLD_NEXT, "connect"));
  return fn;
}

}  // namespace

ConnectNote::ConnectNote() { noting = &noted_; }
ConnectNote::~ConnectNote() { noting = nullptr; }

int ConnectNote::duplicateSocket() const {
  if (noted_ < 0) return -1;
  int type = 0;
  socklen_t length = sizeof type;
  if (getsockopt(noted_, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return -1;
  sockaddr_storage peer{};
  socklen_t peerLength = sizeof peer;
  if (getpeername(noted_, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) return -1;
  return fcntl(noted_, F_DUPFD_CLOEXEC, 0);
}

void cutSocket(int socket) noexcept { shutdown(socket, SHUT_RDWR); }

}  // namespace ov::db

// The client library connects through here (the program's own definition
// comes first for the libraries it loads): a connect on a thread that takes
// notes is noted, every other one passes straight through.
extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
  if (ov::db::noting) *ov::db::noting = fd;
  const auto fn = ov::db::systemConnect();
  if (!fn) {
    errno = ENOSYS;
    return -1;
  }
  return fn(fd, address, length);
}
