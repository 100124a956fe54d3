// Audit records: their content, their delivery to a fake gateway, the
// refusal backlog and its re-send.
#include "foundation/answers/audit_gateway.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "foundation/database/connections.h"
#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "foundation/process/system_security.h"
#include "platform/core/worker_pool.h"
#include "platform/os/program_folder.h"
#include "tests/support/contracts.h"
#include "tests/support/fake_peer.h"
#include "tests/support/server_process.h"

namespace ov {
namespace {

using test::FakePeer;
using test::PeerReply;

// Gives an empty string for a missing file as well as for an empty one, so comparing the backlog
// with "" accepts either state.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A record as the gateway takes it, told apart by its module.
std::string backlogRecord(const std::string& modulo) {
  // The text has no line end; callers add one, or leave it out to imitate a cut file. Up to the
  // opening quote of the module's value each such record starts with the same 40 characters, which
  // the cut-line test relies on.
  return Json{{"entidade", "1"},         {"sistema", "4"},   {"modulo", modulo}, {"user", "u"},
              {"idusuario", "1"},        {"urlHorse", "/a"}, {"method", "POST"}, {"date", "2024-01-01"},
              {"ClientIP", "127.0.0.1"}, {"entcodigo", 1},   {"status", 200}}
      .dump();
}

// The folder is made first because an ofstream creates no directories. The stream is a temporary,
// flushed and closed at the end of its statement, so a delivery that follows reads the whole text.
void writeBacklog(const std::string& text) {
  std::filesystem::create_directories(programFolder() + "Audit");
  std::ofstream(AuditGateway::backlogPath(), std::ios::binary | std::ios::trunc) << text;
}

// The process may write no file past `bytes` while it lives; a write that
// would is cut short or refused (EFBIG), as a full disk does.
class FileSizeLimit {
 public:
  // Lowers the soft limit for the whole process and keeps the hard one, because an unprivileged
  // process may raise its soft limit again but not its hard one. Sockets are not affected, so the
  // fake peers stay reachable.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    // By default SIGXFSZ ends the process. With the signal ignored, the write fails with EFBIG
    // instead, so this must be in place before the limit is lowered.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit l = before_;
    l.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &l);
  }
  // Undoes the constructor in reverse: the limit goes up before the old handler returns, so no
  // write can meet the low limit while the signal is deadly again.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  // A copy's destructor would lift the limit while the first object still counts on it.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit before_{};
  void (*oldHandler_)(int) = nullptr;
};

// Runs the gateway code against two local peers, one taking audit records and one taking log
// lines, with a temporary home folder for the backlog. Settings, the token verifier and
// ServerConfig belong to the process, so TearDown has to put back what SetUp changes.
class AuditGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = test::makeTempDir("audit");
    setenv("OMBRIAL_HOME", home_.c_str(), 1);
    // The address ends in a slash here, while the test environment's address further down has
    // none; both forms have to work.
    setenv("OV_AUDITGATEWAYADDRESS", (gateway_.baseUrl() + "/").c_str(), 1);
    setenv("OV_LOGSTOREADDRESS", store_.baseUrl().c_str(), 1);
    // The reload follows the setenv calls, since a reload made earlier could not see them.
    Settings::reload();
    ServerConfig().Ambiente = 0;
    // Differs from the "9" in the entidade header of post(), so a record shows which of the two
    // sources filled a member.
    ServerConfig().EntityCode = 55;
    TLibFunctionsDatabase::SetTokenVerifier([](const std::string& auth) -> std::optional<Json> {
      if (auth != "Bearer good") return std::nullopt;
      return Json{{"index", "20"}, {"user", TLibSystemSecurity::EncodeBase31("maria")}};
    });
  }
  // Waits before it takes anything away: queued deliveries may still use the peers, the
  // environment and the home folder. The audit queue goes first because a delivery can itself
  // write log lines, which the log pool then has to finish.
  void TearDown() override {
    AuditGateway::waitIdle();
    if (auto pool = WorkerPools::find("log")) pool->waitIdle();
    TLibFunctionsDatabase::SetTokenVerifier(nullptr);
    unsetenv("OV_AUDITGATEWAYADDRESS");
    unsetenv("OV_AUDITGATEWAYTESTADDRESS");
    unsetenv("OV_LOGSTOREADDRESS");
    unsetenv("OMBRIAL_HOME");
    Settings::reload();
    ServerConfig().Ambiente = 0;
    ServerConfig().EntityCode = 0;
    std::filesystem::remove_all(home_);
  }

  // A successful POST as the post-processor sees it.
  static web::Request post(const std::string& body = R"({"a":1,"senha":"x"})") {
    // Carries a secret in three places, the Authorization header, the query's token and the body's
    // senha, so masking can be checked in each of them.
    web::Request r;
    r.method = "POST";
    r.path = "/api/v1/coisa/7";
    r.headers.add("Authorization", "Bearer good");
    r.headers.add("X-Nota", "diz \"oi\"");
    r.headers.add("entidade", "9");
    r.query.add("token", "abc");
    r.params["id"] = "7";
    r.body = body;
    r.remoteAddress = "10.0.0.8";
    return r;
  }
  // Fixes the response and the status 201, so tests vary the request, the module and the custom
  // call. Tests hand the job to deliver() themselves and can look at the gateway straight
  // afterwards, without waiting for a queue.
  static TAuditJob job(web::Request& r, const std::string& modulo = "SERVIDOR",
                       const TRecSendRequest& custom = TRecSendRequest()) {
    auto copy = newRequestContent(&r);
    return AuditGateway::makeJob(*copy, getDadosCompetencia(RequestRef(r)), custom, R"({"status":true})", 201,
                                 modulo);
  }
  // The records the gateway took, by module.
  std::vector<std::string> receivedModules() const {
    std::vector<std::string> m;
    // A record without a module shows up as "?" and so fails the comparison instead of vanishing
    // from it.
    for (auto& r : gateway_.requests()) m.push_back(r.json().value("modulo", "?"));
    return m;
  }
  // The log lines posted to the store under a file ending in `file`.
  std::vector<std::string> logLines(const std::string& file) const {
    // Log lines reach the store through this pool, so reading before it is idle could miss some.
    // No pool means there is nothing to wait for.
    if (auto pool = WorkerPools::find("log")) pool->waitIdle();
    std::vector<std::string> lines;
    for (auto& r : store_.requests()) {
      const Json j = r.json();
      const std::string name = j.value("FILENAME", "");
      // The size check keeps the subtraction from wrapping below zero. An empty `file` matches
      // each name, which is how some tests search all logs at once.
      if (name.size() >= file.size() && name.compare(name.size() - file.size(), file.size(), file) == 0)
        lines.push_back(j.value("CONTENT", ""));
    }
    return lines;
  }
  // Counts lines, not occurrences: a line that holds the text twice counts once.
  static size_t countContaining(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }

  std::string home_;
  // Both peers are built with the fixture, before SetUp puts their URLs into the environment. Each
  // test gets a new fixture, so request counts start at zero.
  FakePeer gateway_{test::contracts::auditGateway()};
  FakePeer store_{test::contracts::logStore()};
};

TEST_F(AuditGatewayTest, RecordHasTheGatewaysKeysInOrderAndNoSecret) {
  auto r = post();
  const Json rec = AuditGateway::buildRecord(job(r));
  std::vector<std::string> keys;
  // Collecting the keys into a vector makes the comparison strict: a missing, extra or moved key
  // fails it.
  for (auto it = rec.begin(); it != rec.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"entidade", "sistema", "modulo", "user", "idusuario", "urlHorse", "method",
                                            "date", "response", "ClientIP", "entcodigo", "params", "query", "header",
                                            "status", "body"}));
  // The header's entity wins here, while entcodigo below holds the server's own code, 55.
  EXPECT_EQ(rec["entidade"], "9");
  EXPECT_EQ(rec["sistema"], "4");
  EXPECT_EQ(rec["user"], "maria");
  EXPECT_EQ(rec["idusuario"], "20");
  EXPECT_EQ(rec["urlHorse"], "/api/v1/coisa/7");
  EXPECT_EQ(rec["method"], "POST");
  EXPECT_EQ(rec["response"], Json({{"status", true}}));
  EXPECT_EQ(rec["ClientIP"], "10.0.0.8");
  EXPECT_EQ(rec["entcodigo"], 55);
  EXPECT_EQ(rec["params"], Json({{"id", "7"}}));
  EXPECT_EQ(rec["status"], 201);
  EXPECT_TRUE(rec["date"].is_number_integer());
  // A quote in a header value stays a value; secrets are masked.
  EXPECT_EQ(rec["header"]["x-nota"], "diz \"oi\"");
  EXPECT_EQ(rec["header"]["authorization"], "***");
  EXPECT_EQ(rec["query"]["token"], "***");
  EXPECT_EQ(rec["body"], Json({{"a", 1}, {"senha", "***"}}));
  // Searches the whole text, so the token may not turn up under another key either.
  EXPECT_EQ(rec.dump().find("good"), std::string::npos);
}

// A JSON object goes under "body"; an array or plain text goes as a string under "body,", with the
// comma as part of the key. With a custom call the member is "body" again and wraps both: the
// call's JSON body is embedded as an object, its plain text as a string, and an empty original
// body leaves "original" out.
TEST_F(AuditGatewayTest, BodyMemberFollowsTheBodysShape) {
  TRecSendRequest call;
  call.BaseURL = "https://servico.test/api";
  call.EndPoint = "/v1/envio";
  call.Body = R"({"b":2})";
  TRecSendRequest textCall = call;
  textCall.Body = "texto \"cru\"";
  struct Case {
    std::string body;
    const TRecSendRequest* custom;
    const char* key;
    Json expected;
  };
  // Declared before the cases because they keep its address, as they do for the two calls above.
  const TRecSendRequest none;
  const Case cases[] = {
      {R"({"a":1})", &none, "body", Json({{"a", 1}})},
      {"[1,2]", &none, "body,", "[1,2]"},
      {"texto", &none, "body,", "texto"},
      {R"({"a":1})", &call, "body",
       Json::parse(R"({"original":{"a":1},"custom":{"endpoint":"https://servico.test/api/v1/envio","body":{"b":2}}})")},
      {"", &textCall, "body", Json::parse(R"({"custom":{"endpoint":"https://servico.test/api/v1/envio","body":"texto \"cru\""}})")},
  };
  for (const auto& c : cases) {
    auto r = post(c.body);
    const Json rec = AuditGateway::buildRecord(job(r, "M", *c.custom));
    EXPECT_EQ(rec[c.key], c.expected) << c.body;
    // The other spelling of the key must be absent, so a record never holds both.
    EXPECT_EQ(rec.count(std::string(c.key) == "body" ? "body," : "body"), 0u);
  }
}

TEST_F(AuditGatewayTest, TestEnvironmentSendsEntity79ToItsOwnAddress) {
  ServerConfig().Ambiente = 1;
  // The ordinary address is still set but does not stand in: the test environment has no gateway
  // until its own variable is given.
  EXPECT_EQ(AuditGateway::address(), "");
  // No reload follows, so the address must come from the variable's current value.
  setenv("OV_AUDITGATEWAYTESTADDRESS", gateway_.baseUrl().c_str(), 1);
  EXPECT_EQ(AuditGateway::address(), gateway_.baseUrl() + "/api/v2/logs/audit");
  auto r = post();
  r.headers.set("entidade", "0");
  // With 0 in the header as well as in the server's configuration no entity is left to use, and
  // the record gets 79. The code is cleared before job() runs, since the context built there falls
  // back to it.
  ServerConfig().EntityCode = 0;
  EXPECT_EQ(AuditGateway::buildRecord(job(r))["entidade"], "79");
}

TEST_F(AuditGatewayTest, RefusedRecordWaitsInTheBacklogAndIsDeliveredOnce) {
  auto r = post();
  gateway_.on("/api/v2/logs/audit/", PeerReply{503, {}, "{}"});
  AuditGateway::deliver(job(r, "A"));
  ASSERT_EQ(gateway_.requestCount(), 1u);
  EXPECT_EQ(gateway_.requests()[0].header("Authorization"), "Bearer good");
  const std::string backlog = readFile(AuditGateway::backlogPath());
  ASSERT_NE(backlog.find("\"modulo\":\"A\""), std::string::npos);
  // The token travels in the request header and is not stored, so a later send needs an
  // authorization from elsewhere, such as the one passed to flushBacklog.
  EXPECT_EQ(backlog.find("good"), std::string::npos);

  // Forgets the refused attempt at A, which would otherwise count as a second arrival.
  gateway_.clearRequests();
  gateway_.on("/api/v2/logs/audit/", PeerReply{200, {}, "{}"});
  AuditGateway::deliver(job(r, "B"));
  // The new record goes first and the waiting one follows in the same delivery.
  EXPECT_EQ(receivedModules(), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(readFile(AuditGateway::backlogPath()), "");

  gateway_.clearRequests();
  AuditGateway::deliver(job(r, "C"));
  // A third delivery shows that A really left the backlog: it brings C and nothing else.
  EXPECT_EQ(receivedModules(), (std::vector<std::string>{"C"}));
}

TEST_F(AuditGatewayTest, OnlyRefusalsThatMayPassLaterAreKept) {
  auto r = post();
  struct Case {
    PeerReply reply;
    bool kept;
  };
  PeerReply dropped;
  dropped.dropConnection = true;
  // A 400 would come back the same on a second try, so the record is dropped. A 500 or a broken
  // connection may pass, so it is kept.
  const Case cases[] = {{PeerReply{400, {}, "{}"}, false}, {PeerReply{500, {}, "{}"}, true}, {dropped, true}};
  for (const auto& c : cases) {
    // Each case starts without the file, so its existence afterwards tells about this case alone.
    std::filesystem::remove(AuditGateway::backlogPath());
    gateway_.on("/api/v2/logs/audit/", c.reply);
    AuditGateway::deliver(job(r, "X"));
    EXPECT_EQ(std::filesystem::exists(AuditGateway::backlogPath()), c.kept) << c.reply.status;
  }
}

TEST_F(AuditGatewayTest, TwoFlushesAtOnceSendEachLineOnce) {
  {
    std::string lines;
    for (int i = 0; i < 12; ++i) lines += backlogRecord(std::to_string(i)) + "\n";
    writeBacklog(lines);
  }
  // The delay stretches a flush over many short waits, which gives the two threads time to
  // overlap.
  gateway_.on("/api/v2/logs/audit/", PeerReply{200, {}, "{}", std::chrono::milliseconds(5)});
  size_t a = 0, b = 0;
  std::thread t1([&] { a = AuditGateway::flushBacklog("Bearer good"); });
  std::thread t2([&] { b = AuditGateway::flushBacklog("Bearer good"); });
  t1.join();
  t2.join();
  // Each flush returns how many records it sent. The split between the threads is left open; the
  // sum must be 12.
  EXPECT_EQ(a + b, 12u);
  auto modules = receivedModules();
  std::sort(modules.begin(), modules.end());
  // On a sorted vector std::unique returns the end just when no two neighbours are equal, that is,
  // when no record arrived twice.
  EXPECT_EQ(std::unique(modules.begin(), modules.end()), modules.end());
  EXPECT_EQ(modules.size(), 12u);
  EXPECT_EQ(readFile(AuditGateway::backlogPath()), "");
}

// What a crash or a full disk leaves at the backlog's end, then a record
// the gateway refuses for now, then one it takes: every whole record
// arrives once; a cut one is never sent, only logged.
TEST_F(AuditGatewayTest, ACutLineNeverTakesAWholeRecordWithIt) {
  const std::string x = backlogRecord("X");
  const std::string y = backlogRecord("Y");
  struct Case {
    const char* what;
    std::string backlog;
    std::vector<std::string> received;
    size_t fragments;
  };
  // M comes first because a delivery sends its own record before the backlog, and N last because
  // it was appended after the case's text. In the first case N must start on a new line, or X and
  // N would merge into one unreadable line. In the third, both cut pieces contain the first 40
  // characters of X, hence 2; Y begins the same way but is whole and is not logged.
  const Case cases[] = {
      {"a whole record without its line end", x, {"M", "X", "N"}, 0},
      {"a record cut short", x.substr(0, 40), {"M", "N"}, 1},
      {"a cut line before a whole one", x.substr(0, 40) + "\n" + y + "\n" + x.substr(0, 70), {"M", "Y", "N"}, 2},
  };
  auto r = post();
  for (const auto& c : cases) {
    writeBacklog(c.backlog);
    gateway_.on("/api/v2/logs/audit/", PeerReply{503, {}, "{}"});
    AuditGateway::deliver(job(r, "N"));
    // The refused attempt at N and the log lines of earlier cases must not count below.
    gateway_.clearRequests();
    store_.clearRequests();
    gateway_.on("/api/v2/logs/audit/", PeerReply{200, {}, "{}"});
    AuditGateway::deliver(job(r, "M"));
    EXPECT_EQ(receivedModules(), c.received) << c.what;
    EXPECT_EQ(readFile(AuditGateway::backlogPath()), "") << c.what;
    const auto logged = logLines("Audit/log.log3");
    EXPECT_EQ(countContaining(logged, "linha incompleta"), c.fragments) << c.what;
    EXPECT_EQ(countContaining(logged, x.substr(0, 40)), c.fragments) << c.what;
  }
  EXPECT_TRUE(gateway_.breaches().empty());
}

// A write the system cuts short (a full disk in the field) leaves the
// backlog as it was, and the log says where and why.
TEST_F(AuditGatewayTest, ARecordIsKeptWholeOrNotAtAll) {
  auto r = post();
  gateway_.on("/api/v2/logs/audit/", PeerReply{503, {}, "{}"});
  AuditGateway::deliver(job(r, "A"));
  const std::string before = readFile(AuditGateway::backlogPath());
  ASSERT_NE(before.find("\"modulo\":\"A\""), std::string::npos);
  {
    // Leaves 20 bytes of room, fewer than B's line needs, so the write begins and is cut short
    // instead of failing at its first byte.
    FileSizeLimit limit(before.size() + 20);
    AuditGateway::deliver(job(r, "B"));
  }
  // The bytes of B that did fit have been taken back; left there, they would run into the next
  // record.
  EXPECT_EQ(readFile(AuditGateway::backlogPath()), before);
  const auto logged = logLines("");
  EXPECT_EQ(countContaining(logged, "Audit/log: File too large"), 1u);

  AuditGateway::deliver(job(r, "C"));
  EXPECT_EQ(countContaining(logLines(""), "Audit/log guarda registros outra vez; 1 registro(s)"), 1u);
  gateway_.clearRequests();
  gateway_.on("/api/v2/logs/audit/", PeerReply{200, {}, "{}"});
  AuditGateway::deliver(job(r, "D"));
  // B is lost for good, while A from before the failure and C from after it arrive in order.
  EXPECT_EQ(receivedModules(), (std::vector<std::string>{"D", "A", "C"}));
}

// While the backlog cannot be rewritten, what a drain delivered stays in the
// file; the drains after it send nothing rather than the same lines again.
TEST_F(AuditGatewayTest, ADrainThatCannotWriteItsProgressStops) {
  writeBacklog(backlogRecord("X") + "\n" + backlogRecord("Y") + "\n" + backlogRecord("Z") + "\n");
  // Z is refused each time so that a drain has something left to write back. If all three were
  // taken, the file would merely have to be emptied, which needs no room at all.
  gateway_.on("/api/v2/logs/audit/", [](const test::RecordedRequest& q) {
    return PeerReply{q.json().value("modulo", "") == "Z" ? 503 : 200, {}, "{}"};
  });
  auto r = post();
  {
    // Ten bytes cannot hold the line of Z, so the shortened backlog cannot be written.
    FileSizeLimit limit(10);
    AuditGateway::deliver(job(r, "M1"));
    AuditGateway::deliver(job(r, "M2"));
  }
  // M1's delivery drains X and Y, meets the refusal of Z and fails to store that progress. M2 is
  // sent alone, although the file still lists X and Y.
  EXPECT_EQ(receivedModules(), (std::vector<std::string>{"M1", "X", "Y", "Z", "M2"}));
  AuditGateway::deliver(job(r, "M3"));
  // With the limit gone the progress is recorded after all: the drain after M3 tries Z and does
  // not repeat X and Y.
  EXPECT_EQ(receivedModules(), (std::vector<std::string>{"M1", "X", "Y", "Z", "M2", "M3", "Z"}));
  EXPECT_EQ(readFile(AuditGateway::backlogPath()), backlogRecord("Z") + "\n");
}

// The backlog is replaced, or emptied and written anew, while a drain sends
// it: the drain stops at the change, and the new file's records are neither
// removed unsent nor sent twice. A record longer than a read goes whole.
TEST_F(AuditGatewayTest, ABacklogChangedDuringADrainKeepsItsNewRecords) {
  const std::string path = AuditGateway::backlogPath();
  auto records = [](const std::string& prefix, int from, int to) {
    std::string text;
    for (int i = from; i < to; ++i) text += backlogRecord(prefix + std::to_string(i)) + "\n";
    return text;
  };
  std::string longRecord = backlogRecord("Longo");
  // Inserted just before the closing brace, so the line stays valid JSON of a little over 200 KB.
  longRecord.insert(longRecord.size() - 1, ",\"x\":\"" + std::string(200 * 1024, 'x') + "\"");
  struct Case {
    const char* what;
    int fresh;  // records of the new file
    bool rename;
  };
  // A record takes about 180 bytes. The 2000 new ones make some 358 KB, more than the old file's
  // 259 KB or so, so in the last case a file that has shrunk cannot be the sign of the change.
  const Case cases[] = {
      {"replaced", 2, true},
      {"emptied and written anew", 2, false},
      {"emptied and written anew past what the drain had read", 2000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeBacklog(records("Velho", 0, 10) + longRecord + "\n" + records("Velho", 10, 300));
    const std::string fresh = records("Novo", 0, c.fresh);
    std::atomic<bool> changed{false};
    gateway_.clearRequests();
    gateway_.on("/api/v2/logs/audit/", [&](const test::RecordedRequest& q) {
      // Runs while the drain waits for the answer to Velho150, so the change falls in the middle
      // of it. The exchange lets it happen once, even if that record were to come again.
      if (q.json().value("modulo", "") == "Velho150" && !changed.exchange(true)) {
        if (c.rename) {
          std::ofstream(path + ".new", std::ios::binary) << fresh;
          // The rename puts a different file under the same path, while the other branch empties
          // and refills the same file; a drain has to notice both.
          std::filesystem::rename(path + ".new", path);
        } else {
          std::ofstream(path, std::ios::binary | std::ios::trunc) << fresh;
        }
      }
      return PeerReply{200, {}, "{}"};
    });
    AuditGateway::flushBacklog("Bearer good");
    ASSERT_TRUE(changed.load());
    // The first flush stops at the change, so the new records need a second one.
    AuditGateway::flushBacklog("Bearer good");

    std::map<std::string, int> got;
    for (const auto& m : receivedModules()) ++got[m];
    for (int i = 0; i < c.fresh; ++i) EXPECT_EQ(got["Novo" + std::to_string(i)], 1) << i;
    // Old records behind the point of change may be missing, as their file is gone; those that did
    // arrive may not arrive twice.
    for (const auto& [name, count] : got) EXPECT_EQ(count, 1) << name;
    EXPECT_EQ(got["Longo"], 1);
    EXPECT_EQ(readFile(path), "");
  }
}

TEST_F(AuditGatewayTest, SendLogGwQueuesOnlyWhenAGatewayIsConfigured) {
  auto r = post();
  TLibFunctions::SendLogGw(r, TRecSendRequest(), "{}", 200, "SERVIDOR");
  // SendLogGw merely queues the record, so the count is meaningful once the queue is idle. The
  // same wait below gives a wrongly queued record time to show up.
  AuditGateway::waitIdle();
  ASSERT_EQ(gateway_.requestCount(), 1u);
  EXPECT_EQ(gateway_.requests()[0].json()["modulo"], "SERVIDOR");

  unsetenv("OV_AUDITGATEWAYADDRESS");
  TLibFunctions::SendLogGw(r, TRecSendRequest(), "{}", 200, "SERVIDOR");
  AuditGateway::waitIdle();
  EXPECT_EQ(gateway_.requestCount(), 1u);
}

TEST(ClientIP, ProxyHeadersComeFirstThenThePeer) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "10.9.9.9"},
      {{{"HTTP_CLIENT_IP", " 1.1.1.1 "}, {"x-forwarded-for", "2.2.2.2"}}, "1.1.1.1"},
      {{{"HTTP_X_FORWARDED_FOR", " , 3.3.3.3, 4.4.4.4"}}, "3.3.3.3"},
      {{{"X-Forwarded-For", "5.5.5.5"}, {"REMOTE_ADDR", "6.6.6.6"}}, "5.5.5.5"},
      {{{"HTTP_FORWARDED", "7.7.7.7"}, {"REMOTE_ADDR", "6.6.6.6"}}, "7.7.7.7"},
      {{{"REMOTE_ADDR", "6.6.6.6"}}, "6.6.6.6"},
  };
  for (const auto& c : cases) {
    web::Request r;
    r.remoteAddress = "10.9.9.9";
    for (auto& [k, v] : c.headers) r.headers.add(k, v);
    EXPECT_EQ(TLibFunctions::ClientIP(r), c.expected);
  }
}

}  // namespace
}  // namespace ov
