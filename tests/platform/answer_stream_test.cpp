#include "platform/web/answer_stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/web/app.h"
#include "platform/web/http_server.h"
#include "platform/web/middlewares.h"
#include "platform/web/zlib_codec.h"
#include "tests/support/raw_client.h"
#include "tests/support/test_helpers.h"

using namespace ov;
using namespace ov::web;
using namespace std::chrono_literals;

namespace {

// The answer's text: numbered lines, cut to `bytes`.
std::string expectedText(size_t bytes) {
  std::string out;
  out.reserve(bytes + 16);
  char line[32];
  for (size_t i = 0; out.size() < bytes; ++i) out.append(line, static_cast<size_t>(std::snprintf(line, sizeof line, "line %08zu\n", i)));
  out.resize(bytes);
  return out;
}

// A server whose "/stream?bytes=N" writes N bytes through an AnswerStream, a
// line at a time, and tells how its handler ended.
struct StreamingServer {
  App app;
  std::unique_ptr<HttpServer> server;
  std::mutex mutex;
  std::vector<std::string> outcomes;  // "whole", "cut", "refused", in the order handlers ended

  explicit StreamingServer(ServerOptions o = {}) {
    app.use(compressionMiddleware(1024));
    app.get("/hello", [](Request&, Response& r) { r.send("hi"); });
    app.get("/stream", [this](Request& q, Response& r) {
      const size_t bytes = std::stoul(q.query.get("bytes"));
      r.setContentType("text/plain; charset=UTF-8");
      r.headers.set("X-Answer", "streamed");
      std::string outcome;
      try {
        AnswerStream s(q, r);
        char line[32];
        for (size_t at = 0, i = 0; at < bytes; at += 14, ++i) {
          std::snprintf(line, sizeof line, "line %08zu\n", i);
          s.text().append(line, std::min<size_t>(14, bytes - at));
          s.flush();
        }
        s.finish();
        outcome = "whole";
      } catch (const AnswerCut&) {
        outcome = "cut";
      } catch (const AnswerBudgetExhausted&) {
        r.send("over budget", 503);
        outcome = "refused";
      }
      std::lock_guard lock(mutex);
      outcomes.push_back(outcome);
    });
    o.host = "127.0.0.1";
    o.port = 0;
    server = std::make_unique<HttpServer>(app, o);
    server->start();
  }
  std::vector<std::string> ended() {
    std::lock_guard lock(mutex);
    return outcomes;
  }
  bool endedCount(size_t n) {
    return test::eventually([&] { return ended().size() >= n; }, 20s);
  }
};

using test::parseAnswer;
using Parsed = test::RawAnswer;

std::string request(size_t bytes, const char* version = "1.1", const std::string& extra = "") {
  return "GET /stream?bytes=" + std::to_string(bytes) + " HTTP/" + version + "\r\nHost: x\r\n" + extra + "\r\n";
}

std::string decoded(const Parsed& p) {
  const std::string coding = p.header("Content-Encoding");
  if (coding.empty()) return p.body;
  return zDecompress(p.body, coding == "gzip" ? ZFormat::Gzip : ZFormat::Deflate, 1u << 30);
}

}  // namespace

TEST(ZDeflater, PiecesGiveWhatTheWholeGives) {
  const std::string text = expectedText(3 << 20);
  for (const ZFormat format : {ZFormat::Gzip, ZFormat::Deflate}) {
    for (const size_t piece : {size_t{1}, size_t{777}, size_t{65536}, text.size()}) {
      ZDeflater deflater(format);
      std::string packed;
      for (size_t at = 0; at < text.size() && (piece > 1 || at < 4096); at += piece)
        deflater.push(std::string_view(text).substr(at, piece), packed);
      const std::string sent = piece > 1 ? text : text.substr(0, 4096);
      deflater.finish(packed);
      EXPECT_EQ(zDecompress(packed, format, 1u << 30), sent) << piece;
    }
  }
}

// Below its threshold an answer is an ordinary one (a length, compressed by
// the middleware); above it, to an HTTP/1.1 client, it goes in chunks,
// compressed as it goes when the client accepts it; an HTTP/1.0 client gets
// it whole with its length. The text is the same whichever way.
TEST(AnswerStream, SmallAnswersStayWholeLargeOnesGoInChunksToClientsThatTakeThem) {
  StreamingServer live;
  const struct Case {
    size_t bytes;
    const char* version;
    const char* accept;
    bool chunked;
    const char* coding;
  } cases[] = {
      {100 << 10, "1.1", "", false, ""},
      {100 << 10, "1.1", "gzip", false, "gzip"},
      {5 << 20, "1.1", "", true, ""},
      {5 << 20, "1.1", "gzip, deflate", true, "gzip"},
      {5 << 20, "1.1", "deflate", true, "deflate"},
      {5 << 20, "1.0", "", false, ""},
      {5 << 20, "1.0", "gzip", false, "gzip"},
      {AnswerStream::kStreamAfter, "1.1", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " HTTP/" + c.version + " " + c.accept);
    test::RawClient client(live.server->port());
    client.send(request(c.bytes, c.version, *c.accept ? std::string("Accept-Encoding: ") + c.accept + "\r\n" : ""));
    const auto got = client.receiveToEnd(20s);
    EXPECT_EQ(got.end, test::RawClient::End::orderly);
    const Parsed p = parseAnswer(got.bytes);
    ASSERT_TRUE(p.whole);
    EXPECT_EQ(p.status, 200);
    EXPECT_EQ(p.header("X-Answer"), "streamed");
    EXPECT_EQ(p.header("Connection"), "close");
    EXPECT_EQ(p.header("Transfer-Encoding") == "chunked", c.chunked);
    EXPECT_EQ(p.header("Content-Length").empty(), c.chunked);
    EXPECT_EQ(p.header("Content-Encoding"), c.coding);
    EXPECT_EQ(decoded(p), expectedText(c.bytes));
  }
}

// The handler writes its whole answer whatever the client reads: what the
// socket does not take waits for it, and the only worker is free at once.
TEST(AnswerStream, AClientThatReadsNothingYetHoldsNoHandler) {
  ServerOptions o;
  o.workerThreads = 1;
  StreamingServer live(o);
  test::RawClient slow(live.server->port());
  slow.send(request(32 << 20));
  ASSERT_TRUE(live.endedCount(1));
  EXPECT_EQ(live.ended()[0], "whole");
  test::RawClient other(live.server->port());
  other.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(test::rawBody(other.receiveToEnd(5s).bytes), "hi");
  const Parsed p = parseAnswer(slow.receiveToEnd(20s).bytes);
  ASSERT_TRUE(p.whole);
  EXPECT_EQ(p.body, expectedText(32 << 20));
}

// What waits for slow clients shares one budget. An answer alone may hold
// more; once another needs room, the one holding more than it would (its
// client reads nothing) is cut, though its handler was long done, and the
// other goes on, whole. An answer to an HTTP/1.0 client, held whole before
// it starts, makes its room the same way. The terminal names each cut
// answer by its connection.
TEST(AnswerStream, PastTheBudgetTheAnswerHoldingTheMostGivesWay) {
  ServerOptions o;
  o.answerBudget = size_t{8} << 20;
  std::mutex noticesMutex;
  std::vector<std::string> notices;
  o.notice = [&](Notice why, const std::string& text) {
    std::lock_guard lock(noticesMutex);
    EXPECT_EQ(why, Notice::answerBudget) << text;
    notices.push_back(text);
  };
  StreamingServer live(o);
  const auto cutLine = [](const test::RawClient& c) {
    return "Resposta interrompida: GET /stream (127.0.0.1:" + std::to_string(c.localPort()) + "): o cliente não leu";
  };
  test::RawClient first(live.server->port());
  first.send(request(24 << 20));
  ASSERT_TRUE(live.endedCount(1));
  EXPECT_EQ(live.ended()[0], "whole");

  test::RawClient second(live.server->port());
  second.send(request(24 << 20));
  ASSERT_TRUE(live.endedCount(2));
  EXPECT_EQ(live.ended()[1], "whole");
  const Parsed cut = parseAnswer(first.receiveToEnd(10s).bytes);
  EXPECT_EQ(cut.status, 200);
  EXPECT_FALSE(cut.whole);
  ASSERT_TRUE(test::eventually([&] {
    std::lock_guard lock(noticesMutex);
    return notices.size() >= 1;
  }));
  {
    std::lock_guard lock(noticesMutex);
    EXPECT_EQ(notices[0].rfind(cutLine(first), 0), 0u) << notices[0];
  }

  test::RawClient old(live.server->port());
  old.send(request(24 << 20, "1.0"));
  ASSERT_TRUE(live.endedCount(3));
  EXPECT_EQ(live.ended()[2], "whole");
  const Parsed made = parseAnswer(old.receiveToEnd(20s).bytes);
  ASSERT_TRUE(made.whole);
  EXPECT_EQ(made.body, expectedText(24 << 20));
  EXPECT_FALSE(parseAnswer(second.receiveToEnd(10s).bytes).whole);
  ASSERT_TRUE(test::eventually([&] {
    std::lock_guard lock(noticesMutex);
    return notices.size() >= 2;
  }));
  {
    std::lock_guard lock(noticesMutex);
    EXPECT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1].rfind(cutLine(second), 0), 0u) << notices[1];
  }

  // Its bytes read, the budget is free again.
  test::RawClient after(live.server->port());
  after.send(request(24 << 20, "1.0"));
  const Parsed again = parseAnswer(after.receiveToEnd(20s).bytes);
  ASSERT_TRUE(again.whole);
  EXPECT_EQ(again.body.size(), size_t{24} << 20);
}

// A client that goes away stops its answer at the next piece.
TEST(AnswerStream, AClientThatLeavesEndsItsAnswer) {
  StreamingServer live;
  {
    test::RawClient leaving(live.server->port());
    leaving.send(request(size_t{512} << 20));
    EXPECT_NE(leaving.receive(10s, "\r\n\r\n").find("chunked"), std::string::npos);
  }
  ASSERT_TRUE(live.endedCount(1));
  EXPECT_EQ(live.ended()[0], "cut");
}

// Past its grace an answer must keep moving: a client that reads nothing
// loses its connection, and the terminal says which answer and why; one
// that reads keeps it to the end.
TEST(AnswerStream, AnAnswerNobodyReadsEndsItsConnection) {
  ServerOptions o;
  o.readTimeoutMs = 300;
  o.answerMinRate = 1 << 20;
  std::mutex noticesMutex;
  std::vector<std::pair<Notice, std::string>> notices;
  o.notice = [&](Notice why, const std::string& text) {
    std::lock_guard lock(noticesMutex);
    notices.emplace_back(why, text);
  };
  StreamingServer live(o);
  test::RawClient idle(live.server->port());
  idle.send(request(32 << 20));
  ASSERT_TRUE(live.endedCount(1));
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(parseAnswer(idle.receiveToEnd(10s).bytes).whole);
  {
    std::lock_guard lock(noticesMutex);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, Notice::writeDeadline);
    const std::string expected = "Resposta interrompida: GET /stream (127.0.0.1:" + std::to_string(idle.localPort()) +
                                 "): o cliente não leu ";
    EXPECT_EQ(notices[0].second.rfind(expected, 0), 0u) << notices[0].second;
    EXPECT_NE(notices[0].second.find("no prazo de escrita (0.3 s, mais 1 s a cada 1024 KB lidos): leu "),
              std::string::npos)
        << notices[0].second;
  }

  // The same floor with a grace that a busy machine's scheduler does not
  // outlast: a reader held off the processor for 0.3 s is no slow reader.
  o.readTimeoutMs = 3000;
  StreamingServer reading(o);
  test::RawClient reader(reading.server->port());
  reader.send(request(32 << 20));
  const Parsed p = parseAnswer(reader.receiveToEnd(20s).bytes);
  ASSERT_TRUE(p.whole);
  EXPECT_EQ(p.body.size(), size_t{32} << 20);
  std::lock_guard lock(noticesMutex);
  EXPECT_EQ(notices.size(), 1u) << "an answer read to its end is not late";
}
