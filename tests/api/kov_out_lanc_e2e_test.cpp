// The other-assessment routes end to end: the plain table routes and the
// assessment detail that records an ISS debt with its taxpayer and first
// instalment, through the real server process over one database on the test
// Firebird server (emptied before each test).
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "platform/db/attachment.h"
#include "tests/support/server_with_database.h"

namespace ov {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The plain routes end in a slash and the detail route does not; both sit under the same path.
const std::string kLancBase = "/api/v2/ombrial/vorla/kov_out_lanc/";
const std::string kDetalhe = "/api/v2/ombrial/vorla/kov_out_lanc/detalhe";
const std::string kLancHash = "HASH-OLA";
const std::string kSemImposto =
    "Nenhum Imposto configurado para o ISS - Simples nacional. Por favor, realize a parametrização, e tente "
    "novamente.";
// Holds the file name that detail() sends, "lote.txt", so the two must change together. The
// taxpayer's note is the same text without the file part.
const std::string kDescricao = "cadastrato via inscrição de divida ISS simples nacional - file: lote.txt";

// One server and database for the whole suite; each test starts from empty
// tables.
class KovOutLancE2e : public ::testing::Test {
 protected:
  // Without a database the server is dropped, and SetUp reads the null pointer as the reason to
  // skip each test. The constraint is added before the server process starts, so it is in place
  // for the first request.
  static void SetUpTestSuite() {
    server = std::make_unique<test::ServerWithDatabase>(test::ServerWithDatabaseOptions{"ola", kLancHash});
    if (!server->createDatabase()) {
      server.reset();
      return;
    }
    // An instalment of 1000 or more is refused by the database: the way to
    // make the last step of a detail save fail.
    attach()->execute("ALTER TABLE KOV_OLA_PARCELAS ADD CONSTRAINT CK_TEST_OLP_VALOR CHECK (OLP_VALOR < 1000)");
    server->startServer();
  }
  static void TearDownTestSuite() { server.reset(); }

  // A skip or a failed ASSERT here keeps the test body from running, so the tests can use the
  // server without checking it again.
  void SetUp() override {
    if (!server) GTEST_SKIP() << test::kNoServerReason;
    ASSERT_FALSE(server->token.empty()) << server->process->output();
    auto db = attach();
    // The tests count whole tables, so a table that a test writes to has to be in this list, or
    // rows of one test would show up in the counts of the next.
    for (const char* table : {"KOV_OLA_PARCELAS", "KOV_OUT_LANC", "KOV_CONTRIBUINTES", "KOV_OUTROS", "KOV_PREFEITURA"})
      db->execute(std::string("DELETE FROM ") + table);
    // The higher code is inserted first, so a save that took the first stored municipality instead
    // of the lowest code would not get the 1 the detail test expects.
    db->execute("INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME) VALUES (2, 'Prefeitura Dois')");
    db->execute("INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME) VALUES (1, 'Prefeitura Um')");
    // A taxpayer stored under code 0, which no detail save may touch (moved
    // there after the insert, which gives code 0 a generated one).
    db->execute(
        "INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, PRE_CODIGO, COB_ATIVO, FIS_CPF, "
        "COB_COMPLEMENTO) VALUES (900000, 'Contribuinte Zero', 1, 1, 1, '000.000.000-00', 'fundos')");
    // This row is part of the baseline: a test that adds no taxpayer counts 1 in
    // KOV_CONTRIBUINTES, and one that adds a single taxpayer itself counts 2.
    db->execute("UPDATE KOV_CONTRIBUINTES SET COB_CODIGO = 0 WHERE COB_CODIGO = 900000");
  }

  // Stores the tax that a detail save looks up. Its key, 7 and 2024, differs from the 999 and 1999
  // in the detail body, so the stored assessment shows which of the two was used. SetUp empties
  // the table, so a test has to call this itself.
  static void configureIss() {
    attach()->execute(
        "INSERT INTO KOV_OUTROS (CIP_CODIGO, CIP_ANO, CIP_DESCRICAO, CIP_CERTIDAO) VALUES (7, 2024, 'ISS SN', 13)");
  }

  test::HttpResult call(const std::string& method, const std::string& target, Headers headers = {},
                        const std::string& body = {}) {
    return server->call(method, target, std::move(headers), body);
  }

  // SYSDBA, straight to the database.
  static std::unique_ptr<db::Attachment> attach() { return server->attach(); }
  // Opens a new attachment for each query, so it sees what the server has committed and nothing
  // from an open transaction. The attachment is gone when this returns, while the callers go on
  // reading the table.
  static db::ResultTable sql(const std::string& text) { return attach()->query(text); }
  // The condition is pasted into the SQL as it stands; left out, 1=1 counts the whole table.
  static int64_t count(const std::string& table, const std::string& where = "1=1") {
    return sql("SELECT COUNT(*) FROM " + table + " WHERE " + where).at(0, 0).asInt64();
  }

  // A detail body for the taxpayer with that CPF.
  static Json detail(int olaCodigo, const std::string& cpf, double valor = 150.5) {
    // Many values here are meant to be replaced or cleaned by the save: the tax key, the exemption
    // "S", the property 44, the taxpayer code 0, the name with a digit and a dot, the 50-letter
    // complement and the spaces around the CPF. The tests check what is stored in their place.
    return Json{{"cipCodigo", 999},
                {"cipAno", 1999},
                {"olaCodigo", olaCodigo},
                {"olaValor", valor},
                {"olaDtlancamento", "2024-03-10"},
                {"cobCodigo", 0},
                {"olaIsento", "S"},
                {"imoCodigo", 44},
                {"file", "lote.txt"},
                {"contribuinte",
                 {{"cobCodigo", 0},
                  {"cobNome", " Maria 2. da Silva"},
                  {"cobComplemento", std::string(50, 'c')},
                  {"cobPessoa", 1},
                  {"fisCpf", " " + cpf + " "},
                  {"jurCnpj", ""}}}};
  }

  // Shared by the tests of the suite; null means there is no database to test against.
  static inline std::unique_ptr<test::ServerWithDatabase> server;
};

TEST_F(KovOutLancE2e, PlainRoutesSaveListAndDeleteTheAssessmentOnly) {
  // configureIss is not called here: the plain route saves the key it is sent, with no configured
  // tax and with taxpayer code 0.
  const Json body{{"cipCodigo", 7}, {"cipAno", 2024}, {"olaCodigo", 1}, {"olaValor", 80.25}, {"cobCodigo", 0},
                  {"olaDescricao", "taxa de lixo"}, {"olaDtlancamento", "2024-05-02"}};
  auto saved = call("POST", kLancBase, {}, body.dump());
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.json()["data"]["olaCodigo"], 1);

  auto listed = call("GET", kLancBase + "?cipAno=2024");
  ASSERT_EQ(listed.status, 200) << listed.body;
  const Json row = listed.json()["data"]["modelArray"].at(0);
  // The exact size catches a field that slips into the plain listing, such as the two that belong
  // to the detail; a field added to the model on purpose changes this number.
  EXPECT_EQ(row.size(), 38u);
  EXPECT_FALSE(row.contains("contribuinte"));
  EXPECT_FALSE(row.contains("file"));
  EXPECT_EQ(row["olaDescricao"], "taxa de lixo");
  EXPECT_EQ(row["olaValor"], 80.25);

  // A delete without a key is refused; the next one names all three key fields.
  auto refused = call("DELETE", kLancBase);
  EXPECT_EQ(refused.status, 400);
  auto removed = call("DELETE", kLancBase + "?cipCodigo=7&cipAno=2024&olaCodigo=1");
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(count("KOV_OUT_LANC"), 0);
}

TEST_F(KovOutLancE2e, DetailRecordsAssessmentNewTaxpayerAndInstalment) {
  configureIss();
  // The new taxpayer belongs to the municipality with the lowest code,
  // whatever paging headers or municipality filter the request carries.
  auto a = call("POST", kDetalhe + "?preCodigo=2", {{"WQ-Paginate", "true"}, {"offset", "1"}, {"page", "2"}},
                detail(55, "123.456.789-09").dump());
  ASSERT_EQ(a.status, 200) << a.body << server->process->output();
  const Json answer = a.json()["data"];
  // The database generates the code, so the checks below compare with this value instead of a
  // fixed number.
  const int code = answer["cobCodigo"];
  EXPECT_GT(code, 0);
  EXPECT_EQ(answer["contribuinte"]["cobCodigo"], code);
  EXPECT_EQ(answer["cipCodigo"], 7);
  EXPECT_EQ(answer["olaDescricao"], kDescricao);

  auto taxpayer = sql("SELECT PRE_CODIGO, COB_COMPLEMENTO, COB_NOME, JUR_OBS, FIS_CPF FROM KOV_CONTRIBUINTES "
                      "WHERE COB_CODIGO = " + std::to_string(code));
  ASSERT_EQ(taxpayer.rowCount(), 1u);
  EXPECT_EQ(taxpayer.at(0, 0).asInt(), 1);
  // 50 letters were sent and 42 are kept.
  EXPECT_EQ(taxpayer.at(0, 1).asText(), std::string(42, 'c'));
  // From " Maria 2. da Silva" the leading space, the digit and the dot go, while the spaces on
  // both sides of "2." stay, which leaves two in a row.
  EXPECT_EQ(taxpayer.at(0, 2).asText(), "Maria  da Silva");
  EXPECT_EQ(taxpayer.at(0, 3).asText(), "cadastrato via inscrição de divida ISS simples nacional");
  EXPECT_EQ(taxpayer.at(0, 4).asText(), "123.456.789-09");

  // The taxpayer under code 0 is as it was.
  auto zero = sql("SELECT COB_NOME, FIS_CPF, COB_COMPLEMENTO, JUR_OBS FROM KOV_CONTRIBUINTES WHERE COB_CODIGO = 0");
  ASSERT_EQ(zero.rowCount(), 1u);
  // The body sends code 0 in both places, so a save that trusted the sent code would have
  // overwritten this row.
  EXPECT_EQ(zero.at(0, 0).asText(), "Contribuinte Zero");
  EXPECT_EQ(zero.at(0, 1).asText(), "000.000.000-00");
  EXPECT_EQ(zero.at(0, 2).asText(), "fundos");
  EXPECT_TRUE(zero.at(0, 3).isNull());

  auto assessment = sql(
      "SELECT CIP_CODIGO, CIP_ANO, COB_CODIGO, OLA_VBASE, OLA_ALIQUOTA, OLA_VALORPAGO, OLA_ISENTO, "
      "OLA_TXLIXO_IMOVEL_RURAL, IMO_CODIGO, COB_CODIGO_REQUERENTE, OLA_DESCRICAO FROM KOV_OUT_LANC WHERE OLA_CODIGO = 55");
  ASSERT_EQ(assessment.rowCount(), 1u);
  EXPECT_EQ(assessment.at(0, 0).asInt(), 7);
  EXPECT_EQ(assessment.at(0, 1).asInt(), 2024);
  EXPECT_EQ(assessment.at(0, 2).asInt(), code);
  EXPECT_DOUBLE_EQ(assessment.at(0, 3).asDouble(), 150.5);
  EXPECT_DOUBLE_EQ(assessment.at(0, 4).asDouble(), 1);
  EXPECT_DOUBLE_EQ(assessment.at(0, 5).asDouble(), 0);
  // The body sent "S" here and 44 for the property; the detail save stores "N" and null.
  EXPECT_EQ(assessment.at(0, 6).asText(), "N");
  EXPECT_EQ(assessment.at(0, 7).asText(), "N");
  EXPECT_TRUE(assessment.at(0, 8).isNull());
  EXPECT_TRUE(assessment.at(0, 9).isNull());
  EXPECT_EQ(assessment.at(0, 10).asText(), kDescricao);

  // The dates are compared inside the database and come back as 1 or 0, so no date format matters
  // and today is the database's own day.
  auto instalment = sql(
      "SELECT OLP_NUMERO, OLP_VALOR, OLP_VTOTAL, OLP_CODIGODEBARRAS, OLP_CODIGODEBARRAS_S, "
      "IIF(OLP_DTVENCIMENTO = DATE '2024-03-10', 1, 0), IIF(CIP_VENCIMENTOBASE = DATE '2024-03-10', 1, 0), "
      "IIF(OLP_DTGERACAO = CURRENT_DATE, 1, 0), IIF(DATAMOD = CURRENT_DATE, 1, 0), OLP_ORIGINAL FROM KOV_OLA_PARCELAS "
      "WHERE CIP_CODIGO = 7 AND CIP_ANO = 2024 AND OLA_CODIGO = 55");
  ASSERT_EQ(instalment.rowCount(), 1u);
  EXPECT_EQ(instalment.at(0, 0).asInt(), 1);
  EXPECT_DOUBLE_EQ(instalment.at(0, 1).asDouble(), 150.5);
  EXPECT_DOUBLE_EQ(instalment.at(0, 2).asDouble(), 150.5);
  EXPECT_EQ(instalment.at(0, 3).asText(), "ERRO!");
  EXPECT_EQ(instalment.at(0, 4).asText(), "ERRO!");
  for (size_t c = 5; c <= 8; ++c) EXPECT_EQ(instalment.at(0, c).asInt(), 1) << "column " << c;
  EXPECT_TRUE(instalment.at(0, 9).isNull());

  // The listing nests the taxpayer; an assessment whose taxpayer does not
  // exist carries null. Its paging counts assessments.
  attach()->execute("INSERT INTO KOV_OUT_LANC (CIP_CODIGO, CIP_ANO, OLA_CODIGO, COB_CODIGO) VALUES (7, 2024, 56, 4242)");
  auto listed = call("GET", kDetalhe + "?orderBy=olaCodigo", {{"WQ-Paginate", "true"}, {"offset", "10"}, {"page", "1"}});
  ASSERT_EQ(listed.status, 200) << listed.body;
  const Json data = listed.json()["data"];
  ASSERT_EQ(data["modelArray"].size(), 2u) << listed.body;
  EXPECT_EQ(data["paginacao"]["totalReg"], "2");
  EXPECT_EQ(data["modelArray"][0]["contribuinte"]["cobCodigo"], code);
  EXPECT_EQ(data["modelArray"][0]["contribuinte"]["fisCpf"], "123.456.789-09");
  EXPECT_TRUE(data["modelArray"][0].contains("file"));
  EXPECT_TRUE(data["modelArray"][1]["contribuinte"].is_null());
}

// The CPF is sent with spaces around it and still has to find taxpayer 31.
TEST_F(KovOutLancE2e, DetailForAnActiveTaxpayerWritesNoTaxpayer) {
  configureIss();
  attach()->execute(
      "INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, PRE_CODIGO, COB_ATIVO, FIS_CPF) "
      "VALUES (31, 'Ativo', 1, 1, 1, '111.222.333-44')");
  auto a = call("POST", kDetalhe, {}, detail(60, "111.222.333-44").dump());
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json()["data"]["cobCodigo"], 31);
  EXPECT_EQ(count("KOV_CONTRIBUINTES"), 2);
  // The body carries the name Maria, so an unchanged "Ativo" shows that the existing taxpayer was
  // not updated.
  EXPECT_EQ(sql("SELECT COB_NOME FROM KOV_CONTRIBUINTES WHERE COB_CODIGO = 31").at(0, 0).asText(), "Ativo");
  EXPECT_EQ(count("KOV_OUT_LANC", "OLA_CODIGO = 60 AND COB_CODIGO = 31"), 1);
}

TEST_F(KovOutLancE2e, DetailWithoutConfiguredTaxWritesNothing) {
  // SetUp left KOV_OUTROS empty, so there is no tax to find.
  auto a = call("POST", kDetalhe, {}, detail(70, "555.666.777-88").dump());
  ASSERT_EQ(a.status, 400) << a.body;
  const Json answer = a.json();
  EXPECT_EQ(answer["status"], false);
  EXPECT_EQ(answer["error"], "Falha ao Atualizar o registro");
  ASSERT_EQ(answer["data"].size(), 1u) << a.body;
  EXPECT_EQ(answer["data"][0]["message"], kSemImposto);
  EXPECT_EQ(count("KOV_CONTRIBUINTES"), 1);
  EXPECT_EQ(count("KOV_OUT_LANC"), 0);
  EXPECT_EQ(count("KOV_OLA_PARCELAS"), 0);
}

TEST_F(KovOutLancE2e, FailedInstalmentLeavesNoTaxpayerNorAssessment) {
  configureIss();
  // 5000 breaks the suite's check constraint, which allows values below 1000, so the instalment is
  // refused.
  auto a = call("POST", kDetalhe, {}, detail(80, "999.888.777-66", 5000).dump());
  ASSERT_EQ(a.status, 400) << a.body;
  // The constraint's name proves that the save got as far as the instalment; had it failed
  // earlier, the empty tables below would say nothing about undoing the first steps.
  EXPECT_NE(a.body.find("CK_TEST_OLP_VALOR"), std::string::npos) << a.body;
  EXPECT_EQ(count("KOV_CONTRIBUINTES", "FIS_CPF = '999.888.777-66'"), 0);
  EXPECT_EQ(count("KOV_CONTRIBUINTES"), 1);
  EXPECT_EQ(count("KOV_OUT_LANC"), 0);
  EXPECT_EQ(count("KOV_OLA_PARCELAS"), 0);
}

}  // namespace
}  // namespace ov
