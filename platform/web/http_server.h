#pragma once
// The listener: Boost.Beast over Asio. I/O threads only read, parse and
// write; handlers run on a bounded worker pool. One request per connection
// (no keep-alive), as the suite's clients expect of this server.
// A request that announces a body is read in two steps: its headers go to
// the application's body gate first (App::setBodyGate), and the body is read
// only when the gate lets it and the body budget has room for it; otherwise
// the answer goes out unread and the connection drains what the client still
// sends before it closes.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/web/app.h"

namespace ov::web {

struct ServerOptions {
  std::string host = "0.0.0.0";
  uint16_t port = 20040;            // 0 picks a free port
  size_t maxConnections = 1000;     // more are refused with 503
  size_t ioThreads = 0;             // 0: one per processor
  size_t workerThreads = 64;        // handlers (blocking database work) run here
  size_t headerLimit = 64 * 1024;   // bytes; larger headers get 431
  size_t bodyLimit = kMaxRequestBody;  // larger bodies get 413, unread
  // What the bodies in flight may hold together (as read, inflated and as
  // trees); past it a request gets the application's over-budget answer.
  size_t bodyBudget = size_t{64} << 20;
  int readTimeoutMs = 30000;        // a slow client is dropped after this
};

class HttpServer {
 public:
  HttpServer(const App& app, ServerOptions options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and starts serving; returns once listening. Throws when it cannot
  // listen, with the step and the reason ("bind: Address already in use").
  void start();
  // Stops accepting, closes connections, joins the threads. Idempotent.
  void stop();
  bool running() const;
  // The port actually bound (useful with port 0).
  uint16_t port() const;
  size_t openConnections() const;

  struct Impl;  // opaque; public so the connection sessions can reach it

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ov::web
