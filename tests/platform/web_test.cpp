#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/core/descriptor_budget.h"
#include "platform/core/gate.h"
#include "platform/os/open_files.h"
#include "platform/web/app.h"
#include "platform/web/connection_room.h"
#include "platform/web/http_server.h"
#include "platform/web/middlewares.h"
#include "platform/web/zlib_codec.h"
#include "tests/support/http_call.h"
#include "tests/support/raw_client.h"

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

// Requests of the routes marked as doing no database work, and of paths no
// route serves, never wait on it; those of every other route may.
TEST(Router, OnlyRoutesNotMarkedToAnswerAtOnceMayWait) {
  App app;
  const Handler ok = [](Request&, Response& r) { r.send("ok"); };
  app.get("/diag/memory", ok);
  app.post("/diag/memory", ok);
  app.answersAtOnce("GET", "diag/memory/");
  app.group("api/").get("/item/:id", ok);
  const struct {
    const char* method;
    const char* path;
    bool mayWait;
  } cases[] = {
      {"GET", "/diag/memory", false}, {"GET", "/diag/memory/", false}, {"POST", "/diag/memory", true},
      {"GET", "/api/item/7", true},   {"GET", "/nothing/here", false}, {"DELETE", "/api/item/7", false},
  };
  for (const auto& c : cases) {
    Request req;
    req.method = c.method;
    req.path = c.path;
    EXPECT_EQ(app.mayWait(req), c.mayWait) << c.method << " " << c.path;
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
  std::atomic<bool> held{false};  // "/held" answers once it is true
  std::atomic<int> holding{0};    // requests "/held" has taken
  std::unique_ptr<HttpServer> server;
  explicit LiveServer(ServerOptions o = {}) {
    app.get("/hello", [](Request& q, Response& r) { r.send("hi " + q.query.get("name")); });
    app.post("/size", [](Request& q, Response& r) { r.send(std::to_string(q.body.size())); });
    app.get("/big", [](Request&, Response& r) { r.send(std::string(8 << 20, 'b')); });
    app.get("/held", [this](Request&, Response& r) {
      ++holding;
      held.wait(false);
      r.send("released");
    });
    o.host = "127.0.0.1";
    o.port = 0;
    server = std::make_unique<HttpServer>(app, o);
    server->start();
  }
  ~LiveServer() {
    held = true;  // the server's stop waits for its handlers
    held.notify_all();
  }
};

// From `source`, another loopback address, when given: another client.
int rawConnect(uint16_t port, const char* source = nullptr) {
  test::RawClient client(port, source ? source : "");
  return client.connected() ? client.release() : -1;
}

std::string rawExchange(uint16_t port, const std::string& bytes, const char* source = nullptr) {
  int s = rawConnect(port, source);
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
  o.headerTimeoutMs = 1000;  // past what a busy machine holds a client between connecting and sending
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

// Bodies are charged as they arrive, chunked or not: an announced length
// holds nothing, and a body is refused once the bodies in flight would pass
// their budget. A request alone in flight is never refused for its own size
// (the body limit bounds it).
TEST(HttpServer, BodiesAreChargedAsTheyArrive) {
  ServerOptions o;
  o.bodyBudget = 256 * 1024;
  LiveServer live(o);
  const auto port = live.server->port();
  auto chunked = [](size_t chunks) {
    std::string s = "POST /size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (size_t i = 0; i < chunks; ++i) s += "8000\r\n" + std::string(0x8000, 'c') + "\r\n";
    return s + "0\r\n\r\n";
  };
  auto announce = [&](int s, size_t length) {
    const std::string head = "POST /size HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
                             std::to_string(length) + "\r\n\r\n";
    ::send(s, head.data(), head.size(), MSG_NOSIGNAL);
    char buf[64] = {};
    timeval tv{5, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    EXPECT_GT(::recv(s, buf, sizeof buf - 1, 0), 0);
    EXPECT_STREQ(buf, "HTTP/1.1 100 Continue\r\n\r\n");
  };
  // Bodies announced whole and not sent hold nothing of the budget.
  std::vector<int> announced;
  for (int i = 0; i < 4; ++i) {
    announced.push_back(rawConnect(port));
    announce(announced.back(), 250000);
  }
  EXPECT_NE(rawExchange(port, chunked(6)).find("\r\n\r\n196608"), std::string::npos);

  // One that has sent 200 KB of its body holds them: the next large body is
  // refused once they have arrived, while that one still waits for its end.
  // (Until the server has read them, the next may come first: each try
  // gives it more time.)
  int half = -1;
  std::string refused;
  for (int attempt = 1; attempt <= 8; ++attempt) {
    half = rawConnect(port);
    announce(half, 250000);
    const std::string part(200000, 'h');
    ::send(half, part.data(), part.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
    refused = rawExchange(port, chunked(6));
    pollfd p{half, POLLIN, 0};
    if (refused.rfind("HTTP/1.1 503", 0) == 0 && ::poll(&p, 1, 0) == 0) break;
    ::close(half);
    half = -1;
  }
  ASSERT_GE(half, 0) << refused.substr(0, 200);
  // The rest of it arrives and it is answered; then, alone, a body past the
  // whole budget is read whole.
  const std::string rest(50000, 'h');
  ::send(half, rest.data(), rest.size(), MSG_NOSIGNAL);
  char answer[256] = {};
  ASSERT_GT(::recv(half, answer, sizeof answer - 1, 0), 0);
  EXPECT_NE(std::string(answer).find("\r\n\r\n250000"), std::string::npos) << answer;
  ::close(half);
  EXPECT_NE(rawExchange(port, chunked(16)).find("\r\n\r\n524288"), std::string::npos);
  for (int s : announced) ::close(s);
}

// A body must keep coming once its headers are in: one that never starts, or
// trickles below the floor rate, ends its connection long before the
// request's own time-out; one that keeps pace is read.
TEST(HttpServer, BodiesThatStallOrTrickleEndTheirConnection) {
  ServerOptions o;
  o.readTimeoutMs = 30000;
  o.bodyGraceMs = 1000;
  o.bodyMinRate = 1000;
  LiveServer live(o);
  const auto port = live.server->port();
  const std::string head = "POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n";
  using Clock = std::chrono::steady_clock;
  // Sends `step` bytes every 50 ms until the server answers or closes, or
  // 15 s pass: what it answered, and how long it took.
  auto sendAtPace = [&](size_t step) {
    int s = rawConnect(port);
    ::send(s, head.data(), head.size(), MSG_NOSIGNAL);
    const auto start = Clock::now();
    std::string got;
    size_t sent = 0;
    while (Clock::now() - start < std::chrono::seconds(15)) {
      if (step > 0 && sent < 100000) {
        const std::string part(std::min(step, 100000 - sent), 'p');
        if (::send(s, part.data(), part.size(), MSG_NOSIGNAL) <= 0) break;
        sent += part.size();
      }
      pollfd p{s, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        char buf[256];
        const ssize_t n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
    }
    ::close(s);
    return std::make_pair(got, Clock::now() - start);
  };
  for (size_t step : {size_t{0}, size_t{5}}) {
    const auto [got, took] = sendAtPace(step);
    EXPECT_EQ(got, "") << step << " bytes per step";
    EXPECT_LT(took, std::chrono::seconds(10)) << step << " bytes per step";
  }
  // 2000 bytes every 50 ms: forty times the floor.
  EXPECT_NE(sendAtPace(2000).first.find("\r\n\r\n100000"), std::string::npos);
}

// The cap is held by connections at work. Connections waiting for a request
// make room for new ones, taken first from the client address that holds the
// most of them once they have waited a moment (a connection just opened may
// have its request on the way): one client's idle connections never refuse
// another client, nor close its idle connection. One closed to make room is
// answered 503 first, as one refused at the cap.
TEST(HttpServer, IdleConnectionsMakeRoomForOthers) {
  ServerOptions o;
  o.maxConnections = 50;
  LiveServer live(o);
  const auto port = live.server->port();
  const std::string hello = "GET /hello?name=x HTTP/1.1\r\nHost: x\r\n\r\n";
  // 80 idle connections of one client: past the cap, its own make room.
  std::vector<int> idle;
  for (int i = 0; i < 80; ++i) idle.push_back(rawConnect(port));
  for (int i = 0; i < 200 && live.server->openConnections() != 50; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(live.server->openConnections(), 50u);
  std::this_thread::sleep_for(Rivals::kSettle * 2);
  // An idle connection of a second client, and once it has waited as well,
  // a third client's request: both answered.
  int other = rawConnect(port, "127.0.0.2");
  ASSERT_GE(other, 0);
  std::this_thread::sleep_for(Rivals::kSettle * 2);
  EXPECT_NE(rawExchange(port, hello, "127.0.0.3").find("hi x"), std::string::npos);
  ::send(other, hello.data(), hello.size(), MSG_NOSIGNAL);
  std::string answer(256, '\0');
  timeval tv{5, 0};
  ::setsockopt(other, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  answer.resize(std::max<ssize_t>(0, ::recv(other, answer.data(), answer.size(), 0)));
  EXPECT_NE(answer.find("hi x"), std::string::npos);
  ::close(other);
  // The first client's oldest ones were closed to make room, each told so
  // first: a request sent on one late still finds that answer, then the end.
  ::send(idle.front(), hello.data(), hello.size(), MSG_NOSIGNAL);
  ::setsockopt(idle.front(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string told;
  char buf[512];
  for (ssize_t n; (n = ::recv(idle.front(), buf, sizeof buf, 0)) > 0;) told.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(told.rfind("HTTP/1.1 503", 0), 0u) << told;
  EXPECT_NE(told.find("\r\n\r\nToo many connections"), std::string::npos) << told;
  for (int s : idle) ::close(s);
}

// A connection chosen to make room may have its request arrive in that very
// moment, and even read whole before it closes: it is told why all the
// same, so that no client that sent a request sees its connection end with
// no answer. Raced many times: clients far past the cap each open a
// connection and send their request a moment later, so that the young
// connections waiting on their clients make room for each other as their
// requests come.
TEST(HttpServer, AConnectionClosedToMakeRoomAsItsRequestComesIsAnswered) {
  ServerOptions o;
  o.maxConnections = 8;
  o.ioThreads = 2;
  LiveServer live(o);
  const auto port = live.server->port();
  const std::string hello = "GET /hello?name=x HTTP/1.1\r\nHost: x\r\n\r\n";
  std::atomic<int> made{0}, unanswered{0}, displaced{0};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  std::vector<std::thread> clients;
  for (int c = 0; c < 48; ++c)
    clients.emplace_back([&, c] {
      for (unsigned i = static_cast<unsigned>(c); std::chrono::steady_clock::now() < end; ++i) {
        test::RawClient client(port);
        if (!client.connected()) continue;
        std::this_thread::sleep_for(std::chrono::microseconds(50 * (i % 20)));
        client.send(hello);
        const int status = test::rawStatus(client.receiveToEnd(std::chrono::seconds(5)).bytes);
        ++made;
        if (status == 0) ++unanswered;
        if (status == 503) ++displaced;
      }
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(unanswered.load(), 0) << "of " << made << " requests (" << displaced << " answered 503)";
  EXPECT_GT(displaced.load(), 0) << "no connection was closed to make room";
}

// Requests that may wait on the database hold no more than their share of
// the handler threads, and queue past it without one: a route marked as
// doing no database work is answered at once while every place at the
// database is stuck, and a request queued behind them is refused by the
// places as soon as its wait since it arrived is over, not a wait later.
TEST(HttpServer, RoutesWithoutDatabaseWorkAnswerWhileTheDatabaseHoldsItsShare) {
  ServerOptions o;
  o.workerThreads = 6;
  o.promptWorkers = 2;  // 8 threads in all
  o.queueWaitMs = 700;
  LiveServer live(o);
  GateOptions places;
  places.places = 4;
  places.wait = std::chrono::milliseconds(700);
  places.followsRequests = true;
  Gate database(places, [](const Gate::Refusal&) { throw std::runtime_error("no place"); });
  live.app.get("/database", [&](Request&, Response& r) {
    try {
      Gate::Place place = database.enter();
      ++live.holding;
      live.held.wait(false);
      r.send("released");
    } catch (const std::runtime_error& e) {
      r.send(e.what(), 503);
    }
  });
  live.app.answersAtOnce("GET", "/hello");
  const auto port = live.server->port();
  struct Call {
    std::chrono::steady_clock::duration took;
    test::HttpResult result;
  };
  std::vector<Call> calls(10);
  std::vector<std::thread> clients;
  for (auto& c : calls)
    clients.emplace_back([&c, port] {
      const auto t0 = std::chrono::steady_clock::now();
      c.result = test::httpCall(port, "GET", "/database");
      c.took = std::chrono::steady_clock::now() - t0;
    });
  for (int i = 0; i < 500 && live.holding < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(live.holding, 4);
  for (int i = 0; i < 20; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(test::httpCall(port, "GET", "/hello?name=x").body, "hi x");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  live.held = true;
  live.held.notify_all();
  for (auto& t : clients) t.join();
  int released = 0, refused = 0;
  for (const auto& c : calls) {
    if (c.result.body == "released") {
      ++released;
    } else {
      ++refused;
      EXPECT_EQ(c.result.status, 503) << c.result.body;
      EXPECT_LT(c.took, std::chrono::milliseconds(700 + 600)) << "refused a wait after its own";
    }
  }
  EXPECT_EQ(released, 4);
  EXPECT_EQ(refused, 6);
}

TEST(HttpServer, ConnectionsAtWorkHoldTheCap) {
  ServerOptions o;
  o.maxConnections = 20;
  LiveServer live(o);
  const auto port = live.server->port();
  std::vector<std::thread> busy;
  std::vector<std::string> answers(20);
  for (size_t i = 0; i < answers.size(); ++i)
    busy.emplace_back([&, i] { answers[i] = test::httpCall(port, "GET", "/held").body; });
  for (int i = 0; i < 1000 && live.holding < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(live.holding, 20);
  // Refused unread, its body still coming: the answer, then an orderly end.
  test::RawClient late(port, "127.0.0.2");
  late.send("POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: 300000\r\n\r\n" + std::string(300000, 'x'));
  const test::RawClient::Received refused = late.receiveToEnd(std::chrono::seconds(5));
  EXPECT_EQ(refused.bytes.rfind("HTTP/1.1 503", 0), 0u) << refused.bytes.substr(0, 200);
  EXPECT_NE(refused.bytes.find("Too many connections"), std::string::npos);
  EXPECT_EQ(refused.end, test::RawClient::End::orderly);
  // The rest of its body is still read and dropped: no reset meets it.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(late.send(std::string(100000, 'x'))) << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  live.held = true;
  live.held.notify_all();
  for (auto& t : busy) t.join();
  for (const auto& a : answers) EXPECT_EQ(a, "released");
  for (int i = 0; i < 200 && live.server->openConnections() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(test::httpCall(port, "GET", "/hello?name=again").body, "hi again");
}

namespace {
// Takes every free descriptor of this process, as a database or outbound
// calls past their reserve might.
struct DescriptorHog {
  std::vector<int> fds;
  DescriptorHog() {
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fds.push_back(fd);
  }
  ~DescriptorHog() { giveBack(fds.size()); }
  void giveBack(size_t n) {
    for (; n > 0 && !fds.empty(); --n) {
      ::close(fds.back());
      fds.pop_back();
    }
  }
};

std::chrono::milliseconds cpuTime() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return std::chrono::milliseconds((u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000 +
                                   (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000);
}
}  // namespace

// Descriptors may run out before the listener counts them (its loops' own,
// or the listening socket, while other threads open theirs): the start
// fails for want of room, naming the limit, as when it counts too few.
TEST(HttpServer, DescriptorsRunningOutAtStartAreNoRoomForAConnection) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  App app;
  ServerOptions o;
  o.host = "127.0.0.1";
  o.port = 0;
  o.ioThreads = 2;
  // From none to a few past what two loops and the listening socket take.
  for (size_t spare = 0; spare <= 12; ++spare) {
    SCOPED_TRACE(spare);
    rlimit tight = saved;
    tight.rlim_cur = openDescriptors() + spare;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::string other;
    size_t limit = 0, needed = 0;
    {
      HttpServer server(app, o);
      try {
        server.start();
        other = "started";
      } catch (const NoConnectionRoom& e) {
        limit = e.fileLimit;
        needed = e.needed;
      } catch (const std::exception& e) {
        other = e.what();
      }
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(other, "");
    EXPECT_EQ(limit, static_cast<size_t>(tight.rlim_cur));
    EXPECT_GT(needed, limit);
  }
}

// The process runs out of descriptors with its sockets within their room.
// The listener does not retry a failing accept at once (it would spin a
// core for as long as that lasts): it waits, and makes room by closing a
// connection waiting on its client, as at the cap.
TEST(HttpServer, OutOfDescriptorsTheListenerWaitsAndMakesRoom) {
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, 1024);  // quicker to fill
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  LiveServer live;
  const auto port = live.server->port();
  const std::string hello = "GET /hello?name=late HTTP/1.1\r\nHost: x\r\n\r\n";
  auto answerOf = [](test::RawClient& c) { return c.receive(std::chrono::seconds(5), "hi late"); };

  // Nothing to close: the connection waits in the kernel's queue, and the
  // listener spends next to no time on it.
  // The client's own socket takes the one descriptor given back.
  std::optional<DescriptorHog> hog;
  hog.emplace();
  hog->giveBack(1);
  test::RawClient late(port, "127.0.0.2");
  ASSERT_TRUE(late.send(hello));
  const auto before = cpuTime();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(cpuTime() - before, std::chrono::milliseconds(300));
  EXPECT_TRUE(late.quiet());
  // A descriptor comes free: the connection is taken and answered.
  hog->giveBack(1);
  EXPECT_NE(answerOf(late).find("hi late"), std::string::npos);
  hog.reset();

  // Connections waiting on their client are closed to make room, the
  // oldest first.
  std::vector<std::unique_ptr<test::RawClient>> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<test::RawClient>(port));
  for (int i = 0; i < 200 && live.server->openConnections() < 20; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(live.server->openConnections(), 20u);
  hog.emplace();
  hog->giveBack(1);
  test::RawClient later(port, "127.0.0.3");
  ASSERT_TRUE(later.send(hello));
  EXPECT_NE(answerOf(later).find("hi late"), std::string::npos);
  EXPECT_TRUE(idle.front()->closedByServer(std::chrono::seconds(5)));
  EXPECT_FALSE(idle.back()->closedByServer(std::chrono::milliseconds(0)));
}

namespace {
// The database side of the budget, as the database connections would be
// with `idle` descriptors in idle attachments: each reclaimed one is closed
// a moment later on a thread of its own, and told.
struct IdleDatabase {
  std::shared_ptr<ov::DescriptorBudget> budget;
  std::mutex mutex;
  std::condition_variable work;
  size_t idle;
  size_t closing = 0;
  std::atomic<size_t> asked{0};  // how many asks came
  bool done = false;
  std::thread closer;

  IdleDatabase(std::shared_ptr<ov::DescriptorBudget> b, size_t idleFiles) : budget(std::move(b)), idle(idleFiles) {
    budget->setReclaim([this](size_t n) {
      std::lock_guard lock(mutex);
      ++asked;
      while (closing < n && idle >= 2) {
        idle -= 2;
        closing += 2;
      }
      work.notify_all();
      return closing > 0;
    });
    closer = std::thread([this] {
      std::unique_lock lock(mutex);
      for (;;) {
        work.wait(lock, [&] { return closing > 0 || done; });
        if (closing == 0) return;
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        budget->giveDatabase(2);
        lock.lock();
        closing -= 2;
        lock.unlock();
        budget->reclaimed();
        lock.lock();
      }
    });
  }
  ~IdleDatabase() {
    budget->setReclaim(nullptr);
    {
      std::lock_guard lock(mutex);
      done = true;
      work.notify_all();
    }
    closer.join();
  }
};
}  // namespace

// Client sockets short of room while the database connections hold idle
// attachments beyond their floor: those are closed for the clients before
// any client is refused or any waiting connection is closed to make room,
// and the database connections keep their floor.
TEST(HttpServer, IdleDatabaseAttachmentsGoBeforeAnyClientIsRefused) {
  // Room for a hundred sockets or so under the open-file limit, so that the
  // cap is the descriptors' and not the connections wanted.
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  const rlimit saved = files;
  ServerOptions o;
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, openDescriptors() + o.descriptorReserve + 100);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  std::optional<LiveServer> live;
  live.emplace(o);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  const auto port = live->server->port();
  const auto budget = live->server->descriptors();
  // The database connections hold all they may, idle beyond their floor:
  // the sockets are down to their own floor.
  ASSERT_TRUE(budget->takeDatabase(budget->total() - budget->socketFloor(), true));
  const size_t beyondFloor = budget->database() - budget->databaseFloor();
  IdleDatabase database(budget, beyondFloor);
  const size_t cap = connectionsIn(budget->socketRoom(), o.maxConnections);
  const size_t requests = cap + 10;
  ASSERT_LE(socketsFor(requests), budget->socketRoom() + beyondFloor);

  // A client's connection waiting on it, old enough to make room.
  test::RawClient waiting(port, "127.0.0.2");
  std::this_thread::sleep_for(Rivals::kSettle * 2);
  // Then requests at work at once, past the cap that the idle attachments
  // leave.
  std::vector<std::string> answers(requests);
  std::vector<std::thread> clients;
  for (size_t i = 0; i < answers.size(); ++i)
    clients.emplace_back([&, i] { answers[i] = test::httpCall(port, "GET", "/held").body; });
  for (int i = 0; i < 1000 && live->holding < static_cast<int>(requests); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(live->holding, static_cast<int>(requests));
  EXPECT_FALSE(waiting.closedByServer(std::chrono::milliseconds(0)));
  EXPECT_GT(database.asked, 0u);
  EXPECT_GE(budget->database(), budget->databaseFloor());
  live->held = true;
  live->held.notify_all();
  for (auto& t : clients) t.join();
  for (const auto& a : answers) EXPECT_EQ(a, "released");
  live.reset();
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
