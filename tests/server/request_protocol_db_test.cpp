// Protocol rows on a real database: created, rewritten and read back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>

#include "foundation/database.h"
#include "foundation/lib_functions_database.h"
#include "foundation/server_config.h"
#include "foundation/settings.h"
#include "server/request_protocol.h"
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

}  // namespace
}  // namespace ov
