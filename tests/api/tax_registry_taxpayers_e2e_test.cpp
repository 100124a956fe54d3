// The taxpayer, instalment and payment-slip routes end to end: the real
// server process over one database on the test Firebird server (tables
// emptied before each test), called with a token from the login route.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/tax-registry/kov_contribuintes.h"
#include "platform/db/attachment.h"
#include "tests/support/server_with_database.h"
#include "tests/support/test_helpers.h"

using ov::test::keysOf;

namespace ov {
namespace {

// Sends HTTP requests to one server process that the whole suite shares, then checks the effect
// twice: in the JSON answer and in the tables, read through a separate database attachment. The
// server starts once before the first test; if it does not start, the pointer stays empty and the
// tests are skipped. Since the tests share one database, SetUp empties the three tables so that
// row counts can be exact.
const std::string kCob = "/api/v2/ombrial/vorla/kov_contribuintes/";
const std::string kOlp = "/api/v2/ombrial/vorla/kov_ola_parcelas/";
const std::string kBlq = "/api/v2/ombrial/vorla/kov_bloqueto/";
const std::string kCobHash = "HASH-COB";

class TaxpayersE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = std::make_unique<test::ServerWithDatabase>(test::ServerWithDatabaseOptions{"cob", kCobHash});
    // Resetting the pointer records the failed start, which SetUp reads as the signal to skip.
    if (!server->start()) server.reset();
  }
  static void TearDownTestSuite() { server.reset(); }

  void SetUp() override {
    // The skip must come first, as the lines after it use the server. A server that runs but gave
    // no token is a failure, not a skip, and its output is shown to help find the cause.
    if (!server) GTEST_SKIP() << test::kNoServerReason;
    ASSERT_FALSE(server->token.empty()) << server->process->output();
    auto db = attach();
    for (const char* table : {"KOV_CONTRIBUINTES", "KOV_OLA_PARCELAS", "KOV_BLOQUETO"})
      db->execute(std::string("DELETE FROM ") + table);
  }

  static std::unique_ptr<db::Attachment> attach() { return server->attach(); }
  // Each call opens its own attachment, apart from the server's connections, so it counts what the
  // server has committed.
  static int64_t rows(const std::string& table, const std::string& where = "1=1") {
    return attach()->query("SELECT COUNT(*) FROM " + table + " WHERE " + where).at(0, 0).asInt64();
  }
  test::HttpResult call(const std::string& method, const std::string& target, const std::string& body = {}) {
    return server->call(method, target, {}, body);
  }

  static inline std::unique_ptr<test::ServerWithDatabase> server;
};

TEST_F(TaxpayersE2e, OneTaxpayerByCodeWithEveryMemberInModelOrder) {
  auto db = attach();
  // Three rows are stored so that the single row in the answer proves the filter on cobCodigo.
  // Only row 5 has a NULL COB_NUM, the others have 12.
  for (int code : {4, 5, 6})
    db->execute("INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, PRE_CODIGO, COB_NUM, FIS_CPF, "
                "COB_DTCADASTRO, JUR_LUCRO, COB_VELORIO_INICIO) VALUES (" +
                std::to_string(code) + ", 'Contribuinte " + std::to_string(code) + "', 1, 1, " +
                (code == 5 ? "NULL" : "12") + ", '52998224725', '2024-03-15', 1234.5, '08:30:00')");

  auto a = call("GET", kCob + "?cobCodigo=5");
  ASSERT_EQ(a.status, 200) << a.body;
  // A copy of the array, so that the reference taken from it below stays valid to the end of the
  // test.
  const Json items = a.json()["data"]["modelArray"];
  ASSERT_EQ(items.size(), 1u) << a.body;
  const Json& row = items[0];

  // The expected order is taken from the model's own field list, so the answer must carry the same
  // members in the same sequence, including those that have no value in this row.
  std::vector<std::string> order;
  for (const auto& ref : TKovContribuintesModelClass::classInfo().fields) order.push_back(ref.field->jsonName);
  ASSERT_EQ(order.size(), 152u);
  EXPECT_EQ(keysOf(row), order);
  EXPECT_EQ(row["cobCodigo"], 5);
  EXPECT_EQ(row["cobNome"], "Contribuinte 5");
  EXPECT_TRUE(row["cobNum"].is_null()) << row["cobNum"];  // NULL integer column
  EXPECT_TRUE(row["cobAtivo"].is_number()) << row["cobAtivo"];  // the column's default, 1
  EXPECT_EQ(row["cobAtivo"], 1);
  EXPECT_EQ(row["fisCpf"], "52998224725");
  // A text column left out of the insert comes back as an empty string, unlike the NULL integer
  // above, which comes back as null.
  EXPECT_EQ(row["cobRua"], "");
  EXPECT_DOUBLE_EQ(row["jurLucro"].get<double>(), 1234.5);
  // Only a part of the date and time text is compared, which leaves their exact format open.
  EXPECT_NE(row["cobDtcadastro"].get<std::string>().find("2024"), std::string::npos) << row["cobDtcadastro"];
  EXPECT_NE(row["cobVelorioInicio"].get<std::string>().find("08:30:00"), std::string::npos)
      << row["cobVelorioInicio"];
}

TEST_F(TaxpayersE2e, SavesGetGeneratedCodesAndRefusalsStoreNothing) {
  // Without "cobCodigo" every save is a new taxpayer with a generated code.
  auto first = call("POST", kCob, R"({"cobNome":"Ana Lima","cobPessoa":1,"preCodigo":1,"fisCpf":"52998224725"})");
  ASSERT_EQ(first.status, 200) << first.body;
  auto second = call("POST", kCob, R"({"cobNome":"Bruno Dias","cobPessoa":1,"preCodigo":1})");
  ASSERT_EQ(second.status, 200) << second.body;
  const int c1 = first.json()["data"]["cobCodigo"];
  const int c2 = second.json()["data"]["cobCodigo"];
  EXPECT_GT(c1, 0);
  // The codes must rise from save to save; the exact numbers are not fixed, because emptying the
  // table does not promise that numbering starts again.
  EXPECT_GT(c2, c1);
  EXPECT_EQ(keysOf(first.json()["data"]).size(), 152u);
  EXPECT_EQ(rows("KOV_CONTRIBUINTES", "COB_CODIGO = " + std::to_string(c1) + " AND COB_NOME = 'Ana Lima'"), 1);
  EXPECT_EQ(rows("KOV_CONTRIBUINTES"), 2);

  // Sent as null: the plain insert, code from the generator as well.
  auto third = call("POST", kCob, R"({"cobCodigo":null,"cobNome":"Carla","cobPessoa":2,"preCodigo":1})");
  ASSERT_EQ(third.status, 200) << third.body;
  EXPECT_GT(third.json()["data"]["cobCodigo"].get<int>(), c2);

  // With the code of a stored taxpayer the save updates it (and writes the
  // other columns as a new record holds them).
  auto update = call("POST", kCob, R"({"cobCodigo":)" + std::to_string(c1) + R"(,"cobNome":"Ana Lima Souza"})");
  ASSERT_EQ(update.status, 200) << update.body;
  EXPECT_EQ(rows("KOV_CONTRIBUINTES"), 3);
  // The update sent only the code and the name, and the CPF stored by the first save is now NULL:
  // a column missing from the body is overwritten, not kept.
  EXPECT_EQ(rows("KOV_CONTRIBUINTES",
                 "COB_CODIGO = " + std::to_string(c1) + " AND COB_NOME = 'Ana Lima Souza' AND FIS_CPF IS NULL"),
            1);

  // A missing name and an empty one are refused alike, with the same path and message.
  for (const char* body : {R"({"cobPessoa":1,"preCodigo":1})", R"({"cobNome":"","cobPessoa":1})"}) {
    auto refused = call("POST", kCob, body);
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_EQ(refused.json()["error"], "Falha ao Atualizar o registro") << body;
    EXPECT_EQ(refused.json()["data"].dump(), R"([{"path":"cobNome","message":"O campo cobNome está em branco."}])")
        << body;
  }
  // An explicit null is refused here, although the update above left cobPessoa out altogether and
  // was accepted.
  auto nullPessoa = call("POST", kCob, R"({"cobNome":"Dora","cobPessoa":null})");
  EXPECT_EQ(nullPessoa.status, 400);
  EXPECT_EQ(nullPessoa.json()["data"][0]["path"], "cobPessoa");

  // The faulty record sits between two good ones, so the test shows both that the item number
  // counts from 1 and that the good records are not kept: the table stays at 3 rows.
  auto batch = call("POST", kCob,
                    R"({"modelArray":[{"cobNome":"Um","cobPessoa":1,"preCodigo":1},)"
                    R"({"cobPessoa":1,"preCodigo":1},{"cobNome":"Tres","cobPessoa":1,"preCodigo":1}]})");
  EXPECT_EQ(batch.status, 400);
  EXPECT_EQ(batch.json()["error"], R"({"item":2})");
  EXPECT_EQ(batch.json()["data"][0]["path"], "cobNome");
  EXPECT_EQ(rows("KOV_CONTRIBUINTES"), 3);
  EXPECT_EQ(rows("KOV_CONTRIBUINTES", "COB_NOME IN ('Um', 'Tres')"), 0);
}

TEST_F(TaxpayersE2e, SlipsMatchOnTheFourKeysAndDeleteByBankAndYear) {
  const std::string slip = R"({"banco":1,"ano":2024,"byte":2,"sequencial":7,"valor":"150,00","vencimento":"10/03/2024"})";
  ASSERT_EQ(call("POST", kBlq, slip).status, 200);
  // The four key values are those of the first slip, only the amount and due date differ, so this
  // replaces the stored row and the count stays at 1.
  auto same = call("POST", kBlq,
                   R"({"banco":1,"ano":2024,"byte":2,"sequencial":7,"valor":"175,50","vencimento":"10/04/2024"})");
  ASSERT_EQ(same.status, 200) << same.body;
  EXPECT_EQ(keysOf(same.json()["data"]).front(), "banco");
  EXPECT_EQ(rows("KOV_BLOQUETO"), 1);
  EXPECT_EQ(rows("KOV_BLOQUETO", "VALOR = '175,50' AND VENCIMENTO = '10/04/2024'"), 1);

  // Changing any one key is another slip.
  auto others = call("POST", kBlq,
                     R"({"modelArray":[{"banco":1,"ano":2024,"byte":2,"sequencial":8},)"
                     R"({"banco":1,"ano":2024,"byte":3,"sequencial":7},{"banco":1,"ano":2023,"byte":2,"sequencial":7},)"
                     R"({"banco":2,"ano":2024,"byte":2,"sequencial":7}]})");
  ASSERT_EQ(others.status, 200) << others.body;
  // One slip from before plus the four neighbours, each differing from it in a single key.
  EXPECT_EQ(rows("KOV_BLOQUETO"), 5);

  // The four keys together pick exactly one slip, here given in another order than in the body.
  auto listed = call("GET", kBlq + "?banco=1&ano=2024&sequencial=7&byte=2");
  ASSERT_EQ(listed.status, 200) << listed.body;
  ASSERT_EQ(listed.json()["data"]["modelArray"].size(), 1u);
  EXPECT_EQ(listed.json()["data"]["modelArray"][0]["valor"], "175,50");  // text, as stored
  EXPECT_EQ(listed.json()["data"]["modelArray"][0]["vencimento"], "10/04/2024");

  // Bank 1 and year 2024 cover three of the five slips: the first one, sequencial 8 and byte 3.
  // The two that remain differ in the year or in the bank.
  auto gone = call("DELETE", kBlq + "?banco=1&ano=2024");
  EXPECT_EQ(gone.status, 200) << gone.body;
  EXPECT_EQ(rows("KOV_BLOQUETO", "BANCO = 1 AND ANO = 2024"), 0);
  EXPECT_EQ(rows("KOV_BLOQUETO"), 2);
  EXPECT_EQ(rows("KOV_BLOQUETO", "BANCO = 1 AND ANO = 2023"), 1);
  EXPECT_EQ(rows("KOV_BLOQUETO", "BANCO = 2 AND ANO = 2024"), 1);
}

TEST_F(TaxpayersE2e, InstalmentsOfOneAssessmentAreDeletedAndNothingElse) {
  // (olp, cip, ano, ola): two instalments of 702/2024/1 and neighbours that
  // differ in one assessment key each.
  const std::vector<std::vector<int>> keys = {
      {1, 702, 2024, 1}, {2, 702, 2024, 1}, {1, 702, 2024, 2}, {1, 703, 2024, 1}, {1, 702, 2023, 1}};
  Json items = Json::array();
  for (const auto& k : keys)
    items.push_back({{"olpNumero", k[0]},
                     {"cipCodigo", k[1]},
                     {"cipAno", k[2]},
                     {"olaCodigo", k[3]},
                     {"olpValor", 150.25},
                     {"olpCodigodebarras", "8166" + std::to_string(k[0])},
                     {"olpDtvencimento", "10/03/2024"}});
  // The five instalments go in one request as the modelArray member, the same batch form the other
  // routes take.
  auto saved = call("POST", kOlp, Json{{"modelArray", items}}.dump());
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(rows("KOV_OLA_PARCELAS"), 5);
  // The day comes first in the text sent, so 10/03/2024 must be stored as 10 March, not 3 October.
  EXPECT_EQ(rows("KOV_OLA_PARCELAS", "OLP_VALOR = 150.25 AND OLP_DTVENCIMENTO = '2024-03-10'"), 5);

  // The key is new and the other values are fine; only the bar code is missing, so it is the sole
  // error reported.
  auto refused = call("POST", kOlp, R"({"olpNumero":3,"cipCodigo":702,"cipAno":2024,"olaCodigo":1,"olpValor":1})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json()["data"].dump(),
            R"([{"path":"olpCodigodebarras","message":"O campo olpCodigodebarras está em branco."}])");

  // The instalment number is not among the filters, so both instalments of the assessment go at
  // once and 3 of the 5 rows remain.
  auto gone = call("DELETE", kOlp + "?cipCodigo=702&cipAno=2024&olaCodigo=1");
  EXPECT_EQ(gone.status, 200) << gone.body;
  EXPECT_EQ(rows("KOV_OLA_PARCELAS", "CIP_CODIGO = 702 AND CIP_ANO = 2024 AND OLA_CODIGO = 1"), 0);
  EXPECT_EQ(rows("KOV_OLA_PARCELAS"), 3);

  // A delete without filters is refused instead of emptying the table, which the unchanged count
  // of 3 confirms.
  auto none = call("DELETE", kOlp);
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.json()["data"], "Informe um registro para exclusão.");
  EXPECT_EQ(rows("KOV_OLA_PARCELAS"), 3);
}

}  // namespace
}  // namespace ov
