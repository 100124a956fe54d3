#pragma once
// The socket under a remote attachment, held by a descriptor of our own.
//
// Cutting a connection through the client library (its abort cancel) closes
// the library's descriptor while another thread may be about to poll it: the
// number, reused by the next socket the process opens, then has that thread
// wait on a stranger's socket, or read its bytes. A shutdown through our own
// descriptor ends the connection for the thread inside the call and leaves
// every descriptor number as it is.
//
// The descriptor is taken as the attach connects, so a caller that gives up
// on an attach can cut it too: the attach then ends at once instead of
// waiting for an answer that may never come (a flow a firewall dropped keeps
// its socket silent until the system's keepalive, hours later).
//
// What the client library reads from its sockets is the database server
// speaking: each read that brings bytes counts as the database's answer for
// the gate (gate.h), so a server that answers slowly, one round trip at a
// time, is told from one that sends nothing.
#include <memory>
#include <mutex>

namespace ov::db {

// A connection made on the attach's thread while the attach is under way.
// Shared by that thread and the caller that waits for the attach.
class AttachSocket {
 public:
  AttachSocket() = default;
  ~AttachSocket();
  AttachSocket(const AttachSocket&) = delete;
  AttachSocket& operator=(const AttachSocket&) = delete;

  // Ends the connection made, and any made from now on fails: the attach on
  // it gives up. Safe from any thread.
  void cut() noexcept;
  // Our descriptor on the socket the attach ended connected on, for the
  // attachment to keep; -1 when there is none (an embedded attachment).
  int take();

  // Called by the program's connect on the attach's thread: keeps a
  // descriptor of its own on `fd`; false when the attach was cut already.
  bool adopt(int fd);
  // After the connect: a cut that came meanwhile reaches the socket.
  void connected() noexcept;

 private:
  std::mutex mutex_;
  int socket_ = -1;
  bool cut_ = false;
};

// While one lives on a thread, what the client library reads there comes
// from a database server and is noted as its answer. Nests.
class AnswerReads {
 public:
  AnswerReads();
  ~AnswerReads();
  AnswerReads(const AnswerReads&) = delete;
  AnswerReads& operator=(const AnswerReads&) = delete;

 private:
  bool previous_;
};

// While one lives on a thread, the stream connections the client library
// makes on that thread (TCP only) go to `socket`, and what it reads there
// is the database's answer. One at a time per thread.
class ConnectNote {
 public:
  explicit ConnectNote(std::shared_ptr<AttachSocket> socket);
  ~ConnectNote();
  ConnectNote(const ConnectNote&) = delete;
  ConnectNote& operator=(const ConnectNote&) = delete;

 private:
  std::shared_ptr<AttachSocket> socket_;
  AnswerReads reads_;
};

// Ends both directions of the connection held by `socket`; the descriptor
// stays open.
void cutSocket(int socket) noexcept;

}  // namespace ov::db
