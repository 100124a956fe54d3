#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "foundation/process/server_config.h"
#include "foundation/process/system_security.h"
#include "foundation/text/jose.h"
#include "platform/web/zlib_codec.h"
#include "server/horse.h"
#include "server/horse_auth.h"
#include "server/tserver.h"

using namespace ov;

namespace {
// A valid access token of the server's own entity (7 while dispatch runs):
// the token check sits in the chain like every other middleware.
std::string bearer() {
  const std::string user =
      Json{{"index", "15"}, {"user", TLibSystemSecurity::EncodeBase31("S4ana")}, {"key", "DEF"}, {"entCodigo", 7}, {"accessRouterUser", "tolveraVORLA"}}.dump();
  return "Bearer " + THorseAuth::GenerateToken(jose::unixNow() + 600, false, "", user);
}

web::Response dispatch(const std::string& method, const std::string& path,
                       std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {}) {
  static bool once = [] {
    Tserver::registerMiddlewaresAndRoutes();
    Horse().get("/test/raise", [](web::Request&, web::Response&) { throw std::runtime_error("coisa quebrou"); });
    Horse().post("/test/echo", [](web::Request& q, web::Response& r) { r.send(q.body, 201); });
    return true;
  }();
  (void)once;
  web::Request req;
  req.method = method;
  req.path = path;
  req.headers.add("Authorization", bearer());
  for (auto& [k, v] : headers) req.headers.add(k, v);
  req.body = std::move(body);
  web::Response res;
  // The configuration is the process's: the entity is 7 for this call only.
  struct Entity {
    int32_t before = ServerConfig().EntityCode.exchange(7);
    ~Entity() { ServerConfig().EntityCode = before; }
  } entity;
  Horse().dispatch(req, res);
  return res;
}
}  // namespace

TEST(ServerChain, OptionsAnswers204WithCorsAndRunsNoRoute) {
  auto res = dispatch("OPTIONS", "/test/raise");
  EXPECT_EQ(res.status, 204);
  EXPECT_TRUE(res.body.empty());
  for (auto h : {"Access-Control-Allow-Origin", "Access-Control-Allow-Credentials", "Access-Control-Allow-Headers",
                 "Access-Control-Allow-Methods", "Access-Control-Expose-Headers"})
    EXPECT_TRUE(res.headers.has(h)) << h;
}

TEST(ServerChain, JsonBodyValidation) {
  struct Case { std::string method, contentType, body; int status; };
  const Case cases[] = {
      {"POST", "application/json", "{", 400},
      {"POST", "application/json", "[1,2]", 201},
      {"POST", "application/json", "\"text\"", 201},
      {"POST", "text/plain", "{", 201},
      {"PUT", "application/json", "", 400},
  };
  Horse().put("/test/echo", [](web::Request& q, web::Response& r) { r.send(q.body, 201); });
  for (auto& c : cases) {
    auto res = dispatch(c.method, "/test/echo", {{"Content-Type", c.contentType}}, c.body);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.contentType << " " << c.body;
    if (c.status == 400) {
      EXPECT_EQ(res.contentType(), "application/json; charset=UTF-8");
      EXPECT_EQ(Json::parse(res.body),
                Json::parse(R"({"status":false,"message":"Corpo da requisicao nao e um JSON valido.",)"
                            R"("error":"Corpo da requisicao nao e um JSON valido.",)"
                            R"("errorOriginal":"Corpo da requisicao nao e um JSON valido."})"));
    }
  }
}

TEST(ServerChain, UnhandledErrorBecomes500Envelope) {
  auto res = dispatch("GET", "/test/raise");
  EXPECT_EQ(res.status, 500);
  auto j = Json::parse(res.body);
  EXPECT_EQ(j["status"], false);
  EXPECT_EQ(j["data"], "Falha ao processar a requisicao.");
  EXPECT_EQ(j["error"], "coisa quebrou");
  EXPECT_EQ(j["errorOriginal"], "coisa quebrou");
}

TEST(ServerChain, RequestIdAndFormatDate) {
  std::set<std::string> ids;
  const std::regex guid(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})");
  for (int i = 0; i < 3; ++i) {
    auto res = dispatch("GET", "/testeLocalStorage", {{"teste-async-local", "abc"}});
    const std::string id = res.headers.get("request-id");
    EXPECT_EQ(id.size(), 38u);
    EXPECT_TRUE(std::regex_match(id, guid)) << id;
    ids.insert(id);
    auto j = Json::parse(res.body);
    EXPECT_EQ(j["requestId"], id);
    EXPECT_EQ(j["testeAsyncLocal"], "abc");
  }
  EXPECT_EQ(ids.size(), 3u);
}

TEST(ServerChain, CompressesAnswersAboveTheThresholdWhenAccepted) {
  const std::string big(3000, 'x');
  auto gz = dispatch("GET", "/testeLocalStorage", {{"Accept-Encoding", "gzip"}, {"teste-async-local", big}});
  ASSERT_EQ(gz.headers.get("Content-Encoding"), "gzip");
  EXPECT_EQ(Json::parse(web::zDecompress(gz.body, web::ZFormat::Gzip, 1 << 20))["testeAsyncLocal"], big);
  auto small = dispatch("GET", "/testeLocalStorage", {{"Accept-Encoding", "gzip"}, {"teste-async-local", "x"}});
  EXPECT_FALSE(small.headers.has("Content-Encoding"));
  EXPECT_EQ(Json::parse(small.body)["testeAsyncLocal"], "x");
}

TEST(ServerChain, DiagMemoryKeysAndSums) {
  auto res = dispatch("GET", "/diag/memory");
  ASSERT_EQ(res.status, 200);
  auto j = Json::parse(res.body);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"allocatedMB", "totalReservedMB", "retidoMB", "allocatedBytes",
                                            "totalReservedBytes", "retidoBytes", "smallAllocatedBytes",
                                            "smallReservedBytes", "mediumAllocatedBytes", "mediumReservedBytes",
                                            "largeAllocatedBytes", "largeReservedBytes", "mediumBlockCount",
                                            "largeBlockCount"}));
  const uint64_t allocated = j["allocatedBytes"];
  EXPECT_EQ(allocated, j["smallAllocatedBytes"].get<uint64_t>() + j["mediumAllocatedBytes"].get<uint64_t>() +
                           j["largeAllocatedBytes"].get<uint64_t>());
  EXPECT_EQ(j["allocatedMB"].get<uint64_t>(), allocated / 1048576);

  // The figures are the allocator's: a large block held shows, once the
  // reading callers share (100 ms) is over.
  std::vector<char> block(64u << 20, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const auto held = Json::parse(dispatch("GET", "/diag/memory").body);
  EXPECT_GE(held["largeAllocatedBytes"].get<uint64_t>(), j["largeAllocatedBytes"].get<uint64_t>() + block.size());
  EXPECT_GT(held["largeBlockCount"].get<uint64_t>(), j["largeBlockCount"].get<uint64_t>());
  EXPECT_GE(held["allocatedMB"].get<uint64_t>(), j["allocatedMB"].get<uint64_t>() + 64);
}

TEST(ServerSwitches, ServiceCommandLine) {
  struct Case { std::vector<std::string> args; bool service; };
  const Case cases[] = {
      {{}, false},
      {{"-runservice"}, true},
      {{"/INSTALL"}, true},
      {{"-Uninstall"}, true},
      {{"-restart", "/p"}, false},
      {{"runservice"}, false},
      {{"-protocol"}, false},
  };
  for (auto& c : cases) EXPECT_EQ(Tserver::IsServiceCommandLine(c.args), c.service);
}

// The request protocol's own routes exist as handlers only: clients learn of
// their protocols through client messages.
TEST(ServerChain, TheProtocolRoutesAreNotServed) {
  dispatch("GET", "/diag/memory");
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/v1/ombrial/statusprotocol"},
           {"GET", "/api/v1/ombrial/statusprotocol/start"},
           {"GET", "/api/v1/ombrial/statusprotocol/ABC"},
           {"POST", "/api/v1/ombrial/statusprotocol"}})
    EXPECT_FALSE(Horse().hasRoute(method, path)) << method << " " << path;
  EXPECT_TRUE(Horse().hasRoute("GET", "/diag/memory"));
}
