#pragma once
// The listener: Boost.Beast over Asio. I/O threads only read, parse and
// write; handlers run on a bounded worker pool. One request per connection
// (no keep-alive), as the suite's clients expect of this server.
// A request's head reaches the parser only once it is whole, so that the
// same bytes get the same answer however they were split. A request that
// announces a body is read in two steps: its headers go to the
// application's body gate first (App::setBodyGate), and the body is read
// only when the gate lets it, charged to the body budget as it arrives.
// Wherever request bytes may still be unread or on their way when the answer
// goes (a body not read, a refusal of the listener's own, bytes past the
// request), the connection closes in stages: the answer, its FIN, then what
// the client still sends is read and dropped, so that no reset overtakes
// the answer.
// The connection cap is held by connections doing work: when it is reached,
// a connection still waiting on its client (for its request, or draining
// after its answer) makes room for the new one, by the rules of
// connection_room.h, so one client's idle connections never refuse anyone
// else. The cap and the client sockets stay within the open-file limit.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/web/app.h"

namespace ov {
class DescriptorBudget;
}

namespace ov::web {

// What made the listener end an answer of its own accord.
enum class Notice { answerBudget, writeDeadline };

struct ServerOptions {
  std::string host = "0.0.0.0";
  uint16_t port = 20040;            // 0 picks a free port
  // Connections at once; past it a new one displaces one waiting on its
  // client, or is refused with 503 when every connection is at work. Less
  // when the open-file limit leaves no room for so many (connectionCap).
  size_t maxConnections = 1000;
  // Descriptors kept beside the connections for what the process opens
  // later: database connections, log files, outbound calls.
  size_t descriptorReserve = 128;
  size_t ioThreads = 0;             // 0: one per processor
  size_t workerThreads = 64;        // handlers (blocking database work) run here
  // More threads, for the requests whose routes do no database work
  // (App::answersAtOnce, and paths no route serves), which may use the
  // others too: so those are answered while the other requests, past the
  // workerThreads, queue without holding a thread.
  size_t promptWorkers = 8;
  // A request that may wait on the database and is still queued this long
  // after it arrived runs as one that may not: the database's places refuse
  // it at once. 0: it waits for a thread however long.
  int queueWaitMs = 0;
  // The head (request line and header fields, to the empty line that ends
  // them) may hold this many bytes; a larger one gets 431.
  size_t headerLimit = 64 * 1024;
  size_t bodyLimit = kMaxRequestBody;  // larger bodies get 413, unread
  // What the bodies in flight may hold together (as read, inflated and as
  // trees); past it a request gets the application's over-budget answer.
  size_t bodyBudget = size_t{64} << 20;
  // The part of it that bodies nobody vouched for (BodyAllowance::anonymous)
  // may hold together.
  size_t anonymousBodyBudget = size_t{8} << 20;
  // What the large answers in flight may hold together: made and held
  // whole, or waiting for their clients to read them (answer_stream.h).
  size_t answerBudget = size_t{1} << 30;
  // Where the listener says what it did of its own accord that a client
  // will not see explained: an answer it cut, once its handler had
  // returned, to give way to the others in the answers' budget, or because
  // its client did not read it in time.
  std::function<void(Notice, const std::string&)> notice;
  // An answer's writing may take readTimeoutMs, and beyond it as long as its
  // bytes take at this rate (bytes per second): a client that reads more
  // slowly has its connection closed.
  size_t answerMinRate = 64 * 1024;
  int headerTimeoutMs = 10000;      // a new connection's request headers arrive within this
  int readTimeoutMs = 30000;        // the whole request, and each answer's writing, within this
  // An admitted body must keep coming: it may start and pause for
  // bodyGraceMs at most, and beyond that grace arrive at bodyMinRate
  // (bytes per second) at least; a slower one ends its connection.
  int bodyGraceMs = 5000;
  size_t bodyMinRate = 4096;
};

// What start() throws when the open-file limit leaves no room for a
// connection and a socket beside it, past those open and the reserve: it
// must be more than `needed`.
struct NoConnectionRoom : std::runtime_error {
  NoConnectionRoom(size_t fileLimit, size_t needed);
  size_t fileLimit;
  size_t needed;
};

class HttpServer {
 public:
  HttpServer(const App& app, ServerOptions options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and starts serving; returns once listening. Throws when it cannot
  // listen, with the step and the reason ("bind: Address already in use"),
  // or NoConnectionRoom.
  void start();
  // Stops accepting, closes connections, joins the threads. Idempotent.
  void stop();
  bool running() const;
  // The port actually bound (useful with port 0).
  uint16_t port() const;
  size_t openConnections() const;
  // The connections served at once: maxConnections, or less where the
  // open-file limit leaves no room for so many (known once started), while
  // the database connections keep to their floor of the descriptors.
  size_t connectionCap() const;
  // The descriptors the client sockets share with the database connections
  // (descriptorShares in connection_room.h; made at start): the database
  // connections draw on it (platform/db/connection_files.h).
  std::shared_ptr<DescriptorBudget> descriptors() const;

  struct Impl;  // opaque; public so the connection sessions can reach it

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ov::web
