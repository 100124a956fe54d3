// At Debian's usual open-file limit (1,024, soft and hard), the client
// sockets and the database connections draw on one budget of descriptors.
// Many users of a database server list at once: each gets its list, also
// when its role must first be granted in this database, and the lists run
// about as fast as under a limit of 20,000 while nothing else presses on the
// descriptors. What idle attachments hold is the clients' when they need it,
// and goes back at the pool's expiry whether or not a request comes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/process/system_security.h"
#include "foundation/text/jose.h"
#include "platform/core/json.h"
#include "platform/os/open_files.h"
#include "platform/web/url_codec.h"
#include "tests/support/private_firebird.h"
#include "tests/support/raw_client.h"
#include "tests/support/server_with_database.h"
#include "tests/support/stalling_relay.h"

namespace ov::shared_descriptors_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kList = "/api/v2/ombrial/vorla/kov_prefeitura/";
const std::string kHash = "HASH-SHARED";
const std::string kPrlimit = "/usr/bin/prlimit";
constexpr int kUsers = 60;

struct Answer {
  int status = 0;  // 0: none came
  std::string body;
};

// A list whose connection this side could not make (its own ports or
// descriptors): no request reached the server.
constexpr int kNotConnected = -1;

// One call on a connection of its own, written as soon as it opens; its
// answer awaited `wait` at most.
Answer callOnce(uint16_t port, const std::string& target, const std::string& authorization,
                std::chrono::seconds wait = 60s) {
  test::RawClient client(port);
  if (!client.connected()) return {kNotConnected, "not connected"};
  if (!client.send("GET " + target + " HTTP/1.1\r\nHost: x\r\nAuthorization: " + authorization +
                   "\r\nConnection: close\r\n\r\n"))
    return {0, "not sent"};
  const std::string answer = client.receiveToEnd(wait).bytes;
  return {test::rawStatus(answer), test::rawBody(answer)};
}

Answer listAs(uint16_t port, const std::string& token) { return callOnce(port, kList, "Bearer " + token); }

// The token of a login, or the answer that refused it.
std::pair<std::string, Answer> signIn(uint16_t port, const std::string& login) {
  const Answer a = callOnce(port, "/api/v1/ombrial/auth",
                            "Basic " + jose::base64Encode(login + ":" + TLibSystemSecurity::EncodeBase31(kHash)));
  if (a.status != 201) return {{}, a};
  const Json body = Json::parse(a.body, nullptr, false);
  if (body.is_discarded() || !body.contains("data") || !body["data"].contains("token")) return {{}, a};
  return {body["data"]["token"].get<std::string>(), a};
}

// The users' logins, the same in every database they are added to.
std::vector<std::string> userLogins(const test::ServerWithDatabase& s, int users = kUsers) {
  std::vector<std::string> logins;
  for (int i = 1; i <= users; ++i) logins.push_back(s.login + "s" + std::to_string(i));
  return logins;
}

// Signs every user in and lists once for each (`target`), one after the
// other (the database server answers a burst of first logins only after
// seconds).
std::vector<std::string> signInOneByOne(uint16_t port, const std::vector<std::string>& logins,
                                        const std::string& target = kList) {
  std::vector<std::string> tokens;
  for (const auto& login : logins) {
    auto [token, answer] = signIn(port, login);
    EXPECT_FALSE(token.empty()) << login << ": " << answer.status << " " << answer.body;
    const Answer first = callOnce(port, target, "Bearer " + token);
    EXPECT_EQ(first.status, 200) << login << ": " << first.body;
    tokens.push_back(token);
  }
  return tokens;
}

// Signs every user in, one after the other, without a list.
void signInAll(uint16_t port, const std::vector<std::string>& logins, std::vector<std::string>& tokens) {
  for (const auto& login : logins) {
    auto [token, refused] = signIn(port, login);
    ASSERT_FALSE(token.empty()) << login << ": " << refused.status << " " << refused.body;
    tokens.push_back(token);
  }
}

std::vector<std::string> launcherWithOpenFiles(int limit) {
  const std::string n = std::to_string(limit);
  return {kPrlimit, "--nofile=" + n + ":" + n, "--"};
}

// How many answers of each status, with a body of each.
struct Tally {
  std::mutex mutex;
  std::map<int, std::pair<long, std::string>> by;
  void add(const Answer& a) {
    std::lock_guard lock(mutex);
    auto& [n, body] = by[a.status];
    ++n;
    body = a.body.substr(0, 300);
  }
  long count(int status) {
    std::lock_guard lock(mutex);
    auto it = by.find(status);
    return it == by.end() ? 0 : it->second.first;
  }
  bool onlyOkOr503() {
    std::lock_guard lock(mutex);
    for (const auto& [status, what] : by)
      if (status != 200 && status != 503) return false;
    return true;
  }
  std::string text() {
    std::lock_guard lock(mutex);
    std::string t;
    for (const auto& [status, what] : by)
      t += "\n" + std::to_string(status) + " x" + std::to_string(what.first) + ": " + what.second;
    return t;
  }
};

class SharedDescriptorsE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::access(kPrlimit.c_str(), X_OK), 0) << "prlimit (util-linux) is needed";
    if (!test::testServer()) GTEST_SKIP() << test::kNoServerReason;
    // Hundreds of attachments at once would slow the shared server's other tests.
    fb_.start();
  }

  test::ServerWithDatabaseOptions options(const std::string& prefix) const {
    test::ServerWithDatabaseOptions o{prefix, kHash};
    o.firebird = fb_.server;
    return o;
  }

  void rolesGrantedElsewhereAllListAtOnce(test::StallingRelay* relay);

  // The users' logins, made database users through a database of their own
  // (so that their role is granted there and in no other).
  std::vector<std::string> usersMadeElsewhere(const std::string& prefix) {
    test::ServerWithDatabase elsewhere(options(prefix));
    EXPECT_TRUE(elsewhere.createDatabase());
    const std::vector<std::string> logins = userLogins(elsewhere);
    elsewhere.addLogins(logins, 101);
    elsewhere.startServer();
    signInOneByOne(elsewhere.process->port(), logins);
    elsewhere.process->stop();
    return logins;
  }

  // A server on a database of its own, reached through `relay`, with the
  // users' logins added and `prepare` done before it starts; each user
  // signed in, their tokens in `tokens`.
  template <class Prepare>
  void signedInBehind(test::StallingRelay& relay, const std::string& prefix, const std::vector<std::string>& logins,
                      Prepare&& prepare, std::optional<test::ServerWithDatabase>& server,
                      std::vector<std::string>& tokens) {
    auto o = options(prefix);
    o.firebird->port = relay.port();
    server.emplace(o);
    ASSERT_TRUE(server->createDatabase());
    server->addLogins(logins, 101);
    prepare(*server);
    if (::testing::Test::HasFatalFailure()) return;
    server->startServer();
    ASSERT_NO_FATAL_FAILURE(signInAll(server->process->port(), logins, tokens));
  }

  test::PrivateFirebirdServer fb_;
};

// The users' database logins were made through another database, so their
// role was granted there and not here. Signed in, they all list at once on
// a server whose start left no idle attachment behind (the pool closes them
// after 90 s), twice: every connection that holds its user's attachment
// needs the administrator's for the GRANT, and must never wait for the
// descriptors that it and its like hold. Such a wait would last the connect
// time-out, here two minutes, where a busy machine makes a burst last 15 s
// and a database a round trip of 300 ms away about 20 s; a place at the
// database is waited for as long. Nothing tells the clients or the terminal
// that the database did not answer: it answered every call.
// `relay`, when given, stands between the server and the database server
// from the users' sign-in on, holding each answer 300 ms.
void SharedDescriptorsE2e::rolesGrantedElsewhereAllListAtOnce(test::StallingRelay* relay) {
  const std::vector<std::string> logins = usersMadeElsewhere("grantsa");

  auto o = options("grantsb");
  if (relay) o.firebird->port = relay->port();
  o.launcher = launcherWithOpenFiles(1024);
  o.settings["DbConnectTimeoutSeconds"] = "120";
  o.settings["DbPoolWaitSeconds"] = "120";
  test::ServerWithDatabase server(o);
  ASSERT_TRUE(server.createDatabase());
  server.addLogins(logins, 101);
  server.startServer();
  ASSERT_FALSE(server.token.empty()) << server.auth.body << server.process->output();
  const uint16_t port = server.process->port();
  std::vector<std::string> tokens;
  ASSERT_NO_FATAL_FAILURE(signInAll(port, logins, tokens));
  if (relay) relay->delayAnswers(300ms);
  std::this_thread::sleep_for(95s);

  for (int burst = 1; burst <= 2; ++burst) {
    Tally tally;
    std::atomic<bool> go{false};
    std::vector<std::thread> users;
    for (const auto& token : tokens)
      users.emplace_back([&, token] {
        while (!go) std::this_thread::yield();
        tally.add(callOnce(port, kList, "Bearer " + token, 200s));
      });
    const auto began = Clock::now();
    go = true;
    for (auto& t : users) t.join();
    const auto took = Clock::now() - began;
    EXPECT_EQ(tally.count(200), kUsers) << "burst " << burst << ":" << tally.text();
    EXPECT_LT(took, 100s) << "burst " << burst << " took "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  }
  const std::string log = server.process->output();
  for (const char* silence : {"não respondeu", "não devolveu"}) {
    const auto at = log.find(silence);
    EXPECT_EQ(at, std::string::npos) << log.substr(at < 200 ? 0 : at - 200, 600);
  }
}

TEST_F(SharedDescriptorsE2e, UsersWhoseRoleWasGrantedInAnotherDatabaseAllListAtOnce) {
  rolesGrantedElsewhereAllListAtOnce(nullptr);
}

// The same, with the database server some way off (another building, a
// VPN): each attach, GRANT and list is answered, a round trip at a time.
TEST_F(SharedDescriptorsE2e, UsersWhoseRoleWasGrantedElsewhereAllListAtOnceFromADatabaseFarAway) {
  test::StallingRelay relay(static_cast<uint16_t>(fb_.server.port), INT_MAX);
  rolesGrantedElsewhereAllListAtOnce(&relay);
}

// The role the users need is missing from the database; their database
// logins exist already (made through another database), and the database
// server is some way off (each answer 300 ms late). The users list at once,
// twice: a GRANT refused for want of the role is refused alike for every
// user it was for, and each hears at once, not after the others' tries:
// 400 (the list, run without the role) or 503 (no place at the database in
// time), within 30 s, never 500 and never nothing.
TEST_F(SharedDescriptorsE2e, UsersWhoseRoleIsMissingAllHearAtOnceFromADatabaseFarAway) {
  const std::vector<std::string> logins = usersMadeElsewhere("norolea");

  test::StallingRelay relay(static_cast<uint16_t>(fb_.server.port), INT_MAX);
  std::optional<test::ServerWithDatabase> server;
  std::vector<std::string> tokens;
  ASSERT_NO_FATAL_FAILURE(signedInBehind(
      relay, "noroleb", logins, [](test::ServerWithDatabase& s) { s.attach()->execute("DROP ROLE SUBADMIN"); },
      server, tokens));
  const uint16_t port = server->process->port();
  relay.delayAnswers(300ms);

  for (int burst = 1; burst <= 2; ++burst) {
    Tally tally;
    std::atomic<long> late{0};
    std::latch go(1);
    std::vector<std::thread> users;
    for (const auto& token : tokens)
      users.emplace_back([&, token] {
        go.wait();
        const auto sent = Clock::now();
        tally.add(listAs(port, token));
        if (Clock::now() - sent > 30s) ++late;
      });
    go.count_down();
    for (auto& t : users) t.join();
    EXPECT_EQ(tally.count(400) + tally.count(503), kUsers) << "burst " << burst << ":" << tally.text();
    EXPECT_EQ(late.load(), 0) << "burst " << burst << ": answered after 30 s:" << tally.text();
  }
}

// The role the users need is there, but the database is read-only, so every
// GRANT is refused ("attempted update on read-only database"); their
// database logins exist already (made through another database), and the
// database server is some way off (each answer 50 ms late). The users list
// at once: the refusal names none of them and holds for every user of its
// GRANT, so it reaches them all at once, each after about one GRANT, where
// GRANTs split down to single users, one after the other, would keep the
// last waiting a minute and more, each holding its place at the database.
// Every list is answered 400 (run without the role) or 503 (the process's
// own refusal), within 30 s, and the users' connections come with a few of
// the administrator's, not one per user.
TEST_F(SharedDescriptorsE2e, UsersOfAReadOnlyDatabaseAllHearAtOnceFromADatabaseFarAway) {
  const std::vector<std::string> logins = usersMadeElsewhere("rdonlya");

  test::StallingRelay relay(static_cast<uint16_t>(fb_.server.port), INT_MAX);
  std::optional<test::ServerWithDatabase> server;
  std::vector<std::string> tokens;
  // Made read-only alone, before the server attaches (this private Firebird
  // server, and the database with it, go at the test's end).
  ASSERT_NO_FATAL_FAILURE(signedInBehind(
      relay, "rdonlyb", logins,
      [&](test::ServerWithDatabase& s) { ASSERT_EQ(test::gfixMode(fb_.server, s.database, "read_only"), 0); }, server,
      tokens));
  const uint16_t port = server->process->port();
  relay.delayAnswers(50ms);

  Tally tally;
  std::mutex mutex;
  std::vector<Clock::duration> took;
  std::latch go(1);
  std::vector<std::thread> users;
  const size_t before = relay.connections();
  for (const auto& token : tokens)
    users.emplace_back([&, token] {
      go.wait();
      const auto sent = Clock::now();
      tally.add(callOnce(port, kList, "Bearer " + token, 120s));
      std::lock_guard lock(mutex);
      took.push_back(Clock::now() - sent);
    });
  go.count_down();
  for (auto& t : users) t.join();
  const size_t connections = relay.connections() - before;
  std::sort(took.begin(), took.end());
  const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  const std::string figures = "slowest " + std::to_string(ms(took.back())) + " ms, median " +
                              std::to_string(ms(took[took.size() / 2])) + " ms, " + std::to_string(connections) +
                              " connections to the database";
  EXPECT_EQ(tally.count(400) + tally.count(503), kUsers) << figures << tally.text();
  EXPECT_LT(took.back(), 30s) << figures << tally.text();
  // Each user's own two, and the administrator's few; one per user and as
  // many again when split.
  EXPECT_LE(connections, 2u * kUsers + 20) << figures;
  RecordProperty("figures", figures);
}

// 60 users each list in a loop for 10 s from a server under a limit of
// 1,024 open files, and as many from a server under 20,000, at the same
// time (each on a database of its own on one database server), so that
// whatever else the machine does weighs on both alike. With nothing else
// pressing on the descriptors, the database connections use what is free,
// and the first lists at least half as many as the second.
TEST_F(SharedDescriptorsE2e, UsersListAboutAsFastAtAThousandOpenFilesAsAtTwentyThousand) {
  auto smallOptions = options("sharesmall");
  smallOptions.launcher = launcherWithOpenFiles(1024);
  auto largeOptions = options("sharelarge");
  largeOptions.launcher = launcherWithOpenFiles(20000);
  test::ServerWithDatabase small(smallOptions), large(largeOptions);
  ASSERT_TRUE(small.createDatabase());
  ASSERT_TRUE(large.createDatabase());
  const std::vector<std::string> logins = userLogins(small);
  small.addLogins(logins, 101);
  large.addLogins(logins, 101);
  small.startServer();
  large.startServer();
  const std::vector<std::string> smallTokens = signInOneByOne(small.process->port(), logins);
  const std::vector<std::string> largeTokens = signInOneByOne(large.process->port(), logins);

  Tally atSmall, atLarge;
  const auto end = Clock::now() + 10s;
  std::vector<std::thread> loops;
  auto loop = [&](uint16_t port, const std::string& token, Tally& tally) {
    while (Clock::now() < end) tally.add(listAs(port, token));
  };
  for (const auto& token : smallTokens) loops.emplace_back(loop, small.process->port(), token, std::ref(atSmall));
  for (const auto& token : largeTokens) loops.emplace_back(loop, large.process->port(), token, std::ref(atLarge));
  for (auto& t : loops) t.join();
  EXPECT_TRUE(atSmall.onlyOkOr503()) << "at 1,024:" << atSmall.text();
  EXPECT_TRUE(atLarge.onlyOkOr503()) << "at 20,000:" << atLarge.text();
  EXPECT_GE(2 * atSmall.count(200), atLarge.count(200)) << "at 1,024:" << atSmall.text()
                                                         << "\nat 20,000:" << atLarge.text();
}

// Users enough that their idle attachments hold about 400 descriptors.
constexpr int kCrowd = 200;

// 200 users each list once, so their attachments sit idle in the pool and
// hold about 400 descriptors that no request uses. Then 700 lists of a user
// who has just listed arrive at once, each written as soon as its connection opens, each
// reading 5,000 rows so that they overlap (and answering a few, so that the
// burst weighs little on a busy machine): the idle attachments are closed
// for the clients before any client is refused, and nearly every list is
// answered. Three times: a connection closed to make room just as its
// request came, a rare moment, is told why all the same; no connection ends
// without a status line.
TEST_F(SharedDescriptorsE2e, IdleAttachmentsMakeWayForClientsWhoComeAtOnce) {
  ASSERT_GE(raiseOpenFileLimit(), 4096u) << "700 connections at once need descriptors on this side too";
  auto o = options("idlemake");
  o.launcher = launcherWithOpenFiles(1024);
  // On a busy machine the last of the lists wait long for one of the places
  // at the database: the refusals this is about are the listener's.
  o.settings["DbPoolWaitSeconds"] = "120";
  test::ServerWithDatabase server(o);
  ASSERT_TRUE(server.createDatabase());
  {
    auto att = server.attach();
    att->startTransaction();
    for (int i = 1; i <= 5000; ++i)
      att->execute("INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME) VALUES (" + std::to_string(100000 + i) +
                   ", 'Prefeitura " + std::to_string(i) + "')");
    att->commit();
  }
  const std::vector<std::string> logins = userLogins(server, kCrowd);
  server.addLogins(logins, 101);
  server.startServer();
  ASSERT_FALSE(server.token.empty()) << server.auth.body << server.process->output();
  const uint16_t port = server.process->port();
  const std::string one = kList + "?preCodigo=100001";
  const std::vector<std::string> tokens = signInOneByOne(port, logins, one);
  const std::string codes = kList + "?%5Br0%5D=preCodigo&preNome=" + web::percentEncode("CONTAINING('99')");
  for (int run = 1; run <= 3; ++run) {
    // The crowd's attachments idle again (the last burst closed some).
    if (run > 1)
      for (const auto& token : tokens) EXPECT_EQ(callOnce(port, one, "Bearer " + token).status, 200);
    // The user who lists has attachments of its own already, as one who
    // lists often does: the burst then waits on the clients' room, not on
    // 48 first attaches at once, which a busy machine can slow past the
    // database's stall bound of a second.
    for (int round = 0; round < 3; ++round) {
      std::vector<std::thread> warm;
      for (int i = 0; i < 48; ++i) warm.emplace_back([&] { callOnce(port, codes, "Bearer " + server.token); });
      for (auto& t : warm) t.join();
    }
    std::this_thread::sleep_for(1s);

    constexpr int kLists = 700;
    Tally tally;
    std::latch go(1);
    std::vector<std::thread> clients;
    for (int i = 0; i < kLists; ++i)
      clients.emplace_back([&] {
        go.wait();
        // On a busy machine the last of them are answered a minute or more later.
        tally.add(callOnce(port, codes, "Bearer " + server.token, 300s));
      });
    go.count_down();
    for (auto& t : clients) t.join();
    EXPECT_EQ(tally.count(0), 0) << "run " << run << ": connections ended without a status line:" << tally.text();
    EXPECT_TRUE(tally.onlyOkOr503()) << "run " << run << ":" << tally.text();
    EXPECT_GE(100 * tally.count(200), 99 * kLists) << "run " << run << ":" << tally.text();
  }
}

// 200 users each list once, then no request comes for 110 s: the pool's
// expiry (90 s) closes their attachments all the same, and the descriptors
// they held go back.
TEST_F(SharedDescriptorsE2e, IdleAttachmentsCloseAtTheirExpiryWithNoRequest) {
  auto o = options("idleexpire");
  o.launcher = launcherWithOpenFiles(1024);
  test::ServerWithDatabase server(o);
  ASSERT_TRUE(server.createDatabase());
  const std::vector<std::string> logins = userLogins(server, kCrowd);
  server.addLogins(logins, 101);
  server.startServer();
  ASSERT_FALSE(server.token.empty()) << server.auth.body << server.process->output();
  const size_t before = server.process->openDescriptors();
  signInOneByOne(server.process->port(), logins);
  const size_t withUsers = server.process->openDescriptors();
  // On a busy machine the first users' attachments may reach their expiry
  // before the last user has listed: the later ones hold theirs still.
  ASSERT_GT(withUsers, before + 20) << "the users' attachments should hold descriptors while idle";

  std::this_thread::sleep_for(110s);
  const size_t after = server.process->openDescriptors();
  EXPECT_LE(after, before + 10) << "before the users: " << before << ", with them: " << withUsers;
}

}  // namespace
}  // namespace ov::shared_descriptors_test
