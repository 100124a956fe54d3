// The commercial-registry routes end to end: the real server process over
// one database on the test Firebird server (registry tables emptied before
// each test), with the registry faked over TLS on 127.0.0.1 and named in row
// 1 of KOV_PREFEITURA.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/db/attachment.h"
#include "tests/support/fake_jucems.h"
#include "tests/support/server_with_database.h"

namespace ov {
namespace {

// Calls the running server over HTTP and judges the outcome from three sides: the answer, the
// requests recorded by the fake registry and the rows left in Firebird. One server and one fake
// serve a whole suite, and SetUp brings both back to a known state. A test therefore queues the
// fake's replies in the order the server will ask for them, makes its call and then checks. The
// collection and adjustment routes answer before their work is done, so those tests first wait on
// the fake's calls, on the process output or for a fixed time.
const std::string kJucemsBase = "/api/v1/ombrial/vorla/jucems/";
const std::string kSecret = "segredo-Jucems-7731";
const std::string kJucemsSemCredenciais = "As credenciais de acesso a JUCEMS não foram configuradas.";

// googletest runs the suite functions once per suite. The derived JucemsFetchE2e inherits them, so
// the two static pointers are filled, reset and filled again for it, with a server and a fake of
// its own.
class JucemsE2e : public ::testing::Test {
 protected:
  // The fake comes first because the server's settings need the path of its CA file.
  static void SetUpTestSuite() {
    jucems = std::make_unique<test::FakeJucems>();
    // Zero for the interval and the pause lets a collection of several batches end within the
    // tests' time limits. The stop test sets the interval to 360 for the opposite effect.
    test::ServerWithDatabaseOptions options{"juc", "HASH-JUC"};
    // The registry is trusted by its name only: the same peer named by its
    // address is refused.
    options.settings = {{"JucemsBatchIntervalSeconds", "0"},
                        {"JucemsBatchPauseMilliseconds", "0"},
                        {"CABundle", jucems->caFile()},
                        {"JucemsTrustedHosts", "localhost"}};
    server = std::make_unique<test::ServerWithDatabase>(options);
    // A null server is the sign of a failed start. SetUp turns it into a skip, and the helpers
    // below use the pointer unchecked, so nothing may call them before that test.
    if (!server->start()) server.reset();
  }
  // The server goes first: a background job still running in it could otherwise call a registry
  // that is already gone.
  static void TearDownTestSuite() {
    server.reset();
    jucems.reset();
  }

  // GTEST_SKIP and ASSERT return from this function alone. googletest then leaves out the test
  // body, but a derived SetUp that called this one carries on and has to check the server itself.
  void SetUp() override {
    if (!server) GTEST_SKIP() << test::kNoServerReason;
    ASSERT_FALSE(server->token.empty()) << server->process->output();
    jucems->clear();
    for (const char* table :
         {"KOV_JUCEMS_IDENTIFICADORES", "KOV_HISTORICO_LANCAMENTO", "KOV_CONFIGURACOES", "KOV_PREFEITURA"})
      exec(std::string("DELETE FROM ") + table);
    configurar("chave-1", kSecret, jucems->baseUrl(), "9051");
  }

  static void exec(const std::string& sql) { server->attach()->execute(sql); }
  // Replaces the settings row while the server runs; the tests rely on the next request seeing the
  // new values without a restart. The arguments are pasted into the SQL as they stand, so none may
  // hold a single quote.
  static void configurar(const std::string& chave, const std::string& senha, const std::string& url,
                         const std::string& municipio) {
    exec("DELETE FROM KOV_PREFEITURA");
    exec(
        "INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME, PRE_CMUNICIPIO, "
        "JUCEMS_ACESSO_CHAVE, JUCEMS_ACESSO_SENHA, "
        "JUCEMS_ACESSO_URL) VALUES (1, 'Prefeitura', '" +
        municipio + "', '" + chave + "', '" + senha + "', '" + url + "')");
  }
  // Identifiers 001..n, the first half of municipality 9051, the rest of 5002.
  static void identificadores(int n) {
    // One attachment serves all the inserts. The number is padded to three digits so that text
    // order equals number order (ID002 before ID010), which the sorting check relies on up to 999.
    // The halves come from integer division: 120 gives 60 and 60, while 5 would give 2 and 3.
    auto db = server->attach();
    for (int i = 1; i <= n; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "ID%03d", i);
      db->execute(std::string("INSERT INTO KOV_JUCEMS_IDENTIFICADORES "
                              "(IDENTIFICADOR, CNPJ, NMFANTASIA, "
                              "COD_MUNICIPIO) VALUES ('") +
                  id + "', '1', 'E', '" + (i <= n / 2 ? "9051" : "5002") + "')");
    }
  }
  // The target is appended unchanged, so a test has to percent-encode blanks in its query itself.
  static test::HttpResult get(const std::string& target) { return server->call("GET", kJucemsBase + target); }
  // Returns the identifiers of one recorded request in the order sent. The parsed body gets a name
  // because the loop's references point into it, and a temporary could be destroyed before the
  // first pass.
  static std::vector<std::string> enviados(const test::RecordedRequest& r) {
    std::vector<std::string> out;
    const Json body = r.json();
    for (const Json& id : body["identificador"]) out.push_back(id.get<std::string>());
    return out;
  }

  static inline std::unique_ptr<test::ServerWithDatabase> server;
  static inline std::unique_ptr<test::FakeJucems> jucems;
  friend struct JucemsE2eAccess;
};

// waitForOutput is a free function and cannot reach the fixture's protected members; this friend
// opens just the process output to it. The friendship holds because the reopened unnamed
// namespaces of one source file are the same namespace. Without a server the output is empty.
struct JucemsE2eAccess {
  static std::string output() { return JucemsE2e::server ? JucemsE2e::server->process->output() : std::string(); }
};

TEST_F(JucemsE2e, ResendIsADryRunUntilConfirmedThenGoesInLotsOfFifty) {
  identificadores(120);
  // Without confirmar the route counts the identifiers and says what it would do, but the fake
  // must see no request.
  auto dry = get("reenviarecebimentos");
  ASSERT_EQ(dry.status, 200) << dry.body;
  EXPECT_EQ(dry.json(), (Json{{"status", true},
                              {"data",
                               "SIMULACAO (nada enviado a JUCEMS) >>> "
                               "identificadores: 120 | municipio: "
                               "todos. Repita com confirmar=S para reenviar."}}));
  EXPECT_TRUE(jucems->requests().empty());

  // A lower-case s confirms as well as S. At 50 identifiers a lot, 120 make 50 + 50 + 20, hence
  // three lots.
  auto r = get("reenviarecebimentos?confirmar=s");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["data"],
            "REENVIO SOLICITADO A JUCEMS >>> identificadores: 120 | municipio: "
            "todos | lotes: 3");
  const auto calls = jucems->calls("reenviaEstabelecimento");
  ASSERT_EQ(calls.size(), 3u);
  const std::vector<size_t> sizes{50, 50, 20};
  // Gathers the identifiers across the lots, so that the order is checked over the lot boundaries
  // too and not just within one request.
  std::vector<std::string> all;
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].method, "POST");
    EXPECT_EQ(calls[i].path, "/reenviaEstabelecimento");
    const auto ids = enviados(calls[i]);
    EXPECT_EQ(ids.size(), sizes[i]);
    all.insert(all.end(), ids.begin(), ids.end());
    EXPECT_EQ(calls[i].json()["secretAccessKey"], kSecret);
    // rfind with position 0 tests for a prefix. The raw text is compared because parsing would
    // hide the order of the keys and the blanks between them.
    EXPECT_EQ(calls[i].body.rfind(R"({"accessKeyId": "chave-1", "secretAccessKey": ")", 0), 0u) << calls[i].body;
  }
  EXPECT_EQ(all.front(), "ID001");
  EXPECT_EQ(all.back(), "ID120");
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));

  // One municipality; a quote in it matches nothing.
  jucems->clear();
  // Municipality 5002 holds the second half, 60 identifiers, which makes lots of 50 and 10.
  auto one = get("reenviarecebimentos?confirmar=S&municipio=5002");
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.json()["data"],
            "REENVIO SOLICITADO A JUCEMS >>> identificadores: 60 | municipio: "
            "5002 | lotes: 2");
  // The decoded value is 5002' OR '1'='1. Pasted into the SQL it would match all 120 rows; handled
  // as a plain value it matches none, and the answer repeats it literally.
  auto quoted = get("reenviarecebimentos?confirmar=S&municipio=5002'%20OR%20'1'='1");
  ASSERT_EQ(quoted.status, 200) << quoted.body;
  EXPECT_EQ(quoted.json()["data"],
            "REENVIO SOLICITADO A JUCEMS >>> identificadores: 0 | municipio: "
            "5002' OR '1'='1 | lotes: 0");
  // The two calls are the lots of the request for 5002; the quoted one added none.
  EXPECT_EQ(jucems->calls("reenviaEstabelecimento").size(), 2u);

  // The secret never reaches the log.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string output = server->process->output();
  // Finding the route name first proves that the output does cover these calls. Without it, the
  // missing secret could just mean that nothing had been captured yet.
  EXPECT_NE(output.find("reenviaEstabelecimento"), std::string::npos) << output;
  EXPECT_EQ(output.find(kSecret), std::string::npos);
}

TEST_F(JucemsE2e, ResendFailures) {
  identificadores(120);
  // The second lot fails: 400 with the registry's text, the first stays sent.
  jucems->queue("reenviaEstabelecimento", {200, {}, "{}"});
  // Queued replies are used up in order, so this one meets the second lot.
  jucems->queue("reenviaEstabelecimento", {500, {}, "boom"});
  auto r = get("reenviarecebimentos?confirmar=S");
  ASSERT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(r.json()["status"], false);
  EXPECT_EQ(r.json()["error"], "boom");
  // Three lots were due. Two calls show that the failure ended the run before the third.
  EXPECT_EQ(jucems->calls("reenviaEstabelecimento").size(), 2u);

  // Blank settings: nothing sent.
  for (const auto& [chave, senha, url] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {" ", kSecret, jucems->baseUrl()}, {"k", "", jucems->baseUrl()}, {"k", kSecret, "  "}}) {
    // Each case blanks one setting: the key and the address with spaces, the secret with an empty
    // string. Whitespace thus counts as not configured.
    jucems->clear();
    configurar(chave, senha, url, "9051");
    auto blank = get("reenviarecebimentos?confirmar=S");
    ASSERT_EQ(blank.status, 400) << blank.body;
    EXPECT_EQ(blank.json()["error"], kJucemsSemCredenciais);
    EXPECT_TRUE(jucems->requests().empty());
    // The dry run still answers.
    EXPECT_EQ(get("reenviarecebimentos").status, 200);
  }
}

// The key pair goes to no address but an https one the installation trusts:
// a refused address fails unsent, naming the setting.
TEST_F(JucemsE2e, TheKeyPairGoesOnlyToATrustedHttpsAddress) {
  // The resend needs something to send, or the fakes' silence would prove nothing about the
  // refused address.
  identificadores(2);
  // A second fake without TLS, so its base address is a plain http one.
  test::FakeJucems plain(false);
  const std::string notHttps =
      "Endereço da JUCEMS recusado (jucemsAcessoUrl): use um endereço https:// que nomeie o host (hosts aceitos: "
      "JucemsTrustedHosts).";
  // Both routes report the same text for a refused address, but the fetch answers 403 and the
  // resend 400.
  struct Case {
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {plain.baseUrl(), notHttps},
      // The same registry, certificate and all, named by its address.
      {jucems->baseUrlByAddress(),
       "Endereço da JUCEMS recusado (jucemsAcessoUrl): o host 127.0.0.1 não está em JucemsTrustedHosts."},
  };
  for (const auto& c : cases) {
    configurar("chave-1", kSecret, c.url, "9051");
    auto fetch = get("recuperaestabelecimentos");
    EXPECT_EQ(fetch.status, 403) << c.url << ": " << fetch.body;
    EXPECT_EQ(fetch.json()["error"], c.error) << c.url;
    auto resend = get("reenviarecebimentos?confirmar=S");
    EXPECT_EQ(resend.status, 400) << c.url << ": " << resend.body;
    EXPECT_EQ(resend.json()["error"], c.error) << c.url;
    // This route just acknowledges a background job, so it answers 200 even with a refused
    // address. Whether the job kept quiet shows in the request lists after the wait below.
    EXPECT_EQ(get("getidentificadores").status, 200);
  }
  // Gives the background jobs started in the loop time to make a request, if they were going to.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_TRUE(jucems->requests().empty());

  // Named as trusted, the same registry is asked.
  configurar("chave-1", kSecret, jucems->baseUrl(), "9051");
  ASSERT_EQ(get("recuperaestabelecimentos").status, 200);
  EXPECT_EQ(jucems->calls("recuperaEstabelecimentos").size(), 1u);
}

}  // namespace
}  // namespace ov

namespace ov {
namespace {

// Adds the tables a fetched company is written to, and helpers that read them back through
// attachments separate from the server's, so a check sees committed data.
class JucemsFetchE2e : public JucemsE2e {
 protected:
  void SetUp() override {
    JucemsE2e::SetUp();
    // A skip in the base SetUp returns to this point, where exec would use a null server.
    if (!server) return;
    for (const char* table :
         {"KOV_CONTRIBUINTES_SOCIOS", "KOV_EMPRESA_REPRESENTANTES", "KOV_CONTADOR", "KOV_RAMO_CONTRIBUINTE",
          "KOV_CONTRIBUINTES_HORARIOS", "KOV_CONTRIBUINTES", "KOV_LOGRADOURO", "KOV_BAIRRO", "KOV_CIDADE"})
      exec(std::string("DELETE FROM ") + table);
    // The base SetUp has just emptied this table, so the row has to be written after it. A counter
    // at 500 means that the first company registered gets the municipal number 501.
    exec("INSERT INTO KOV_CONFIGURACOES (CODIGO, INSCRICAO) VALUES (1, 500)");
  }
  // First column of the first row. No row at all gives an empty Value, so text() shows a missing
  // row and a null column alike as "<null>".
  static Value one(const std::string& sql) {
    auto t = server->attach()->query(sql);
    return t.empty() ? Value() : t.at(0, 0);
  }
  static std::string text(const std::string& sql) {
    const Value v = one(sql);
    return v.isNull() ? std::string("<null>") : v.asText();
  }
  // The condition is pasted after WHERE; the default 1=1 counts the whole table.
  static int64_t count(const std::string& table, const std::string& where = "1=1") {
    return one("SELECT COUNT(*) FROM " + table + " WHERE " + where).asInt64();
  }
};

TEST_F(JucemsFetchE2e, FetchStoresACompanyWithEverythingAroundIt) {
  const Json empresa = test::FakeJucems::company("11222333000181", "ACME LTDA", 9051);
  jucems->queueBatch(Json::array({test::FakeJucems::entry("ID-1", empresa)}));
  auto r = get("recuperaestabelecimentos");
  ASSERT_EQ(r.status, 200) << r.body;
  const Json answer = r.json();
  EXPECT_EQ(answer["status"], true);
  EXPECT_EQ(answer["data"]["status"], "OK");
  ASSERT_EQ(answer["data"]["registrosRedesim"]["registroRedesim"].size(), 1u);
  EXPECT_EQ(answer["data"]["registrosRedesim"]["registroRedesim"][0]["dadosRedesim"]["nomeEmpresarial"], "ACME LTDA");
  const auto sent = jucems->calls("recuperaEstabelecimentos");
  ASSERT_EQ(sent.size(), 1u);
  // Compared as raw text, so key order, blanks and the unquoted 50 all count.
  EXPECT_EQ(sent[0].body, R"({"accessKeyId": "chave-1", "secretAccessKey": ")" + kSecret +
                              R"(", "maximoRegistros":50, "versao": "2.21"})");
  // A direct fetch does not confirm receipt to the registry; the background collection below does.
  EXPECT_TRUE(jucems->calls("informaRecebimento").empty());

  const std::string cob = text(
      "SELECT COB_CODIGO FROM KOV_CONTRIBUINTES WHERE "
      "JUR_CNPJ = '11222333000181'");
  // Fatal, because the code is pasted into the queries that follow and "<null>" would break their
  // SQL.
  ASSERT_NE(cob, "<null>");
  // The activity code is kept one digit to a column. In SQL a null operand makes the whole
  // concatenation null, so a single unfilled column fails the check.
  EXPECT_EQ(text("SELECT "
                 "COB_CAE_1||COB_CAE_2||COB_CAE_3||COB_CAE_4||COB_CAE_5||COB_"
                 "CAE_6||COB_CAE_7 FROM "
                 "KOV_CONTRIBUINTES WHERE COB_CODIGO = " +
                 cob),
            "6201501");
  EXPECT_EQ(text("SELECT JUR_INSC_MUNICIPAL FROM KOV_CONTRIBUINTES WHERE "
                 "COB_CODIGO = " +
                 cob),
            "501");
  // The counter has moved along with the number given out: 500 + 1 = 501.
  EXPECT_EQ(text("SELECT INSCRICAO FROM KOV_CONFIGURACOES WHERE CODIGO = 1"), "501");
  EXPECT_EQ(text("SELECT COB_NOME || '|' || JUR_FANTASIA || '|' || "
                 "JUR_MICRO_EMPRESA || '|' || JUR_CIDADE || '|' || "
                 "JUR_BAIRRO || '|' || JUC_IDENTIFICADOR || '|' || "
                 "JUR_INICIOATIVIDADE FROM KOV_CONTRIBUINTES WHERE "
                 "COB_CODIGO = " +
                 cob),
            "ACME LTDA|FANTASIA ACME LTDA|1|CAMPO GRANDE|JARDIM DOS "
            "ESTADOS|ID-1|2024-01-10");
  EXPECT_EQ(text("SELECT CHR_DESCRICAO || '/' || CHR_HORARIO FROM "
                 "KOV_CONTRIBUINTES_HORARIOS WHERE COB_CODIGO = " +
                 cob),
            "SEG/08:00 às 18:00");
  EXPECT_EQ(count("KOV_CONTRIBUINTES_SOCIOS", "COB_CODIGO_CONTRIBUINTE = " + cob), 2);
  EXPECT_EQ(count("KOV_RAMO_CONTRIBUINTE", "COB_CODIGO = " + cob + " AND JUR_INSC_MUNICIPAL = '501'"), 2);
  EXPECT_EQ(text("SELECT C.CON_CODIGO FROM KOV_CONTRIBUINTES C JOIN KOV_CONTADOR K ON "
                 "K.CON_CODIGO = C.CON_CODIGO "
                 "WHERE K.CON_ESCRITORIO_CNPJ = '04252011000110' AND C.COB_CODIGO = " +
                 cob),
            "1");
  EXPECT_EQ(count("KOV_EMPRESA_REPRESENTANTES", "REP_CPF = '39053344705'"), 1);
  EXPECT_EQ(count("KOV_LOGRADOURO", "LOG_DESCRICAO = 'AVENIDA AFONSO PENA'"), 1);
  EXPECT_EQ(count("KOV_BAIRRO", "BAI_DESCRICAO = 'JARDIM DOS ESTADOS'"), 1);
  const std::string historia = text(
      "SELECT DESCRICAO FROM KOV_HISTORICO_LANCAMENTO WHERE "
      "CODIGO_REGISTRO = " +
      cob);
  // The history is one text in one row: a start mark, then an end mark, with parts separated by a
  // carriage return and no line feed anywhere.
  EXPECT_EQ(historia.rfind("INÍCIO - SINCRONIZAÇÃO COM A JUCEMS EM: ", 0), 0u) << historia;
  const auto fim = historia.rfind("\rFIM - SINCRONIZAÇÃO COM A JUCEMS EM: ");
  EXPECT_NE(fim, std::string::npos) << historia;
  EXPECT_EQ(historia.find('\n'), std::string::npos);
  EXPECT_EQ(count("KOV_HISTORICO_LANCAMENTO", "CODIGO_REGISTRO = " + cob), 1);

  // A second fetch with a changed name and one partner less.
  Json mudou = empresa;
  // The CNPJ stays the same, so the second fetch must update the existing contributor: same code,
  // same municipal number 501, and the name change noted in the history with its old and new
  // value.
  mudou["nomeEmpresarial"] = "ACME NOVA LTDA";
  mudou["socios"]["socio"].erase(1);
  jucems->queueBatch(Json::array({test::FakeJucems::entry("ID-2", mudou)}));
  auto again = get("recuperaestabelecimentos");
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(text("SELECT COB_CODIGO FROM KOV_CONTRIBUINTES WHERE JUR_CNPJ = "
                 "'11222333000181'"),
            cob);
  const std::string depois = text(
      "SELECT DESCRICAO FROM KOV_HISTORICO_LANCAMENTO WHERE "
      "CODIGO_REGISTRO = " +
      cob);
  EXPECT_NE(depois.find("[ANTES cob_nome = ACME LTDA] >>> [APÓS cob_nome = ACME NOVA LTDA]"), std::string::npos)
      << depois;
  // The partner no longer reported keeps his row and is marked with the day's date instead of
  // being deleted.
  EXPECT_EQ(count("KOV_CONTRIBUINTES_SOCIOS",
                  "COB_CODIGO_CONTRIBUINTE = " + cob + " AND SOCIO_BAIXA_VIA_SINC_JUCEMS = CURRENT_DATE"),
            1);
  EXPECT_EQ(text("SELECT JUR_INSC_MUNICIPAL FROM KOV_CONTRIBUINTES WHERE "
                 "COB_CODIGO = " +
                 cob),
            "501");
}

TEST_F(JucemsFetchE2e, FetchByIdentifierAndFailures) {
  jucems->queueSingle(Json::array());
  auto byId = get("recuperaestabelecimentos?id=4321");
  ASSERT_EQ(byId.status, 200) << byId.body;
  const auto sent = jucems->calls("recuperaEstabelecimentoPorIdentificador");
  ASSERT_EQ(sent.size(), 1u);
  // The identifier travels as a JSON number, without quotes. An empty result list still counts as
  // success.
  EXPECT_EQ(sent[0].body, R"({"accessKeyId": "chave-1", "secretAccessKey": ")" + kSecret +
                              R"(", "identificador": 4321, "versao": "2.21"})");

  // An empty error means that just the status is checked. calls is the number of requests the
  // registry should see: 0 where the server refuses the id before calling out.
  struct Case {
    const char* name;
    const char* target;
    test::PeerReply reply;
    std::string error;  // checked when not empty
    size_t calls;
  };
  // Success takes a 200 carrying a JSON object whose status is good, so even a 202 with status OK
  // fails. An id has to be a single number: "1,2", "x" and "1 OR 1=1" reach no registry.
  const std::vector<Case> cases{
      {"registry status",
       "recuperaestabelecimentos",
       {200, {}, R"({"status":"ERRO","mensagem":"chave invalida"})"},
       "[TJucems.getRecuperaEstabelecimentos] JUCEMS retornou status ERRO: "
       "chave invalida",
       1},
      {"accepted is no answer", "recuperaestabelecimentos", {202, {}, R"({"status":"OK"})"}, "", 1},
      {"no json",
       "recuperaestabelecimentos",
       {200, {}, "<html>"},
       "[TJucems.getRecuperaEstabelecimentos] retorno vazio da JUCEMS.",
       1},
      {"no object", "recuperaestabelecimentos", {200, {}, "[1]"}, "", 1},
      {"list of ids", "recuperaestabelecimentos?id=1,2", {}, "", 0},
      {"letters", "recuperaestabelecimentos?id=x", {}, "", 0},
      {"sql", "recuperaestabelecimentos?id=1%20OR%201=1", {}, "", 0},
  };
  for (const auto& c : cases) {
    jucems->clear();
    // Queued for the refused ids as well, where it simply stays unused.
    jucems->queue("recuperaEstabelecimentos", c.reply);
    auto r = get(c.target);
    ASSERT_EQ(r.status, 403) << c.name << ": " << r.body;
    EXPECT_EQ(r.json()["status"], false) << c.name;
    if (!c.error.empty()) EXPECT_EQ(r.json()["error"], c.error) << c.name;
    EXPECT_EQ(jucems->requests().size(), c.calls) << c.name;
  }
  EXPECT_EQ(count("KOV_CONTRIBUINTES"), 0);
}

TEST_F(JucemsFetchE2e, AFailingCompanyIsRolledBackWholeAndStopsTheBatch) {
  // The apostrophe and the double dash would end a literal or start a comment if the name were
  // pasted into SQL; the check below wants it stored unchanged.
  Json primeira = test::FakeJucems::company("11111111000111", "PRIMEIRA D'OESTE -- LTDA", 9051);
  Json segunda = test::FakeJucems::company("22222222000122", "SEGUNDA LTDA", 9051);
  // A street that no other company here has, so its absence afterwards shows that the rollback
  // also covers the address rows.
  segunda["endereco"]["logradouro"] = "RUA SO DA SEGUNDA";
  // Month 13, day 45 is no date, so storing the second partner fails.
  segunda["socios"]["socio"][1]["dataInclusao"] = "20241345";
  Json terceira = test::FakeJucems::company("33333333000133", "TERCEIRA LTDA", 9051);
  jucems->queueBatch(Json::array({test::FakeJucems::entry("A", primeira), test::FakeJucems::entry("B", segunda),
                                  test::FakeJucems::entry("C", terceira)}));
  auto r = get("recuperaestabelecimentos");
  ASSERT_EQ(r.status, 403) << r.body;
  EXPECT_EQ(r.json()["error"], "Não foi possível cadastrar o sócio.");

  const std::string cob = text(
      "SELECT COB_CODIGO FROM KOV_CONTRIBUINTES WHERE "
      "JUR_CNPJ = '11111111000111'");
  ASSERT_NE(cob, "<null>");
  EXPECT_EQ(text("SELECT COB_NOME FROM KOV_CONTRIBUINTES WHERE COB_CODIGO = " + cob), "PRIMEIRA D'OESTE -- LTDA");
  // The end mark shows that the first company was completed and committed before the second one
  // failed.
  EXPECT_NE(text("SELECT DESCRICAO FROM KOV_HISTORICO_LANCAMENTO WHERE "
                 "CODIGO_REGISTRO = " +
                 cob)
                .find("\rFIM - "),
            std::string::npos);
  // The second company was rolled back and the third was not stored either.
  EXPECT_EQ(count("KOV_CONTRIBUINTES", "JUR_CNPJ IN ('22222222000122', '33333333000133')"), 0);
  EXPECT_EQ(count("KOV_LOGRADOURO", "LOG_DESCRICAO = 'RUA SO DA SEGUNDA'"), 0);
  EXPECT_EQ(count("KOV_HISTORICO_LANCAMENTO"), 1);
  // One number was used, 501; the failed company leaves no gap in the counter.
  EXPECT_EQ(text("SELECT INSCRICAO FROM KOV_CONFIGURACOES WHERE CODIGO = 1"), "501");
}

}  // namespace
}  // namespace ov

namespace ov {
namespace {

// Waits until the process output holds text (or the time runs out).
std::string waitForOutput(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(15)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // Read once before the loop, so a text that is already there costs no sleep.
  std::string output = JucemsE2eAccess::output();
  while (output.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    output = JucemsE2eAccess::output();
  }
  // Returns the last output whether or not the text turned up, so the caller has to check for it.
  return output;
}

TEST_F(JucemsFetchE2e, CollectionRunsBatchesConfirmsResendsAndSyncsPending) {
  // 555 and 556 belong to the installation's own municipality, 9051, and have no company stored,
  // so the collection asks for them one by one. OUTRO1 belongs to 5002 and goes into a resend
  // request instead.
  exec(
      "INSERT INTO KOV_JUCEMS_IDENTIFICADORES (IDENTIFICADOR, COD_MUNICIPIO) "
      "VALUES ('555', '9051')");
  exec(
      "INSERT INTO KOV_JUCEMS_IDENTIFICADORES (IDENTIFICADOR, COD_MUNICIPIO) "
      "VALUES ('556', '9051')");
  exec(
      "INSERT INTO KOV_JUCEMS_IDENTIFICADORES (IDENTIFICADOR, COD_MUNICIPIO) "
      "VALUES ('OUTRO1', '5002')");
  const Json a = test::FakeJucems::company("11111111000111", "EMPRESA UM", 9051);
  const Json b = test::FakeJucems::company("22222222000122", "EMPRESA DOIS", 9051);
  const Json c = test::FakeJucems::company("33333333000133", "EMPRESA TRES", 9051);
  test::PeerReply first{
      200,
      {},
      test::FakeJucems::batchAnswer(Json::array({test::FakeJucems::entry("id1", a), test::FakeJucems::entry("id2", b)}))
          .dump()};
  // Keeps the first collection busy for 800 ms, long enough for the second GET to arrive while it
  // runs.
  first.delay = std::chrono::milliseconds(800);
  jucems->queue("recuperaEstabelecimentos", first);
  jucems->queueBatch(Json::array({test::FakeJucems::entry("id3", c)}));
  // A single failure is queued, so it meets 555, the first pending identifier, and not 556.
  jucems->queue("recuperaEstabelecimentoPorIdentificador", {500, {}, "indisponivel"});

  auto r = get("getidentificadores");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), (Json{{"status", true}, {"data", "Comando recebido."}}));
  // A second GET while the first runs answers the same and starts nothing.
  ASSERT_TRUE(jucems->waitForCalls("recuperaEstabelecimentos", 1));
  // The equal answer alone does not show that nothing was started; the count of three fetches
  // further down does.
  EXPECT_EQ(get("getidentificadores").json(), r.json());

  // The pending identifiers come last, so once both were asked for, the batches, confirmations and
  // resend are over.
  ASSERT_TRUE(jucems->waitForCalls("recuperaEstabelecimentoPorIdentificador", 2)) << server->process->output();
  // The fake records a request before the server has dealt with the reply, so the rows are read
  // after the log line for the last identifier.
  const std::string output = waitForOutput("CADASTRO GRAVADO - IDENTIFICADOR: 556");
  // Two fetches bring the queued batches, id1 with id2 and then id3; the third finds no more and
  // ends the fetching.
  EXPECT_EQ(jucems->calls("recuperaEstabelecimentos").size(), 3u);
  const auto confirmations = jucems->calls("informaRecebimento");
  ASSERT_EQ(confirmations.size(), 2u);
  EXPECT_EQ(enviados(confirmations[0]), (std::vector<std::string>{"id1", "id2"}));
  EXPECT_EQ(enviados(confirmations[1]), (std::vector<std::string>{"id3"}));
  const auto resend = jucems->calls("reenviaEstabelecimento");
  ASSERT_EQ(resend.size(), 1u);
  EXPECT_EQ(enviados(resend[0]), (std::vector<std::string>{"OUTRO1"}));
  const auto pending = jucems->calls("recuperaEstabelecimentoPorIdentificador");
  EXPECT_EQ(pending[0].json()["identificador"], 555);
  EXPECT_EQ(pending[1].json()["identificador"], 556);
  // The failure of 555 is logged and does not keep 556 from being processed.
  EXPECT_NE(output.find("FALHA NO IDENTIFICADOR 555: indisponivel"), std::string::npos) << output;
  EXPECT_EQ(count("KOV_CONTRIBUINTES", "JUR_CNPJ IN ('11111111000111', '22222222000122', '33333333000133')"), 3);
  // The identifiers received in the batches are recorded too, under the installation's
  // municipality.
  EXPECT_EQ(count("KOV_JUCEMS_IDENTIFICADORES", "IDENTIFICADOR IN ('id1', 'id2', 'id3') AND COD_MUNICIPIO = '9051'"),
            3);
  EXPECT_FALSE(one("SELECT JUCEMS_DTHORA_ULT_SINCR FROM KOV_CONFIGURACOES "
                   "WHERE CODIGO = 1")
                   .isNull());
  EXPECT_EQ(output.find(kSecret), std::string::npos);
}

TEST_F(JucemsFetchE2e, CollectionWithoutSettingsCallsNothing) {
  configurar("", "", "", "9051");
  auto r = get("getidentificadores");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["data"], "Comando recebido.");
  // The answer is the same as with settings, so the proof lies in the fake staying silent for a
  // while.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(jucems->requests().empty());
}

TEST_F(JucemsFetchE2e, AgreementAdjustmentRunsAsTheCallerInTheBackground) {
  // SetUp does not empty this table, and the count below expects a single row.
  exec("DELETE FROM STUB_AJUSTE_ACORDO");
  const std::string base = "/api/v1/ombrial/vorla/acordo/detalhesacordoparcdividas/";
  const Json ok{{"status", true}, {"data", "processo finalizado Verifique o log."}};
  // The answer is the same for good and bad ids, because the work happens afterwards and its
  // failures go to the log. 99999999999 is beyond a 32-bit integer, whose largest value is
  // 2147483647.
  for (const char* id : {"15", "-5", "abc", "99999999999"}) {
    auto r = server->call("GET", base + id);
    ASSERT_EQ(r.status, 200) << id << ": " << r.body;
    EXPECT_EQ(r.json(), ok) << id;
  }
  std::string output = waitForOutput("concluido, Acordo:  15");
  EXPECT_NE(output.find("concluido, Acordo:  15"), std::string::npos) << output;
  // Each failure is waited for separately, so the test does not depend on the order in which the
  // jobs end.
  for (const char* id : {"-5", "abc", "99999999999"}) {
    output = waitForOutput(std::string("[TAcordoDividasController.doUpdate] ") + id);
    EXPECT_NE(output.find(std::string("[TAcordoDividasController.doUpdate] ") + id), std::string::npos) << id;
  }
  EXPECT_EQ(count("STUB_AJUSTE_ACORDO"), 1);
  EXPECT_EQ(text("SELECT AGRUCODIGO FROM STUB_AJUSTE_ACORDO"), "15");
  // The recorded database user shows whose rights the procedure ran with: it must be filled in and
  // must not be the administrator SYSDBA.
  const std::string user = text("SELECT USUARIO FROM STUB_AJUSTE_ACORDO");
  EXPECT_NE(user, "SYSDBA");
  EXPECT_NE(user, "<null>");
}

}  // namespace
}  // namespace ov
