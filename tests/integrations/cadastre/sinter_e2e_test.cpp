// The federal registry routes end to end: the real server process over a
// fresh database, the registry faked over TLS with a test CA
// (SinterAddress = the fake's base, CABundle = its CA).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/db/attachment.h"
#include "tests/support/fake_sinter.h"
#include "tests/support/server_with_database.h"

namespace ov {
namespace {

// Drives the running server through its HTTP routes, then checks three places: the JSON envelope
// it answers, the requests the fake registry recorded, and the rows left in the database.
// SinterE2e starts the fake and the server once for its whole suite, so the registry token the
// server keeps can outlive a test. SetUp reseeds the tables, forgets recorded requests and
// restores the default token answer, but leaves that token alone; a test that counts on a fresh
// token request must first switch credentials. The certificate test at the end runs apart, with a
// fake and a server of its own.
const std::string kSinterBase = "/api/v2/ombrial/vorla/sinter";
const std::string kIbge = "5002704";
// The number in this path equals the SINTER_IBGE that semear stores for municipality 1. Keep the
// two the same, or the answers registered on the fake will not match the paths the tests expect.
const std::string kUi = "/prr-sinter/api/v1/5002704/ui";

// Empties the tables before filling them, so the fixed keys can be inserted again and again on the
// suite's one database. The deletes run from dependent tables to the ones they refer to, so that
// rows pointing at each other do not stand in the way.
void semear(db::Attachment& db) {
  for (const char* t : {"KOV_ITBI_ADQUIRINTE", "KOV_ITBI_TRANSMITENTE", "KOV_ITBI", "KOV_IMOVEL_PROPRIETARIO",
                        "KOV_PREDIO", "KOV_TERRENO", "KOV_IMOVEL", "KOV_IMOVEL_RURAL", "KOV_CONTRIBUINTES",
                        "KOV_PREFEITURA", "KOV_SINTER_TIPO_ARQUITETONICO", "KOV_NATUREZA"})
    db.execute(std::string("DELETE FROM ") + t);
  // Property 7 has what a send needs, and its inscription 'A/1' carries a slash to exercise both
  // JSON escaping and path encoding. The client secret mixes a space, '&', '/' and an accented
  // letter for the form encoding. Property 8 has an inscription but no CEP, so its document is
  // refused. Municipality 2 has no credentials.
  for (const char* sql : {
           "INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME, SINTER_CLIENT_ID, SINTER_CLIENT_SECRET, SINTER_IBGE) "
           "VALUES (1, 'Prefeitura', 'cli', 's3 cr&t/é', '5002704')",
           "INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME) VALUES (2, 'Outra')",
           "INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, FIS_CPF) VALUES (1, 'Ana', 1, "
           "'52998224725')",
           "INSERT INTO KOV_SINTER_TIPO_ARQUITETONICO VALUES (1, 'Casa', 'S', 11)",
           "INSERT INTO KOV_SINTER_TIPO_ARQUITETONICO VALUES (2, 'Velho', 'N', 12)",
           "INSERT INTO KOV_NATUREZA VALUES (1, 'Compra', 1)",
           "INSERT INTO KOV_IMOVEL (IMO_CODIGO, CODIGO_EXTERNO, IMO_CATEGORIA, IMO_CEP, IMO_AREA_TERRENO, "
           "IMO_AREA_CONSTRUCAO, SINTER_TIPO_ARQUITETONICO, SINTER_POSSUI_PISCINA, SINTER_ID_REFERENCIA) VALUES (7, "
           "'A/1', 'PREDIAL', '79000-100', 300, 80, 1, 'N', NULL)",
           "INSERT INTO KOV_PREDIO (IMO_CODIGO, PRD_UNIDADE, PRD_ANOCONSTRUCAO, PRD_ATIVO) VALUES (7, 1, 2010, 1)",
           "INSERT INTO KOV_IMOVEL_PROPRIETARIO (IMO_CODIGO, COB_CODIGO, PERCENTUAL, DATA_INCLUSAO, ATIVO) VALUES (7, 1, 100, '2020-01-01', 'S')",
           "INSERT INTO KOV_ITBI (ITBI_CODIGO, ITBI_ANO, IMO_CODIGO, ITBI_DATA, ITBI_VALOROP, ITBI_NATUREZA_ID, "
           "ITBI_ADQUIRINTE) VALUES (3, 2024, 7, '2024-02-20', 1000, 1, 1)",
           "INSERT INTO KOV_IMOVEL (IMO_CODIGO, CODIGO_EXTERNO) VALUES (8, 'B8')",
       })
    db.execute(sql);
}

// Holds the server and the fake as static members shared by the tests of the suite. A null server
// means it could not start, and SetUp turns that into a skip.
class SinterE2e : public ::testing::Test {
 protected:
  // The fake has to exist first, because its address and CA file go into the server's settings
  // before the server starts.
  static void SetUpTestSuite() {
    sinter = std::make_unique<test::FakeSinter>();
    test::ServerWithDatabaseOptions o{"snt", "HASH-SNT"};
    o.settings = {{"SinterAddress", sinter->base()}, {"CABundle", sinter->caFile()}};
    server = std::make_unique<test::ServerWithDatabase>(o);
    if (!server->start()) server.reset();
  }
  // The server goes first, so it is gone before the registry it calls.
  static void TearDownTestSuite() {
    server.reset();
    sinter.reset();
  }
  void SetUp() override {
    if (!server) GTEST_SKIP() << test::kNoServerReason;
    // A server that started but gave no token is a failure, not a skip; the process output is
    // printed to show why.
    ASSERT_FALSE(server->token.empty()) << server->process->output();
    semear(*server->attach());
    sinter->clearRequests();
    // Undoes a 401 answer that an earlier test may have left on the shared fake.
    sinter->tokenAnswer({});
  }

  static test::HttpResult post(const std::string& path, const std::string& body) {
    return server->call("POST", kSinterBase + path, {}, body);
  }
  static test::HttpResult get(const std::string& path) { return server->call("GET", kSinterBase + path); }
  static db::ResultTable sql(const std::string& text) { return server->attach()->query(text); }
  // Reads the first column of the first row. A missing row and a NULL both come back as "<null>",
  // so a check against that text cannot tell them apart.
  static std::string texto(const std::string& text) {
    auto r = sql(text);
    return r.rowCount() == 0 || r.at(0, 0).isNull() ? std::string("<null>") : r.at(0, 0).asText();
  }
  static void esperar(const test::HttpResult& r, int status, bool ok, const std::string& data,
                      const std::string& erro = "") {
    ASSERT_EQ(r.status, status) << r.body;
    const Json j = r.json();
    EXPECT_EQ(j["status"], ok) << r.body;
    EXPECT_EQ(j["data"], data) << r.body;
    if (!ok) EXPECT_EQ(j.value("error", std::string("<none>")), erro) << r.body;
  }

  // The server keeps its registry token while the credentials stay the
  // same: other credentials that the registry refuses leave it none.
  static void semTokenGuardado() {
    server->attach()->execute("UPDATE KOV_PREFEITURA SET SINTER_CLIENT_ID = 'outro' WHERE PRE_CODIGO = 1");
    sinter->tokenAnswer({401, {}, "invalid_client"});
    // This check makes the server ask for a token with the changed client id and get the 401,
    // which costs it the token it held.
    post("/config/conferir-credencial", "{}");
    sinter->tokenAnswer({});
    semear(*server->attach());
    // Cleared last, so the refused token request above does not count in the calling test.
    sinter->clearRequests();
  }

  static inline std::unique_ptr<test::FakeSinter> sinter;
  static inline std::unique_ptr<test::ServerWithDatabase> server;
};

TEST_F(SinterE2e, CredentialCheck) {
  semTokenGuardado();
  esperar(post("/config/conferir-credencial", "{}"), 200, true, "Credenciais validas. Ambiente do servidor: PRODUCAO.");
  // Exactly one token request shows that the stored token was really gone and that one check asks
  // for one token.
  const auto pedidos = sinter->tokenRequests();
  ASSERT_EQ(pedidos.size(), 1u);
  // The secret is form-encoded: the space becomes '+', '&' becomes %26, '/' becomes %2F, and the
  // accented letter becomes its two UTF-8 bytes, %C3%A9.
  EXPECT_EQ(pedidos[0].body, "grant_type=client_credentials&client_id=cli&client_secret=s3+cr%26t%2F%C3%A9");

  // The municipality's own row counts, whatever the query asks for.
  esperar(post("/config/conferir-credencial?preCodigo=2", "{}"), 200, true,
          "Credenciais validas. Ambiente do servidor: PRODUCAO.");
  // A blank SINTER_IBGE counts as missing: the answer is the "not configured" refusal although the
  // client id and secret are still stored.
  server->attach()->execute("UPDATE KOV_PREFEITURA SET SINTER_IBGE = '  ' WHERE PRE_CODIGO = 1");
  esperar(post("/config/conferir-credencial", "{}"), 400, false,
          "Credenciais do Sinter nao configuradas em Arquivo > Entidade > Credenciais Sinter.", "");
}

// The property starts without a CIB, so the first send is a POST; the CIB stored from its answer
// turns the second into a PUT on that CIB.
TEST_F(SinterE2e, SendThenResend) {
  // The nested cib object feeds two columns, valor into SINTER_CIB and situacao into
  // SINTER_STATUS, while the outer id becomes SINTER_ID_REFERENCIA.
  sinter->on("POST " + kUi, {201, {}, R"({"id":55,"uiIncluida":{"cib":{"valor":"CIB1","situacao":"Ativa"}}})"});
  esperar(post("/imovel/enviar", R"({"imoCodigo":7,"usuario":"ana"})"), 200, true,
          "Imovel enviado ao SINTER com sucesso.");
  auto api = sinter->apiRequests();
  ASSERT_EQ(api.size(), 1u);
  EXPECT_EQ(api[0].method, "POST");
  EXPECT_EQ(api[0].target, kUi);
  // rfind from position 0 is a "starts with" test: the token's first letter is checked, not its
  // full text.
  EXPECT_EQ(api[0].header("Authorization").rfind("Bearer T", 0), 0u);
  const Json doc = api[0].json();
  EXPECT_EQ(doc["DadosGeraisImovel"]["inscricaoImobiliaria"], "A/1");
  EXPECT_EQ(doc["ITBI"]["tpTransacaoITBI"], 1);
  // Parsing turns the escaped slash back into a plain one, so the raw body is searched here for
  // A\/1.
  EXPECT_NE(api[0].body.find("A\\/1"), std::string::npos) << api[0].body;  // the transport text
  auto r = sql("SELECT SINTER_CIB, SINTER_STATUS, SINTER_ID_REFERENCIA, SINTER_ATUALIZADO_POR, SINTER_ULTIMO_ERRO "
               "FROM KOV_IMOVEL WHERE IMO_CODIGO = 7");
  EXPECT_EQ(r.at(0, 0).asText(), "CIB1");
  EXPECT_EQ(r.at(0, 1).asText(), "Ativa");
  EXPECT_EQ(r.at(0, 2).asText(), "55");
  EXPECT_EQ(r.at(0, 3).asText(), "ana");
  EXPECT_TRUE(r.at(0, 4).isNull());
  // The request named no ITBI, yet the property's ITBI 3 was sent along and now holds the CIB as
  // its protocol.
  EXPECT_EQ(texto("SELECT SINTER_PROTOCOLO || '/' || SINTER_STATUS FROM KOV_ITBI WHERE ITBI_CODIGO = 3"),
            "CIB1/Ativa");

  // Resent: an update under the CIB, the token reused; a bare 204 keeps the reference.
  sinter->clearRequests();
  sinter->on("PUT " + kUi + "/CIB1", {204, {}, ""});
  esperar(post("/imovel/enviar", R"({"imoCodigo":7})"), 200, true, "Imovel enviado ao SINTER com sucesso.");
  api = sinter->apiRequests();
  ASSERT_EQ(api.size(), 1u);
  EXPECT_EQ(api[0].method, "PUT");
  EXPECT_EQ(api[0].target, kUi + "/CIB1");
  EXPECT_TRUE(sinter->tokenRequests().empty());
  r = sql("SELECT SINTER_CIB, SINTER_STATUS, SINTER_ID_REFERENCIA, SINTER_ATUALIZADO_POR FROM KOV_IMOVEL "
          "WHERE IMO_CODIGO = 7");
  EXPECT_EQ(r.at(0, 0).asText(), "CIB1");
  EXPECT_EQ(r.at(0, 1).asText(), "Ativa");
  EXPECT_EQ(r.at(0, 2).asText(), "55");
  // The second body has no "usuario", so the row is signed with the default name instead of
  // keeping 'ana'.
  EXPECT_EQ(r.at(0, 3).asText(), "SINTER");
}

// The steps build on one another: a refusal stores no CIB, so the sends of property 7 below remain
// POSTs until one is accepted.
TEST_F(SinterE2e, Refusals) {
  sinter->on("POST " + kUi,
             {422, {}, R"({"mensagem":"Dados invalidos","camposInvalidos":[{"campo":"cep","erro":"vazio"}]})"});
  // The envelope writes the line break as LF; the stored refusal keeps CR LF.
  esperar(post("/imovel/enviar", R"({"imoCodigo":7})"), 400, false, "Dados invalidos\n- cep: vazio", "");
  EXPECT_EQ(texto("SELECT SINTER_STATUS FROM KOV_IMOVEL WHERE IMO_CODIGO = 7"), "Recusado");
  EXPECT_EQ(texto("SELECT CAST(SINTER_ULTIMO_ERRO AS VARCHAR(200)) FROM KOV_IMOVEL WHERE IMO_CODIGO = 7"),
            "Dados invalidos\r\n- cep: vazio");
  EXPECT_EQ(texto("SELECT SINTER_STATUS FROM KOV_ITBI WHERE ITBI_CODIGO = 3"), "Recusado");

  // A 2xx status alone does not make a POST accepted: this empty 202 is refused with a fixed text,
  // whereas an empty 204 to a PUT passes as success.
  sinter->on("POST " + kUi, {202, {}, ""});
  esperar(post("/imovel/enviar", R"({"imoCodigo":7})"), 400, false,
          "SINTER recusou o envio (sem detalhes na resposta).", "");

  // A nature without a mapping: the ITBI is marked before the call and left alone after.
  server->attach()->execute("UPDATE KOV_ITBI SET ITBI_NATUREZA_ID = NULL, ITBI_NATUREZA = 'Herança'");
  // Here the CIB is a plain string, not an object, and no situation comes with it.
  sinter->on("POST " + kUi, {201, {}, R"({"id":9,"cib":"CIB9"})"});
  // ITBI 99 of 1999 does not exist, yet the send succeeds and ITBI 3 gets marked: the server picks
  // the ITBI itself.
  esperar(post("/imovel/enviar", R"({"imoCodigo":7,"itbiCodigo":99,"itbiAno":1999})"), 200, true,
          "Imovel enviado ao SINTER com sucesso.");
  EXPECT_FALSE(sinter->apiRequests().back().json().contains("ITBI"));
  EXPECT_EQ(texto("SELECT SINTER_STATUS || '|' || COALESCE(SINTER_PROTOCOLO, '-') FROM KOV_ITBI"),
            "Nao enviado|-");
  EXPECT_EQ(texto("SELECT CAST(SINTER_ULTIMO_ERRO AS VARCHAR(200)) FROM KOV_ITBI"),
            "Natureza da transacao sem mapeamento para o dominio tpTransacaoITBI do SINTER - somente o imovel foi "
            "enviado.");
  // The status is an empty string, not NULL, since joining a NULL would make the whole value NULL.
  // It has replaced the earlier "Recusado".
  EXPECT_EQ(texto("SELECT SINTER_CIB || '|' || SINTER_STATUS FROM KOV_IMOVEL WHERE IMO_CODIGO = 7"), "CIB9|");

  // The document step refuses: nothing sent, the refusal stored.
  const size_t enviados = sinter->apiRequests().size();
  esperar(post("/imovel/enviar", R"({"imoCodigo":8})"), 400, false,
          "CEP nao informado (aba Geral do cadastro de imoveis).", "");
  EXPECT_EQ(sinter->apiRequests().size(), enviados);
  EXPECT_EQ(texto("SELECT SINTER_STATUS FROM KOV_IMOVEL WHERE IMO_CODIGO = 8"), "Recusado");
}

TEST_F(SinterE2e, Deactivation) {
  server->attach()->execute("UPDATE KOV_IMOVEL SET SINTER_CIB = 'CIB1' WHERE IMO_CODIGO = 7");
  // Type 2 and reason 3 are each in range, but the pair is not allowed; it is refused before the
  // registry is called.
  esperar(post("/imovel/desativar", R"({"imoCodigo":7,"tipoDesativacao":2,"motivoDesativacao":3})"), 400, false,
          "O motivo 3 nao vale para desativacao por Nulidade (manual, secao 9.10).", "");
  EXPECT_TRUE(sinter->apiRequests().empty());

  sinter->on("PUT " + kUi + "/desativacao", {200, {}, "{}"});
  esperar(post("/imovel/desativar",
               R"({"imoCodigo":7,"tipoDesativacao":1,"motivoDesativacao":7,"complemento":" obra "})"),
          200, true, "Imovel desativado no SINTER com sucesso.");
  const auto api = sinter->apiRequests();
  ASSERT_EQ(api.size(), 1u);
  EXPECT_EQ(api[0].method, "PUT");
  // Compared as raw text, this fixes the key order, the escaped slash and the trimming of " obra "
  // to "obra".
  EXPECT_EQ(api[0].body,
            R"({"inscricaoImobiliaria":"A\/1","cib":"CIB1","tipoDesativacao":1,"motivoDesativacao":7,)"
            R"("complemento":"obra"})");
  EXPECT_EQ(texto("SELECT SINTER_ATIVO || '|' || SINTER_STATUS || '|' || SINTER_DESAT_COMPLEMENTO FROM KOV_IMOVEL "
                  "WHERE IMO_CODIGO = 7"),
            "N|Desativada|obra");
}

TEST_F(SinterE2e, Consultation) {
  server->attach()->execute("UPDATE KOV_IMOVEL SET SINTER_CIB = 'CIB1' WHERE IMO_CODIGO = 7");
  // A lookup by CIB uses a path without the municipality's number, unlike the lookup by
  // inscription further down.
  sinter->on("GET /prr-sinter/api/v1/ui/CIB1", {200, {}, R"({"cib":{"valor":"CIB2","situacao":"Ativa"}})"});
  const auto r = get("/imovel/consultar?imoCodigo=7");
  esperar(r, 200, true, "CIB: CIB2 | Situacao: Ativa");
  // The CIB in the answer replaces the stored one, which is why the next consultation asks for
  // CIB2.
  EXPECT_EQ(texto("SELECT SINTER_CIB FROM KOV_IMOVEL WHERE IMO_CODIGO = 7"), "CIB2");

  // "Not registered yet" is no HTTP error for the caller: the 404 becomes a 200 with status false,
  // and the registry's own body is passed on in "error".
  sinter->on("GET /prr-sinter/api/v1/ui/CIB2", {404, {}, R"({"erro":"nao"})"});
  esperar(get("/imovel/consultar?imoCodigo=7"), 200, false,
          "SINTER ainda nao tem essa unidade imobiliaria registrada (pode ser processamento assincrono do envio "
          "anterior - tente de novo em alguns minutos).",
          R"({"erro":"nao"})");

  // Without a CIB, by the inscription, as one path segment.
  server->attach()->execute("UPDATE KOV_IMOVEL SET SINTER_CIB = NULL WHERE IMO_CODIGO = 7");
  sinter->clearRequests();
  // The slash in A/1 is sent as %2F; left plain it would split the inscription into two path
  // segments. The answer names the CIB "cibUi", a further accepted form.
  sinter->on("GET " + kUi + "/A%2F1", {200, {}, R"({"cibUi":"CIB3"})"});
  esperar(get("/imovel/consultar?imoCodigo=7"), 200, true, "CIB: CIB3");
  ASSERT_EQ(sinter->apiRequests().size(), 1u);
  EXPECT_EQ(sinter->apiRequests()[0].target, kUi + "/A%2F1");
}

TEST_F(SinterE2e, BadInputAnswersBeforeSending) {
  // A missing key, a number with trailing letters and an array in place of an object get the same
  // message.
  for (const std::string& corpo : {std::string("{}"), std::string(R"({"imoCodigo":"7a"})"), std::string("[7]")}) {
    esperar(post("/imovel/enviar", corpo), 400, false, "Informe imoCodigo no corpo da requisicao.", "");
    esperar(post("/imovel/desativar", corpo), 400, false, "Informe imoCodigo no corpo da requisicao.", "");
  }
  for (const char* q : {"", "?imoCodigo=-1", "?imoCodigo=0", "?imoCodigo=x"})
    esperar(get(std::string("/imovel/consultar") + q), 400, false, "Informe ?imoCodigo= na URL.", "");
  EXPECT_TRUE(sinter->requests().empty());
  // Bad input leaves no trace on the property, whereas a refused document marks it "Recusado".
  EXPECT_EQ(texto("SELECT SINTER_STATUS FROM KOV_IMOVEL WHERE IMO_CODIGO = 7"), "<null>");
}

TEST_F(SinterE2e, IdentityRefusalFailsTheSend) {
  // Other credentials, so no token is cached.
  server->attach()->execute("UPDATE KOV_PREFEITURA SET SINTER_CLIENT_ID = 'outro' WHERE PRE_CODIGO = 1");
  sinter->tokenAnswer({401, {}, "invalid_client"});
  // The user-facing text in "data" stays general; the registry's status and body go into "error".
  esperar(post("/imovel/enviar", R"({"imoCodigo":7})"), 400, false, "Falha ao enviar imovel ao SINTER.",
          "[TSinterService] Falha ao autenticar no SINTER: HTTP 401 - invalid_client");
  EXPECT_TRUE(sinter->apiRequests().empty());
}

TEST_F(SinterE2e, GenericRoutesAndCodeLists) {
  const auto lista = get("/imovel?situacao=NAO_ENVIADO");
  ASSERT_EQ(lista.status, 200) << lista.body;
  const Json itens = lista.json()["data"]["modelArray"];
  ASSERT_EQ(itens.size(), 2u) << lista.body;
  EXPECT_EQ(itens[0]["situacao"], "NAO_ENVIADO");

  // The body mixes one column the municipality may set with two that belong to the registry; the
  // save succeeds and the latter are ignored.
  const auto put = server->call("PUT", kSinterBase + "/imovel", {},
                                R"({"imovelCodigo":7,"possuiPiscina":"S","cib":"HACK","statusSinter":"X"})");
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(texto("SELECT SINTER_POSSUI_PISCINA || '|' || COALESCE(SINTER_CIB, '-') || '|' || "
                  "COALESCE(SINTER_STATUS, '-') FROM KOV_IMOVEL WHERE IMO_CODIGO = 7"),
            "S|-|-");

  // With no client id left in either municipality, the code lists still answer, so they do not
  // depend on the credentials.
  server->attach()->execute("UPDATE KOV_PREFEITURA SET SINTER_CLIENT_ID = NULL");
  const auto tipos = get("/tipo-arquitetonico");
  ASSERT_EQ(tipos.status, 200) << tipos.body;
  EXPECT_EQ(tipos.json()["data"], Json::parse(R"([{"tarCodigo":1,"tarDescricao":"Casa"}])"));
  EXPECT_EQ(get("/padrao-construtivo").json()["data"], Json::array());
  EXPECT_NE(server->call("DELETE", kSinterBase + "/imovel").status, 200);
}

// A registry whose certificate no trusted CA signed.
TEST(SinterE2eCertificado, UntrustedRegistryIsRefused) {
  test::FakeSinter falso(false);
  test::ServerWithDatabaseOptions o{"snu", "HASH-SNU"};
  o.settings = {{"SinterAddress", falso.base()}, {"CABundle", falso.caFile()}};
  test::ServerWithDatabase server(o);
  if (!server.start()) GTEST_SKIP() << test::kNoServerReason;
  semear(*server.attach());
  const auto r = server.call("POST", kSinterBase + "/imovel/enviar", {}, R"({"imoCodigo":7})");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(r.json()["data"], "Falha ao enviar imovel ao SINTER.");
  // The connection fails during the TLS handshake, so the fake sees no HTTP request at all.
  EXPECT_TRUE(falso.requests().empty());
  auto row = server.attach()->query("SELECT SINTER_STATUS, SINTER_ENVIADO_EM FROM KOV_IMOVEL WHERE IMO_CODIGO = 7");
  // Being unable to reach the registry is not a refusal by it: the property gets neither the
  // "Recusado" status nor a send date.
  EXPECT_TRUE(row.at(0, 0).isNull());
  EXPECT_TRUE(row.at(0, 1).isNull());
}

}  // namespace
}  // namespace ov
