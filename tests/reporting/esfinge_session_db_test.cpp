// The reporting-service session in process: configuration rows in a fresh
// embedded database, the fake reporting service on 127.0.0.1 and a clock
// the test moves. Login reuse and renewal, the 401 resend, login failures,
// answers that are not JSON, request copies, refusals and their audit
// records, and the submission records.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "foundation/answers/audit_gateway.h"
#include "foundation/database/connections.h"
#include "foundation/process/server_config.h"
#include "platform/core/worker_pool.h"
#include "reporting/client/esfinge_config.h"
#include "tests/support/env_settings.h"
#include "tests/support/fake_reporting_service.h"
#include "tests/support/firebird_test_db.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeReportingService;
using test::PeerReply;

// Tests TEsfingeConfigControllerClass together with EsfingeSession. A call names its unit; the
// controller logs in when the session has no usable key for that unit, sends with the key in
// AUTH_TOKEN, logs in and resends once after a 401, and leaves submission rows and audit records.
// Session, clock and ServerConfig are shared by the whole process, so SetUp resets them for each
// test. Audit and log work runs in the background and must be waited for before the things it uses
// disappear; DrainLogs does so a last time at the end of the run.
class DrainLogs : public ::testing::Environment {
 public:
  void TearDown() override {
    AuditGateway::waitIdle();
    if (auto pool = WorkerPools::find("log")) pool->waitIdle();
  }
};
// Runs during static initialisation because GoogleTest wants environments registered before
// RUN_ALL_TESTS. GoogleTest owns the object, so it must not be deleted here.
const auto* const kDrainLogs = ::testing::AddGlobalTestEnvironment(new DrainLogs);

// The fake files its scripts and received calls under method and path, without the query.
const std::string kEnviar = "POST /planejamento/planoplurianual/enviar";

// The home directory is shared by the suite, while each test has its own database, fake service
// and gateway.
class EsfingeSessionDb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::create_directories(home());
    ::setenv("OMBRIAL_HOME", home().c_str(), 1);
  }
  static void TearDownTestSuite() {
    // Background writers must be done before the directory is removed, or they could still be
    // using it.
    AuditGateway::waitIdle();
    if (auto pool = WorkerPools::find("log")) pool->waitIdle();
    // A leftover temporary directory is no reason to fail the suite, so the error is dropped.
    std::error_code ignored;
    fs::remove_all(home(), ignored);
  }
  // The process ID keeps test runs going on at the same time out of each other's directory.
  static fs::path home() { return fs::temp_directory_path() / ("ov_esfinge_db_" + std::to_string(::getpid())); }

  void SetUp() override {
    for (const auto& [key, value] : esfinge_.settings()) settings_.set(key, value);
    settings_.set("AuditGatewayAddress", gateway_.baseUrl());
    ServerConfig().DatabaseLocation = test::freshEmbeddedDatabase();
    ServerConfig().FirebirdVersion = 3;
    ServerConfig().Ambiente = 0;
    // Unit 10 works with its production token and unit 20, through AMBIENTE 1, with its
    // homologation token, so the address of a login shows both the unit and the token chosen.
    sql("INSERT INTO ESFINGE_CONFIG (COD_UG, NOME, TOKEN_HOMOLOGACAO, TOKEN_PRODUCAO, AMBIENTE) "
        "VALUES (10, 'Executivo', 'TH10', 'TP10', 0)");
    sql("INSERT INTO ESFINGE_CONFIG (COD_UG, NOME, TOKEN_HOMOLOGACAO, TOKEN_PRODUCAO, AMBIENTE) "
        "VALUES (20, 'Camara', 'TH20', 'TP20', 1)");
    EsfingeSession::clear();
    // Time moves only when a test writes to now_. The lambda points into the fixture, so TearDown
    // must replace it.
    EsfingeSession::setClock([this] { return now_.load(); });
    // An idRemessaOnline of 0 leaves no row in ESFINGE_REMESSA, so tests that keep this answer
    // write no submission records.
    esfinge_.script(kEnviar, {{201, {}, R"({"codigoRegistroInformacao":"R1","idRemessaOnline":0})"}});
  }
  void TearDown() override {
    AuditGateway::waitIdle();
    // An empty function takes the place of the lambda, so nothing calls into the destroyed fixture
    // later.
    EsfingeSession::setClock({});
    EsfingeSession::clear();
  }

  static void sql(const std::string& text) { TLibFunctionsDatabase::newConnection()->ExecuteSql(text); }
  // Reads through a new connection, which sees only committed work: a row still held in an open
  // transaction would be missing.
  static db::ResultTable rows(const std::string& text) {
    return TLibFunctionsDatabase::newConnection()->connection().query(text);
  }

  // A request of the unit, as a route hands it over.
  static web::Request forUnit(const std::string& unit) {
    web::Request r;
    r.method = "POST";
    r.params["codigoUG"] = unit;
    return r;
  }
  // The test's call: it names its unit in the query, so the fake checks the key's unit.
  static TRecSendRequest enviar(const std::string& unit) {
    TRecSendRequest p;
    p.TipoRequisicao = TTipoRequisicao::trPost;
    p.EndPoint = "/planejamento/planoplurianual/enviar";
    p.getQuery().push_back("codigoUg=" + unit);
    p.Body = R"({"a":1})";
    return p;
  }
  // The unit goes in twice: in the request, from which the controller takes it for the login, and
  // in the query, which the fake compares with the key.
  std::unique_ptr<TModelList<TEsfingeRetorno>> send(const std::string& unit) {
    web::Request r = forUnit(unit);
    return TEsfingeConfigControllerClass::send(RequestRef(r), enviar(unit), true);
  }
  // Returns the exception text. A call that passes is recorded as a failure and gives an empty
  // text, so the comparison in the caller fails as well.
  std::string sendFails(const std::string& unit) {
    try {
      send(unit);
    } catch (const std::exception& e) {
      return e.what();
    }
    ADD_FAILURE() << "the call succeeded";
    return {};
  }
  // Lists the key of each submission that reached the fake, refused ones included, in order of
  // arrival. Reuse, renewal and resend all show up here.
  std::vector<std::string> keysSent() const {
    std::vector<std::string> k;
    for (const auto& c : esfinge_.callsTo(kEnviar)) k.push_back(c.header("AUTH_TOKEN"));
    return k;
  }
  std::vector<Json> auditRecords() {
    // The records are posted in the background; without the wait the list could be short.
    AuditGateway::waitIdle();
    std::vector<Json> r;
    for (const auto& q : gateway_.requests()) r.push_back(q.json());
    return r;
  }

  // Atomic because the concurrent test lets several threads read the clock. The starting value
  // only has to be fixed, as the tests work with differences from it.
  std::atomic<EsfingeClock::time_point> now_{EsfingeClock::time_point(500000h)};
  FakeReportingService esfinge_;
  test::EnvSettings settings_;
  // These jobs run without a user's token, so their audit records carry no
  // Authorization, which the gateway refuses: the e2e tests hold the gateway
  // to its contract.
  test::FakePeer gateway_;
};

TEST_F(EsfingeSessionDb, KeyIsReusedForTheUnitForLessThanTwoHours) {
  const auto t0 = now_.load();
  send("10");
  now_ = t0 + 1h + 59min;
  send("10");
  ASSERT_EQ(esfinge_.logins().size(), 1u);
  // At exactly two hours the key is no longer used, though it still was one minute earlier. That
  // use did not prolong it: the age counts from the login, not from the last call.
  now_ = t0 + 2h;
  send("10");
  const auto logins = esfinge_.logins();
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(keysSent(), (std::vector<std::string>{"K1", "K1", "K2"}));

  // The login itself: both credentials as headers, unit and token in the query.
  const auto& login = logins[0];
  EXPECT_EQ(login.target, "/autenticacao/login?codigoUg=10&tokenAmbiente=TP10");
  EXPECT_EQ(login.header("codigoAcesso"), esfinge_.accessCode());
  EXPECT_EQ(login.header("senha"), esfinge_.password());
  EXPECT_TRUE(login.body.empty());
  const EsfingeLogin s = EsfingeSession::current();
  EXPECT_EQ(s.key, "K2");
  EXPECT_EQ(s.unit, "10");
  EXPECT_EQ(s.time, t0 + 2h);
  // Kind 2 goes with the production token, kind 1 with the homologation token.
  EXPECT_EQ(s.tokenKind, 2);
}

// The session holds one login at a time, so a change of unit costs a new one: unit 10 gets K1,
// unit 20 gets K2, and the second call for unit 20 reuses K2.
TEST_F(EsfingeSessionDb, AnotherUnitLogsInForItself) {
  send("10");
  send("20");
  send("20");
  const auto logins = esfinge_.logins();
  ASSERT_EQ(logins.size(), 2u);
  // Unit 20 reports with its homologation token on this production server.
  EXPECT_EQ(logins[1].target, "/autenticacao/login?codigoUg=20&tokenAmbiente=TH20");
  EXPECT_EQ(keysSent(), (std::vector<std::string>{"K1", "K2", "K2"}));
  EXPECT_EQ(EsfingeSession::current().unit, "20");
  EXPECT_EQ(EsfingeSession::current().tokenKind, 1);
}

TEST_F(EsfingeSessionDb, A401LogsInOnceAndResends) {
  struct Case {
    const char* name;
    std::vector<PeerReply> answers;  // of the resend, after the fake refused the old key
    bool ok;
  };
  const Case cases[] = {
      {"200", {{200, {}, R"({"codigoRegistroInformacao":"A"})"}}, true},
      {"201", {{201, {}, R"({"codigoRegistroInformacao":"A"})"}}, true},
      {"401 again", {{401, {}, "recusado de novo"}}, false},
      {"500", {{500, {}, R"({"mensagem":"falhou"})"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EsfingeSession::clear();
    send("10");
    // Only the fake forgets the key; the session still holds it as valid, and that is what brings
    // about the 401.
    esfinge_.revokeKeys();
    esfinge_.script(kEnviar, c.answers);
    // Drops the login and submission of the first send, so the counts below belong to the second
    // one alone.
    esfinge_.clearCalls();
    if (c.ok) {
      auto list = send("10");
      ASSERT_TRUE(list->model(0));
      EXPECT_EQ(list->model(0)->FCodigoRegistroInformacao, "A");
    } else {
      // The resend's answer as it came, and no further login.
      EXPECT_EQ(sendFails("10"), c.answers[0].body);
    }
    EXPECT_EQ(esfinge_.logins().size(), 1u);
    const auto keys = keysSent();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_NE(keys[0], keys[1]);
    // The new key stays in the session even when the resend itself failed.
    EXPECT_EQ(keys[1], EsfingeSession::current().key);
    // Without an accepting answer the next round's first send could meet this round's error.
    esfinge_.script(kEnviar, {{201, {}, "{}"}});
  }
}

TEST_F(EsfingeSessionDb, OneFailedLoginIsRetriedTwoFailTheCall) {
  // A single refusal: the second login attempt gets the fake's normal answer, and the submission
  // goes through.
  esfinge_.refuseLogins({{503, {}, "indisponivel"}});
  send("10");
  EXPECT_EQ(esfinge_.logins().size(), 2u);

  EsfingeSession::clear();
  esfinge_.clearCalls();
  esfinge_.refuseLogins({{503, {}, "primeira"}, {500, {}, "segunda"}});
  // The text is built from the second attempt's status and body; the first one's is lost. The
  // submission itself is never sent.
  EXPECT_EQ(sendFails("10"), "500 - segunda");
  EXPECT_EQ(esfinge_.logins().size(), 2u);
  EXPECT_TRUE(esfinge_.callsTo(kEnviar).empty());
}

TEST_F(EsfingeSessionDb, AFailedLoginLeavesNoKey) {
  web::Request r10 = forUnit("10");
  EXPECT_EQ(TEsfingeConfigControllerClass::doAuth(RequestRef(r10)), Json::parse(R"({"chave":"K1"})"));
  EXPECT_EQ(EsfingeSession::current().key, "K1");

  // Refused at the service, or a unit without configuration: no key stays.
  esfinge_.refuseLogins({{401, {}, "nao"}});
  // Called directly, doAuth tries once: one scripted refusal is enough to make it throw, whereas
  // send would try a second login.
  EXPECT_THROW(TEsfingeConfigControllerClass::doAuth(RequestRef(r10)), std::runtime_error);
  EXPECT_EQ(EsfingeSession::current().key, "");
  // The key is wiped but the unit stays, so a unit in the session does not mean that there is a
  // login.
  EXPECT_EQ(EsfingeSession::current().unit, "10");
  TEsfingeConfigControllerClass::doAuth(RequestRef(r10));
  EXPECT_EQ(EsfingeSession::current().key, "K2");

  // No row, not a number, and a text that must not be taken for unit 10; the three end in the same
  // message.
  for (const char* unit : {"99", "abc", "10 OR 1=1"}) {
    web::Request r = forUnit(unit);
    try {
      TEsfingeConfigControllerClass::doAuth(RequestRef(r));
      ADD_FAILURE() << unit;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Configurações do e-Sfinge para a Unidade Gestora não encontrada") << unit;
    }
    // K2 of unit 10 must be gone as well, so that a later call cannot go out with another unit's
    // key.
    EXPECT_EQ(EsfingeSession::current().key, "") << unit;
  }
  // A login answer without "chave" is a login without a key.
  esfinge_.refuseLogins({{200, {}, R"({"outro":1})"}});
  EXPECT_EQ(TEsfingeConfigControllerClass::doAuth(RequestRef(r10)), Json::parse(R"({"outro":1})"));
  EXPECT_EQ(EsfingeSession::current().key, "");
  // Only 200 is a login; an answer that is no object fails it.
  for (PeerReply reply : {PeerReply{201, {}, R"({"chave":"X"})"}, PeerReply{200, {}, "[1]"}}) {
    esfinge_.refuseLogins({reply});
    EXPECT_THROW(TEsfingeConfigControllerClass::doAuth(RequestRef(r10)), std::runtime_error) << reply.body;
  }
  esfinge_.refuseLogins({{201, {}, "criado"}});
  try {
    TEsfingeConfigControllerClass::doAuth(RequestRef(r10));
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "201 - criado");
  }
}

TEST_F(EsfingeSessionDb, MissingSettingFailsUnsentNamingIt) {
  for (const char* key : {"ReportingServiceAddress", "ReportingServiceAccessCode", "ReportingServicePassword"}) {
    SCOPED_TRACE(key);
    EsfingeSession::clear();
    // An empty setting counts as missing.
    settings_.set(key, "");
    EXPECT_EQ(sendFails("10"), std::string(key) + " não configurado");
    // Restored so that the next round fails on its own key and not on this one.
    settings_.set(key, esfinge_.settings().at(key));
  }
  ServerConfig().Ambiente = 1;
  // A blank counts as missing too. With Ambiente 1 it is the test address that is needed.
  settings_.set("ReportingServiceTestAddress", " ");
  EXPECT_EQ(sendFails("10"), "ReportingServiceTestAddress não configurado");
  // No address belongs to this value: getBaseURL gives an empty text and the call fails.
  ServerConfig().Ambiente = 2;
  EXPECT_EQ(TEsfingeConfigControllerClass::getBaseURL(), "");
  EXPECT_FALSE(sendFails("10").empty());
  ServerConfig().Ambiente = 0;
  // Checked once for all the failures above: none got as far as a login.
  EXPECT_TRUE(esfinge_.calls().empty());
}

TEST_F(EsfingeSessionDb, AnswersThatAreNotAnObject) {
  esfinge_.script(kEnviar, {{200, {}, "aceito"}});
  auto list = send("10");
  ASSERT_EQ(list->Count(), 1);
  // A 200 with plain text passes as accepted, but the list's one entry has no model. Callers must
  // test model(0) before using it.
  EXPECT_EQ(list->model(0), nullptr);
  EXPECT_EQ(list->ToJson()["modelArray"], Json::parse("[null]"));

  // Valid JSON of the wrong shape is an error, unlike plain text.
  esfinge_.script(kEnviar, {{200, {}, R"([{"codigoRegistroInformacao":"R1"}])"}});
  EXPECT_EQ(sendFails("10"), "Invalid class typecast");
}

TEST_F(EsfingeSessionDb, RequestCopyNamesItsUnitInLowerCase) {
  TRequestContent copy;
  copy.Fparams["codigoug"] = "20";
  esfinge_.script(kEnviar, {{201, {}, R"({"codigoRegistroInformacao":"C1","idRemessaOnline":5})"}});
  std::unique_ptr<TModelList<TEsfingeRetorno>> list;
  // Sends from a thread of its own with a request copy. The copy outlives the thread, and list is
  // read only after the join.
  std::thread worker([&] { list = TEsfingeConfigControllerClass::send(RequestRef(copy), enviar("20"), false); });
  worker.join();
  ASSERT_TRUE(list && list->model(0));
  EXPECT_EQ(esfinge_.logins().at(0).target, "/autenticacao/login?codigoUg=20&tokenAmbiente=TH20");
  auto r = rows("SELECT ID, ID_REMESSA_ONLINE, WS_PROTOCOLO, AMBIENTE FROM ESFINGE_REMESSA");
  ASSERT_EQ(r.rowCount(), 1u);
  EXPECT_EQ(r.at(0, 1).asInt(), 5);
  EXPECT_EQ(r.at(0, 2).asText(), "C1");
  EXPECT_EQ(r.at(0, 3).asInt(), 1);  // homologation token kind of unit 20
  // The internal control number is the ID of the new row, not the service's number 5.
  EXPECT_EQ(list->model(0)->FIdControleInterno, r.at(0, 0).asInt());
}

TEST_F(EsfingeSessionDb, AcceptedSubmissionsLeaveOneRowPerRegistrationCode) {
  struct Case {
    const char* answer;
    int32_t controle;  // -1: the row's key
  };
  // Only a positive idRemessaOnline leaves a row. With 0, -4 or none, idControleInterno stays as
  // received, 3 in the second case, or 0 when absent.
  const Case cases[] = {
      {R"({"codigoRegistroInformacao":"Z","idRemessaOnline":0})", 0},
      {R"({"codigoRegistroInformacao":"Z","idRemessaOnline":-4,"idControleInterno":3})", 3},
      {R"({"codigoRegistroInformacao":"Z"})", 0},
      {R"({"codigoRegistroInformacao":"R1","idRemessaOnline":55,"restricoesCONs":[]})", -1},
      {R"({"codigoRegistroInformacao":"R1","idRemessaOnline":56})", -1},
  };
  std::vector<int32_t> keys;
  for (const auto& c : cases) {
    esfinge_.script(kEnviar, {{201, {}, c.answer}});
    auto list = send("10");
    ASSERT_TRUE(list->model(0)) << c.answer;
    if (c.controle >= 0)
      EXPECT_EQ(list->model(0)->FIdControleInterno, c.controle) << c.answer;
    else
      keys.push_back(list->model(0)->FIdControleInterno);
  }
  auto r = rows("SELECT ID, ID_REMESSA_ONLINE, WS_PROTOCOLO, AMBIENTE, WS_DATA_RECEPCAO FROM ESFINGE_REMESSA");
  ASSERT_EQ(r.rowCount(), 1u);
  // R1 is accepted twice, with 55 and then 56. The second answer updates the row of the first, so
  // both calls report the same ID and the row ends with 56.
  EXPECT_EQ(keys, (std::vector<int32_t>{r.at(0, 0).asInt(), r.at(0, 0).asInt()}));
  EXPECT_GT(keys[0], 0);
  EXPECT_EQ(r.at(0, 1).asInt(), 56);
  EXPECT_EQ(r.at(0, 2).asText(), "R1");
  EXPECT_EQ(r.at(0, 3).asInt(), 2);
  EXPECT_FALSE(r.at(0, 4).isNull());
}

TEST_F(EsfingeSessionDb, RefusalRaisesTheReshapedAnswerAndAuditsItAsReceived) {
  const std::string refusal = R"({"mensagem":"Erro X","objetoErro":{"arquivo":"QUJD"}})";
  esfinge_.script(kEnviar, {{400, {}, refusal}});
  // The caller's text loses the arquivo member and gains the [TCE] prefix. Both sides are parsed,
  // so the order of members does not matter.
  EXPECT_EQ(Json::parse(sendFails("10")), Json::parse(R"({"objetoErro":{},"mensagem":"[TCE] Erro X"})"));
  esfinge_.script(kEnviar, {{201, {}, R"({"codigoRegistroInformacao":"A"})"}});
  send("10");
  esfinge_.revokeKeys();
  send("10");  // 401, login, resend: the refused call has no record

  // Records are posted by several workers, in any order.
  const auto records = auditRecords();
  // Four submissions reach the service but three records remain: the 400, the 201 and the 201 of
  // the resend.
  ASSERT_EQ(records.size(), 3u);
  // A multiset ignores the order but still counts the two 201 answers separately.
  std::multiset<int> statuses;
  for (const auto& r : records) {
    EXPECT_EQ(r["modulo"], "ESFINGE");
    statuses.insert(r["status"].get<int>());
    if (r["status"] == 400) {
      EXPECT_EQ(r["response"], Json::parse(refusal));
      EXPECT_EQ(r["body"]["custom"]["body"], Json::parse(R"({"a":1})"));
    }
  }
  EXPECT_EQ(statuses, (std::multiset<int>{201, 201, 400}));
  // No key or credential of the service in any record.
  for (const auto& q : gateway_.requests())
    for (const char* secret : {"K1", "K2", "TP10", "S3nh@Tce", "12345678000190"})
      EXPECT_EQ(q.body.find(secret), std::string::npos) << secret;
}

TEST_F(EsfingeSessionDb, ConcurrentUnitsNeverMixTheirLogins) {
  // An answer without idRemessaOnline writes no submission rows, so the threads compete for the
  // session alone.
  esfinge_.script(kEnviar, {{201, {}, "{}"}});
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 8; ++i) try {
          // Odd threads send for unit 20 and even ones for unit 10: 48 calls that keep taking the
          // one session from each other.
          send(t % 2 ? "20" : "10");
        } catch (const std::exception&) {
          // Caught inside the thread, because an exception leaving a std::thread ends the whole
          // process.
          ++failures;
        }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // Every call that passed went with a key of its own unit (the fake refuses others).
  const EsfingeLogin s = EsfingeSession::current();
  // Which unit logged in last is not fixed, so only the match of key, unit and token kind is
  // checked.
  EXPECT_EQ(esfinge_.unitOfKey(s.key), s.unit);
  EXPECT_EQ(s.tokenKind, s.unit == "20" ? 1 : 2);
}

TEST_F(EsfingeSessionDb, MarkingStopsAtTheFirstFailure) {
  sql("CREATE TABLE T_MARCA (ID INTEGER, ANO INTEGER, ID_REMESSA INTEGER)");
  sql("INSERT INTO T_MARCA (ID, ANO) VALUES (1, 2024)");
  sql("INSERT INTO T_MARCA (ID, ANO) VALUES (2, 2023)");
  // This row fits the first condition but already carries a number, and must keep it.
  sql("INSERT INTO T_MARCA (ID, ANO, ID_REMESSA) VALUES (3, 2024, 1)");
  TEsfingeConfigControllerClass controller;
  controller.SetConnection(TLibFunctionsDatabase::newConnection());
  // Each entry is a table and a condition, with or without a leading "and". The first marks row 1,
  // the missing table fails, and the third, which would reach row 2, is not run. The failure does
  // not come out as an exception.
  controller.setIdRemessa(7, 2024, 1, {{"T_MARCA", " and ANO = 2024"}, {"NAO_EXISTE", ""}, {"T_MARCA", "ANO = 2023"}});
  auto r = rows("SELECT ID, COALESCE(ID_REMESSA, 0) FROM T_MARCA ORDER BY ID");
  ASSERT_EQ(r.rowCount(), 3u);
  // The mark set before the failure stays.
  EXPECT_EQ(r.at(0, 1).asInt(), 7);
  EXPECT_EQ(r.at(1, 1).asInt(), 0);  // after the failing table: not run
  // Only rows without an ID_REMESSA are marked, so 1 is not overwritten by 7.
  EXPECT_EQ(r.at(2, 1).asInt(), 1);
}

}  // namespace
}  // namespace ov
