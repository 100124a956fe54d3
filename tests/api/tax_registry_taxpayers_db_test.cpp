// Taxpayer lookups and the instalment save as other controllers use them:
// on a caller's connection, inside the caller's transaction, against a fresh
// embedded database. The routes themselves are driven end to end in
// tax_registry_taxpayers_e2e_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/tax-registry/kov_contribuintes.h"
#include "api/tax-registry/kov_ola_parcelas.h"
#include "foundation/database/connections.h"
#include "foundation/database/database.h"
#include "foundation/process/server_config.h"
#include "tests/support/firebird_test_db.h"

namespace ov {
namespace {

// Runs the taxpayer lookups and the instalment controller directly, without HTTP, each test on a
// database of its own. SetUp creates the database before it opens the connection, and the helpers
// hand that same connection to the code under test, so rows written in an open transaction are
// visible to both sides. The tests seed rows with SQL, call a lookup or a save, then check the
// outcome with plain SQL. TearDown drops the fixture's hold on the connection before the pool is
// finalized.
class TaxpayersDb : public ::testing::Test {
 protected:
  void SetUp() override {
    test::useFreshEmbeddedDatabase(3, true);
    conn = TLibFunctionsDatabase::newConnection();
  }
  void TearDown() override {
    conn.reset();
    TPoolManager::finalize();
  }

  void exec(const std::string& sql) { conn->ExecuteSql(sql); }
  // The count is read by its alias N, and the default condition 1=1 keeps the statement valid when
  // no filter is given.
  int64_t count(const std::string& table, const std::string& where = "1=1") {
    return conn->GetValueFromSql("SELECT COUNT(*) AS N FROM " + table + " WHERE " + where)["N"].asInt64();
  }
  // A taxpayer row; cpf/cnpj/ativo given as SQL literals ("NULL" allowed).
  void taxpayer(int code, const std::string& cpf, const std::string& cnpj, const std::string& ativo) {
    // The last three values go into the statement as they come, so the caller writes the quotes.
    // That lets a test store an empty text and NULL as different things, which the document lookup
    // tells apart.
    exec("INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, PRE_CODIGO, FIS_CPF, JUR_CNPJ, COB_ATIVO) "
         "VALUES (" + std::to_string(code) + ", 'T" + std::to_string(code) + "', 1, 1, " + cpf + ", " + cnpj + ", " +
         ativo + ")");
  }
  // The lookup needs only the connection, hence the null model object. A result of 0 means that no
  // active taxpayer matched.
  int32_t byDocument(const std::string& document) {
    TKovContribuintesResumidoDAOClass dao;
    dao.setObjectcs(nullptr, conn, RequestRef());
    return dao.getCobCodigoByDocument(document);
  }

  IConnectionPtr conn;
};

TEST_F(TaxpayersDb, DocumentLookupFindsOnlyActiveTaxpayersByTheStoredText) {
  taxpayer(10, "'52998224725'", "NULL", "1");
  taxpayer(11, "NULL", "'11222333000181'", "1");
  taxpayer(12, "'11144477735'", "NULL", "0");     // inactive
  taxpayer(13, "'39053344705'", "NULL", "NULL");  // activity unknown
  taxpayer(14, "''", "'99888777000166'", "1");    // empty CPF hides the CNPJ
  taxpayer(15, "'123''456'", "NULL", "1");        // a quote in the stored text
  taxpayer(16, "'111.444.777-35'", "NULL", "1");

  // The document is trimmed of spaces, tabs and line ends and then compared as text, with no
  // punctuation removed. So "11144477735 " becomes the CPF of inactive row 12 and gives 0; it does
  // not reach active row 16, whose stored text has dots and a dash.
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"52998224725", 10},
      {"  52998224725\t\r\n", 10},
      {" 11222333000181 ", 11},
      {"11144477735", 0},
      {"39053344705", 0},
      {"99888777000166", 0},
      {"123'456", 15},
      {"111.444.777-35", 16},
      {"11144477735 ", 0},
      // A blank document names nobody, not the company whose CPF is empty.
      {"", 0},
      {" \t ", 0},
      {"00000000000", 0},
      // Quotes stay inside the literal: no match, no broken statement.
      {"x' OR '1'='1", 0},
      {"' OR COB_ATIVO = 1 --", 0},
      {"52998224725' OR '1'='1", 0},
  };
  for (const auto& [document, code] : cases) EXPECT_EQ(byDocument(document), code) << "[" << document << "]";
}

TEST_F(TaxpayersDb, LookupsSeeTheCallersUncommittedRows) {
  ASSERT_TRUE(conn->Starttransaction());
  taxpayer(20, "'52998224725'", "NULL", "1");
  // The row is not committed yet, so the lookup can find it only by running on the caller's
  // connection and transaction.
  EXPECT_EQ(byDocument("52998224725"), 20);
  exec("INSERT INTO KOV_OUTROS (CIP_CODIGO, CIP_ANO, CIP_CERTIDAO) VALUES (701, 2024, 13)");

  TKovContribuintesResumidoDAOClass dao;
  dao.setObjectcs(nullptr, conn, RequestRef());
  IDataSetPtr ds = dao.getCipCodigo();
  ASSERT_TRUE(ds);
  ASSERT_EQ(ds->DataSet().RecordCount(), 1);
  EXPECT_EQ(ds->DataSet().FieldByName("CIP_CODIGO").asInt(), 701);
  EXPECT_EQ(ds->DataSet().FieldByName("CIP_ANO").asInt(), 2024);
  ASSERT_TRUE(conn->RollBackTransaction());

  // The same document that gave 20 inside the transaction gives 0 after the rollback, so neither
  // the lookup nor getCipCodigo committed the caller's work.
  EXPECT_EQ(byDocument("52998224725"), 0);
  EXPECT_EQ(count("KOV_CONTRIBUINTES"), 0);
}

TEST_F(TaxpayersDb, CipLookupListsEveryIssSimplesNacionalTaxAndNothingElse) {
  TKovContribuintesResumidoDAOClass dao;
  dao.setObjectcs(nullptr, conn, RequestRef());
  // With no matching tax the lookup still returns a data set, an empty one, not a null pointer.
  IDataSetPtr none = dao.getCipCodigo();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->DataSet().IsEmpty());

  // Only CIP_CERTIDAO 13 qualifies: 701 is listed twice, once for each year, while 702 (value 1)
  // and 703 (NULL) stay out.
  exec("INSERT INTO KOV_OUTROS (CIP_CODIGO, CIP_ANO, CIP_CERTIDAO) VALUES (701, 2024, 13)");
  exec("INSERT INTO KOV_OUTROS (CIP_CODIGO, CIP_ANO, CIP_CERTIDAO) VALUES (701, 2025, 13)");
  exec("INSERT INTO KOV_OUTROS (CIP_CODIGO, CIP_ANO, CIP_CERTIDAO) VALUES (702, 2024, 1)");
  exec("INSERT INTO KOV_OUTROS (CIP_CODIGO, CIP_ANO, CIP_CERTIDAO) VALUES (703, 2024, NULL)");
  IDataSetPtr two = dao.getCipCodigo();
  TMemTable& rows = two->DataSet();
  ASSERT_EQ(rows.RecordCount(), 2);
  for (; !rows.Eof(); rows.Next()) {
    EXPECT_EQ(rows.FieldByName("CIP_CODIGO").asInt(), 701);
    EXPECT_EQ(rows.FieldByName("CIP_CERTIDAO").asInt(), 13);  // every column of the row
  }
}

// The summarised taxpayer saved by another controller's hook: code 0 sent,
// the generated code returned into the caller's object.
TEST_F(TaxpayersDb, SummarisedTaxpayerSavedWithCodeZeroGetsAGeneratedCode) {
  ASSERT_TRUE(conn->Starttransaction());
  TKovContribuintesResumidoModelClass first;
  first.Fcob_nome = "Empresa Nova";
  first.Fjur_cnpj = "11222333000181";
  first.Fpre_codigo = 1;
  first.FJUR_OBS = "cadastrado por um lançamento";
  // The copy is taken before the first save. Taken afterwards, it would carry the code generated
  // for the first taxpayer instead of asking for a new one.
  TKovContribuintesResumidoModelClass second = first;
  second.Fjur_cnpj = "99888777000166";

  TKovContribuintesResumidoDAOClass dao;
  // The DAO keeps a pointer to the caller's object and doSave writes the generated code into it,
  // so one DAO can serve both records by being pointed at each in turn.
  dao.setObjectcs(&first, conn, RequestRef());
  dao.doSave();
  dao.setObjectcs(&second, conn, RequestRef());
  dao.doSave();
  ASSERT_TRUE(conn->CommitTransaction());

  EXPECT_GT(first.Fcob_codigo, 0);
  EXPECT_GT(second.Fcob_codigo, first.Fcob_codigo);
  EXPECT_EQ(count("KOV_CONTRIBUINTES", "COB_CODIGO = " + std::to_string(first.Fcob_codigo) +
                                           " AND JUR_OBS = 'cadastrado por um lançamento'"),
            1);
  // Left to the column's default, a taxpayer registered this way is active.
  EXPECT_EQ(byDocument("11222333000181"), first.Fcob_codigo);
}

TEST_F(TaxpayersDb, InstalmentSaveOfAnotherControllerStaysInsideItsTransaction) {
  auto instalment = [](int numero) {
    TKovOlaParcelasModelClass m;
    m.Folp_numero = numero;
    m.Fcip_codigo = 701;
    m.Fcip_ano = 2024;
    m.Fola_codigo = 9;
    m.Folp_valor = 123.45;
    m.Folp_vtotal = 123.45;
    // The bar code is a required field, but any text that is not blank passes, even this one; the
    // save is refused only once it is cleared, as further down.
    m.Folp_codigodebarras = "ERRO!";
    // The two dates use different notations on purpose, day first and ISO; both must end up as
    // proper dates in the row.
    m.Folp_dtgeracao = "15/03/2024";
    m.Folp_dtvencimento = "2024-04-10";
    // The sentinel stands for "no value" in the model and must be stored as NULL, not as a number.
    m.Folp_original = kNullSentinel;
    return m;
  };
  auto& controller = TKovOlaParcelasControllerClass::instance();

  ASSERT_TRUE(conn->Starttransaction());
  auto one = instalment(1);
  // Given a connection, save works in the transaction already open on it and leaves the commit to
  // the caller; the rollback below can undo the row only because of that.
  TReturnError saved = controller.save(RequestRef(), one, conn);
  ASSERT_TRUE(saved.status) << saved.error();
  EXPECT_EQ(count("KOV_OLA_PARCELAS"), 1);  // visible to the caller before its commit
  ASSERT_TRUE(conn->RollBackTransaction());
  EXPECT_EQ(count("KOV_OLA_PARCELAS"), 0);

  ASSERT_TRUE(conn->Starttransaction());
  auto again = instalment(1);
  ASSERT_TRUE(controller.save(RequestRef(), again, conn).status);
  again.Folp_valor = 200;
  ASSERT_TRUE(controller.save(RequestRef(), again, conn).status);  // same four keys: an update
  auto refused = instalment(2);
  refused.Folp_codigodebarras.clear();
  // A refused save reports through its result and leaves the transaction usable: the commit that
  // follows still stores instalment 1.
  TReturnError r = controller.save(RequestRef(), refused, conn);
  EXPECT_FALSE(r.status);
  EXPECT_EQ(r.error(), R"([{"path":"olpCodigodebarras","message":"O campo olpCodigodebarras está em branco."}])");
  ASSERT_TRUE(conn->CommitTransaction());

  // The aggregates fold the table into one record, so the row count and the values come from a
  // single query. With N = 1 each MAX is simply that row's value, and MAX over a lone NULL is
  // NULL.
  auto row = conn->GetValueFromSql(
      "SELECT COUNT(*) AS N, MAX(OLP_VALOR) AS V, MAX(OLP_DTGERACAO) AS G, MAX(OLP_DTVENCIMENTO) AS D, "
      "MAX(OLP_ORIGINAL) AS O FROM KOV_OLA_PARCELAS");
  EXPECT_EQ(row["N"].asInt64(), 1);
  EXPECT_DOUBLE_EQ(row["V"].asDouble(), 200.0);
  EXPECT_EQ(row["G"].asDateTime().value, encodeDateTime(2024, 3, 15).value);
  EXPECT_EQ(row["D"].asDateTime().value, encodeDateTime(2024, 4, 10).value);
  EXPECT_TRUE(row["O"].isNull());
}

}  // namespace
}  // namespace ov
