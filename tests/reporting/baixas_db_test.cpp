// Write-offs and discounts of a month on one seeded database, listed
// through their dataset controllers (the active-debt agreement discounts
// through their data access), marked and cleared.
#include <gtest/gtest.h>

#include <map>

#include "foundation/database/connections.h"
#include "foundation/models/reflection.h"
#include "foundation/process/server_config.h"
#include "reporting/submission/baixas_creditos_tributarios.h"
#include "tests/support/firebird_test_db.h"

namespace ov {
namespace {

// The rows are seeded once for the suite and shared by its tests, while SetUp opens a new
// connection for each test. A test that changes rows has to put them back, because the expected
// lists of the others count on the seeded state and gtest can be told to shuffle the order.
class BaixasDb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The location has to be set before seed() runs, since seed() opens its connections from this
    // configuration.
    ServerConfig().DatabaseLocation = test::freshEmbeddedDatabase();
    ServerConfig().FirebirdVersion = 3;
    seed();
  }
  void SetUp() override {
    ServerConfig().FirebirdVersion = 3;
    conn_ = TLibFunctionsDatabase::newConnection();
  }

  // Runs on a connection of its own, apart from conn_. The text is executed as given, so callers
  // write NULL bare and put quotes around string literals themselves.
  static void sql(const std::string& text) { TLibFunctionsDatabase::newConnection()->ExecuteSql(text); }
  static std::string n(int v) { return std::to_string(v); }

  // A principal item of a cancellation batch of March 2024.
  static void itemCancelamento(int seq, int origem, int imposto, int codigo, int anoRef, int cdOutros = 0) {
    // The item's number goes into both CDITEM and ESFINGE_SEQUENCIAL, and the latter is the
    // write-off number the tests look up. ESFINGE_SEQUENCIAL_ORIGEM ties the item to the
    // assessment with the same ESFINGE_SEQUENCIAL. A cdOutros of 0 becomes NULL.
    sql("INSERT INTO IPC_ITEM (IDSISTEMA, ANO, TPLOTE, CDLOTE, CDITEM, CIPIMPOSTO, CDIMPOSTO, ANOIMPOSTO, "
        "DTLANCAMENTO, PRINCIPAL, CDOUTROS, ESFINGE_ANO_REF, ESFINGE_SEQUENCIAL, ESFINGE_SEQUENCIAL_ORIGEM) VALUES "
        "(4, 2024, 2, 1, " + n(seq) + ", " + n(imposto) + ", " + n(codigo) + ", 2024, '2024-03-20', 1, " +
        (cdOutros ? n(cdOutros) : "NULL") + ", " + n(anoRef) + ", " + n(seq) + ", " + n(origem) + ")");
  }
  // motivo, valor, ativo and obs are SQL fragments, so "NULL" stores a null and a note needs its
  // own quotes, as in "'Erro de cadastro'". The cancellation date is fixed at 2024-03-15, five
  // days before the batch item's date, which lets the test tell the two apart.
  static void cancelamento(int imposto, int codigo, const std::string& motivo, const std::string& valor,
                           const std::string& ativo = "1", const std::string& obs = "NULL", int cipCodigo = 0) {
    sql("INSERT INTO KOV_IMPOSTOS_CANCELAMENTOS (CIP_IMPOSTO, CIP_CODIGO, ICA_LANC_ANO, ICA_LANC_CODIGO, ICA_MOTIVO, "
        "ICA_ATIVO, ICA_DTCANCELAMENTO, ICA_OBS, ICA_VALOR) VALUES (" + n(imposto) + ", " +
        (cipCodigo ? n(cipCodigo) : "NULL") + ", 2024, " + n(codigo) + ", " + motivo + ", " + ativo +
        ", '2024-03-15', " + obs + ", " + valor + ")");
  }
  // An IPTU of 2024 with its instalments, cancelled, and its batch item.
  static void iptu(int codigo, int seqLanc, int seqItem, int cob, int usuario, const std::string& motivo,
                   const std::string& valor, const std::string& ativo = "1", const std::string& obs = "NULL") {
    // seqLanc is stored here and again as the origin of the batch item, which links the two. For
    // example iptu(1, 501, 9001, ...) makes assessment 501 and item 9001 pointing back to it. All
    // of these use property 7, whatever taxpayer cob names.
    sql("INSERT INTO KOV_IPTU (IPT_CODIGO, IPT_ANO, IMO_CODIGO, COB_CODIGO, IPT_DTLANCAMENTO, ESFINGE_SEQUENCIAL, "
        "USUARIO) VALUES (" + n(codigo) + ", 2024, 7, " + n(cob) + ", '2024-01-10', " + n(seqLanc) + ", " +
        n(usuario) + ")");
    // Two instalments per assessment make a join on this table yield two rows, while the listing
    // has to send the write-off once; listed() checks that.
    for (int p = 1; p <= 2; ++p)
      sql("INSERT INTO KOV_IPTU_PARCELAS (IPT_CODIGO, IPT_ANO, IPA_NUMERO, IPA_VTOTAL) VALUES (" + n(codigo) +
          ", 2024, " + n(p) + ", 50)");
    cancelamento(1, codigo, motivo, valor, ativo, obs);
    itemCancelamento(seqItem, seqLanc, 1, codigo, 2024);
  }

  // The rows mostly differ from a qualifying one in a single condition, so a wrong entry in an
  // expected list points to the rule that failed. A new row dated March 2024 or December 2025 may
  // change those lists and the marking results.
  static void seed() {
    sql("INSERT INTO KOV_USUARIO (USU_CODIGO, USU_USUARIO, USU_CPF, USU_DESABILITADO, USU_GESTOR) "
        "VALUES (10, 'ana', '11144477735', 'N', 0)");
    // This CPF has wrong check digits (123456789 calls for 09, not 00). Item 9013 belongs to this
    // user and is therefore expected to carry the CPF of manager 12 instead.
    sql("INSERT INTO KOV_USUARIO (USU_CODIGO, USU_USUARIO, USU_CPF, USU_DESABILITADO, USU_GESTOR) "
        "VALUES (11, 'bia', '12345678900', 'N', 0)");
    sql("INSERT INTO KOV_USUARIO (USU_CODIGO, USU_USUARIO, USU_CPF, USU_DESABILITADO, USU_GESTOR) "
        "VALUES (12, 'gestor', '52998224725', 'N', 1)");
    sql("INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, FIS_CPF) VALUES (1, 'A', 1, '11144477735')");
    sql("INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, FIS_CPF) VALUES (3, 'C', 1, '52998224725')");
    // The check digits should be 81 for this CNPJ, so 82 makes it invalid. Item 9015 uses this
    // taxpayer to test the validation header.
    sql("INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, JUR_CNPJ) "
        "VALUES (4, 'D', 0, '11222333000182')");
    sql("INSERT INTO KOV_IMOVEL (IMO_CODIGO, COB_CODIGO, IMO_STATUS) VALUES (7, 1, 'A')");
    sql("INSERT INTO KOV_IMOVEL_RURAL (IMR_CODIGO, COB_CODIGO) VALUES (30, 3)");

    iptu(1, 501, 9001, 1, 10, "1", "120.50");
    // This and the next two are absent from the expected list: 9002 for reason 8, 9003 for a value
    // of zero and 9004 for an active flag of 0.
    iptu(2, 502, 9002, 1, 10, "8", "10");
    iptu(3, 503, 9003, 1, 10, "1", "0");
    iptu(4, 504, 9004, 1, 10, "1", "10", "0");
    // A NULL active flag still counts as active, unlike the 0 above. The note given here is
    // expected as the reason text of the record.
    iptu(5, 505, 9005, 1, 10, "2", "10", "NULL", "'Erro de cadastro'");
    iptu(6, 506, 9006, 1, 10, "6", "10");
    // Reason 12 is expected to come out with the general text "outros motivos" and type 3.
    iptu(8, 508, 9008, 1, 10, "12", "10");
    iptu(13, 513, 9013, 1, 11, "1", "10");
    iptu(15, 515, 9015, 4, 10, "1", "10");  // taxpayer with an invalid CNPJ
    // Other assessment, reason 6.
    sql("INSERT INTO KOV_OUT_LANC (CIP_CODIGO, CIP_ANO, OLA_CODIGO, COB_CODIGO, ESFINGE_SEQUENCIAL, USUARIO) "
        "VALUES (701, 2024, 1, 1, 507, 10)");
    sql("INSERT INTO KOV_OLA_PARCELAS (OLP_NUMERO, CIP_CODIGO, CIP_ANO, OLA_CODIGO) VALUES (1, 701, 2024, 1)");
    cancelamento(5, 1, "6", "10", "1", "NULL", 701);
    // The 701 is repeated here as CDOUTROS to match the CIP_CODIGO of the assessment and its
    // cancellation; code 1 and year 2024 alone also fit the other taxes.
    itemCancelamento(9007, 507, 5, 1, 2024, 701);
    // ISS: its reference year twice.
    sql("INSERT INTO KOV_ISS (ISS_CODIGO, ISS_ANO, COB_CODIGO, ESFINGE_SEQUENCIAL, USUARIO) VALUES (1, 2024, 1, 509, 10)");
    sql("INSERT INTO KOV_ISS_PARCELAS (ISS_CODIGO, ISS_ANO, ISPA_NUMERO) VALUES (1, 2024, 1)");
    cancelamento(3, 1, "1", "10");
    // Reference year 2023 differs from the assessment year 2024, so the test can see which of the
    // two is sent.
    itemCancelamento(9009, 509, 3, 1, 2023);
    // Rural ITBI.
    sql("INSERT INTO KOV_ITBI (ITBI_CODIGO, ITBI_ANO, IMO_CODIGO, ITBI_TIPO, ESFINGE_SEQUENCIAL, USUARIO) "
        "VALUES (1, 2024, 30, 0, 510, 10)");
    // Property 30 is seeded in KOV_IMOVEL_RURAL and not in KOV_IMOVEL, so item 9010 shows that a
    // transfer of rural property is still listed.
    sql("INSERT INTO KOV_ITBI_PARCELAS (ITBI_CODIGO, ITBI_ANO, ITPA_NUMERO) VALUES (1, 2024, 1)");
    cancelamento(2, 1, "1", "10");
    itemCancelamento(9010, 510, 2, 1, 2024);
    // Active debts: of code 1 without property (left out), of code 4 (sent).
    for (const auto& [codigo, cip, seq] : {std::tuple{1, 1, 511}, std::tuple{2, 4, 512}}) {
      sql("INSERT INTO KOV_DATIVA (DAT_CODIGO, DAT_ANO, COB_CODIGO, CIP_IMPOSTO, ESFINGE_SEQUENCIAL, USUARIO) VALUES (" +
          n(codigo) + ", 2024, 1, " + n(cip) + ", " + n(seq) + ", 10)");
      sql("INSERT INTO KOV_DATIVA_PARCELAS (DAT_CODIGO, DAT_ANO, DPA_NUMERO) VALUES (" + n(codigo) + ", 2024, 1)");
      cancelamento(6, codigo, "1", "10");
      // The item numbers follow from the origin: 511 + 8500 = 9011 and 512 + 8500 = 9012. Both
      // debts are cancelled under tax 6 and differ in the CIP_IMPOSTO of the debt itself, which is
      // what keeps 9011 out.
      itemCancelamento(seq + 8500, seq, 6, codigo, 2024);
    }

    // Discounts of collection batches, December 2025.
    sql("INSERT INTO KOV_RUBRICA_CONTABIL (CODIGO_REDUZIDO, ANO, ENTIDADE) VALUES (500, 2025, 1)");
    // The same rubric exists in two years, so a join that left out the year could return a
    // discount twice.
    sql("INSERT INTO KOV_RUBRICA_CONTABIL (CODIGO_REDUZIDO, ANO, ENTIDADE) VALUES (500, 2026, 1)");
    // Just 7001 and 7002 qualify, on the first and last day of the month. 7003 and 7004 fall one
    // day outside it; 7005 to 7007 have a null, zero or positive value; 7008 and 7009 have taxes 7
    // and 9, which the agreement items below use; 7010 already carries submission 3.
    struct D {
      int seq;
      const char* credito;
      const char* valor;
      int imposto;
      const char* remessa;
    } descontos[] = {
        {7001, "2025-12-01", "-15.30", 1, "NULL"}, {7002, "2025-12-31", "-1.00", 3, "NULL"},
        {7003, "2025-11-30", "-1.00", 1, "NULL"}, {7004, "2026-01-01", "-1.00", 1, "NULL"},
        {7005, "2025-12-10", "NULL", 1, "NULL"},  {7006, "2025-12-10", "0", 1, "NULL"},
        {7007, "2025-12-10", "10", 1, "NULL"},    {7008, "2025-12-10", "-1.00", 7, "NULL"},
        {7009, "2025-12-10", "-1.00", 9, "NULL"}, {7010, "2025-12-10", "-1.00", 1, "3"},
    };
    for (const auto& d : descontos) desconto(d.seq, d.credito, d.valor, d.imposto, d.remessa);

    // A debit agreement paid in December 2025: one apportionment with a discount.
    sql("INSERT INTO KOV_ACORDO_DEBITO (ACR_CODIGO) VALUES (1)");
    sql("INSERT INTO KOV_ACORDO_DEBITO_PARCELAS (ACR_CODIGO, ACP_NUMERO, ACP_DTCREDITO) VALUES (1, 1, '2025-12-10')");
    for (int i = 1; i <= 3; ++i) sql("INSERT INTO KOV_ITENS_ACORDO (ACR_CODIGO, ITE_CODIGO) VALUES (1, " + n(i) + ")");
    // Of the three apportionments this one has a discount of 5.00; the next two hold NULL and 0
    // and must be neither listed nor marked.
    sql("INSERT INTO KOV_ACORDO_RATEIO_PAGAMENTO (ACR_CODIGO, ACP_NUMERO, ITE_CODIGO, RAT_DESCONTO, ESFINGE_SEQUENCIAL, "
        "ESFINGE_SEQUENCIAL_ORIGEM, ESFINGE_SEQUENCIAL_DESCONTO) VALUES (1, 1, 1, 5.00, 8001, 601, 8001)");
    sql("INSERT INTO KOV_ACORDO_RATEIO_PAGAMENTO (ACR_CODIGO, ACP_NUMERO, ITE_CODIGO, RAT_DESCONTO, ESFINGE_SEQUENCIAL, "
        "ESFINGE_SEQUENCIAL_ORIGEM, ESFINGE_SEQUENCIAL_DESCONTO) VALUES (1, 1, 2, NULL, 8002, 602, 8002)");
    sql("INSERT INTO KOV_ACORDO_RATEIO_PAGAMENTO (ACR_CODIGO, ACP_NUMERO, ITE_CODIGO, RAT_DESCONTO, ESFINGE_SEQUENCIAL, "
        "ESFINGE_SEQUENCIAL_ORIGEM, ESFINGE_SEQUENCIAL_DESCONTO) VALUES (1, 1, 3, 0, 8003, 603, 8003)");
    sql("INSERT INTO IPC_ITEM (IDSISTEMA, ANO, TPLOTE, CDLOTE, CDITEM, CIPIMPOSTO, CDIMPOSTO, NUMEROPARCELA, DTCREDITO, "
        "VALORPARCELA, TIPO_RUBRICA, ESFINGE_ANO_REF, ESFINGE_SEQUENCIAL, ESFINGE_SEQUENCIAL_ORIGEM) VALUES "
        "(4, 2025, 3, 2, 7101, 9, 1, 1, '2025-12-10', -5.00, 6, 2025, 7101, 601)");
    // Shares origin 601 with the item above but has reference year 2024. The test expects 2024 for
    // write-off 8001, so the year has to come from this row and not from the 2025 collection item.
    sql("INSERT INTO IPC_ITEM (IDSISTEMA, ANO, TPLOTE, CDLOTE, CDITEM, CIPIMPOSTO, ESFINGE_ANO_REF, ESFINGE_SEQUENCIAL, "
        "ESFINGE_SEQUENCIAL_ORIGEM) VALUES (4, 2024, 1, 3, 7102, 9, 2024, 7102, 601)");

    // An active-debt agreement paid in December 2025: one detail with discounts, one without.
    sql("INSERT INTO KOV_DATIVA_GRUPO (GRU_CODIGO) VALUES (1)");
    sql("INSERT INTO KOV_DATIVA_GRUPO_DATIVA (GRU_CODIGO, DAT_CODIGO, DAT_ANO) VALUES (1, 50, 2020)");
    // The debt's year is 2020 but it was generated in 2021. The record carries both years in
    // different fields, and unequal values show if they are swapped.
    sql("INSERT INTO KOV_DATIVA (DAT_CODIGO, DAT_ANO, COB_CODIGO, DAT_DTGERACAODIVIDA, ESFINGE_SEQUENCIAL) "
        "VALUES (50, 2020, 1, '2021-05-01', 950)");
    // The base discount of 2.00 and the interest discount of 0.50 are expected as one write-off of
    // 2.50.
    sql("INSERT INTO KOV_DATIVA_PARC_DETALHES_ACORDO (GRU_CODIGO, ID, DAT_CODIGO, DAT_ANO, DAT_VLBASE_DESCONTO_ATUAL, "
        "DAT_VLJUROS_DESCONTO_ATUAL, ESFINGE_SEQUENCIAL, ESFINGE_SEQUENCIAL_DESCONTO) "
        "VALUES (1, 1, 50, 2020, 2.00, 0.50, 8101, 8101)");
    sql("INSERT INTO KOV_DATIVA_PARC_DETALHES_ACORDO (GRU_CODIGO, ID, DAT_CODIGO, DAT_ANO, ESFINGE_SEQUENCIAL, "
        "ESFINGE_SEQUENCIAL_DESCONTO) VALUES (1, 2, 50, 2020, 8102, 8102)");
    // Items 7201 and 7202 are two instalments with the same origin 950. The listing must still
    // give one record for detail 8101, not one per instalment.
    for (int parcela = 1; parcela <= 2; ++parcela)
      sql("INSERT INTO IPC_ITEM (IDSISTEMA, ANO, TPLOTE, CDLOTE, CDITEM, CIPIMPOSTO, CDIMPOSTO, NUMEROPARCELA, "
          "DTCREDITO, VALORPARCELA, CDRUBRICA, ESFINGE_ANO_REF, ESFINGE_SEQUENCIAL, ESFINGE_SEQUENCIAL_ORIGEM) VALUES "
          "(4, 2025, 3, 4, " + n(7200 + parcela) + ", 7, 1, " + n(parcela) + ", '2025-12-05', -2.50, 500, 2025, " +
          n(7200 + parcela) + ", 950)");
  }
  // credito is put in quotes here, whereas valor and remessa are pasted in as they are, so NULL
  // works for those two but not for the date. Every item gets origin 501.
  static void desconto(int seq, const std::string& credito, const std::string& valor, int imposto,
                       const std::string& remessa) {
    sql("INSERT INTO IPC_ITEM (IDSISTEMA, ANO, TPLOTE, CDLOTE, CDITEM, CIPIMPOSTO, DTCREDITO, VALORPARCELA, CDRUBRICA, "
        "TIPO_RUBRICA, ESFINGE_ANO_REF, ESFINGE_SEQUENCIAL, ESFINGE_SEQUENCIAL_ORIGEM, REMESSA_ID) VALUES "
        "(4, 2025, 3, 5, " + n(seq) + ", " + n(imposto) + ", '" + credito + "', " + valor + ", 500, 6, 2025, " +
        n(seq) + ", 501, " + remessa + ")");
  }

  static TRequestContent periodo(const std::string& ano, const std::string& mes) {
    TRequestContent c;
    c.Fparams["ano"] = ano;
    c.Fparams["mes"] = mes;
    return c;
  }
  // The listed records by their write-off number.
  template <class Controller>
  std::map<int, Json> listed(TRequestContent& req) {
    std::map<int, Json> m;
    auto list = Controller::instance().listNoPaginate(RequestRef(req), conn_);
    // A controller returns null rather than an empty list when nothing qualifies; here that
    // becomes an empty map.
    if (!list) return m;
    for (int i = 0; i < list->Count(); ++i) {
      const Json j = TLibRtti::castObjectToJson(*list->model(i));
      // Storing by number would let a second record silently replace the first, so a repeat is
      // caught before the assignment.
      EXPECT_EQ(m.count(j["codigoSequencialOperacaoBaixa"].get<int>()), 0u) << "sent once";
      m[j["codigoSequencialOperacaoBaixa"].get<int>()] = j;
    }
    return m;
  }
  // std::map iterates in ascending order, so expected vectors have to be written in ascending
  // order too.
  static std::vector<int> keys(const std::map<int, Json>& m) {
    std::vector<int> k;
    for (const auto& [key, v] : m) k.push_back(key);
    return k;
  }
  // Reads through conn_, the connection that also runs the marking statements. The ORDER BY makes
  // the result comparable with a sorted vector.
  std::vector<int> marked(const std::string& table, const std::string& column, int id) {
    std::vector<int> s;
    auto ds = conn_->GetDataSet("SELECT ESFINGE_SEQUENCIAL FROM " + table + " WHERE " + column + " = " + n(id) +
                                    " ORDER BY ESFINGE_SEQUENCIAL",
                                true);
    for (auto& rows = ds->DataSet(); !rows.eof(); rows.next()) s.push_back(rows.value(0).asInt());
    return s;
  }

  IConnectionPtr conn_;
};

TEST_F(BaixasDb, CancellationsOfTheMonth) {
  TRequestContent req = periodo("2024", "03");
  auto r = listed<TBaixasCreditosTributariosController>(req);
  EXPECT_EQ(keys(r), (std::vector<int>{9001, 9005, 9006, 9007, 9008, 9009, 9010, 9012, 9013, 9015}));
  // Stops here if the record is missing, since operator[] on the map would add a null entry
  // instead of failing.
  ASSERT_TRUE(r.count(9001));
  // The whole object is compared, so an added, dropped or renamed field fails the test. dataBaixa
  // is the cancellation's date, 2024-03-15, and not the 2024-03-20 of the batch item.
  EXPECT_EQ(r[9001], Json::parse(R"({"anoLancamentoCreditoTributario":2024,)"
                                 R"("anoLancamentoCreditoTributarioDividaAtiva":2024,)"
                                 R"("codigoLancamentoCreditoTributario":"501",)"
                                 R"("codigoLancamentoCreditoTributarioDividaAtiva":"501",)"
                                 R"("codigoSequencialOperacaoBaixa":9001,"dataBaixa":"2024-03-15",)"
                                 R"("indicativoEstornoBaixa":"s","motivoBaixa":"Cancelamento por Anistia",)"
                                 R"("tipoBaixa":4,"valorOperacaoBaixa":"120.50",)"
                                 R"("numeroCpfResponsavelOperacao":"11144477735"})"));
  EXPECT_EQ(r[9005]["motivoBaixa"], "Erro de cadastro");
  EXPECT_EQ(r[9005]["tipoBaixa"], 1);
  EXPECT_EQ(r[9006]["motivoBaixa"], "Cancelamento para Parcelamento da dívida (Renegociação)");
  EXPECT_EQ(r[9006]["tipoBaixa"], 3);
  EXPECT_EQ(r[9007]["motivoBaixa"], "Cancelamento para Parcelamento da dívida (Renegocição)");
  EXPECT_EQ(r[9008]["motivoBaixa"], "outros motivos");
  EXPECT_EQ(r[9008]["tipoBaixa"], 3);
  EXPECT_EQ(r[9009]["anoLancamentoCreditoTributario"], 2023);
  EXPECT_EQ(r[9009]["anoLancamentoCreditoTributarioDividaAtiva"], 2023);
  EXPECT_EQ(r[9010]["codigoLancamentoCreditoTributario"], "510");
  EXPECT_EQ(r[9012]["codigoLancamentoCreditoTributarioDividaAtiva"], "512");
  EXPECT_EQ(r[9013]["numeroCpfResponsavelOperacao"], "52998224725");  // the enabled manager's

  // An invalid taxpayer document is left out only with the header, whatever its value.
  req.Fheader["skip-validation"] = "";
  auto validated = listed<TBaixasCreditosTributariosController>(req);
  EXPECT_EQ(validated.count(9015), 0u);
  // The keys read from r above are all in the expected list, so operator[] added none and r still
  // has 10 entries; 9 remain once 9015 is dropped.
  EXPECT_EQ(validated.size(), r.size() - 1);

  // No qualifying manager: no CPF.
  sql("UPDATE KOV_USUARIO SET USU_DESABILITADO = 'S' WHERE USU_CODIGO = 12");
  // A new request leaves the validation header behind, and the month without its leading zero must
  // still select March.
  TRequestContent again = periodo("2024", "3");
  EXPECT_EQ(listed<TBaixasCreditosTributariosController>(again)[9013]["numeroCpfResponsavelOperacao"], "");
  // The manager has to be enabled again because DiscountsOfTheMonth expects this CPF on its
  // records.
  sql("UPDATE KOV_USUARIO SET USU_DESABILITADO = 'N' WHERE USU_CODIGO = 12");

  TRequestContent empty = periodo("2024", "04");
  EXPECT_EQ(TBaixasCreditosTributariosController::instance().listNoPaginate(RequestRef(empty), conn_), nullptr);
}

TEST_F(BaixasDb, DiscountsOfTheMonth) {
  TRequestContent req = periodo("2025", "12");
  // Paging headers of the copy change nothing.
  req.Fheader["wq-paginate"] = "true";
  req.Fheader["offset"] = "1";
  req.Fheader["page"] = "1";
  auto d = listed<TBaixasCreditosTributariosDescontosController>(req);
  EXPECT_EQ(keys(d), (std::vector<int>{7001, 7002}));
  // The stored -15.30 is sent as a positive "15.30". A plain discount has no active debt, so that
  // year is null and that code is an empty string. The seeded item names no user, and the CPF
  // expected is the manager's.
  EXPECT_EQ(d[7001], Json::parse(R"({"anoLancamentoCreditoTributario":2025,)"
                                 R"("anoLancamentoCreditoTributarioDividaAtiva":null,)"
                                 R"("codigoLancamentoCreditoTributario":"501",)"
                                 R"("codigoLancamentoCreditoTributarioDividaAtiva":"",)"
                                 R"("codigoSequencialOperacaoBaixa":7001,"dataBaixa":"2025-12-01",)"
                                 R"("indicativoEstornoBaixa":"N","motivoBaixa":"Descontos","tipoBaixa":6,)"
                                 R"("valorOperacaoBaixa":"15.30","numeroCpfResponsavelOperacao":"52998224725"})"));

  auto debito = listed<TBaixasCreditosTributariosDescontosDebitoController>(req);
  EXPECT_EQ(keys(debito), (std::vector<int>{8001}));
  EXPECT_EQ(debito[8001]["anoLancamentoCreditoTributario"], 2024);
  EXPECT_EQ(debito[8001]["valorOperacaoBaixa"], "5.00");
  EXPECT_EQ(debito[8001]["codigoLancamentoCreditoTributario"], "601");
  EXPECT_TRUE(debito[8001]["anoLancamentoCreditoTributarioDividaAtiva"].is_null());

  TBaixasCreditosTributariosDescontosAcordoDividaDAOClass divida;
  // The data access object gets its connection and period here, so this comes before any listing
  // or marking call on it.
  divida.setObjectcs(nullptr, conn_, RequestRef(req));
  auto acordo = divida.doSimpleList(false);
  ASSERT_TRUE(acordo);
  ASSERT_EQ(acordo->Count(), 1);
  const Json a = TLibRtti::castObjectToJson(*acordo->model(0));
  EXPECT_EQ(a["codigoSequencialOperacaoBaixa"], 8101);
  EXPECT_EQ(a["valorOperacaoBaixa"], "2.50");
  // 2021 is the year of DAT_DTGERACAODIVIDA, while 2020 on the next line is DAT_ANO.
  EXPECT_EQ(a["anoLancamentoCreditoTributario"], 2021);
  EXPECT_EQ(a["anoLancamentoCreditoTributarioDividaAtiva"], 2020);
  EXPECT_EQ(a["codigoLancamentoCreditoTributarioDividaAtiva"], "950");

  TRequestContent empty = periodo("2025", "10");
  EXPECT_EQ(TBaixasCreditosTributariosDescontosController::instance().listNoPaginate(RequestRef(empty), conn_),
            nullptr);
}

TEST_F(BaixasDb, MarkingAndClearing) {
  TRequestContent dez = periodo("2025", "12");
  TBaixasCreditosTributariosDescontosDAOClass descontos;
  descontos.setObjectcs(nullptr, conn_, RequestRef(dez));
  // doSetRemessaID() returns the SQL text and changes nothing until it is executed. Without a list
  // of numbers it marks the rows that qualify for the request's period.
  conn_->ExecuteSql(descontos.doSetRemessaID(7));
  EXPECT_EQ(marked("IPC_ITEM", "REMESSA_ID", 7), (std::vector<int>{7001, 7002}));
  EXPECT_EQ(marked("IPC_ITEM", "REMESSA_ID", 3), (std::vector<int>{7010}));
  // Clearing goes by submission number, so 7010, which belongs to submission 3, keeps its mark.
  conn_->ExecuteSql(descontos.doSetCancelaRemessaID(7));
  EXPECT_TRUE(marked("IPC_ITEM", "REMESSA_ID", 7).empty());
  EXPECT_EQ(marked("IPC_ITEM", "REMESSA_ID", 3), (std::vector<int>{7010}));

  // Delivered numbers: a row that qualifies after the listing stays unmarked.
  auto list = TBaixasCreditosTributariosDescontosController::instance().listNoPaginate(RequestRef(dez), conn_);
  ASSERT_TRUE(list);
  // The numbers are taken from the list before 7011 is inserted. Passing them to doSetRemessaID()
  // limits the update to rows that were really delivered.
  const auto entregues = submission::sequenciaisEntregues(*list);
  desconto(7011, "2025-12-15", "-2.00", 1, "NULL");
  conn_->ExecuteSql(descontos.doSetRemessaID(8, entregues));
  EXPECT_EQ(marked("IPC_ITEM", "REMESSA_ID", 8), (std::vector<int>{7001, 7002}));
  // 7001 and 7002 now carry submission 8 and drop out of the listing, so 7011 is left for a later
  // submission.
  EXPECT_EQ(keys(listed<TBaixasCreditosTributariosDescontosController>(dez)), (std::vector<int>{7011}));
  // An empty list of numbers gives an empty statement. It must not be taken for the call without a
  // list, which would mark the whole period.
  EXPECT_TRUE(descontos.doSetRemessaID(9, {}).empty());
  conn_->ExecuteSql(descontos.doSetCancelaRemessaID(8));
  // Together with the clearing above this restores the seeded state; a remaining 7011 would show
  // up in DiscountsOfTheMonth.
  sql("DELETE FROM IPC_ITEM WHERE ESFINGE_SEQUENCIAL = 7011");

  // Cancellations mark their own column.
  TRequestContent marco = periodo("2024", "03");
  TBaixasCreditosTributariosDAOClass baixas;
  baixas.setObjectcs(nullptr, conn_, RequestRef(marco));
  // Cancellations use REMESSA_BAIXA_ID, while the discounts in the same table use REMESSA_ID. The
  // request has no validation header, so 9015 is marked as well.
  conn_->ExecuteSql(baixas.doSetRemessaID(7));
  EXPECT_EQ(marked("IPC_ITEM", "REMESSA_BAIXA_ID", 7),
            (std::vector<int>{9001, 9005, 9006, 9007, 9008, 9009, 9010, 9012, 9013, 9015}));
  EXPECT_TRUE(marked("IPC_ITEM", "REMESSA_ID", 7).empty());
  conn_->ExecuteSql(baixas.doSetCancelaRemessaID(7));
  EXPECT_TRUE(marked("IPC_ITEM", "REMESSA_BAIXA_ID", 7).empty());

  // The agreements mark their own tables.
  TBaixasCreditosTributariosDescontosAcordoDebitoDAOClass debito;
  debito.setObjectcs(nullptr, conn_, RequestRef(dez));
  conn_->ExecuteSql(debito.doSetRemessaID(7));
  // The mark goes on the apportionment row itself, and the batch item 7101 takes no part in this
  // check.
  EXPECT_EQ(marked("KOV_ACORDO_RATEIO_PAGAMENTO", "REMESSA_ID", 7), (std::vector<int>{8001}));
  conn_->ExecuteSql(debito.doSetCancelaRemessaID(7));
  EXPECT_TRUE(marked("KOV_ACORDO_RATEIO_PAGAMENTO", "REMESSA_ID", 7).empty());
  TBaixasCreditosTributariosDescontosAcordoDividaDAOClass divida;
  divida.setObjectcs(nullptr, conn_, RequestRef(dez));
  conn_->ExecuteSql(divida.doSetRemessaID(7, {8101}));
  EXPECT_EQ(marked("KOV_DATIVA_PARC_DETALHES_ACORDO", "REMESSA_ID", 7), (std::vector<int>{8101}));
  // Runs the form without a list while 8101 is already marked, and the clearing that follows must
  // remove the marks of both calls.
  conn_->ExecuteSql(divida.doSetRemessaID(7));
  conn_->ExecuteSql(divida.doSetCancelaRemessaID(7));
  EXPECT_TRUE(marked("KOV_DATIVA_PARC_DETALHES_ACORDO", "REMESSA_ID", 7).empty());
}

}  // namespace
}  // namespace ov
