// The listener against the real server process, as careful and as hostile
// HTTP clients meet it: the same bytes get the same answer however they are
// split, every answer reaches its client before an orderly end of the
// connection, framing follows the HTTP rules, and an open-file limit with no
// room for a connection stops the server with a reason.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/http_call.h"
#include "tests/support/raw_client.h"
#include "tests/support/server_process.h"

using namespace ov::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace listener_e2e {

const std::string kRequestLine = "GET /checkStatus HTTP/1.1\r\n";

// A request to /checkStatus whose head (request line to the empty line that
// ends it) is `size` bytes long.
std::string headOfSize(size_t size) {
  const std::string start = kRequestLine + "Host: x\r\nX-Fill: ";
  return start + std::string(size - start.size() - 4, 'a') + "\r\n\r\n";
}

std::string notice(const std::string& version, const std::string& fields, const std::string& body) {
  return "POST /notifyUpdate " + version + "\r\nHost: x\r\nContent-Type: application/json\r\n" + fields + "\r\n" +
         body;
}

class ListenerE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new ServerProcess();
    server->start();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void TearDown() override {
    ASSERT_TRUE(server->alive()) << server->output();
    EXPECT_EQ(server->call("GET", "/checkStatus").status, 200);
  }
  static inline ServerProcess* server = nullptr;
};

// Each request in one write, then split once at every byte of its request
// line, the second piece sent once the server has read the first: the same
// status each time, and at once. (A bare LF split inside the request line
// used to get no answer for 10 s; a head just past 64 KB got 200 in one
// write and 431 split.)
TEST_F(ListenerE2e, TheSameBytesGetTheSameAnswerHoweverSplit) {
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  };
  const Case cases[] = {
      {"a plain request", kRequestLine + "Host: x\r\n\r\n", 200},
      {"lines ending in a bare LF", "GET /checkStatus HTTP/1.1\nHost: x\n\n", 400},
      {"a head of 64 KB", headOfSize(65536), 200},
      {"a head one byte past 64 KB", headOfSize(65537), 431},
      {"a head 44 bytes past 64 KB", headOfSize(65580), 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t lineEnd = c.bytes.find('\n') + 1;
    for (size_t cut = 0; cut <= lineEnd; ++cut) {
      RawClient client(server->port());
      ASSERT_TRUE(client.connected());
      if (cut > 0) {
        ASSERT_TRUE(client.send(c.bytes.substr(0, cut)));
        std::this_thread::sleep_for(20ms);
      }
      const auto sent = Clock::now();
      client.send(c.bytes.substr(cut));
      const RawClient::Received answer = client.receiveToEnd(5s);
      const auto took = Clock::now() - sent;
      EXPECT_EQ(rawStatus(answer.bytes), c.status) << "split at " << cut << ": " << answer.bytes.substr(0, 100);
      EXPECT_LT(took, 2s) << "split at " << cut;
    }
  }
}

// Answered while request bytes are still unread or on their way: the answer
// is followed by the server's FIN, and what the client still sends is read
// and dropped, never left to turn the close into a reset that may erase
// the answer before the client reads it.
TEST_F(ListenerE2e, AnswersEndInAnOrderlyClose) {
  const std::string chunk(65536, 'z');
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  };
  const Case cases[] = {
      {"200 KB of headers", kRequestLine + "Host: x\r\nX-Fill: " + std::string(200000, 'a') + "\r\n\r\n", 431},
      {"two requests at once, the second past the first read",
       kRequestLine + "Host: x\r\n\r\n" + headOfSize(16000), 200},
      {"a request line that is not HTTP, more bytes after", "NOT HTTP AT ALL\r\n\r\n" + chunk, 400},
      {"a final coding other than chunked, body bytes after",
       kRequestLine + "Host: x\r\nTransfer-Encoding: identity\r\n\r\n" + chunk, 400},
      {"a coding the server does not apply",
       notice("HTTP/1.1", "Transfer-Encoding: gzip, chunked\r\n", "10000\r\n" + chunk + "\r\n0\r\n\r\n"), 501},
      {"a body past the limit, on its way",
       notice("HTTP/1.1", "Content-Length: 17000000\r\n", chunk + chunk + chunk), 413},
  };
  for (const auto& c : cases) {
    RawClient client(server->port());
    ASSERT_TRUE(client.connected()) << c.name;
    client.send(c.bytes);  // may be refused part way through: the answer tells
    const RawClient::Received answer = client.receiveToEnd(5s);
    EXPECT_EQ(rawStatus(answer.bytes), c.status) << c.name << ": " << answer.bytes.substr(0, 100);
    EXPECT_EQ(answer.end, RawClient::End::orderly) << c.name;
  }
}

// Transfer codings and expectations as HTTP/1.1 has them: a body is read
// only where chunked is the final and only coding; an HTTP/1.0 client, which
// knows no interim answers, is never sent one.
TEST_F(ListenerE2e, FramingFollowsTheHttpRules) {
  const std::string body = R"({"updateTime":"x"})";
  char size[16];
  std::snprintf(size, sizeof size, "%zx", body.size());
  const std::string chunked = std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  };
  const Case cases[] = {
      {"chunked", notice("HTTP/1.1", "Transfer-Encoding: chunked\r\n", chunked), 200},
      {"identity, on a route without a body",
       kRequestLine + "Host: x\r\nTransfer-Encoding: identity\r\n\r\n" + body, 400},
      {"chunked, then identity", notice("HTTP/1.1", "Transfer-Encoding: chunked, identity\r\n", chunked), 400},
      {"chunked twice", notice("HTTP/1.1", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", chunked),
       400},
      {"gzip, then chunked", notice("HTTP/1.1", "Transfer-Encoding: gzip, chunked\r\n", chunked), 501},
      {"chunked in HTTP/1.0", notice("HTTP/1.0", "Transfer-Encoding: chunked\r\n", chunked), 400},
      {"a length and chunked", notice("HTTP/1.1", length + "Transfer-Encoding: chunked\r\n", chunked), 400},
  };
  for (const auto& c : cases) {
    RawClient client(server->port());
    ASSERT_TRUE(client.send(c.bytes)) << c.name;
    const std::string answer = client.receive(5s);
    EXPECT_EQ(rawStatus(answer), c.status) << c.name << ": " << answer.substr(0, 100);
  }

  // Told to go on in HTTP/1.1 only.
  for (const std::string version : {"HTTP/1.1", "HTTP/1.0"}) {
    RawClient client(server->port());
    ASSERT_TRUE(client.send(notice(version, length + "Expect: 100-continue\r\n", "")));
    const std::string interim = client.receive(500ms, "\r\n\r\n");
    if (version == "HTTP/1.1")
      EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    else
      EXPECT_EQ(interim, "") << "no interim answer to " << version;
    ASSERT_TRUE(client.send(body));
    const std::string answer = client.receive(5s);
    EXPECT_EQ(rawStatus(answer), 200) << version << ": " << answer.substr(0, 100);
  }
}

// No descriptor left for a client socket beside what the process holds open
// and keeps for its database, logs and outbound calls: the server says so,
// naming the limit and how to raise it, and ends with a failure status
// rather than listen without ever accepting.
TEST(ListenerOpenFilesE2e, NoRoomForAConnectionEndsTheStartWithItsReason) {
  const std::string prlimit = "/usr/bin/prlimit";
  ASSERT_EQ(::access(prlimit.c_str(), X_OK), 0) << "prlimit (util-linux) is needed";
  ServerProcessOptions options;
  options.launcher = {prlimit, "--nofile=32:32", "--"};
  ServerProcess server(options);
  server.launch();
  const auto status = server.waitForExit(30s);
  ASSERT_TRUE(status.has_value()) << "still running: " << server.output();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << *status;
  const std::string out = server.output();
  EXPECT_NE(out.find("O limite de arquivos abertos do processo (32) não deixa lugar para conexões"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("aumente-o (LimitNOFILE no serviço, ulimit -n no terminal)"), std::string::npos) << out;
  EXPECT_EQ(out.find("Server rodando na porta"), std::string::npos) << out;
}

// What a server under too low a limit says it needs: 0 when it says nothing.
size_t neededIn(const std::string& out) {
  const std::string words = "são necessários mais de ";
  const auto at = out.find(words);
  return at == std::string::npos ? 0 : std::stoul(out.substr(at + words.size()));
}

// At the smallest limits the server starts under, a socket is left beyond
// the connections: one client's idle connections give way to another client
// at once. (With as many sockets as connections, accepting stopped once the
// idle ones held them all, and the other client waited for their 10 s
// header time-out.)
TEST(ListenerOpenFilesE2e, AtASmallLimitIdleConnectionsOfOneClientGiveWayToAnother) {
  const std::string prlimit = "/usr/bin/prlimit";
  ASSERT_EQ(::access(prlimit.c_str(), X_OK), 0) << "prlimit (util-linux) is needed";
  // What the server needs beside its connections depends on the descriptors
  // it holds at start (about 160 in all): it says so under a limit too low.
  size_t needed = 0;
  {
    ServerProcessOptions tooLow;
    tooLow.launcher = {prlimit, "--nofile=32:32", "--"};
    ServerProcess probe(tooLow);
    probe.launch();
    const auto status = probe.waitForExit(30s);
    ASSERT_TRUE(status.has_value());
    needed = neededIn(probe.output());
    ASSERT_GT(needed, 0u) << "wait status " << *status << ": " << probe.output();
  }
  // A few more, as descriptors open at start vary: room for a few
  // connections, where an eighth of the sockets is none. Should a start hold
  // more than that at its own count (a busy machine's timing), it says so
  // too, and starts again with what it said.
  std::unique_ptr<ServerProcess> started;
  for (int tries = 1; !started; ++tries) {
    ServerProcessOptions options;
    options.launcher = {prlimit, "--nofile=" + std::to_string(needed + 3) + ":" + std::to_string(needed + 3), "--"};
    auto attempt = std::make_unique<ServerProcess>(options);
    try {
      attempt->start();
      started = std::move(attempt);
    } catch (const std::exception& e) {
      const size_t more = neededIn(e.what());
      ASSERT_TRUE(more > needed && tries < 3) << e.what();
      needed = more;
    }
  }
  ServerProcess& server = *started;
  // The start-up line goes out through the log thread, maybe after the port opens.
  const std::string capLine = "Conexões simultâneas limitadas a ";
  for (const auto t0 = Clock::now(); server.output().find(capLine) == std::string::npos && Clock::now() - t0 < 10s;)
    std::this_thread::sleep_for(50ms);
  EXPECT_NE(server.output().find(capLine), std::string::npos) << server.output();

  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(std::make_unique<RawClient>(server.port(), "127.0.0.1"));
    ASSERT_TRUE(idle.back()->connected());
  }
  std::this_thread::sleep_for(300ms);  // settled: older than a request on its way
  const auto sent = Clock::now();
  const HttpResult r = httpCall(server.port(), "GET", "/checkStatus", {}, {}, "127.0.0.1", "127.0.0.2");
  EXPECT_EQ(r.status, 200);
  EXPECT_LT(Clock::now() - sent, 2s);
}

}  // namespace listener_e2e
