// Pieces of the tax registry API that need no database: the municipality
// model's declaration and statements, the registrar wiring, and the masking
// of secrets in log lines, the paged wrapping of the generic data access and
// its reading on a cursor, a commit that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "api/tax-registry/kov_prefeitura.h"
#include "api/tax-registry/registrars.h"
#include "foundation/models/reflection.h"
#include "foundation/process/server_config.h"
#include "server/horse.h"
#include "server/register_routers.h"
#include "tests/support/recording_connection.h"

namespace ov {
namespace {

// Calls models, DAOs, controllers and the router inside the test process and compares the SQL
// text, answers or connection calls they produce. Where a connection is needed, small fakes take
// its place: one serves numbered rows through a cursor, another records transaction calls and
// refuses to commit. The server configuration and the route table are shared by the whole process,
// so a test that depends on either sets the values or registers the routes it needs before it
// acts.
TEST(KovPrefeituraModel, DeclaresTheTableFieldsInOrder) {
  const TModelInfo& info = TKovPrefeituraModelClass::classInfo();
  EXPECT_EQ(info.tableName, "KOV_PREFEITURA");
  EXPECT_FALSE(info.parseJSONBody);
  ASSERT_EQ(info.fields.size(), 39u);
  EXPECT_EQ(info.fields.front().field->column, "pre_codigo");
  EXPECT_EQ(info.fields[17].field->jsonName, "nomeentidadeftp");
  EXPECT_EQ(info.fields.back().field->jsonName, "sinterExigenciaEspecie");
  std::vector<std::string> required, keys;
  for (const auto& ref : info.fields) {
    const TFieldInfo& f = *ref.field;
    // Each member is named after its column with an F in front, such as Fpre_nome for pre_nome.
    EXPECT_EQ("F" + f.column, f.name);
    if (f.props.FRequired) required.push_back(f.jsonName);
    if (f.props.FPK) keys.push_back(f.jsonName);
    // The comparison works both ways: datamod must be marked as a date, and no other field may be.
    EXPECT_EQ(f.props.FFieldSubType == fstDate, f.jsonName == "datamod") << f.jsonName;
  }
  EXPECT_EQ(required, (std::vector<std::string>{"preCodigo", "preNome"}));
  EXPECT_EQ(keys, std::vector<std::string>{"preCodigo"});
}

TEST(KovPrefeituraModel, NewRowIsAPlainInsertReturningTheKey) {
  // A null key in the JSON becomes the sentinel in the model, and that choice makes getDDLSave
  // write a plain insert with a literal null for the key.
  auto m = TLibRtti::CreateFromJson<TKovPrefeituraModelClass>(R"({"preCodigo":null,"preNome":"Vila Azul"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Fpre_codigo, kNullSentinel);
  const std::string sql = m->getDDLSave();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // odd spacing belongs to the generated text and has to match exactly.
  EXPECT_EQ(sql.rfind(" INSERT INTO KOV_PREFEITURA ", 0), 0u) << sql;
  EXPECT_NE(sql.find("VALUES (      null, "), std::string::npos) << sql;
  EXPECT_EQ(sql.find("MATCHING"), std::string::npos);
  EXPECT_NE(sql.find("'Vila Azul'"), std::string::npos);
  // The key first, then the secrets the body left out, as the row holds them.
  EXPECT_NE(sql.find("RETURNING      pre_codigo, credencial_dev_app_key, credencial_client_secret, "
                     "credencial_basic_authorization, jucems_acesso_chave, jucems_acesso_senha, "
                     "sinter_client_secret"),
            std::string::npos)
      << sql;

  // With a real key the same object yields an UPDATE OR INSERT matched on that key, so saving a
  // stored municipality replaces its row instead of adding one.
  m->Fpre_codigo = 1;
  const std::string update = m->getDDLSave();
  EXPECT_EQ(update.rfind("   UPDATE OR  INSERT INTO KOV_PREFEITURA", 0), 0u) << update;
  EXPECT_NE(update.find("MATCHING (      pre_codigo   )"), std::string::npos) << update;
}

TEST(TaxRegistryRoutes, MunicipalityRoutesAtTheirPosition) {
  // The registrars have to be installed before Registry runs, as it is the step after which the
  // routes are expected in the router.
  taxregistry::installRegistrars();
  TRegisterRouters::Registry();
  for (const char* method : {"GET", "POST", "DELETE"})
    EXPECT_TRUE(Horse().hasRoute(method, "/api/v2/ombrial/vorla/kov_prefeitura/")) << method;
  EXPECT_FALSE(Horse().hasRoute("PUT", "/api/v2/ombrial/vorla/kov_prefeitura/"));
  EXPECT_EQ(TKovPrefeituraControllerClass::ClassName(), "TKovPrefeituraControllerClass");
}

TEST(TaxRegistryRoutes, PostWithoutAJsonBodyOpensNoConnection) {
  // The path leads to no database, so an attempt to connect ends in an error of its own. The exact
  // text expected for a missing body therefore shows that the request was turned away earlier.
  ServerConfig().DatabaseLocation = "/nonexistent/ov-tax-registry-test.fdb";
  // Registers the routes here as well, so the test does not depend on another one having run
  // first.
  TKovPrefeituraControllerClass::Registry();
  // Hands the request straight to the router, with no socket involved. An empty optional stands
  // for a request without a JSON body; status 400 is expected in both situations, so only the
  // error text tells them apart.
  auto post = [](std::optional<Json> body) {
    web::Request req;
    req.method = "POST";
    req.path = req.target = "/api/v2/ombrial/vorla/kov_prefeitura/";
    req.jsonBody = std::move(body);
    web::Response res;
    Horse().dispatch(req, res);
    EXPECT_EQ(res.status, 400);
    return Json::parse(res.body);
  };
  const std::string noBody =
      "Corpo da requisicao ausente ou nao e um objeto JSON. Envie o corpo em JSON com o cabecalho "
      "Content-Type: application/json.";
  Json none = post(std::nullopt);
  EXPECT_EQ(none["status"], false);
  EXPECT_EQ(none["error"], noBody);
  EXPECT_FALSE(none.contains("data"));
  // A JSON body does reach the database, which is missing here.
  for (const Json& body : {Json{{"preNome", "A"}}, Json::array({1})}) {
    Json a = post(body);
    EXPECT_NE(a["error"], noBody);
    EXPECT_FALSE(a["error"].get<std::string>().empty());
  }
}

TEST(TaxRegistryLogs, SecretsOfTheModelAreMasked) {
  TKovPrefeituraModelClass m;
  m.Fpre_nome = "Vila Azul";
  // The quote inside this secret is doubled in the statement below (s3cr''et), so masking has to
  // find the SQL form of the value and not just the raw one.
  m.Fcredencial_client_secret = "s3cr'et";
  m.Fjucems_acesso_chave = "chave-123";
  m.Fcredencial_dev_app_key = "app-9";
  m.Fsinter_client_id = "cliente-publico";
  // The key chave-123 appears twice, as a quoted value and bare at the end, and both are to be
  // masked. The client id is a field not treated as secret and stays readable.
  const std::string text = "Falha, INSERT INTO KOV_PREFEITURA (PRE_NOME, CREDENCIAL_CLIENT_SECRET, "
                           "JUCEMS_ACESSO_CHAVE, CREDENCIAL_DEV_APP_KEY, SINTER_CLIENT_ID) VALUES ('Vila Azul', "
                           "'s3cr''et', 'chave-123', 'app-9', 'cliente-publico') chave-123";
  EXPECT_EQ(base_controller_detail::maskSecrets(text, &m),
            "Falha, INSERT INTO KOV_PREFEITURA (PRE_NOME, CREDENCIAL_CLIENT_SECRET, JUCEMS_ACESSO_CHAVE, "
            "CREDENCIAL_DEV_APP_KEY, SINTER_CLIENT_ID) VALUES ('Vila Azul', '***', '***', '***', "
            "'cliente-publico') ***");
  // Without a model there are no values to look for, so the text comes back unchanged.
  EXPECT_EQ(base_controller_detail::maskSecrets(text, nullptr), text);
}

}  // namespace
}  // namespace ov

namespace ov {
namespace {

TEST(BaseDAO, PagedListWrapsTheSelectOfTheRequestsFilters) {
  TRequestContent copy;
  copy.FPathInfo = "/api/v2/ombrial/vorla/kov_prefeitura/";
  // The offset header is the page size: page 3 of 10 rows gives first 10 and skip (3 - 1) * 10 =
  // 20.
  copy.Fheader = {{"wq-paginate", "true"}, {"offset", "10"}, {"page", "3"}};
  copy.Fquery = {{"preNome", "CONTAINING('Distrito')"}, {"orderBy", "preCodigo"}};
  TKovPrefeituraDAOClass dao;
  // Neither a model nor a connection is set, because these calls only build SQL text from the
  // request.
  dao.setObjectcs(nullptr, nullptr, &copy);
  // The text filter depends on the configured server version: 3 compares with a collation, 2
  // through UPPER. The paging wrapper is the same for both.
  for (int version : {3, 2}) {
    ServerConfig().FirebirdVersion = version;
    const std::string select = dao.doGetSelectList();
    EXPECT_EQ(select.rfind(" SELECT pre_codigo, pre_rua, ", 0), 0u) << select;
    EXPECT_NE(select.find(" FROM KOV_PREFEITURA "), std::string::npos) << select;
    EXPECT_NE(select.find(version == 3 ? "pre_nome COLLATE PT_BR" : "UPPER(pre_nome"), std::string::npos) << select;
    // No window count on any version: the totals come from a count of their own.
    const std::string paged = base_dao_detail::wrapForPaging(dao.getHashCode(), select);
    EXPECT_EQ(paged, " SELECT  first 10 skip 20 TMP.* FROM (" + select + ") TMP ");
  }
  // The delete takes the filters without the order.
  const std::string del = dao.doGetSelectDelete();
  EXPECT_EQ(del.rfind("DELETE  FROM KOV_PREFEITURA   WHERE ", 0), 0u) << del;
  EXPECT_EQ(del.find("ORDER"), std::string::npos) << del;
}

// Rows 1, 2, 3... of one column, in the batches asked for.
class NumbersCursor : public IDataCursor {
 public:
  // The row total is fixed at construction, and each cursor counts up from 1 on its own.
  explicit NumbersCursor(size_t ARows) : left_(ARows) {}
  // Replaces the caller's table with the next batch and returns false once nothing is left. With
  // 600 rows and a maximum of 256, the batches hold 256, 256 and 88 rows, and the fourth call
  // returns an empty table.
  bool Fetch(TMemTable& ARows, size_t AMaxRows) override {
    db::ResultTable batch({db::Column{"N"}});
    for (size_t n = std::min(AMaxRows, left_); n > 0; --n, --left_) batch.appendCell(Value(static_cast<int64_t>(++next_)));
    ARows = TMemTable(std::move(batch));
    return !ARows.IsEmpty();
  }

 private:
  size_t left_;
  int64_t next_ = 0;
};

class NumbersConnection : public test::RecordingConnection {
 public:
  explicit NumbersConnection(size_t ARows) : rows_(ARows) {}
  // Logs the statement and ignores its meaning: the cursor serves the configured number of rows
  // whatever was asked.
  IDataCursorPtr OpenCursor(const std::string& aSql) override {
    statements.push_back(aSql);
    return std::make_unique<NumbersCursor>(rows_);
  }

 private:
  size_t rows_;
};

// A list read on a cursor, to run statements between its batches, reads
// what a data set reads: every row up to the fetch limit, in order, and no
// more, telling whether rows were left.
TEST(BaseDAO, AListReadOnACursorStopsAtTheFetchLimitAsADataSetDoes) {
  constexpr size_t kLimit = db::kDefaultFetchLimit;
  // The cases sit on both sides of the limit. Exactly kLimit rows is a complete read; one row more
  // gives the same number of rows but must be reported as truncated.
  const struct {
    size_t rows;
    size_t read;
    bool truncated;
  } cases[] = {{0, 0, false},          {1, 1, false},          {600, 600, false},
               {kLimit, kLimit, false}, {kLimit + 1, kLimit, true}, {kLimit + 700, kLimit, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    NumbersConnection conn(c.rows);
    int64_t last = 0;
    size_t largest = 0, outOfOrder = 0;
    const db::RowsRead read = base_dao_detail::readRowsOnCursor(conn, "SELECT N", 256, [&](const db::ResultTable& batch) {
      largest = std::max(largest, batch.rowCount());
      for (size_t r = 0; r < batch.rowCount(); ++r) {
        const int64_t n = batch.at(r, 0).asInt64();
        // Rows are numbered from 1 without gaps, so a lost, repeated or swapped row breaks the
        // step of one.
        if (n != last + 1) ++outOfOrder;
        last = n;
      }
    });
    EXPECT_EQ(read.rows, c.read);
    EXPECT_EQ(read.truncated, c.truncated);
    // As the numbering starts at 1, the last number seen equals the number of rows delivered,
    // which checks the reported count against the data itself.
    EXPECT_EQ(static_cast<size_t>(last), c.read);
    EXPECT_EQ(outOfOrder, 0u);
    // No batch may exceed the 256 asked for: 600 rows give a largest batch of 256, while a single
    // row gives 1 and an empty list 0.
    EXPECT_EQ(largest, std::min<size_t>(c.read, 256));
    // A single statement was opened, so the truncated flag came from the cursor and not from a
    // separate count.
    EXPECT_EQ(conn.statements, std::vector<std::string>{"SELECT N"});
  }
}

}  // namespace
}  // namespace ov

namespace ov {
namespace {

// A connection that runs nothing, records the transaction calls and whose
// commit fails.
class FailingCommitConnection : public IConnection {
 public:
  std::vector<std::string> calls;
  // Throws because nothing in the delete under test should need a real attachment; a call would
  // surface as an unexpected error message.
  db::Attachment& connection() override { throw std::runtime_error("no attachment"); }
  void Open() override {}
  std::vector<std::string> NamesAlertEvent() const override { return {}; }
  void NamesAlertEvent(std::vector<std::string>) override {}
  TEventAlert onEventAlert() const override { return {}; }
  void onEventAlert(TEventAlert) override {}
  bool Starttransaction() override { return record("start", true); }
  // Reports failure by returning false, not by throwing, so the caller must look at the result to
  // notice it.
  bool CommitTransaction() override { return record("commit", false); }
  bool RollBackTransaction() override { return record("rollback", true); }
  bool CommitIsolationTransaction() override { return false; }
  bool RollBackIsolationTransaction() override { return false; }
  bool StartIsolationtransaction() override { return false; }
  int32_t ExecuteSql(const std::string& aSql) override {
    // Six characters are enough to tell the kind of statement, so the expected list need not
    // repeat the whole SQL.
    calls.push_back(aSql.substr(0, 6));
    return 1;
  }
  int32_t ExecuteSql(const std::string& aSql, const std::vector<Value>&) override { return ExecuteSql(aSql); }
  IDataSetPtr GetDataSet(const std::string&, bool) override { throw std::runtime_error("no data set"); }
  std::map<std::string, Value> GetValueFromSql(const std::string&) override { return {}; }

 private:
  bool record(const char* what, bool result) {
    calls.emplace_back(what);
    return result;
  }
};

TEST(BaseController, DeleteWhoseCommitFailsIsAnError) {
  TRequestContent copy;
  copy.Fquery["preCodigo"] = "1";
  auto conn = std::make_shared<FailingCommitConnection>();
  try {
    // The controller must turn the false returned by the commit into an exception; otherwise the
    // caller would be told of a deletion that never took effect.
    TKovPrefeituraControllerClass::instance().DeleteRegister(&copy, nullptr, conn, true);
    // FAIL records the failure and returns from the test without throwing, so the handler below
    // cannot swallow it.
    FAIL() << "a delete that was not committed answered success";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), base_controller_detail::kFalhaCommit);
  }
  // The order matters: the rollback follows the failed commit, so the transaction is not left open
  // on the connection.
  EXPECT_EQ(conn->calls, (std::vector<std::string>{"start", "DELETE", "commit", "rollback"}));
}

}  // namespace
}  // namespace ov
