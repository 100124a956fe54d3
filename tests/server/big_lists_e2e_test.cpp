// Lists of large tables (those whose rows other statements complete among
// them), against the real server and a real Firebird server: an answer goes
// out as its rows are read, so a list holds about what its client has not
// read yet, never the whole list several times over; the answers held whole
// (HTTP/1.0 clients) share one budget; a slow reader holds no database
// place; and a failure once the answer has started cuts it, never ending it
// as if it were whole.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/web/zlib_codec.h"
#include "tests/support/http_call.h"
#include "tests/support/list_rows.h"
#include "tests/support/raw_client.h"
#include "tests/support/server_with_database.h"
#include "tests/support/stalling_relay.h"
#include "tests/support/test_helpers.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kList = "/api/v2/ombrial/vorla/kov_prefeitura/";
const std::string kDetalhe = "/api/v2/ombrial/vorla/kov_out_lanc/detalhe";
const std::string kImoveis = "/api/v2/ombrial/vorla/geo/imovel";
constexpr int64_t MB = 1024 * 1024;

// The largest resident memory of a process while `work` runs, sampled.
template <class Work>
int64_t peakWhile(const test::ServerProcess& process, Work&& work) {
  std::atomic<bool> done{false};
  std::atomic<int64_t> peak{process.memoryFigure("VmRSS")};
  std::thread sampler([&] {
    while (!done.load()) {
      peak = std::max(peak.load(), process.memoryFigure("VmRSS"));
      std::this_thread::sleep_for(5ms);
    }
  });
  work();
  done = true;
  sampler.join();
  return std::max(peak.load(), process.memoryFigure("VmRSS"));
}

using test::RawAnswer;
using test::rowsOf;

std::string listRequest(const std::string& token, const char* version, const std::string& target = kList) {
  return "GET " + target + " HTTP/" + version + "\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n\r\n";
}

// How the terminal begins the line of an answer cut to make room, naming
// its connection by the client's port.
std::string cutLineOf(uint16_t clientPort, const std::string& path = kList) {
  return "Resposta interrompida: GET " + path + " (127.0.0.1:" + std::to_string(clientPort) + "): o cliente não leu";
}

// An answer as its client read it, and the port it read it on.
struct ReadAnswer {
  uint16_t clientPort = 0;
  RawAnswer answer;
};

class BigListsE2e : public ::testing::Test {
 protected:
  // A server over `rows` municipalities, signed in; false without a test
  // Firebird server.
  bool start(int rows, std::map<std::string, std::string> settings = {}, const char* prefix = "big",
             std::map<std::string, std::string> options = {}) {
    return startWith([&] { server->fillMunicipalities(rows); }, kList + "?preCodigo=1", std::move(settings), prefix,
                     std::move(options));
  }
  // The same over the rows `fill` makes, with a pooled connection and the
  // statements of a list of a row (`warm`), as on a server in use.
  bool startWith(const std::function<void()>& fill, const std::string& warm,
                 std::map<std::string, std::string> settings = {}, const char* prefix = "big",
                 std::map<std::string, std::string> options = {}) {
    test::ServerWithDatabaseOptions o{prefix, "HASH-BIG"};
    o.settings = std::move(settings);
    o.options = std::move(options);
    if (relay) {
      o.firebird = test::testServer();
      o.firebird->port = relay->port();
    }
    server = std::make_unique<test::ServerWithDatabase>(o);
    if (!server->createDatabase()) return false;
    fill();
    server->startServer();
    EXPECT_FALSE(server->token.empty()) << server->auth.body << server->process->output();
    const auto warmed = server->call("GET", warm);
    EXPECT_EQ(warmed.status, 200) << warmed.body;
    EXPECT_EQ(rowsOf(warmed.body), 1u) << warmed.body;
    return true;
  }
  uint16_t port() const { return server->process->port(); }
  // The terminal has the line once (its log thread may write it a moment
  // after the client saw its connection end).
  bool saysOnce(const std::string& line) const {
    test::eventually([&] { return server->process->output().find(line) != std::string::npos; }, 10s);
    return test::countOf(server->process->output(), line) == 1;
  }
  // Lists of `rows` rows at `path` asked at once and read only once all
  // were made: each is whole, answered 503 with Retry-After before any
  // byte (no room in the budget, or no turn in time), or cut to make room
  // for another (it held more of what nobody read), and then named in the
  // terminal by its connection; never a failure of another kind. The whole
  // ones; `seen` gets every status.
  int wholeRefusedOrCut(const std::vector<ReadAnswer>& answers, size_t rows, const std::string& path,
                        std::string& seen) const {
    int whole = 0;
    for (const ReadAnswer& r : answers) {
      const RawAnswer& a = r.answer;
      seen += " " + std::to_string(a.status) + (a.whole ? "" : " cut");
      if (a.status == 200 && !a.whole) {
        EXPECT_TRUE(saysOnce(cutLineOf(r.clientPort, path)))
            << "no line names the cut answer of port " << r.clientPort << "\n" << server->process->output();
        continue;
      }
      EXPECT_TRUE(a.whole) << a.status;
      if (a.status == 200) {
        EXPECT_EQ(rowsOf(a.body), rows);
        ++whole;
      } else {
        EXPECT_EQ(a.status, 503) << a.body;
        EXPECT_EQ(a.header("Retry-After"), "5") << a.body;
      }
    }
    return whole;
  }

  // A list alone over HTTP/1.1, with the server's resident memory before
  // it and at most while it went.
  struct Alone {
    test::HttpResult answer;
    int64_t before = 0;
    int64_t peak = 0;
  };
  Alone listAlone(const std::string& target) {
    Alone a;
    a.before = server->process->memoryFigure("VmRSS");
    a.peak = peakWhile(*server->process, [&] { a.answer = server->call("GET", target); });
    return a;
  }
  // What a list alone may hold: about its answer's bytes.
  static void expectHeldAboutItsAnswer(const Alone& a) {
    const int64_t bytes = static_cast<int64_t>(a.answer.body.size());
    EXPECT_LE(a.peak - a.before, bytes * 3 / 2 + 16 * MB)
        << "resident " << a.before / MB << " MB before, " << a.peak / MB << " MB at most, for " << bytes / MB
        << " MB of answer";
  }
  // A list of `rows` rows alone goes in chunks, whole, and holds about its
  // answer's bytes at most. Its answer.
  test::HttpResult expectALargeListAlone(const std::string& target, size_t rows) {
    const Alone alone = listAlone(target);
    EXPECT_EQ(alone.answer.status, 200) << alone.answer.body.substr(0, 300);
    EXPECT_EQ(alone.answer.header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(rowsOf(alone.answer.body), rows);
    expectHeldAboutItsAnswer(alone);
    return alone.answer;
  }

  std::unique_ptr<test::StallingRelay> relay;
  std::unique_ptr<test::ServerWithDatabase> server;
};

// One unpaged list alone holds about its answer's bytes at most, and
// answers every row, in every form: plain, compressed, to an HTTP/1.0
// client, and cut to the columns it asks for.
TEST_F(BigListsE2e, AListAloneHoldsAboutItsAnswerInEveryForm) {
  constexpr int kRows = 50000;
  if (!start(kRows)) GTEST_SKIP() << test::kNoServerReason;
  const Alone alone = listAlone(kList);
  const test::HttpResult& plain = alone.answer;
  ASSERT_EQ(plain.status, 200) << plain.body.substr(0, 300);
  EXPECT_EQ(plain.header("Transfer-Encoding"), "chunked");
  ASSERT_EQ(rowsOf(plain.body), static_cast<size_t>(kRows));
  EXPECT_GT(static_cast<int64_t>(plain.body.size()), 35 * MB);
  expectHeldAboutItsAnswer(alone);

  const auto packed = server->call("GET", kList, {{"Accept-Encoding", "gzip"}});
  ASSERT_EQ(packed.status, 200);
  EXPECT_EQ(packed.header("Content-Encoding"), "gzip");
  EXPECT_EQ(web::zDecompress(packed.body, web::ZFormat::Gzip, 1u << 30), plain.body);

  test::RawClient old(port());
  old.send(listRequest(server->token, "1.0"));
  const RawAnswer whole = test::parseAnswer(old.receiveToEnd(60s).bytes);
  ASSERT_TRUE(whole.whole);
  EXPECT_EQ(whole.body, plain.body);

  // The projection holds however many rows there are.
  const auto cut = server->call("GET", kList + "?%5Br0%5D=preCodigo&%5Br1%5D=preNome");
  ASSERT_EQ(cut.status, 200);
  const Json j = cut.json();
  EXPECT_EQ(test::keysOf(j), (std::vector<std::string>{"status", "data"}));
  const Json& rows = j["data"]["modelArray"];
  ASSERT_EQ(rows.size(), static_cast<size_t>(kRows));
  size_t wrong = 0;
  for (const Json& row : rows)
    if (test::keysOf(row) != std::vector<std::string>{"preCodigo", "preNome"}) ++wrong;
  EXPECT_EQ(wrong, 0u) << rows.back().dump();
  EXPECT_EQ(rows.back()["preCodigo"], kRows);
}

// Many lists at once to clients that read them hold little more than what
// those clients have not read yet, and every one is whole.
TEST_F(BigListsE2e, ManyListsAtOnceHoldLittleBeyondWhatTheirClientsHaveNotRead) {
  constexpr int kRows = 50000;
  constexpr int kLists = 16;
  // However long a loaded machine makes each list, those waiting for a
  // turn wait for it: this is about what the lists hold, not about the wait.
  if (!start(kRows, {{"DbStatementTimeoutSeconds", "600"}})) GTEST_SKIP() << test::kNoServerReason;
  const auto& process = *server->process;
  const int64_t before = process.memoryFigure("VmRSS");
  std::vector<test::HttpResult> answers(kLists);
  const int64_t peak = peakWhile(process, [&] {
    std::vector<std::thread> clients;
    for (int i = 0; i < kLists; ++i) clients.emplace_back([&, i] { answers[i] = server->call("GET", kList); });
    for (auto& c : clients) c.join();
  });
  for (const auto& a : answers) {
    ASSERT_EQ(a.status, 200) << a.body.substr(0, 300);
    EXPECT_EQ(rowsOf(a.body), static_cast<size_t>(kRows));
  }
  EXPECT_LE(peak - before, 512 * MB) << "resident " << before / MB << " MB before, " << peak / MB << " MB at most";
  EXPECT_EQ(server->process->call("GET", "/diag/memory").status, 200);
}

// Answers held whole (to HTTP/1.0 clients) share the answers' budget: one
// alone is whole whatever its size. Asked at once and read only once all
// were made, each makes its room from an answer that holds more of what
// nobody read (which is cut, and named in the terminal by its connection),
// or, when none does, is answered 503 with Retry-After before any byte:
// never a failure of another kind. Small lists are answered as ever.
TEST_F(BigListsE2e, AnswersHeldWholePastTheirBudgetMakeRoomOrAre503AndSmallListsGoOn) {
  constexpr int kRows = 10000;
  if (!start(kRows, {{"AnswerBudgetMB", "4"}})) GTEST_SKIP() << test::kNoServerReason;

  test::RawClient alone(port());
  alone.send(listRequest(server->token, "1.0"));
  RawAnswer first = test::parseAnswer(alone.receiveToEnd(60s).bytes);
  ASSERT_TRUE(first.whole);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(rowsOf(first.body), static_cast<size_t>(kRows));

  // Asked at once, read once all were made.
  constexpr int kClients = 8;
  std::vector<std::unique_ptr<test::RawClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<test::RawClient>(port()));
    clients.back()->send(listRequest(server->token, "1.0"));
  }
  std::this_thread::sleep_for(3s);
  const auto small = server->call("GET", kList + "?preCodigo=7");
  EXPECT_EQ(small.status, 200);
  EXPECT_EQ(rowsOf(small.body), 1u);
  std::vector<ReadAnswer> answers;
  for (auto& c : clients) answers.push_back({c->localPort(), test::parseAnswer(c->receiveToEnd(60s).bytes)});
  std::string seen;
  EXPECT_GE(wholeRefusedOrCut(answers, kRows, kList, seen), 1) << seen;
  EXPECT_EQ(server->process->call("GET", "/diag/memory").status, 200);
}

// A client that reads slowly (1 MB/s) holds no database place once the rows
// are read: with a single place, another client's list is answered long
// before the slow one has read its answer, which is whole all the same.
TEST_F(BigListsE2e, ASlowReaderHoldsNoDatabasePlace) {
  constexpr int kRows = 6000;
  if (!start(kRows, {{"DbMaxWaitingHandlers", "1"}})) GTEST_SKIP() << test::kNoServerReason;
  test::RawClient slow(port());
  slow.send(listRequest(server->token, "1.1"));
  std::string raw = slow.receive(10s, "\r\n\r\n");
  ASSERT_NE(raw.find("chunked"), std::string::npos) << raw.substr(0, 300);

  std::atomic<bool> read{false};
  Clock::time_point readAt;
  std::thread reader([&] {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(slow.fd(), buf, sizeof buf, 0);
      if (n <= 0) break;
      raw.append(buf, static_cast<size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(n));  // 1 MB/s
    }
    readAt = Clock::now();
    read = true;
  });
  std::this_thread::sleep_for(500ms);
  const auto askedAt = Clock::now();
  const auto other = server->call("GET", kList + "?preCodigo=3");
  const auto answeredAt = Clock::now();
  EXPECT_EQ(other.status, 200) << other.body;
  EXPECT_FALSE(read.load()) << "the slow reader was done before the other list came";
  EXPECT_LT(answeredAt - askedAt, 3s);
  reader.join();
  const RawAnswer a = test::parseAnswer(raw);
  ASSERT_TRUE(a.whole);
  EXPECT_EQ(rowsOf(a.body), static_cast<size_t>(kRows));
  EXPECT_GT(readAt - askedAt, 2s);
}

// A client that reads nothing of a list larger than the answers' budget
// holds the most of it: when lists to clients that read them need room, its
// answer is the one cut, never theirs, and the terminal names it and says
// why.
TEST_F(BigListsE2e, AClientThatReadsNothingGivesWayToTheListsOfClientsThatRead) {
  constexpr int kRows = 40000;  // the whole list: about 30 MB
  constexpr int kReadRows = 5000;
  if (!start(kRows, {{"AnswerBudgetMB", "16"}})) GTEST_SKIP() << test::kNoServerReason;
  test::RawClient idle(port());
  idle.send(listRequest(server->token, "1.1"));
  ASSERT_NE(idle.receive(30s, "\r\n\r\n").find("chunked"), std::string::npos);

  const std::string part = kList + "?preCodigo=1-" + std::to_string(kReadRows);
  std::vector<test::HttpResult> answers(24);
  for (size_t round = 0; round < answers.size(); round += 8) {
    std::vector<std::thread> readers;
    for (size_t i = round; i < round + 8; ++i)
      readers.emplace_back([&, i] {
        try {
          answers[i] = server->call("GET", part);
        } catch (const std::exception& e) {  // an answer cut short
          answers[i].body = e.what();
        }
      });
    for (auto& r : readers) r.join();
  }
  size_t whole = 0;
  for (const auto& a : answers)
    if (a.status == 200 && rowsOf(a.body) == static_cast<size_t>(kReadRows)) ++whole;
  EXPECT_EQ(whole, answers.size()) << server->process->output();
  for (const auto& a : answers) EXPECT_EQ(a.status, 200) << a.body.substr(0, 300);

  const RawAnswer cut = test::parseAnswer(idle.receiveToEnd(60s).bytes);
  EXPECT_FALSE(cut.whole);
  EXPECT_TRUE(saysOnce(cutLineOf(idle.localPort()))) << server->process->output();
  const std::string out = server->process->output();
  EXPECT_EQ(out.find("Resposta interrompida: Resposta interrompida"), std::string::npos) << out;
}

// The same client, whatever the form of the answers that need room: one
// made whole because it ends within the piece that would start it (just
// past 1 MB, over HTTP/1.1), and one to an HTTP/1.0 client (about 2 MB),
// each 200 and whole, while the idle one is cut, once, and named.
TEST_F(BigListsE2e, AClientThatReadsNothingGivesWayToAnswersMadeWhole) {
  constexpr int kRows = 40000;  // the idle list: about 30 MB
  if (!start(kRows, {{"AnswerBudgetMB", "4"}})) GTEST_SKIP() << test::kNoServerReason;
  const auto range = [](int n) { return kList + "?preCodigo=1-" + std::to_string(n); };
  // The fewest rows whose answer passes 1 MB: it ends before a piece of it
  // could go, so it is held whole, with its length.
  const size_t perRow = server->call("GET", range(1000)).body.size() / 1000;
  int n = static_cast<int>((size_t{1} << 20) / perRow) - 8;
  while (server->call("GET", range(n)).body.size() <= (size_t{1} << 20)) ++n;
  const auto probe = server->call("GET", range(n));
  ASSERT_FALSE(probe.header("Content-Length").empty()) << n << " rows, " << probe.body.size() << " bytes";

  const struct Case {
    const char* what;
    int rows;
    const char* version;
  } cases[] = {
      {"just past 1 MB over HTTP/1.1, held whole", n, "1.1"},
      {"about 2 MB to an HTTP/1.0 client", 2 * n, "1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t before = server->process->memoryFigure("VmRSS");
    test::RawClient idle(port());
    idle.send(listRequest(server->token, "1.1"));
    ASSERT_NE(idle.receive(30s, "\r\n\r\n").find("chunked"), std::string::npos);
    // It holds far past the budget before the other answer comes.
    EXPECT_TRUE(test::eventually([&] { return server->process->memoryFigure("VmRSS") - before > 12 * MB; }, 60s));

    test::RawClient reader(port());
    reader.send(listRequest(server->token, c.version, range(c.rows)));
    const RawAnswer a = test::parseAnswer(reader.receiveToEnd(60s).bytes);
    ASSERT_TRUE(a.whole);
    EXPECT_EQ(a.status, 200) << a.body.substr(0, 300);
    EXPECT_FALSE(a.header("Content-Length").empty());
    EXPECT_EQ(rowsOf(a.body), static_cast<size_t>(c.rows));

    EXPECT_FALSE(test::parseAnswer(idle.receiveToEnd(60s).bytes).whole);
    EXPECT_TRUE(saysOnce(cutLineOf(idle.localPort()))) << server->process->output();
  }
}

// An answer its client does not read in time ends with its connection at
// the write deadline (30 s, and 1 s more for every 64 KB the client's
// socket took: the few MB the kernel holds for it), and the terminal says
// which answer it was, naming the connection, and why.
TEST_F(BigListsE2e, AnAnswerItsClientDoesNotReadInTimeIsNamedWhenItsConnectionCloses) {
  constexpr int kRows = 10000;  // about 7 MB: more than the sockets hold
  if (!start(kRows)) GTEST_SKIP() << test::kNoServerReason;
  test::RawClient idle(port());
  idle.send(listRequest(server->token, "1.1"));
  ASSERT_NE(idle.receive(30s, "\r\n\r\n").find("chunked"), std::string::npos);
  const auto headAt = Clock::now();
  const std::string line = cutLineOf(idle.localPort()) + " ";
  ASSERT_TRUE(test::eventually([&] { return server->process->output().find(line) != std::string::npos; }, 300s))
      << server->process->output();
  EXPECT_GE(Clock::now() - headAt, 29s);
  EXPECT_FALSE(test::parseAnswer(idle.receiveToEnd(10s).bytes).whole);
  const std::string out = server->process->output();
  EXPECT_EQ(test::countOf(out, line), 1u) << out;
  EXPECT_NE(out.find("[Tserver.AnswerDeadline] " + line), std::string::npos) << out;
  EXPECT_NE(out.find("da resposta no prazo de escrita (30 s, mais 1 s a cada 64 KB lidos): leu "), std::string::npos)
      << out;
}

// As many large lists as there are turns hold every turn while their
// database stalls (a server some way off that stops answering a while,
// within the statement time-out). Two more lists, whose database answers,
// read past 1 MB and wait for a turn: none comes within half the
// time-out, so they are answered 503 with Retry-After, before any of their
// answer went, rather than read beside the others. Once the database
// answers again, the lists holding the turns are whole.
TEST_F(BigListsE2e, AListThatGetsNoTurnInTimeIsRefusedBeforeAnyOfItGoes) {
  if (!test::testServer()) GTEST_SKIP() << test::kNoServerReason;
  relay = std::make_unique<test::StallingRelay>(static_cast<uint16_t>(test::testServer()->port), INT_MAX);
  constexpr int kRows = 20000;
  // A turn is waited for 20 s at most, and the lists holding one have 20 s
  // more to read their rows once the stall ends. Without a pool every list
  // has a database connection of its own, so those asked once the stall
  // began are relayed at once.
  ASSERT_TRUE(start(kRows, {{"DbStatementTimeoutSeconds", "40"}}, "turns", {{"usePool", "0"}}));
  // Slower than a list takes to reach 1 MB, so each list holding a turn is
  // still reading when the stall begins.
  relay->delayAnswers(20ms);

  const int turns = static_cast<int>(std::max(2u, std::thread::hardware_concurrency() / 2));
  std::vector<std::unique_ptr<test::RawClient>> holders;
  for (int i = 0; i < turns; ++i) {
    holders.push_back(std::make_unique<test::RawClient>(port()));
    holders.back()->send(listRequest(server->token, "1.1"));
  }
  std::vector<std::string> heads;
  for (auto& h : holders) heads.push_back(h->receive(30s, "\"modelArray\":["));
  for (const std::string& head : heads) ASSERT_NE(head.find("chunked"), std::string::npos) << head.substr(0, 300);
  relay->passNewConnections();
  relay->hold();
  const auto stalledAt = Clock::now();

  std::vector<std::unique_ptr<test::RawClient>> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.push_back(std::make_unique<test::RawClient>(port()));
    waiters.back()->send(listRequest(server->token, "1.1"));
  }
  for (auto& w : waiters) {
    const RawAnswer a = test::parseAnswer(w->receiveToEnd(60s).bytes);
    ASSERT_TRUE(a.whole);
    EXPECT_EQ(a.status, 503) << a.body.substr(0, 300);
    EXPECT_EQ(a.header("Retry-After"), "5");
    EXPECT_NE(a.body.find("Nenhuma vez de ler uma lista grande ficou livre em 20 s."), std::string::npos) << a.body;
  }
  EXPECT_GE(Clock::now() - stalledAt, 19s) << "refused before its wait for a turn was over";
  relay->release();
  for (size_t i = 0; i < holders.size(); ++i) {
    const RawAnswer a = test::parseAnswer(heads[i] + holders[i]->receiveToEnd(60s).bytes);
    ASSERT_TRUE(a.whole) << "list " << i << " holding a turn was cut: " << server->process->output();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(rowsOf(a.body), static_cast<size_t>(kRows));
  }
  EXPECT_EQ(server->process->output().find("Resposta interrompida"), std::string::npos) << server->process->output();
}

// The database stops answering once the answer has started: the answer is
// cut (its last chunk never comes), the terminal says why, and lists go on
// once the database answers again.
TEST_F(BigListsE2e, ADatabaseThatStopsMidListCutsTheAnswer) {
  if (!test::testServer()) GTEST_SKIP() << test::kNoServerReason;
  relay = std::make_unique<test::StallingRelay>(static_cast<uint16_t>(test::testServer()->port), INT_MAX);
  constexpr int kRows = 40000;
  ASSERT_TRUE(start(kRows, {{"DbStatementTimeoutSeconds", "3"}}, "cut"));
  relay->delayAnswers(3ms);
  test::RawClient client(port());
  client.send(listRequest(server->token, "1.1"));
  const std::string head = client.receive(30s, "\"modelArray\":[");
  ASSERT_NE(head.find("chunked"), std::string::npos) << head.substr(0, 300);
  relay->hold();
  const auto got = client.receiveToEnd(60s);
  const RawAnswer a = test::parseAnswer(head + got.bytes);
  EXPECT_EQ(a.status, 200);
  EXPECT_FALSE(a.whole);
  EXPECT_TRUE(test::eventually([&] { return server->process->output().find("Resposta interrompida") != std::string::npos; }))
      << server->process->output();
  relay->delayAnswers(0ms);
  relay->passNewConnections();
  EXPECT_TRUE(test::eventually([&] { return server->call("GET", kList + "?preCodigo=2").status == 200; }, 30s));
}

// The assessment details go out as they are read like any list, each batch
// of them completed with its taxpayers between the reads: one list alone
// holds about its answer's bytes at most, and the columns a request asks
// for, a taxpayer's among them, are cut however many rows there are.
TEST_F(BigListsE2e, ADetailListAloneHoldsAboutItsAnswerAndIsCutToItsColumns) {
  constexpr int kRows = 20000;
  if (!startWith([&] { server->fillAssessmentDetails(kRows); }, kDetalhe + "?olaCodigo=1"))
    GTEST_SKIP() << test::kNoServerReason;
  expectALargeListAlone(kDetalhe, kRows);

  const auto cut = server->call("GET", kDetalhe + "?%5Br0%5D=olaCodigo&%5Br1%5D=contribuinte.cobNome");
  ASSERT_EQ(cut.status, 200);
  const Json j = cut.json();
  const Json& rows = j["data"]["modelArray"];
  ASSERT_EQ(rows.size(), static_cast<size_t>(kRows));
  size_t wrong = 0;
  for (const Json& row : rows) {
    // Detail n is of taxpayer n / 4 + 1 (tests/support/list_rows.h).
    if (test::keysOf(row) != std::vector<std::string>{"olaCodigo", "contribuinte.cobNome"} ||
        row["contribuinte.cobNome"] !=
            "Comércio de Materiais " + std::to_string(row["olaCodigo"].get<int>() / 4 + 1) + " Ltda")
      ++wrong;
  }
  EXPECT_EQ(wrong, 0u) << rows.back().dump().substr(0, 300);
}

// The geo client's property list, each batch of properties completed with
// its units between the reads, goes out as it is read: one list alone holds
// about its answer's bytes at most.
TEST_F(BigListsE2e, AGeoPropertyListAloneHoldsAboutItsAnswer) {
  constexpr int kRows = 20000;
  if (!startWith([&] { server->fillGeoProperties(kRows); }, kImoveis + "?imovelCodigo=1"))
    GTEST_SKIP() << test::kNoServerReason;
  const test::HttpResult plain = expectALargeListAlone(kImoveis, kRows);
  // Every fourth property has no units (tests/support/list_rows.h).
  const Json j = Json::parse(plain.body, nullptr, false);
  ASSERT_TRUE(j.contains("data") && j["data"].is_array()) << plain.body.substr(0, 300);
  size_t wrong = 0;
  for (const Json& p : j["data"])
    if (p["unidades"].is_null() != (p["imovelCodigo"].get<int>() % 4 == 0) ||
        (!p["unidades"].is_null() && p["unidades"].size() != 3))
      ++wrong;
  EXPECT_EQ(wrong, 0u);
}

// Detail lists held whole (to HTTP/1.0 clients), many at once, share the
// answers' budget like any list: each is whole, refused with 503 before
// any of it went, or cut to make room for another, and together they hold
// about the budget, not each its whole list several times over.
TEST_F(BigListsE2e, ManyDetailListsHeldWholeShareTheAnswersBudget) {
  constexpr int kRows = 10000;
  constexpr int kLists = 24;
  constexpr int64_t kBudget = 64 * MB;
  if (!startWith([&] { server->fillAssessmentDetails(kRows); }, kDetalhe + "?olaCodigo=1",
                 {{"AnswerBudgetMB", std::to_string(kBudget / MB)}}))
    GTEST_SKIP() << test::kNoServerReason;
  const auto& process = *server->process;
  const int64_t before = process.memoryFigure("VmRSS");
  std::vector<ReadAnswer> answers;
  const int64_t peak = peakWhile(process, [&] {
    // Asked at once, read once all were made.
    std::vector<std::unique_ptr<test::RawClient>> clients;
    for (int i = 0; i < kLists; ++i) {
      clients.push_back(std::make_unique<test::RawClient>(port()));
      clients.back()->send(listRequest(server->token, "1.0", kDetalhe));
    }
    for (auto& c : clients) answers.push_back({c->localPort(), test::parseAnswer(c->receiveToEnd(60s).bytes)});
  });
  std::string seen;
  EXPECT_GE(wholeRefusedOrCut(answers, kRows, kDetalhe, seen), 1) << seen;
  int64_t bytes = 0;  // of one answer
  for (const ReadAnswer& r : answers)
    if (r.answer.status == 200 && r.answer.whole) bytes = static_cast<int64_t>(r.answer.body.size());
  EXPECT_LE(peak - before, kBudget + bytes * 3 / 2 + 64 * MB)
      << "resident " << before / MB << " MB before, " << peak / MB << " MB at most, for " << kLists << " lists of "
      << bytes / MB << " MB; answers:" << seen;
}

}  // namespace
}  // namespace ov
