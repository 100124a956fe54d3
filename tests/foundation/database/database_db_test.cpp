// Connections made by the factory, against the embedded engine and, where
// scripts/test started one, a real server (users, roles, passwords).
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/database/connections.h"
#include "foundation/database/database.h"
#include "foundation/process/server_config.h"
#include "foundation/process/system_security.h"
#include "platform/core/worker_pool.h"
#include "platform/db/attachment.h"
#include "platform/db/connection_files.h"
#include "platform/db/pool.h"
#include "platform/db/db_error.h"
#include "platform/web/request.h"
#include "tests/support/env_settings.h"
#include "tests/support/firebird_test_db.h"
#include "tests/support/stalling_relay.h"

namespace ov {
namespace {

using namespace TLibFunctionsDatabase;

// Lets the log lines these tests cause be written before the process ends:
// a log worker still starting its HTTP client while the process exits can
// crash in the TLS library's clean-up.
class DrainLogs : public ::testing::Environment {
 public:
  void TearDown() override {
    if (auto pool = WorkerPools::find("log")) pool->waitIdle();
  }
};
const auto* const kDrainLogs = ::testing::AddGlobalTestEnvironment(new DrainLogs);

Json subjectFor(const std::string& user, const std::string& password, int id = 7) {
  return Json{{"index", std::to_string(id)},
              {"user", TLibSystemSecurity::EncodeBase31(user)},
              {"key", TLibSystemSecurity::EncodeBase31(password)}};
}

class EmbeddedFactory : public ::testing::Test {
 protected:
  void SetUp() override {
    test::useFreshEmbeddedDatabase(3, true);
  }
  void TearDown() override {
    TPoolManager::finalize();
    SetTokenVerifier(nullptr);
  }
};

TEST_F(EmbeddedFactory, SystemConnectionReadsAValue) {
  auto conn = newConnection();
  auto v = conn->GetValueFromSql("SELECT 1 AS X FROM RDB$DATABASE");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v["X"], Value(1));
  EXPECT_EQ(conn->GetValueFromSql("SELECT CURRENT_USER AS U FROM RDB$DATABASE")["U"], Value("SYSDBA"));

  auto none = conn->GetValueFromSql("SELECT USU_CODIGO, USU_USUARIO FROM KOV_USUARIO WHERE 1 = 0");
  EXPECT_TRUE(none["USU_CODIGO"].isNull());
  EXPECT_TRUE(none["USU_USUARIO"].isNull());
  EXPECT_THROW(conn->GetValueFromSql("SELECT 1 AS A, 2 AS A FROM RDB$DATABASE"), std::runtime_error);
}

TEST_F(EmbeddedFactory, TheNullSentinelIsStoredAsNull) {
  auto conn = newConnection();
  conn->ExecuteSql("INSERT INTO KOV_USUARIO (USU_CODIGO, USU_USUARIO, USU_CPF) VALUES (1, 'A', '1')");
  EXPECT_EQ(conn->ExecuteSql("UPDATE KOV_USUARIO SET USU_CPF = -987654321 WHERE USU_CODIGO = 1"), 1);
  EXPECT_TRUE(conn->GetValueFromSql("SELECT USU_CPF FROM KOV_USUARIO")["USU_CPF"].isNull());

  conn->ExecuteSql("INSERT INTO ENTIDADE_OMBRIAL (ENT_CODIGO, ID_SISTEMA, PORTA) VALUES (1, 2, 3)");
  conn->GetDataSet("UPDATE ENTIDADE_OMBRIAL SET PORTA = -987654321 WHERE ENT_CODIGO = 1", true);
  EXPECT_TRUE(conn->GetValueFromSql("SELECT PORTA FROM ENTIDADE_OMBRIAL")["PORTA"].isNull());
  // A query keeps the number.
  auto ds = conn->GetDataSet("  select -987654321 AS N FROM RDB$DATABASE", true);
  EXPECT_EQ(ds->DataSet().FieldByName("N"), Value(-987654321));
}

TEST_F(EmbeddedFactory, PortugueseTextRoundTripsAndMatchesWithoutAccents) {
  auto conn = newConnection();
  const char* names[] = {"JOSÉ", "João", "Ângela", "Maria"};
  int id = 1;
  for (const char* n : names)
    conn->ExecuteSql("INSERT INTO KOV_USUARIO (USU_CODIGO, USU_USUARIO) VALUES (?, ?)", {id++, n});
  auto ds = conn->GetDataSet("SELECT USU_USUARIO FROM KOV_USUARIO ORDER BY USU_CODIGO", true);
  std::vector<std::string> read;
  for (auto& t = ds->DataSet(); !t.Eof(); t.Next()) read.push_back(t.FieldByName("USU_USUARIO").asText());
  EXPECT_EQ(read, (std::vector<std::string>{"JOSÉ", "João", "Ângela", "Maria"}));

  auto found = conn->GetDataSet(
      "SELECT USU_CODIGO FROM KOV_USUARIO WHERE USU_USUARIO COLLATE PT_BR CONTAINING 'jose' ORDER BY 1", true);
  ASSERT_EQ(found->DataSet().RecordCount(), 1);
  EXPECT_EQ(found->DataSet().FieldByName("USU_CODIGO"), Value(1));
  auto ang = conn->GetDataSet("SELECT USU_CODIGO FROM KOV_USUARIO WHERE USU_USUARIO COLLATE PT_BR = 'angela'", true);
  ASSERT_EQ(ang->DataSet().RecordCount(), 1);
  EXPECT_EQ(ang->DataSet().FieldByName("USU_CODIGO"), Value(3));
}

TEST_F(EmbeddedFactory, DataSetParametersAreKeptAndOnlyTheUsedOnesApplied) {
  auto conn = newConnection();
  conn->ExecuteSql("INSERT INTO KOV_USUARIO (USU_CODIGO, USU_USUARIO) VALUES (1, 'A')");
  conn->ExecuteSql("INSERT INTO KOV_USUARIO (USU_CODIGO, USU_USUARIO) VALUES (2, 'B')");
  auto ds = conn->GetDataSet("SELECT USU_USUARIO FROM KOV_USUARIO WHERE USU_CODIGO = :CODIGO", false);
  ds->addParameter("OUTRO", 5).addParameter("codigo", 2);
  EXPECT_EQ(ds->open().DataSet().FieldByName("USU_USUARIO"), Value("B"));
  ds->clearParameters().addParameter("CODIGO", 1);
  EXPECT_EQ(ds->open().DataSet().FieldByName("USU_USUARIO"), Value("A"));
  EXPECT_THROW(conn->GetDataSet("SELECT * FROM NO_SUCH_TABLE", true), std::runtime_error);
  try {
    conn->GetDataSet("SELECT * FROM NO_SUCH_TABLE", true);
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Falha ao executar o DataSet: ")) << e.what();
  }
}

TEST_F(EmbeddedFactory, AnIsolationTransactionOwnsTheDecision) {
  auto conn = newConnection();
  ASSERT_TRUE(conn->StartIsolationtransaction());
  // The plain calls of the code it runs are no-ops meanwhile.
  EXPECT_TRUE(conn->Starttransaction());
  conn->ExecuteSql("INSERT INTO KOV_USUARIO (USU_CODIGO, USU_USUARIO) VALUES (1, 'A')");
  EXPECT_TRUE(conn->CommitTransaction());
  EXPECT_TRUE(conn->connection().inTransaction());
  EXPECT_TRUE(conn->RollBackIsolationTransaction());
  EXPECT_EQ(conn->GetValueFromSql("SELECT COUNT(*) AS N FROM KOV_USUARIO")["N"], Value(int64_t{0}));

  EXPECT_TRUE(conn->CommitTransaction());  // nothing active: true, nothing done
  ASSERT_TRUE(conn->Starttransaction());
  conn->ExecuteSql("INSERT INTO KOV_USUARIO (USU_CODIGO, USU_USUARIO) VALUES (2, 'B')");
  EXPECT_TRUE(conn->CommitTransaction());
  EXPECT_EQ(conn->GetValueFromSql("SELECT COUNT(*) AS N FROM KOV_USUARIO")["N"], Value(int64_t{1}));
}

TEST_F(EmbeddedFactory, AFailedIsolationCommitClearsTheFlagAndSaysSo) {
  ServerConfig().UsePool = false;
  auto conn = newConnection();
  ASSERT_TRUE(conn->StartIsolationtransaction());
  conn->ExecuteSql("INSERT INTO KOV_USUARIO (USU_CODIGO, USU_USUARIO) VALUES (1, 'A')");
  // The attachment is thrown out while the transaction is open.
  auto admin = newConnection();
  admin->ExecuteSql("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
  EXPECT_FALSE(conn->CommitIsolationTransaction());
  // The flag is gone: plain calls act again, and report that the attachment
  // is lost instead of answering true for nothing.
  EXPECT_FALSE(conn->Starttransaction());
  EXPECT_EQ(admin->GetValueFromSql("SELECT COUNT(*) AS N FROM KOV_USUARIO")["N"], Value(int64_t{0}));
}

TEST_F(EmbeddedFactory, RequestsConnectAsTheirVerifiedUserOrAsTheSystem) {
  web::Request plain;
  EXPECT_EQ(newConnection(plain)->GetValueFromSql("SELECT CURRENT_USER AS U FROM RDB$DATABASE")["U"],
            Value("SYSDBA"));

  web::Request checked;
  checked.headers.add("Authorization", "Bearer whatever");
  checked.storage().set(kVerifiedTokenSubject, subjectFor("S4maria", "pw"));
  auto conn = newConnection(checked);
  EXPECT_EQ(conn->GetValueFromSql("SELECT CURRENT_USER AS U FROM RDB$DATABASE")["U"], Value("S4MARIA"));

  // A bearer token nobody verified is refused, whatever its letter case.
  for (const char* scheme : {"Bearer ", "bearer "}) {
    web::Request forged;
    forged.headers.add("Authorization", std::string(scheme) + "x.eyJzdWIiOiJ4In0.y");
    EXPECT_THROW(newConnection(forged), std::runtime_error) << scheme;
    TRequestContent copy;
    copy.Fheader["authorization"] = std::string(scheme) + "x.eyJzdWIiOiJ4In0.y";
    EXPECT_THROW(newConnection(copy), std::runtime_error) << scheme;
  }

  // A request copy goes through the verifier.
  SetTokenVerifier([](const std::string& a) -> std::optional<Json> {
    if (a == "Bearer ok") return subjectFor("S4joao", "pw");
    return std::nullopt;
  });
  TRequestContent copy;
  copy.Fheader["authorization"] = "Bearer ok";
  EXPECT_EQ(newConnection(RequestRef(copy))->GetValueFromSql("SELECT CURRENT_USER AS U FROM RDB$DATABASE")["U"],
            Value("S4JOAO"));
  TRequestContent anonymous;
  EXPECT_EQ(newConnection(anonymous)->GetValueFromSql("SELECT CURRENT_USER AS U FROM RDB$DATABASE")["U"],
            Value("SYSDBA"));
}

TEST_F(EmbeddedFactory, PooledConnectionsOfOneUserShareAttachments) {
  for (int i = 0; i < 20; ++i) newConnection()->GetValueFromSql("SELECT 1 AS X FROM RDB$DATABASE");
  EXPECT_EQ(TPoolManager::getPoolManager()->stats().opened, 1u);
  {
    auto a = newConnection();
    auto b = newConnection();
    EXPECT_NE(&a->connection(), &b->connection());
  }
  EXPECT_EQ(TPoolManager::getPoolManager()->stats().opened, 2u);
}

// An asynchronous run's connection leaves the request thread's place: that
// thread's next connection is counted again instead of entering as nested.
TEST_F(EmbeddedFactory, AConnectionHandedOffLeavesTheBoundOnRequestThreads) {
  db::Gate& gate = ConnectionGate();
  const size_t before = gate.inUse();
  std::thread([&] {
    const RequestThreadMark serving;
    IConnectionPtr run = newConnection();
    EXPECT_EQ(gate.inUse(), before + 1);
    run->HandOff();
    EXPECT_EQ(gate.inUse(), before);
    IConnectionPtr next = newConnection();
    EXPECT_EQ(gate.inUse(), before + 1);
    std::thread([&] { EXPECT_EQ(run->GetValueFromSql("SELECT 2 AS X FROM RDB$DATABASE")["X"], Value(2)); }).join();
    EXPECT_EQ(gate.inUse(), before + 1);
  }).join();
  EXPECT_EQ(gate.inUse(), before);
}

// The bound protects the request threads: the server's own threads (a load
// of its own, a batch worker) connect without taking a place.
TEST_F(EmbeddedFactory, OnlyRequestThreadsTakePlacesAtTheBound) {
  db::Gate& gate = ConnectionGate();
  const size_t before = gate.inUse();
  std::thread([&] {
    IConnectionPtr own = newConnection();
    EXPECT_EQ(own->GetValueFromSql("SELECT 1 AS X FROM RDB$DATABASE")["X"], Value(1));
    EXPECT_EQ(gate.inUse(), before);
  }).join();
}

TEST(DatabaseFactory, DbxIsNotImplemented) {
  TConnectionParams p;
  p.DriverConnection = dcDBX;
  try {
    TDatabase d(p);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Interface para DBX ainda não implementada.");
  }
}

TEST(DatabaseFactory, UnreachableServerRaisesTheDriversErrorAtOpen) {
  ServerConfig().DatabaseLocation = "127.0.0.1/1:/nowhere/x.fdb";
  ServerConfig().FirebirdVersion = 3;
  ServerConfig().UsePool = false;
  try {
    newConnection();
    FAIL() << "connected to nothing";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("Unable to complete network request"), std::string::npos) << e.what();
  }
  // The connection object itself is made; the failure waits for the open.
  TConnectionParams p = LoadFileIni("");
  TConnectionFireDAC c(p);
  EXPECT_FALSE(c.Connected());
  EXPECT_THROW(c.Open(), db::DbError);
}

TEST(DatabaseFactory, PooledSettingsGiveApplicationUsersTheRoleSubadmin) {
  ServerConfig().DatabaseLocation = "127.0.0.1/1:/nowhere/x.fdb";
  ServerConfig().FirebirdVersion = 3;
  TConnectionParams p = LoadFileIni("");
  p.usePool = true;
  p.Role = "OTHER";
  p.charSet = " ";
  p.UserName = "sysdba";
  EXPECT_EQ(TConnectionFireDAC(p).Options().role, "SUBADMIN");
  EXPECT_EQ(TConnectionFireDAC(p).Options().charset, "ISO8859_1");
  p.UserName = "SYSDBA";
  EXPECT_EQ(TConnectionFireDAC(p).Options().role, "OTHER");
  p.usePool = false;
  p.UserName = "sysdba";
  EXPECT_EQ(TConnectionFireDAC(p).Options().role, "OTHER");
  EXPECT_EQ(TConnectionFireDAC(p).Options().charset, " ");
  TPoolManager::finalize();
}

// --- A real server: users, passwords, roles ---------------------------------

class ServerFactory : public ::testing::Test {
 protected:
  void SetUp() override {
    server = test::testServer();
    if (!server) GTEST_SKIP() << test::kNoServerReason;
    test::useFreshServerDatabase(*server);
    ServerConfig().UsePool = true;
    calls = 0;
    SetOnCreateUser([this](const TUserParams& u) {
      std::lock_guard lock(m);
      ++calls;
      last = u;
      return true;
    });
  }
  void TearDown() override {
    SetOnCreateUser(nullptr);
    test::leaveServerDatabase();
  }
  std::optional<test::TestServer> server;
  std::mutex m;
  int calls = 0;
  TUserParams last;
};

TEST_F(ServerFactory, AUserThatDoesNotExistYetIsProvisionedAndWorksUnderSubadmin) {
  // Server users outlive the test: a name of this run's own.
  static int run = 0;
  const std::string user = "S4NOVO" + std::to_string(::getpid()) + "X" + std::to_string(++run);
  web::Request req;
  req.headers.add("sistema", "4");
  req.storage().set(kVerifiedTokenSubject, subjectFor(user, "hash'pw\"x", 42));
  auto conn = newConnection(req);
  auto who = conn->GetValueFromSql("SELECT CURRENT_USER AS U, CURRENT_ROLE AS R FROM RDB$DATABASE");
  EXPECT_EQ(who["U"], Value(user));
  EXPECT_EQ(who["R"], Value("SUBADMIN"));
  conn->ExecuteSql("INSERT INTO KOV_USUARIO (USU_CODIGO, USU_USUARIO) VALUES (1, 'x')");
  EXPECT_EQ(conn->GetValueFromSql("SELECT COUNT(*) AS N FROM KOV_USUARIO")["N"], Value(int64_t{1}));
  {
    std::lock_guard lock(m);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(last.User, user);
    EXPECT_EQ(last.password, "hash'pw\"x");
    EXPECT_EQ(last.ID, 42);
    EXPECT_TRUE(last.ativo);
    EXPECT_FALSE(last.UserTolvera);
  }
  // The next connection of the user logs straight in.
  TPoolManager::finalize();
  auto again = newConnection(req);
  EXPECT_EQ(again->GetValueFromSql("SELECT CURRENT_ROLE AS R FROM RDB$DATABASE")["R"], Value("SUBADMIN"));
  std::lock_guard lock(m);
  EXPECT_EQ(calls, 1);
}

// Users belong to the Firebird server, roles to each database: one user
// made through a municipality's database, then opening another database of
// the same server (another municipality), gets the role there too, on its
// first connections at once, pooled or not.
TEST_F(ServerFactory, AUserMadeThroughOneDatabaseGetsTheRoleInAnotherOfTheSameServer) {
  const std::string user = "S4DOIS" + std::to_string(::getpid());
  web::Request req;
  req.storage().set(kVerifiedTokenSubject, subjectFor(user, "pw-dois", 8));
  EXPECT_EQ(newConnection(req)->GetValueFromSql("SELECT COUNT(*) AS N FROM KOV_USUARIO")["N"], Value(int64_t{0}));
  for (bool pooled : {true, false}) {
    SCOPED_TRACE(pooled ? "pooled" : "direct");
    ServerConfig().DatabaseLocation = test::freshServerDatabase(*server);
    ServerConfig().UsePool = pooled;
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < 6; ++t)
      threads.emplace_back([&] {
        try {
          auto conn = newConnection(req);
          auto row = conn->GetValueFromSql(
              "SELECT CURRENT_ROLE AS R, (SELECT COUNT(*) FROM KOV_USUARIO) AS N FROM RDB$DATABASE");
          if (row["R"] == Value("SUBADMIN") && row["N"] == Value(int64_t{0})) ++ok;
        } catch (const std::exception& e) {
          ADD_FAILURE() << e.what();
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 6);
  }
  std::lock_guard lock(m);
  EXPECT_EQ(calls, 1);  // made once; the other databases only got the role
}

// Requests of `n` users, each made (with its role) through the database in
// use now by a first connection.
std::vector<web::Request> usersMadeHere(const std::string& prefix, int n, int firstId) {
  std::vector<web::Request> requests(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    requests[i].storage().set(kVerifiedTokenSubject, subjectFor(prefix + std::to_string(::getpid()) + "X" +
                                                                    std::to_string(i),
                                                                "pw-" + prefix, firstId + i));
    newConnection(requests[i]);
  }
  return requests;
}

// Every request connects at once: how many have `role` as their current
// role, and the first failure.
std::pair<int, std::string> rolesWhenAllConnectAtOnce(std::vector<web::Request>& requests, const Value& role) {
  std::atomic<int> with{0};
  std::mutex failuresMutex;
  std::string failure;
  std::vector<std::thread> threads;
  for (auto& req : requests)
    threads.emplace_back([&] {
      try {
        if (newConnection(req)->GetValueFromSql("SELECT CURRENT_ROLE AS R FROM RDB$DATABASE")["R"] == role) ++with;
      } catch (const std::exception& e) {
        std::lock_guard lock(failuresMutex);
        if (failure.empty()) failure = e.what();
      }
    });
  for (auto& t : threads) t.join();
  return {with.load(), failure};
}

// Many users made through one database connect at once to another of the
// same server, some way off (each answer 300 ms late), so that their GRANTs
// would overlap: GRANTs of one role at once conflict in the database, and
// on a busy server some run out of tries. Each user gets the role there,
// through a few GRANTs of many users each.
TEST_F(ServerFactory, ManyUsersMadeThroughOneDatabaseGetTheRoleInAnotherAtOnce) {
  constexpr int kUsers = 40;
  std::vector<web::Request> requests = usersMadeHere("S4MUITOS", kUsers, 100);
  TPoolManager::finalize();
  test::StallingRelay relay(static_cast<uint16_t>(server->port), INT_MAX);
  relay.delayAnswers(std::chrono::milliseconds(300));
  ServerConfig().DatabaseLocation = relay.database(test::freshServerDatabase(*server));  // no role there yet
  test::EnvSettings settings;
  settings.set("DbConnectTimeoutSeconds", "120");
  db::clearUnavailable();
  const auto [withRole, failure] = rolesWhenAllConnectAtOnce(requests, Value("SUBADMIN"));
  EXPECT_EQ(withRole, kUsers) << failure;
  // Two connections of each user's own (the one without the role is closed
  // before the GRANT), and a few of the administrator's: the GRANTs went
  // together instead of each meeting the others' and trying again.
  EXPECT_LE(relay.connections(), 2u * kUsers + 8) << "connections to the database";
  relay.delayAnswers(std::chrono::milliseconds(0));
  TPoolManager::finalize();
}

// The role is missing from the database where many users, made through
// another, connect at once: the GRANT that holds them is refused for want of
// the role, which holds for all of them alike, so it is neither tried again
// nor split, and each user's connection goes on without the role at once.
TEST_F(ServerFactory, AGrantRefusedForWantOfTheRoleIsToldToAllItsUsersAtOnce) {
  constexpr int kUsers = 12;
  std::vector<web::Request> requests = usersMadeHere("S4SEMPAPEL", kUsers, 300);
  TPoolManager::finalize();
  test::StallingRelay relay(static_cast<uint16_t>(server->port), INT_MAX);
  const std::string database = test::freshServerDatabase(*server);
  ServerConfig().DatabaseLocation = database;
  newConnection()->ExecuteSql("DROP ROLE SUBADMIN");
  TPoolManager::finalize();
  relay.delayAnswers(std::chrono::milliseconds(100));
  ServerConfig().DatabaseLocation = relay.database(database);
  const size_t before = relay.connections();
  const auto [withoutRole, failure] = rolesWhenAllConnectAtOnce(requests, Value("NONE"));
  EXPECT_EQ(withoutRole, kUsers) << failure;
  // Each user's own two (the one closed before the GRANT, and the one
  // without the role), and one of the administrator's per GRANT: the first
  // user's, and the others' together.
  EXPECT_LE(relay.connections() - before, 2u * kUsers + 2) << "connections to the database";
  relay.delayAnswers(std::chrono::milliseconds(0));
  TPoolManager::finalize();
}

// A database made read-only for the test, made writable again at its end
// (every attachment to it closed first: gfix needs it alone).
struct ReadOnlyDatabase {
  ReadOnlyDatabase(const test::TestServer& s, std::string name) : server(s), database(std::move(name)) {
    made = test::gfixMode(server, database, "read_only") == 0;
  }
  ~ReadOnlyDatabase() {
    TPoolManager::finalize();
    if (made) EXPECT_EQ(test::gfixMode(server, database, "read_write"), 0) << "left read-only: " << database;
  }
  const test::TestServer& server;
  std::string database;
  bool made = false;
};

// The role is there, yet every GRANT is refused: the database is read-only.
// That refusal names none of the users it was for and holds for all of
// them alike, so the GRANT that holds many users' first connections is
// neither tried again nor split: each user hears after about one GRANT and
// goes on without the role, through a few administrator's connections.
TEST_F(ServerFactory, AGrantRefusedForAllItsUsersWhileTheRoleExistsIsToldToThemAtOnce) {
  constexpr int kUsers = 12;
  std::vector<web::Request> requests = usersMadeHere("S4SOLEITURA", kUsers, 400);
  TPoolManager::finalize();
  const std::string database = test::freshServerDatabase(*server);  // the role there, not granted to them
  ReadOnlyDatabase readOnly(*server, database);
  ASSERT_TRUE(readOnly.made) << "gfix -mode read_only " << database;
  test::StallingRelay relay(static_cast<uint16_t>(server->port), INT_MAX);
  relay.delayAnswers(std::chrono::milliseconds(100));
  ServerConfig().DatabaseLocation = relay.database(database);
  const size_t before = relay.connections();
  const auto [withoutRole, failure] = rolesWhenAllConnectAtOnce(requests, Value("NONE"));
  EXPECT_EQ(withoutRole, kUsers) << failure;
  // Each user's own two, and one of the administrator's per GRANT: the first
  // user's and the others' together (a third when one came late). Split
  // down to single users, the others' would cost one per user and as many
  // again.
  EXPECT_LE(relay.connections() - before, 2u * kUsers + 3) << "connections to the database";
  relay.delayAnswers(std::chrono::milliseconds(0));
  TPoolManager::finalize();
}

// Only one attachment's descriptors are left for database connections: a
// connection whose user lacks the role here gives its own back before the
// administrator's GRANT, which so never waits for them.
TEST_F(ServerFactory, TheGrantNeverWaitsForTheDescriptorsOfTheConnectionThatNeedsIt) {
  const std::string user = "S4QUATRO" + std::to_string(::getpid());
  web::Request req;
  req.storage().set(kVerifiedTokenSubject, subjectFor(user, "pw-quatro", 10));
  EXPECT_EQ(newConnection(req)->GetValueFromSql("SELECT CURRENT_ROLE AS R FROM RDB$DATABASE")["R"], Value("SUBADMIN"));
  TPoolManager::finalize();
  ServerConfig().DatabaseLocation = test::freshServerDatabase(*server);  // no role there yet
  db::setConnectionFileLimit(db::kAttachmentFiles);
  db::clearUnavailable();
  const auto t0 = std::chrono::steady_clock::now();
  try {
    EXPECT_EQ(newConnection(req)->GetValueFromSql("SELECT CURRENT_ROLE AS R FROM RDB$DATABASE")["R"],
              Value("SUBADMIN"));
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  const auto took = std::chrono::steady_clock::now() - t0;
  db::setConnectionFileLimit(SIZE_MAX);
  EXPECT_LT(took, std::chrono::seconds(10)) << "the GRANT waited for descriptors";
}

// The database takes the user's connection, then stops answering before the
// administrator's connection for the GRANT: the user's is refused as
// unavailable and nothing of it is kept; once the database answers again,
// the next connection grants the role.
TEST_F(ServerFactory, AGrantThatFailedForAPassingReasonIsTriedAgainByTheNextConnection) {
  const std::string user = "S4TRES" + std::to_string(::getpid());
  web::Request req;
  req.storage().set(kVerifiedTokenSubject, subjectFor(user, "pw-tres", 9));
  EXPECT_EQ(newConnection(req)->GetValueFromSql("SELECT CURRENT_ROLE AS R FROM RDB$DATABASE")["R"], Value("SUBADMIN"));
  TPoolManager::finalize();
  test::StallingRelay relay(static_cast<uint16_t>(server->port), INT_MAX);
  ServerConfig().DatabaseLocation = relay.database(test::freshServerDatabase(*server));  // no role there yet
  test::EnvSettings settings;
  settings.set("DbConnectTimeoutSeconds", "5");
  relay.holdConnectionsAfter(1);
  db::clearUnavailable();
  try {
    newConnection(req)->GetValueFromSql("SELECT 1 AS N FROM RDB$DATABASE");
    ADD_FAILURE() << "connected without the role";
  } catch (const std::exception&) {
  }
  EXPECT_EQ(db::unavailableOnThisThread().rfind("Papel SUBADMIN não concedido a " + user + ": ", 0), 0u)
      << db::unavailableOnThisThread();
  EXPECT_EQ(TPoolManager::getPoolManager()->stats().open, 0u) << "the connection without its role was kept";
  relay.passNewConnections();
  auto conn = newConnection(req);
  EXPECT_EQ(conn->GetValueFromSql("SELECT CURRENT_ROLE AS R FROM RDB$DATABASE")["R"], Value("SUBADMIN"));
  std::lock_guard lock(m);
  EXPECT_EQ(calls, 1);  // made once, through the first database
}

TEST_F(ServerFactory, ANameThatIsNotAPlainIdentifierIsNeverProvisioned) {
  web::Request req;
  req.storage().set(kVerifiedTokenSubject, subjectFor("S4X-- GRANT RDB$ADMIN TO PUBLIC", "pw"));
  EXPECT_THROW(newConnection(req), std::runtime_error);
  std::lock_guard lock(m);
  EXPECT_EQ(calls, 0);
}

TEST_F(ServerFactory, TheSystemUserLogsInWithTheAdministratorPassword) {
  auto conn = newConnection();
  EXPECT_EQ(conn->GetValueFromSql("SELECT CURRENT_USER AS U FROM RDB$DATABASE")["U"], Value("SYSDBA"));
  ::setenv("OV_DBADMINPASSWORD", "wrong", 1);
  TPoolManager::finalize();
  EXPECT_THROW(newConnection(), std::runtime_error);
}

}  // namespace
}  // namespace ov
