#pragma once
// The socket under a remote attachment, held by a descriptor of our own.
//
// Cutting a connection through the client library (its abort cancel) closes
// the library's descriptor while another thread may be about to poll it: the
// number, reused by the next socket the process opens, then has that thread
// wait on a stranger's socket, or read its bytes. A shutdown through our own
// descriptor ends the connection for the thread inside the call and leaves
// every descriptor number as it is.

namespace ov::db {

// While one lives on a thread, the socket the client library connects on
// that thread is noted. One at a time per thread.
class ConnectNote {
 public:
  ConnectNote();
  ~ConnectNote();
  ConnectNote(const ConnectNote&) = delete;
  ConnectNote& operator=(const ConnectNote&) = delete;

  // A descriptor of our own (close-on-exec) on the connected stream socket
  // last noted, or -1 when there is none (an embedded attachment).
  int duplicateSocket() const;

 private:
  int noted_ = -1;
};

// Ends both directions of the connection held by `socket`; the descriptor
// stays open.
void cutSocket(int socket) noexcept;

}  // namespace ov::db
