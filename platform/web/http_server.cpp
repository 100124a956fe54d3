#include "platform/web/http_server.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <optional>
#include <sys/socket.h>
#include <sys/uio.h>
#include <array>
#include <cerrno>
#include <vector>
#include <stdexcept>
#include <thread>

#include "platform/web/url_codec.h"

namespace ov::web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// One event loop per I/O thread. The listening socket lives on the first;
// accepted connections are spread over all loops, so the I/O threads never
// contend on one scheduler lock. (No SO_REUSEPORT: a second server on the same
// port must still fail to start.)
struct Loop {
  net::io_context ioc{1};
  std::optional<net::executor_work_guard<net::io_context::executor_type>> guard;
  std::thread thread;
};

struct HttpServer::Impl {
  const App& app;
  ServerOptions options;
  std::vector<std::unique_ptr<Loop>> loops;
  std::unique_ptr<tcp::acceptor> acceptor;
  size_t nextLoop = 0;  // touched only by the first loop's thread
  std::unique_ptr<net::thread_pool> workers;
  std::atomic<size_t> connections{0};
  std::atomic<bool> stopping{false};
  std::atomic<bool> isRunning{false};
  uint16_t boundPort = 0;

  Impl(const App& a, ServerOptions o) : app(a), options(std::move(o)) {}

  void doAccept();
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, const tcp::endpoint& peer, HttpServer::Impl& server, bool refuse)
      : stream_(std::move(socket)), peer_(peer), server_(server), refuse_(refuse) {
    ++server_.connections;
  }
  ~Session() { --server_.connections; }

  void run() {
    if (refuse_) {
      plain(http::status::service_unavailable, "Too many connections");
      return;
    }
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.options.headerLimit));
    parser_->body_limit(server_.options.bodyLimit);
    stream_.expires_after(std::chrono::milliseconds(server_.options.readTimeoutMs));
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
  }

 private:
  void onRead(beast::error_code ec) {
    if (ec == http::error::header_limit) return plain(http::status::request_header_fields_too_large,
                                                      "Request header fields too large");
    if (ec == http::error::body_limit) return plain(http::status::payload_too_large, "Payload too large");
    if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == net::error::eof ||
        ec == net::error::connection_reset || ec == net::error::operation_aborted) {
      return close();
    }
    if (ec) return plain(http::status::bad_request, "Bad Request");
    if (server_.stopping) return close();
    stream_.expires_never();
    net::post(*server_.workers, [self = shared_from_this()] { self->handle(); });
  }

  void handle() {
    auto& msg = parser_->get();
    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    splitTarget(req.target, req.path, req.rawQuery);
    req.path = percentDecode(req.path, false);
    parseQuery(req.rawQuery, req.query);
    for (auto& f : msg) req.headers.add(std::string(f.name_string()), std::string(f.value()));
    req.body = std::move(msg.body());
    req.remoteAddress = peer_.address().to_string();

    Response res;
    server_.app.dispatch(req, res);

    answer_.result(static_cast<unsigned>(res.status));
    for (auto& [name, value] : res.headers.entries()) {
      if (iequals(name, "Content-Length") || iequals(name, "Connection")) continue;
      answer_.insert(name, value);
    }
    answer_.body() = std::move(res.body);
    prepareAnswer();
    // Most answers fit the socket's send buffer: write them from this thread
    // and spare a trip through the event loop. What does not fit is finished
    // by the loop, so a slow reader never holds a worker.
    beast::error_code wec;
    while (!wec && !serializer_->is_done()) sendSome(wec);
    if (serializer_->is_done() || (wec && wec != net::error::would_block)) return close();
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->finishWrite(); });
  }

  // One non-blocking send of what the serializer has ready (the event loop
  // keeps the descriptor non-blocking, so this never waits).
  void sendSome(beast::error_code& ec) {
    serializer_->next(ec, [&](beast::error_code& ec2, const auto& buffers) {
      std::array<iovec, 16> iov;
      size_t count = 0;
      for (auto it = net::buffer_sequence_begin(buffers);
           it != net::buffer_sequence_end(buffers) && count < iov.size(); ++it) {
        net::const_buffer b = *it;
        iov[count++] = iovec{const_cast<void*>(b.data()), b.size()};
      }
      msghdr msg{};
      msg.msg_iov = iov.data();
      msg.msg_iovlen = count;
      const ssize_t sent = ::sendmsg(stream_.socket().native_handle(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent < 0) {
        ec2 = (errno == EAGAIN || errno == EWOULDBLOCK) ? beast::error_code(net::error::would_block)
                                                        : beast::error_code(errno, beast::system_category());
        return;
      }
      serializer_->consume(static_cast<size_t>(sent));
    });
  }

  void finishWrite() {
    stream_.expires_after(std::chrono::milliseconds(server_.options.readTimeoutMs));
    http::async_write(stream_, *serializer_, [self = shared_from_this()](beast::error_code, size_t) {
      self->close();
    });
  }

  void plain(http::status status, const char* text) {
    answer_.result(status);
    answer_.set(http::field::content_type, "text/plain; charset=UTF-8");
    answer_.body() = text;
    prepareAnswer();
    finishWrite();
  }

  void prepareAnswer() {
    answer_.version(11);
    answer_.keep_alive(false);
    answer_.prepare_payload();
    serializer_.emplace(answer_);
  }

  void close() {
    beast::error_code ec;  // close sends the FIN; no separate shutdown needed
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  tcp::endpoint peer_;
  HttpServer::Impl& server_;
  bool refuse_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> answer_;
  std::optional<http::response_serializer<http::string_body>> serializer_;
};

}  // namespace

void HttpServer::Impl::doAccept() {
  auto& target = *loops[nextLoop++ % loops.size()];
  auto peer = std::make_shared<tcp::endpoint>();  // filled by accept itself: no getpeername
  acceptor->async_accept(target.ioc, *peer, [this, peer](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == net::error::operation_aborted || !acceptor->is_open()) return;
      // Out of descriptors and the like: keep serving the others.
    } else if (!stopping) {
      const bool refuse = connections.load() >= options.maxConnections;
      std::make_shared<Session>(std::move(socket), *peer, *this, refuse)->run();
    }
    if (acceptor->is_open()) doAccept();
  });
}

HttpServer::HttpServer(const App& app, ServerOptions options)
    : impl_(std::make_unique<Impl>(app, std::move(options))) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::start() {
  if (impl_->isRunning) return;
  auto& s = *impl_;
  size_t n = s.options.ioThreads;
  if (n == 0) n = std::max(2u, std::thread::hardware_concurrency());
  tcp::endpoint ep(net::ip::make_address(s.options.host), s.options.port);
  s.loops.clear();
  for (size_t i = 0; i < n; ++i) s.loops.push_back(std::make_unique<Loop>());
  s.acceptor = std::make_unique<tcp::acceptor>(s.loops.front()->ioc);
  auto& a = *s.acceptor;
  a.open(ep.protocol());
  a.set_option(net::socket_base::reuse_address(true));
  a.bind(ep);
  a.listen(net::socket_base::max_listen_connections);
  s.boundPort = a.local_endpoint().port();
  s.workers = std::make_unique<net::thread_pool>(s.options.workerThreads);
  s.stopping = false;
  s.nextLoop = 0;
  // A few accepts in flight so a burst of connections is taken up at once.
  for (size_t i = 0; i < n; ++i) s.doAccept();
  for (auto& loop : s.loops) {
    loop->guard.emplace(loop->ioc.get_executor());
    loop->thread = std::thread([l = loop.get()] { l->ioc.run(); });
  }
  s.isRunning = true;
}

void HttpServer::stop() {
  auto& s = *impl_;
  if (!s.isRunning.exchange(false)) return;
  s.stopping = true;
  net::post(s.loops.front()->ioc, [&s] {
    beast::error_code ec;
    s.acceptor->close(ec);
  });
  s.workers->join();  // handlers in flight finish and hand their answers back
  for (auto& loop : s.loops) loop->guard.reset();
  // Give the last answers a moment to be written, then stop the loops.
  for (int i = 0; i < 200 && s.connections.load() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (auto& loop : s.loops) loop->ioc.stop();
  for (auto& loop : s.loops) loop->thread.join();
  s.acceptor.reset();
  s.loops.clear();
}

bool HttpServer::running() const { return impl_->isRunning; }
uint16_t HttpServer::port() const { return impl_->boundPort; }
size_t HttpServer::openConnections() const { return impl_->connections; }

}  // namespace ov::web
