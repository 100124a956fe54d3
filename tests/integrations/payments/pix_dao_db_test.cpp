// The PIX data access over a fresh embedded database: the charge body of
// each of the ten tax kinds, recording a charge on the instalment and in the
// charge log, the batch selections and the municipality's credentials.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/database/connections.h"
#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "integrations/payments/pix/pix_dao.h"
#include "tests/support/firebird_test_db.h"

namespace ov::payments {
namespace {

// One open (number 1) and one paid (number 2) instalment per kind, all of
// 2025, with their assessments and control rows; taxpayer 1 is a person,
// 2 a company.
const char* const kFixture[] = {
    "INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, FIS_CPF, COB_EMAIL) "
    "VALUES (1, 'Maria da Conceição', 1, '52998224725', 'maria@example.org')",
    "INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, JUR_CNPJ) "
    "VALUES (2, 'Padaria Pão Quente', 0, '11222333000181')",
    // 0
    "INSERT INTO KOV_IMOVEL (IMO_CODIGO, COB_CODIGO) VALUES (1, 1)",
    "INSERT INTO KOV_CT_MELHORIA (CTM_CODIGO, CTM_ANO) VALUES (10, 2025)",
    "INSERT INTO KOV_CT_LANCAMENTOS (CTM_CODIGO, CTL_CODIGO, IMO_CODIGO) VALUES (10, 1, 1)",
    "INSERT INTO KOV_CONTROLE_CTM (CIP_ANO, API_NUMERO_CONVENIO, API_CHAVE_PIX) VALUES (2025, 100100, 'k0@pix')",
    "INSERT INTO KOV_CTL_PARCELAS (CTM_CODIGO, CTL_CODIGO, CTP_NUMERO, CTP_DTVENCIMENTO, CTP_VTOTAL, "
    "CTP_CODIGODEBARRAS_S) VALUES (10, 1, 1, '2025-12-20', 100.10, 'B0')",
    "INSERT INTO KOV_CTL_PARCELAS (CTM_CODIGO, CTL_CODIGO, CTP_NUMERO, CTP_DTPAGAMENTO, CTP_VTOTAL) "
    "VALUES (10, 1, 2, '2025-01-05', 5)",
    // 1
    "INSERT INTO KOV_IPTU (IPT_CODIGO, IPT_ANO, COB_CODIGO) VALUES (77, 2025, 1)",
    "INSERT INTO KOV_CONTROLE_IPTU (CIP_ANO, API_NUMERO_CONVENIO, API_CHAVE_PIX) VALUES (2025, 100101, 'k1@pix')",
    "INSERT INTO KOV_IPTU_PARCELAS (IPT_CODIGO, IPT_ANO, IPA_NUMERO, IPA_DTVENCIMENTO, IPA_VTOTAL, "
    "IPA_CODIGODEBARRAS_S) VALUES (77, 2025, 1, '2025-12-20', 1234.50, 'B1')",
    "INSERT INTO KOV_IPTU_PARCELAS (IPT_CODIGO, IPT_ANO, IPA_NUMERO, IPA_DTPAGAMENTO, IPA_VTOTAL) "
    "VALUES (77, 2025, 2, '2025-01-05', 5)",
    // 2
    "INSERT INTO KOV_ITBI (ITBI_CODIGO, ITBI_ANO, ITBI_ADQUIRINTE) VALUES (5, 2025, 2)",
    "INSERT INTO KOV_CONTROLE_ITBI (CIP_ANO, API_NUMERO_CONVENIO, API_CHAVE_PIX) VALUES (2025, 100102, 'k2@pix')",
    "INSERT INTO KOV_ITBI_PARCELAS (ITBI_CODIGO, ITBI_ANO, ITPA_NUMERO, ITPA_DTVENCIMENTO, ITPA_VTOTAL, "
    "ITPA_CODIGODEBARRAS_S) VALUES (5, 2025, 1, '2025-12-20', 102.00, 'B2')",
    "INSERT INTO KOV_ITBI_PARCELAS (ITBI_CODIGO, ITBI_ANO, ITPA_NUMERO, ITPA_DTPAGAMENTO, ITPA_VTOTAL) "
    "VALUES (5, 2025, 2, '2025-01-05', 5)",
    // 3
    "INSERT INTO KOV_ISS (ISS_CODIGO, ISS_ANO, COB_CODIGO) VALUES (8, 2025, 2)",
    "INSERT INTO KOV_CONTROLE_ISS (CIP_ANO, API_NUMERO_CONVENIO, API_CHAVE_PIX) VALUES (2025, 100103, 'k3@pix')",
    "INSERT INTO KOV_ISS_PARCELAS (ISS_CODIGO, ISS_ANO, ISPA_NUMERO, ISPA_DTVENCIMENTO, ISPA_VTOTAL, "
    "ISPA_CODIGODEBARRAS_S) VALUES (8, 2025, 1, '2025-12-20', 103.00, 'B3')",
    "INSERT INTO KOV_ISS_PARCELAS (ISS_CODIGO, ISS_ANO, ISPA_NUMERO, ISPA_DTPAGAMENTO, ISPA_VTOTAL) "
    "VALUES (8, 2025, 2, '2025-01-05', 5)",
    // 4
    "INSERT INTO KOV_ALVARA (ALV_CODIGO, ALV_ANO, COB_CODIGO) VALUES (9, 2025, 2)",
    "INSERT INTO KOV_CONTROLE_ALVARA (CIP_ANO, API_NUMERO_CONVENIO, API_CHAVE_PIX) VALUES (2025, 100104, 'k4@pix')",
    "INSERT INTO KOV_ALVARA_PARCELAS (ALV_CODIGO, ALV_ANO, ALP_NUMERO, ALP_DTVENCIMENTO, ALP_VTOTAL, "
    "ALP_CODIGODEBARRAS_S) VALUES (9, 2025, 1, '2025-12-20', 104.00, 'B4')",
    "INSERT INTO KOV_ALVARA_PARCELAS (ALV_CODIGO, ALV_ANO, ALP_NUMERO, ALP_DTPAGAMENTO, ALP_VTOTAL) "
    "VALUES (9, 2025, 2, '2025-01-05', 5)",
    // 5: the most recent year with an agreement wins (2025 over 2024).
    "INSERT INTO KOV_OUTROS (CIP_CODIGO, CIP_ANO, API_NUMERO_CONVENIO, API_CHAVE_PIX) VALUES (702, 2024, 1, 'velha')",
    "INSERT INTO KOV_OUTROS (CIP_CODIGO, CIP_ANO, API_NUMERO_CONVENIO, API_CHAVE_PIX) "
    "VALUES (702, 2025, 100105, 'k5@pix')",
    "INSERT INTO KOV_OUT_LANC (CIP_CODIGO, CIP_ANO, OLA_CODIGO, COB_CODIGO) VALUES (702, 2025, 1, 1)",
    "INSERT INTO KOV_OLA_PARCELAS (OLP_NUMERO, CIP_CODIGO, CIP_ANO, OLA_CODIGO, OLP_DTVENCIMENTO, OLP_VTOTAL, "
    "OLP_CODIGODEBARRAS_S) VALUES (1, 702, 2025, 1, '2025-12-20', 105.00, 'B5')",
    "INSERT INTO KOV_OLA_PARCELAS (OLP_NUMERO, CIP_CODIGO, CIP_ANO, OLA_CODIGO, OLP_DTPAGAMENTO, OLP_VTOTAL) "
    "VALUES (2, 702, 2025, 1, '2025-01-05', 5)",
    // 6
    "INSERT INTO KOV_DATIVA (DAT_CODIGO, DAT_ANO, COB_CODIGO) VALUES (20, 2025, 1)",
    "INSERT INTO KOV_CONTROLE_DATIVA (ANO, API_NUMERO_CONVENIO, API_CHAVE_PIX) VALUES (2025, 100106, 'k6@pix')",
    "INSERT INTO KOV_DATIVA_PARCELAS (DAT_CODIGO, DAT_ANO, DPA_NUMERO, DPA_DTVENCIMENTO, DPA_VTOTAL, "
    "DPA_CODIGODEBARRAS_S) VALUES (20, 2025, 1, '2025-12-20', 106.00, 'B6')",
    "INSERT INTO KOV_DATIVA_PARCELAS (DAT_CODIGO, DAT_ANO, DPA_NUMERO, DPA_DTPAGAMENTO, DPA_VTOTAL) "
    "VALUES (20, 2025, 2, '2025-01-05', 5)",
    // 7
    "INSERT INTO KOV_DATIVA_GRUPO (GRU_CODIGO, COB_CODIGO) VALUES (30, 1)",
    "INSERT INTO KOV_DATIVA_GRUPO_DATIVA (GRU_CODIGO, DAT_CODIGO, DAT_ANO) VALUES (30, 20, 2025)",
    "INSERT INTO KOV_DATIVA_GRUPO_PARCELAS (GRU_CODIGO, GPA_NPARCELA, GPA_DTVENCIMENTO, GPA_VTOTAL, "
    "GPA_CODIGODEBARRAS_S) VALUES (30, 1, '2025-12-20', 107.00, 'B7')",
    "INSERT INTO KOV_DATIVA_GRUPO_PARCELAS (GRU_CODIGO, GPA_NPARCELA, GPA_DTPAGAMENTO, GPA_VTOTAL) "
    "VALUES (30, 2, '2025-01-05', 5)",
    // 8
    "INSERT INTO KOV_RETROATIVO (RET_NUMERO, COB_CODIGO) VALUES (40, 2)",
    "INSERT INTO KOV_CONTROLE_RETROATIVO (CIP_ANO, API_NUMERO_CONVENIO, API_CHAVE_PIX) "
    "VALUES (2025, 100108, 'k8@pix')",
    "INSERT INTO KOV_RETROATIVO_PARCELAS (RET_CODIGO, RPA_NUMERO, IPT_ANO, RPA_DTVENCIMENTO, RPA_VTOTAL, "
    "RPA_CODIGODEBARRAS_2) VALUES (40, 1, 2025, '2025-12-20', 108.00, 'B8')",
    "INSERT INTO KOV_RETROATIVO_PARCELAS (RET_CODIGO, RPA_NUMERO, IPT_ANO, RPA_DTPAGAMENTO, RPA_VTOTAL) "
    "VALUES (40, 2, 2025, '2025-01-05', 5)",
    // 9
    "INSERT INTO KOV_ACORDO_DEBITO (ACR_CODIGO, COB_CODIGO) VALUES (50, 1)",
    "INSERT INTO KOV_ACORDO_DEBITO_PARCELAS (ACR_CODIGO, ACP_NUMERO, ACP_DTVENCIMENTO, ACP_VTOTAL, "
    "ACP_CODIGODEBARRAS_S) VALUES (50, 1, '2025-12-20', 109.00, 'B9')",
    "INSERT INTO KOV_ACORDO_DEBITO_PARCELAS (ACR_CODIGO, ACP_NUMERO, ACP_DTPAGAMENTO, ACP_VTOTAL) "
    "VALUES (50, 2, '2025-01-05', 5)",
};

// One row per tax kind, tying the request's numbers to what the fixture stored. tabela is the
// kind's instalment table, barras and total come from its open instalment, convenio is the
// agreement expected in the charge, and empresa tells whether the debtor is the company (CNPJ) or
// the person (CPF). A change to the fixture's inserts has to be repeated here.
struct Especie {
  int imposto;
  int codigo;
  const char* tabela;
  const char* descricao;
  const char* barras;
  int convenio;
  double total;
  bool empresa;
};

// The position equals imposto, and later tests rely on it: kEspecies[1] is the property tax. Kind
// 5 is found by codigo 1 together with the type 702, which pedido adds. Kinds 7 and 9 have no
// control row of their own in the fixture and take agreement 100106 from the one of kind 6.
const Especie kEspecies[] = {
    {0, 10, "KOV_CTL_PARCELAS", "Contribuição de Melhoria", "B0", 100100, 100.10, false},
    {1, 77, "KOV_IPTU_PARCELAS", "IPTU", "B1", 100101, 1234.50, false},
    {2, 5, "KOV_ITBI_PARCELAS", "ITBI", "B2", 100102, 102, true},
    {3, 8, "KOV_ISS_PARCELAS", "ISS", "B3", 100103, 103, true},
    {4, 9, "KOV_ALVARA_PARCELAS", "Alvara", "B4", 100104, 104, true},
    {5, 1, "KOV_OLA_PARCELAS", "Outros Impostos", "B5", 100105, 105, false},
    {6, 20, "KOV_DATIVA_PARCELAS", "Dívida Ativa", "B6", 100106, 106, false},
    {7, 30, "KOV_DATIVA_GRUPO_PARCELAS", "Acordo de Dívida", "B7", 100106, 107, false},
    {8, 40, "KOV_RETROATIVO_PARCELAS", "ISS Retroativo", "B8", 100108, 108, true},
    {9, 50, "KOV_ACORDO_DEBITO_PARCELAS", "Acordo de Débitos", "B9", 100106, 109, false},
};

// Every test gets a new database with the whole fixture, because the tests add instalments, store
// charges and rename the debtor. The settings that choose between production and test keys belong
// to the process, so they are put back on both sides.
class PixDaoDb : public ::testing::Test {
 protected:
  void SetUp() override {
    test::useFreshEmbeddedDatabase();
    ServerConfig().Ambiente = 0;
    conn = TLibFunctionsDatabase::newConnection();
    for (const char* sql : kFixture) conn->ExecuteSql(sql);
    dao = TPixDAO::Create(conn);
  }
  void TearDown() override {
    ServerConfig().Ambiente = 0;
    unsetenv("OV_PIXTESTPIXKEY");
    unsetenv("OV_PIXTESTPIXKEYOUTROS");
    // The data access goes first because it was created over this connection.
    dao.reset();
    conn.reset();
  }

  // Builds the parameters as text, the form in which the data access reads them. Only kind 5 needs
  // a real tipoimposto: its 702 is the CIP_CODIGO of the fixture's rows. The usuario 3 is what the
  // charge log must show later.
  static TRequestContent pedido(const Especie& e, int parcela, int ano = 2025) {
    TRequestContent r;
    r.Fparams = {{"ano", std::to_string(ano)},
                 {"imposto", std::to_string(e.imposto)},
                 {"tipoimposto", e.imposto == 5 ? "702" : "0"},
                 {"codigo", std::to_string(e.codigo)},
                 {"parcela", std::to_string(parcela)},
                 {"usuario", "3"}};
    return r;
  }
  db::ResultTable query(const std::string& sql) { return conn->connection().query(sql); }

  IConnectionPtr conn;
  IPixDAOPtr dao;
};

TEST_F(PixDaoDb, ChargeBodyOfEveryKind) {
  for (const Especie& e : kEspecies) {
    SCOPED_TRACE(e.tabela);
    TRequestContent aberta = pedido(e, 1);
    auto corpo = dao->getQrCodeBB(aberta);
    ASSERT_TRUE(corpo);
    Json j = corpo->ToJson();
    // Collected in iteration order and compared as a list, so a moved key fails as surely as a
    // missing one.
    std::vector<std::string> chaves;
    for (auto it = j.begin(); it != j.end(); ++it) chaves.push_back(it.key());
    EXPECT_EQ(chaves, (std::vector<std::string>{
                          "numeroConvenio", "indicadorCodigoBarras", "codigoGuiaRecebimento", "emailDevedor",
                          "codigoPaisTelefoneDevedor", "dddTelefoneDevedor", "numeroTelefoneDevedor",
                          "codigoSolicitacaoBancoCentralBrasil", "descricaoSolicitacaoPagamento",
                          "valorOriginalSolicitacao", "cpfDevedor", "cnpjDevedor", "nomeDevedor",
                          "quantidadeSegundoExpiracao", "dataVencimentoSolicitacao", "quantidadeInformacaoAdicional",
                          "listaInformacaoAdicional", "codigoConciliacaoSolicitante", "PIX_CRIACAO_SOLICITACAO"}));
    EXPECT_EQ(j["numeroConvenio"], e.convenio);
    EXPECT_EQ(j["indicadorCodigoBarras"], "S");
    EXPECT_EQ(j["codigoGuiaRecebimento"], e.barras);
    // The key comes from the same control row as the agreement, so kinds 7 and 9 get the key of
    // kind 6. For kind 5 the result must be k5@pix and not the 'velha' of 2024.
    EXPECT_EQ(j["codigoSolicitacaoBancoCentralBrasil"], e.imposto == 7 || e.imposto == 9
                                                            ? "k6@pix"
                                                            : "k" + std::to_string(e.imposto) + "@pix");
    EXPECT_EQ(j["descricaoSolicitacaoPagamento"], std::string("ARRECADACAO INTEGRADA PIX - ") + e.descricao);
    // At this stage the amount is a number. Values such as 100.10 have no exact binary form, hence
    // the comparison with tolerance.
    EXPECT_DOUBLE_EQ(j["valorOriginalSolicitacao"].get<double>(), e.total);
    // The document that does not apply is an empty string, not null and not a missing key.
    EXPECT_EQ(j["cpfDevedor"], e.empresa ? "" : "52998224725");
    EXPECT_EQ(j["cnpjDevedor"], e.empresa ? "11222333000181" : "");
    EXPECT_EQ(j["nomeDevedor"], e.empresa ? "Padaria Pão Quente" : "Maria da Conceição");
    EXPECT_EQ(j["codigoPaisTelefoneDevedor"], nullptr);
    EXPECT_EQ(j["quantidadeSegundoExpiracao"], 86400);
    // Stored as 2025-12-20 and written day first.
    EXPECT_EQ(j["dataVencimentoSolicitacao"], "20/12/2025");
    EXPECT_EQ(j["quantidadeInformacaoAdicional"], 0);
    // No charge yet: the creation time is now.
    EXPECT_EQ(j["PIX_CRIACAO_SOLICITACAO"].get<std::string>().size(), 19u);

    TRequestContent paga = pedido(e, 2);
    // The result is an empty pointer, not an exception, so callers have to test it before use.
    EXPECT_FALSE(dao->getQrCodeBB(paga)) << "a paid instalment gets no charge";
  }
}

// With Ambiente 1 the PIX key is taken from the settings, while agreement, amount and debtor still
// come from the database.
TEST_F(PixDaoDb, TestEnvironmentPutsTheConfiguredKeys) {
  setenv("OV_PIXTESTPIXKEY", "homologacao@example.org", 1);
  setenv("OV_PIXTESTPIXKEYOUTROS", "2d2e2f30-0000-4000-8000-000000000005", 1);
  ServerConfig().Ambiente = 1;
  for (const Especie& e : kEspecies) {
    TRequestContent r = pedido(e, 1);
    auto corpo = dao->getQrCodeBB(r);
    ASSERT_TRUE(corpo) << e.tabela;
    // For a single charge, kind 5 has a test key of its own; the other nine share the general one.
    EXPECT_EQ(corpo->FchavePix,
              e.imposto == 5 ? "2d2e2f30-0000-4000-8000-000000000005" : "homologacao@example.org")
        << e.tabela;
    EXPECT_EQ(corpo->FnumeroConvenio, e.convenio) << "the agreement still comes from the control row";
  }
  TRequestContent lote;
  lote.Fparams = {{"ano", "2025"}, {"tipoimposto", "702"}};
  auto lista = dao->GetOUTROSAll(lote);
  ASSERT_EQ(lista.size(), 1u);
  // The batch listing of kind 5 gives the general test key, unlike the single charge above, which
  // gives the key for the other taxes.
  EXPECT_EQ(lista[0]->FchavePix, "homologacao@example.org");
}

TEST_F(PixDaoDb, UpdateParcelasChangesOnlyAnOpenInstalmentAndUpsertsItsLog) {
  TPixBBModel pix;
  // The quotes here and in the link, along with its question mark, must be stored as plain text.
  // They would break the statement or be read as a parameter if they were pasted into the SQL.
  pix.FtxID = "TX'1";
  pix.FestadoSolicitacao = "ATIVA";
  // Comes in as an ISO time and is stored as 04/03/2025 10:11:12: day first, without milliseconds,
  // and with the hour not shifted for the Z.
  pix.FpixCriacaoSolicitacao = "2025-03-04T10:11:12.000Z";
  pix.FlinkQrCode = "https://qr.example.org/a?b='c'&d=-987654321";
  pix.FqrCode = "000201-987654321";
  pix.FcodigoBarras = "B1";
  for (const Especie& e : kEspecies) {
    SCOPED_TRACE(e.tabela);
    TRequestContent aberta = pedido(e, 1);
    pix.FcodigoBarras = e.barras;
    EXPECT_TRUE(dao->UpdateParcelas(aberta, pix));
    // Looks through the kind's whole table for rows that have a charge, so a statement that
    // matched too much would also show the paid instalment here.
    auto t = query(std::string("SELECT PIX_IDCONCILIACAO, PIX_LINKQRCODE, PIX_QRCODE, PIX_ESTADO_SOLICITACAO, "
                               "PIX_CRIACAO_SOLICITACAO, DATAMOD FROM ") +
                   e.tabela + " WHERE PIX_IDCONCILIACAO IS NOT NULL");
    ASSERT_EQ(t.rowCount(), 1u) << "only the open instalment";
    EXPECT_EQ(t.at(0, 0).asText(), "TX'1");
    EXPECT_EQ(t.at(0, 1).asText(), pix.FlinkQrCode);
    EXPECT_EQ(t.at(0, 2).asText(), "000201-987654321");
    EXPECT_EQ(t.at(0, 3).asText(), "ATIVA");
    EXPECT_EQ(t.at(0, 4).asText(), "04/03/2025 10:11:12");
    EXPECT_FALSE(t.at(0, 5).isNull());

    TRequestContent paga = pedido(e, 2);
    // The false result says only that no instalment was changed; the log still gets its row, as
    // the count below shows.
    EXPECT_FALSE(dao->UpdateParcelas(paga, pix)) << "a paid instalment is never changed";
  }
  // One log row per instalment and charge: a second store of the same charge
  // updates it, a new reconciliation id adds one; the paid ones are logged too.
  EXPECT_EQ(query("SELECT COUNT(*) FROM KOV_QRCODE_LOG").at(0, 0).asInt64(), 20);
  TRequestContent iptu = pedido(kEspecies[1], 1);
  // The loop left the last kind's barcode in the model, so it is set back to the one of this
  // instalment.
  pix.FcodigoBarras = "B1";
  pix.FqrCode = "novo";
  dao->UpdateParcelas(iptu, pix);
  auto log = query("SELECT ANO, IMPOSTO, TIPO_IMPOSTO, CODIGO_IMPOSTO, PARCELA, CODIGO_BARRAS, PIX_QRCODE, USUARIO "
                   "FROM KOV_QRCODE_LOG WHERE IMPOSTO = 1 AND PARCELA = 1");
  // The id is still the one stored in the loop, so the existing row takes the new QR code and no
  // second row appears.
  ASSERT_EQ(log.rowCount(), 1u);
  EXPECT_EQ(log.at(0, 0).asInt64(), 2025);
  EXPECT_EQ(log.at(0, 3).asInt64(), 77);
  EXPECT_EQ(log.at(0, 5).asText(), "B1");
  EXPECT_EQ(log.at(0, 6).asText(), "novo");
  EXPECT_EQ(log.at(0, 7).asInt64(), 3);
  pix.FtxID = "TX2";
  dao->UpdateParcelas(iptu, pix);
  // The same instalment under a new id keeps its earlier log row and gains another.
  EXPECT_EQ(query("SELECT COUNT(*) FROM KOV_QRCODE_LOG WHERE IMPOSTO = 1 AND PARCELA = 1").at(0, 0).asInt64(), 2);

  // A code outside the kinds changes nothing but is logged.
  TRequestContent fora = pedido(kEspecies[1], 1);
  // The kinds run from 0 to 9, so 10 has no instalment table to update. The call returns false
  // without throwing, and the attempt can still be found in the log.
  fora.Fparams["imposto"] = "10";
  EXPECT_FALSE(dao->UpdateParcelas(fora, pix));
  EXPECT_EQ(query("SELECT COUNT(*) FROM KOV_QRCODE_LOG WHERE IMPOSTO = 10").at(0, 0).asInt64(), 1);
}

// A batch reads and stores thousands of instalments through one attachment:
// after the first, another instalment of the kind prepares no statement.
TEST_F(PixDaoDb, AnotherInstalmentReusesThePreparedStatements) {
  // The periodic check of the tables' formats prepares a statement of its
  // own, whenever a slow run reaches it: an attachment that checks seldom.
  ::setenv("OV_DBMETADATACHECKMS", "3600000", 1);
  // The attachment opened by SetUp came before the setting was changed, so a new one is opened
  // while it is in place. The value is in milliseconds: 3600000 is one hour, far longer than this
  // test runs.
  dao.reset();
  conn = TLibFunctionsDatabase::newConnection();
  ::unsetenv("OV_DBMETADATACHECKMS");
  dao = TPixDAO::Create(conn);
  TPixBBModel pix;
  pix.FtxID = "TX1";
  pix.FqrCode = "q";
  for (const Especie& e : kEspecies) {
    SCOPED_TRACE(e.tabela);
    // The second request differs in its instalment number, so a statement with that number written
    // into its text would need preparing again and be noticed.
    TRequestContent primeira = pedido(e, 1), outra = pedido(e, 2);
    dao->getQrCodeBB(primeira);
    dao->UpdateParcelas(primeira, pix);
    // Counted after the first instalment, which is allowed to prepare whatever the kind needs.
    const db::AttachmentStats antes = conn->connection().stats();
    dao->getQrCodeBB(outra);
    dao->UpdateParcelas(outra, pix);
    const db::AttachmentStats depois = conn->connection().stats();
    EXPECT_EQ(depois.prepared, antes.prepared);
    // Reading and storing one instalment together run exactly three statements, whatever the kind.
    // An extra query here would be repeated for each instalment of a batch, so a change to this
    // number should be deliberate.
    EXPECT_EQ(depois.executed, antes.executed + 3);
  }
}

TEST_F(PixDaoDb, OpenInstalmentListing) {
  // Takes the request by value and collects the first column of each row, the instalment number,
  // in the order the data set returns them.
  auto numeros = [&](TRequestContent r) {
    std::vector<int64_t> n;
    IDataSetPtr ds = dao->getParcelas(r);
    for (ds->DataSet().First(); !ds->DataSet().Eof(); ds->DataSet().Next()) n.push_back(ds->DataSet().value(0).asInt64());
    return n;
  };
  // parcela 0 asks for all open instalments, so the answer is number 1 without the paid number 2.
  for (const Especie& e : kEspecies)
    EXPECT_EQ(numeros(pedido(e, 0)), (std::vector<int64_t>{1})) << e.tabela << ": paid ones are not listed";
  // This instalment has no due date and no barcode, and it is listed all the same: the listing
  // goes by payment.
  conn->ExecuteSql("INSERT INTO KOV_IPTU_PARCELAS (IPT_CODIGO, IPT_ANO, IPA_NUMERO, IPA_VTOTAL) VALUES (77, 2025, 3, 1)");
  TRequestContent r = pedido(kEspecies[1], 0);
  EXPECT_EQ(numeros(r), (std::vector<int64_t>{1, 3}));
  r.Fparams["parcela"] = "3";
  EXPECT_EQ(numeros(r), (std::vector<int64_t>{3}));
  // Leaving the parameter out means the same as 0.
  r.Fparams.erase("parcela");
  EXPECT_EQ(numeros(r), (std::vector<int64_t>{1, 3}));
}

TEST_F(PixDaoDb, BatchSelectionsHonourLimitAndQrFilter) {
  // Adds 10 to 15 to the property tax: 10 to 13 are ordinary, 14 is given a QR code just below,
  // and 15 has a total of 0. Along with the fixture's open 1 and paid 2, each reason for leaving
  // an instalment out has one example.
  for (int i = 10; i < 16; ++i)
    conn->ExecuteSql("INSERT INTO KOV_IPTU_PARCELAS (IPT_CODIGO, IPT_ANO, IPA_NUMERO, IPA_VTOTAL, IPA_CODIGODEBARRAS_S) "
                     "VALUES (77, 2025, " + std::to_string(i) + ", " + (i == 15 ? "0" : "10") + ", 'X')");
  conn->ExecuteSql("UPDATE KOV_IPTU_PARCELAS SET PIX_QRCODE = 'ja' WHERE IPA_NUMERO = 14");
  // Tabs and Delphi's '#9#9' escapes leave the debtor's name.
  conn->ExecuteSql("UPDATE KOV_CONTRIBUINTES SET COB_NOME = 'Maria' || ASCII_CHAR(9) || ' ''#9#9''Souza' "
                   "WHERE COB_CODIGO = 1");
  // Runs the property-tax batch with the given query options and returns the instalment numbers in
  // order, checking the code and the cleaned name of every item on the way. limite and forceqr
  // travel in Fquery, apart from the year in Fparams.
  auto parcelas = [&](std::map<std::string, std::string> query) {
    TRequestContent r;
    r.Fparams = {{"ano", "2025"}};
    r.Fquery = std::move(query);
    std::vector<int32_t> n;
    for (const auto& item : dao->GetITPUAll(r)) {
      EXPECT_EQ(item->Fcodigo, 77);
      // The stored name is Maria, a tab, a space, then '#9#9' in quotes and Souza. Removing the
      // tab and the escape together with its quotes leaves the one space between the names.
      EXPECT_EQ(item->FnomeDevedor, "Maria Souza");
      n.push_back(item->Fparcela);
    }
    return n;
  };
  // Paid (2), total 0 (15) never; 14 only when forced.
  EXPECT_EQ(parcelas({}), (std::vector<int32_t>{1, 10, 11, 12, 13}));
  // What counts is that forceqr holds something, not what it says: even "0" brings back instalment
  // 14, while the blank value below is treated as absent.
  EXPECT_EQ(parcelas({{"forceqr", "0"}}), (std::vector<int32_t>{1, 10, 11, 12, 13, 14}));
  EXPECT_EQ(parcelas({{"forceqr", "  "}}), (std::vector<int32_t>{1, 10, 11, 12, 13}));
  // A limit that is empty, zero, negative or not a number means no limit, so all five instalments
  // come back instead of none or an error.
  for (const char* sem : {"", "0", "-5", "abc", " "})
    EXPECT_EQ(parcelas({{"limite", sem}}).size(), 5u) << "limite '" << sem << "'";
  // Spaces around the number are ignored, and the limit keeps the lowest instalment numbers: 1 and
  // 10 out of the five.
  EXPECT_EQ(parcelas({{"limite", " 2 "}}), (std::vector<int32_t>{1, 10}));

  TRequestContent outros;
  outros.Fparams = {{"ano", "2025"}, {"tipoimposto", "702"}};
  auto lista = dao->GetOUTROSAll(outros);
  // Only the open instalment of type 702 qualifies; the paid one is left out here as well.
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_EQ(lista[0]->Fcodigo, 1);
  EXPECT_EQ(lista[0]->Fparcela, 1);
  EXPECT_EQ(lista[0]->Ftipoimposto, 702);
  EXPECT_EQ(lista[0]->Fano, 2025);
  // The fixture has type 702 in two years, and this is the agreement of 2025, not the 1 stored for
  // 2024.
  EXPECT_EQ(lista[0]->FnumeroConvenio, 100105);
  EXPECT_EQ(lista[0]->FchavePix, "k5@pix");
  EXPECT_EQ(lista[0]->FnomeDevedor, "Maria\t '#9#9'Souza") << "only the property-tax run cleans the name";
}

TEST_F(PixDaoDb, ExistePixAndCredentials) {
  TPixBBModel pix;
  pix.FtxID = "TX9";
  // The lookup needs an instalment that already has a charge, so its state and id are written
  // directly, without going through UpdateParcelas.
  conn->ExecuteSql("UPDATE KOV_IPTU_PARCELAS SET PIX_ESTADO_SOLICITACAO = 'ATIVA', PIX_IDCONCILIACAO = 'TX9' "
                   "WHERE IPA_NUMERO = 1");
  web::Request req;
  req.params = {{"ano", "2025"}, {"imposto", "1"}, {"codigo", "77"}, {"parcela", "1"}};
  EXPECT_TRUE(dao->ExistePix(req, pix));
  pix.FtxID = "outro";
  // The instalment does have an active charge, but under another id, so finding the instalment
  // alone is not enough.
  EXPECT_FALSE(dao->ExistePix(req, pix));
  // The same code and instalment number under another kind find nothing, since the kind is part of
  // what identifies a charge.
  req.params["imposto"] = "5";
  EXPECT_FALSE(dao->ExistePix(req, pix));

  // Without a municipality row the credentials come back empty and nothing is thrown, so a caller
  // has to look at the values themselves.
  EXPECT_EQ(dao->LoadCredenciais().DEV_APP_KEY, "") << "no municipality row";
  conn->ExecuteSql("INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME, CREDENCIAL_DEV_APP_KEY, "
                   "CREDENCIAL_CLIENT_ID, CREDENCIAL_CLIENT_SECRET, CREDENCIAL_BASIC_AUTHORIZATION) "
                   "VALUES (1, 'P', NULL, 'id', 'segredo', 'Basic YWJj')");
  const TrecDadosConvenio c = dao->LoadCredenciais();
  // A null column reads as an empty string, just like the missing row above; the two cases cannot
  // be told apart from this field.
  EXPECT_EQ(c.DEV_APP_KEY, "");
  EXPECT_EQ(c.CREDENCIAL_CLIENT_ID, "id");
  EXPECT_EQ(c.CREDENCIAL_CLIENT_SECRET, "segredo");
  // Filled from CREDENCIAL_BASIC_AUTHORIZATION exactly as stored, with the word Basic included, so
  // nothing needs to be put in front of it.
  EXPECT_EQ(c.TOKEN_BB_AUTH, "Basic YWJj");
}

}  // namespace
}  // namespace ov::payments
