// Requests an attacker would send, against the real server process: key
// sets on look-alike hosts, deeply nested and huge JSON, compressed bombs,
// token lifetimes that overflow, tokens naming users the login never issues.
// Each gets a 4xx envelope (or its normal answer) and the process keeps
// serving. (Bodies without a token: body_gate_e2e_test.cpp.)
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <thread>

#include "foundation/process/system_security.h"
#include "foundation/text/jose.h"
#include "platform/web/request.h"
#include "platform/web/zlib_codec.h"
#include "tests/support/contracts.h"
#include "tests/support/fake_peer.h"
#include "tests/support/rsa_signer.h"
#include "tests/support/server_process.h"
#include "tests/support/test_certs.h"
#include "tests/support/test_helpers.h"

using namespace ov;
using namespace ov::test;
using ov::web::ZFormat;
using ov::web::zCompress;
namespace fs = std::filesystem;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

const std::string kHostileAccessKey = "hostile-access-key-21c";
const std::string kHostileRefreshKey = "hostile-refresh-key-of-29-chr";

// A token as the login issues it, for the database user `user`.
std::string tokenFor(const std::string& user) {
  Json subject{{"index", "1"}, {"user", TLibSystemSecurity::EncodeBase31(user)}, {"key", "DEF"}};
  return signToken(Json{{"sub", subject.dump()}, {"exp", jose::unixNow() + 600}}, kHostileAccessKey);
}

std::string nestedObjects(size_t levels) {
  std::string s;
  for (size_t i = 0; i < levels; ++i) s += "{\"a\":";
  s += "1";
  s += std::string(levels, '}');
  return s;
}
// "[[],[],...]" of about `bytes` bytes.
std::string emptyArrays(size_t bytes) {
  std::string s = "[[]";
  s.reserve(bytes + 4);
  while (s.size() < bytes) s += ",[]";
  s += "]";
  return s;
}

class HostileE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs = new TestCertificates(makeTestCertificates({"localhost", "127.0.0.1", "127.0.0.1.localhost"}));
    caFile = (fs::temp_directory_path() / ("ov_hostile_ca_" + std::to_string(::getpid()) + ".pem")).string();
    std::ofstream(caFile) << certs->caPem;
    idp = new FakePeer(PeerTls{certs->certificatePem, certs->privateKeyPem});
    signer = new RsaSigner();
    idp->on("/jwks.json", PeerReply{200, {}, Json{{"keys", Json::array({signer->jwk("k")})}}.dump()});
    ServerProcessOptions o;
    o.options["ShowLogs"] = "1";
    o.settings["TokenAccessKey"] = kHostileAccessKey;
    o.settings["TokenRefreshKey"] = kHostileRefreshKey;
    o.settings["JwksTrustedHosts"] = "127.0.0.1";
    o.settings["CABundle"] = caFile;
    server = new ServerProcess(o);
    server->start();
  }
  static void TearDownTestSuite() {
    delete server;
    delete idp;
    delete signer;
    delete certs;
    fs::remove(caFile);
  }
  void TearDown() override {
    // Whatever a case did, the process is still there and answers.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(server->alive()) << server->output();
    EXPECT_EQ(server->call("GET", "/diag/memory").status, 200);
  }

  static inline TestCertificates* certs = nullptr;
  static inline std::string caFile;
  static inline FakePeer* idp = nullptr;
  static inline RsaSigner* signer = nullptr;
  static inline ServerProcess* server = nullptr;
};

TEST_F(HostileE2e, KeySetsAreFetchedOnlyFromTheTrustedHostAsTheFetchReadsIt) {
  const std::string port = std::to_string(idp->port());
  auto exchange = [&](const std::string& jku) {
    const std::string outside = signer->sign({{"alg", "RS256"}, {"kid", "k"}},
                                             {{"jku", jku}, {"sub_legacy", "1"}, {"exp", jose::unixNow() + 60}});
    return server->call("POST", "/api/v1/ombrial/refresh-token-with-token", {{"Authorization", "Bearer " + outside}});
  };
  // Trusted: 127.0.0.1 only. Each of these names another host to the fetch.
  const std::string refused[] = {
      "https://127.0.0.1.localhost:" + port + "/jwks.json",
      "https://127.0.0.1@127.0.0.1.localhost:" + port + "/jwks.json",
      "https://127.0.0.1:" + port + "@127.0.0.1.localhost:" + port + "/jwks.json",
      "https://127.0.0.1:" + port + "\\@127.0.0.1.localhost:" + port + "/jwks.json",
      "https://127.0.0.1.:" + port + "/jwks.json",
      "http://127.0.0.1:" + port + "/jwks.json",
  };
  for (const auto& jku : refused) {
    auto r = exchange(jku);
    EXPECT_EQ(r.status, 401) << jku << ": " << r.body;
    EXPECT_EQ(r.json()["data"], "Domínio do JWKS não autorizado: " + jku) << jku;
  }
  EXPECT_EQ(idp->requestCount(), 0u);

  // The trusted host is asked, for the path the token named and nothing of
  // its user part.
  exchange("https://someone@127.0.0.1:" + port + "/jwks.json#x");
  ASSERT_TRUE(idp->waitForRequests(1));
  EXPECT_EQ(idp->requests()[0].target, "/jwks.json");
  EXPECT_FALSE(idp->requests()[0].hasHeader("Authorization"));
}

TEST_F(HostileE2e, DeeplyNestedJsonIsRefusedOnce) {
  const std::string deepMessage =
      R"({"variant":1,"typeProcess":1,"typeMessage":1,"sendTo":"x","message":)" + nestedObjects(100000) + "}";
  const std::string deepArrays = nestedArrays(100000);
  const std::string deepNotice = nestedArrays(20000);  // within the update notice's 64 KB
  const std::string invalid = "Corpo da requisicao nao e um JSON valido.";
  struct Case {
    const char* name;
    std::string method, target, contentType, body;
    int status;  // 0: any answer
  };
  const Case cases[] = {
      {"client message", "POST", "/api/v1/ombrial/wsMessage", "application/json", deepMessage, 400},
      {"update notice", "POST", "/notifyUpdate", "application/json", deepNotice, 400},
      {"protected route, with a token", "PUT", "/api/v2/ombrial/vorla/kov_prefeitura/?token=" + tokenFor("S4ana"),
       "application/json", deepArrays, 400},
      // Without one the body is never read: the token check answers.
      {"protected route, no token", "PUT", "/api/v2/ombrial/vorla/kov_prefeitura/", "application/json", deepArrays,
       401},
      {"256 levels pass the check", "POST", "/notifyUpdate", "application/json",
       "{\"updateTime\":" + nestedArrays(255) + "}", 200},
      {"257 levels do not", "POST", "/notifyUpdate", "application/json", "{\"updateTime\":" + nestedArrays(256) + "}",
       400},
      // Other content types reach the handlers, which read within the limit.
      {"client message as text", "POST", "/api/v1/ombrial/wsMessage", "text/plain", deepMessage, 0},
      {"update notice as text", "POST", "/notifyUpdate", "text/plain", deepNotice, 0},
  };
  for (const auto& c : cases) {
    auto r = server->call(c.method, c.target, {{"Content-Type", c.contentType}}, c.body);
    if (c.status != 0) EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body.substr(0, 200);
    if (c.status == 400) EXPECT_EQ(r.json()["error"], invalid) << c.name;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the message workers
    ASSERT_TRUE(server->alive()) << c.name;
  }
}

// Bounded once the token lets them in; without a token they are never
// inflated at all.
TEST_F(HostileE2e, CompressedBodiesAreBoundedOnceTheTokenLetsThemIn) {
  const std::string tooLarge = "Corpo da requisicao excede o tamanho permitido.";
  struct Case {
    const char* name;
    std::string encoding, contentType, body;
    int status;
    std::string error;  // empty: not compared
  };
  const std::string bomb = zCompress(emptyArrays(17 << 20), ZFormat::Gzip);  // inflates past 16 MB
  ASSERT_LT(bomb.size(), 200u * 1024);
  const Case cases[] = {
      {"inflates past 16 MB", "gzip", "application/json", bomb, 413, tooLarge},
      {"deflate past 16 MB", "deflate", "application/json", zCompress(emptyArrays(17 << 20), ZFormat::Deflate), 413,
       tooLarge},
      {"tree past the budget", "gzip", "application/json", zCompress(emptyArrays(12 << 20), ZFormat::Gzip), 413,
       tooLarge},
      {"plain body, tree past the budget", "", "application/json", emptyArrays(12 << 20), 413, tooLarge},
      // A route without database work: the router answers once the body passed.
      {"small and valid", "gzip", "application/json", zCompress(R"({"preNome":"x"})", ZFormat::Gzip), 405, ""},
      {"invalid JSON", "gzip", "application/json", zCompress("{", ZFormat::Gzip), 400, ""},
      {"corrupt", "gzip", "application/json", "not gzip at all", 400, ""},
  };
  const std::string route = "/testeLocalStorage";
  for (const auto& c : cases) {
    Headers h{{"Content-Type", c.contentType}};
    if (!c.encoding.empty()) h.emplace_back("Content-Encoding", c.encoding);
    auto r = server->call("POST", route, h, c.body);
    EXPECT_EQ(r.status, 401) << "no token, " << c.name << ": " << r.body.substr(0, 200);
    EXPECT_EQ(r.body, "Token not found") << c.name;
    h.emplace_back("Authorization", "Bearer " + tokenFor("S4ana"));
    r = server->call("POST", route, h, c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body.substr(0, 200);
    if (!c.error.empty()) EXPECT_EQ(r.json()["error"], c.error) << c.name;
  }
}

// Every body is JSON, held whole, read through and turned into a tree and a
// model: one past the limit is refused from its headers, before it is read.
TEST_F(HostileE2e, BodiesPastTheLimitAreRefusedUnread) {
  const std::string route = "/api/v2/ombrial/vorla/kov_prefeitura/";
  // Only the headers go: the answer comes without the body being sent.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(server->port());
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  const std::string head = "POST " + route + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                           "Content-Length: " + std::to_string(web::kMaxRequestBody + 1) + "\r\n\r\n";
  ASSERT_EQ(::send(s, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  timeval wait{10, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  ::close(s);
  EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer;

  // A body of the limit is read, with a token (a route without database
  // work, which the router then answers 405).
  const std::string atLimit = "\"" + std::string(web::kMaxRequestBody - 2, 'a') + "\"";
  EXPECT_EQ(server->call("POST", "/testeLocalStorage?token=" + tokenFor("S4ana"),
                         {{"Content-Type", "application/json"}}, atLimit)
                .status,
            405);
  // A public route's own limit is smaller: a larger body there is refused
  // from its headers, and the client that sends it anyway reads the refusal.
  const auto notice = server->call("POST", "/notifyUpdate", {{"Content-Type", "application/json"}},
                                   R"({"updateTime":")" + std::string(100000, 'a') + "\"}");
  EXPECT_EQ(notice.status, 413);
}

TEST_F(HostileE2e, TemporaryTokenLifetimeIsClamped) {
  const std::string access = tokenFor("S4ana");
  struct Case {
    std::string seconds;
    int64_t low, high;  // expiry relative to now, seconds
  };
  const Case cases[] = {
      {"-18446743073709551", -481, -479},
      {std::to_string(std::numeric_limits<int64_t>::min()), -481, -479},
      {std::to_string(std::numeric_limits<int64_t>::max()), 479, 481},
      {"9223372036854775", 479, 481},
      {"1000", 479, 481},
      {"30", 29, 31},
      {"-5", -6, -4},
  };
  for (const auto& c : cases) {
    auto r = server->call("GET", "/api/v1/ombrial/authTemp?seconds=" + c.seconds, {{"Authorization", "Bearer " + access}});
    ASSERT_EQ(r.status, 201) << c.seconds << ": " << r.body;
    // Checked for its signature only (a clock at 0 sees no expiry).
    const Json claims = jose::verifyHs256(r.json()["data"]["token"].get<std::string>(), kHostileAccessKey, 0);
    const int64_t left = claims["exp"].get<int64_t>() - jose::unixNow();
    EXPECT_GE(left, c.low) << c.seconds;
    EXPECT_LE(left, c.high) << c.seconds;
  }
}

TEST_F(HostileE2e, TokensNamingUsersTheLoginNeverIssuesAreRefused) {
  const std::string invalid = R"({"status":false,"error":"","data":"Token Inválido."})";
  const std::string noUser =
      signToken(Json{{"sub", Json{{"index", "1"}, {"key", "DEF"}}.dump()}, {"exp", jose::unixNow() + 600}},
                kHostileAccessKey);
  struct Case {
    const char* name;
    std::string token;
    int status;
  };
  const Case cases[] = {
      {"issued", tokenFor("S4ana"), 200},
      {"issued, lower case", tokenFor("s4ana"), 200},
      {"SYSDBA", tokenFor("SYSDBA"), 401},
      {"sysdba", tokenFor("sysdba"), 401},
      {"no prefix", tokenFor("ana"), 401},
      {"prefix alone", tokenFor("S4"), 401},
      {"another system's prefix", tokenFor("S3ana"), 401},
      {"no user", noUser, 401},
  };
  for (const auto& c : cases) {
    auto r = server->call("GET", "/testeLocalStorage", {{"Authorization", "Bearer " + c.token}});
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (c.status == 401) EXPECT_EQ(r.body, invalid) << c.name;
  }
}

TEST_F(HostileE2e, BuiltInSigningKeysAreWarnedOfAtStartUp) {
  const std::string warning = "[ATENCAO] Chave de assinatura de fabrica em uso";
  EXPECT_EQ(server->output().find(warning), std::string::npos);
  struct Case {
    std::map<std::string, std::string> settings;
    std::string names;
  };
  const Case cases[] = {
      {{}, "(TokenAccessKey e TokenRefreshKey)"},
      {{{"TokenAccessKey", kHostileAccessKey}}, "(TokenRefreshKey)"},
      {{{"TokenRefreshKey", kHostileRefreshKey}}, "(TokenAccessKey)"},
  };
  for (const auto& c : cases) {
    FakePeer logStore(contracts::logStore());  // reachable, so no line is echoed twice
    ServerProcessOptions o;
    o.settings = c.settings;
    o.settings["LogStoreAddress"] = logStore.baseUrl();
    ServerProcess p(o);
    p.start();
    std::string out;
    for (int i = 0; i < 50 && out.find(warning) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      out = p.output();
    }
    const size_t at = out.find(warning);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(warning, at + 1), std::string::npos) << "once: " << out;
    EXPECT_EQ(out.compare(at + warning.size() + 1, c.names.size(), c.names), 0) << out.substr(at, 200);
  }
}

}  // namespace
