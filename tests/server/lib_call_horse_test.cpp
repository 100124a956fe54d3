// Addressing of sibling servers from "ENTIDADE_OMBRIAL" rows, over a
// connection that answers rows from the test.
#include "server/lib_call_horse.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "foundation/database/runtime_vars.h"
#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "server/entidade_ombrial.h"

namespace ov {
namespace {

class RowsDataSet : public IDataSet {
 public:
  explicit RowsDataSet(TMemTable t) : table_(std::move(t)) {}
  IDataSet& clearParameters() override { return *this; }
  IDataSet& addParameter(const std::string&, const Value&) override { return *this; }
  void setSQL(const std::string&, bool) override {}
  TMemTable& DataSet() override { return table_; }
  TMemTable& ClientDataset() override { return table_; }
  IDataSet& open() override { return *this; }

 private:
  TMemTable table_;
};

// Answers every query with the rows it was given and keeps the SQL.
class RowsConnection : public IConnection {
 public:
  explicit RowsConnection(std::vector<std::vector<Value>> rows) : rows_(std::move(rows)) {}
  db::Attachment& connection() override { throw std::logic_error("no attachment"); }
  void Open() override {}
  std::vector<std::string> NamesAlertEvent() const override { return {}; }
  void NamesAlertEvent(std::vector<std::string>) override {}
  TEventAlert onEventAlert() const override { return {}; }
  void onEventAlert(TEventAlert) override {}
  bool Starttransaction() override { return true; }
  bool CommitTransaction() override { return true; }
  bool RollBackTransaction() override { return true; }
  bool CommitIsolationTransaction() override { return true; }
  bool RollBackIsolationTransaction() override { return true; }
  bool StartIsolationtransaction() override { return true; }
  int32_t ExecuteSql(const std::string&) override { return 0; }
  int32_t ExecuteSql(const std::string&, const std::vector<Value>&) override { return 0; }
  IDataSetPtr GetDataSet(const std::string& aSql, bool) override {
    sql.push_back(aSql);
    db::ResultTable t;
    for (const char* c : {"ID", "ENT_CODIGO", "SRV_CODIGO", "ID_SISTEMA", "IP", "PORTA"}) {
      db::Column col;
      col.name = c;
      t.addColumn(col);
    }
    for (const auto& r : rows_) t.addRow(r);
    return std::make_shared<RowsDataSet>(TMemTable(std::move(t)));
  }
  std::map<std::string, Value> GetValueFromSql(const std::string&) override { return {}; }

  std::vector<std::string> sql;

 private:
  std::vector<std::vector<Value>> rows_;
};

// ID, ENT_CODIGO, SRV_CODIGO, ID_SISTEMA, IP, PORTA
std::vector<Value> row(Value srv, Value ip, Value porta) { return {Value(1), Value(5), srv, Value(12), ip, porta}; }

class SiblingParams : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("OV_SIBLINGGATEWAYADDRESS", "https://gw.suite.test", 1);
    Settings::reload();
  }
  void TearDown() override {
    unsetenv("OV_SIBLINGGATEWAYADDRESS");
    Settings::reload();
    ServerConfig().DevelopmentMachine = false;
  }
};

TEST_F(SiblingParams, GatewayOrDirectAddressFromTheRow) {
  struct Case {
    const char* name;
    std::vector<std::vector<Value>> rows;
    TAccessConnection access;
    std::string base;
    bool headers;
  };
  const Case cases[] = {
      {"gateway", {row(Value(7), Value("10.0.0.5"), Value(20120))}, acWeb, "https://gw.suite.test", true},
      {"intranet", {row(Value(7), Value("10.0.0.5"), Value(20120))}, acIntranet, "http://10.0.0.5:20120", true},
      {"no server code", {row(Value(), Value("10.0.0.5"), Value(8080))}, acWeb, "http://10.0.0.5:8080", true},
      {"two addresses", {row(Value(), Value("10.0.0.5;10.0.0.6"), Value(8080))}, acWeb, "http://10.0.0.5:8080", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = std::make_shared<RowsConnection>(c.rows);
    TRecSendRequest r = TLibCallHorse::makeParams(TTipoRequisicao::trPost, "/api/x", R"({"a":1})", conn, 5, 12,
                                                   "Bearer t", c.access);
    EXPECT_EQ(r.BaseURL, c.base);
    EXPECT_EQ(r.EndPoint, "/api/x");
    EXPECT_EQ(r.Body, R"({"a":1})");
    EXPECT_EQ(r.Token, "Bearer t");
    EXPECT_EQ(r.TipoRequisicao, TTipoRequisicao::trPost);
    const TStringList expected =
        c.headers ? TStringList{"sistema=12", "server=" + c.rows[0][2].asText()} : TStringList{};
    EXPECT_EQ(*r.headerList(), expected);
  }
}

// Without a port the system's own ("200" + id + "0") is taken; an address
// that names no host, or a port out of range, is refused before anything is
// built to be sent.
TEST_F(SiblingParams, DefaultPortAndAddressesThatCannotBeCalled) {
  auto conn = std::make_shared<RowsConnection>(
      std::vector<std::vector<Value>>{{Value(1), Value(5), Value(), Value(2), Value("10.0.0.5"), Value()}});
  EXPECT_EQ(TLibCallHorse::makeParams(TTipoRequisicao::trGet, "e", "", conn, 5, 2, "", acWeb).BaseURL,
            "http://10.0.0.5:20020");

  ASSERT_EQ(TVars::IPWqServer(), "");  // no path.ini here
  struct Case {
    const char* name;
    std::vector<std::vector<Value>> rows;
    TAccessConnection access;
    const char* gateway;
    std::string message;
  };
  const std::string noAddress = "Servidor do sistema 12 sem endereço (ENTIDADE_OMBRIAL IP/PORTA, path.ini [SISTEMA] IP)";
  const Case cases[] = {
      {"no row and no central server", {}, acWeb, "https://gw.suite.test", noAddress},
      {"blank address in the row", {row(Value(), Value("  "), Value(81))}, acIntranet, "https://gw.suite.test", noAddress},
      {"default port out of range", {row(Value(), Value("10.0.0.5"), Value())}, acWeb, "https://gw.suite.test", noAddress},
      {"gateway without host", {row(Value(7), Value("10.0.0.5"), Value(81))}, acWeb, "https://:443/",
       "Gateway dos servidores do conjunto não configurado (SiblingGatewayAddress)"},
      {"no gateway", {row(Value(7), Value("10.0.0.5"), Value(81))}, acWeb, "",
       "Gateway dos servidores do conjunto não configurado (SiblingGatewayAddress)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("OV_SIBLINGGATEWAYADDRESS", c.gateway, 1);
    Settings::reload();
    auto conn = std::make_shared<RowsConnection>(c.rows);
    try {
      TLibCallHorse::makeParams(TTipoRequisicao::trGet, "e", "", conn, 5, 12, "", c.access);
      ADD_FAILURE() << "built an address that cannot be called";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST_F(SiblingParams, RequestGivesTokenAndAccessKind) {
  web::Request req;
  req.method = "GET";
  req.path = "/api/lote";
  // Names from a list: g++ 12 warns (-Wstringop-overread) on a literal of
  // exactly 16 characters moved through the inlined add.
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"Authorization", "Bearer abc"}, {"AccessConnection", "acIntranet"}})
    req.headers.add(name, value);
  auto conn = std::make_shared<RowsConnection>(std::vector<std::vector<Value>>{row(Value(7), Value(" 10.0.0.5 "), Value(81))});
  TRecSendRequest live = TLibCallHorse::makeParams(TTipoRequisicao::trGet, "e", "", conn, 5, 12, req);
  EXPECT_EQ(live.Token, "Bearer abc");
  EXPECT_EQ(live.BaseURL, "http://10.0.0.5:81");  // the live form trims what it reads
  auto copy = newRequestContent(&req);
  TRecSendRequest fromCopy = TLibCallHorse::makeParams(TTipoRequisicao::trGet, "e", "", conn, 5, 12, *copy);
  EXPECT_EQ(fromCopy.Token, "Bearer abc");
}

TEST_F(SiblingParams, LookupSqlAndTheDevelopmentMachine) {
  auto conn = std::make_shared<RowsConnection>(std::vector<std::vector<Value>>{});
  TEntidadeOmbrialDAO dao(conn);
  dao.getInfoServidor(5, 12);
  dao.getInfoServidor(0, 12);
  ServerConfig().DevelopmentMachine = true;
  dao.getInfoServidor(5, 12);
  const std::string head =
      " SELECT  TMP.* FROM  (SELECT        CEH.ID      , CEH.ENT_CODIGO      , CEH.SRV_CODIGO      , CEH.ID_SISTEMA "
      "     , CEH.IP      , CEH.PORTA    FROM ENTIDADE_OMBRIAL CEH)  AS TMP  WHERE ID_SISTEMA= 12";
  ASSERT_EQ(conn->sql.size(), 3u);
  EXPECT_EQ(conn->sql[0], head + "   AND ENT_CODIGO = 5   ORDER BY ID_SISTEMA   ");
  EXPECT_EQ(conn->sql[1], head + "   ORDER BY ID_SISTEMA   ");
  EXPECT_EQ(conn->sql[2], head + "   AND ENT_CODIGO = -1   ORDER BY ID_SISTEMA   ");
}

}  // namespace
}  // namespace ov
