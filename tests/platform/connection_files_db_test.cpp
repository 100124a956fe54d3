// Database connections and the descriptors kept for them: a remote
// attachment takes two, an embedded one none. With every one taken, an open
// has an idle pooled attachment closed for them, or waits for one to close
// as for a place in a full pool, and is told the database is unavailable
// when none comes; a thread that holds one never waits for a second. A
// process out of descriptors fails its logins as unavailable too, never as
// a refusal. Idle attachments beyond the floor are closed for the client
// sockets when they need them, and any idle one past the pool's expiry
// whether or not a request comes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/descriptor_budget.h"
#include "platform/db/attachment.h"
#include "platform/db/connection_files.h"
#include "platform/db/pool.h"
#include "platform/os/open_files.h"
#include "tests/support/firebird_test_db.h"
#include "tests/support/stalling_relay.h"

namespace ov::db {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct FileLimit {
  explicit FileLimit(size_t n) { setConnectionFileLimit(n); }
  ~FileLimit() { setConnectionFileLimit(SIZE_MAX); }
};

ConnectOptions onServer(const test::TestServer& server) {
  ConnectOptions o;
  o.database = test::freshServerDatabase(server);
  o.user = "SYSDBA";
  o.password = server.password;
  o.charset = "ISO8859_1";
  o.connectTimeoutSeconds = 10;
  return o;
}

struct Unavailable {
  std::string message;
  std::chrono::milliseconds took{};
};
template <class F>
Unavailable unavailable(F&& open) {
  Unavailable u;
  clearUnavailable();
  const auto t0 = Clock::now();
  try {
    open();
    u.message = "opened";
  } catch (const DbUnavailable& e) {
    u.message = e.what();
    EXPECT_EQ(unavailableOnThisThread(), u.message);
  } catch (const std::exception& e) {
    u.message = std::string("not unavailable: ") + e.what();
  }
  u.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
  return u;
}

TEST(ConnectionFiles, ARemoteAttachmentHoldsTwoDescriptorsAndAnEmbeddedOneNone) {
  ConnectOptions embedded;
  embedded.database = test::freshEmbeddedDatabase();
  embedded.user = "SYSDBA";
  {
    auto att = Attachment::open(embedded);
    EXPECT_EQ(connectionFilesInUse(), 0u);
  }
  auto server = test::testServer();
  if (!server) GTEST_SKIP() << test::kNoServerReason;
  {
    auto att = Attachment::open(onServer(*server));
    EXPECT_EQ(connectionFilesInUse(), kAttachmentFiles);
  }
  EXPECT_EQ(connectionFilesInUse(), 0u);
}

// A lease taken on a thread of its own, as another request's would be.
PooledAttachment acquiredElsewhere(Pool& pool, const ConnectOptions& o) {
  PooledAttachment lease;
  std::thread([&] { lease = pool.acquire(o); }).join();
  return lease;
}

TEST(ConnectionFiles, WithAllTakenAnIdleAttachmentIsClosedForThemOrTheOpenWaitsAsForAPlace) {
  auto server = test::testServer();
  if (!server) GTEST_SKIP() << test::kNoServerReason;
  const FileLimit limit(2 * kAttachmentFiles);
  PoolOptions po;
  po.waitTimeout = 1s;
  auto pool = Pool::create(po);
  const ConnectOptions mine = onServer(*server);
  ConnectOptions other = mine;  // another user's set, as far as the pool knows
  other.charset = "UTF8";

  auto first = acquiredElsewhere(*pool, mine);
  auto second = acquiredElsewhere(*pool, mine);
  EXPECT_EQ(connectionFilesInUse(), 2 * kAttachmentFiles);
  // Both at work elsewhere and nothing idle: the wait ends as a full pool's does.
  const Unavailable full = unavailable([&] { pool->acquire(other); });
  EXPECT_EQ(full.message,
            "Nenhum descritor de arquivo ficou livre para outra conexão com o banco de dados em 1 s: as conexões "
            "com o banco de dados usam 4 e as dos clientes 0 dos 4 que lhes cabem.");
  EXPECT_GE(full.took, 900ms);
  EXPECT_LT(full.took, 3000ms);

  // One goes idle: the other set's open closes it and takes its descriptors.
  second.release();
  auto theirs = acquiredElsewhere(*pool, other);
  EXPECT_EQ(theirs->query("SELECT 5 FROM RDB$DATABASE").at(0, 0), Value(5));
  EXPECT_EQ(pool->stats().open, 2u);

  // An open outside the pool waits, within its connect time-out, for one
  // to come back idle.
  std::thread giveBack([&] {
    std::this_thread::sleep_for(300ms);
    first.release();
  });
  auto direct = Attachment::open(mine);
  giveBack.join();
  EXPECT_EQ(direct->query("SELECT 6 FROM RDB$DATABASE").at(0, 0), Value(6));
  EXPECT_EQ(pool->stats().open, 1u);
  EXPECT_EQ(connectionFilesInUse(), 2 * kAttachmentFiles);

  // This thread holds one now: a second never waits for descriptors that
  // only its own release would free, and is taken beyond the room.
  const auto t0 = Clock::now();
  auto beside = pool->acquire(mine);
  EXPECT_LT(Clock::now() - t0, 900ms);
  EXPECT_EQ(beside->query("SELECT 7 FROM RDB$DATABASE").at(0, 0), Value(7));
  EXPECT_EQ(connectionFilesInUse(), 3 * kAttachmentFiles);
}

// An attachment counts for the thread that uses it: handed to another (an
// asynchronous run), it counts for that one, and given back for none.
TEST(ConnectionFiles, AnAttachmentInUseCountsForTheThreadThatUsesIt) {
  AttachmentInUse mark;
  mark.begin();
  EXPECT_EQ(attachmentsInUseOnThisThread(), 1u);
  std::thread([&] {
    mark.begin();
    EXPECT_EQ(attachmentsInUseOnThisThread(), 1u);
  }).join();
  EXPECT_EQ(attachmentsInUseOnThisThread(), 0u);
  mark.begin();
  std::thread([&] { mark.end(); }).join();
  EXPECT_EQ(attachmentsInUseOnThisThread(), 0u);
}

// A budget of the database connections' own with `floor`, as the listener
// would ask it for descriptors: counts the closes it is told of.
struct SocketsAsking {
  explicit SocketsAsking(size_t floor) : budget(std::make_shared<DescriptorBudget>(100, 0, floor)) {
    setConnectionFileBudget(budget);
    budget->onReclaimed([this] { ++told; });
  }
  ~SocketsAsking() {
    budget->onReclaimed(nullptr);
    setConnectionFileLimit(SIZE_MAX);
  }
  int waitTold(int n) const {
    for (int i = 0; i < 500 && told < n; ++i) std::this_thread::sleep_for(10ms);
    return told.load();
  }
  std::shared_ptr<DescriptorBudget> budget;
  std::atomic<int> told{0};
};

// The sockets ask for descriptors: idle attachments are closed for them, the
// one unused the longest first, on a thread of their own (each told as it
// went), never one at work, and never below the database connections' floor.
TEST(ConnectionFiles, ForTheSocketsIdleAttachmentsCloseTheOldestFirstDownToTheFloor) {
  auto server = test::testServer();
  if (!server) GTEST_SKIP() << test::kNoServerReason;
  SocketsAsking sockets(2 * kAttachmentFiles);
  auto& budget = sockets.budget;
  auto pool = Pool::create();
  const ConnectOptions o = onServer(*server);

  // Four used in turn, the first the least recently, then idle; a fifth at work.
  std::vector<PooledAttachment> leases;
  for (int i = 0; i < 4; ++i) leases.push_back(acquiredElsewhere(*pool, o));
  std::vector<int64_t> ids;
  for (auto& lease : leases)
    ids.push_back(lease->query("SELECT CURRENT_CONNECTION FROM RDB$DATABASE").at(0, 0).asInt64());
  auto atWork = acquiredElsewhere(*pool, o);
  for (auto& lease : leases) lease.release();
  EXPECT_EQ(connectionFilesInUse(), 5 * kAttachmentFiles);
  auto open = [&] {
    std::vector<int64_t> left;
    atWork->startTransaction(TransactionKind::ReadSnapshot);  // the monitoring tables as of now
    const ResultTable t = atWork->query(
        "SELECT MON$ATTACHMENT_ID FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 AND "
        "MON$ATTACHMENT_ID <> CURRENT_CONNECTION ORDER BY MON$ATTACHMENT_ID");
    atWork->commit();
    for (size_t r = 0; r < t.rowCount(); ++r) left.push_back(t.at(r, 0).asInt64());
    return left;
  };

  EXPECT_TRUE(budget->reclaimForSockets(2 * kAttachmentFiles));
  EXPECT_EQ(sockets.waitTold(2), 2);
  EXPECT_EQ(connectionFilesInUse(), 3 * kAttachmentFiles);
  std::vector<int64_t> newest{ids[2], ids[3]};
  std::sort(newest.begin(), newest.end());
  EXPECT_EQ(open(), newest);

  // Asked for far more: one more goes, and the floor of two stays.
  EXPECT_TRUE(budget->reclaimForSockets(100));
  EXPECT_EQ(sockets.waitTold(3), 3);
  EXPECT_EQ(connectionFilesInUse(), 2 * kAttachmentFiles);
  EXPECT_EQ(open(), std::vector<int64_t>{ids[3]});
  EXPECT_FALSE(budget->reclaimForSockets(kAttachmentFiles));
  EXPECT_EQ(pool->stats().open, 2u);
}

// A database that answers nothing holds up the closes: the sockets count on
// them until none has ended for a while (a close may take a second on a busy
// machine), then go their own way; once one ends, asks are taken again.
TEST(ConnectionFiles, ClosesHeldUpByADatabaseThatAnswersNothingAreCountedOnForAWhileOnly) {
  auto server = test::testServer();
  if (!server) GTEST_SKIP() << test::kNoServerReason;
  test::StallingRelay relay(static_cast<uint16_t>(server->port), INT_MAX);
  SocketsAsking sockets(0);
  auto& budget = sockets.budget;
  auto pool = Pool::create();
  ConnectOptions o = onServer(*server);
  o.database = relay.database(o.database);
  std::vector<PooledAttachment> two;
  for (int i = 0; i < 2; ++i) two.push_back(acquiredElsewhere(*pool, o));
  two.clear();
  relay.hold();

  const auto t0 = Clock::now();
  EXPECT_TRUE(budget->reclaimForSockets(kAttachmentFiles));
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(budget->reclaimForSockets(kAttachmentFiles));
  while (budget->reclaimForSockets(kAttachmentFiles) && Clock::now() - t0 < 30s) std::this_thread::sleep_for(50ms);
  const auto countedOn = Clock::now() - t0;
  EXPECT_GE(countedOn, 4s);
  EXPECT_LT(countedOn, 15s);
  EXPECT_EQ(sockets.told, 0);

  relay.release();
  EXPECT_EQ(sockets.waitTold(1), 1);
  EXPECT_TRUE(budget->reclaimForSockets(kAttachmentFiles));
  EXPECT_EQ(sockets.waitTold(2), 2);
}

// An idle attachment past the pool's expiry is closed within a moment of
// it, with no request to find it, and its descriptors go back.
TEST(ConnectionFiles, AnIdleAttachmentPastItsExpiryClosesWithNoRequest) {
  auto server = test::testServer();
  if (!server) GTEST_SKIP() << test::kNoServerReason;
  PoolOptions po;
  po.idleExpiry = 300ms;
  auto pool = Pool::create(po);
  acquiredElsewhere(*pool, onServer(*server)).release();
  const auto idleSince = Clock::now();
  EXPECT_EQ(connectionFilesInUse(), kAttachmentFiles);
  while ((pool->stats().open > 0 || connectionFilesInUse() > 0) && Clock::now() - idleSince < 10s)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool->stats().open, 0u);
  EXPECT_GE(Clock::now() - idleSince, 300ms);
  EXPECT_EQ(connectionFilesInUse(), 0u);
}

// The client words a socket it could not make as a login the server failed.
TEST(ConnectionFiles, AProcessOutOfDescriptorsFailsItsLoginAsUnavailable) {
  auto server = test::testServer();
  if (!server) GTEST_SKIP() << test::kNoServerReason;
  const ConnectOptions o = onServer(*server);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = openDescriptors() + 32;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  const Unavailable u = unavailable([&] { Attachment::open(o); });
  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_NE(u.message.find("Não foi possível conectar ao banco de dados: "), std::string::npos) << u.message;
  EXPECT_NE(u.message.find("(o processo não tem descritores de arquivo livres)"), std::string::npos) << u.message;
  // With descriptors again, the same login goes through.
  EXPECT_EQ(Attachment::open(o)->query("SELECT 7 FROM RDB$DATABASE").at(0, 0), Value(7));
}

}  // namespace
}  // namespace ov::db
