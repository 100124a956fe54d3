#include "platform/web/http_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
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
#include <cstdio>
#include <cstring>
#include <limits>
#include <chrono>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/os/open_files.h"
#include "platform/core/descriptor_budget.h"
#include "platform/core/idle_trim.h"
#include "platform/web/answer_stream.h"
#include "platform/web/connection_room.h"
#include "platform/web/handler_pool.h"
#include "platform/web/request_framing.h"
#include "platform/web/url_codec.h"

namespace ov::web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// A connection waiting on the network (reading its request or writing the
// rest of its answer), in its loop's list.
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
// start.) Time-outs are swept by one timer per loop: a timer per connection
// costs system calls on every request.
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
  net::steady_timer acceptRetry{ioc};  // the accepting loop's, after a failed accept
  net::steady_timer roomRetry{ioc};    // the accepting loop's, while every socket is taken
  net::steady_timer databaseRetry{ioc};  // the accepting loop's, while idle database attachments close for it
  std::optional<net::executor_work_guard<net::io_context::executor_type>> guard;
  std::thread thread;

  // Only on the loop's thread. Deadlines differ by phase and a body's moves
  // as it arrives, so the sweep looks at every entry (a loop holds a share
  // of the connection cap, a few hundred at most).
  void watch(Waiting& w, std::chrono::steady_clock::time_point deadline) {
    w.deadline = deadline;
    if (w.listed) return;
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
      // Expiring closes a socket; its handlers run later, so the next entry
      // is still there.
      for (Waiting* w = oldest; w;) {
        Waiting* next = w->next;
        if (w->deadline <= now) {
          unwatch(*w);
          w->expire();
        }
        w = next;
      }
      sweep(every);
    });
  }
};

struct HttpServer::Impl {
  const App& app;
  ServerOptions options;
  Rivals rivals;  // before the loops: their connections leave it when the loops go
  std::vector<std::unique_ptr<Loop>> loops;
  std::unique_ptr<HandlerPool> workers;
  std::shared_ptr<BodyBudget> bodyBudget;
  std::shared_ptr<BodyBudget> anonymousBodyBudget;
  std::shared_ptr<AnswerBudget> answerBudget;
  std::atomic<size_t> connections{0};
  ConnectionRoom room;  // set at start, from the open-file limit
  // Client sockets open, whether counted as connections or on their way
  // out, in the budget they share with the database connections: set
  // against its room for them, so the process never runs out of
  // descriptors for them. Made at start.
  std::shared_ptr<DescriptorBudget> descriptors;
  size_t socketRoom() const { return descriptors->socketRoom(); }
  // The cap follows the sockets' room as the database connections take
  // descriptors and give them back.
  size_t connectionCap() const { return connectionsIn(socketRoom(), options.maxConnections); }
  // Descriptors the sockets lack for `more` clients: their sockets, and
  // places under the cap, which the database connections hold; 0 when none
  // lacks.
  size_t descriptorsShort(size_t more = 1) const {
    const size_t room = socketRoom();
    const size_t open = descriptors->sockets();
    size_t lack = open + more > room ? open + more - room : 0;
    const size_t working = connections.load();
    const size_t places = std::min(working + more, options.maxConnections);
    if (places > working && places > connectionsIn(room, options.maxConnections))
      lack = std::max(lack, socketsFor(places) - room);
    return lack;
  }
  // Idle database attachments beyond the database connections' floor are
  // closed for the sockets before any client is refused or any connection
  // closed to make room: as many as the next client and those queued behind
  // it lack, so that their closes run together. True when some are on their
  // way back: accepting then resumes as they come
  // (DescriptorBudget::onReclaimed), or a moment later.
  bool roomFromDatabase(Loop& loop);
  // Accepting waits for a socket to close: none may be opened now.
  std::atomic<bool> acceptPaused{false};
  bool awaitingQueued = false;  // only on the accepting loop's thread
  std::atomic<bool> stopping{false};
  std::atomic<bool> isRunning{false};
  uint16_t boundPort = 0;
  size_t nextLoop = 0;  // only on the accepting loop's thread

  Impl(const App& a, ServerOptions o)
      : app(a),
        options(std::move(o)),
        bodyBudget(std::make_shared<BodyBudget>(options.bodyBudget)),
        anonymousBodyBudget(std::make_shared<BodyBudget>(std::min(options.anonymousBodyBudget, options.bodyBudget),
                                                         bodyBudget)),
        answerBudget(std::make_shared<AnswerBudget>(options.answerBudget)) {}

  void doAccept(Loop& loop);
  void acceptLater(Loop& loop);
  void makeRoomForQueued(Loop& loop);
  void startSession(tcp::socket socket, const tcp::endpoint& peer);
  void socketClosed();
};

// A request body as it arrives: grown in steps as bytes come, never to more
// than its announced length, so memory follows what was received rather
// than what was announced.
struct ArrivingBody {
  using value_type = std::string;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      if (length && *length > body_.max_size()) {
        ec = http::error::buffer_overflow;
        return;
      }
      length_ = length ? static_cast<size_t>(*length) : body_.max_size();
      ec = {};
    }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      const size_t extra = beast::buffer_bytes(buffers);
      const size_t size = body_.size();
      if (extra > length_ - std::min(length_, size)) {
        ec = http::error::buffer_overflow;
        return 0;
      }
      if (size + extra > body_.capacity())
        body_.reserve(std::min(length_, std::max({size + extra, body_.capacity() * 2, size_t{16384}})));
      body_.resize(size + extra);
      char* dest = body_.data() + size;
      for (const auto b : beast::buffers_range_ref(buffers)) {
        std::memcpy(dest, b.data(), b.size());
        dest += b.size();
      }
      ec = {};
      return extra;
    }
    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
    size_t length_ = 0;
  };
};

namespace {

constexpr const char* kTooManyConnections = "Too many connections";
const std::string kCutAnswer = "Resposta interrompida: ";

std::string kilobytes(size_t bytes) { return std::to_string(bytes / 1024) + " KB"; }

std::string seconds(std::chrono::steady_clock::duration d) {
  const double s = std::chrono::duration<double>(d).count();
  char text[32];
  std::snprintf(text, sizeof text, s < 10 ? "%.1f s" : "%.0f s", s);
  return text;
}

// What a connection closed to make room is told, as one refused at the cap
// is: a client whose request was still on its way reads this answer rather
// than a close with none.
const std::string& displacedAnswer() {
  static const std::string text = [] {
    http::response<http::string_body> r;
    r.version(11);
    r.result(http::status::service_unavailable);
    r.set(http::field::content_type, "text/plain; charset=UTF-8");
    r.keep_alive(false);
    r.body() = kTooManyConnections;
    r.prepare_payload();
    std::ostringstream out;
    out << r;
    return out.str();
  }();
  return text;
}

class Session final : public Waiting,
                      public Rival,
                      public AnswerChannel,
                      public std::enable_shared_from_this<Session> {
 public:
  using Clock = std::chrono::steady_clock;

  // The connection is already counted (see startSession), and so is its
  // socket.
  Session(tcp::socket socket, const tcp::endpoint& peer, HttpServer::Impl& server, Loop& loop, bool refuse)
      : socket_(std::move(socket)),
        fd_(socket_.native_handle()),
        address_(peer.address().to_string()),
        port_(peer.port()),
        server_(server),
        loop_(loop),
        refuse_(refuse),
        headScan_(server.options.headerLimit),
        requestDeadline_(Clock::now() + ms(server.options.readTimeoutMs)) {
    since = server.rivals.ticket();
    came = Clock::now();
  }
  ~Session() {
    loop_.unwatch(*this);  // only when the loop is torn down with this pending
    server_.rivals.remove(*this);
    uncount();
    if (socketOpen_.exchange(false)) server_.socketClosed();
  }

  // Too slow: closing the socket ends the pending read or write. An answer
  // its client did not read in time says so, as a cut one does.
  void expire() override {
    if (writing_ != Writing::nothing && server_.options.notice) server_.options.notice(Notice::writeDeadline, lateAnswer());
    close();
  }

  const std::string& address() const override { return address_; }
  bool displace() override {
    const bool held = counted_.exchange(false);
    // Moved into the job: this thread holds the rivals' lock and must not
    // drop the last reference (the destructor takes that lock).
    if (auto self = weak_from_this().lock())
      net::post(loop_.ioc, [self = std::move(self)] { self->closeDisplaced(); });
    return held;
  }
  // While listed the socket is open: it is closed only after it leaves the
  // list (close, and the destructor), under the same lock.
  bool bytesArrived() const override {
    if (draining_.load()) return false;  // answered already: what comes is thrown away
    if (unreadBytes()) return true;
    // Looked at after the socket: bytes the loop took from the kernel since
    // were marked taken before it took them.
    return taking_.load();
  }

  void run() {
    if (refuse_) {
      plain(http::status::service_unavailable, kTooManyConnections);
      return;
    }
    beast::error_code ec;
    socket_.non_blocking(true, ec);
    if (ec) return close();
    parser_.emplace();
    // The head reaches the parser whole and within its limit (headScan_),
    // so the parser's own limit, which it counts by how the bytes came,
    // never decides.
    parser_->header_limit(std::numeric_limits<std::uint32_t>::max());
    parser_->body_limit(server_.options.bodyLimit);
    loop_.watch(*this, std::min(requestDeadline_, Clock::now() + ms(server_.options.headerTimeoutMs)));
    takeRequest();  // most clients have sent it by now
  }

 private:
  static std::chrono::milliseconds ms(long long n) { return std::chrono::milliseconds(n); }

  // The request is read by waiting for the socket to be readable and then
  // taking what is there, rather than by a read the event loop performs on
  // its own: so the connection can say whether bytes of its request have
  // arrived at any moment (see bytesArrived), and a request that has arrived
  // never makes room for another connection.
  // Readiness is edge-triggered: a read that filled its buffer may have left
  // bytes behind that no new readiness announces, so those are taken first
  // (in a job of their own, fair to the loop's other connections).
  void awaitRequest() {
    if (leftBehind_) {
      leftBehind_ = false;
      net::post(socket_.get_executor(), [self = shared_from_this()] { self->takeRequest(); });
      return;
    }
    taking_.store(false);
    // Waiting on its client now: listed, so that it may make room at the
    // cap. A connection whose request had come when first read never is, so
    // a client with many requests in flight is not taken for one holding
    // many idle connections.
    if (!waitedOnClient_) {
      waitedOnClient_ = true;
      server_.rivals.add(*this);
    }
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->onRead(ec);
      self->takeRequest();
    });
  }

  void takeRequest() {
    if (!socket_.is_open()) return;  // timed out meanwhile
    taking_.store(true);             // before the bytes leave the kernel
    beast::error_code ec;
    const size_t free = buffer_.capacity() - buffer_.size();
    const auto room = buffer_.prepare(std::clamp(free, kFirstReadStep, kReadStep));
    const size_t n = socket_.read_some(room, ec);
    if (ec == net::error::would_block || ec == net::error::try_again) return awaitRequest();
    if (ec == net::error::eof) {
      // The client ended its side: nothing at all, or a request cut short.
      if (buffer_.size() == 0 && !parser_->got_some()) return onRead(http::error::end_of_stream);
      if (!parser_->is_header_done()) return onRead(http::error::partial_message);
      parser_->put_eof(ec);
      return onRead(ec ? ec : beast::error_code(http::error::partial_message));
    }
    if (ec) return onRead(ec);
    buffer_.commit(n);
    leftBehind_ = n == room.size();
    parse();
  }

  // Feeds the parser what was read: the head once it is whole, so that the
  // answer never depends on how its bytes were split; then the body as it
  // comes. The headers stop at the gate (onHeader).
  void parse() {
    if (!parser_->is_header_done()) {
      const auto bytes = buffer_.data();
      switch (headScan_.scan({static_cast<const char*>(bytes.data()), bytes.size()})) {
        case HeadScanner::State::more:
          return awaitRequest();
        case HeadScanner::State::badLineEnding:
          return onRead(http::error::bad_line_ending);
        case HeadScanner::State::tooLarge:
          return onRead(http::error::header_limit);
        case HeadScanner::State::whole:
          break;
      }
    }
    while (buffer_.size() > 0 && !parser_->is_done()) {
      const bool hadHeader = parser_->is_header_done();
      beast::error_code ec;
      const size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == http::error::need_more) break;
      if (ec) return onRead(ec);
      if (!hadHeader && parser_->is_header_done()) return onHeader();
      if (used == 0) break;
    }
    // The whole head was there: the parser took it all or found it wrong.
    if (!parser_->is_header_done()) return onRead(http::error::partial_message);
    bodyStep();
  }

  void onHeader() {
    // The body's length as the transfer codings give it; the parser reads a
    // body only where chunked is the final one, so anything else is refused
    // rather than read as no body.
    auto& msg = parser_->get();
    std::vector<std::string_view> codings;
    for (auto [at, end] = msg.equal_range(http::field::transfer_encoding); at != end; ++at)
      codings.push_back(at->value());
    switch (transferFraming(msg.version(), codings)) {
      case TransferFraming::faulty:
        return onRead(http::error::bad_transfer_encoding);
      case TransferFraming::unsupported:
        return reject(http::status::not_implemented, "Not Implemented");
      case TransferFraming::chunked:
        if (!parser_->chunked()) return onRead(http::error::bad_transfer_encoding);
        break;
      case TransferFraming::none:
        break;
    }
    if (parser_->is_done()) return onRead({});
    if (server_.stopping) {
      loop_.unwatch(*this);
      return close();
    }
    // A body is announced. Nothing is read or held for it before the gate,
    // from the headers alone, lets it in.
    Request& req = request();
    const BodyAllowance allowance = server_.app.bodyAllowance(req);
    if (allowance.limit == 0) {
      req.bodyWithheld = true;
      drainAfter_ = true;
      return toHandler();
    }
    const size_t limit = std::min(allowance.limit, server_.options.bodyLimit);
    req.bodyLimit = limit;
    const auto length = parser_->content_length();
    if (length && *length > limit) return onRead(http::error::body_limit);
    parser_->body_limit(limit);  // no body byte parsed yet, so a chunked body keeps to it
    charge_ = std::make_shared<BodyCharge>(allowance.anonymous ? server_.anonymousBodyBudget : server_.bodyBudget);
    // An announced length holds nothing, but bodies that did arrive may
    // already fill the budget: then the refusal comes before the body.
    if (!charge_->hasRoom(std::min<size_t>(length.value_or(kFirstRead), kFirstRead))) return overBudget();
    bodyStart_ = Clock::now();
    loop_.watch(*this, bodyDeadline(bodyStart_));
    // An HTTP/1.0 client knows no interim answers: its expectation is ignored.
    if (msg.version() < 11 || !iequals(std::string(msg[http::field::expect]), "100-continue")) return parse();
    static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    net::async_write(socket_, net::buffer(kContinue, sizeof kContinue - 1),
                     [self = shared_from_this()](beast::error_code wec, size_t) {
                       if (wec) {
                         self->loop_.unwatch(*self);
                         return self->close();
                       }
                       self->parse();
                     });
  }

  // After each piece of the body: charged to the budget by the memory its
  // buffer holds, and the deadline pushed by what arrived.
  void bodyStep() {
    const std::string& body = parser_->get().body();
    if (!charge_->holdTotal(body.empty() ? 0 : body.capacity())) return overBudget();
    if (parser_->is_done()) return onRead({});
    loop_.watch(*this, bodyDeadline(Clock::now()));
    awaitRequest();
  }

  // The grace once the headers are in and after each pause, and the floor
  // rate beyond it; never past the request's own time.
  Clock::time_point bodyDeadline(Clock::time_point now) const {
    const auto& o = server_.options;
    auto due = std::min(requestDeadline_, now + ms(o.bodyGraceMs));
    if (o.bodyMinRate > 0) {
      const auto arrived = parser_->get().body().size();
      due = std::min(due, bodyStart_ + ms(o.bodyGraceMs) + ms(static_cast<long long>(arrived * 1000 / o.bodyMinRate)));
    }
    return due;
  }

  // The bodies in flight hold the whole budget: the application's answer at
  // once, what was read of this body dropped.
  void overBudget() {
    loop_.unwatch(*this);
    if (!toWork()) return closeDisplaced();
    Request& req = request();
    parser_.reset();
    charge_.reset();
    Response res;
    server_.app.answerOverBudget(req, res);
    forgetRequest();
    drainAfter_ = true;
    setAnswer(res);
    finishWrite();
  }

  void onRead(beast::error_code ec) {
    loop_.unwatch(*this);
    if (ec == http::error::end_of_stream || ec == net::error::eof ||
        ec == net::error::connection_reset || ec == net::error::operation_aborted) {
      return close();
    }
    if (ec == http::error::header_limit)
      return reject(http::status::request_header_fields_too_large, "Request header fields too large");
    // Most often known from the headers, the body unread.
    if (ec == http::error::body_limit) return reject(http::status::payload_too_large, "Payload too large");
    if (ec) return reject(http::status::bad_request, "Bad Request");
    if (server_.stopping) return close();
    toHandler();
  }

  // The request is refused before a handler saw it: what was read of its
  // body, and its charge, go now rather than when the connection ends,
  // which is a drain later, since the client may still be sending.
  void reject(http::status status, const char* text) {
    loop_.unwatch(*this);
    parser_.reset();
    charge_.reset();
    forgetRequest();
    plain(status, text);
  }

  // The request is whole (or its body withheld): off to a handler, in the
  // lane of its route.
  void toHandler() {
    loop_.unwatch(*this);
    if (!toWork()) return closeDisplaced();
    const bool mayWait = server_.app.mayWait(request());
    server_.workers->post([self = shared_from_this()] { self->handle(); }, mayWait);
  }

  // The connection no longer waits on its client, and so can no longer be
  // displaced; false when it already was.
  bool toWork() { return server_.rivals.remove(*this); }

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
    req.remoteAddress = address_;
    return req;
  }

  void handle() {
    Request& req = request();
    if (!req.bodyWithheld) req.body = std::move(parser_->get().body());
    req.bodyCharge = std::move(charge_);
    chunks_ = parser_->get().version() >= 11;

    Response res;
    res.channel = this;
    server_.app.dispatch(req, res);
    // The body, its tree and its share of the budget go before the answer
    // is written.
    forgetRequest();
    parser_.reset();
    // What the handler held for a large answer is freed now: soon trimmed.
    noteHeavyWork(res.body.size());
    if (res.streamed()) return afterStream();
    if (answerCharge_) answerCharge_->holdTotal(0);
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
    if (wec && wec != net::error::would_block) return close();
    // Bytes past the request (a second one pipelined) are not read: closing
    // on them would reset the connection, and the answer with it.
    if (!drainAfter_) drainAfter_ = buffer_.size() > 0 || unreadBytes();
    if (written && !drainAfter_) return close();
    ++server_.connections;
    counted_ = true;
    net::post(socket_.get_executor(), [self = shared_from_this(), written] {
      if (written)
        self->drain();
      else
        self->finishWrite();
    });
  }

  // ---- AnswerChannel: an answer sent while its handler makes it, on the
  // handler's thread (the loop does not touch the connection meanwhile).

  bool takesChunks() const override { return chunks_; }
  AnswerCharge& answerCharge() override {
    if (!answerCharge_) {
      // Named as the terminal names it, should it have to give way.
      answerCharge_ = std::make_unique<AnswerCharge>(server_.answerBudget, answerName(),
                                                     [weak = weak_from_this()] {
                                                       if (auto self = weak.lock()) self->giveWay();
                                                     });
    }
    return *answerCharge_;
  }
  bool put(std::string bytes) override {
    if (gone_ || streamCut_) return false;
    keptBytes_ += bytes.size();
    kept_.push_back(std::move(bytes));
    sendKept();
    return !gone_;
  }
  size_t kept() const override { return keptBytes_; }
  void cut() override {
    streamCut_ = true;
    dropKept();
  }

  // Another answer needs the room this one holds (AnswerBudget), from any
  // thread. While its handler makes it, the handler stops at its next step
  // (its charge is refused); once the loop writes it, the loop cuts it.
  void giveWay() {
    if (!looping_.load()) return;
    net::post(socket_.get_executor(), [self = shared_from_this()] { self->cutToGiveWay(); });
  }
  // On the loop's thread. An answer gone whole meanwhile is left alone.
  void cutToGiveWay() {
    if (!socketOpen_.load() || draining_.load() || keptBytes_ == 0) return;
    loop_.unwatch(*this);
    if (server_.options.notice) server_.options.notice(Notice::answerBudget, kCutAnswer + answerCharge().whyGaveWay());
    close();
  }

  // The answer as the terminal names it: its request and the connection.
  std::string answerName() const {
    std::string name = head_ ? head_->method + " " + head_->path : method_.empty() ? "?" : method_ + " " + path_;
    return name + " (" + address_ + ":" + std::to_string(port_) + ")";
  }
  // The request goes before its answer is written; what names the answer
  // stays.
  void forgetRequest() {
    if (!head_) return;
    method_ = std::move(head_->method);
    path_ = std::move(head_->path);
    head_.reset();
  }
  // Why an answer's writing ended at its deadline, for the terminal.
  std::string lateAnswer() const {
    const auto& o = server_.options;
    std::string why = kCutAnswer + answerName() + ": o cliente não leu ";
    if (writing_ == Writing::whole)
      return why + "a resposta (" + megabytesText(answer_.body().size()) + ") em " + seconds(ms(o.readTimeoutMs)) +
             ", o prazo de escrita.";
    why += megabytesText(keptBytes_) + " da resposta no prazo de escrita (" + seconds(ms(o.readTimeoutMs));
    if (o.answerMinRate > 0) why += ", mais 1 s a cada " + kilobytes(o.answerMinRate) + " lidos";
    return why + "): leu " + megabytesText(written_ - writtenAtStart_) + " em " + seconds(Clock::now() - writeStart_) +
           ".";
  }

  // Sends what the socket takes now of the bytes kept, never waiting.
  void sendKept() {
    while (keptBytes_ > 0 && !gone_) {
      std::array<iovec, 64> iov;
      size_t count = 0;
      size_t offset = keptOffset_;
      for (size_t i = keptHead_; i < kept_.size() && count < iov.size(); ++i, offset = 0)
        iov[count++] = iovec{kept_[i].data() + offset, kept_[i].size() - offset};
      msghdr msg{};
      msg.msg_iov = iov.data();
      msg.msg_iovlen = count;
      const ssize_t sent = ::sendmsg(fd_, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          gone_ = true;
          dropKept();
        }
        return;
      }
      size_t left = static_cast<size_t>(sent);
      keptBytes_ -= left;
      written_ += left;
      while (left > 0) {
        const size_t rest = kept_[keptHead_].size() - keptOffset_;
        if (left < rest) {
          keptOffset_ += left;
          break;
        }
        left -= rest;
        std::string().swap(kept_[keptHead_++]);
        keptOffset_ = 0;
      }
      if (keptHead_ == kept_.size()) dropKept();
    }
  }

  void dropKept() {
    kept_.clear();
    keptHead_ = 0;
    keptOffset_ = 0;
    keptBytes_ = 0;
  }

  // The handler has returned from a streamed answer: what its client has not
  // taken yet is written by the loop, within the answer's time.
  void afterStream() {
    noteHeavyWork(written_ + keptBytes_);
    // As for any answer, the client may open its next connection once it
    // has this one: counted again only while the loop has more to do.
    uncount();
    if (streamCut_ || gone_) return close();
    sendKept();
    if (gone_) return close();
    if (!drainAfter_) drainAfter_ = buffer_.size() > 0 || unreadBytes();
    if (keptBytes_ == 0) {
      answerCharge().holdTotal(0);
      if (!drainAfter_) return close();
    }
    ++server_.connections;
    counted_ = true;
    // The loop's from here: an answer told to give way from now on is cut
    // there, and one told before is cut as the loop takes it.
    looping_.store(true);
    net::post(socket_.get_executor(), [self = shared_from_this()] {
      if (self->keptBytes_ == 0) return self->drain();
      if (!self->answerCharge().whyGaveWay().empty()) return self->cutToGiveWay();
      self->writeStart_ = Clock::now();
      self->writtenAtStart_ = self->written_;
      self->writeKept();
    });
  }

  // Past its grace, an answer must keep moving at the floor rate.
  Clock::time_point answerDeadline() const {
    const auto& o = server_.options;
    auto due = writeStart_ + ms(o.readTimeoutMs);
    if (o.answerMinRate > 0)
      due += ms(static_cast<long long>((written_ - writtenAtStart_) * 1000 / o.answerMinRate));
    return due;
  }

  void writeKept() {
    writing_ = Writing::rest;
    loop_.watch(*this, answerDeadline());
    socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code ec) {
      if (ec) {
        self->loop_.unwatch(*self);
        return self->close();
      }
      self->sendKept();
      // Chosen to give way: cut, unless it went whole meanwhile.
      if (!self->answerCharge().holdTotal(self->keptBytes_) && !self->gone_ && self->keptBytes_ > 0)
        return self->cutToGiveWay();
      if (self->gone_) {
        self->loop_.unwatch(*self);
        return self->close();
      }
      if (self->keptBytes_ > 0) return self->writeKept();
      self->loop_.unwatch(*self);
      self->writing_ = Writing::nothing;
      if (!self->drainAfter_) return self->close();
      self->drain();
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
    writing_ = Writing::whole;
    loop_.watch(*this, Clock::now() + ms(server_.options.readTimeoutMs));
    http::async_write(socket_, *serializer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->loop_.unwatch(*self);
      self->writing_ = Writing::nothing;
      if (ec || !self->drainAfter_) return self->close();
      self->drain();
    });
  }

  // Answered before the body was read: the client may still be sending it,
  // and closing with its bytes unread would reset the connection, losing the
  // answer on the way. So the answer ends with our FIN, and what still comes
  // is read and dropped until the client closes, within one read time-out
  // and as many bytes as a body may hold. Meanwhile the connection waits on
  // its client again, and may make room for a new one.
  void drain() {
    // A refused connection never held a place under the cap.
    if (refuse_) uncount();
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    buffer_.consume(buffer_.size());
    buffer_.shrink_to_fit();
    drainLeft_ = server_.options.bodyLimit;
    draining_.store(true);
    server_.rivals.add(*this);
    loop_.watch(*this, Clock::now() + ms(server_.options.readTimeoutMs));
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

  // Closed to make room (on the loop's thread): told why, as one refused at
  // the cap is, unless answered already. Its request may have come and been
  // read in the moment since it was chosen, or be arriving now: what came is
  // dropped first, so that the close carries no reset past the answer.
  // Sent at once and only if the socket takes it now (it always has room
  // for so little).
  void closeDisplaced() {
    loop_.unwatch(*this);
    if (!draining_.load() && socket_.is_open()) {
      for (int i = 0; i < 4 && ::recv(fd_, loop_.discard.data(), loop_.discard.size(), MSG_DONTWAIT) > 0; ++i) {
      }
      (void)::send(fd_, displacedAnswer().data(), displacedAnswer().size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    close();
  }

  // A short answer of the listener's own, sent before the request was read
  // whole (or at all): the connection then drains what still comes.
  void plain(http::status status, const char* text) {
    if (!toWork()) return closeDisplaced();
    drainAfter_ = true;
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

  bool unreadBytes() const {
    int unread = 0;
    return ::ioctl(fd_, FIONREAD, &unread) == 0 && unread > 0;
  }

  // The connection stops counting against the limit when its socket closes
  // (the client may already be opening the next one), not when the last
  // reference goes.
  void close() {
    server_.rivals.remove(*this);  // first: while listed, its socket is open
    beast::error_code ec;          // close sends the FIN; no separate shutdown needed
    socket_.close(ec);
    dropKept();
    if (answerCharge_) answerCharge_->holdTotal(0);
    uncount();
    if (socketOpen_.exchange(false)) server_.socketClosed();
  }
  // A displaced connection's place went to the new one, which counts it.
  void uncount() {
    if (counted_.exchange(false)) --server_.connections;
  }

  // What the first read of a body takes at most: the room a new body needs.
  static constexpr size_t kFirstRead = 65536;
  // What one read of the request takes: a whole usual request at first, at
  // most a body's step.
  static constexpr size_t kFirstReadStep = 4096;
  static constexpr size_t kReadStep = 65536;

  tcp::socket socket_;
  const int fd_;  // the socket's, for bytesArrived on the accepting thread
  const std::string address_;
  const uint16_t port_;
  HttpServer::Impl& server_;
  Loop& loop_;
  bool refuse_;
  HeadScanner headScan_;
  std::atomic<bool> counted_{true};
  std::atomic<bool> socketOpen_{true};
  std::atomic<bool> taking_{false};    // reading what the client sent, not waiting on it
  std::atomic<bool> draining_{false};  // answered; what still comes is dropped
  bool leftBehind_ = false;            // the last read filled its buffer
  bool waitedOnClient_ = false;        // listed among the rivals once
  const Clock::time_point requestDeadline_;
  Clock::time_point bodyStart_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<ArrivingBody>> parser_;
  std::unique_ptr<Request> head_;
  std::shared_ptr<BodyCharge> charge_;
  bool drainAfter_ = false;  // answered before the body was read
  size_t drainLeft_ = 0;
  // A streamed answer: its client's HTTP version takes chunks; bytes put
  // and not sent yet; what it holds of the answers' budget.
  bool chunks_ = false;
  std::vector<std::string> kept_;  // from keptHead_ on: no allocation for answers that never stream
  size_t keptHead_ = 0;
  size_t keptOffset_ = 0;  // of the first kept piece, sent already
  size_t keptBytes_ = 0;
  size_t written_ = 0;
  size_t writtenAtStart_ = 0;
  Clock::time_point writeStart_;
  // What the loop writes now, whose deadline ends the connection.
  enum class Writing { nothing, whole, rest } writing_ = Writing::nothing;
  // The request's, once it is gone: they name its answer.
  std::string method_;
  std::string path_;
  bool gone_ = false;       // the client went away under a send
  bool streamCut_ = false;  // ended unfinished
  std::unique_ptr<AnswerCharge> answerCharge_;
  std::atomic<bool> looping_{false};  // a streamed answer the loop writes now
  http::response<http::string_body> answer_;
  std::optional<http::response_serializer<http::string_body>> serializer_;
};

}  // namespace

void HttpServer::Impl::doAccept(Loop& loop) {
  if (!loop.acceptor->is_open()) return;
  if (descriptorsShort() > 0) {
    acceptPaused = true;  // first: a give-back told meanwhile resumes it
    if (roomFromDatabase(loop)) return;
    if (!acceptPaused.exchange(false)) return;  // resumed meanwhile, by a job of its own
  }
  // No descriptor is left for another client socket: the kernel holds new
  // connections until one of ours closes, which resumes accepting.
  if (descriptors->sockets() >= socketRoom()) {
    acceptPaused = true;
    if (descriptors->sockets() >= socketRoom() || !acceptPaused.exchange(false)) return makeRoomForQueued(loop);
  }
  auto peer = std::make_shared<tcp::endpoint>();  // filled by accept itself: no getpeername
  loop.acceptor->async_accept(*peer, [this, &loop, peer](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == net::error::operation_aborted || !loop.acceptor->is_open()) return;
      if (ec == net::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
          ec == net::error::no_buffer_space || ec == net::error::no_memory)
        return acceptLater(loop);
      // Anything else concerns that one connection only.
    } else if (!stopping) {
      startSession(std::move(socket), *peer);
    }
    doAccept(loop);
  });
}

// Every socket is taken, by connections and by sockets on their way out.
// Room is made on accept, which now waits for a socket to close: so a client
// waiting in the kernel's queue makes room itself, as it would once
// accepted. A connection waiting on its client is closed (and what drains on
// the way meets the same end); its socket's close resumes accepting. Looked
// at again a moment later while accepting stays paused, since a connection
// may come to wait on its client meanwhile.
void HttpServer::Impl::makeRoomForQueued(Loop& loop) {
  if (awaitingQueued) return;
  awaitingQueued = true;
  loop.acceptor->async_wait(tcp::acceptor::wait_read, [this, &loop](beast::error_code ec) {
    awaitingQueued = false;
    if (ec || stopping || !acceptPaused.load()) return;
    // The database connections may have given descriptors back meanwhile.
    if (descriptors->sockets() < socketRoom()) {
      if (acceptPaused.exchange(false)) doAccept(loop);
      return;
    }
    if (roomFromDatabase(loop)) return;
    if (rivals.displaceOne()) --connections;  // its place goes to the client accepted next
    loop.roomRetry.expires_after(std::chrono::milliseconds(100));
    loop.roomRetry.async_wait([this, &loop](const boost::system::error_code& waited) {
      if (!waited && !stopping && acceptPaused.load()) makeRoomForQueued(loop);
    });
  });
}

// The process ran out of descriptors with its sockets still within their
// room: the database, the logs or outbound calls took more than their
// reserve. A connection waiting on its client is closed to make room, as at
// the cap, and accepting resumes once a socket closes or after a moment;
// never at once, which would only fail again.
void HttpServer::Impl::acceptLater(Loop& loop) {
  if (!descriptors->reclaimForSockets(std::max<size_t>(1, descriptorsShort())) && rivals.displaceOne())
    --connections;  // its place is nobody's now
  acceptPaused = true;
  loop.acceptRetry.expires_after(std::chrono::milliseconds(100));
  loop.acceptRetry.async_wait([this, &loop](const boost::system::error_code& ec) {
    if (!ec && acceptPaused.exchange(false)) doAccept(loop);
  });
}

namespace {
// Connections the kernel holds in the listening socket's queue, not yet
// accepted (Linux tells it of a listening socket as its unacknowledged
// count).
size_t queuedConnections(tcp::acceptor& acceptor) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
  return info.tcpi_unacked;
}
}  // namespace

bool HttpServer::Impl::roomFromDatabase(Loop& loop) {
  const size_t lack = descriptorsShort(1 + queuedConnections(*loop.acceptor));
  if (lack == 0 || !descriptors->reclaimForSockets(lack)) return false;
  loop.databaseRetry.expires_after(std::chrono::milliseconds(100));
  loop.databaseRetry.async_wait([this, &loop](const boost::system::error_code& ec) {
    if (!ec && !stopping && acceptPaused.exchange(false)) doAccept(loop);
  });
  return true;
}

void HttpServer::Impl::socketClosed() {
  const size_t open = descriptors->socketClosed();
  if (open < socketRoom() && acceptPaused.load() && !stopping && acceptPaused.exchange(false))
    net::post(loops.front()->ioc, [this] { doAccept(*loops.front()); });
}

void HttpServer::Impl::startSession(tcp::socket socket, const tcp::endpoint& peer) {
  // Counted here, in one step with the check; a refused connection counts
  // until its short answer is sent. At the cap, idle database attachments
  // are closed for it, and it comes in beyond the cap meanwhile (the cap
  // shrank since accepting looked); else a connection waiting on its client
  // hands its place (and its count) over and is closed, or this one is
  // refused.
  descriptors->socketOpened();
  bool refuse = false;
  const size_t cap = connectionCap();
  size_t open = connections.load();
  while (open < cap && !connections.compare_exchange_weak(open, open + 1)) {
  }
  if (open >= cap) {
    const size_t lack = descriptorsShort();
    if (lack > 0 && descriptors->reclaimForSockets(lack)) {
      ++connections;
    } else if (!rivals.displaceOne()) {
      ++connections;
      refuse = true;
    }
  }
  Loop& target = *loops[nextLoop];
  nextLoop = (nextLoop + 1) % loops.size();
  const bool here = &target == loops.front().get();
  std::optional<tcp::socket> moved;
  if (!here) {
    // The descriptor moves to the other loop's context (release keeps it
    // open; registering it there is safe from this thread).
    beast::error_code ec;
    const auto protocol = peer.protocol();
    const int fd = socket.release(ec);
    if (ec) {
      --connections;  // the socket object still owns and closes it
      socket.close(ec);
      return socketClosed();
    }
    moved.emplace(target.ioc);
    moved->assign(protocol, fd, ec);
    if (ec) {
      ::close(fd);
      --connections;
      return socketClosed();
    }
  }
  auto session = std::make_shared<Session>(here ? std::move(socket) : std::move(*moved), peer, *this, target, refuse);
  // Until its loop runs it, the job owns it: a loop stopped first closes it
  // and stops counting it. It makes room for others only once it waits on
  // its client (see awaitRequest).
  if (here)
    session->run();
  else
    net::post(target.ioc, [session] { session->run(); });
}

NoConnectionRoom::NoConnectionRoom(size_t limit, size_t moreThan)
    : std::runtime_error("open-file limit " + std::to_string(limit) + " leaves no room for a connection (more than " +
                         std::to_string(moreThan) + " needed)"),
      fileLimit(limit),
      needed(moreThan) {}

HttpServer::HttpServer(const App& app, ServerOptions options)
    : impl_(std::make_unique<Impl>(app, std::move(options))) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::start() {
  if (impl_->isRunning) return;
  auto& s = *impl_;
  size_t n = s.options.ioThreads;
  if (n == 0) n = std::max(2u, std::thread::hardware_concurrency());
  tcp::endpoint ep(net::ip::make_address(s.options.host), s.options.port);
  // Descriptors run out before they are counted below (other threads open
  // some meanwhile): the same want of room, said the same way.
  const auto outOfFiles = [](const beast::error_code& e) {
    return e == beast::errc::too_many_files_open || e == beast::errc::too_many_files_open_in_system;
  };
  const auto noRoom = [&s] {
    NoConnectionRoom e(openFileLimit(), filesNeededForAConnection(openDescriptors(), s.options.descriptorReserve));
    s.loops.clear();
    return e;
  };
  s.loops.clear();
  try {
    for (size_t i = 0; i < n; ++i) s.loops.push_back(std::make_unique<Loop>());
  } catch (const boost::system::system_error& e) {
    if (outOfFiles(e.code())) throw noRoom();
    throw;
  }
  auto& first = *s.loops.front();
  first.acceptor = std::make_unique<tcp::acceptor>(first.ioc);
  auto& a = *first.acceptor;
  // A failure names its step and the system's reason, and nothing else
  // ("bind: Address already in use").
  beast::error_code ec;
  auto check = [&](const char* step) {
    if (!ec) return;
    if (outOfFiles(ec)) throw noRoom();
    throw std::runtime_error(std::string(step) + ": " + ec.message());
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
  // The sockets get what the open-file limit leaves beside what is open now
  // (the loops' own descriptors among them) and the reserve.
  const size_t fileLimit = openFileLimit();
  const size_t openNow = openDescriptors();
  s.room = connectionRoom(s.options.maxConnections, fileLimit, openNow, s.options.descriptorReserve);
  if (s.room.connections == 0) {
    // Listening without room to accept would leave every client hanging.
    s.loops.clear();
    throw NoConnectionRoom(fileLimit, filesNeededForAConnection(openNow, s.options.descriptorReserve));
  }
  const DescriptorShares shares = descriptorShares(s.room, s.options.maxConnections, s.options.descriptorReserve);
  s.descriptors = std::make_shared<DescriptorBudget>(shares.total, shares.socketFloor, shares.databaseFloor);
  s.descriptors->onReclaimed([&s] {
    if (!s.stopping && s.acceptPaused.load() && s.acceptPaused.exchange(false))
      net::post(s.loops.front()->ioc, [&s] { s.doAccept(*s.loops.front()); });
  });
  s.nextLoop = 0;
  HandlerPoolOptions pool;
  pool.threads = s.options.workerThreads + s.options.promptWorkers;
  pool.waitingCap = s.options.workerThreads;
  pool.waitFor = std::chrono::milliseconds(std::max(0, s.options.queueWaitMs));
  s.workers = std::make_unique<HandlerPool>(pool);
  s.stopping = false;
  // Time-outs are checked a few times per the shortest of them.
  const int shortest = std::min({s.options.headerTimeoutMs, s.options.readTimeoutMs, s.options.bodyGraceMs});
  const auto every = std::chrono::milliseconds(std::clamp(shortest / 4, 10, 250));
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
  s.descriptors->onReclaimed(nullptr);  // after it, no give-back reaches the loops
  for (auto& loop : s.loops)
    net::post(loop->ioc, [l = loop.get()] {
      beast::error_code ec;
      if (l->acceptor) l->acceptor->close(ec);
      l->sweeper.cancel();
      l->acceptRetry.cancel();
      l->roomRetry.cancel();
      l->databaseRetry.cancel();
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
size_t HttpServer::connectionCap() const { return impl_->room.connections; }
std::shared_ptr<DescriptorBudget> HttpServer::descriptors() const { return impl_->descriptors; }

}  // namespace ov::web
