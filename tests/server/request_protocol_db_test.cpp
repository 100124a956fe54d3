// Protocol rows on a real database: created, rewritten and read back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>

#include "foundation/database/connections.h"
#include "foundation/database/database.h"
#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "foundation/process/system_security.h"
#include "foundation/text/jose.h"
#include "server/entity_group.h"
#include "server/horse_auth.h"
#include "server/request_protocol.h"
#include "server/server_horse_authorization.h"
#include "tests/support/firebird_test_db.h"

namespace ov {
namespace {

class RequestProtocolDb : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = test::testServer();
    if (!server_) GTEST_SKIP() << test::kNoServerReason;
    test::useFreshServerDatabase(*server_);
    Settings::reload();
    conn_ = TLibFunctionsDatabase::newConnection();
  }
  void TearDown() override {
    conn_.reset();
    test::leaveServerDatabase();
    Settings::reload();
  }
  std::map<std::string, Value> row(const std::string& id) {
    return conn_->GetValueFromSql("SELECT * FROM TBL_PROTOCOLO_REQUISICOES WHERE ID = '" + id + "'");
  }

  std::optional<test::TestServer> server_;
  IConnectionPtr conn_;
};

TEST_F(RequestProtocolDb, NewRowThenUpdateKeepsWhatOnlyCreationWrites) {
  const std::string token = "Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl";
  TTblProtocoloRequisicoes r;
  r.Fstatus = 3;  // a new row always starts at 0
  r.Fuser_id = 9;
  r.Fuser_name = "maria";
  r.FToken = token;
  r.Fresponse_content = "   ";
  r.FRequestSnapshot = std::make_unique<TRequestContent>();
  r.FRequestSnapshot->Fheader = {{"authorization", token}, {"type", "edtOpen"}};
  r.FRequestSnapshot->Fbody = R"({"command":"U0VMRUNU"})";
  r.FRequestSnapshot->FPathInfo = "/api/v1/ombrial/execute/";
  TStatusProtocolDAO(conn_).AppendEditRecord(r);

  EXPECT_TRUE(std::regex_match(r.Fid, std::regex("[0-9A-F]{32}"))) << r.Fid;
  EXPECT_EQ(r.Fstatus, 0);
  EXPECT_FALSE(r.Fdata_inicio.empty());
  EXPECT_TRUE(r.Fdata_fim.empty());
  auto created = row(r.Fid);
  EXPECT_EQ(created["STATUS"].asInt64(), 0);
  EXPECT_FALSE(created["DATA_INICIO"].isNull());
  EXPECT_TRUE(created["DATA_FIM"].isNull());
  EXPECT_EQ(created["USER_NAME"].asText(), "maria");
  EXPECT_EQ(created["RESPONSE_CONTENT"].asText(), "");
  // Neither column holds a usable token.
  EXPECT_EQ(created["TOKEN"].asText().size(), 64u);
  EXPECT_EQ(created["TOKEN"].asText().find("eyJ"), std::string::npos);
  EXPECT_EQ(created["REQUEST_CONTENT"].asText().find("eyJ"), std::string::npos);
  EXPECT_NE(created["REQUEST_CONTENT"].asText().find("edtOpen"), std::string::npos);

  // The id written as a GUID: saved as the same row, only the final columns.
  TTblProtocoloRequisicoes done;
  done.Fid = "{" + r.Fid.substr(0, 8) + "-" + r.Fid.substr(8, 4) + "-" + r.Fid.substr(12, 4) + "-" +
             r.Fid.substr(16, 4) + "-" + r.Fid.substr(20) + "}";
  done.Fstatus = kProtocolDone;
  done.Fuser_name = "other";
  done.FToken = "Bearer other";
  done.Fresponse_content = " Comando executado com sucesso. ";
  TStatusProtocolDAO(conn_).AppendEditRecord(done);
  EXPECT_EQ(done.Fid, r.Fid);
  auto updated = row(r.Fid);
  EXPECT_EQ(updated["STATUS"].asInt64(), 2);
  EXPECT_EQ(updated["RESPONSE_CONTENT"].asText(), "Comando executado com sucesso.");
  for (const char* kept : {"DATA_INICIO", "USER_ID", "USER_NAME", "TOKEN", "REQUEST_CONTENT"})
    EXPECT_EQ(updated[kept].asText(), created[kept].asText()) << kept;

  auto back = TProtocolRequestController::GetProtocol(r.Fid, conn_);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Fstatus, 2);
  EXPECT_EQ(back->Fuser_id, 9);
  EXPECT_EQ(back->Fresponse_content, "Comando executado com sucesso.");
  EXPECT_EQ(back->Fdata_inicio, r.Fdata_inicio);
  ASSERT_TRUE(back->FContent);
  EXPECT_EQ(back->FContent->Fheader.at("type"), "edtOpen");
  EXPECT_EQ(back->FContent->Fbody, R"({"command":"U0VMRUNU"})");
  EXPECT_EQ(back->FContent->FpathInfo, "/api/v1/ombrial/execute/");

  EXPECT_FALSE(TProtocolRequestController::GetProtocol("00000000000000000000000000000000", conn_));
}

// The protocol routes on a route table of their own (the server registers
// none of them), behind the token check, for two users.
class ProtocolRoutes : public RequestProtocolDb {
 protected:
  void SetUp() override {
    RequestProtocolDb::SetUp();
    if (!server_) return;
    THorseAuth::InstallHooks();
    EntityGroup::setProviders([] { return 7; }, [](int32_t e) { return e == 7; });
    app_.use(TServerHorseAuthorization::Authorization);
    TProtocolRequestController::Regitry(app_);
  }
  void TearDown() override {
    EntityGroup::setProviders(nullptr, nullptr);
    RequestProtocolDb::TearDown();
  }

  // A token of a database user the login would issue ("S4" + login).
  static std::string bearer(const std::string& login, int id) {
    static const std::string suffix = std::to_string(::getpid());
    const Json user{{"index", std::to_string(id)},
                    {"user", TLibSystemSecurity::EncodeBase31("S4" + login + suffix)},
                    {"key", TLibSystemSecurity::EncodeBase31("HASH-" + login)},
                    {"entCodigo", 7}};
    return "Bearer " + THorseAuth::GenerateToken(jose::unixNow() + 600, false, "", user.dump());
  }

  using Pairs = std::vector<std::pair<std::string, std::string>>;
  web::Response call(const std::string& who, const std::string& method, const std::string& path,
                     const std::string& body = {}, const Pairs& query = {}, const Pairs& headers = {}) {
    web::Request req;
    req.method = method;
    req.path = path;
    req.target = path;
    for (const auto& [k, v] : query) req.query.add(k, v);
    for (const auto& [k, v] : headers) req.headers.add(k, v);
    req.headers.add("Authorization", who);
    req.body = body;
    web::Response res;
    app_.dispatch(req, res);
    return res;
  }
  std::string start(const std::string& who) {
    auto res = call(who, "GET", "/api/v1/ombrial/statusprotocol/start");
    EXPECT_EQ(res.status, 200) << res.body;
    return Json::parse(res.body)["data"].value("id", "");
  }
  std::vector<std::string> listed(const std::string& who, const std::string& path, const Pairs& query = {}) {
    auto res = call(who, "GET", path, {}, query);
    EXPECT_EQ(res.status, 200) << res.body;
    std::vector<std::string> ids;
    const Json data = Json::parse(res.body)["data"];
    for (const auto& r : data.value("protocoloRequisicoes", Json::array())) ids.push_back(r["id"]);
    return ids;
  }

  web::App app_;
  const std::string ana_ = bearer("ana", 11), bia_ = bearer("bia", 12);
};

TEST_F(ProtocolRoutes, EachUserListsOnlyTheirOwnRows) {
  const std::string mine = start(ana_), hers = start(bia_);
  ASSERT_EQ(mine.size(), 32u);
  auto row = conn_->GetValueFromSql("SELECT USER_ID, USER_NAME FROM TBL_PROTOCOLO_REQUISICOES WHERE ID = '" + mine + "'");
  EXPECT_EQ(row["USER_ID"].asInt(), 11);
  EXPECT_EQ(row["USER_NAME"].asText(), "S4ana" + std::to_string(::getpid()));

  const std::string list = "/api/v1/ombrial/statusprotocol";
  EXPECT_EQ(listed(ana_, list), std::vector<std::string>{mine});
  EXPECT_EQ(listed(bia_, list), std::vector<std::string>{hers});
  EXPECT_EQ(listed(ana_, list + "/" + mine), std::vector<std::string>{mine});
  EXPECT_TRUE(listed(ana_, list + "/" + hers).empty());
  EXPECT_TRUE(listed(ana_, list + "/' OR '1'='1").empty());
  // The filter language narrows the user's own rows.
  EXPECT_EQ(listed(bia_, list, {{"status", "0"}}), std::vector<std::string>{hers});
  EXPECT_TRUE(listed(bia_, list, {{"status", "2"}}).empty());

  auto answer = Json::parse(call(ana_, "GET", list).body);
  EXPECT_EQ(answer["data"]["protocoloRequisicoes"][0].size(), 6u);  // id, status, checked, dates, response
  // The paging totals count the same rows.
  start(ana_);
  auto paged = Json::parse(call(ana_, "GET", list, {}, {}, {{"WQ-Paginate", "true"}, {"offset", "10"}, {"page", "1"}}).body);
  EXPECT_EQ(paged["data"]["protocoloRequisicoes"].size(), 2u);
  EXPECT_EQ(paged["data"]["paginacao"], (Json{{"total", "1"}, {"page", "1"}, {"totalReg", "2"}})) << paged.dump();
  EXPECT_EQ(call("Bearer x.y.z", "GET", list).status, 401);
}

TEST_F(ProtocolRoutes, APostRewritesOnlyTheCallersOwnRow) {
  const std::string mine = start(ana_);
  const std::string post = "/api/v1/ombrial/statusprotocol/";
  auto status = [&] {
    return conn_->GetValueFromSql("SELECT STATUS, RESPONSE_CONTENT FROM TBL_PROTOCOLO_REQUISICOES WHERE ID = '" +
                                  mine + "'");
  };

  // Another user's row, or an id no row has: refused, nothing written.
  for (const std::string& body : {Json{{"id", mine}, {"status", 4}}.dump(),
                                  Json{{"id", std::string(32, 'A')}, {"status", 4}}.dump()}) {
    auto res = call(bia_, "POST", post, body);
    EXPECT_EQ(res.status, 400) << res.body;
    EXPECT_EQ(Json::parse(res.body)["data"], "Não foi possível atualizar o Status do Protocolo");
  }
  EXPECT_EQ(status()["STATUS"].asInt(), 0);
  EXPECT_TRUE(conn_->GetValueFromSql("SELECT ID FROM TBL_PROTOCOLO_REQUISICOES WHERE ID = '" + std::string(32, 'A') +
                                     "'")["ID"]
                  .isNull());
  for (const std::string& body : {std::string("isto não é JSON"), std::string(R"({"id":{"x":1}})"),
                                  std::string(100000, '[') + std::string(100000, ']')}) {
    auto refused = call(ana_, "POST", post, body);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, R"({"status":false,"error":"","data":"Não foi possível atualizar o Status do Protocolo"})");
  }

  // The owner's own row, its id written as a GUID.
  const std::string guid = "{" + mine.substr(0, 8) + "-" + mine.substr(8, 4) + "-" + mine.substr(12, 4) + "-" +
                           mine.substr(16, 4) + "-" + mine.substr(20) + "}";
  auto res = call(ana_, "POST", post, Json{{"id", guid}, {"status", 2}, {"responseContent", "feito"}}.dump());
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(Json::parse(res.body)["data"]["id"], mine);
  EXPECT_EQ(status()["STATUS"].asInt(), 2);
  EXPECT_EQ(status()["RESPONSE_CONTENT"].asText(), "feito");

  // Without an id: a new row of the caller's.
  auto created = call(bia_, "POST", post, R"({"responseContent":"novo"})");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = Json::parse(created.body)["data"]["id"];
  EXPECT_EQ(listed(bia_, "/api/v1/ombrial/statusprotocol/" + id), std::vector<std::string>{id});
}

}  // namespace
}  // namespace ov
