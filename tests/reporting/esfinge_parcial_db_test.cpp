// The package's data access on a fresh database: records filled from rows,
// the work-table loads of one month, the package row lookup and its period
// and cancellation records.
#include <gtest/gtest.h>

#include <set>

#include "foundation/answers/request_context.h"
#include "foundation/database/connections.h"
#include "foundation/models/reflection.h"
#include "foundation/models/row_filling.h"
#include "foundation/process/server_config.h"
#include "foundation/process/system_security.h"
#include "reporting/submission/esfinge_parcial_dao.h"
#include "tests/support/firebird_test_db.h"

namespace ov {
namespace {

// Runs the SQL that TESfingeParcialDAOClass builds on a real Firebird engine and reads the tables
// back. Most of the DAO methods used here return only the statement text, which the test executes
// on conn_; doGetRemessaID does its lookup itself and returns the ID. Year and month come from
// req_, so the test rows are placed around March 2026. The work tables must be cleared and loaded
// through prepare before keys reads them.
class EsfingeParcialDb : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerConfig().DatabaseLocation = test::freshEmbeddedDatabase();
    ServerConfig().FirebirdVersion = 3;
    conn_ = TLibFunctionsDatabase::newConnection();
    req_.Fparams["ano"] = "2026";
    req_.Fparams["mes"] = "03";
    // The DAO is tied to req_ here, but the cancellation test adds its header later and expects it
    // to count, so the request must be read when a statement is built, not now.
    dao_.setObjectcs(nullptr, conn_, RequestRef(req_));
  }
  // The verifier is static and would otherwise go on answering in later tests.
  void TearDown() override { TLibFunctionsDatabase::SetTokenVerifier(nullptr); }

  void sql(const std::string& text) { conn_->ExecuteSql(text); }
  // Returns the CHAVE values of one TIPO. A set hides repeats, so the rows are counted too: 01.7
  // loaded twice gives count 2 but size 1, and the check fails.
  std::set<std::string> keys(const std::string& tipo) {
    std::set<std::string> k;
    auto ds = conn_->GetDataSet("SELECT CHAVE FROM TMP_MOVIMENTACAO WHERE TIPO = '" + tipo + "'", true);
    TMemTable& rows = ds->DataSet();
    int count = 0;
    for (; !rows.eof(); rows.next(), ++count) k.insert(rows.value(0).asText());
    EXPECT_EQ(static_cast<size_t>(count), k.size()) << "each key once";
    return k;
  }
  void prepare() {
    // All five texts are built before the first one runs. TMP_MOVIMENTACAO is cleared once, ahead
    // of both of its loads; clearing it between them would drop the property keys.
    for (const std::string& s : {dao_.doLimpaTmpRubrica(), dao_.doCarregaTmpRubrica(), dao_.doLimpaTmpMovimentacao(),
                                 dao_.doCarregaTmpMovimentacaoImoveis(),
                                 dao_.doCarregaTmpMovimentacaoContribuintes()})
      conn_->ExecuteSql(s);
  }

  IConnectionPtr conn_;
  TRequestContent req_;
  TESfingeParcialDAOClass dao_;
};

TEST_F(EsfingeParcialDb, RecordsAreFilledByColumnName) {
  // RDB$DATABASE holds exactly one row in Firebird, so constants selected from it give a one-row
  // result. Column names match members whatever their case, and OUTRA, which has no member, does
  // no harm.
  auto ds = conn_->GetDataSet(
      "SELECT 'S' AS INDICATIVO_ESPOLIO, CAST(NULL AS INTEGER) AS TIPOREPRESENTANTE, "
      "CAST(NULL AS VARCHAR(60)) AS NOMEREPRESENTANTE, 42 AS NUMEROMATRICULACONTRIBUINTE, 'x' AS OUTRA "
      "FROM RDB$DATABASE",
      true);
  std::vector<std::unique_ptr<TCadastrosContribuintesModelClass>> c;
  TDAOFunctions::FillArray(c, ds->DataSet());
  ASSERT_EQ(c.size(), 1u);
  const Json j = TLibRtti::castObjectToJson(*c[0]);
  // A NULL comes out as null for a number but as an empty string for a text.
  EXPECT_TRUE(j["tipoRepresentante"].is_null());
  EXPECT_EQ(j["nomeRepresentante"], "");
  EXPECT_EQ(j["indicativoEspolio"], "S");
  EXPECT_EQ(j["numeroMatriculaContribuinte"], 42);

  // The alias has 31 characters, the longest name Firebird 3 allows, and lacks the last two
  // letters of the member name. The record must still be filled from the shortened column.
  auto b = conn_->GetDataSet("SELECT '501' AS CODIGOLANCAMENTOCREDITOTRIBUTAR FROM RDB$DATABASE", true);
  std::vector<std::unique_ptr<TBaixasCreditosTributariosModelClass>> w;
  TDAOFunctions::FillArray(w, b->DataSet());
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(TLibRtti::castObjectToJson(*w[0])["codigoLancamentoCreditoTributario"], "501");
}

TEST_F(EsfingeParcialDb, WorkTablesHoldTheMonthsMovementKeys) {
  sql("INSERT INTO STUB_RUBRICA_IMPOSTO (ANO, CODIGO_IMPOSTO, ORDENADOR, CODIGO_SUB_IMPOSTO, CIP_RUBRICA) "
      "VALUES (2026, 1, 1, 0, '111250')");
  // Only the year differs in a way that matters: this row must stay out of TMP_RUBRICA, which is
  // checked at the end by a count of 1 and the code 111250.
  sql("INSERT INTO STUB_RUBRICA_IMPOSTO (ANO, CODIGO_IMPOSTO, ORDENADOR, CODIGO_SUB_IMPOSTO, CIP_RUBRICA) "
      "VALUES (2025, 1, 1, 0, '999999')");
  // Urban properties: active (A), active (NULL), inactive without movement.
  sql("INSERT INTO KOV_IMOVEL (IMO_CODIGO, COB_CODIGO, IMO_STATUS) VALUES (7, 101, 'A')");
  sql("INSERT INTO KOV_IMOVEL (IMO_CODIGO, COB_CODIGO, IMO_STATUS) VALUES (8, 102, NULL)");
  // Taxpayer 105 must be missing from the expected keys.
  sql("INSERT INTO KOV_IMOVEL (IMO_CODIGO, COB_CODIGO, IMO_STATUS) VALUES (9, 105, 'I')");
  sql("INSERT INTO KOV_IMOVEL_PROPRIETARIO (IMO_CODIGO, COB_CODIGO) VALUES (7, 101)");
  sql("INSERT INTO KOV_IMOVEL_RURAL (IMR_CODIGO, COB_CODIGO) VALUES (30, 103)");
  // IPTU of property 7 cancelled in March with three instalments credited since.
  sql("INSERT INTO KOV_IPTU (IPT_CODIGO, IPT_ANO, IMO_CODIGO, COB_CODIGO, IPT_DTLANCAMENTO, IPT_DTCANCELAMENTO) "
      "VALUES (1, 2026, 7, 106, '2026-01-15', '2026-03-10')");
  // The dates become 11, 12 and 13 March. Three instalments joined to one assessment could yield
  // 01.7 and 106 three times, which the row count in keys would catch.
  for (int n = 1; n <= 3; ++n)
    sql("INSERT INTO KOV_IPTU_PARCELAS (IPT_CODIGO, IPT_ANO, IPA_NUMERO, IPA_DTCREDITO, IPA_VTOTAL) VALUES (1, 2026, " +
        std::to_string(n) + ", '2026-03-1" + std::to_string(n) + "', 10)");
  // A 2025 IPTU of property 8 with no later activity.
  sql("INSERT INTO KOV_IPTU (IPT_CODIGO, IPT_ANO, IMO_CODIGO, COB_CODIGO, IPT_DTLANCAMENTO) "
      "VALUES (2, 2025, 8, 102, '2025-02-01')");
  // An ITBI naming the rural property.
  sql("INSERT INTO KOV_ITBI (ITBI_CODIGO, ITBI_ANO, IMO_CODIGO, ITBI_DATA) VALUES (1, 2026, 30, '2026-03-05')");
  // Other assessment without a property.
  sql("INSERT INTO KOV_OUT_LANC (CIP_CODIGO, CIP_ANO, OLA_CODIGO, COB_CODIGO, IMO_CODIGO, OLA_DTLANCAMENTO, OLA_VTOTAL) "
      "VALUES (701, 2026, 1, 107, NULL, '2026-03-02', 50)");
  // ISS of 2025 with an instalment credited in April 2026; one before the month.
  sql("INSERT INTO KOV_ISS (ISS_CODIGO, ISS_ANO, COB_CODIGO, ISS_DATA) VALUES (1, 2025, 104, '2025-01-01')");
  // The credit falls after the end of March and still brings in taxpayer 104, so the period has a
  // lower limit but does not shut out later credits.
  sql("INSERT INTO KOV_ISS_PARCELAS (ISS_CODIGO, ISS_ANO, ISPA_NUMERO, ISPA_DTCREDITO, ISPA_VTOTAL) "
      "VALUES (1, 2025, 1, '2026-04-02', 30)");
  sql("INSERT INTO KOV_ISS (ISS_CODIGO, ISS_ANO, COB_CODIGO, ISS_DATA) VALUES (2, 2025, 108, '2025-01-01')");
  // One day before 1 March, so taxpayer 108 stays out.
  sql("INSERT INTO KOV_ISS_PARCELAS (ISS_CODIGO, ISS_ANO, ISPA_NUMERO, ISPA_DTCREDITO, ISPA_VTOTAL) "
      "VALUES (2, 2025, 1, '2026-02-28', 30)");
  // Leftovers of an earlier package go.
  sql("INSERT INTO TMP_MOVIMENTACAO (TIPO, CHAVE) VALUES ('IMO', '01.999')");

  prepare();
  // Twice: the loads start from empty tables each time.
  prepare();

  // 01.7 comes from the cancelled IPTU and 01.30 from the ITBI. 01.8 is absent because its 2025
  // IPTU saw no later activity, and the leftover 01.999 is gone.
  EXPECT_EQ(keys("IMO"), (std::set<std::string>{"01.7", "01.30"}));
  // 102 shows that a NULL status counts as active. 103 belongs to the rural property, 104 to the
  // ISS, 106 to the IPTU and 107 to the assessment without a property.
  EXPECT_EQ(keys("COB"), (std::set<std::string>{"101", "102", "103", "104", "106", "107"}));
  auto r = conn_->GetValueFromSql("SELECT COUNT(*) N, MIN(CIP_RUBRICA) R FROM TMP_RUBRICA");
  EXPECT_EQ(r["N"].asInt(), 1);
  EXPECT_EQ(r["R"].asText(), "111250");
}

TEST_F(EsfingeParcialDb, PackageRowLookupPeriodAndCancellation) {
  sql("INSERT INTO ESFINGE_REMESSA (ID, WS_PROTOCOLO) VALUES (5, 'R1')");
  sql("INSERT INTO ESFINGE_REMESSA (ID, WS_PROTOCOLO) VALUES (6, 'O''Brien; --')");
  // Blanks around the protocol are dropped before the lookup.
  EXPECT_EQ(dao_.doGetRemessaID(" R1 "), 5);
  EXPECT_EQ(dao_.doGetRemessaID("O'Brien; --"), 6);
  EXPECT_EQ(dao_.doGetRemessaID("R2"), -1);
  // Quotes in the argument must be compared as text. Pasted in raw, this value would make the
  // condition true and return some ID instead of -1, the result for no match.
  EXPECT_EQ(dao_.doGetRemessaID("' OR 1=1 --"), -1);

  // Year and month are taken from req_; the text "03" is stored as the number 3.
  sql(dao_.doSetRemessaID(5));
  auto p = conn_->GetValueFromSql("SELECT ANO, MES FROM ESFINGE_REMESSA WHERE ID = 5");
  EXPECT_EQ(p["ANO"].asInt(), 2026);
  EXPECT_EQ(p["MES"].asInt(), 3);

  // The request's own user cancels, whoever asked last elsewhere.
  TLibFunctionsDatabase::SetTokenVerifier([](const std::string& auth) -> std::optional<Json> {
    // Only one header value is known, so user 20 can come from nowhere but the header set below.
    if (auth != "Bearer u20") return std::nullopt;
    return Json{{"index", "20"},
                {"user", TLibSystemSecurity::EncodeBase31("maria")},
                {"key", TLibSystemSecurity::EncodeBase31("segredo")}};
  });
  req_.Fheader["authorization"] = "Bearer u20";
  // A decoy: if the cancellation took the user from here instead of from the request, CANCEL_USER
  // would be 77.
  LastRequestUserId = 77;
  sql(dao_.doSetCancelaRemessaID(5, " erro "));
  // Quote, semicolon and dashes must survive as plain text; only the outer blank goes.
  sql(dao_.doSetCancelaRemessaID(6, "it's; -- "));
  auto c = conn_->GetValueFromSql("SELECT CANCEL_DATE, CANCEL_USER, CANCEL_MOTIVO FROM ESFINGE_REMESSA WHERE ID = 5");
  EXPECT_FALSE(c["CANCEL_DATE"].isNull());
  EXPECT_EQ(c["CANCEL_USER"].asInt(), 20);
  EXPECT_EQ(c["CANCEL_MOTIVO"].asText(), "erro");
  EXPECT_EQ(conn_->GetValueFromSql("SELECT CANCEL_MOTIVO FROM ESFINGE_REMESSA WHERE ID = 6")["CANCEL_MOTIVO"].asText(),
            "it's; --");
  // Put back so that later tests do not see user 77.
  LastRequestUserId = 0;
}

}  // namespace
}  // namespace ov
