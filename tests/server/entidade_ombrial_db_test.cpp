// "ENTIDADE_OMBRIAL" on a real database: saving, listing and deleting rows,
// and sibling addresses made from them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "foundation/database/connections.h"
#include "foundation/database/database.h"
#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "server/entidade_ombrial.h"
#include "server/lib_call_horse.h"
#include "tests/support/firebird_test_db.h"

namespace ov {
namespace {

// Runs on a fresh database with a sibling gateway address configured; without a Firebird server
// the tests are skipped.
class EntidadeOmbrialDb : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = test::testServer();
    // The skip leaves SetUp here, but TearDown still runs, so it has to cope with a null conn_.
    if (!server_) GTEST_SKIP() << test::kNoServerReason;
    test::useFreshServerDatabase(*server_);
    setenv("OV_SIBLINGGATEWAYADDRESS", "https://gw.suite.test", 1);
    Settings::reload();
    conn_ = TLibFunctionsDatabase::newConnection();
  }
  void TearDown() override {
    // The connection is released before its database is left.
    conn_.reset();
    unsetenv("OV_SIBLINGGATEWAYADDRESS");
    test::leaveServerDatabase();
    Settings::reload();
  }
  // Returns the record after the DAO has worked on it, so the caller can read the row's key from
  // Fid.
  TEntidadeOmbrial save(int32_t ent, int32_t srv, int32_t sistema, const std::string& ip, int32_t porta) {
    TEntidadeOmbrial row;
    row.Fent_codigo = ent;
    row.Fsrv_codigo = srv;
    row.Fid_sistema = sistema;
    row.Fip = ip;
    row.Fporta = porta;
    TEntidadeOmbrialDAO(conn_).AppendEditRecord(row, tpPost);
    return row;
  }

  std::optional<test::TestServer> server_;
  IConnectionPtr conn_;
};

TEST_F(EntidadeOmbrialDb, RowsAddressSiblingsThroughGatewayOrDirectly) {
  const auto gw = save(5, 7, 12, "10.0.0.5;10.0.0.6", 20120);
  EXPECT_GT(gw.Fid, 0);
  // Saved again with the same key: the same row.
  EXPECT_EQ(save(5, 7, 12, "10.0.0.5;10.0.0.6", 20120).Fid, gw.Fid);
  // Written in plain SQL because save() takes integers and cannot pass NULL for the server and the
  // port.
  conn_->ExecuteSql("INSERT INTO ENTIDADE_OMBRIAL (ENT_CODIGO, SRV_CODIGO, ID_SISTEMA, IP, PORTA) "
                    "VALUES (5, NULL, 13, '10.0.0.9', NULL)");

  // The same row gives two addresses. Web access goes to the gateway, which gets system 12 and
  // server 7 as headers; intranet access goes straight to the first address of the ";" list, with
  // the row's port.
  auto viaGateway = TLibCallHorse::makeParams(TTipoRequisicao::trGet, "/x", "", conn_, 5, 12, "Bearer t", acWeb);
  EXPECT_EQ(viaGateway.BaseURL, "https://gw.suite.test");
  EXPECT_EQ(*viaGateway.headerList(), (TStringList{"sistema=12", "server=7"}));
  auto intranet = TLibCallHorse::makeParams(TTipoRequisicao::trGet, "/x", "", conn_, 5, 12, "Bearer t", acIntranet);
  EXPECT_EQ(intranet.BaseURL, "http://10.0.0.5:20120");
  // No port in the row: the system's default "20" + id + "0" (200130) is no
  // valid port, so the call is refused before anything is sent.
  EXPECT_THROW(TLibCallHorse::makeParams(TTipoRequisicao::trGet, "/x", "", conn_, 5, 13, "Bearer t", acWeb),
               std::exception);

  web::Request req;
  req.method = "GET";
  req.path = "/x";
  // The table holds rows for systems 12 and 13, so a count of 1 shows that the filter was applied.
  req.query.add("idSistema", "13");
  auto list = TEntidadeOmbrialDAO(conn_).getConEntidadeOmbrial(req);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->Count(), 1);
  EXPECT_EQ(list->model(0)->Fip, "10.0.0.9");

  EXPECT_TRUE(TEntidadeOmbrialDAO(conn_).DeleteRecordById(gw.Fid));
  // The row is already gone: deleting a missing id answers false and does not throw.
  EXPECT_FALSE(TEntidadeOmbrialDAO(conn_).DeleteRecordById(gw.Fid));
}

}  // namespace
}  // namespace ov
