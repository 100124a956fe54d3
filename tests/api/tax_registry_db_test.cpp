// The generic list, save and delete routes over the municipality table,
// through the route table against a fresh embedded database, on both
// Firebird versions the SQL is written for (3: one counted statement and
// COLLATE PT_BR; 2: a separate count and UPPER()).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <tuple>

#include "api/tax-registry/kov_ola_parcelas.h"
#include "api/tax-registry/kov_prefeitura.h"
#include "foundation/database/connections.h"
#include "foundation/database/database.h"
#include "foundation/database/field_types.h"
#include "foundation/database/runtime_vars.h"
#include "foundation/process/server_config.h"
#include "platform/core/worker_pool.h"
#include "platform/web/middlewares.h"
#include "server/horse.h"
#include "tests/support/firebird_test_db.h"
#include "tests/support/test_helpers.h"

using ov::test::keysOf;

namespace ov {
namespace {

namespace fs = std::filesystem;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// A gtest environment is torn down after the last test, so the wait on the "log" pool happens
// while the process is still whole, and queued log work does not run into the exit. When no pool
// of that name exists there is nothing to wait for.
class DrainLogs : public ::testing::Environment {
 public:
  void TearDown() override {
    if (auto pool = WorkerPools::find("log")) pool->waitIdle();
  }
};
// The call runs while statics are initialized, before the tests start. gtest takes ownership of
// the object, so nothing here may delete it; the constant only gives the call a place to happen.
const auto* const kDrainLogs = ::testing::AddGlobalTestEnvironment(new DrainLogs);

// A controller over the same table whose save hook refuses everything: the
// route must reach the override.
class TRefusingController
    : public TBaseController<TRefusingController, TKovPrefeituraArrayListClass, TKovPrefeituraModelClass,
                             TKovPrefeituraDAOClass> {
 public:
  static std::string getBasePath() { return "test/refusing"; }
  using TBaseController::ValidateSave;
  // The using-declaration above is needed because declaring one ValidateSave here would hide the
  // base's other overloads of that name. The request and the connection are ignored: the answer is
  // the same refusal for whatever model comes in.
  TReturnError ValidateSave(web::Request&, TKovPrefeituraModelClass& m, const IConnectionPtr&) override {
    TReturnError r;
    r.status = false;
    // The field is given by its column name; RefusedSavesWriteNothing expects it in the answer
    // under its JSON name, so "pre_nome" comes out as "preNome".
    r.add(&m, "pre_nome", "recusado");
    return r;
  }
};

const std::string kBase = "/api/v2/ombrial/vorla/kov_prefeitura/";

struct Answer {
  int status = 0;
  Json json;
};

// Runs one request through the route table inside the test process, with no socket. The query
// pairs go straight into req.query, so callers pass plain text such as CONTAINING('são') without
// percent-encoding, and target holds the path alone.
Answer call(const std::string& method, const std::string& path, const Pairs& query = {}, const Pairs& headers = {},
            const std::string& body = {}) {
  web::Request req;
  req.method = method;
  req.path = path;
  req.target = path;
  for (auto& [k, v] : query) req.query.add(k, v);
  for (auto& [k, v] : headers) req.headers.add(k, v);
  // An empty body leaves the content type unset too, which is how RefusedSavesWriteNothing makes a
  // request with no body at all.
  if (!body.empty()) {
    req.headers.set("Content-Type", "application/json");
    req.body = body;
  }
  web::Response res;
  Horse().dispatch(req, res);
  Answer a;
  a.status = res.status;
  // With exceptions turned off, a body that is not JSON gives a discarded value instead of a
  // throw, so the test still gets to compare the status.
  a.json = Json::parse(res.body, nullptr, false);
  return a;
}

// Firebird version, and whether statements are kept with their values bound
// (else every value runs as a literal): the answers must be the same.
class TaxRegistryDb : public ::testing::TestWithParam<std::tuple<int, bool>> {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps test processes running side by side from sharing, or
    // removing, each other's home directory.
    home = fs::temp_directory_path() / ("ov_tax_registry_db_" + std::to_string(::getpid()));
    fs::create_directories(home);
    ::setenv("OMBRIAL_HOME", home.c_str(), 1);
    // The routes live in the Horse() instance that call() dispatches to, which outlasts the suite.
    // gtest can run this set-up again in the same process, as with --gtest_repeat, and the flag
    // keeps the middleware and controllers from being registered twice.
    static std::once_flag once;
    std::call_once(once, [] {
      Horse().use(web::jsonBodyMiddleware());
      TKovPrefeituraControllerClass::Registry();
      TKovOlaParcelasControllerClass::Registry();
      TRefusingController::Registry();
    });
  }
  static void TearDownTestSuite() { test::removeHome(home); }

  // Each test gets its own database, so keys start at 1 and row counts are exact. The location,
  // version and cache size are all set before the test body asks for a connection.
  void SetUp() override {
    ServerConfig().DatabaseLocation = test::freshEmbeddedDatabase();
    ServerConfig().FirebirdVersion = std::get<0>(GetParam());
    ::setenv("OV_DBSTATEMENTCACHESIZE", std::get<1>(GetParam()) ? "64" : "0", 1);
    ServerConfig().UsePool = true;
  }
  // Undoes what a test leaves in process-wide state: the field types that the PIX test loads, the
  // pool over this test's database, and the cache size variable. Otherwise the next test, with
  // another database and perhaps another version, would start from them.
  void TearDown() override {
    TFieldTypes::Replace({});
    TPoolManager::finalize();
    ::unsetenv("OV_DBSTATEMENTCACHESIZE");
  }

  // Looks at the table itself and not through the routes, so a test can compare what was answered
  // with what was stored. The condition is pasted into the SQL as it stands, so pass fixed text;
  // the default counts every row.
  static int64_t count(const std::string& where = "1=1") {
    auto conn = TLibFunctionsDatabase::newConnection();
    return conn->GetValueFromSql("SELECT COUNT(*) AS N FROM KOV_PREFEITURA WHERE " + where)["N"].asInt64();
  }
  // Saves the names as one batch with null keys. On the fresh table they get the keys 1, 2, 3 and
  // so on in the order given, and the tests rely on that. A failed assertion here returns from
  // this helper only, not from the calling test.
  static void insertNames(const std::vector<std::string>& names) {
    Json items = Json::array();
    for (auto& n : names) items.push_back({{"preCodigo", nullptr}, {"preNome", n}});
    auto a = call("POST", kBase, {}, {}, Json{{"modelArray", items}}.dump());
    ASSERT_EQ(a.status, 200) << a.json.dump();
  }

  static inline fs::path home;
};

TEST_P(TaxRegistryDb, EmptyListThenSaveThenListEveryMemberInModelOrder) {
  auto empty = call("GET", kBase);
  EXPECT_EQ(empty.status, 200);
  // An empty list is answered with an empty object as data, not with an empty modelArray; a page
  // past the end gives the same text.
  EXPECT_EQ(empty.json.dump(), R"({"status":true,"data":{}})");

  auto saved = call("POST", kBase, {}, {}, R"({"preCodigo":null,"preNome":"Vila Azul","datamod":"15/03/2024"})");
  ASSERT_EQ(saved.status, 200) << saved.json.dump();
  EXPECT_EQ(saved.json["status"], true);
  EXPECT_EQ(saved.json["data"]["preCodigo"], 1);
  EXPECT_EQ(saved.json["data"]["preNome"], "Vila Azul");

  std::vector<std::string> order;
  // The expected order is read from the model's own field list, so a reordered model does not
  // break the test. The fixed count of 39 is what notices a field added or dropped.
  for (const auto& ref : TKovPrefeituraModelClass::classInfo().fields) order.push_back(ref.field->jsonName);
  ASSERT_EQ(order.size(), 39u);
  // keysOf is compared as a sequence, so this checks the order of the members as well as their
  // names.
  EXPECT_EQ(keysOf(saved.json["data"]), order);

  auto listed = call("GET", kBase);
  ASSERT_EQ(listed.status, 200) << listed.json.dump();
  EXPECT_EQ(keysOf(listed.json), (std::vector<std::string>{"status", "data"}));
  EXPECT_EQ(keysOf(listed.json["data"]), std::vector<std::string>{"modelArray"});
  ASSERT_EQ(listed.json["data"]["modelArray"].size(), 1u);
  const Json& row = listed.json["data"]["modelArray"][0];
  EXPECT_EQ(keysOf(row), order);
  EXPECT_EQ(row["preCodigo"], 1);
  EXPECT_EQ(row["preNome"], "Vila Azul");
  // Columns the save did not send are listed as "" for a text and 0 for a number, not as null.
  EXPECT_EQ(row["preRua"], "");
  EXPECT_EQ(row["preNumero"], 0);
  EXPECT_NE(row["datamod"].get<std::string>().find("2024"), std::string::npos) << row["datamod"];

  // The same key saves again as an update of that row.
  auto updated = call("POST", kBase, {}, {}, R"({"preCodigo":1,"preNome":"Vila Verde"})");
  ASSERT_EQ(updated.status, 200) << updated.json.dump();
  // Had the second save inserted a row instead of updating, this count would be 2.
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(count("PRE_NOME = 'Vila Verde'"), 1);
}

TEST_P(TaxRegistryDb, PagedListCarriesTheRequestsTotals) {
  std::vector<std::string> names;
  // Numbering from 101 to 125 keeps the names the same length, so the prefix 'Distrito 11' used
  // below matches exactly 110 to 119, ten rows.
  for (int i = 1; i <= 25; ++i) names.push_back("Distrito " + std::to_string(100 + i));
  insertNames(names);
  // The offset header is the page size, not a row position. Page 3 of size 10 skips (3 - 1) * 10 =
  // 20 rows and leaves keys 21 to 25, five rows; 25 rows at 10 a page make 3 pages.
  auto a = call("GET", kBase, {{"orderBy", "preCodigo"}}, {{"WQ-Paginate", "true"}, {"offset", "10"}, {"page", "3"}});
  ASSERT_EQ(a.status, 200) << a.json.dump();
  const Json& data = a.json["data"];
  EXPECT_EQ(keysOf(data), (std::vector<std::string>{"modelArray", "paginacao"}));
  // The totals are strings in the answer, not numbers, and dump() checks their quotes and order
  // too.
  EXPECT_EQ(data["paginacao"].dump(), R"({"total":"3","page":"3","totalReg":"25"})");
  ASSERT_EQ(data["modelArray"].size(), 5u);
  EXPECT_EQ(data["modelArray"][0]["preCodigo"], 21);
  EXPECT_EQ(data["modelArray"][4]["preNome"], "Distrito 125");

  // Paging asked without a page size: every row, still counted.
  auto all = call("GET", kBase, {{"preNome", "STARTING_WITH('Distrito 11')"}}, {{"WQ-Paginate", "true"}});
  ASSERT_EQ(all.status, 200) << all.json.dump();
  EXPECT_EQ(all.json["data"]["modelArray"].size(), 10u);
  EXPECT_EQ(all.json["data"]["paginacao"]["totalReg"], "10");

  // A page past the end lists nothing.
  auto past = call("GET", kBase, {}, {{"WQ-Paginate", "true"}, {"offset", "10"}, {"page", "4"}});
  // No paginacao is sent either, so a client cannot read the totals from a page that is past the
  // end.
  EXPECT_EQ(past.json.dump(), R"({"status":true,"data":{}})");
}

TEST_P(TaxRegistryDb, FiltersFindAccentedNamesAndRefuseStatements) {
  insertNames({"São Paulo", "SÃO JOSÉ", "Campo Grande", "Três Lagoas"});
  // The filter is in lower case and must match both "São" and "SÃO", so the comparison has to fold
  // the accented letter as well as the plain ones.
  auto a = call("GET", kBase, {{"preNome", "CONTAINING('são')"}, {"orderBy", "preCodigo"}});
  ASSERT_EQ(a.status, 200) << a.json.dump();
  const Json& rows = a.json["data"]["modelArray"];
  ASSERT_EQ(rows.size(), 2u) << a.json.dump();
  EXPECT_EQ(rows[0]["preNome"], "São Paulo");
  EXPECT_EQ(rows[1]["preNome"], "SÃO JOSÉ");

  // "2-3" takes the keys 2 and 3, and "*2" takes key 2 out again, which leaves key 3, Campo
  // Grande. The "-x" suffix lets a second condition on the same field travel under a different
  // query key.
  auto two = call("GET", kBase, {{"preCodigo", "2-3"}, {"preCodigo-x", "*2"}});
  ASSERT_EQ(two.status, 200) << two.json.dump();
  ASSERT_EQ(two.json["data"]["modelArray"].size(), 1u);
  EXPECT_EQ(two.json["data"]["modelArray"][0]["preNome"], "Campo Grande");

  // Keys that name no field are not filters.
  EXPECT_EQ(call("GET", kBase, {{"qualquer", "1"}}).json["data"]["modelArray"].size(), 4u);

  // The value is refused although "drop" is only part of a longer word inside a quoted literal.
  auto drop = call("GET", kBase, {{"preNome", "EQUALS('dropbox')"}});
  EXPECT_EQ(drop.status, 400);
  EXPECT_EQ(drop.json["status"], false);
  EXPECT_EQ(drop.json["data"], "Falha ao requisitar o Banco");
  EXPECT_EQ(drop.json["error"], "Parâmetros inválidos");
  // Quotes in a value stay inside its literal: refused, or matching nothing.
  for (const char* bad : {"EQUALS('x'') OR 1=1 --')", "x' OR '1'='1", "CONTAINING('a') OR 1=1"}) {
    // Two outcomes pass: an error, or a success that lists nothing. What must not happen is a 200
    // with rows, which would mean that the OR had become part of the statement.
    auto r = call("GET", kBase, {{"preNome", bad}});
    if (r.status == 200)
      EXPECT_EQ(r.json["data"], Json::object()) << bad;
    else
      EXPECT_EQ(r.json["data"], "Falha ao requisitar o Banco") << bad;
  }
  EXPECT_EQ(count(), 4);
  // The pooled attachment that served the filters bound their values, or ran them as literals.
  auto conn = TLibFunctionsDatabase::newConnection();
  // The counters belong to one attachment, so this check relies on the pool handing back the one
  // the requests above used.
  const db::AttachmentStats s = conn->connection().stats();
  if (std::get<1>(GetParam()))
    EXPECT_GT(s.bound, 0u);
  else
    EXPECT_EQ(s.kept, 0u);
}

TEST_P(TaxRegistryDb, RefusedSavesWriteNothing) {
  // The name is missing altogether here, and the refusal names the field by its JSON name.
  auto single = call("POST", kBase, {}, {}, R"({"preCodigo":null,"preRua":"Rua A"})");
  EXPECT_EQ(single.status, 400);
  EXPECT_EQ(single.json["status"], false);
  EXPECT_EQ(single.json["error"], "Falha ao Atualizar o registro");
  EXPECT_EQ(single.json["data"].dump(), R"([{"path":"preNome","message":"O campo preNome está em branco."}])");

  // The number in the error counts from 1: the second item lacks its name, so it is 2. The first
  // item is good, yet it must not be stored either, which the count at the end of the test
  // confirms.
  auto batch = call("POST", kBase, {}, {},
                    R"({"modelArray":[{"preCodigo":null,"preNome":"A"},{"preCodigo":null},{"preCodigo":null,"preNome":"C"}]})");
  EXPECT_EQ(batch.status, 400);
  EXPECT_EQ(batch.json["error"], R"({"item":2})");
  EXPECT_EQ(batch.json["data"].dump(), R"([{"path":"preNome","message":"O campo preNome está em branco."}])");

  // An empty batch is an error and not a success with nothing to do; it reports item 0 and an
  // empty list of messages.
  auto emptyBatch = call("POST", kBase, {}, {}, R"({"modelArray":[]})");
  EXPECT_EQ(emptyBatch.status, 400);
  EXPECT_EQ(emptyBatch.json["error"], R"({"item":0})");
  EXPECT_EQ(emptyBatch.json["data"], Json::array());

  // The 7 is also the second element, but an element that is not an object reports item 1, where
  // the blank name above reported 2. Here data is a plain text and not a list.
  auto notObject = call("POST", kBase, {}, {}, R"({"modelArray":[{"preCodigo":null,"preNome":"A"},7]})");
  EXPECT_EQ(notObject.status, 400);
  EXPECT_EQ(notObject.json["error"], R"({"item":1})");
  EXPECT_EQ(notObject.json["data"], "Invalid class typecast");

  // A statement the database refuses: the entry carries its message and the statement.
  auto tooLong = call("POST", kBase, {}, {}, R"({"preCodigo":null,"preNome":"A","preEstado":"MSX"})");
  EXPECT_EQ(tooLong.status, 400);
  // preEstado passes the field checks and fails only when the INSERT runs, so the message comes
  // from the database step. Its path is empty because the failure is not tied to one field.
  const std::string message = tooLong.json["data"][0]["message"];
  EXPECT_EQ(tooLong.json["data"][0]["path"], "");
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(message.rfind("Falha ao executar o DataSet: ", 0), 0u) << message;
  EXPECT_NE(message.find(",  INSERT INTO KOV_PREFEITURA"), std::string::npos) << message;

  // The hook of a subclass refuses through the route.
  auto refused = call("POST", "/test/refusing/", {}, {}, R"({"preCodigo":null,"preNome":"A"})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json["data"].dump(), R"([{"path":"preNome","message":"recusado"}])");

  auto noBody = call("POST", kBase);
  EXPECT_EQ(noBody.status, 400);
  EXPECT_EQ(noBody.json["error"],
            "Corpo da requisicao ausente ou nao e um objeto JSON. Envie o corpo em JSON com o cabecalho "
            "Content-Type: application/json.");
  // Both bodies are valid JSON but not objects. They get a different error from a missing body,
  // and the answer has no data member at all.
  for (const char* body : {"[1,2]", "\"texto\""}) {
    auto notObject = call("POST", kBase, {}, {}, body);
    EXPECT_EQ(notObject.status, 400) << body;
    EXPECT_EQ(notObject.json["error"], "Invalid class typecast") << body;
    EXPECT_FALSE(notObject.json.contains("data")) << body;
  }
  // One count covers the whole test: none of the refused saves, the batches with good items among
  // them, may have left a row.
  EXPECT_EQ(count(), 0);
}

TEST_P(TaxRegistryDb, DeleteNeedsAFilterOnAField) {
  insertNames({"Um", "Dois"});
  // No query, an order alone and a key that names no field all amount to no filter. If such a
  // request were let through, it would delete the whole table, which the count of 2 below rules
  // out.
  for (const Pairs& q : {Pairs{}, Pairs{{"orderBy", "preCodigo"}}, Pairs{{"outro", "1"}}}) {
    auto a = call("DELETE", kBase, q);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.json["status"], false);
    EXPECT_EQ(a.json["error"], "Falha ao excluir o registro.");
    EXPECT_EQ(a.json["data"], "Informe um registro para exclusão.");
  }
  EXPECT_EQ(count(), 2);

  auto gone = call("DELETE", kBase, {{"preCodigo", "1"}});
  EXPECT_EQ(gone.status, 200);
  EXPECT_EQ(gone.json.dump(), R"({"status":true,"data":"Registro excluido com sucesso."})");
  EXPECT_EQ(count("PRE_CODIGO = 1"), 0);
  EXPECT_EQ(count(), 1);

  // Nothing matched is still a success.
  EXPECT_EQ(call("DELETE", kBase, {{"preCodigo", "99"}}).status, 200);
  EXPECT_EQ(count(), 1);
}

TEST_P(TaxRegistryDb, FirstIdOfTheListedRows) {
  // The request content is filled by hand, without a web request. The key names no field, so it
  // does not narrow the search, and the still empty table gives 0 as the first key.
  TRequestContent copy;
  copy.FPathInfo = "/api";
  copy.Fquery["naoecampo"] = "1";
  EXPECT_EQ(TKovPrefeituraControllerClass::getFirstID(&copy, nullptr), 0);
  insertNames({"Primeira", "Segunda"});
  EXPECT_EQ(TKovPrefeituraControllerClass::getFirstID(&copy, nullptr), 1);
  copy.Fquery["preNome"] = "EQUALS('Segunda')";
  // The same call works with a connection passed in as it does with nullptr; the filter leaves
  // only the second row, whose key is 2.
  EXPECT_EQ(TKovPrefeituraControllerClass::getFirstID(&copy, TLibFunctionsDatabase::newConnection()), 2);
  // Without paging and with the bare select.
  auto rows = TKovPrefeituraControllerClass::instance().listNoPaginate(RequestRef(), nullptr);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->Count(), 2);
}

// The instalment's PIX creation time is text over a timestamp column (as the
// database's catalogue tells, loaded as after start-up): the server's
// day/month/year and the bank's ISO text keep their day, other texts the
// engine reads are stored as it reads them, a blank one as NULL, and one it
// cannot read is refused with nothing written. A listed row saved back keeps
// its day, and a filter by day finds it.
TEST_P(TaxRegistryDb, InstalmentPixCreationTimeKeepsItsDayThroughListAndSave) {
  // The column's real type must be known before the first save, since the model itself only holds
  // a text. TearDown empties the loaded types again.
  ASSERT_EQ(TVars::GetTablePropertsFields(true), TVars::TFieldTypesLoad::Done);
  const std::string base = "/api/v2/ombrial/vorla/kov_ola_parcelas/";
  // The SELECT has no WHERE, so it relies on the table holding a single row. That holds because
  // body() sends the same identifying values every time and later saves update the first row.
  auto stored = [] {
    auto conn = TLibFunctionsDatabase::newConnection();
    return conn->GetValueFromSql("SELECT PIX_CRIACAO_SOLICITACAO AS T FROM KOV_OLA_PARCELAS")["T"];
  };
  auto body = [](const std::string& sent) {
    return Json{{"olpNumero", 1}, {"cipCodigo", 2},   {"cipAno", 2025},
                {"olaCodigo", 3}, {"olpValor", 10},   {"olpCodigodebarras", "8160000"},
                {"pixCriacaoSolicitacao", sent}}
        .dump();
  };
  // The day and month are chosen so that swapping them would show: 02/01/2025 is 2 January, and
  // read the other way it would be 1 February. day and nextDay bound the filter used further down.
  const struct {
    std::string sent;
    std::optional<DateTime> expected;  // none: NULL
    std::string listed, day, nextDay;
  } cases[] = {
      {"02/01/2025 03:04:05", encodeDateTime(2025, 1, 2, 3, 4, 5), "02/01/2025 03:04:05", "02/01/2025", "03/01/2025"},
      {"2025-03-04T10:11:12", encodeDateTime(2025, 3, 4, 10, 11, 12), "04/03/2025 10:11:12", "04/03/2025",
       "05/03/2025"},
      {"04.03.2025 10:11:12", encodeDateTime(2025, 3, 4, 10, 11, 12), "04/03/2025 10:11:12", "04/03/2025",
       "05/03/2025"},
      {"2025-03-04 10:11:12", encodeDateTime(2025, 3, 4, 10, 11, 12), "04/03/2025 10:11:12", "04/03/2025",
       "05/03/2025"},
      {" 12/11/2025 ", encodeDateTime(2025, 11, 12), "12/11/2025", "12/11/2025", "13/11/2025"},
      {"", std::nullopt, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    auto saved = call("POST", base, {}, {}, body(c.sent));
    ASSERT_EQ(saved.status, 200) << saved.json.dump();
    EXPECT_EQ(stored().isNull(), !c.expected);
    if (c.expected) EXPECT_EQ(stored().asDateTime().value, c.expected->value);

    auto listed = call("GET", base);
    ASSERT_EQ(listed.json["data"]["modelArray"].size(), 1u) << listed.json.dump();
    // The row goes back exactly as it was listed, so the text the server writes must be one it
    // also reads as the same moment.
    const Json row = listed.json["data"]["modelArray"][0];
    EXPECT_EQ(row["pixCriacaoSolicitacao"], c.listed);
    ASSERT_EQ(call("POST", base, {}, {}, row.dump()).status, 200);
    EXPECT_EQ(stored().isNull(), !c.expected);
    if (!c.expected) continue;
    EXPECT_EQ(stored().asDateTime().value, c.expected->value);

    // The two conditions form a half-open day: from day 00:00, included, up to nextDay, excluded.
    // For 04/03/2025 10:11:12 that is 04/03 to 05/03, so the time of day does not push the row
    // out.
    auto found = call("GET", base, {{"pixCriacaoSolicitacao", "GREATER_DATE_EQUALS(" + c.day + ")"},
                                    {"pixCriacaoSolicitacao-fim", "LESS_DATE(" + c.nextDay + ")"}});
    EXPECT_EQ(found.json["data"]["modelArray"].size(), 1u) << found.json.dump();
  }

  // Milliseconds sent are kept.
  ASSERT_EQ(call("POST", base, {}, {}, body("02/01/2025 03:04:05.250")).status, 200);
  EXPECT_EQ(stored().asDateTime().value, encodeDateTime(2025, 1, 2, 3, 4, 5, 250).value);

  // A text the engine cannot read as a time is refused, and the row keeps its time.
  for (const std::string sent : {"ontem", "31/02/2025", "2025-03-04T10:11:12+0300x", "02/01/2025'); --"}) {
    // The row already exists, so a refusal must also leave its old value alone. The time saved
    // just before, down to its 250 milliseconds, is compared after every refused text.
    SCOPED_TRACE(sent);
    EXPECT_EQ(call("POST", base, {}, {}, body(sent)).status, 400);
    EXPECT_EQ(stored().asDateTime().value, encodeDateTime(2025, 1, 2, 3, 4, 5, 250).value);
  }
}

// The two versions combined with the two binding modes run each test four times. gtest requires
// the names to be unique and made of letters, digits or underscores, hence "v3Bound" or
// "v2Literal".
INSTANTIATE_TEST_SUITE_P(Firebird, TaxRegistryDb, ::testing::Combine(::testing::Values(3, 2), ::testing::Bool()),
                         [](const auto& info) {
                           return "v" + std::to_string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "Bound" : "Literal");
                         });

}  // namespace
}  // namespace ov
