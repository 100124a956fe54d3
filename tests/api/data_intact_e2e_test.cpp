// Faults found by calling the running server as a client would: values kept
// intact (the NULL sentinel only as a whole value, text the database cannot
// hold), the user text of database exceptions, and date filters.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/text/jose.h"
#include "platform/db/attachment.h"
#include "platform/web/url_codec.h"
#include "tests/support/null_sentinel_cases.h"
#include "tests/support/server_with_database.h"
#include "tests/support/test_helpers.h"


namespace ov {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Both routes are called on the one running server: kBase answers saves (POST) and filtered lists
// (GET) of KOV_PREFEITURA, kExecute runs a statement given as text.
const std::string kBase = "/api/v2/ombrial/vorla/kov_prefeitura/";
const std::string kExecute = "/api/v1/ombrial/execute/";

// One database and one server process serve the whole suite, and no test removes its rows. Tests
// therefore use keys of their own (9001 and 9002, or 500 and 501) or the key the server answers,
// and compare counts with an earlier count instead of a fixed total.
class DataIntactE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = std::make_unique<test::ServerWithDatabase>(test::ServerWithDatabaseOptions{"intact", "HASH-INTACT"});
    // Without a database the pointer is emptied again, and that null is what SetUp reads to skip
    // each test instead of failing it.
    if (!server->createDatabase()) {
      server.reset();
      return;
    }
    auto att = server->attach();
    // These objects exist before the server starts. The grants to PUBLIC make them usable
    // whichever database user the server connects as.
    for (const char* ddl : {
             "CREATE EXCEPTION EXCEPT_MSG_ERRO 'erro'",
             "GRANT USAGE ON EXCEPTION EXCEPT_MSG_ERRO TO PUBLIC",
             "CREATE TABLE SENTINELA (ID INTEGER, N NUMERIC(18,2), T VARCHAR(60))",
             "GRANT ALL ON SENTINELA TO PUBLIC",
         })
      att->execute(ddl);
    server->startServer();
  }
  static void TearDownTestSuite() { server.reset(); }
  void SetUp() override {
    if (!server) GTEST_SKIP() << test::kNoServerReason;
    // An empty token means the sign-in failed and every later call would be refused, so the login
    // answer and the process output are shown here.
    ASSERT_FALSE(server->token.empty()) << server->auth.body << server->process->output();
  }

  static test::HttpResult call(const std::string& method, const std::string& target, const std::string& body = {},
                               Headers headers = {}) {
    return server->call(method, target, std::move(headers), body);
  }
  // The statement travels base64-encoded in "command", so quotes and accented letters in the SQL
  // need no escaping in the JSON body.
  static test::HttpResult execute(const std::string& sql) {
    return call("POST", kExecute, Json{{"command", jose::base64Encode(sql)}}.dump(), {{"type", "edtExecute"}});
  }
  // Reads past the server, over a new attachment for each call, so a test sees what was committed
  // and not merely what the server answered.
  static db::ResultTable sql(const std::string& text) { return server->attach()->query(text); }

  static inline std::unique_ptr<test::ServerWithDatabase> server;
};

TEST_F(DataIntactE2e, TheNullSentinelOnlyAsAWholeValueWhenSaved) {
  for (const auto& c : test::nullSentinelCases()) {
    Json body{{"preCodigo", nullptr}, {"preNome", std::string("Sentinela ") + c.name}};
    // A text case goes to preRua and an integer case to preNumero. Both 32-bit limits are
    // excluded: 2147483646 would be sent, 2147483647 is skipped. The integer check comes first
    // because reading a fraction as int64_t would cut it, letting 2.5 pass as 2.
    const bool text = c.value.is_string();
    if (text) {
      body["preRua"] = c.value;
    } else if (c.value.is_number_integer() && c.value.get<int64_t>() > -2147483648LL &&
               c.value.get<int64_t>() < 2147483647LL) {
      body["preNumero"] = c.value;
    } else {
      continue;  // the integer column cannot hold it either way
    }
    auto saved = call("POST", kBase, body.dump());
    ASSERT_EQ(saved.status, 200) << c.name << ": " << saved.body;
    const Json data = saved.json()["data"];
    // The request sent a null preCodigo, so the key of the new row is known only from the answer.
    const auto row = sql("SELECT PRE_RUA, PRE_NUMERO FROM KOV_PREFEITURA WHERE PRE_CODIGO = " +
                         data["preCodigo"].dump());
    ASSERT_EQ(row.rowCount(), 1u) << c.name;
    // Column 0 is PRE_RUA and column 1 is PRE_NUMERO, matching the field filled above.
    const Value& stored = row.at(0, text ? 0 : 1);
    if (c.becomesNull) {
      EXPECT_TRUE(stored.isNull()) << c.name;
      // A NULL text reads back as an empty text, a NULL number as null.
      EXPECT_EQ(data[text ? "preRua" : "preNumero"], text ? Json("") : Json(nullptr)) << c.name;
    } else {
      // Both sides are compared as JSON values, so one expectation serves texts and numbers.
      EXPECT_EQ(text ? Json(stored.asText()) : Json(stored.asInt64()), c.value) << c.name;
      EXPECT_EQ(data[text ? "preRua" : "preNumero"], c.value) << c.name;
    }
  }
  // The reported case itself.
  auto saved = call("POST", kBase, R"({"preCodigo":null,"preNome":"Rua -987654321 sala 1"})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.json()["data"]["preNome"], "Rua -987654321 sala 1");
  // The list is asked as well, because the digits inside the name must survive reading as well as
  // saving.
  auto listed = call("GET", kBase + "?preCodigo=" + saved.json()["data"]["preCodigo"].dump());
  EXPECT_EQ(listed.json()["data"]["modelArray"][0]["preNome"], "Rua -987654321 sala 1") << listed.body;
}

TEST_F(DataIntactE2e, TheNullSentinelOnlyAsAWholeValueOnTheExecutionRoute) {
  // Numbers the cases from 1, giving each its own row to read back.
  int id = 0;
  for (const auto& c : test::nullSentinelCases()) {
    ++id;
    // N is NUMERIC(18,2), wide enough for numbers the save test has to skip, so no case is left
    // out here.
    const char* column = c.value.is_string() ? "T" : "N";
    auto a = execute("INSERT INTO SENTINELA (ID, " + std::string(column) + ") VALUES (" + std::to_string(id) + ", " +
                     test::sqlLiteral(c.value) + ")");
    ASSERT_EQ(a.status, 200) << c.name << ": " << a.body;
    const auto row = sql("SELECT " + std::string(column) + " FROM SENTINELA WHERE ID = " + std::to_string(id));
    ASSERT_EQ(row.rowCount(), 1u) << c.name;
    if (c.becomesNull) {
      EXPECT_TRUE(row.at(0, 0).isNull()) << c.name;
    } else if (c.value.is_string()) {
      EXPECT_EQ(row.at(0, 0).asText(), c.value.get<std::string>()) << c.name;
    } else {
      // The comparison is exact, so a number that is kept may have at most two decimals; a third
      // would be rounded by the column.
      EXPECT_EQ(row.at(0, 0).asDouble(), c.value.get<double>()) << c.name;
    }
  }
}

TEST_F(DataIntactE2e, ADatabaseExceptionAnswersTheUserTextAlone) {
  // The text given in the block replaces 'erro', the one the exception was created with. Firebird
  // also reports the exception's name and the place in the block, and the equality checks below
  // fail if any of that reaches the user.
  auto a = execute("EXECUTE BLOCK AS BEGIN EXCEPTION EXCEPT_MSG_ERRO 'Contribuinte bloqueado para emissao'; END");
  EXPECT_EQ(a.status, 400) << a.body;
  EXPECT_EQ(a.json()["message"], "Contribuinte bloqueado para emissao") << a.body;
  EXPECT_EQ(a.json()["error"], "Contribuinte bloqueado para emissao") << a.body;
}

TEST_F(DataIntactE2e, DateFiltersOnADateColumn) {
  // The rows are written directly, so only the filter is under test. 13/02/2024 can be read only
  // day first, while 01/01/2024 reads the same either way.
  server->attach()->execute(
      "INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME, DATAMOD) VALUES (9001, 'Data A', '2024-01-01')");
  server->attach()->execute(
      "INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME, DATAMOD) VALUES (9002, 'Data B', '2024-02-13')");
  const struct {
    const char* filter;
    std::vector<int> codes;
  } cases[] = {
      {"EQUALS(01/01/2024)", {9001}},
      {"EQUALS(13/02/2024)", {9002}},
      {"NOT_EQUALS(01/01/2024)", {9002}},
      {"GREATER_DATE(01/01/2024)", {9002}},
  };
  for (const auto& c : cases) {
    // The key filter keeps out rows of other tests, and the ordering makes the codes comparable as
    // a list. The date filter holds slashes and parentheses, hence the encoding.
    auto a = call("GET", kBase + "?preCodigo=9001;9002&orderBy=preCodigo&datamod=" + web::percentEncode(c.filter));
    ASSERT_EQ(a.status, 200) << c.filter << ": " << a.body;
    std::vector<int> codes;
    // The answer needs a name: looping over a part of a temporary would leave the loop reading a
    // destroyed object.
    const auto answer = a.json();
    for (const auto& r : answer["data"]["modelArray"]) codes.push_back(r["preCodigo"].get<int>());
    EXPECT_EQ(codes, c.codes) << c.filter;
  }
}

TEST_F(DataIntactE2e, TextTheDatabaseCannotHold) {
  auto saved = call("POST", kBase, R"({"preCodigo":null,"preNome":"Vila D’Oeste “Nova” – 2…","preRua":"Rua São João"})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  const Json data = saved.json()["data"];
  EXPECT_EQ(data["preNome"], "Vila D'Oeste \"Nova\" - 2...");  // what was stored
  EXPECT_EQ(data["preRua"], "Rua São João");
  const auto row = sql("SELECT PRE_NOME FROM KOV_PREFEITURA WHERE PRE_CODIGO = " + data["preCodigo"].dump());
  EXPECT_EQ(row.at(0, 0).asText(), "Vila D'Oeste \"Nova\" - 2...");

  // Other tests leave rows in this table, so the refused save is checked by an unchanged count.
  const auto before = sql("SELECT COUNT(*) FROM KOV_PREFEITURA").at(0, 0).asInt64();
  auto refused = call("POST", kBase, R"({"preCodigo":null,"preNome":"Vila 😀","preRua":"Rua ok"})");
  EXPECT_EQ(refused.status, 400) << refused.body;
  // Comparing the whole array also shows that preRua, whose text is acceptable, is not reported.
  EXPECT_EQ(refused.json()["data"].dump(),
            R"([{"path":"preNome","message":"O campo preNome contém um caractere que o banco de dados não aceita: )"
            R"(\"😀\"."}])")
      << refused.body;
  EXPECT_EQ(sql("SELECT COUNT(*) FROM KOV_PREFEITURA").at(0, 0).asInt64(), before);

  // The execution route: a curly quote inside a quoted text is kept as a
  // quote; anything the database cannot hold fails the statement.
  auto plain = execute("INSERT INTO SENTINELA (ID, T) VALUES (500, 'd’Água')");
  ASSERT_EQ(plain.status, 200) << plain.body;
  // A bare straight quote would end the literal after the d, so this value shows that the quote
  // reached the database as part of the text.
  EXPECT_EQ(sql("SELECT T FROM SENTINELA WHERE ID = 500").at(0, 0).asText(), "d'Água");
  auto emoji = execute("INSERT INTO SENTINELA (ID, T) VALUES (501, 'riso 😀')");
  EXPECT_EQ(emoji.status, 400) << emoji.body;
  EXPECT_NE(emoji.json().value("errorOriginal", "").find("😀"), std::string::npos) << emoji.body;
  EXPECT_EQ(sql("SELECT COUNT(*) FROM SENTINELA WHERE ID = 501").at(0, 0).asInt64(), 0);
}

}  // namespace
}  // namespace ov
