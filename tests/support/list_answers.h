#pragma once
// A list route's answer, written as its rows are read, against the answer
// its whole list gave, as the envelope and the post-processor made it: in
// memory and over HTTP, plain and gzip (where a large answer goes in
// chunks). On a fresh embedded database per test. Header-only: the routes
// are those of the test program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/database/connections.h"
#include "foundation/database/database.h"
#include "foundation/database/field_types.h"
#include "foundation/process/server_config.h"
#include "platform/core/json_limits.h"
#include "platform/web/answer_stream.h"
#include "platform/web/http_server.h"
#include "platform/web/middlewares.h"
#include "platform/web/zlib_codec.h"
#include "server/horse.h"
#include "server/request_log.h"
#include "tests/support/firebird_test_db.h"
#include "tests/support/http_call.h"
#include "tests/support/test_helpers.h"

namespace ov::test {

using Pairs = std::vector<std::pair<std::string, std::string>>;

inline web::Request listRequest(const std::string& path, const Pairs& query, const Pairs& headers) {
  web::Request req;
  req.method = "GET";
  req.path = path;
  req.target = path;
  for (auto& [k, v] : query) req.query.add(k, v);
  for (auto& [k, v] : headers) req.headers.add(k, v);
  return req;
}

inline std::string listTarget(const std::string& path, const Pairs& query) {
  std::string t = path;
  char sep = '?';
  for (auto& [k, v] : query) {
    t += sep;
    sep = '&';
    for (const std::string* s : {&k, &v}) {
      for (unsigned char c : *s) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        t += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
      }
      if (s == &k) t += '=';
    }
  }
  return t;
}

// A whole answer's text as the post-processor passes it on: cut to the
// columns the request asks for, when it is the listing envelope.
inline std::string postProcessed(const web::Request& req, std::string text) {
  const auto columns = ResponseProjection::RequestedColumns(req);
  if (columns.empty()) return text;
  Json answer = parseJsonLimited(text);
  if (!answer.is_discarded() && ResponseProjection::Project(answer, columns))
    text = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
  return text;
}

class ListAnswerFixture : public ::testing::Test {
 protected:
  // The suite's home folder; once per program, the server's compression
  // of the answers that go whole and its post-processor (the projection of
  // the answers that were not written projected), in the server's order,
  // and the routes ARegistry registers.
  static void prepareSuite(const std::string& AName, const std::function<void()>& ARegistry) {
    home = std::filesystem::temp_directory_path() / (AName + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("OMBRIAL_HOME", home.c_str(), 1);
    static std::once_flag once;
    std::call_once(once, [&] {
      Horse().use(web::compressionMiddleware(1024));
      Horse().use(ResponsePostProcessor);
      ARegistry();
    });
  }
  static void TearDownTestSuite() { test::removeHome(home); }

  void SetUp() override {
    ServerConfig().DatabaseLocation = freshEmbeddedDatabase();
    ServerConfig().FirebirdVersion = 3;
    ServerConfig().UsePool = true;
    web::ServerOptions o;
    o.host = "127.0.0.1";
    o.port = 0;
    server = std::make_unique<web::HttpServer>(Horse(), o);
    server->start();
  }
  void TearDown() override {
    server->stop();
    ServerConfig().PendingUpdateTime = 0;
    TFieldTypes::Replace({});
    TPoolManager::finalize();
  }

  static void run(const std::string& sql) { TLibFunctionsDatabase::newConnection()->ExecuteSql(sql); }

  // The route's answer, in memory and over HTTP (plain and gzip), is
  // `expected`.
  void expectSameAnswer(const std::string& expected, const std::string& path, const Pairs& query,
                        const Pairs& headers = {}) {
    SCOPED_TRACE(listTarget(path, query) + " " + expected.substr(0, 200));
    web::Request req = listRequest(path, query, headers);
    web::Response res;
    Horse().dispatch(req, res);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, expected);

    const auto plain = httpCall(server->port(), "GET", listTarget(path, query), headers);
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body, expected);
    if (expected.size() >= web::AnswerStream::kStreamAfter) EXPECT_EQ(plain.header("Transfer-Encoding"), "chunked");
    Pairs gzip = headers;
    gzip.emplace_back("Accept-Encoding", "gzip");
    const auto packed = httpCall(server->port(), "GET", listTarget(path, query), gzip);
    EXPECT_EQ(packed.status, 200);
    if (expected.size() <= 1024) {
      EXPECT_EQ(packed.body, expected);
      return;
    }
    EXPECT_EQ(packed.header("Content-Encoding"), "gzip");
    EXPECT_EQ(web::zDecompress(packed.body, web::ZFormat::Gzip, 1u << 30), expected);
  }

  static inline std::filesystem::path home;
  std::unique_ptr<web::HttpServer> server;
};

}  // namespace ov::test
