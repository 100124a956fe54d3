// The geo client's routes end to end: the real server process over a fresh
// database with a small cadastre (property 7 with owner, district, sector,
// street, land row and one unit; property 9 without units; a rural one).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/core/datetime.h"
#include "platform/db/attachment.h"
#include "tests/support/server_with_database.h"
#include "tests/support/test_helpers.h"

namespace ov {
namespace {

// The tests use the two prefixes interchangeably, saving under one and reading under the other, so
// both must reach the same data.
const std::string kGeo = "/api/v2/ombrial/vorla/geo";
const std::string kCtm = "/api/v2/ombrial/vorla/ctmgeo";

// Compared as a list with the members of an answer, so their order is part of the contract as well
// as their names. A new member has to be added here at the position where the server writes it.
const std::vector<std::string> kChavesUrbano = {
    "imovelCodigo", "status", "inscricao", "disCodigo", "distrito", "setCodigo", "setor", "quadra", "lote",
    "unidade", "codigoLogradouro", "nomeLogradouro", "descricaoLogradouro", "codigoTipoLogradouro",
    "tipoLogradouro", "numero", "complemento", "codigoBairro", "nomeBairro", "descricaoBairro", "codigoLoteamento",
    "nomeLoteamento", "descricaoLoteamento", "codigoEdificio", "nomeEdificio", "aliquota", "codigoProprietario",
    "nomeRazaoSocial", "tipoContribuinte", "documentoContribuinte", "codigoLogradouroProprietario",
    "numeroLogradouroProprietario", "codigoBairroProprietario", "testadaPrincipal", "profundidade", "areaTerreno",
    "areaTotalConstruida", "utilizacao", "descricaoUtilizacao", "dataCadastro", "dataAtualizacao", "dataSyncAPI",
    "codigoExterno", "sinterCib", "sinterStatus", "sinterEnviadoEm", "unidades", "dadosAdicionais"};

// One server process serves the whole suite, since starting it for each test would be slow.
// Independence comes from SetUp, which empties and refills the tables before every test, so no
// test may rely on rows left by an earlier one.
class CtmgeoE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = std::make_unique<test::ServerWithDatabase>(test::ServerWithDatabaseOptions{"geo", "HASH-GEO"});
    // A server that did not start is dropped at once, and the null pointer is what SetUp looks at
    // to skip the tests.
    if (!server->start()) server.reset();
  }
  // Releases the server while the suite is being torn down, not when the program's static objects
  // are destroyed.
  static void TearDownTestSuite() { server.reset(); }

  void SetUp() override {
    // No server means the tests are skipped, but a server that runs without having given a token
    // is a real failure, so the next check prints the process output.
    if (!server) GTEST_SKIP() << test::kNoServerReason;
    ASSERT_FALSE(server->token.empty()) << server->process->output();
    auto db = server->attach();
    // Clears the rows of the previous test, including properties it saved. Units and land rows,
    // which carry a property's code, are removed before the properties themselves.
    for (const char* t : {"KOV_PREDIO", "KOV_TERRENO", "KOV_IMOVEL", "KOV_IMOVEL_RURAL", "KOV_CONTRIBUINTES",
                          "KOV_DISTRITO", "KOV_SETOR", "KOV_BAIRRO", "KOV_LOGRADOURO", "SRV_TIPO_LOGRADOURO",
                          "KOV_LOTEAMENTO", "KOV_TIPOS_UTILIZACAO_IMOVEL", "KOV_CONDOMINIO"})
      db->execute(std::string("DELETE FROM ") + t);
    // Several rows exist to make one check meaningful. Sector 2 of district 3 is inserted before
    // sector 1, so a sorted answer cannot come from insertion order. Use type 2 is inactive, one
    // district name carries an apostrophe, the unit's area has four decimals, and property 9
    // points to an owner, 404, who does not exist.
    for (const char* sql : {
             "INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, FIS_CPF, LOG_CODIGO, COB_NUM, "
             "BAI_CODIGO) VALUES (5, 'Ana Souza', 1, '52998224725', 1, 45, 1)",
             "INSERT INTO KOV_DISTRITO VALUES (1, 'Sede')",
             "INSERT INTO KOV_DISTRITO VALUES (3, 'Vila Nova')",
             "INSERT INTO KOV_SETOR VALUES (1, 4, 'Central')",
             "INSERT INTO KOV_SETOR VALUES (3, 2, 'Norte')",
             "INSERT INTO KOV_SETOR VALUES (3, 1, 'Sul')",
             "INSERT INTO KOV_BAIRRO (BAI_CODIGO, BAI_DESCRICAO) VALUES (1, 'Centro')",
             "INSERT INTO KOV_BAIRRO (BAI_CODIGO, BAI_DESCRICAO) VALUES (2, 'Vila D''Avila')",
             "INSERT INTO KOV_LOGRADOURO (LOG_CODIGO, LOG_DESCRICAO, BAI_CODIGO) VALUES (1, 'Rua dos Ipês', 1)",
             "INSERT INTO KOV_LOGRADOURO (LOG_CODIGO, LOG_DESCRICAO, BAI_CODIGO) VALUES (2, 'Rua Sete', 2)",
             "INSERT INTO SRV_TIPO_LOGRADOURO VALUES (1, 'Rua')",
             "INSERT INTO KOV_TIPOS_UTILIZACAO_IMOVEL (TUI_CODIGO, TUI_TIPO, TUI_DESCRICAO, TUI_ATIVO) "
             "VALUES (1, 'R', 'Residencial', 'S')",
             "INSERT INTO KOV_TIPOS_UTILIZACAO_IMOVEL (TUI_CODIGO, TUI_TIPO, TUI_DESCRICAO, TUI_ATIVO) "
             "VALUES (2, 'A', 'Antiga', 'N')",
             "INSERT INTO KOV_TIPOS_UTILIZACAO_IMOVEL (TUI_CODIGO, TUI_TIPO, TUI_DESCRICAO, TUI_ATIVO) "
             "VALUES (3, 'C', 'Comercial', 'S')",
             "INSERT INTO KOV_IMOVEL (IMO_CODIGO, IMO_INSCRICAO, IMO_STATUS, DIS_CODIGO, SET_CODIGO, LOG_CODIGO, "
             "IMO_TIPO_LOGRADOURO, IMO_NUMERO, BAI_CODIGO, COB_CODIGO, TUI_CODIGO, IMO_AREA_CONSTRUCAO, "
             "IMO_ALIQUOTA, IMO_DATA_CADASTRO, DATAMOD) VALUES (7, '01.07', 'A', 1, 4, 1, 1, '45', 1, 5, 1, 80.5, "
             "1.5, '2020-03-01', '2024-01-10')",
             "INSERT INTO KOV_TERRENO VALUES (7, 300, 12, 25, 24.5)",
             "INSERT INTO KOV_PREDIO (IMO_CODIGO, PRD_UNIDADE, PRD_AREA, PRD_ANOCONSTRUCAO) VALUES (7, 1, 12.3456, "
             "2001)",
             "INSERT INTO KOV_IMOVEL (IMO_CODIGO, IMO_INSCRICAO, COB_CODIGO) VALUES (9, '01.09', 404)",
             "INSERT INTO KOV_IMOVEL_RURAL (IMR_CODIGO, IMR_INSCRICAO, COB_CODIGO, IMR_AREAHEC) VALUES (1, 'R1', 5, "
             "2.5)",
         })
      db->execute(sql);
  }

  static test::HttpResult get(const std::string& target) { return server->call("GET", target); }
  static test::HttpResult post(const std::string& target, const std::string& body) {
    return server->call("POST", target, {}, body);
  }
  // Opens a new attachment for every query, so it reads what the server has committed so far and
  // not the view of an older transaction.
  static db::ResultTable sql(const std::string& text) { return server->attach()->query(text); }
  // The argument is whatever follows FROM, so a table name may bring its own WHERE clause.
  static int64_t count(const std::string& where) {
    return sql("SELECT COUNT(*) FROM " + where).at(0, 0).asInt64();
  }

  // Static because the suite's set-up and tear-down run without a test object, and inline so that
  // it can be defined inside the class.
  static inline std::unique_ptr<test::ServerWithDatabase> server;
};

TEST_F(CtmgeoE2e, PropertyListedWithOwnerLandUnitsAndDefaultDocument) {
  const auto r = get(kGeo + "/imovel?imovelCodigo=7");
  ASSERT_EQ(r.status, 200) << r.body;
  const Json j = r.json();
  EXPECT_EQ(j["status"], true);
  ASSERT_EQ(j["data"].size(), 1u) << r.body;
  const Json& p = j["data"][0];
  // Checks names and order together, before the values are read one by one.
  EXPECT_EQ(test::keysOf(p), kChavesUrbano);
  EXPECT_EQ(p["imovelCodigo"], 7);
  EXPECT_EQ(p["distrito"], "Sede");
  EXPECT_EQ(p["setor"], "Central");
  EXPECT_EQ(p["nomeLogradouro"], "Rua dos Ipês");
  EXPECT_EQ(p["descricaoLogradouro"], "Rua dos Ipês");
  EXPECT_EQ(p["tipoLogradouro"], "Rua");
  EXPECT_EQ(p["nomeBairro"], "Centro");
  EXPECT_EQ(p["descricaoBairro"], "Centro");
  // The seeded property has no subdivision, and the member is still present with null, not left
  // out or sent as 0.
  EXPECT_EQ(p["codigoLoteamento"], nullptr);
  EXPECT_EQ(p["codigoProprietario"], 5);
  EXPECT_EQ(p["nomeRazaoSocial"], "Ana Souza");
  EXPECT_EQ(p["tipoContribuinte"], "PF");
  EXPECT_EQ(p["documentoContribuinte"], "52998224725");
  EXPECT_EQ(p["numeroLogradouroProprietario"], 45);
  // Frontage, depth and area come from the land row inserted as 300, 12, 25, 24.5. The fourth
  // number is not among the values checked here.
  EXPECT_DOUBLE_EQ(p["testadaPrincipal"].get<double>(), 12);
  EXPECT_DOUBLE_EQ(p["profundidade"].get<double>(), 25);
  EXPECT_DOUBLE_EQ(p["areaTerreno"].get<double>(), 300);
  // The built area is the property's own column, 80.5, and not the sum of its units, which would
  // be about 12.35.
  EXPECT_DOUBLE_EQ(p["areaTotalConstruida"].get<double>(), 80.5);
  EXPECT_EQ(p["utilizacao"], "R");
  EXPECT_EQ(p["descricaoUtilizacao"], "Residencial");
  // Dates are stored as 2020-03-01 and answered day first. A date that was never set comes back as
  // empty text, not null, as the last of the three shows.
  EXPECT_EQ(p["dataCadastro"], "01/03/2020");
  EXPECT_EQ(p["dataAtualizacao"], "10/01/2024");
  EXPECT_EQ(p["dataSyncAPI"], "");
  // The area 12.3456 is rounded to two decimals, and the year of construction stored with the unit
  // is not part of the list.
  EXPECT_EQ(p["unidades"], Json::parse(R"([{"unidade":1,"area":12.35}])"));
  const Json& doc = p["dadosAdicionais"];
  // No document was stored for this property, so the answer carries a default one: 58 members in a
  // fixed order, all null. The first and last names pin down both ends of that order.
  ASSERT_EQ(doc.size(), 58u);
  EXPECT_EQ(test::keysOf(doc).front(), "zona");
  EXPECT_EQ(test::keysOf(doc).back(), "descricaoAcabamento");
  for (const auto& v : doc) EXPECT_TRUE(v.is_null());

  // Both prefixes serve the same answer.
  const auto c = get(kCtm + "/imovel?imovelCodigo=7");
  ASSERT_EQ(c.status, 200);
  // Compares the whole parsed answer, so a difference in any member between the two prefixes shows
  // up here.
  EXPECT_EQ(c.json(), j);
}

TEST_F(CtmgeoE2e, NoUnitsIsNullAndNoMatchIsEmpty) {
  // Property 9's owner is no taxpayer: null code, "PJ", empty name.
  const Json p = get(kGeo + "/imovel?imovelCodigo=9").json()["data"][0];
  // A property without units answers null and not an empty list, so a client must be ready for
  // both null and an array.
  EXPECT_EQ(p["unidades"], nullptr);
  EXPECT_EQ(p["codigoProprietario"], nullptr);
  EXPECT_EQ(p["tipoContribuinte"], "PJ");
  EXPECT_EQ(p["nomeRazaoSocial"], "");
  const auto none = get(kGeo + "/imovel?imovelCodigo=77");
  ASSERT_EQ(none.status, 200);
  // A code that matches nothing is a normal answer, 200 with an empty list, and not a 404.
  EXPECT_EQ(none.json()["data"], Json::array());
}

TEST_F(CtmgeoE2e, SaveInsertsPropertyUnitsAndTransportDocument) {
  // Saves a new property under one prefix, then checks three things in turn: the answer, the rows
  // in the database, and the property as listed under the other prefix. The member "cor" is
  // unknown to the server and must not stop the save.
  const auto r = post(kCtm + "/imovel",
                      R"({"imovelCodigo":8,"unidades":[{"unidade":1,"area":50,"anoConstrucao":2010,"cor":"x"}],)"
                      R"("dadosAdicionais":{"zona":"Ação/1"}})");
  ASSERT_EQ(r.status, 200) << r.body;
  const Json p = r.json()["data"];
  const std::string hoje = formatDate(nowLocal());
  EXPECT_EQ(test::keysOf(p), kChavesUrbano);
  EXPECT_EQ(p["imovelCodigo"], 8);
  EXPECT_EQ(p["dataAtualizacao"], hoje);
  EXPECT_EQ(p["dataSyncAPI"], hoje);
  // The answer gives back the unit's number and area, without the year or the unknown member. That
  // the year was stored is checked in the table further down.
  EXPECT_EQ(p["unidades"], Json::parse(R"([{"unidade":1,"area":50}])"));
  // The document comes back as it was sent and is not filled up with the members of the default
  // one.
  EXPECT_EQ(p["dadosAdicionais"], Json::parse(R"({"zona":"Ação/1"})"));

  auto row = sql("SELECT CAST(CTMGEO_DETALHE AS VARCHAR(1000)), DATAMOD, DATA_SYNC FROM KOV_IMOVEL "
                 "WHERE IMO_CODIGO = 8");
  ASSERT_EQ(row.rowCount(), 1u);
  EXPECT_EQ(row.at(0, 0).asText(), R"({"zona":"A\u00E7\u00E3o\/1"})");
  auto unidade = sql("SELECT PRD_AREA, PRD_ANOCONSTRUCAO, USUARIO, DTCONSTRUCAO_INICIO FROM KOV_PREDIO "
                     "WHERE IMO_CODIGO = 8 AND PRD_UNIDADE = 1");
  ASSERT_EQ(unidade.rowCount(), 1u);
  EXPECT_DOUBLE_EQ(unidade.at(0, 0).asDouble(), 50);
  EXPECT_EQ(unidade.at(0, 1).asInt(), 2010);
  // The body names no user, so the server fills in this code itself.
  EXPECT_EQ(unidade.at(0, 2).asInt(), 1);
  // A start date that was not sent is stored as NULL, not as some zero date.
  EXPECT_TRUE(unidade.at(0, 3).isNull());

  // Read back through the list, the stored document is the one sent.
  const Json lido = get(kGeo + "/imovel?imovelCodigo=8").json()["data"][0];
  EXPECT_EQ(lido["dadosAdicionais"], Json::parse(R"({"zona":"Ação/1"})"));
}

TEST_F(CtmgeoE2e, DocumentLimitIsStoredCharacters) {
  // {"x":"…"} is 8 characters around the value.
  const auto corpo = [](size_t n) {
    // Fills the value so that the stored document is exactly n characters long: 8 around it and n
    // - 8 letters. The body also changes the registration and the unit's area, so a refused save
    // that wrote anything would be noticed.
    return R"({"imovelCodigo":7,"inscricao":"NOVA","unidades":[{"unidade":1,"area":99}],)"
           R"("dadosAdicionais":{"x":")" +
           std::string(n - 8, 'a') + "\"}}";
  };
  // One character over the limit. The property and its unit are then read from the database to
  // show that neither was touched.
  const auto longo = post(kCtm + "/imovel", corpo(32766));
  ASSERT_EQ(longo.status, 400) << longo.body;
  const Json j = longo.json();
  EXPECT_EQ(j["data"], "dadosAdicionais tem 32766 caracteres e o limite e 32765. Acima disso o registro nao "
                       "consegue ser lido de volta pela API.");
  EXPECT_EQ(j["error"], "Erro ao salvar o imovel.");
  EXPECT_EQ(sql("SELECT IMO_INSCRICAO FROM KOV_IMOVEL WHERE IMO_CODIGO = 7").at(0, 0).asText(), "01.07");
  EXPECT_EQ(count("KOV_PREDIO WHERE IMO_CODIGO = 7 AND PRD_AREA = 99"), 0);

  const auto limite = post(kCtm + "/imovel", corpo(32765));
  // The answer repeats the long document, so a failure message prints just its first 300
  // characters.
  ASSERT_EQ(limite.status, 200) << limite.body.substr(0, 300);
  EXPECT_EQ(sql("SELECT CHAR_LENGTH(CTMGEO_DETALHE) FROM KOV_IMOVEL WHERE IMO_CODIGO = 7").at(0, 0).asInt(), 32765);
  // The same body, one character shorter, writes the unit too, which shows that the earlier
  // refusal came from the length and from nothing else.
  EXPECT_EQ(count("KOV_PREDIO WHERE IMO_CODIGO = 7 AND PRD_AREA = 99"), 1);
  const Json lido = get(kGeo + "/imovel?imovelCodigo=7").json()["data"][0];
  // The full value is read back: 32765 characters less the 8 around it leave 32757.
  EXPECT_EQ(lido["dadosAdicionais"]["x"].get<std::string>().size(), 32757u);
}

TEST_F(CtmgeoE2e, BadSavesAnswer400AndWriteNothing) {
  struct Caso {
    const char* rota;
    std::string corpo;
    const char* dado;
    const char* erro;
    // Rows that leave this out are sent as JSON. False sends the same kind of body as plain text.
    bool json = true;
  };
  // A code of 0 and a missing code share one message, while a missing document differs from one
  // that is null or an array. An array as the whole body fails with the text of a type error. The
  // row sent as plain text holds a good document and is still told that it is missing, since the
  // body is not read as JSON. In the row with 31/02/2020 the fault lies in a unit, yet the
  // property must not be saved either.
  const std::vector<Caso> casos = {
      {"/imovel", R"({"imovelCodigo":0,"dadosAdicionais":{}})", "Campo \"imovelCodigo\" invalido ou ausente.",
       "Erro ao salvar o imovel."},
      {"/imovel", R"({"inscricao":"X","dadosAdicionais":{}})", "Campo \"imovelCodigo\" invalido ou ausente.",
       "Erro ao salvar o imovel."},
      {"/imovel", R"({"imovelCodigo":20})", "Campo \"dadosAdicionais\" e obrigatorio.", "Erro ao salvar o imovel."},
      {"/imovel", R"({"imovelCodigo":20,"dadosAdicionais":null})", "Campo \"dadosAdicionais\" deve ser um objeto JSON.",
       "Erro ao salvar o imovel."},
      {"/imovel", R"({"imovelCodigo":20,"dadosAdicionais":[]})", "Campo \"dadosAdicionais\" deve ser um objeto JSON.",
       "Erro ao salvar o imovel."},
      {"/imovel", R"([{"imovelCodigo":20,"dadosAdicionais":{}}])", "Invalid class typecast",
       "Erro ao salvar o imovel."},
      {"/imovel", R"({"imovelCodigo":20,"dadosAdicionais":{}})", "Campo \"dadosAdicionais\" e obrigatorio.",
       "Erro ao salvar o imovel.", false},
      {"/imovel",
       R"({"imovelCodigo":20,"unidades":[{"unidade":1,"inicioConstrucao":"31/02/2020"}],"dadosAdicionais":{}})",
       "Data inválida '31/02/2020'", "Erro ao salvar o imovel."},
      {"/imovel/rural", R"({"imovelRuralCodigo":0,"dadosAdicionais":{}})",
       "Campo \"imovelRuralCodigo\" invalido ou ausente.", "Erro ao salvar o imovel rural."},
  };
  for (const auto& c : casos) {
    // Names the body in any failure below, because the assertions are the same for every case.
    SCOPED_TRACE(c.corpo);
    test::HttpResult r;
    if (c.json) {
      r = post(kGeo + c.rota, c.corpo);
    } else {
      // Goes to the process directly in order to choose the content type, so the token has to be
      // added by hand here.
      r = server->process->call("POST", kGeo + c.rota,
                                {{"Authorization", "Bearer " + server->token}, {"Content-Type", "text/plain"}},
                                c.corpo);
    }
    ASSERT_EQ(r.status, 400) << r.body;
    const Json j = r.json();
    EXPECT_EQ(j["status"], false);
    EXPECT_EQ(j["data"], c.dado);
    EXPECT_EQ(j["error"], c.erro);
    // Checked after every case: codes 0 and 20 are the ones the bodies try to save, and of the
    // rural properties just the seeded code 1 may exist.
    EXPECT_EQ(count("KOV_IMOVEL WHERE IMO_CODIGO IN (0, 20)"), 0);
    EXPECT_EQ(count("KOV_PREDIO WHERE IMO_CODIGO = 20"), 0);
    EXPECT_EQ(count("KOV_IMOVEL_RURAL WHERE IMR_CODIGO <> 1"), 0);
  }
  // Invalid JSON never reaches the handler.
  const auto invalido = post(kGeo + "/imovel", "{\"imovelCodigo\":");
  EXPECT_EQ(invalido.status, 400);
  // The message is a general one about the body and not the "Erro ao salvar" text of the save
  // routes.
  EXPECT_EQ(invalido.json()["error"], "Corpo da requisicao nao e um JSON valido.");
}

TEST_F(CtmgeoE2e, RuralSaveAndList) {
  const auto r = post(kGeo + "/imovel/rural",
                      R"({"imovelRuralCodigo":2,"codigoProprietario":5,"nomePropriedade":"Sítio","areaHectares":3.5,)"
                      R"("dataAtualizacao":"01/01/2000","dadosAdicionais":{"a":1}})");
  ASSERT_EQ(r.status, 200) << r.body;
  // The body sent 01/01/2000 for this date, and the server replaces it with the current local day,
  // both in this answer and in what the list returns later.
  EXPECT_EQ(r.json()["data"]["dataAtualizacao"], formatDate(nowLocal()));
  const auto lista = get(kGeo + "/imovel/rural?imovelRuralCodigo=2");
  ASSERT_EQ(lista.status, 200) << lista.body;
  const Json p = lista.json()["data"][0];
  EXPECT_EQ(p["nomePropriedade"], "Sítio");
  // The owner's name was not sent with the property. It is looked up through owner code 5 when the
  // list is read.
  EXPECT_EQ(p["nomeRazaoSocial"], "Ana Souza");
  EXPECT_EQ(p["dadosAdicionais"], Json::parse(R"({"a":1})"));
  EXPECT_EQ(p["dataAtualizacao"], formatDate(nowLocal()));

  // An owner that is no taxpayer: saved, not listed.
  ASSERT_EQ(post(kGeo + "/imovel/rural", R"({"imovelRuralCodigo":3,"codigoProprietario":404,"dadosAdicionais":{}})")
                .status,
            200);
  // Read straight from the table, since the list cannot tell a property that was not saved from
  // one it leaves out.
  EXPECT_EQ(count("KOV_IMOVEL_RURAL WHERE IMR_CODIGO = 3"), 1);
  EXPECT_EQ(get(kGeo + "/imovel/rural?imovelRuralCodigo=3").json()["data"], Json::array());
}

TEST_F(CtmgeoE2e, ReferenceLists) {
  // The filter is d'avila with its apostrophe URL-encoded. It has to match "Vila D'Avila"
  // regardless of case, and the apostrophe must not end the text in the query.
  const auto bairro = get(kGeo + "/bairro?filtro=d%27avila");
  ASSERT_EQ(bairro.status, 200) << bairro.body;
  EXPECT_EQ(bairro.json()["data"], Json::parse(R"([{"baiCodigo":2,"baiDescricao":"Vila D'Avila"}])"));
  // Code 1 comes first although code 2 was inserted before it, and the sector of district 1 is
  // left out.
  EXPECT_EQ(get(kGeo + "/setor?disCodigo=3").json()["data"],
            Json::parse(R"([{"setCodigo":1,"disCodigo":3,"setDescricao":"Sul"},)"
                        R"({"setCodigo":2,"disCodigo":3,"setDescricao":"Norte"}])"));
  // Code 3 comes before code 1, so this list is not ordered by code. Use type 2 is missing because
  // it is marked inactive.
  EXPECT_EQ(get(kCtm + "/utilizacao").json()["data"],
            Json::parse(R"([{"tuiCodigo":3,"tuiTipo":"C","tuiDescricao":"Comercial"},)"
                        R"({"tuiCodigo":1,"tuiTipo":"R","tuiDescricao":"Residencial"}])"));
  EXPECT_EQ(get(kGeo + "/logradouro?baiCodigo=2").json()["data"],
            Json::parse(R"([{"logCodigo":2,"logDescricao":"Rua Sete"}])"));
  EXPECT_EQ(get(kGeo + "/distrito").json()["data"].size(), 2u);
  EXPECT_EQ(get(kGeo + "/tipo-logradouro").json()["data"], Json::parse(R"([{"id":1,"descricao":"Rua"}])"));
  // The table is emptied in SetUp and never refilled, so a list without rows must answer an empty
  // array.
  EXPECT_EQ(get(kGeo + "/loteamento").json()["data"], Json::array());
}

// A page past the end, however far (beyond what a 32-bit SKIP holds too),
// answers as the first page past the end does.
TEST_F(CtmgeoE2e, PagesPastTheEndAnswerAlike) {
  // With two properties and seven to a page, page 2 is already past the end. Page 306783379 would
  // skip 306783378 * 7 = 2147483646 rows, one below the 32-bit maximum, and the last two pairs go
  // far beyond it.
  for (const auto& [offset, page] : std::vector<std::pair<std::string, std::string>>{
           {"7", "2"}, {"7", "306783379"}, {"7", "2147483647"}, {"2147483647", "2147483647"}}) {
    const auto r =
        server->call("GET", kGeo + "/imovel", {{"WQ-Paginate", "true"}, {"offset", offset}, {"page", page}});
    EXPECT_EQ(r.status, 200) << offset << "/" << page << ": " << r.body;
    // The raw body is compared, so the order of the members counts too, and the page asked for is
    // echoed as a number while both totals are 0.
    EXPECT_EQ(r.body, R"({"status":true,"data":[],"paginacao":{"total":0,"totalReg":0,"page":)" + page + "}}")
        << offset << "/" << page;
  }
}

TEST_F(CtmgeoE2e, CodesThatAreNoIntegersAreRefused) {
  struct Caso {
    std::string alvo;
    const char* dado;
  };
  // The first value begins with a valid number, so reading just its leading digits would accept
  // it. The last consists of digits alone but is too large for a 32-bit integer. In each case the
  // message stands in "data", not in "error".
  for (const Caso& c : std::vector<Caso>{{"/logradouro?baiCodigo=1%20OR%201=1", "Erro ao consultar logradouros."},
                                         {"/setor?disCodigo=abc", "Erro ao consultar setores."},
                                         {"/loteamento?baiCodigo=99999999999", "Erro ao consultar loteamentos."}}) {
    const auto r = get(kGeo + c.alvo);
    EXPECT_EQ(r.status, 400) << c.alvo;
    EXPECT_EQ(r.json()["data"], c.dado) << r.body;
  }
}

}  // namespace
}  // namespace ov
