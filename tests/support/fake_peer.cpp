/*
 * Runs an HTTP server on one background thread, where a coroutine accepts connections and spawns
 * another for each of them. That one parses a request, asks FakePeer::answer() for the reply,
 * records the request, then waits, hangs up or writes as the reply says. Test threads change the
 * script and read the records under mutex_, while the sockets belong to the I/O thread until
 * stop() has joined it.
 */
#include "tests/support/fake_peer.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <stdexcept>

#include "platform/web/header_map.h"

namespace ov::test {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
// Awaited operations return their error code as the first tuple element instead of throwing, so a
// client that goes away ends a coroutine through a plain check.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
}  // namespace

// The first match wins when a header is repeated. An absent header and an empty one both give an
// empty string; hasHeader() tells them apart.
std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (web::iequals(k, name)) return v;
  return {};
}

bool RecordedRequest::hasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (web::iequals(k, name)) return true;
  return false;
}

Json RecordedRequest::json() const { return Json::parse(body); }

std::string nestedObjects(size_t levels) {
  std::string text;
  // Each level takes six bytes, five to open and one to close, plus the innermost 1: two levels
  // give {"a":{"a":1}}, 13 bytes.
  text.reserve(levels * 6 + 1);
  for (size_t i = 0; i < levels; ++i) text += "{\"a\":";
  text += '1';
  text.append(levels, '}');
  return text;
}

std::string nestedArrays(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The URL is built before the local peer is destroyed, and the destructor closes the listener
// before the caller gets the string.
std::string deadAddress() {
  FakePeer gone;
  return gone.baseUrl();
}

PeerReply nestedAnswer(size_t levels, const std::string& before, const std::string& after) {
  return PeerReply{200, {}, before + nestedObjects(levels) + after};
}

std::string withoutEchoes(std::string text, const std::string& answer) {
  // The dumped form carries the JSON escapes; cutting its first and last character removes the
  // quotes, so the text also matches in the middle of a longer JSON string.
  const std::string quoted = Json(answer).dump();
  for (const std::string& piece : {answer, quoted.substr(1, quoted.size() - 2)})
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at))
      text.replace(at, piece.size(), "<answer>");
  return text;
}

// Holds what the I/O thread uses. The thread must be joined before this is destroyed, since
// destroying a joinable std::thread terminates the program.
struct FakePeer::Impl {
  // Declared before the I/O context so TLS streams still inside it at
  // destruction never outlive their context.
  std::optional<asio::ssl::context> ssl;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::thread thread;
};

// Runs one connection: requests in a loop while the client keeps it alive.
struct PeerSession {
  template <class Stream>
  static asio::awaitable<void> serve(FakePeer* peer, Stream& stream) {
    // Lives outside the loop because one read may already pull in bytes of the next request; the
    // parser is made anew because it handles a single message.
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // Beast's default limits are far lower and would reject large requests before a test could
      // see them.
      parser.body_limit(256u * 1024 * 1024);
      parser.header_limit(256u * 1024);
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, kAwait);
      if (ec) co_return;
      auto& msg = parser.get();

      RecordedRequest rec;
      rec.method = std::string(msg.method_string());
      rec.target = std::string(msg.target());
      auto q = rec.target.find('?');
      // "/a?x=1" gives path "/a" and query "x=1"; without "?" the position is npos and substr
      // takes the whole target.
      rec.path = rec.target.substr(0, q);
      if (q != std::string::npos) rec.query = rec.target.substr(q + 1);
      for (const auto& f : msg) rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      rec.body = std::move(msg.body());
      const bool keepAlive = msg.keep_alive();
      const unsigned version = msg.version();

      // The answer is computed before the request is moved into the records, and both happen
      // before anything is written. A client that has its response can therefore rely on the
      // request being in requests().
      PeerReply reply = peer->answer(rec);
      peer->record(std::move(rec));

      if (reply.delay.count() > 0) {
        asio::steady_timer timer(co_await asio::this_coro::executor, reply.delay);
        co_await timer.async_wait(kAwait);
      }
      // Checked on the peer's thread after the delay has passed, so the predicate must return
      // quickly or it stalls the other connections.
      while (reply.holdUntil && !reply.holdUntil()) {
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(10));
        co_await timer.async_wait(kAwait);
      }
      if (reply.dropConnection) co_return;

      http::response<http::string_body> res;
      res.version(version);
      res.result(static_cast<unsigned>(reply.status));
      // insert() keeps repeated fields such as two Set-Cookie headers, where set() would leave
      // one. The JSON type is added only if the script named none.
      bool hasType = false;
      for (const auto& [k, v] : reply.headers) {
        if (web::iequals(k, "Content-Type")) hasType = true;
        res.insert(k, v);
      }
      if (!hasType) res.set(http::field::content_type, "application/json");
      res.body() = std::move(reply.body);
      res.keep_alive(keepAlive);
      // Derives Content-Length from the body, so the body must be in place by now.
      res.prepare_payload();
      auto [wec, wn] = co_await http::async_write(stream, res, kAwait);
      if (wec || !keepAlive) co_return;
    }
  }

  static asio::awaitable<void> connection(FakePeer* peer, FakePeer::Impl* impl, tcp::socket socket) {
    boost::system::error_code ignored;
    if (impl->ssl) {
      beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *impl->ssl);
      auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kAwait);
      if (ec) co_return;
      co_await serve(peer, stream);
      beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
    } else {
      beast::tcp_stream stream(std::move(socket));
      co_await serve(peer, stream);
      stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    }
  }

  static asio::awaitable<void> acceptLoop(FakePeer* peer, FakePeer::Impl* impl) {
    for (;;) {
      auto [ec, socket] = co_await impl->acceptor.async_accept(kAwait);
      if (ec) {
        // A closed acceptor or an aborted accept ends the loop; other errors concern a single
        // attempt and the loop goes on.
        if (!impl->acceptor.is_open() || ec == asio::error::operation_aborted) co_return;
        continue;
      }
      // Counted before the TLS handshake, so a client that rejects the certificate still counts as
      // a connection though it leaves no request.
      ++peer->connections_;
      asio::co_spawn(impl->io, connection(peer, impl, std::move(socket)), asio::detached);
    }
  }
};

FakePeer::FakePeer() : FakePeer(PeerTls{}) {}

// Listens before returning, so a client may connect at once. An empty certificate selects plain
// HTTP, and the key is then ignored.
FakePeer::FakePeer(PeerTls tls) : impl_(std::make_unique<Impl>()) {
  if (!tls.certificatePem.empty()) {
    tls_ = true;
    impl_->ssl.emplace(asio::ssl::context::tls_server);
    auto& ctx = *impl_->ssl;
    ctx.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                    asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                    asio::ssl::context::no_tlsv1_1);
    ctx.use_certificate_chain(asio::buffer(tls.certificatePem));
    ctx.use_private_key(asio::buffer(tls.privateKeyPem), asio::ssl::context::pem);
  }
  auto& acc = impl_->acceptor;
  // Port 0 lets the system pick a free port; the real number is read back after binding.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  acc.open(ep.protocol());
  acc.set_option(asio::socket_base::reuse_address(true));
  acc.bind(ep);
  acc.listen(asio::socket_base::max_listen_connections);
  port_ = acc.local_endpoint().port();
  // Queued before the thread starts because run() returns as soon as it has no work; the pending
  // accept keeps it running.
  asio::co_spawn(impl_->io, PeerSession::acceptLoop(this, impl_.get()), asio::detached);
  impl_->thread = std::thread([io = &impl_->io] { io->run(); });
}

FakePeer::FakePeer(ServiceContract contract, PeerTls tls) : FakePeer(std::move(tls)) { holdTo(std::move(contract)); }

FakePeer::~FakePeer() { stop(); }

void FakePeer::holdTo(ServiceContract contract) {
  installBreachCheck();
  std::lock_guard lock(mutex_);
  contract_ = std::move(contract);
}

std::vector<ContractBreach> FakePeer::breaches() const {
  std::lock_guard lock(mutex_);
  return breaches_;
}

// The loop is stopped and joined first, so no other thread touches the sockets when they are
// closed. A second call does nothing. Records and port live outside Impl and stay readable.
// Calling this from a handler would make the thread join itself.
void FakePeer::stop() {
  if (!impl_) return;
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
  // Destroying the context destroys the pending sessions and their sockets.
  impl_.reset();
}

std::string FakePeer::baseUrl() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string FakePeer::baseUrlLocalhost() const {
  return std::string(tls_ ? "https" : "http") + "://localhost:" + std::to_string(port_);
}

void FakePeer::on(const std::string& key, PeerReply reply) {
  on(key, PeerHandler([reply](const RecordedRequest&) { return reply; }));
}

void FakePeer::on(const std::string& key, PeerHandler handler) {
  std::lock_guard lock(mutex_);
  script_[key] = std::move(handler);
}

void FakePeer::setDefault(PeerReply reply) {
  setDefault(PeerHandler([reply](const RecordedRequest&) { return reply; }));
}

void FakePeer::setDefault(PeerHandler handler) {
  std::lock_guard lock(mutex_);
  default_ = std::move(handler);
}

// The handler is copied under the lock and run outside it, so it may itself call on() or
// requests(), which take the same mutex.
PeerReply FakePeer::answer(const RecordedRequest& req) {
  PeerHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (contract_)
      if (auto breach = checkContract(*contract_, req)) {
        PeerReply refusal{breach->refusal.status, {{"Content-Type", "text/plain"}}, breach->refusal.reason};
        // The Allow value is the end of the reason text: one ending in "takes GET, POST" yields
        // "GET, POST".
        if (breach->refusal.status == 405)
          refusal.headers.emplace_back("Allow", breach->refusal.reason.substr(breach->refusal.reason.rfind("takes ") + 6));
        // The copy must come before the move on the next line, which may leave the breach empty.
        breaches_.push_back(*breach);
        recordBreach(std::move(*breach));
        return refusal;
      }
    auto it = script_.find(req.method + " " + req.path);
    if (it == script_.end()) it = script_.find(req.path);
    if (it != script_.end())
      handler = it->second;
    else
      handler = default_;
  }
  if (!handler) return PeerReply{};
  // A throwing handler, for instance one calling json() on a body that is not JSON, becomes a 500
  // carrying the message instead of ending the connection's coroutine.
  try {
    return handler(req);
  } catch (const std::exception& e) {
    return PeerReply{500, {{"Content-Type", "text/plain"}}, std::string("fake peer handler failed: ") + e.what()};
  }
}

void FakePeer::record(RecordedRequest req) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(req));
  }
  arrived_.notify_all();
}

std::vector<RecordedRequest> FakePeer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t FakePeer::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

// Returns at once if n requests are already there. The count starts again after clearRequests().
bool FakePeer::waitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void FakePeer::clearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

}  // namespace ov::test
