// Audit records and column projection of the running server: a client logs
// in, saves and lists municipality rows; a fake audit gateway on 127.0.0.1
// receives the records.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/api_doc_tools.h"
#include "tests/support/contracts.h"
#include "tests/support/fake_peer.h"
#include "tests/support/server_with_database.h"
#include "tests/support/test_helpers.h"

using ov::test::readFile;

namespace ov {
namespace {

namespace fs = std::filesystem;
using Headers = std::vector<std::pair<std::string, std::string>>;

const std::string kBase = "/api/v2/ombrial/vorla/kov_prefeitura/";
const std::string kHash = "HASH-AUDIT";
const std::string kAuditRoute = "/api/v2/logs/audit/";

// A file system of 2 MB of its own at `dir` (root only), unmounted when the
// object goes, however the test ends.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(fs::path dir) : dir_(std::move(dir)) {
    fs::create_directories(dir_);
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=2m") == 0)
      mounted_ = true;
    else
      error_ = "no 2 MB tmpfs at " + dir_.string() + ": " + std::generic_category().message(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  // Why it could not be mounted; empty when it was.
  const std::string& error() const { return error_; }
  // A filler file takes every free block.
  void fill() {
    std::ofstream out(dir_ / "filler", std::ios::binary);
    const std::string block(64 * 1024, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
    }
  }
  void makeRoom() { fs::remove(dir_ / "filler"); }

 private:
  fs::path dir_;
  bool mounted_ = false;
  std::string error_;
};

class AuditE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.options.settings["AuditGatewayAddress"] = gateway_.baseUrl();
    if (!server_.start()) GTEST_SKIP() << test::kNoServerReason;
    ASSERT_EQ(server_.auth.status, 201) << server_.auth.body << server_.process->output();
  }

  test::HttpResult call(const std::string& method, const std::string& target, Headers headers = {},
                        const std::string& body = {}) {
    return server_.call(method, target, std::move(headers), body);
  }
  // Waits for n records at the gateway, then a moment for any stray one.
  std::vector<Json> records(size_t n) {
    if (n > 0) gateway_.waitForRequests(n, std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<Json> r;
    for (auto& q : gateway_.requests()) r.push_back(q.json());
    return r;
  }

  // A moment for the workers to finish what they are at.
  static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }
  fs::path backlog() const { return fs::path(server_.process->home()) / "Audit/log"; }
  bool inBacklog(const std::string& name) const {
    return test::eventually(
        [&] { return readFile(backlog()).find(R"("preNome":")" + name + "\"") != std::string::npos; });
  }
  static std::string rowName(const test::RecordedRequest& q) {
    try {
      const Json j = q.json();
      if (j.contains("body") && j["body"].is_object()) return j["body"].value("preNome", "");
    } catch (const std::exception&) {
    }
    return {};
  }

  void TearDown() override { released_ = true; }

  // From now on the gateway answers `status` to every record but those of
  // the rows in `refused`, which get 503; it counts what it took by row.
  void answer(int status, std::set<std::string> refused = {}) {
    {
      std::lock_guard lock(scriptMutex_);
      status_ = status;
      refused_ = std::move(refused);
    }
    gateway_.on(kAuditRoute, [this](const test::RecordedRequest& q) {
      const std::string name = rowName(q);
      std::lock_guard lock(scriptMutex_);
      const int status = refused_.count(name) ? 503 : status_;
      if (status == 200) ++taken_[name];
      return test::PeerReply{status, {}, "{}"};
    });
  }
  // Counts a record of that row as taken.
  void tally(const std::string& name) {
    std::lock_guard lock(scriptMutex_);
    ++taken_[name];
  }
  std::map<std::string, int> taken() {
    std::lock_guard lock(scriptMutex_);
    return taken_;
  }
  // How many rows whose names begin with `prefix` were taken at least once.
  size_t takenOf(const std::string& prefix) {
    std::lock_guard lock(scriptMutex_);
    size_t n = 0;
    for (const auto& [name, count] : taken_) n += name.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // An answer held until the test releases it.
  test::PeerReply heldAnswer() {
    test::PeerReply reply{200, {}, "{}"};
    reply.holdUntil = [this] { return released_.load(); };
    return reply;
  }
  // A record of a saved row as the backlog keeps it.
  static Json keptRecord(const std::string& name) {
    return Json{{"entidade", "1"},  {"sistema", "4"},          {"modulo", "SERVIDOR"}, {"user", "u"},
                {"idusuario", "1"}, {"urlHorse", kBase},       {"method", "POST"},     {"date", 1700000000},
                {"ClientIP", "127.0.0.1"}, {"entcodigo", 1}, {"status", 200},        {"body", {{"preNome", name}}}};
  }
  // Appends records of rows `prefix`0 .. `prefix`(count - 1) to the backlog,
  // as an outage of the gateway leaves them.
  void addToBacklog(const std::string& prefix, int count) {
    fs::create_directories(backlog().parent_path());
    std::ofstream out(backlog(), std::ios::binary | std::ios::app);
    for (int i = 0; i < count; ++i) out << keptRecord(prefix + std::to_string(i)).dump() << '\n';
  }
  // Saves a row and waits until its record reached the gateway.
  ::testing::AssertionResult save(const std::string& name) {
    auto saved = call("POST", kBase, {}, R"({"preCodigo":null,"preNome":")" + name + R"("})");
    if (saved.status != 200) return ::testing::AssertionFailure() << name << ": " << saved.status << " " << saved.body;
    const bool arrived = test::eventually([&] {
      for (const auto& q : gateway_.requests())
        if (rowName(q) == name) return true;
      return false;
    });
    if (!arrived) return ::testing::AssertionFailure() << "the record of " << name << " never reached the gateway";
    return ::testing::AssertionSuccess();
  }
  // The process again on the same program folder, and a new login; after
  // a crash (SIGKILL) when asked.
  void restart(bool crash = false) {
    if (crash)
      server_.process->kill();
    else
      server_.process->stop();
    server_.process->start();
    server_.auth =
        server_.process->call("GET", "/api/v1/ombrial/auth", {{"Authorization", server_.basicAuthorization()}});
    ASSERT_EQ(server_.auth.status, 201) << server_.auth.body;
    server_.token = server_.auth.json()["data"]["token"];
  }
  // The server's output lines that hold every one of `texts`.
  std::vector<std::string> outputLines(const std::vector<std::string>& texts) const {
    std::vector<std::string> found;
    std::istringstream out(server_.process->output());
    for (std::string line; std::getline(out, line);) {
      bool all = true;
      for (const auto& t : texts) all = all && line.find(t) != std::string::npos;
      if (all) found.push_back(line);
    }
    return found;
  }

  std::atomic<bool> released_{false};
  std::atomic<bool> holding_{false};
  std::mutex scriptMutex_;
  int status_ = 200;
  std::set<std::string> refused_;
  std::map<std::string, int> taken_;
  test::FakePeer gateway_{test::contracts::auditGateway()};
  // Database users outlive a test's database: each test has its own login.
  test::ServerWithDatabase server_{test::ServerWithDatabaseOptions{"aud", kHash}};
};

TEST_F(AuditE2e, ASavedRowIsAuditedOnceWithoutItsToken) {
  auto saved = call("POST", kBase, {{"entidade", "1"}}, R"({"preCodigo":null,"preNome":"Vila Azul"})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  const auto recs = records(1);
  ASSERT_EQ(recs.size(), 1u);
  const Json& rec = recs[0];
  std::vector<std::string> keys;
  for (auto it = rec.begin(); it != rec.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"entidade", "sistema", "modulo", "user", "idusuario", "urlHorse", "method",
                                            "date", "response", "ClientIP", "entcodigo", "params", "query", "header",
                                            "status", "body"}));
  EXPECT_EQ(rec["modulo"], "SERVIDOR");
  EXPECT_EQ(rec["user"], "S4" + server_.login);  // the token's database user
  EXPECT_EQ(rec["idusuario"], "1");
  EXPECT_EQ(rec["method"], "POST");
  EXPECT_EQ(rec["urlHorse"], kBase);
  EXPECT_EQ(rec["header"]["authorization"], "***");
  EXPECT_EQ(rec["body"]["preNome"], "Vila Azul");
  EXPECT_EQ(rec["response"]["data"]["preNome"], "Vila Azul");
  EXPECT_EQ(gateway_.requests()[0].path, "/api/v2/logs/audit/");
  EXPECT_EQ(gateway_.requests()[0].body.find(server_.token), std::string::npos);

  // From another server of the suite: not reported.
  gateway_.clearRequests();
  ASSERT_EQ(call("POST", kBase, {{"fromNode", "1"}}, R"({"preCodigo":null,"preNome":"Outra"})").status, 200);
  EXPECT_TRUE(records(0).empty());

  // A listing asks for two columns.
  auto listed = call("GET", kBase + "?%5Br0%5D=preNome&%5Br1%5D=preCodigo&orderBy=preCodigo");
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(listed.json()["data"]["modelArray"],
            Json::parse(R"([{"preNome":"Vila Azul","preCodigo":1},{"preNome":"Outra","preCodigo":2}])"));
}

TEST_F(AuditE2e, ARecordTheGatewayRefusedIsDeliveredWithTheNextOne) {
  gateway_.on("/api/v2/logs/audit/", test::PeerReply{503, {}, "{}"});
  auto first = call("POST", kBase, {}, R"({"preCodigo":null,"preNome":"Primeira"})");
  ASSERT_EQ(first.status, 200) << first.body;
  ASSERT_EQ(records(1).size(), 1u);
  const fs::path backlog = fs::path(server_.process->home()) / "Audit/log";
  for (int i = 0; i < 50 && readFile(backlog).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(readFile(backlog).find("Primeira"), std::string::npos);

  gateway_.clearRequests();
  gateway_.on("/api/v2/logs/audit/", test::PeerReply{200, {}, "{}"});
  ASSERT_EQ(call("POST", kBase, {}, R"({"preCodigo":null,"preNome":"Segunda"})").status, 200);
  const auto recs = records(2);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0]["body"]["preNome"], "Segunda");
  EXPECT_EQ(recs[1]["body"]["preNome"], "Primeira");
  EXPECT_EQ(readFile(backlog), "");
}

// A crash or a full disk cut the backlog's last line short: the records
// kept after it, and the ones before, still reach the gateway, each once;
// the cut line is dropped and logged.
TEST_F(AuditE2e, ALineCutShortLosesNoOtherRecordAcrossARestart) {
  answer(503);
  ASSERT_TRUE(save("Primeira"));
  ASSERT_TRUE(inBacklog("Primeira"));
  ASSERT_TRUE(save("Cortada"));
  ASSERT_TRUE(inBacklog("Cortada"));
  server_.process->stop();
  std::string text = readFile(backlog());
  const size_t last = text.rfind('\n', text.size() - 2) + 1;
  ASSERT_NE(text.find("Cortada", last), std::string::npos) << text;
  text.resize(last + 150);
  std::ofstream(backlog(), std::ios::binary | std::ios::trunc) << text;
  const std::string fragment = text.substr(last);

  ASSERT_NO_FATAL_FAILURE(restart());
  ASSERT_TRUE(save("Segunda"));
  ASSERT_TRUE(inBacklog("Segunda"));
  answer(200);
  ASSERT_TRUE(save("Terceira"));
  EXPECT_TRUE(test::eventually([&] { return taken().size() >= 3; }));
  settle();
  EXPECT_EQ(taken(), (std::map<std::string, int>{{"Primeira", 1}, {"Segunda", 1}, {"Terceira", 1}}));
  EXPECT_EQ(readFile(backlog()), "");
  EXPECT_EQ(outputLines({"linha incompleta", "Audit/log", fragment}).size(), 1u) << server_.process->output();
}

// The Audit folder's file system fills while records come, then has room
// again: only the records refused while it was full may be missing; the
// output says they were not kept; and the drains made while the backlog
// could not be rewritten do not send the same lines again.
TEST_F(AuditE2e, AFullDiskLosesOnlyTheRecordsRefusedWhileFull) {
  SmallFileSystem audit(fs::path(server_.process->home()) / "Audit");
  if (!audit.error().empty()) {
    if (test::inCi()) FAIL() << audit.error();
    GTEST_SKIP() << audit.error();
  }
  answer(503);
  for (const std::string name : {"Antes1", "Antes2", "Retida"}) {
    ASSERT_TRUE(save(name));
    ASSERT_TRUE(inBacklog(name));
  }

  audit.fill();
  // The first records may still fit in the backlog's last block.
  std::set<std::string> whileFull;
  for (int i = 1; i <= 12 && outputLines({"Audit/log", "No space left on device"}).empty(); ++i) {
    whileFull.insert("Cheio" + std::to_string(i));
    ASSERT_TRUE(save("Cheio" + std::to_string(i)));
    settle();
  }
  EXPECT_EQ(outputLines({"Audit/log", "No space left on device"}).size(), 1u) << server_.process->output();

  // Taken at once; the drain after each stops at "Retida", and the backlog
  // cannot be rewritten.
  answer(200, {"Retida"});
  for (const std::string name : {"Aceita1", "Aceita2", "Aceita3"}) ASSERT_TRUE(save(name));
  EXPECT_TRUE(test::eventually([&] { return taken().count("Antes2") > 0; }));
  settle();

  audit.makeRoom();
  answer(503);
  ASSERT_TRUE(save("Depois"));
  ASSERT_TRUE(inBacklog("Depois"));
  answer(200);
  ASSERT_TRUE(save("Final"));
  EXPECT_TRUE(test::eventually([&] { return taken().count("Depois") > 0; }));
  settle();

  auto got = taken();
  for (const auto& name : whileFull) {
    EXPECT_LE(got[name], 1) << name;
    got.erase(name);
  }
  EXPECT_EQ(got, (std::map<std::string, int>{{"Antes1", 1},
                                             {"Antes2", 1},
                                             {"Retida", 1},
                                             {"Aceita1", 1},
                                             {"Aceita2", 1},
                                             {"Aceita3", 1},
                                             {"Depois", 1},
                                             {"Final", 1}}));
  EXPECT_EQ(readFile(backlog()), "");
}

// What a drain delivered but could not remove (its rewrite failed) is
// remembered for that file only: the records kept after the operator
// removed, emptied or replaced the file all go, each once.
TEST_F(AuditE2e, ADeliveredCountHoldsOnlyForTheFileItWasCountedOn) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    bool restarted;
  };
  const Case cases[] = {
      {"removed", [](const fs::path& f) { fs::remove(f); }, false},
      {"emptied", [](const fs::path& f) { fs::resize_file(f, 0); }, false},
      {"replaced",
       [](const fs::path& f) {
         std::ofstream(f.string() + ".new", std::ios::binary) << "";
         fs::rename(f.string() + ".new", f);
       },
       false},
      {"emptied while the server was stopped", [](const fs::path& f) { fs::resize_file(f, 0); }, true},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tag = "L" + std::to_string(++row);
    answer(503);
    for (int i = 1; i <= 3; ++i) {
      ASSERT_TRUE(save(tag + "Antiga" + std::to_string(i)));
      ASSERT_TRUE(inBacklog(tag + "Antiga" + std::to_string(i)));
    }
    // What a full disk does to the rewrite.
    const fs::path obstacle = backlog().string() + ".tmp";
    fs::create_directory(obstacle);
    answer(200);
    ASSERT_TRUE(save(tag + "Gatilho"));
    ASSERT_TRUE(test::eventually(
        [&] { return outputLines({"reenvio parado", "Audit/log"}).size() == static_cast<size_t>(row); }))
        << server_.process->output();
    fs::remove(obstacle);
    if (c.restarted) server_.process->stop();
    c.change(backlog());
    if (c.restarted) ASSERT_NO_FATAL_FAILURE(restart());

    answer(503);
    for (int i = 1; i <= 5; ++i) {
      ASSERT_TRUE(save(tag + "Nova" + std::to_string(i)));
      ASSERT_TRUE(inBacklog(tag + "Nova" + std::to_string(i)));
    }
    answer(200);
    ASSERT_TRUE(save(tag + "Fim"));
    EXPECT_TRUE(test::eventually([&] { return takenOf(tag + "Nova") == 5; }));
    settle();
    std::map<std::string, int> expected;
    for (const std::string name : {"Antiga1", "Antiga2", "Antiga3", "Gatilho", "Nova1", "Nova2", "Nova3", "Nova4",
                                   "Nova5", "Fim"})
      expected[tag + name] = 1;
    auto got = taken();
    std::erase_if(got, [&](const auto& e) { return e.first.rfind(tag, 0) != 0; });
    EXPECT_EQ(got, expected);
    EXPECT_EQ(readFile(backlog()), "");
  }
}

// A drain of a long backlog whose first post the gateway holds: the records
// saved meanwhile still reach the gateway, and one it refuses is kept at
// once; the backlog and those records each arrive once.
TEST_F(AuditE2e, ADrainHoldsNoOtherRecordUp) {
  addToBacklog("Velho", 2000);
  gateway_.on(kAuditRoute, [this](const test::RecordedRequest& q) {
    const std::string name = rowName(q);
    if (name == "Recusada") return test::PeerReply{503, {}, "{}"};
    tally(name);
    return name.rfind("Velho", 0) == 0 ? heldAnswer() : test::PeerReply{200, {}, "{}"};
  });
  ASSERT_TRUE(save("Gatilho"));
  ASSERT_TRUE(test::eventually([&] { return takenOf("Velho") == 1; }));
  for (int i = 1; i <= 8; ++i) ASSERT_TRUE(save("Nova" + std::to_string(i)));
  ASSERT_TRUE(save("Recusada"));
  ASSERT_TRUE(inBacklog("Recusada"));

  released_ = true;
  ASSERT_TRUE(test::eventually([&] { return takenOf("Velho") == 2000; }, std::chrono::seconds(120)))
      << takenOf("Velho") << " of 2000 backlog records arrived";
  answer(200);
  ASSERT_TRUE(save("Final"));
  EXPECT_TRUE(test::eventually([&] { return taken().count("Recusada") > 0; }));
  settle();
  for (const auto& [name, count] : taken()) EXPECT_EQ(count, 1) << name;
  EXPECT_EQ(taken().size(), 2000u + 11u);
  EXPECT_EQ(readFile(backlog()), "");
}

// With the gateway holding its answers, the records past the places in
// memory wait in the backlog and go, each once, when it answers again.
TEST_F(AuditE2e, RecordsPastThePlacesInMemoryWaitInTheBacklog) {
  server_.options.settings["TestAuditQueueCapacity"] = "4";
  ASSERT_NO_FATAL_FAILURE(server_.startServer());
  ASSERT_EQ(server_.auth.status, 201) << server_.auth.body;
  gateway_.on(kAuditRoute, [this](const test::RecordedRequest& q) {
    tally(rowName(q));
    return heldAnswer();
  });
  constexpr int kSaved = 20;
  for (int i = 1; i <= kSaved; ++i) {
    const auto saved = call("POST", kBase, {}, R"({"preCodigo":null,"preNome":"Fila)" + std::to_string(i) + R"("})");
    ASSERT_EQ(saved.status, 200) << saved.body;
  }
  // Four held by the workers, four waiting in memory: the last is kept.
  ASSERT_TRUE(inBacklog("Fila" + std::to_string(kSaved))) << readFile(backlog());

  released_ = true;
  EXPECT_TRUE(test::eventually([&] { return takenOf("Fila") == kSaved; }))
      << takenOf("Fila") << " of " << kSaved << " records arrived";
  settle();
  for (const auto& [name, count] : taken()) EXPECT_EQ(count, 1) << name;
  EXPECT_EQ(taken().size(), static_cast<size_t>(kSaved));
  EXPECT_EQ(readFile(backlog()), "");
}

// The server is killed while it drains a backlog of 3,000 records: after
// the restart nothing is lost, and what was delivered before the kill is
// sent again only since the drain's last note of its progress.
TEST_F(AuditE2e, ACrashMidDrainSendsAtMostAHundredAgain) {
  constexpr size_t kOld = 3000, kBeforeKill = 550;
  addToBacklog("Velho", kOld);
  gateway_.on(kAuditRoute, [this](const test::RecordedRequest& q) {
    const std::string name = rowName(q);
    // Once 550 have arrived, the next one stays in flight until the kill.
    if (name.rfind("Velho", 0) == 0 && takenOf("Velho") >= kBeforeKill) {
      holding_ = true;
      return heldAnswer();
    }
    tally(name);
    return test::PeerReply{200, {}, "{}"};
  });
  ASSERT_TRUE(save("Gatilho"));
  ASSERT_TRUE(test::eventually([&] { return holding_.load(); }, std::chrono::seconds(120)))
      << takenOf("Velho") << " backlog records arrived";
  ASSERT_NO_FATAL_FAILURE(restart(true));
  const auto beforeKill = taken();

  answer(200);
  ASSERT_TRUE(save("Depois"));
  ASSERT_TRUE(test::eventually([&] { return takenOf("Velho") == kOld; }, std::chrono::seconds(120)))
      << takenOf("Velho") << " of " << kOld << " backlog records arrived";
  settle();
  size_t again = 0;
  for (const auto& [name, count] : taken()) {
    const auto before = beforeKill.find(name);
    EXPECT_LE(count, before == beforeKill.end() ? 1 : 2) << name;
    again += static_cast<size_t>(count - 1);
  }
  // The lines since the last note (every hundred), the held one not counted.
  EXPECT_LE(again, 100u);
  EXPECT_EQ(readFile(backlog()), "");
  EXPECT_FALSE(fs::exists(backlog().string() + ".sent"));
}

// Under a file-size limit, a write past it fails as on a full disk: the
// backlog and the refresh-token list stay as they were, and the server
// goes on serving.
TEST_F(AuditE2e, AWriteAtTheFileSizeLimitFailsAsOnAFullDisk) {
  const std::string prlimit = "/usr/bin/prlimit";
  ASSERT_EQ(::access(prlimit.c_str(), X_OK), 0) << "prlimit (util-linux) is needed";
  constexpr size_t kLimit = 1 << 20;
  struct Case {
    const char* what;
    const char* file;
    std::string text;
    std::function<void()> write;
    std::vector<std::string> logged;
  };
  // One record of almost the limit's size.
  Json big = keptRecord("Grande");
  big["response"] = "";
  std::string record = big.dump();
  record.insert(record.size() - 2, kLimit - 200 - record.size(), 'x');
  std::string digests;
  while (digests.size() + 66 <= kLimit) digests += std::string(64, 'a') + "\r\n";
  const Case cases[] = {
      {"a refused record kept",
       "Audit/log",
       record + "\n",
       [&] {
         answer(503);
         ASSERT_TRUE(save("Limite"));
       },
       {"registros de auditoria não guardados em", "Audit/log: File too large"}},
      {"a keepconnection sign-in",
       "dataRefresh.wqh",
       digests,
       [&] {
         const auto signIn = server_.process->call(
             "GET", "/api/v1/ombrial/auth",
             {{"Authorization", server_.basicAuthorization()}, {"keepconnection", "true"}});
         // No refresh token that the list does not hold.
         EXPECT_NE(signIn.status, 201) << signIn.body;
       },
       {"dataRefresh.wqh: File too large"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_.options.launcher = {prlimit, "--fsize=" + std::to_string(kLimit), "--"};
    ASSERT_NO_FATAL_FAILURE(server_.startServer());
    ASSERT_EQ(server_.auth.status, 201) << server_.auth.body;
    const fs::path file = fs::path(server_.process->home()) / c.file;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << c.text;

    c.write();
    EXPECT_TRUE(test::eventually([&] { return !outputLines(c.logged).empty(); })) << server_.process->output();
    EXPECT_EQ(readFile(file), c.text);
    EXPECT_TRUE(server_.process->alive());
    if (!server_.process->alive()) continue;
    answer(200);
    EXPECT_TRUE(save(std::string("Depois") + c.file));
  }
}

// While a folder stands in the backlog's place, the drains say once that
// they cannot read it, and say it again only after it was read in between.
TEST_F(AuditE2e, AnUnreadableBacklogIsLoggedOncePerSpell) {
  answer(503);
  ASSERT_TRUE(save("Guardada"));
  ASSERT_TRUE(inBacklog("Guardada"));
  const fs::path aside = backlog().string() + ".aside";
  const std::vector<std::string> unreadable = {"não foi possível ler", "Audit/log", "Is a directory"};

  fs::rename(backlog(), aside);
  fs::create_directory(backlog());
  answer(200);
  for (const std::string name : {"Um", "Dois", "Tres"}) ASSERT_TRUE(save(name));
  EXPECT_TRUE(test::eventually([&] { return !outputLines(unreadable).empty(); })) << server_.process->output();
  settle();
  EXPECT_EQ(outputLines(unreadable).size(), 1u) << server_.process->output();

  fs::remove(backlog());
  fs::rename(aside, backlog());
  ASSERT_TRUE(save("Quatro"));
  EXPECT_TRUE(test::eventually([&] { return taken().count("Guardada") > 0; }));
  settle();

  fs::remove(backlog());
  fs::create_directory(backlog());
  ASSERT_TRUE(save("Cinco"));
  EXPECT_TRUE(test::eventually([&] { return outputLines(unreadable).size() == 2; })) << server_.process->output();
  EXPECT_EQ(taken(), (std::map<std::string, int>{
                         {"Guardada", 1}, {"Um", 1}, {"Dois", 1}, {"Tres", 1}, {"Quatro", 1}, {"Cinco", 1}}));
}

}  // namespace
}  // namespace ov
