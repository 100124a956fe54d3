// The real server against a fake central application server: the entity
// code and group at start-up, the status, update-notice and version routes,
// and a central server that is down when the server starts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "foundation/peers/central_server_http.h"
#include "foundation/process/system_security.h"
#include "foundation/text/hashes.h"
#include "foundation/text/jose.h"
#include "tests/support/contracts.h"
#include "tests/support/fake_peer.h"
#include "tests/support/pe_fixture.h"
#include "tests/support/server_process.h"
#include "tests/support/test_helpers.h"

using namespace ov;
using namespace ov::test;
namespace fs = std::filesystem;

namespace {

// The tests sign their tokens with this key and optionsFor hands the same text to the server as
// TokenAccessKey. If the two differed, requests meant to pass would fail on the signature.
const std::string kAccessKey = "e2e-access-key-21chr!";
const std::string kClientPrefix = "/datasnap/rest/TWqClienteServer/";
// Matched as a prefix, because the SQL statement follows it in the path as Base64 with a closing
// "/".
const std::string kSqlPrefix = "/datasnap/rest/TWqServer/ConsultaSql/json/";

// The argument becomes the sub claim as it stands, and the callers pass a serialized JSON object
// rather than a bare name. Each call signs a new token that runs out 600 seconds later, and the
// result already carries "Bearer ".
std::string token(const std::string& user) {
  return "Bearer " + signToken(Json{{"sub", user}, {"exp", jose::unixNow() + 600}}, kAccessKey);
}

// Binary mode keeps the "\r\n" endings that callers compare. A file that cannot be opened gives an
// empty string, so polling code may call this before the file exists.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The central server: entity 321, whose city server also serves entity 500,
// and one installer, "\S4\InstallWqNovo.exe" (version 3.0.0.0, two parts).
class FakeCentral {
 public:
  // GetMd5File takes a path, so the image goes through a temporary file whose name holds the
  // peer's port to keep parallel runs apart. The stream is a temporary object and closes at the
  // end of its statement, so the digest covers the whole image. The handler is installed last,
  // once the installer and digest it serves are ready.
  FakeCentral() {
    installer_ = peImageWithVersion(3, 0, 0, 0);
    const fs::path tmp = fs::temp_directory_path() / ("ov-installer-" + std::to_string(peer.port()));
    std::ofstream(tmp, std::ios::binary) << installer_;
    digest_ = TLibFunctions::GetMd5File(tmp.string());
    fs::remove(tmp);
    peer.setDefault([this](const RecordedRequest& r) { return answer(r); });
  }

  // Atomic because a test flips it while the peer may be answering a request.
  std::atomic<bool> down{false};
  FakePeer peer{contracts::centralServer()};

  // Returns copies in the order the peer lists them; callers take the first or the last one and
  // depend on that order.
  std::vector<RecordedRequest> requestsUnder(const std::string& prefix) const {
    std::vector<RecordedRequest> out;
    for (auto& r : peer.requests())
      if (r.path.rfind(prefix, 0) == 0) out.push_back(r);
    return out;
  }

  // "Tolvera/..." files of the programs folder, pointing at this server.
  std::map<std::string, std::string> files() const {
    const std::string port = std::to_string(peer.port());
    // The port is the one the fake peer really listens on, and its address is the first of the two
    // in WQ_IP. The ini file holds no ENT_CODIGO, so the server has to ask for the entity code.
    return {{"Tolvera/Utilitarios/path.ini", "[SISTEMA]\r\nIP=127.0.0.1\r\nPORTA=" + port + "\r\n"},
            {"Tolvera/ServidorApl/WQSCliente.ini",
             "[SERVIDOR]\r\nWQ_IP=127.0.0.1;10.255.255.1\r\nWQ_PortHttp=" + port + "\r\n4=db.fdb\r\n"}};
  }

 private:
  PeerReply answer(const RecordedRequest& r) {
    // The connection is dropped instead of answered with an error status, so the server sees a
    // peer it cannot talk to rather than one that refuses. This check comes first and therefore
    // covers every route.
    if (down) return PeerReply{.dropConnection = true};
    if (r.path == kClientPrefix + "getCodigoEntidade/") return {200, {}, R"({"result":[321]})"};
    // Whatever statement is sent gets this answer; the test that cares about the SQL decodes it
    // from the recorded path.
    if (r.path.rfind(kSqlPrefix, 0) == 0) return {200, {}, R"({"result":[[{"ENT_CODIGOS":"321,500"}]]})"};
    // Built with the server's own encoder, so the routes below match only a request for this one
    // installer, encoded the same way.
    const std::string payload = WqCentral::encodePayload("\\S4\\InstallWqNovo.exe") + "/";
    if (r.path == kClientPrefix + "Md5Arquivo/" + payload) return {200, {}, R"({"result":[")" + digest_ + R"("]})"};
    // The 2 after the semicolon has to agree with the two GetFile routes below.
    if (r.path == kClientPrefix + "PropertsFile/" + payload) return {200, {}, R"({"result":["20240102030405;2"]})"};
    // Halved in bytes and doubled again for the hex text, so the cut never splits a byte. An image
    // of 5 bytes has 10 hex digits: half is 2, the first part takes 4 digits and the second the
    // remaining 6.
    const size_t half = installer_.size() / 2;
    std::string hex = jose::toHex(installer_);
    // The first part is bare hex and the second is wrapped in a JSON result, so the download
    // succeeds only if both forms are understood.
    if (r.path == kClientPrefix + "GetFile/1/" + payload) return {200, {}, hex.substr(0, 2 * half)};
    if (r.path == kClientPrefix + "GetFile/2/" + payload)
      return {200, {}, R"({"result":[")" + hex.substr(2 * half) + R"("]})"};
    // Requests about any other installer end here, which is how the fake says it has no copy of
    // InstallWqTributos.exe.
    return {404, {}, "{}"};
  }

  std::string installer_, digest_;
};

// Both peers must exist before this is called, since their ports are written into the settings and
// the ini files.
ServerProcessOptions optionsFor(const FakeCentral& central, const FakePeer& logStore) {
  ServerProcessOptions o;
  o.options["ShowLogs"] = "1";
  o.settings["LogStoreAddress"] = logStore.baseUrl();
  o.settings["TokenAccessKey"] = kAccessKey;
  o.settings["TokenRefreshKey"] = "e2e-refresh-key-of-29-chars!!";
  // A retry after one second lets the test with the central server down see the recovery within
  // its polling time.
  o.settings["CentralServerRetrySeconds"] = "1";
  o.settings["DevelopmentMarkerFile"] = "/nonexistent/WQ.INI";
  o.files = central.files();
  return o;
}

// Tells two states apart: -1 means the status route failed or gave no idJop, while 0 is what a
// running server reports before it has learned its code.
int entityCodeOf(const ServerProcess& server) {
  auto r = server.call("GET", "/checkStatus");
  return r.status == 200 ? r.json()["data"].value("idJop", -1) : -1;
}

// One server and its two peers serve all tests of a suite, so recorded requests and files on disk
// carry over from test to test. The peers are created first because the server's settings need
// their addresses.
class CentralE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    central = new FakeCentral();
    logStore = new FakePeer(contracts::logStore());
    server = new ServerProcess(optionsFor(*central, *logStore));
    server->start();
  }
  static void TearDownTestSuite() {
    // The server goes first, so that it never outlives the peers it talks to.
    delete server;
    delete logStore;
    delete central;
  }
  // UpdateNoticeE2e inherits these pointers together with the set-up. Googletest finishes one
  // suite, tear-down included, before it starts the next, so each suite fills them anew.
  static inline FakeCentral* central = nullptr;
  static inline FakePeer* logStore = nullptr;
  static inline ServerProcess* server = nullptr;

  HttpResult checkVersion(const Json& body, bool withToken = true) {
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
    // The user travels Base31-encoded inside the JSON text of the sub claim; the flag exists for
    // the one case that expects 401.
    if (withToken) headers.emplace_back("Authorization", token(Json{{"index", "1"}, {"user", TLibSystemSecurity::EncodeBase31("S4ana")}}.dump()));
    return server->call("POST", "/api/v1/ombrial/checkVersion", headers, body.dump());
  }
};

TEST_F(CentralE2e, EntityCodeAndGroupComeFromTheCentralServer) {
  // The code may arrive after start() has returned, so it is polled for; the checks below rely on
  // that exchange being over.
  ASSERT_TRUE(eventually([] { return entityCodeOf(*server) == 321; })) << server->output();

  auto asked = central->requestsUnder(kClientPrefix + "getCodigoEntidade/");
  ASSERT_FALSE(asked.empty());
  // The 6 skips "Basic "; what is left decodes to user:password.
  const std::string pair = jose::base64Decode(asked[0].header("Authorization").substr(6));
  EXPECT_EQ(pair.substr(0, pair.find(':')), "OMBRIAL_VORLA");
  // Only the length of the password is pinned: everything after the colon, with the extra 1 taking
  // off the colon itself.
  EXPECT_EQ(pair.size() - pair.find(':') - 1, 47u);

  // The group through the SQL service, for the entity just learned; written back.
  auto sql = central->requestsUnder(kSqlPrefix);
  ASSERT_FALSE(sql.empty());
  std::string b64 = sql.back().path.substr(kSqlPrefix.size());
  b64.pop_back();  // the closing "/"
  // The learned code must appear in the statement, which shows that the group was asked for after
  // the entity and not with a default of 0.
  EXPECT_NE(TLibFunctions::DecodeBase64(b64).find("AND SE1.ENT_CODIGO = 321) "), std::string::npos);
  ASSERT_TRUE(eventually([] {
    return readAll(fs::path(server->home()) / "Tolvera/ServidorApl/WQSCliente.ini").find(
               "CODIGO_ENT_ESTRUTURANTES=321,500\r\n") != std::string::npos;
  }));

  // Tokens of the group pass, others are refused.
  const std::string issued = TLibSystemSecurity::EncodeBase31("S4ana");
  // 500 is not the server's own code but belongs to the group 321,500, so it passes; 999 below
  // belongs to neither.
  auto inGroup = server->call("GET", "/testeLocalStorage",
                              {{"Authorization", token(Json{{"entCodigo", 500}, {"user", issued}}.dump())}});
  EXPECT_EQ(inGroup.status, 200) << inGroup.body;
  auto outside = server->call("GET", "/testeLocalStorage", {{"Authorization", token(R"({"entCodigo":999})")}});
  EXPECT_EQ(outside.status, 401);
  EXPECT_EQ(outside.body, R"({"status":false,"error":"","data":"Token inválido para a entidade"})");
}

TEST_F(CentralE2e, StatusReport) {
  auto r = server->call("GET", "/checkStatus");
  ASSERT_EQ(r.status, 200) << r.body;
  const Json j = r.json();
  EXPECT_EQ(j["status"], true);
  const Json& d = j["data"];
  std::vector<std::string> keys;
  for (auto& [k, v] : d.items()) keys.push_back(k);
  // Comparing whole vectors pins the order of the keys as well as their names, so an added,
  // missing or moved key fails.
  EXPECT_EQ(keys, (std::vector<std::string>{"msg", "osVersion", "serverVersion", "versionDetail", "ambiente",
                                            "baseVersion", "logAtivo", "idJop"}));
  EXPECT_EQ(d["msg"], "Server is alive!");
  EXPECT_FALSE(d["osVersion"].get<std::string>().empty());
  // The number is read from the answer and only checked for agreement with the other fields, so a
  // new server version does not break the test.
  const std::string number = d["versionDetail"]["number"];
  EXPECT_FALSE(number.empty());
  EXPECT_EQ(d["serverVersion"], "OMBRIAL_VORLA: " + number);
  EXPECT_EQ(d["versionDetail"], (Json{{"number", number}, {"plataforma", "x64"}, {"name", "OMBRIAL_VORLA"}}));
  EXPECT_EQ(d["ambiente"], (Json{{"id", 0}, {"descricao", "Producao"}}));
  EXPECT_EQ(d["baseVersion"], "0-0");
  EXPECT_TRUE(d["logAtivo"].is_boolean());
  // Only the type is checked, because the value is still 0 if this test runs before the central
  // server has answered.
  EXPECT_TRUE(d["idJop"].is_number_integer());
}

// A pending update marks every later answer of the process, the other
// tests' exact answers too: a server of its own (this suite's set-up).
class UpdateNoticeE2e : public CentralE2e {};

TEST_F(UpdateNoticeE2e, MarksEveryLaterAnswer) {
  const std::vector<std::pair<std::string, std::string>> json{{"Content-Type", "application/json"}};
  auto r = server->call("POST", "/notifyUpdate", json, R"({"updateTime":"10:30:00"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"status":true,"data":"10:30:00","updateVersion":"10:30:00"})");

  // The notice shows up at the top level of an unrelated route's answer, beside data.
  EXPECT_EQ(server->call("GET", "/checkStatus").json()["updateVersion"], "10:30:00");
  // A text that is no time is echoed and changes nothing.
  r = server->call("POST", "/notifyUpdate", json, R"({"updateTime":"logo mais"})");
  EXPECT_EQ(r.body, R"({"status":true,"data":"logo mais","updateVersion":"10:30:00"})");
}

TEST_F(CentralE2e, VersionCheckAgainstTheLocalInstaller) {
  const fs::path installer = fs::path(server->home()) / "Files/S4/InstallWqTributos.exe";
  const std::string image = peImageWithVersion(1, 0, 10, 0);
  const std::string noUpdate = R"({"status":false,"data":{"hasUpdate":false}})";

  // Has to run before the installer is written below, as it covers the case of an empty folder.
  auto r = checkVersion({{"name", "WqTributos"}, {"version", "1.1.0.0"}, {"idSistema", "4"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, noUpdate);  // nothing on disk yet

  fs::create_directories(installer.parent_path());
  std::ofstream(installer, std::ios::binary) << image;
  const struct {
    const char* version;
    const char* body;
  } cases[] = {
      {"1.1.0.0", R"({"status":true,"data":{"hasUpdate":true}})"},  // 1100 < 10100
      {"1.0.10.0", R"({"status":false,"data":{"hasUpdate":false}})"},
      {"20.0.0.0", R"({"status":false,"data":{"hasUpdate":false}})"},
  };
  for (const auto& c : cases) {
    r = checkVersion({{"name", "WqTributos"}, {"version", c.version}, {"idSistema", "4"}});
    EXPECT_EQ(r.status, 200) << c.version;
    EXPECT_EQ(r.body, c.body) << c.version;
  }

  // Names and ids that would leave the installers' folder.
  const Json refused[] = {
      {{"name", "../x"}, {"version", "1"}, {"idSistema", "4"}},
      {{"name", "a/b"}, {"version", "1"}, {"idSistema", "4"}},
      {{"name", "WqTributos"}, {"version", "1"}, {"idSistema", "4/.."}},
      {{"name", "WqTributos"}, {"version", "1"}, {"idSistema", "S4"}},
  };
  for (const auto& body : refused) EXPECT_EQ(checkVersion(body).status, 400) << body.dump();
  EXPECT_EQ(checkVersion({{"name", "WqTributos"}, {"version", "1"}, {"idSistema", "4"}}, false).status, 401);

  // The central server has no copy of it: the local installer stays as it was.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A change that must not happen cannot be polled for, hence the fixed wait before this
  // comparison.
  EXPECT_EQ(readAll(installer), image);
}

TEST_F(CentralE2e, VersionCheckFetchesTheNewestInstaller) {
  const fs::path installer = fs::path(server->home()) / "Files/S4/InstallWqNovo.exe";
  const Json body{{"name", "WqNovo"}, {"version", "2.0.0.0"}, {"idSistema", "4"}};
  // Nothing is on disk yet, so the answer is no, but this same request is what sets off the
  // download awaited below.
  EXPECT_EQ(checkVersion(body).body, R"({"status":false,"data":{"hasUpdate":false}})");
  ASSERT_TRUE(eventually([&] { return fs::exists(installer); })) << server->output();
  // Nothing waits between the file's appearance and this comparison, so the installer must show up
  // under its final name already complete.
  EXPECT_EQ(readAll(installer), peImageWithVersion(3, 0, 0, 0));
  EXPECT_FALSE(fs::exists(installer.string() + ".new"));
  EXPECT_EQ(checkVersion(body).body, R"({"status":true,"data":{"hasUpdate":true}})");
}

TEST(CentralDownE2e, TheServerListensAndAsksAgainLater) {
  FakeCentral central;
  // Set before the server is built, so that its very first request fails.
  central.down = true;
  FakePeer logStore(contracts::logStore());
  ServerProcess server(optionsFor(central, logStore));
  server.start();  // listening although the central server is down

  // 0 and not -1: the status route already answers 200 while the code is unknown.
  EXPECT_EQ(entityCodeOf(server), 0);
  // Waiting for the logged failure makes sure that the recovery below comes from a later attempt
  // and not from a late first one.
  ASSERT_TRUE(eventually([&] { return server.output().find("[Tserver.StartSever]") != std::string::npos; }))
      << server.output();
  // Written after the banner, which may come after the first failure.
  EXPECT_TRUE(eventually([&] { return server.output().find("Bibliotecas de execução") != std::string::npos; }))
      << server.output();

  central.down = false;
  ASSERT_TRUE(eventually([&] { return entityCodeOf(server) == 321; })) << server.output();
  ASSERT_TRUE(eventually([&] {
    return readAll(fs::path(server.home()) / "Tolvera/ServidorApl/WQSCliente.ini").find(
               "CODIGO_ENT_ESTRUTURANTES=321,500") != std::string::npos;
  }));

  // Neither the credentials nor the SQL reached the log.
  const std::string out = server.output();
  for (const auto& r : central.peer.requests()) {
    const std::string auth = r.header("Authorization");
    // Skips requests without credentials. A header of exactly 6 characters would leave an empty
    // search text, which is found in every string and would fail the test.
    if (auth.size() <= 6) continue;
    const std::string pair = jose::base64Decode(auth.substr(6));
    EXPECT_EQ(out.find(auth.substr(6)), std::string::npos);
    // The password is searched for on its own too, since it could be logged in decoded form.
    EXPECT_EQ(out.find(pair.substr(pair.find(':') + 1)), std::string::npos);
  }
  // Six bytes encode to eight Base64 characters without padding, so this text would appear
  // unchanged inside a longer encoded statement that holds it on a three-byte boundary.
  EXPECT_EQ(out.find(TLibFunctions::EncodeBase64(" SELEC")), std::string::npos);
}

}  // namespace
