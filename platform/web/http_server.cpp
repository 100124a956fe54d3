#include "platform/web/http_server.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/web/handler_pool.h"
#include "platform/web/url_codec.h"

namespace ov::web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// A connection waiting on the network (reading its request or writing the
// rest of its answer), in its loop's list, oldest first.
struct Waiting {
  Waiting* prev = nullptr;
  Waiting* next = nullptr;
  bool listed = false;
  std::chrono::steady_clock::time_point deadline;
  virtual void expire() = 0;

 protected:
  ~Waiting() = default;
};

// One event loop per I/O thread. The first loop alone accepts and hands each
// connection to the loops in turn: loops accepting on copies of one listening
// socket were all woken by every connection, and only one of them won it.
// (No SO_REUSEPORT: a second server on the same port must still fail to
// start.) Read and write time-outs are swept by one timer per loop: a timer
// per connection costs system calls on every request.
struct Loop {
  // Declared before the context: connections still pending when the loop is
  // destroyed leave the list on their way out.
  Waiting* oldest = nullptr;
  Waiting* newest = nullptr;
  // Where draining connections read what they throw away (only on the
  // loop's thread).
  std::array<char, 65536> discard;
  net::io_context ioc{1};
  std::unique_ptr<tcp::acceptor> acceptor;
  net::steady_timer sweeper{ioc};
  std::optional<net::executor_work_guard<net::io_context::executor_type>> guard;
  std::thread thread;

  // Only on the loop's thread. Every time-out has the same length, so adding
  // at the end keeps the list ordered by deadline.
  void watch(Waiting& w, std::chrono::milliseconds timeout) {
    unwatch(w);
    w.deadline = std::chrono::steady_clock::now() + timeout;
    w.prev = newest;
    w.next = nullptr;
    (newest ? newest->next : oldest) = &w;
    newest = &w;
    w.listed = true;
  }
  void unwatch(Waiting& w) {
    if (!w.listed) return;
    (w.prev ? w.prev->next : oldest) = w.next;
    (w.next ? w.next->prev : newest) = w.prev;
    w.prev = w.next = nullptr;
    w.listed = false;
  }
  void sweep(std::chrono::milliseconds every) {
    sweeper.expires_after(every);
    sweeper.async_wait([this, every](const boost::system::error_code& ec) {
      if (ec) return;
      const auto now = std::chrono::steady_clock::now();
      while (oldest && oldest->deadline <= now) {
        Waiting& w = *oldest;
        unwatch(w);
        w.expire();
      }
      sweep(every);
    });
  }
};

struct HttpServer::Impl {
  const App& app;
  ServerOptions options;
  std::vector<std::unique_ptr<Loop>> loops;
  std::unique_ptr<HandlerPool> workers;
  std::shared_ptr<BodyBudget> bodyBudget;
  std::atomic<size_t> connections{0};
  std::atomic<bool> stopping{false};
  std::atomic<bool> isRunning{false};
  uint16_t boundPort = 0;
  size_t nextLoop = 0;  // only on the accepting loop's thread

  Impl(const App& a, ServerOptions o)
      : app(a), options(std::move(o)), bodyBudget(std::make_shared<BodyBudget>(options.bodyBudget)) {}

  void doAccept(Loop& loop);
  void startSession(tcp::socket socket, const tcp::endpoint& peer);
};

namespace {

class Session final : public Waiting, public std::enable_shared_from_this<Session> {
 public:
  // The connection is already counted (see doAccept).
  Session(tcp::socket socket, const tcp::endpoint& peer, HttpServer::Impl& server, Loop& loop, bool refuse)
      : socket_(std::move(socket)), peer_(peer), server_(server), loop_(loop), refuse_(refuse) {}
  ~Session() {
    loop_.unwatch(*this);  // only when the loop is torn down with this pending
    uncount();
  }

  // Too slow: closing the socket ends the pending read or write.
  void expire() override { close(); }

  void run() {
    if (refuse_) {
      plain(http::status::service_unavailable, "Too many connections");
      return;
    }
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.options.headerLimit));
    parser_->body_limit(server_.options.bodyLimit);
    // One deadline for the headers and the body together.
    loop_.watch(*this, timeout());
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
  }

 private:
  void onHeader(beast::error_code ec) {
    if (ec || parser_->is_done()) return onRead(ec);
    if (server_.stopping) {
      loop_.unwatch(*this);
      return close();
    }
    // A body is announced. Nothing is paid for it before the gate, from the
    // headers alone, lets it be read.
    Request& req = request();
    if (!server_.app.admitsBody(req)) {
      loop_.unwatch(*this);
      req.bodyWithheld = true;
      drainAfter_ = true;
      server_.workers->post([self = shared_from_this()] { self->handle(); });
      return;
    }
    charge_ = std::make_shared<BodyCharge>(server_.bodyBudget);
    // A known length is reserved whole (the body is read into one string of
    // that size); a chunked body is charged as it grows.
    if (auto length = parser_->content_length(); length && !charge_->holdTotal(*length)) return overBudget();
    if (!iequals(std::string(parser_->get()[http::field::expect]), "100-continue")) return readBody();
    static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    net::async_write(socket_, net::buffer(kContinue, sizeof kContinue - 1),
                     [self = shared_from_this()](beast::error_code wec, size_t) {
                       if (wec) {
                         self->loop_.unwatch(*self);
                         return self->close();
                       }
                       self->readBody();
                     });
  }

  void readBody() {
    if (!parser_->chunked()) {
      http::async_read(socket_, buffer_, *parser_,
                       [self = shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
      return;
    }
    http::async_read_some(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (!ec && !self->charge_->holdTotal(self->parser_->get().body().capacity())) return self->overBudget();
      if (ec || self->parser_->is_done()) return self->onRead(ec);
      self->readBody();
    });
  }

  // The bodies in flight hold the whole budget: the application's answer at
  // once, what was read of this body dropped.
  void overBudget() {
    loop_.unwatch(*this);
    Request& req = request();
    parser_.reset();
    charge_.reset();
    Response res;
    server_.app.answerOverBudget(req, res);
    head_.reset();
    drainAfter_ = true;
    setAnswer(res);
    finishWrite();
  }

  void onRead(beast::error_code ec) {
    loop_.unwatch(*this);
    if (ec == http::error::header_limit) return plain(http::status::request_header_fields_too_large,
                                                      "Request header fields too large");
    if (ec == http::error::body_limit) return plain(http::status::payload_too_large, "Payload too large");
    if (ec == http::error::end_of_stream || ec == net::error::eof ||
        ec == net::error::connection_reset || ec == net::error::operation_aborted) {
      return close();
    }
    if (ec) return plain(http::status::bad_request, "Bad Request");
    if (server_.stopping) return close();
    server_.workers->post([self = shared_from_this()] { self->handle(); });
  }

  // The request as the application sees it, built once from the headers.
  Request& request() {
    if (head_) return *head_;
    head_ = std::make_unique<Request>();
    Request& req = *head_;
    auto& msg = parser_->get();
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    splitTarget(req.target, req.path, req.rawQuery);
    req.path = percentDecode(req.path, false);
    parseQuery(req.rawQuery, req.query);
    for (auto& f : msg) req.headers.add(std::string(f.name_string()), std::string(f.value()));
    req.remoteAddress = peer_.address().to_string();
    return req;
  }

  void handle() {
    Request& req = request();
    if (!req.bodyWithheld) req.body = std::move(parser_->get().body());
    req.bodyCharge = std::move(charge_);

    Response res;
    server_.app.dispatch(req, res);
    // The body, its tree and its share of the budget go before the answer
    // is written.
    head_.reset();
    parser_.reset();
    setAnswer(res);
    // Most answers fit the socket's send buffer: write them from this thread
    // and spare a trip through the event loop. What does not fit is finished
    // by the loop, so a slow reader never holds a worker.
    // A client may open its next connection as soon as it has the answer,
    // before this one is closed: stop counting it first, and count it again
    // only if the loop has more to do (finish the write, or drain).
    uncount();
    beast::error_code wec;
    while (!wec && !serializer_->is_done()) sendSome(wec);
    const bool written = serializer_->is_done();
    if ((written && !drainAfter_) || (wec && wec != net::error::would_block)) return close();
    ++server_.connections;
    counted_ = true;
    net::post(socket_.get_executor(), [self = shared_from_this(), written] {
      if (written)
        self->drain();
      else
        self->finishWrite();
    });
  }

  void setAnswer(Response& res) {
    answer_.result(static_cast<unsigned>(res.status));
    for (auto& [name, value] : res.headers.entries()) {
      if (iequals(name, "Content-Length") || iequals(name, "Connection")) continue;
      answer_.insert(name, value);
    }
    answer_.body() = std::move(res.body);
    prepareAnswer();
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
      const ssize_t sent = ::sendmsg(socket_.native_handle(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent < 0) {
        ec2 = (errno == EAGAIN || errno == EWOULDBLOCK) ? beast::error_code(net::error::would_block)
                                                        : beast::error_code(errno, beast::system_category());
        return;
      }
      serializer_->consume(static_cast<size_t>(sent));
    });
  }

  void finishWrite() {
    loop_.watch(*this, timeout());
    http::async_write(socket_, *serializer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->loop_.unwatch(*self);
      if (ec || !self->drainAfter_) return self->close();
      self->drain();
    });
  }

  // Answered before the body was read: the client may still be sending it,
  // and closing with its bytes unread would reset the connection, losing the
  // answer on the way. So the answer ends with our FIN, and what still comes
  // is read and dropped until the client closes, within one read time-out
  // and as many bytes as a body may hold.
  void drain() {
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    buffer_.consume(buffer_.size());
    drainLeft_ = server_.options.bodyLimit;
    loop_.watch(*this, timeout());
    drainSome();
  }
  void drainSome() {
    socket_.async_read_some(net::buffer(loop_.discard), [self = shared_from_this()](beast::error_code ec, size_t n) {
      if (ec || n >= self->drainLeft_) {
        self->loop_.unwatch(*self);
        return self->close();
      }
      self->drainLeft_ -= n;
      self->drainSome();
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

  // The connection stops counting against the limit when its socket closes
  // (the client may already be opening the next one), not when the last
  // reference goes.
  void close() {
    beast::error_code ec;  // close sends the FIN; no separate shutdown needed
    socket_.close(ec);
    uncount();
  }
  // Phases of a connection never overlap, so this needs no atomic flag.
  void uncount() {
    if (counted_) --server_.connections;
    counted_ = false;
  }

  std::chrono::milliseconds timeout() const { return std::chrono::milliseconds(server_.options.readTimeoutMs); }

  tcp::socket socket_;
  tcp::endpoint peer_;
  HttpServer::Impl& server_;
  Loop& loop_;
  bool refuse_;
  bool counted_ = true;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::unique_ptr<Request> head_;
  std::shared_ptr<BodyCharge> charge_;
  bool drainAfter_ = false;  // answered before the body was read
  size_t drainLeft_ = 0;
  http::response<http::string_body> answer_;
  std::optional<http::response_serializer<http::string_body>> serializer_;
};

}  // namespace

void HttpServer::Impl::doAccept(Loop& loop) {
  auto peer = std::make_shared<tcp::endpoint>();  // filled by accept itself: no getpeername
  loop.acceptor->async_accept(*peer, [this, &loop, peer](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == net::error::operation_aborted || !loop.acceptor->is_open()) return;
      // Out of descriptors and the like: keep serving the others.
    } else if (!stopping) {
      startSession(std::move(socket), *peer);
    }
    if (loop.acceptor->is_open()) doAccept(loop);
  });
}

void HttpServer::Impl::startSession(tcp::socket socket, const tcp::endpoint& peer) {
  // Counted here, in one step with the check; a refused connection counts
  // until its short answer is sent.
  const bool refuse = connections.fetch_add(1) >= options.maxConnections;
  Loop& target = *loops[nextLoop];
  nextLoop = (nextLoop + 1) % loops.size();
  if (&target == loops.front().get()) {
    std::make_shared<Session>(std::move(socket), peer, *this, target, refuse)->run();
    return;
  }
  // The descriptor moves to the other loop's context (release keeps it
  // open). Until that loop takes it, the handover owns it: a loop stopped
  // first closes it and stops counting it.
  struct Handover {
    Handover(int f, std::atomic<size_t>& c) : fd(f), connections(c) {}
    Handover(const Handover&) = delete;
    Handover& operator=(const Handover&) = delete;
    ~Handover() {
      if (fd < 0) return;
      ::close(fd);
      --connections;
    }
    int fd;
    std::atomic<size_t>& connections;
  };
  beast::error_code ec;
  const auto protocol = peer.protocol();
  const int fd = socket.release(ec);
  if (ec) {
    --connections;  // the socket object still owns and closes it
    return;
  }
  auto handover = std::make_shared<Handover>(fd, connections);
  net::post(target.ioc, [this, &target, handover, protocol, peer, refuse] {
    beast::error_code aec;
    tcp::socket moved(target.ioc);
    moved.assign(protocol, handover->fd, aec);
    if (aec) return;
    handover->fd = -1;
    std::make_shared<Session>(std::move(moved), peer, *this, target, refuse)->run();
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
  auto& first = *s.loops.front();
  first.acceptor = std::make_unique<tcp::acceptor>(first.ioc);
  auto& a = *first.acceptor;
  // A failure names its step and the system's reason, and nothing else
  // ("bind: Address already in use").
  beast::error_code ec;
  auto check = [&ec](const char* step) {
    if (ec) throw std::runtime_error(std::string(step) + ": " + ec.message());
  };
  a.open(ep.protocol(), ec);
  check("open");
  a.set_option(net::socket_base::reuse_address(true), ec);
  check("set_option");
  a.bind(ep, ec);
  check("bind");
  a.listen(net::socket_base::max_listen_connections, ec);
  check("listen");
  s.boundPort = a.local_endpoint().port();
  s.nextLoop = 0;
  s.workers = std::make_unique<HandlerPool>(s.options.workerThreads);
  s.stopping = false;
  // Time-outs are checked a few times per time-out length.
  const auto every = std::chrono::milliseconds(std::clamp(s.options.readTimeoutMs / 4, 10, 1000));
  s.doAccept(first);
  for (auto& loop : s.loops) loop->sweep(every);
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
  for (auto& loop : s.loops)
    net::post(loop->ioc, [l = loop.get()] {
      beast::error_code ec;
      if (l->acceptor) l->acceptor->close(ec);
      l->sweeper.cancel();
    });
  s.workers->join();  // handlers in flight finish and hand their answers back
  for (auto& loop : s.loops) loop->guard.reset();
  // Give the last answers a moment to be written, then stop the loops.
  for (int i = 0; i < 200 && s.connections.load() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (auto& loop : s.loops) loop->ioc.stop();
  for (auto& loop : s.loops) loop->thread.join();
  s.loops.clear();
}

bool HttpServer::running() const { return impl_->isRunning; }
uint16_t HttpServer::port() const { return impl_->boundPort; }
size_t HttpServer::openConnections() const { return impl_->connections; }

}  // namespace ov::web
