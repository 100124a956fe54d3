/*
 * Checks how log lines are numbered, masked, cut and delivered to the HTTP store, the window's
 * view and the terminal echo. Lines pass through the "log" worker pool, while updates of the view
 * wait in a dispatcher that the tests pump by hand. The numbering, the registrations and the
 * environment variables belong to the whole process, so the fixtures set them afresh before each
 * test. A test therefore lets the workers finish, then pumps the dispatcher or flushes the echo,
 * and only then reads the lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "foundation/logging/console_echo.h"
#include "foundation/logging/logs.h"
#include "foundation/process/server_config.h"
#include "platform/core/concat.h"
#include "platform/core/datetime.h"
#include "platform/core/worker_pool.h"
#include "platform/os/program_folder.h"
#include "tests/support/contracts.h"
#include "tests/support/fake_peer.h"

using namespace ov;
using namespace ov::test;
namespace fs = std::filesystem;

namespace {

// Gives each test its own home folder, a fake store that records requests, and a registered view.
// Nothing reaches the view until main_ is pumped, so tests can also look at what is still pending.
class Logging : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name make the folder unique, so tests running in parallel
    // processes do not delete each other's files.
    home_ = fs::temp_directory_path() / ("ov_logs_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    ::setenv("OMBRIAL_HOME", home_.c_str(), 1);
    ::setenv("OV_LOGSTOREADDRESS", store_.baseUrl().c_str(), 1);
    ServerConfig().DevelopmentMachine = false;
    view_ = std::make_shared<LogView>();
    main_ = std::make_shared<ManualDispatcher>();
    TLibFunctions::registerLogView(view_, main_);
    // Restarts the numbering, which is why tests can expect their first shown line to be [1].
    TLibFunctions::Clear();
  }
  void TearDown() override {
    // Work still in progress uses the store, the view and the home folder, so it has to end before
    // any of them is taken away.
    settle();
    TLibFunctions::unregisterLogView();
    ::unsetenv("OV_LOGSTOREADDRESS");
    fs::remove_all(home_);
  }
  // Lets the "log" workers finish, then runs the window's queue.
  void settle() {
    // The order matters: a worker may still queue text for the view, such as the report of a
    // failed store call, and a pump done before the wait would miss it. The pool is absent when
    // nothing has been logged yet.
    if (auto pool = WorkerPools::find("log")) pool->waitIdle();
    main_->pump();
  }
  // An index beyond the requests received throws, so tests call waitForRequests first.
  std::string content(size_t i) { return store_.requests().at(i).json()["CONTENT"].get<std::string>(); }
  static std::string today() {
    // Day, month and year without separators, as in the name of the log file: 25 March 2024 gives
    // 25032024.
    auto p = decodeDateTime(nowLocal());
    char b[16];
    std::snprintf(b, sizeof b, "%02d%02d%04d", p.day, p.month, p.year);
    return b;
  }

  fs::path home_;
  FakePeer store_{contracts::logStore()};
  std::shared_ptr<LogView> view_;
  std::shared_ptr<ManualDispatcher> main_;
};

// The pattern ends at the colon after the milliseconds. The items follow it without a blank, and
// each item is followed by one, so expected texts end in a blank.
const std::string kHead = R"(\[OMBRIAL_VORLA v\. 2\.3\.0\.1\] - \d\d:\d\d:\d\d:\d\d\d:)";

}  // namespace

TEST_F(Logging, LineIsNumberedStampedAndPostedToTheStore) {
  TLibFunctions::PrintLogs({"first", "second"}, true);
  ASSERT_TRUE(store_.waitForRequests(1));
  settle();

  auto req = store_.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/ombrial/logs");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(req.header("Accept"), "*/*");
  EXPECT_EQ(req.header("Accept-Encoding"), "gzip");
  Json body = req.json();
  std::vector<std::string> keys;
  // The fields are compared in the order in which they were sent, which is not alphabetical.
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"FILENAME", "INTERNAL_ID", "TITLE", "CONTENT", "STATUS"}));
  EXPECT_EQ(body["FILENAME"], programFolder() + "log/OMBRIAL_VORLA_" + today() + ".log3");
  EXPECT_TRUE(std::regex_match(body["INTERNAL_ID"].get<std::string>(),
                               std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})")));
  EXPECT_EQ(body["TITLE"], "log");
  EXPECT_EQ(body["STATUS"], 0);
  const std::string line = body["CONTENT"];
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[1\]-> )" + kHead + "first second ")));
  // The folder is created although the line itself travels to the store.
  EXPECT_TRUE(fs::is_directory(home_ / "log"));

  ASSERT_EQ(view_->lineCount(), 1u);
  EXPECT_EQ(view_->lastLine(), line);
}

TEST_F(Logging, NumberingItemsAndClear) {
  // The number 1.5 is written with a decimal comma. The pattern leaves the spelling of the boolean
  // open.
  TLibFunctions::PrintLogs({"[Tag]", 42, 1.5, true}, true);
  TLibFunctions::PrintLogs(Tlogs{}, true);
  ASSERT_TRUE(store_.waitForRequests(2));
  settle();
  // The two requests may arrive in either order. The set sorts them by text, so the line starting
  // with [1] comes first.
  std::set<std::string> lines{content(0), content(1)};
  EXPECT_TRUE(std::regex_match(*lines.begin(), std::regex(R"(\[1\]-> )" + kHead + R"(\[Tag\] 42 1,5 \S+ )")));
  // No items: the head alone, ending in the colon.
  EXPECT_TRUE(std::regex_match(*lines.rbegin(), std::regex(R"(\[2\]-> )" + kHead)));

  TLibFunctions::Clear();
  TLibFunctions::PrintLogs("only", true);
  ASSERT_TRUE(store_.waitForRequests(3));
  EXPECT_TRUE(std::regex_match(content(2), std::regex(R"(\[1\]-> )" + kHead + "only ")));
}

TEST_F(Logging, HiddenCallsOnlyKeepTheLastLog) {
  TLibFunctions::PrintLogs({"[A]", "kept"}, false);
  // The last log leaves out the first item, the tag, and is kept even when the line is not shown.
  EXPECT_EQ(TLibFunctions::GetLastLog(), "kept");
  TLibFunctions::PrintLogs({"[B]"}, false);  // one item: last log unchanged
  // This line is shown but has a single item, so the last log stays as it was.
  TLibFunctions::PrintLogs("single", true);
  EXPECT_EQ(TLibFunctions::GetLastLog(), "kept");
  ASSERT_TRUE(store_.waitForRequests(1));
  settle();
  EXPECT_EQ(store_.requestCount(), 1u);
  // The hidden call took no number.
  EXPECT_TRUE(std::regex_match(content(0), std::regex(R"(\[1\]-> )" + kHead + "single ")));
  EXPECT_EQ(view_->lineCount(), 1u);
}

TEST_F(Logging, DevelopmentMachineMarksTheHead) {
  ServerConfig().DevelopmentMachine = true;
  TLibFunctions::PrintLogs("x", true);
  ASSERT_TRUE(store_.waitForRequests(1));
  // The setting is process-wide. SetUp also resets it, which covers the case where the assertion
  // above ends the test early.
  ServerConfig().DevelopmentMachine = false;
  EXPECT_EQ(content(0).rfind("[1]-> [OMBRIAL_VORLA_WQ v. 2.3.0.1] - ", 0), 0u);
}

TEST_F(Logging, NamedFolderAndFile) {
  TLibFunctions::PrintLogs({"[Audit]", "x"}, "Audit", "log.log");
  ASSERT_TRUE(store_.waitForRequests(1));
  settle();
  // The file name gets the same closing 3 as the default log, so log.log becomes log.log3.
  EXPECT_EQ(store_.requests()[0].json()["FILENAME"], programFolder() + "Audit/log.log3");
  EXPECT_TRUE(fs::is_directory(home_ / "Audit"));
  EXPECT_EQ(view_->lineCount(), 1u);  // shown lines reach the window whatever the folder
}

TEST_F(Logging, CredentialsNeverLeaveInTheClear) {
  TLibFunctions::PrintLogs({"[TLF.send]", "Authorization: Bearer abc.def.ghi", R"({"senha":"segredo"})"}, true);
  ASSERT_TRUE(store_.waitForRequests(1));
  settle();
  const std::string line = content(0);
  // Two forms are masked in one line: the header keeps its scheme and loses the token, and the
  // JSON member keeps its key and loses the value.
  EXPECT_NE(line.find(R"(Authorization: Bearer *** {"senha":"***"} )"), std::string::npos) << line;
  EXPECT_EQ(line.find("abc.def.ghi"), std::string::npos);
  EXPECT_EQ(line.find("segredo"), std::string::npos);
  EXPECT_EQ(view_->lastLine(), line);
  // Text sent straight to the window takes another path than PrintLogs and must be masked there
  // too.
  TLibFunctions::printMemo("token=xyz", "", false);
  main_->pump();
  EXPECT_EQ(view_->lastLine(), "token=***");
}

TEST_F(Logging, LongTextsAreCutAfterMasking) {
  // A statement of megabytes: the line keeps its first 8 KB and says how
  // much went; a secret near the end is masked before the cut.
  const std::string big = "INSERT INTO T (NOME) VALUES ('" + std::string(3 << 20, 'a') + "') senha=segredo";
  TLibFunctions::PrintLogs({"[save]", big}, true);
  ASSERT_TRUE(store_.waitForRequests(1));
  settle();
  const std::string line = content(0);
  // The allowance of 200 bytes covers the number, the head and the notice of the cut, which come
  // on top of the 8192 bytes of text.
  EXPECT_LT(line.size(), 8192u + 200);
  EXPECT_NE(line.find("[save] INSERT INTO T (NOME) VALUES ('aaaa"), std::string::npos);
  EXPECT_NE(line.find(" ... (+"), std::string::npos);
  EXPECT_EQ(line.find("segredo"), std::string::npos);
}

TEST_F(Logging, ACutNeverSplitsACharacter) {
  // The line's texts are "x... é..." (with the separating blank): the 8 KB
  // end falls between the two bytes of "é".
  TLibFunctions::PrintLogs({std::string(8190, 'x'), "\xc3\xa9" + std::string(20000, 'y')}, true);
  ASSERT_TRUE(store_.waitForRequests(1));
  settle();
  const std::string line = content(0);
  // The texts take 8190 + 1 + 2 + 20000 + 1 = 28194 bytes. A cut at 8192 would keep half of the
  // two-byte character, so it moves back to 8191 and leaves 20003 bytes out. Of the two blanks
  // before the dots, one follows the first item and one belongs to the notice.
  EXPECT_NE(line.find(std::string(8190, 'x') + "  ... (+20003 bytes)"), std::string::npos) << line.substr(line.size() - 40);
}

TEST_F(Logging, StoreDownLinesStillReachTheWindow) {
  std::string dead;
  {
    // The peer goes away at the end of this block, which leaves an address where nothing answers.
    FakePeer gone;
    dead = gone.baseUrl();
  }
  ::setenv("OV_LOGSTOREADDRESS", dead.c_str(), 1);
  // The caller must not notice that the store is down; the failure shows up later as a line of its
  // own.
  EXPECT_NO_THROW(TLibFunctions::PrintLogs({"[X]", "y"}, true));
  settle();
  // The view gets the line itself and then the report of the failed call, which repeats the line
  // after the bars.
  ASSERT_EQ(view_->lineCount(), 2u);
  EXPECT_TRUE(std::regex_match(view_->lines()[0], std::regex(R"(\[1\]-> )" + kHead + R"(\[X\] y )")));
  EXPECT_EQ(view_->lines()[1].rfind("[TLocalStorage.add]=>", 0), 0u);
  EXPECT_NE(view_->lines()[1].find(" ||| [1]-> "), std::string::npos);
}

TEST_F(Logging, ConcurrentCallersGetDistinctNumbers) {
  // Without a view the lines are checked through the store alone.
  TLibFunctions::unregisterLogView();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 25; ++i) TLibFunctions::PrintLogs({"[T]", i}, true);
    });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(store_.waitForRequests(200));
  std::set<int> numbers;
  for (const auto& r : store_.requests()) {
    auto c = r.json()["CONTENT"].get<std::string>();
    // Takes the digits between the brackets: in "[17]-> " the closing bracket is at 3, so two
    // characters are read from position 1.
    numbers.insert(std::stoi(c.substr(1, c.find(']') - 1)));
  }
  // 8 threads with 25 lines each make 200. With 200 distinct numbers from 1 to 200, none is
  // repeated or skipped.
  EXPECT_EQ(numbers.size(), 200u);
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), 200);
}

// ---- the window's log view ------------------------------------------------

TEST_F(Logging, PrintMemoNeedsARegisteredViewAndNoFolder) {
  // A text meant for a folder is not a window text, so nothing is queued for the view.
  TLibFunctions::printMemo("to a folder", "Audit", false);
  EXPECT_EQ(main_->pending(), 0u);
  TLibFunctions::unregisterLogView();
  TLibFunctions::printMemo("no window", "", false);
  EXPECT_EQ(main_->pending(), 0u);
  // A call that posts nothing must not raise the pending count either, because that count is what
  // limits later posts.
  EXPECT_EQ(TLibFunctions::pendingLogViewPosts(), 0);
}

TEST_F(Logging, ReplaceLastLineRules) {
  struct Step {
    bool replace;
    const char* text;
    std::vector<std::string> after;
  };
  // The steps build on each other: each one starts from the lines the previous one left. A
  // replaceable text is recognised by its arrow, so a run of progress messages takes one line
  // while ordinary lines are kept.
  const std::vector<Step> steps = {
      {true, "a", {"---->a"}},                       // empty view: appended
      {true, "b", {"---->b"}},                       // last line is a "---->" line: replaced
      {false, "plain", {"---->b", "plain"}},         // ordinary line
      {true, "c", {"---->b", "plain", "---->c"}},    // last line is not: appended later
      {true, "d", {"---->b", "plain", "---->d"}},
  };
  for (const auto& s : steps) {
    TLibFunctions::printMemo(s.text, "", s.replace);
    main_->pump();
    EXPECT_EQ(std::vector<std::string>(view_->lines().begin(), view_->lines().end()), s.after) << s.text;
  }
  EXPECT_EQ(TLibFunctions::pendingLogViewPosts(), 0);
}

TEST_F(Logging, ViewIsTrimmedFrom1200To1000Lines) {
  // Filled directly and before the callback is set, so these lines do not count as changes.
  for (int i = 0; i < 1200; ++i) view_->appendLine(concat("l", std::to_string(i)));
  int changes = 0;
  view_->setOnChanged([&] { ++changes; });
  TLibFunctions::printMemo("newest", "", false);
  main_->pump();
  // The new line makes 1201, and trimming to 1000 drops the oldest 201, l0 to l200. The first one
  // left is therefore l201.
  ASSERT_EQ(view_->lineCount(), 1000u);
  EXPECT_EQ(view_->lines().front(), "l201");
  EXPECT_EQ(view_->lastLine(), "newest");
  EXPECT_EQ(changes, 2);  // the append, then one for the whole trim
}

TEST_F(Logging, PostsBeyond200PendingAreDropped) {
  // Nothing is pumped during the loop, so the posts pile up. The 201st, p200, finds 200 pending
  // and is dropped, which leaves p199 as the last line.
  for (int i = 0; i < 201; ++i) TLibFunctions::printMemo(concat("p", std::to_string(i)), "", false);
  EXPECT_EQ(TLibFunctions::pendingLogViewPosts(), 200);
  EXPECT_EQ(main_->pending(), 200u);
  main_->pump();
  EXPECT_EQ(view_->lineCount(), 200u);
  EXPECT_EQ(view_->lastLine(), "p199");
  // Running the posts brings the count back to zero; otherwise the limit would go on refusing new
  // texts.
  EXPECT_EQ(TLibFunctions::pendingLogViewPosts(), 0);
}

// ---- the store client -----------------------------------------------------

TEST_F(Logging, StoreKeyNormalisation) {
  // The constructor rewrites the caller's string, so it needs a variable. A blank name is replaced
  // by the default file, and the folder for it is created.
  std::string empty = "  ";
  TLocalStorage a(empty);
  EXPECT_EQ(empty, programFolder() + "sdb/sfb3.qdb3");
  EXPECT_EQ(a.FileName(), empty);
  EXPECT_TRUE(fs::is_directory(home_ / "sdb"));

  // A name that already ends in 3 is left alone; the plain one below gets the 3 added.
  std::string ends3 = programFolder() + "x/file.log3";
  TLocalStorage b(ends3);
  EXPECT_EQ(ends3, programFolder() + "x/file.log3");

  std::string plain = programFolder() + "y/file.log";
  TLocalStorage c(plain);
  EXPECT_EQ(c.FileName(), programFolder() + "y/file.log3");
}

TEST_F(Logging, StoreGetRemoveUpdate) {
  // The replies cover both outcomes: Get returns the parsed body, 201 counts as success for
  // Remove, and 404 makes update return false.
  store_.on("/ombrial/logs/get", PeerReply{200, {}, R"([{"TITLE":"t"}])"});
  store_.on("/ombrial/logs/delete", PeerReply{201, {}, ""});
  store_.on("/ombrial/logs/update", PeerReply{404, {}, ""});
  std::string key = "k.log";
  TLocalStorage s(key);
  EXPECT_EQ(s.Get("t"), Json::parse(R"([{"TITLE":"t"}])"));
  EXPECT_TRUE(s.Remove("{ID}"));
  EXPECT_FALSE(s.update("{ID}", 3));
  auto reqs = store_.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // Every request carries the normalised file name, k.log3 instead of k.log.
  EXPECT_EQ(reqs[0].json(), Json::parse(R"({"FILENAME":"k.log3","TITLE":"t"})"));
  EXPECT_EQ(reqs[1].json(), Json::parse(R"({"FILENAME":"k.log3","INTERNAL_ID":"{ID}"})"));
  EXPECT_EQ(reqs[2].json(), Json::parse(R"({"FILENAME":"k.log3","INTERNAL_ID":"{ID}","STATUS":3})"));
}

// ---- the terminal echo of service mode -----------------------------------

namespace {

// Collects what the echo writes.
class ConsoleEcho : public Logging {
 protected:
  void SetUp() override {
    // The base fixture runs first because it registers the view that the next line removes.
    Logging::SetUp();
    TLibFunctions::unregisterLogView();  // service mode has no window
    TLibFunctions::registerConsoleEcho([this](const std::string& line) {
      // Test and echo may run on different threads, so echoed_ is touched under the lock here and
      // in echoed().
      std::lock_guard lock(mutex_);
      echoed_.push_back(line);
    });
  }
  void TearDown() override {
    // The callback captures this fixture, so it is removed before the base class tears down.
    TLibFunctions::unregisterConsoleEcho();
    Logging::TearDown();
  }
  std::vector<std::string> echoed() {
    // Workers may still add lines about the store, so they finish first. The flush then writes
    // what is queued, and the copy is taken last.
    if (auto pool = WorkerPools::find("log")) pool->waitIdle();
    TLibFunctions::flushConsoleEcho();
    std::lock_guard lock(mutex_);
    return echoed_;
  }
  static int number(const std::string& line) {
    // A line without a number gives -1, which cannot match an expected position.
    if (line.rfind("[", 0) != 0 || line.find("]-> ") == std::string::npos) return -1;
    return std::stoi(line.substr(1, line.find(']') - 1));
  }
  // What a line says after its number and head.
  static std::string textOf(const std::string& line) {
    // A dot in the pattern does not match a line break, so a text broken over several lines is
    // reported as not numbered.
    static const std::regex numbered("^\\[\\d+\\]-> " + kHead + "(.*)$");
    std::smatch m;
    return std::regex_match(line, m, numbered) ? m[1].str() : "(not numbered) " + line;
  }
  static size_t countStarting(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return textOf(l).rfind(prefix, 0) == 0;
    }));
  }
  // Every line carries the next number.
  static void expectNumberedInOrder(const std::vector<std::string>& lines) {
    // Compares number and position, so a missing, repeated or swapped line shows up as a mismatch.
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(number(lines[i]), static_cast<int>(i + 1)) << lines[i];
  }
  static std::string deadAddress() {
    FakePeer gone;
    return gone.baseUrl();
  }

  std::mutex mutex_;
  std::vector<std::string> echoed_;
};

}  // namespace

TEST_F(ConsoleEcho, EachLineOnceInNumberOrderFromManyThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 25; ++i) TLibFunctions::PrintLogs({"[T" + std::to_string(t) + "]", i}, true);
    });
  for (auto& t : threads) t.join();
  const auto lines = echoed();
  ASSERT_EQ(lines.size(), 200u);
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(number(lines[i]), static_cast<int>(i + 1)) << lines[i];
  // The same text reached the store.
  ASSERT_TRUE(store_.waitForRequests(200));
  // Requests may arrive in any order, so both sides are compared as sets. The terminal and the
  // store must hold the same text, number and head included.
  std::set<std::string> stored;
  for (const auto& r : store_.requests()) stored.insert(r.json()["CONTENT"].get<std::string>());
  EXPECT_EQ(stored, std::set<std::string>(lines.begin(), lines.end()));
}

TEST_F(ConsoleEcho, AnUnreachableStoreIsReportedOnceAndOnceMoreWhenItAnswers) {
  const std::string dead = deadAddress();
  ::setenv("OV_LOGSTOREADDRESS", dead.c_str(), 1);
  for (int i = 0; i < 20; ++i) TLibFunctions::PrintLogs({"[X]", i}, true);
  // Collecting the lines also waits for the workers, so the calls for these lines are over before
  // the address changes below.
  auto lines = echoed();
  // 20 lines and one report. The report names the state of the store and does not quote a line,
  // unlike the one in the window.
  EXPECT_EQ(lines.size(), 21u);
  EXPECT_EQ(countStarting(lines, "[TLocalStorage.add]=>"), 1u);
  for (const auto& l : lines) EXPECT_EQ(l.find(" ||| "), std::string::npos) << l;  // the line is not repeated

  ::setenv("OV_LOGSTOREADDRESS", store_.baseUrl().c_str(), 1);
  for (int i = 0; i < 5; ++i) TLibFunctions::PrintLogs({"[Y]", i}, true);
  lines = echoed();
  // The 21 from before, 5 new lines and one report that the store answers again.
  EXPECT_EQ(lines.size(), 27u);
  EXPECT_EQ(countStarting(lines, "[TLocalStorage.add]=> armazenamento de logs respondeu: " + store_.baseUrl()), 1u);

  ::setenv("OV_LOGSTOREADDRESS", dead.c_str(), 1);
  for (int i = 0; i < 5; ++i) TLibFunctions::PrintLogs({"[Z]", i}, true);
  lines = echoed();
  // The 27 from before, 5 new lines and one more report, because the return of the store in
  // between makes the next failure news again.
  EXPECT_EQ(lines.size(), 33u);
  EXPECT_EQ(countStarting(lines, "[TLocalStorage.add]=>"), 3u);  // down, back, down again
  // The store's state is a numbered line in its place, like any other.
  expectNumberedInOrder(lines);
}

TEST_F(ConsoleEcho, AStoreWithoutAHostIsNeverCalled) {
  // No address, a scheme alone, and a port without a host. Each counts as having no store, so
  // there is neither a call nor a failure report.
  for (const char* address : {"", "http://", "http://:20096"}) {
    ::setenv("OV_LOGSTOREADDRESS", address, 1);
    TLibFunctions::PrintLogs({"[X]", address}, true);
  }
  const auto lines = echoed();
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_EQ(countStarting(lines, "[TLocalStorage.add]"), 0u);
  EXPECT_EQ(store_.requestCount(), 0u);
}

TEST_F(ConsoleEcho, ABlockIsWrittenWholeWhileOtherThreadsLog) {
  std::atomic<bool> started{false};
  std::thread other;
  {
    // While the block lives, lines from other threads must not come between those of this thread.
    TLibFunctions::TLogBlock block;
    TLibFunctions::PrintLogs({"[Banner]", 1}, true);
    other = std::thread([&] {
      started = true;
      for (int i = 0; i < 50; ++i) TLibFunctions::PrintLogs({"[Other]", i}, true);
    });
    while (!started) std::this_thread::yield();
    for (int i = 2; i <= 5; ++i) {
      // The pauses give the other thread, already started, time to push its lines in between if
      // the block did not hold.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      TLibFunctions::PrintLogs({"[Banner]", i}, true);
    }
  }
  // Joined after the block has ended, so a thread that the block holds back can go on and finish.
  other.join();
  const auto lines = echoed();
  // 5 lines of the block and 50 of the other thread. The block's lines stand first and carry 1 to
  // 5, so the numbers follow the written order as well.
  ASSERT_EQ(lines.size(), 55u);
  for (size_t i = 0; i < 5; ++i) EXPECT_NE(lines[i].find("[Banner] " + std::to_string(i + 1) + " "), std::string::npos) << lines[i];
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(number(lines[i]), static_cast<int>(i + 1));
}

TEST_F(ConsoleEcho, MemoTextsAreEchoedNumberedRedactedAndNothingAfterUnregistering) {
  TLibFunctions::PrintLogs("first", true);
  TLibFunctions::printMemo("- Stopping Server token=abc", "", false);
  TLibFunctions::printMemo("to a folder", "Audit", false);
  const auto lines = echoed();
  // The text for a folder is not echoed, which leaves two lines.
  ASSERT_EQ(lines.size(), 2u);
  // With the echo on, a window text is treated like a logged item: it gets a number, a head,
  // masking and the closing blank.
  EXPECT_EQ(textOf(lines[1]), "- Stopping Server token=*** ");
  expectNumberedInOrder(lines);
  TLibFunctions::unregisterConsoleEcho();
  TLibFunctions::PrintLogs("late", true);
  // The line logged after the removal is missing from the echo. TearDown removes the echo again,
  // so a second removal has to be harmless.
  EXPECT_EQ(echoed().size(), 2u);
}

// A message of several lines (the database's) stays one terminal line.
TEST_F(ConsoleEcho, AMessageOfSeveralLinesIsOneTerminalLine) {
  TLibFunctions::PrintLogs({"[TVars.GetTablePropertsFields]", "I/O error\r\nError while trying to open file\nNo such file"},
                           true);
  const auto lines = echoed();
  ASSERT_EQ(lines.size(), 1u);
  // A CRLF pair counts as one break and gives one bar, the same as a single line feed.
  EXPECT_EQ(textOf(lines[0]),
            "[TVars.GetTablePropertsFields] I/O error | Error while trying to open file | No such file ");
}

// Without an echo (the window), a window text takes no number: the window's
// numbered lines keep no gaps.
TEST_F(Logging, AWindowTextTakesNoNumberWithoutTheEcho) {
  TLibFunctions::PrintLogs("one", true);
  TLibFunctions::printMemo("- Stopping Server", "", false);
  TLibFunctions::PrintLogs("two", true);
  settle();
  std::set<std::string> heads;  // the view gets them in any order
  // Cuts a numbered line before its head, which leaves "[1]->". The window text has no such
  // bracket and is kept whole.
  for (const auto& l : view_->lines()) heads.insert(l.substr(0, l.find(" [")));
  // Had the window text taken a number, the second logged line would be [3].
  EXPECT_EQ(heads, (std::set<std::string>{"- Stopping Server", "[1]->", "[2]->"}));
}

// A text over the limit keeps half of the limit at each end and tells how many bytes went in
// between.
TEST(LogExcerpt, KeepsStartAndEndOnOneLine) {
  struct Case {
    std::string text;
    size_t limit;
    std::string expected;
  };
  const std::string statement = "SELECT a,\r\n b FROM T WHERE x IN ('abc')";
  // The statement has 39 bytes, so a limit of 39 leaves it whole and turns each byte of its line
  // break into a blank. With 20, ten bytes stay at each end and 19 go. In the last case the text
  // has 16 bytes and each half could take 4, but the fourth would split a character, so 3 stay at
  // each end and 10 go.
  const Case cases[] = {
      {"short", 10, "short"},
      {"two\nlines", 20, "two lines"},
      {statement, statement.size(), "SELECT a,   b FROM T WHERE x IN ('abc')"},
      {statement, 20, "SELECT a,  ... (+19 bytes) ... IN ('abc')"},
      // "ç" is two bytes: neither end cuts it.
      {"aaaçççççbbb", 8, "aaa ... (+10 bytes) ... bbb"},
  };
  for (const auto& c : cases) EXPECT_EQ(logExcerpt(c.text, c.limit), c.expected) << c.text;
}
