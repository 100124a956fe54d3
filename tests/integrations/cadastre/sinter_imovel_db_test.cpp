// The registry columns of the properties on a fresh database: the list with
// its "situacao" rule, the generic save limited to the municipality's
// columns, the write-backs, and the property and deactivation documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/database/connections.h"
#include "foundation/models/reflection.h"
#include "foundation/process/server_config.h"
#include "integrations/cadastre/sinter_imovel.h"
#include "platform/web/request.h"
#include "tests/support/firebird_test_db.h"

namespace ov {
namespace {

// Calls TSinterImovelDAO directly, without a server or a registry, and compares what it returns
// and what it leaves in the tables. SetUp builds a new database for each test and opens the one
// connection that the test and its DAOs share, so a test may change rows freely. Property 7 is a
// built one with owners, units and an ITBI; property 8 is bare land. The tests follow the DAO's
// work: listing and saving, writing back registry answers, choosing the ITBI, and building the
// send and deactivation documents, where a refusal comes back as an empty result with its reason
// in erro.
class SinterImovelDb : public ::testing::Test {
 protected:
  void SetUp() override {
    test::useFreshEmbeddedDatabase();
    conn = TLibFunctionsDatabase::newConnection();
    // Several rows are there to be passed over: owner 3 is inactive though he holds 100 percent,
    // unit 3 is inactive though it is the newest, and taxpayer 4 has a blank name. Other values
    // check conversions, such as the padded ' predial ' and areas and shares with more decimals
    // than the document keeps.
    for (const char* sql : {
             "INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, FIS_CPF) VALUES (1, 'Ana', 1, "
             "'52998224725')",
             "INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, JUR_CNPJ) VALUES (2, 'Loja Ltda', 0, "
             "'11222333000181')",
             "INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, FIS_CPF) VALUES (3, 'Bruno', 1, "
             "'11144477735')",
             "INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, FIS_CPF) VALUES (4, '  ', 1, '1')",
             "INSERT INTO KOV_BAIRRO (BAI_CODIGO, BAI_DESCRICAO) VALUES (1, 'Centro')",
             "INSERT INTO KOV_LOGRADOURO (LOG_CODIGO, LOG_DESCRICAO, BAI_CODIGO) VALUES (1, 'Rua A', 1)",
             "INSERT INTO KOV_TIPOS_UTILIZACAO_IMOVEL (TUI_CODIGO, TUI_TIPO, TUI_DESCRICAO, CODIGO_RFB) VALUES (1, "
             "'R', 'Residencial', 3)",
             "INSERT INTO KOV_SINTER_TIPO_ARQUITETONICO VALUES (1, 'Casa', 'S', 11)",
             "INSERT INTO KOV_SINTER_TIPO_ARQUITETONICO VALUES (2, 'Sem codigo', 'S', NULL)",
             "INSERT INTO KOV_SINTER_TIPO_ARQUITETONICO VALUES (3, 'Velho', 'N', 9)",
             "INSERT INTO KOV_SINTER_PADRAO_CONSTRUTIVO VALUES (1, 'Medio', 'S', 2)",
             "INSERT INTO KOV_TIPOS_IMOVEL (TPI_CODIGO, TPI_DESCRICAO, CODIGO_RFB) VALUES (1, 'Casa', 21)",
             "INSERT INTO KOV_NATUREZA VALUES (1, 'Compra', 1)",
             "INSERT INTO KOV_NATUREZA VALUES (2, 'Outra', NULL)",
             // 7: built, ready to send.
             "INSERT INTO KOV_IMOVEL (IMO_CODIGO, CODIGO_EXTERNO, IMO_CATEGORIA, IMO_CEP, LOG_CODIGO, BAI_CODIGO, "
             "IMO_NUMERO, TUI_CODIGO, IMO_AREA_CONSTRUCAO, IMO_VVENAL, IMO_MATRICULA_REG, SINTER_TIPO_ARQUITETONICO, "
             "SINTER_PADRAO_CONSTRUTIVO, SINTER_VALOR_REF_MERCADO, SINTER_DATA_VALOR_MERCADO, SINTER_POSSUI_PISCINA, "
             "DATAMOD) VALUES (7, 'INSC7', ' predial ', '79000-100', 1, 1, '45', 1, 120.56789, 185000, ' 123 ', "
             "1, 1, 250000, '2024-01-05', 'S', '2024-01-10')",
             "INSERT INTO KOV_TERRENO (IMO_CODIGO, TER_AREA) VALUES (7, 300)",
             "INSERT INTO KOV_PREDIO (IMO_CODIGO, PRD_UNIDADE, PRD_ANOCONSTRUCAO, PRD_ATIVO) VALUES (7, 1, 2001, 1)",
             "INSERT INTO KOV_PREDIO (IMO_CODIGO, PRD_UNIDADE, PRD_ANOCONSTRUCAO, PRD_ATIVO) VALUES (7, 2, 2015, 1)",
             "INSERT INTO KOV_PREDIO (IMO_CODIGO, PRD_UNIDADE, PRD_ANOCONSTRUCAO, PRD_ATIVO) VALUES (7, 3, 2020, 0)",
             "INSERT INTO KOV_IMOVEL_PROPRIETARIO (IMO_CODIGO, COB_CODIGO, PERCENTUAL, DATA_INCLUSAO, ATIVO) VALUES (7, 1, 50, '2020-03-01', 'S')",
             "INSERT INTO KOV_IMOVEL_PROPRIETARIO (IMO_CODIGO, COB_CODIGO, PERCENTUAL, DATA_INCLUSAO, ATIVO) VALUES (7, 2, 12.345678, NULL, 'S')",
             "INSERT INTO KOV_IMOVEL_PROPRIETARIO (IMO_CODIGO, COB_CODIGO, PERCENTUAL, DATA_INCLUSAO, ATIVO) VALUES (7, 3, 100, '2019-01-01', 'N')",
             "INSERT INTO KOV_ITBI (ITBI_CODIGO, ITBI_ANO, IMO_CODIGO, ITBI_DATA, ITBI_VALOROP, ITBI_VALORAVALIACAO, "
             "ITBI_VALOR_AVALIACAO, ITBI_NATUREZA, ITBI_NATUREZA_ID, ITBI_TRANSMITENTE, ITBI_ADQUIRINTE) VALUES (1, "
             "2024, 7, '2024-02-20', 180000.5, 0, 190000.38, 'Doação em pagamento ', 2, 3, 1)",
             "INSERT INTO KOV_ITBI_ADQUIRINTE VALUES (1, 2024, 1)",
             "INSERT INTO KOV_ITBI_ADQUIRINTE VALUES (1, 2024, 2)",
             "INSERT INTO KOV_ITBI_TRANSMITENTE VALUES (1, 2024, 4)",
             // 8: land only, no registry number.
             "INSERT INTO KOV_IMOVEL (IMO_CODIGO, CODIGO_EXTERNO, IMO_CATEGORIA, IMO_CEP, IMO_AREA_TERRENO, "
             "IMO_MATRICULA_REG, SINTER_VALOR_REF_MERCADO, SINTER_POSSUI_PISCINA) VALUES (8, 'INSC8', 'TERRITORIAL', "
             "'79000-200', 360, '  ', 0, 's')",
         })
      conn->ExecuteSql(sql);
  }
  // Lets go of the connection before the next SetUp replaces the database under it.
  void TearDown() override { conn.reset(); }

  db::ResultTable linha(const std::string& sql) { return conn->connection().query(sql); }
  // A missing row and a NULL both read as "<null>"; checks that must tell them apart look at the
  // table itself.
  std::string texto(const std::string& sql) {
    auto r = linha(sql);
    return r.rowCount() == 0 || r.at(0, 0).isNull() ? std::string("<null>") : r.at(0, 0).asText();
  }

  IConnectionPtr conn;
};

TEST_F(SinterImovelDb, SituacaoFollowsTheFiveBranches) {
  // Rows 104 and 105 were sent on 2024-01-01 at 10:00 and differ in DATAMOD alone. A change dated
  // 2024-01-02 is later than the send, so 104 needs sending again; one dated 2024-01-01 is not, so
  // 105 is up to date.
  for (const char* sql : {
           "INSERT INTO KOV_IMOVEL (IMO_CODIGO) VALUES (101)",  // never sent
           "INSERT INTO KOV_IMOVEL (IMO_CODIGO, IMO_STATUS, SINTER_ENVIADO_EM) VALUES (102, 'I', '2024-01-01 10:00')",
           "INSERT INTO KOV_IMOVEL (IMO_CODIGO, SINTER_ENVIADO_EM, SINTER_ULTIMO_ERRO) VALUES (103, '2024-01-01 "
           "10:00', 'cep')",
           "INSERT INTO KOV_IMOVEL (IMO_CODIGO, SINTER_ENVIADO_EM, DATAMOD) VALUES (104, '2024-01-01 10:00', "
           "'2024-01-02')",
           "INSERT INTO KOV_IMOVEL (IMO_CODIGO, SINTER_ENVIADO_EM, DATAMOD) VALUES (105, '2024-01-01 10:00', "
           "'2024-01-01')",
       })
    conn->ExecuteSql(sql);
  const std::vector<std::pair<int, std::string>> esperado = {{101, "NAO_ENVIADO"},
                                                             {102, "BAIXADO_NO_CADASTRO"},
                                                             {103, "CAMPO_RECUSADO"},
                                                             {104, "ALTERADO_APOS_ENVIO"},
                                                             {105, "EM_DIA"}};
  // The filter reaches the DAO through the request's query, not through an argument. A nonempty
  // list of exactly one row shows that the code filter worked before its situation is read.
  for (const auto& [codigo, situacao] : esperado) {
    web::Request req;
    req.query.add("imovelCodigo", std::to_string(codigo));
    TSinterImovelDAO dao;
    dao.setObjectcs(nullptr, conn, RequestRef(req));
    const auto lista = dao.doList();
    ASSERT_TRUE(lista) << codigo;
    ASSERT_EQ(lista->Count(), 1);
    EXPECT_EQ(lista->model(0)->Fsinter_situacao, situacao) << codigo;
  }

  web::Request nunca;
  // "situacao" is worked out from other columns, yet it can be filtered on. Properties 7 and 8 of
  // the seed were never sent either, so they join 101 in the result.
  nunca.query.add("situacao", "NAO_ENVIADO");
  TSinterImovelDAO dao;
  dao.setObjectcs(nullptr, conn, RequestRef(nunca));
  auto lista = dao.doList();
  ASSERT_TRUE(lista);
  std::vector<int> codigos;
  for (int i = 0; i < lista->Count(); ++i) codigos.push_back(lista->model(i)->Fimo_codigo);
  // Sorted so that the check does not depend on the list's order.
  std::sort(codigos.begin(), codigos.end());
  EXPECT_EQ(codigos, (std::vector<int>{7, 8, 101}));

  // Right after an accepted send the row is up to date.
  TSinterImovelDAO escrita(conn);
  // Row 104 was ALTERADO_APOS_ENVIO because its DATAMOD was later than its send. The write-back
  // sets a new send date, which moves it to EM_DIA.
  ASSERT_TRUE(escrita.AtualizarRetornoEnvio(104, "CIB4", "Ativa", "9", "ana", ""));
  web::Request um;
  um.query.add("imovelCodigo", "104");
  // The same DAO is used again; this call replaces the "situacao" request with the one for
  // property 104.
  dao.setObjectcs(nullptr, conn, RequestRef(um));
  lista = dao.doList();
  ASSERT_TRUE(lista);
  EXPECT_EQ(lista->model(0)->Fsinter_situacao, "EM_DIA");
}

TEST_F(SinterImovelDb, GenericSaveWritesOnlyTheMunicipalityColumns) {
  // Of these fields, possuiPiscina is the municipality's to set; cib, statusSinter, ultimoErro and
  // ativo belong to the registry and must not get through.
  auto model = TLibRtti::CreateFromJson<TSinterImovelModel>(
      R"({"imovelCodigo":7,"possuiPiscina":"N","cib":"HACK","statusSinter":"X","ultimoErro":"y","ativo":"N"})");
  ASSERT_TRUE(model);
  TSinterImovelDAO dao;
  // The DAO receives a bare pointer. The model stays owned here and, being declared first,
  // outlives the DAO.
  dao.setObjectcs(model.get(), conn, RequestRef());
  dao.doSave();
  auto r = linha("SELECT SINTER_POSSUI_PISCINA, SINTER_CIB, SINTER_STATUS, SINTER_ULTIMO_ERRO, SINTER_ATIVO, "
                 "SINTER_TIPO_ARQUITETONICO FROM KOV_IMOVEL WHERE IMO_CODIGO = 7");
  EXPECT_EQ(r.at(0, 0).asText(), "N");
  // Columns 1 to 4 are the CIB, status, last error and active flag, NULL before the save and still
  // NULL after it.
  for (size_t c = 1; c <= 4; ++c) EXPECT_TRUE(r.at(0, c).isNull()) << c;
  // The JSON did not mention the architectural type, and its stored 1 survives: a field left out
  // is not written as NULL.
  EXPECT_EQ(r.at(0, 5).asInt(), 1);
}

// The steps run on the same property and build on one another, so their order matters: later
// checks rely on the CIB and status that earlier calls stored.
TEST_F(SinterImovelDb, WriteBacks) {
  TSinterImovelDAO dao(conn);
  // The arguments after the property code are the CIB, status, reference, user and error.
  ASSERT_TRUE(dao.AtualizarRetornoEnvio(7, "CIB1", "Ativa", "55", "ana", ""));
  // An empty CIB and reference keep the stored ones; the error is cleared.
  conn->ExecuteSql("UPDATE KOV_IMOVEL SET SINTER_ULTIMO_ERRO = 'velho', SINTER_ENVIADO_EM = NULL WHERE IMO_CODIGO = 7");
  ASSERT_TRUE(dao.AtualizarRetornoEnvio(7, "", "Ativa", "", "bia", ""));
  auto r = linha("SELECT SINTER_CIB, SINTER_ID_REFERENCIA, SINTER_ATUALIZADO_POR, SINTER_ENVIADO_EM, "
                 "SINTER_ULTIMO_ERRO FROM KOV_IMOVEL WHERE IMO_CODIGO = 7");
  EXPECT_EQ(r.at(0, 0).asText(), "CIB1");
  EXPECT_EQ(r.at(0, 1).asText(), "55");
  EXPECT_EQ(r.at(0, 2).asText(), "bia");
  EXPECT_FALSE(r.at(0, 3).isNull());
  EXPECT_TRUE(r.at(0, 4).isNull());

  // Quotes are stored as sent; blanks count as no error.
  ASSERT_TRUE(dao.AtualizarRetornoEnvio(7, "", "Recusado", "", "ana", "campo 'cep'"));
  EXPECT_EQ(texto("SELECT CAST(SINTER_ULTIMO_ERRO AS VARCHAR(100)) FROM KOV_IMOVEL WHERE IMO_CODIGO = 7"),
            "campo 'cep'");
  // The message with quotes stored just above gives way to NULL, not to three spaces.
  ASSERT_TRUE(dao.AtualizarRetornoEnvio(7, "", "Ativa", "", "ana", "   "));
  EXPECT_EQ(texto("SELECT SINTER_ULTIMO_ERRO FROM KOV_IMOVEL WHERE IMO_CODIGO = 7"), "<null>");

  // A consultation without CIB changes nothing.
  EXPECT_FALSE(dao.AtualizarRetornoConsulta(7, "", "Ativa"));
  // The reverse case, a CIB without a status: the CIB changes to CIB2 and the stored "Ativa"
  // stays.
  ASSERT_TRUE(dao.AtualizarRetornoConsulta(7, "CIB2", ""));
  EXPECT_EQ(texto("SELECT SINTER_CIB || '/' || SINTER_STATUS FROM KOV_IMOVEL WHERE IMO_CODIGO = 7"), "CIB2/Ativa");

  // A refused deactivation keeps the property active; blanks count as accepted.
  ASSERT_TRUE(dao.AtualizarRetornoDesativacao(7, "Recusado", "ana", 1, 7, "x", "motivo invalido"));
  EXPECT_EQ(texto("SELECT SINTER_ATIVO FROM KOV_IMOVEL WHERE IMO_CODIGO = 7"), "<null>");
  EXPECT_EQ(texto("SELECT SINTER_STATUS FROM KOV_IMOVEL WHERE IMO_CODIGO = 7"), "Recusado");
  // Accepted this time: SINTER_ATIVO becomes 'N', type, reason and date are filled in, the
  // complement is trimmed to "obra", and the error of the refused try is cleared.
  ASSERT_TRUE(dao.AtualizarRetornoDesativacao(7, "Desativada", "ana", 1, 7, " obra ", "  "));
  r = linha("SELECT SINTER_ATIVO, SINTER_DESAT_TIPO, SINTER_DESAT_MOTIVO, SINTER_DESAT_COMPLEMENTO, "
            "SINTER_DESATIVADO_EM, SINTER_ULTIMO_ERRO FROM KOV_IMOVEL WHERE IMO_CODIGO = 7");
  EXPECT_EQ(r.at(0, 0).asText(), "N");
  EXPECT_EQ(r.at(0, 1).asInt(), 1);
  EXPECT_EQ(r.at(0, 2).asInt(), 7);
  EXPECT_EQ(r.at(0, 3).asText(), "obra");
  EXPECT_FALSE(r.at(0, 4).isNull());
  EXPECT_TRUE(r.at(0, 5).isNull());

  ASSERT_TRUE(dao.AtualizarRetornoEnvioItbi(1, 2024, "CIB2", "Ativa", ""));
  EXPECT_EQ(texto("SELECT SINTER_PROTOCOLO FROM KOV_ITBI WHERE ITBI_CODIGO = 1"), "CIB2");
  // A refusal brings no CIB, and the protocol from the accepted send is kept instead of being
  // blanked.
  ASSERT_TRUE(dao.AtualizarRetornoEnvioItbi(1, 2024, "", "Recusado", "x"));
  EXPECT_EQ(texto("SELECT SINTER_PROTOCOLO FROM KOV_ITBI WHERE ITBI_CODIGO = 1"), "CIB2");
  // No row has code 999, so nothing is updated and the result is false; callers can rely on it to
  // notice an unknown property.
  EXPECT_FALSE(dao.AtualizarRetornoEnvio(999, "", "Ativa", "", "ana", ""));

  // The rural twin.
  conn->ExecuteSql("INSERT INTO KOV_IMOVEL_RURAL (IMR_CODIGO) VALUES (1)");
  // Same call and arguments, but the row is found by IMR_CODIGO in KOV_IMOVEL_RURAL.
  TSinterImovelRuralDAO rural(conn);
  ASSERT_TRUE(rural.AtualizarRetornoEnvio(1, "R1", "Ativa", "3", "ana", ""));
  EXPECT_EQ(texto("SELECT SINTER_CIB FROM KOV_IMOVEL_RURAL WHERE IMR_CODIGO = 1"), "R1");
}

TEST_F(SinterImovelDb, LatestItbiByDateYearCode) {
  TSinterImovelDAO dao(conn);
  // Both start at -1, so the zeros checked below show that the method resets its outputs when the
  // property has no ITBI.
  int32_t codigo = -1, ano = -1;
  EXPECT_FALSE(dao.UltimoItbiDoImovel(8, codigo, ano));
  EXPECT_EQ(codigo, 0);
  EXPECT_EQ(ano, 0);
  // With the seeded ITBI 1 of 2024 there are now four candidates. The date drops 9/2024, which is
  // older; the year drops 5/2023, which shares the latest date; and between 1/2024 and 2/2024 the
  // higher code wins.
  conn->ExecuteSql("INSERT INTO KOV_ITBI (ITBI_CODIGO, ITBI_ANO, IMO_CODIGO, ITBI_DATA) VALUES (5, 2023, 7, "
                   "'2024-02-20')");
  conn->ExecuteSql("INSERT INTO KOV_ITBI (ITBI_CODIGO, ITBI_ANO, IMO_CODIGO, ITBI_DATA) VALUES (2, 2024, 7, "
                   "'2024-02-20')");
  conn->ExecuteSql("INSERT INTO KOV_ITBI (ITBI_CODIGO, ITBI_ANO, IMO_CODIGO, ITBI_DATA) VALUES (9, 2024, 7, "
                   "'2023-12-31')");
  ASSERT_TRUE(dao.UltimoItbiDoImovel(7, codigo, ano));
  EXPECT_EQ(codigo, 2);
  EXPECT_EQ(ano, 2024);
}

// Follows each part of the document back to the seed, then varies the ITBI's nature to show where
// tpTransacaoITBI comes from and when the block is left out.
TEST_F(SinterImovelDb, BuiltPropertyDocument) {
  TSinterImovelDAO dao(conn);
  std::string erro;
  bool bloco = false;
  // The ITBI is named by code and year. The last argument is an output that tells whether the ITBI
  // block went in, which the caller cannot learn from erro.
  const auto doc = dao.MontarPayload(7, erro, 1, 2024, bloco);
  ASSERT_TRUE(doc) << erro;
  EXPECT_TRUE(erro.empty());
  EXPECT_TRUE(bloco);
  // The built area 120.56789 is rounded to four decimals, 120.5679. The year is 2015, the latest
  // among the active units 2001 and 2015; the unit of 2020 is inactive. Shares become fractions:
  // 50 gives 0.5, and 12.345678 gives 0.12345678, rounded to 0.1235. The owner without an
  // inclusion date has no dtAquisicaoTitular key, and the registry number keeps its blanks.
  const Json esperado = Json::parse(R"({
    "DadosGeraisImovel": {"inscricaoImobiliaria":"INSC7","tipoImovel":2,"tpArquitetonico":11,
      "areaConstruida":120.5679,"anoConstrutivo":2015,"destinacaoImovel":3,"areaTerreno":300,"valorVenal":185000,
      "padraoConstrutivo":2,"temPiscina":true,"valorRefMercado":250000,"dataUltVlrMercado":"2024-01-05",
      "temBairro":true},
    "EnderecoImovel": {"numeroImovel":"45","nomeLogradouro":"Rua A","bairro":"Centro","cep":"79000-100",
      "tipoLogradouro":184},
    "Titular": [
      {"niTitular":"52998224725","nomeTitular":"Ana","percTitularidade":0.5,"dtAquisicaoTitular":"2020-03-01",
       "tipoTitularidade":1,"docTitularidade":1},
      {"niTitular":"11222333000181","nomeTitular":"Loja Ltda","percTitularidade":0.1235,
       "tipoTitularidade":1,"docTitularidade":1}],
    "ServicoRegistroImovel": {"numMatriculaRI":" 123 "},
    "ITBI": {"baseCalculITBI":180000.5,"valorRefITBI":190000.38,"dtTransacaoITBI":"2024-02-20",
      "tpTransacaoITBI":5,"percTransacionadoITBI":1,
      "TransmitenteITBI":[{"nomeTransmitenteITBI":"Bruno","idTransmitenteITBI":"11144477735"}],
      "AdquirenteITBI":[
        {"nomeAdquirenteITBI":"Ana","idAdquirenteITBI":"52998224725","percTransacAdquirenteITBI":1},
        {"nomeAdquirenteITBI":"Loja Ltda","idAdquirenteITBI":"11222333000181","percTransacAdquirenteITBI":1}]}
  })");
  // Owners and parties come in the database's order: compare them as sets.
  Json d = *doc;
  // Sorts an array by the one key given, which has to be unique within it for the order to be
  // settled; the names used here are.
  auto porNome = [](Json& arr, const char* chave) {
    std::sort(arr.begin(), arr.end(), [&](const Json& a, const Json& b) { return a[chave] < b[chave]; });
  };
  porNome(d["Titular"], "nomeTitular");
  // The seller needs no sorting, being a single one: the listed seller, taxpayer 4, has a blank
  // name, so Bruno is taken from the ITBI's own ITBI_TRANSMITENTE. The two buyers come from
  // KOV_ITBI_ADQUIRINTE, each with a share of 1.
  porNome(d["ITBI"]["AdquirenteITBI"], "nomeAdquirenteITBI");
  EXPECT_EQ(d, esperado) << d.dump(2);
  EXPECT_EQ(d.dump(), esperado.dump());  // key order too

  // The registry's nature code wins over the text.
  conn->ExecuteSql("UPDATE KOV_ITBI SET ITBI_NATUREZA_ID = 1 WHERE ITBI_CODIGO = 1");
  // Nature 1 carries registry code 1. Before this, nature 2 had none, and the text 'Doação em
  // pagamento ' gave the 5 in the document above.
  EXPECT_EQ((*dao.MontarPayload(7, erro, 1, 2024))["ITBI"]["tpTransacaoITBI"], 1);
  // A nature without a mapping: no ITBI block, no message.
  conn->ExecuteSql("UPDATE KOV_ITBI SET ITBI_NATUREZA_ID = 2, ITBI_NATUREZA = 'Doação' WHERE ITBI_CODIGO = 1");
  const auto semItbi = dao.MontarPayload(7, erro, 1, 2024, bloco);
  ASSERT_TRUE(semItbi);
  EXPECT_FALSE(semItbi->contains("ITBI"));
  EXPECT_FALSE(bloco);
  EXPECT_TRUE(erro.empty());
  // An ITBI absent for its year.
  EXPECT_FALSE(dao.MontarPayload(7, erro, 1, 2023));
  EXPECT_EQ(erro, "ITBI codigo 1 nao encontrado.");
}

// The sparse counterpart of the built property: it shows which keys vanish when a value is missing
// and which stay with an empty or false value.
TEST_F(SinterImovelDb, LandPropertyDocument) {
  TSinterImovelDAO dao(conn);
  std::string erro;
  // Zero for both code and year asks for a document without an ITBI.
  const auto doc = dao.MontarPayload(8, erro, 0, 0);
  ASSERT_TRUE(doc) << erro;
  // Property 8 has no KOV_TERRENO row, so the land area 360 comes from IMO_AREA_TERRENO. The zero
  // market value and the blank registry number drop out, but missing address texts are sent as
  // empty strings. The lower-case 's' does not count as a pool: temPiscina is false. Without
  // owners, "Titular" remains as an empty array.
  const Json esperado = Json::parse(R"({
    "DadosGeraisImovel": {"inscricaoImobiliaria":"INSC8","tipoImovel":1,"areaTerreno":360,"temPiscina":false,
      "temBairro":false},
    "EnderecoImovel": {"numeroImovel":"","nomeLogradouro":"","bairro":"","cep":"79000-200","tipoLogradouro":184},
    "Titular": []
  })");
  EXPECT_EQ(doc->dump(), esperado.dump());
}

// Each case breaks one thing on a property that is otherwise complete, so the message names that
// fault and no other.
TEST_F(SinterImovelDb, RefusalsOfTheDocument) {
  struct Caso {
    int codigo;
    const char* ajuste;
    const char* mensagem;
  };
  // The architectural type case needs both changes: type 2 has no registry code, and TPI_CODIGO is
  // cleared so that the fallback tried at the end of this test cannot supply one.
  const std::vector<Caso> casos = {
      {99, "", "Imovel nao encontrado."},
      {7, "UPDATE KOV_IMOVEL SET CODIGO_EXTERNO = '  ' WHERE IMO_CODIGO = 7",
       "Imovel sem inscricao (CODIGO_EXTERNO) - nao pode ser enviado ao SINTER."},
      {7, "UPDATE KOV_IMOVEL SET SINTER_ATIVO = 'N' WHERE IMO_CODIGO = 7",
       "Imovel desativado no SINTER: para voltar a enviar, reative-o antes."},
      {7, "UPDATE KOV_IMOVEL SET IMO_CEP = NULL WHERE IMO_CODIGO = 7",
       "CEP nao informado (aba Geral do cadastro de imoveis)."},
      {7, "DELETE FROM KOV_TERRENO",
       "Area do terreno nao informada (aba Dimensoes). O SINTER exige esse campo em qualquer imovel, predial ou "
       "territorial."},
      {7, "UPDATE KOV_IMOVEL SET SINTER_TIPO_ARQUITETONICO = 2, TPI_CODIGO = NULL WHERE IMO_CODIGO = 7",
       "Imovel e PREDIAL e esta sem Tipo Arquitetonico. Preencha-o na aba SINTER do imovel."},
      {7, "UPDATE KOV_IMOVEL SET IMO_AREA_CONSTRUCAO = 0 WHERE IMO_CODIGO = 7",
       "Imovel e PREDIAL e esta sem Area Construida (aba Construcao)."},
      {7, "UPDATE KOV_PREDIO SET PRD_ATIVO = 0", "Imovel e PREDIAL e esta sem Ano de Construcao (aba Construcao)."},
      {8, "UPDATE KOV_IMOVEL SET IMO_AREA_CONSTRUCAO = 12.5 WHERE IMO_CODIGO = 8",
       "Imovel esta como TERRITORIAL mas tem Area Construida. Mude a Categoria para Predial, ou zere a area."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.mensagem);
    // Each case runs inside a transaction that is rolled back, so its change does not reach the
    // next one.
    ASSERT_TRUE(conn->Starttransaction());
    // The unknown property 99 needs no change, so its SQL is empty and must not be executed.
    if (*c.ajuste) conn->ExecuteSql(c.ajuste);
    TSinterImovelDAO dao(conn);
    std::string erro;
    // EXPECT rather than ASSERT, so a failing case still reaches the rollback and the remaining
    // cases run on unchanged data.
    EXPECT_FALSE(dao.MontarPayload(c.codigo, erro, 0, 0));
    EXPECT_EQ(erro, c.mensagem);
    conn->RollBackTransaction();
  }
  // A type without its registry code falls back to the cadastre type's.
  conn->ExecuteSql("UPDATE KOV_IMOVEL SET SINTER_TIPO_ARQUITETONICO = 2, TPI_CODIGO = 1 WHERE IMO_CODIGO = 7");
  TSinterImovelDAO dao(conn);
  std::string erro;
  EXPECT_EQ((*dao.MontarPayload(7, erro, 0, 0))["DadosGeraisImovel"]["tpArquitetonico"], 21);
}

TEST_F(SinterImovelDb, DeactivationDocument) {
  // Both properties get a CIB, so that a missing one does not hide the other checks. Property 8
  // also loses its inscription, for the last case in the table.
  conn->ExecuteSql("UPDATE KOV_IMOVEL SET SINTER_CIB = 'CIB7' WHERE IMO_CODIGO = 7");
  conn->ExecuteSql("UPDATE KOV_IMOVEL SET SINTER_CIB = 'CIB8', CODIGO_EXTERNO = ' ' WHERE IMO_CODIGO = 8");
  struct Caso {
    int codigo, tipo, motivo;
    std::string complemento;
    const char* mensagem;  // empty: accepted
  };
  // Types 0 and 3 lie just outside the range 1 to 2, and reason 11 just past 10. Being in range is
  // not enough: reason 3 does not go with type 2, nor 8 with type 1. The type is checked before
  // the reason, and both accepted pairs use property 7.
  const std::vector<Caso> casos = {
      {7, 0, 1, "", "Tipo de desativacao invalido. O SINTER aceita 1 (Extincao) ou 2 (Nulidade)."},
      {7, 3, 1, "", "Tipo de desativacao invalido. O SINTER aceita 1 (Extincao) ou 2 (Nulidade)."},
      {7, 1, 11, "", "Motivo de desativacao invalido. O dominio do SINTER vai de 1 a 10 (manual, secao 9.10)."},
      {7, 2, 3, "", "O motivo 3 nao vale para desativacao por Nulidade (manual, secao 9.10)."},
      {7, 1, 8, "", "O motivo 8 nao vale para desativacao por Extincao (manual, secao 9.10)."},
      {7, 1, 7, " obra ", ""},
      {7, 2, 6, "  ", ""},
      {99, 1, 1, "", "Imovel 99 nao encontrado."},
      {8, 1, 1, "", "Imovel sem codigo externo (inscricao imobiliaria), obrigatorio na desativacao."},
  };
  TSinterImovelDAO dao(conn);
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.tipo) + "/" + std::to_string(c.motivo));
    // A new string for each case, so a message from the one before cannot pass for this one's.
    std::string erro;
    const auto doc = dao.MontarPayloadDesativacao(c.codigo, c.tipo, c.motivo, c.complemento, erro);
    EXPECT_EQ(erro, c.mensagem);
    // Document and message exclude each other: an accepted case has a document and an empty erro,
    // a refused one has the message alone.
    EXPECT_EQ(doc.has_value(), std::string(c.mensagem).empty());
  }
  std::string erro;
  // Compared as text, so the key order counts as well. The complement loses its outer blanks.
  EXPECT_EQ(dao.MontarPayloadDesativacao(7, 1, 7, " obra ", erro)->dump(),
            R"({"inscricaoImobiliaria":"INSC7","cib":"CIB7","tipoDesativacao":1,"motivoDesativacao":7,)"
            R"("complemento":"obra"})");
  // A complement of blanks leaves the key out altogether instead of sending an empty string.
  EXPECT_EQ(dao.MontarPayloadDesativacao(7, 2, 6, "  ", erro)->dump(),
            R"({"inscricaoImobiliaria":"INSC7","cib":"CIB7","tipoDesativacao":2,"motivoDesativacao":6})");
  // A CIB of blanks counts as none. Type and reason are valid here, so the refusal comes from the
  // CIB alone.
  conn->ExecuteSql("UPDATE KOV_IMOVEL SET SINTER_CIB = ' ' WHERE IMO_CODIGO = 7");
  EXPECT_FALSE(dao.MontarPayloadDesativacao(7, 1, 1, "", erro));
  EXPECT_EQ(erro, "Imovel sem CIB: nunca foi aceito pelo SINTER, entao nao ha o que desativar.");
}

// The active flag alone decides what is listed: 'Velho' is marked 'N' and left out, while 'Sem
// codigo' stays although it has no registry code.
TEST_F(SinterImovelDb, CodeListsHoldActiveCodesOnly) {
  TSinterImovelDAO dao(conn);
  auto ds = dao.getTipoArquitetonico();
  // The table belongs to ds, which therefore has to stay alive while r is being read.
  TMemTable& r = ds->DataSet();
  std::vector<std::string> nomes;
  for (r.First(); !r.Eof(); r.Next()) nomes.push_back(r.FieldByName("TAR_DESCRICAO").asText());
  EXPECT_EQ(nomes, (std::vector<std::string>{"Casa", "Sem codigo"}));
  EXPECT_EQ(dao.getPadraoConstrutivo()->DataSet().RecordCount(), 1);
}

}  // namespace
}  // namespace ov
