#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <thread>

#include "platform/web/app.h"
#include "platform/web/http_server.h"
#include "platform/web/middlewares.h"
#include "platform/web/zlib_codec.h"
#include "tests/support/http_call.h"

using namespace ov;
using namespace ov::web;

namespace {
Response run(const App& app, const std::string& method, const std::string& path,
             std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {}) {
  Request req;
  req.method = method;
  req.path = path;
  for (auto& [k, v] : headers) req.headers.add(k, v);
  req.body = std::move(body);
  Response res;
  app.dispatch(req, res);
  return res;
}
}  // namespace

TEST(Router, ParamsTrailingSlashAndLiteralPrecedence) {
  App app;
  app.group("api/v1/ombrial/").get("/item/:id", [](Request& q, Response& r) { r.send("param " + q.params["id"]); });
  app.get("/api/v1/ombrial/item/all", [](Request&, Response& r) { r.send("literal"); });
  app.post("execute/", [](Request&, Response& r) { r.send("exec"); });

  struct Case { std::string method, path; int status; std::string body; };
  const Case cases[] = {
      {"GET", "/api/v1/ombrial/item/7", 200, "param 7"},
      {"GET", "/api/v1/ombrial/item/7/", 200, "param 7"},
      {"GET", "/api/v1/ombrial/item/all", 200, "literal"},
      {"POST", "/execute", 200, "exec"},
      {"POST", "/execute/", 200, "exec"},
      {"GET", "/execute", 405, "Method Not Allowed"},
      {"GET", "/nothing/here", 404, "Not Found"},
  };
  for (auto& c : cases) {
    auto res = run(app, c.method, c.path);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(res.body, c.body) << c.method << " " << c.path;
  }
}

TEST(Chain, MiddlewaresRunInOrderForLateRoutesAndActAfterNext) {
  App app;
  std::vector<std::string> trace;
  app.use([&](Request&, Response&, Next next) { trace.push_back("a-in"); next(); trace.push_back("a-out"); });
  app.use([&](Request&, Response&, Next next) { trace.push_back("b"); next(); });
  app.addRoute("GET", "/late", {[&](Request&, Response&, Next next) { trace.push_back("route-cb"); next(); }},
               [&](Request&, Response& r) { trace.push_back("handler"); r.send("ok"); });
  run(app, "GET", "/late");
  EXPECT_EQ(trace, (std::vector<std::string>{"a-in", "b", "route-cb", "handler", "a-out"}));
}

TEST(Chain, InterruptStopsWithoutAnswerAndErrorsBecome500) {
  App app;
  bool reached = false;
  app.use([](Request& q, Response& r, Next next) {
    if (q.path == "/stop") {
      r.send("stopped here", 400);
      throw Interrupt{};
    }
    next();
  });
  app.get("/stop", [&](Request&, Response& r) { reached = true; });
  app.get("/boom", [](Request&, Response&) { throw std::runtime_error("x"); });
  auto res = run(app, "GET", "/stop");
  EXPECT_FALSE(reached);
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, "stopped here");
  EXPECT_EQ(run(app, "GET", "/boom").status, 500);
}

TEST(Middlewares, CorsPreflightAndHeaders) {
  App app;
  bool ran = false;
  app.use(corsMiddleware());
  app.use([&](Request&, Response&, Next next) { ran = true; next(); });
  auto res = run(app, "OPTIONS", "/anything", {{"Origin", " http://x.test "}});
  EXPECT_EQ(res.status, 204);
  EXPECT_FALSE(ran);
  EXPECT_EQ(res.headers.get("Access-Control-Allow-Origin"), "http://x.test");
  EXPECT_EQ(res.headers.get("Access-Control-Allow-Credentials"), "true");
  for (auto h : {"Access-Control-Allow-Headers", "Access-Control-Allow-Methods", "Access-Control-Expose-Headers"})
    EXPECT_EQ(res.headers.get(h), "*");
  EXPECT_EQ(run(app, "GET", "/x").headers.get("Access-Control-Allow-Origin"), "*");
}

TEST(Middlewares, CompressionThresholdAndDecompression) {
  App app;
  app.use(decompressionMiddleware());
  app.use(compressionMiddleware(1024));
  app.post("/echo", [](Request& q, Response& r) { r.send(q.body); });
  const std::string big(2000, 'a'), small(1024, 'b');

  auto res = run(app, "POST", "/echo", {{"Accept-Encoding", "gzip, deflate"}}, big);
  EXPECT_EQ(res.headers.get("Content-Encoding"), "gzip");
  EXPECT_EQ(zDecompress(res.body, ZFormat::Gzip, 1 << 20), big);
  res = run(app, "POST", "/echo", {{"Accept-Encoding", "deflate"}}, big);
  EXPECT_EQ(res.headers.get("Content-Encoding"), "deflate");
  res = run(app, "POST", "/echo", {{"Accept-Encoding", "gzip"}}, small);
  EXPECT_FALSE(res.headers.has("Content-Encoding"));
  EXPECT_EQ(res.body, small);

  res = run(app, "POST", "/echo", {{"Content-Encoding", "gzip"}}, zCompress("hello", ZFormat::Gzip));
  EXPECT_EQ(res.body, "hello");
  res = run(app, "POST", "/echo", {{"Content-Encoding", "gzip"}}, "not gzip at all");
  EXPECT_EQ(res.status, 400);
}

namespace {
struct LiveServer {
  App app;
  std::unique_ptr<HttpServer> server;
  explicit LiveServer(ServerOptions o = {}) {
    app.get("/hello", [](Request& q, Response& r) { r.send("hi " + q.query.get("name")); });
    app.post("/size", [](Request& q, Response& r) { r.send(std::to_string(q.body.size())); });
    app.get("/big", [](Request&, Response& r) { r.send(std::string(8 << 20, 'b')); });
    o.host = "127.0.0.1";
    o.port = 0;
    server = std::make_unique<HttpServer>(app, o);
    server->start();
  }
};

int rawConnect(uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

std::string rawExchange(uint16_t port, const std::string& bytes) {
  int s = rawConnect(port);
  ::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  timeval tv{5, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) out.append(buf, n);
  ::close(s);
  return out;
}
}  // namespace

TEST(HttpServer, ServesQueryAndClosesConnection) {
  LiveServer live;
  auto r = test::httpCall(live.server->port(), "GET", "/hello?name=Jos%C3%A9+S");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hi José S");
  EXPECT_EQ(r.header("Connection"), "close");
}

// An answer larger than the socket buffers, to a client that does not read
// yet, must neither hold the only worker nor lose bytes.
TEST(HttpServer, LargeAnswerToASlowReaderLeavesTheWorkerFree) {
  ServerOptions o;
  o.workerThreads = 1;
  LiveServer live(o);
  const auto port = live.server->port();
  int slow = rawConnect(port);
  const std::string get = "GET /big HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(slow, get.data(), get.size(), MSG_NOSIGNAL);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Answered while the large answer is still unread (times out after 5 s if
  // the worker were held).
  EXPECT_NE(rawExchange(port, "GET /hello?name=x HTTP/1.1\r\nHost: x\r\n\r\n").find("hi x"), std::string::npos);
  std::string out;
  char buf[65536];
  timeval tv{5, 0};
  ::setsockopt(slow, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  for (ssize_t n; (n = ::recv(slow, buf, sizeof buf, 0)) > 0;) out.append(buf, n);
  ::close(slow);
  const auto bodyAt = out.find("\r\n\r\n");
  ASSERT_NE(bodyAt, std::string::npos);
  EXPECT_EQ(out.size() - bodyAt - 4, size_t{8} << 20);
}

TEST(HttpServer, BadInputGetsCleanRefusals) {
  ServerOptions o;
  o.headerLimit = 4096;
  o.bodyLimit = 1000;
  o.readTimeoutMs = 300;
  LiveServer live(o);
  const auto port = live.server->port();
  EXPECT_NE(rawExchange(port, "THIS IS NOT HTTP\r\n\r\n").find("400"), std::string::npos);
  EXPECT_NE(rawExchange(port, "GET /hello HTTP/1.1\r\nX: " + std::string(8000, 'x') + "\r\n\r\n").find("431"),
            std::string::npos);
  EXPECT_NE(rawExchange(port, "POST /size HTTP/1.1\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'x'))
                .find("413"),
            std::string::npos);
  // A slow client that never finishes its request is dropped.
  int slow = rawConnect(port);
  ::send(slow, "GET /hel", 8, MSG_NOSIGNAL);
  char c;
  timeval tv{3, 0};
  ::setsockopt(slow, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  EXPECT_LE(::recv(slow, &c, 1, 0), 0);
  ::close(slow);
  EXPECT_EQ(test::httpCall(port, "GET", "/hello?name=ok").body, "hi ok");
}

// A chunked body has no length to reserve: it is charged as it grows, and
// refused once the bodies in flight would pass their budget. A request alone
// in flight is never refused for its own size (the body limit bounds it).
TEST(HttpServer, ChunkedBodiesAreChargedAsTheyGrow) {
  ServerOptions o;
  o.bodyBudget = 256 * 1024;
  LiveServer live(o);
  const auto port = live.server->port();
  auto chunked = [](size_t chunks) {
    std::string s = "POST /size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (size_t i = 0; i < chunks; ++i) s += "8000\r\n" + std::string(0x8000, 'c') + "\r\n";
    return s + "0\r\n\r\n";
  };
  // Another body holds half the budget while it is awaited.
  int held = rawConnect(port);
  const std::string announce = "POST /size HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 131072\r\n\r\n";
  ::send(held, announce.data(), announce.size(), MSG_NOSIGNAL);
  char buf[64] = {};
  timeval tv{5, 0};
  ::setsockopt(held, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ASSERT_GT(::recv(held, buf, sizeof buf - 1, 0), 0);
  EXPECT_STREQ(buf, "HTTP/1.1 100 Continue\r\n\r\n");

  EXPECT_NE(rawExchange(port, chunked(2)).find("\r\n\r\n65536"), std::string::npos);
  const std::string refused = rawExchange(port, chunked(16));
  EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused.substr(0, 200);
  ::close(held);
  // Alone, it is read whole; what the refused one held went back.
  for (int i = 0; i < 100 && live.server->openConnections() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(rawExchange(port, chunked(16)).find("\r\n\r\n524288"), std::string::npos);
}

TEST(HttpServer, ConnectionsBeyondTheLimitAreRefusedAndServiceGoesOn) {
  ServerOptions o;
  o.maxConnections = 50;
  o.readTimeoutMs = 5000;
  LiveServer live(o);
  const auto port = live.server->port();
  std::vector<int> idle;
  for (int i = 0; i < 50; ++i) idle.push_back(rawConnect(port));
  for (int i = 0; i < 200 && live.server->openConnections() < 50; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto refused = test::httpCall(port, "GET", "/hello");
  EXPECT_EQ(refused.status, 503);
  for (int s : idle) ::close(s);
  for (int i = 0; i < 200 && live.server->openConnections() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(test::httpCall(port, "GET", "/hello?name=again").body, "hi again");
}

// Every I/O thread accepts on the same listening socket; that must not let a
// second server bind the port.
TEST(HttpServer, ASecondServerOnTheSamePortFailsToStart) {
  LiveServer live;
  App other;
  ServerOptions o;
  o.host = "127.0.0.1";
  o.port = live.server->port();
  HttpServer second(other, o);
  EXPECT_ANY_THROW(second.start());
  EXPECT_EQ(test::httpCall(live.server->port(), "GET", "/hello?name=still").body, "hi still");
}
