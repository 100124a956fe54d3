// The notary-protest routes end to end: the real server process over one
// database on the test Firebird server, the service faked over TLS with a
// test CA, and a temporary repository folder holding the debts' PDFs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/text/jose.h"
#include "platform/db/attachment.h"
#include "tests/support/fake_protesto_service.h"
#include "tests/support/server_with_database.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Drives the notary-protest routes of one running server process and checks both what a caller
// gets back and what reaches a fake service. The server, the fake and a temporary folder of PDFs
// are shared by the whole suite, while the database rows, the PDFs and the login are renewed
// before each test. A test scripts the fake's answer, calls a route, then reads the recorded
// requests or the debt rows. Since the server keeps credentials and token between calls, the
// renewal ends with a login answered by token T1, which the expected envelopes then carry.
const std::string kBase = "/api/v2/ombrial/vorla/protestoms";
// Given to the server as a setting and used to build the expected envelopes, so both sides agree
// on it. Changing it here changes both.
const std::string kNs = "urn:cenprot:e2e";
// T1 is the token the server keeps after a login answered with this text, so `<token>T1</token>`
// in an expected envelope means that the kept token was used.
const std::string kLoginAnswer = "<r><token>T1</token></r>";
const std::string kSemCredenciais =
    "[TProTestoMSService] Credenciais nao configuradas. Chame Configure() ou POST /autenticar antes de usar as "
    "demais operacoes.";

std::string envelopeOf(const std::string& op, const std::string& body) { return test::soapEnvelope(kNs, op, body); }

// State is static because the server is started once for the suite. Tests may change rows, files
// and the stored login freely, since SetUp puts them back, but must leave the server process
// itself running.
class ProtestoE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The fake must exist before the server starts, because its address and CA file go into the
    // server's settings below.
    cenprot = std::make_unique<test::FakeProtestoService>();
    // The process id keeps two runs on the same machine from sharing, and deleting, one folder.
    repositorio = fs::temp_directory_path() / ("ov-protesto-e2e-" + std::to_string(::getpid()));
    fs::create_directories(repositorio);
    test::ServerWithDatabaseOptions o{"pms", "HASH-PMS"};
    // The CA bundle is what lets the server accept the fake's TLS certificate, which a test CA
    // signed.
    o.settings = {{"ProtestoAddress", cenprot->address()},
                  {"ProtestoNamespace", kNs},
                  {"CABundle", cenprot->caFile()}};
    o.clientConfig = {{"REPOSITORIO", repositorio.string()}};
    server = std::make_unique<test::ServerWithDatabase>(o);
    // A failed start leaves `server` null, which SetUp turns into a skip of each test instead of a
    // failure here.
    if (!server->start()) {
      server.reset();
      return;
    }
    // Before any login since the start: no credentials, nothing sent.
    firstCall = call("/enviar-titulo");
    // Recorded now because this state cannot come back: SetUp logs in before the first test, and
    // the server then keeps those credentials. WithoutCredentialsSinceTheStartNothingIsSent reads
    // both values later.
    sentBeforeLogin = cenprot->requests().size();
  }
  // The server goes first so that it has stopped before the service it calls disappears. The
  // error_code form of remove_all keeps a failed cleanup from throwing.
  static void TearDownTestSuite() {
    server.reset();
    cenprot.reset();
    std::error_code ignored;
    fs::remove_all(repositorio, ignored);
  }

  void SetUp() override {
    // A skip or a fatal failure in SetUp also keeps the test's body from running, so the tests can
    // use `server` without checking it. The token checked next is the caller's for this server,
    // not the service's T1.
    if (!server) GTEST_SKIP() << test::kNoServerReason;
    ASSERT_FALSE(server->token.empty()) << server->process->output();
    auto db = server->attach();
    // Rows that name others by code go before the rows they name, for example debts before
    // taxpayers and account links before accounts.
    for (const char* t : {"KOV_DATIVA_AGRUPAMENTO", "KOV_CDA_AGRUPADA", "KOV_DATIVA", "KOV_IMPOSTO_CONTA_CORRENTE",
                          "KOV_CONTA_CORRENTE", "KOV_ANO", "KOV_CONTRIBUINTES", "KOV_PREFEITURA"})
      db->execute(std::string("DELETE FROM ") + t);
    // The rows are picked so that each filter has something to drop. Account 2 is marked 'N' and
    // account 4 is linked for 2023 only, leaving accounts 1 and 3; account 1 is linked twice for
    // 2024 but must be listed once. Grouping 12 ends in 1 and grouping 13 is of 2023, leaving 10
    // and 11. Of the taxpayer's numbers 501 to 503, the last one ends in 1, so 502 is the highest
    // that counts.
    for (const char* sql : {
             "INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME, PRE_CNPJ, PRE_RUA, PRE_NUMERO, PRE_BAIRRO, PRE_CIDADE, "
             "PRE_ESTADO, PRE_CEP) VALUES (1, 'Prefeitura de Teste', '00.111.222/0001-33', 'Rua A', 100, 'Centro', "
             "'Campo Grande', 'MS', '79.000-000')",
             "INSERT INTO KOV_ANO (ANO_ANO) VALUES (2023)", "INSERT INTO KOV_ANO (ANO_ANO) VALUES (2024)",
             "INSERT INTO KOV_CONTA_CORRENTE VALUES (1, '001', '1234', '555', 'S')",
             "INSERT INTO KOV_CONTA_CORRENTE VALUES (2, '104', '1', '9', 'N')",
             "INSERT INTO KOV_CONTA_CORRENTE VALUES (3, '237', '7', '8', NULL)",
             "INSERT INTO KOV_CONTA_CORRENTE VALUES (4, '341', '2', '3', 'S')",
             "INSERT INTO KOV_IMPOSTO_CONTA_CORRENTE VALUES (1, 2024, 1)",
             "INSERT INTO KOV_IMPOSTO_CONTA_CORRENTE VALUES (2, 2024, 1)",
             "INSERT INTO KOV_IMPOSTO_CONTA_CORRENTE VALUES (1, 2024, 2)",
             "INSERT INTO KOV_IMPOSTO_CONTA_CORRENTE VALUES (1, 2024, 3)",
             "INSERT INTO KOV_IMPOSTO_CONTA_CORRENTE VALUES (1, 2023, 4)",
             "INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, JUR_CNPJ, COB_RUA, COB_NUM, COB_BAIRRO, "
             "COB_CIDADE, COB_ESTADO, COB_CEP, COB_TELEFONE) VALUES (5, 'Maria José Ltda', 0, '11.222.333/0001-81', "
             "'Rua B', 20, 'Vila', 'Campo Grande', 'MS', '79.002-000', '6799')",
             "INSERT INTO KOV_CDA_AGRUPADA VALUES (501, 5, 0)", "INSERT INTO KOV_CDA_AGRUPADA VALUES (502, 5, 0)",
             "INSERT INTO KOV_CDA_AGRUPADA VALUES (503, 5, 1)",
             "INSERT INTO KOV_DATIVA_AGRUPAMENTO VALUES (10, 2024, 5, 1530.75, '2024-02-15', 0)",
             "INSERT INTO KOV_DATIVA_AGRUPAMENTO VALUES (11, 2024, 5, 0, '2024-02-20', NULL)",
             "INSERT INTO KOV_DATIVA_AGRUPAMENTO VALUES (12, 2024, 5, 80, '2024-02-21', 1)",
             "INSERT INTO KOV_DATIVA_AGRUPAMENTO VALUES (13, 2023, 5, 90, '2023-02-21', 0)",
             "INSERT INTO KOV_DATIVA (DAT_CODIGO, DAT_ANO, COB_CODIGO, DAT_VTOTAL, DAT_DTVENCIMENTOIMPOSTO) VALUES "
             "(10, 2024, 5, 1530.75, '2024-03-10')",
             "INSERT INTO KOV_DATIVA (DAT_CODIGO, DAT_ANO, COB_CODIGO, DAT_VTOTAL) VALUES (11, 2024, 5, 0)"})
      db->execute(sql);
    // The folder is the taxpayer's name without its accent, a dash and the code: 'Maria José Ltda'
    // with code 5 gives "Maria Jose Ltda-5". The name here and the inserted row must change
    // together.
    const fs::path pasta = repositorio / "ARQUIVOS/S4/DIVIDAS_CARTORIO/Maria Jose Ltda-5";
    fs::create_directories(pasta);
    // Each temporary stream closes at the end of its statement, so the content is on disk before
    // any route reads it. The files are written anew for each test because one test removes
    // DAM.pdf.
    std::ofstream(pasta / "CDA.pdf") << "%PDF cda";
    std::ofstream(pasta / "DAM.pdf") << "%PDF dam";

    // The first reset drops what the previous test recorded. The login then replaces whatever
    // credentials and token that test left in the server, and the second reset removes this login
    // from the record, so a test counts its requests from zero.
    cenprot->reset();
    cenprot->answer("Autenticar", {200, {}, kLoginAnswer});
    ASSERT_EQ(call("/autenticar", R"({"usuario":"u","senha":"p&1","apresentante":"123"})").status, 200);
    cenprot->reset();
  }

  // The defaults suit the service routes, which take a POST with a JSON object. Database routes
  // that read the query string pass an empty body and "GET" themselves.
  static test::HttpResult call(const std::string& path, const std::string& body = "{}",
                               const std::string& method = "POST") {
    return server->call(method, kBase + path, {}, body);
  }
  static db::ResultTable sql(const std::string& text) { return server->attach()->query(text); }

  // What every call to the service must be: SOAP 1.1, posted to its path.
  static void expectSoap11(const test::RecordedRequest& r) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, test::FakeProtestoService::kPath);
    EXPECT_EQ(r.header("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_FALSE(r.hasHeader("SOAPAction"));
  }

  // The one request of an operation, XML-equal to the envelope of `body`.
  static test::RecordedRequest sentOnce(const std::string& op, const std::string& body) {
    // EXPECT is used because ASSERT needs a function returning void. The early return keeps a
    // missing request from being indexed, so the caller gets an empty record and the failure is
    // already noted.
    const auto sent = cenprot->requestsOf(op);
    EXPECT_EQ(sent.size(), 1u) << op;
    if (sent.empty()) return {};
    expectSoap11(sent[0]);
    std::string why;
    // The comparison is by XML content, not by bytes, and `why` gives the first thing to read when
    // it fails.
    EXPECT_TRUE(test::xmlEquivalent(sent[0].body, envelopeOf(op, body), &why)) << why << sent[0].body;
    return sent[0];
  }

  static inline test::HttpResult firstCall;
  // Holds the count taken before the first login. Zero is also its value when the server did not
  // start, but then the tests are skipped and do not read it.
  static inline size_t sentBeforeLogin = 0;
  static inline std::unique_ptr<test::FakeProtestoService> cenprot;
  static inline std::unique_ptr<test::ServerWithDatabase> server;
  static inline fs::path repositorio;
};

// The password holds an ampersand on purpose: `p&1` has to leave as `p&amp;1`, and it is this
// escaped form that must be absent from the log.
TEST_F(ProtestoE2e, LoginSendsTheCredentialsKeepsTheTokenAndMasksTheLog) {
  cenprot->answer("Autenticar", {200, {}, kLoginAnswer});
  auto r = call("/autenticar", R"({"usuario":"u","senha":"p&1","apresentante":"123"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), (Json{{"status", true}, {"data", kLoginAnswer}}));
  sentOnce("Autenticar",
           "<credenciais><usuario>u</usuario><senha>p&amp;1</senha><apresentante>123</apresentante></credenciais>");

  // The envelope is logged with the password masked.
  std::string output;
  // The process's output arrives on its own time, so the log is polled: 100 rounds of 50 ms, about
  // five seconds at most, ending as soon as the mask appears.
  for (int i = 0; i < 100 && output.find("<senha>***</senha>") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    output = server->process->output();
  }
  EXPECT_NE(output.find("<senha>***</senha>"), std::string::npos) << output;
  EXPECT_EQ(output.find("p&amp;1"), std::string::npos);

  // Operations use the kept token; a caller's token is sent, not kept.
  ASSERT_EQ(call("/consultar-arquivo", R"({"token":"C9"})").status, 200);
  // The order matters. Only a call without a token made after the one with C9 can show that C9 was
  // not kept.
  ASSERT_EQ(call("/consultar-arquivo").status, 200);
  const auto ops = cenprot->requestsOf("ConsultarArquivo");
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_NE(ops[0].body.find("<token>C9</token>"), std::string::npos);
  EXPECT_NE(ops[1].body.find("<token>T1</token>"), std::string::npos);
  // The one login is this test's own, as SetUp's was cleared from the record. A second would mean
  // that an operation logged in again although a token was held.
  EXPECT_EQ(cenprot->requestsOf("Autenticar").size(), 1u);
}

// One login at a time: while the service hangs on one, the others wait for
// it. They wait on the service too, so the bound on calls in flight to it
// turns the rest away at once and routes that need no service keep their
// time.
TEST_F(ProtestoE2e, LoginsWaitingOnAHangingServiceKeepToTheBound) {
  using Clock = std::chrono::steady_clock;
  // Shared ownership keeps the flag alive for the fake, which holds the reply and its condition,
  // and for the release thread, whichever ends last.
  auto hanging = std::make_shared<std::atomic<bool>>(true);
  test::PeerReply slow{200, {}, kLoginAnswer};
  slow.holdUntil = [hanging] { return !*hanging; };
  cenprot->answer("Autenticar", slow);

  // More logins than the server has request threads (64).
  constexpr int kLogins = 80;
  // Sized before the threads start and not resized after, so each thread writes its own element
  // without a lock.
  std::vector<test::HttpResult> logins(kLogins);
  std::vector<std::thread> clients;
  for (int i = 0; i < kLogins; ++i)
    clients.emplace_back([&, i] { logins[i] = call("/autenticar", R"({"usuario":"u","senha":"p"})"); });
  // The hang ends after 6 seconds. Probing runs from about 0.3 to 2.3 seconds, so the probes are
  // measured while the service is still holding its answer.
  std::thread release([hanging] {
    std::this_thread::sleep_for(std::chrono::seconds(6));
    *hanging = false;
  });
  // Gives the logins time to reach the server and fill the places before the first probe is timed.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<std::chrono::milliseconds> probes;
  for (const auto until = Clock::now() + std::chrono::seconds(2); Clock::now() < until;) {
    const auto t0 = Clock::now();
    // This route needs no service, so its time shows whether the waiting logins have used up the
    // request threads. It is an EXPECT because leaving the test here would destroy threads not yet
    // joined, which ends the program.
    EXPECT_EQ(server->process->call("GET", "/diag/memory").status, 200);
    probes.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Every thread is joined before the first ASSERT below and before `logins` is read, so the
  // results are complete and an early return leaves no thread running.
  release.join();
  for (auto& c : clients) c.join();

  for (size_t i = 0; i < probes.size(); ++i) EXPECT_LT(probes[i].count(), 1000) << "probe " << i;
  int refused = 0;
  for (const auto& r : logins) {
    if (r.status == 200) continue;
    ++refused;
    ASSERT_EQ(r.status, 503) << r.body;
    EXPECT_EQ(r.json()["message"], "Um serviço externo não está respondendo a tempo. Tente novamente em instantes.");
  }
  // One admitted login is held by the service and 15 wait behind it, and those also count as calls
  // in flight. Of 80 logins, 80 - 16 = 64 are turned away, and after the release the 16 admitted
  // ones each reach the service. A different default bound changes both numbers.
  EXPECT_EQ(refused, kLogins - 16) << "16 calls in flight to one service by default";
  EXPECT_EQ(cenprot->requestsOf("Autenticar").size(), 16u);
}

// Checks the answer saved in SetUpTestSuite, not a new call, since by now SetUp has given the
// server credentials.
TEST_F(ProtestoE2e, WithoutCredentialsSinceTheStartNothingIsSent) {
  ASSERT_EQ(firstCall.status, 500) << firstCall.body;
  EXPECT_EQ(firstCall.json(),
            (Json{{"status", false},
                  {"message", kSemCredenciais},
                  {"error", kSemCredenciais},
                  {"errorOriginal", kSemCredenciais}}));
  EXPECT_EQ(sentBeforeLogin, 0u);
}

TEST_F(ProtestoE2e, FailedLoginLeavesNoTokenAndKeepsTheCredentials) {
  // The user differs from SetUp's "u", so the later login attempt shows whether the failed login's
  // credentials replaced the earlier ones.
  cenprot->answer("Autenticar", {401, {}, "negado"});
  auto r = call("/autenticar", R"({"usuario":"v","senha":"w"})");
  // A refusal by the service reaches the caller as 400 with the service's text under "data". The
  // 401 itself is only named in the message.
  ASSERT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(r.json()["error"], "Servico CenprotMS retornou HTTP 401");
  EXPECT_EQ(r.json()["data"], "negado");

  // The next operation logs in again with those credentials and is not sent.
  auto op = call("/consultar-arquivo");
  ASSERT_EQ(op.status, 500) << op.body;
  // The bytes \xE2\x80\x93 are an en dash in UTF-8. The status is 500 here, not 400, because the
  // login failed on behalf of another operation.
  EXPECT_EQ(op.json()["error"], "[TProTestoMSService] Falha ao (re)autenticar: HTTP 401 \xE2\x80\x93 negado");
  const auto logins = cenprot->requestsOf("Autenticar");
  // The first is the explicit login and the second is the operation's own attempt. That there is a
  // second also shows that T1 from SetUp was dropped.
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_NE(logins[1].body.find("<usuario>v</usuario>"), std::string::npos);
  EXPECT_TRUE(cenprot->requestsOf("ConsultarArquivo").empty());
}

TEST_F(ProtestoE2e, ALoginBodyWithoutCredentialsIsRefusedAndTheStoredOnesStay) {
  // A login answer without a token: every later operation logs in again
  // with the stored credentials, which shows which ones are stored.
  cenprot->answer("Autenticar", {200, {}, "<r/>"});
  // A login whose answer has no token still succeeds for the caller. The server is left with
  // credentials u and p but nothing to send, which is the state the rest of the test needs.
  ASSERT_EQ(call("/autenticar", R"({"usuario":"u","senha":"p"})").status, 200);
  cenprot->reset();

  const std::string semBody = "Body invalido ou ausente.";
  const std::string obrigatorios = "\"usuario\" e \"senha\" sao obrigatorios.";
  // A body that is not a JSON object is refused as a whole, while an object fails on its fields.
  // Numbers, null, lists and objects do not count as text, so {"usuario":1,"senha":2} is treated
  // like {}.
  for (const auto& [body, message] : std::vector<std::pair<std::string, std::string>>{
           {"{}", obrigatorios},
           {"null", semBody},
           {"[]", semBody},
           {"", semBody},
           {R"({"usuario":"x"})", obrigatorios},
           {R"({"senha":"y"})", obrigatorios},
           {R"({"usuario":1,"senha":2})", obrigatorios},
           {R"({"usuario":"x","senha":null})", obrigatorios},
           {R"({"usuario":["x"],"senha":"y"})", obrigatorios},
           {R"({"usuario":{},"senha":"y"})", obrigatorios},
           {R"({"usuario":"","senha":""})", obrigatorios},
           {R"({"usuario":"x","senha":""})", obrigatorios}}) {
    auto r = call("/autenticar", body);
    ASSERT_EQ(r.status, 400) << body << r.body;
    EXPECT_EQ(r.json()["status"], false) << body;
    EXPECT_EQ(r.json()["error"], message) << body;
  }
  EXPECT_TRUE(cenprot->requests().empty());

  auto op = call("/consultar-arquivo");
  ASSERT_EQ(op.status, 200) << op.body;
  const auto logins = cenprot->requestsOf("Autenticar");
  // Had a refused body overwritten anything, this login would carry "x" or an empty value instead
  // of u and p.
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_NE(logins[0].body.find("<usuario>u</usuario><senha>p</senha>"), std::string::npos) << logins[0].body;
  EXPECT_EQ(cenprot->requestsOf("ConsultarArquivo").size(), 1u);
}

TEST_F(ProtestoE2e, EveryRouteThatCallsTheServiceSpeaksSoap11) {
  // Needed for the first row: the login there must yield a token, or each later row would log in
  // again and send two requests instead of one.
  cenprot->answer("Autenticar", {200, {}, kLoginAnswer});
  struct Route {
    std::string path, body, operation;
  };
  for (const Route& route : std::vector<Route>{
           {"/autenticar", R"({"usuario":"u","senha":"p"})", "Autenticar"},
           {"/enviar-titulo", "{}", "EnviarTitulo"},
           {"/consultar-titulo", "{}", "ConsultarTitulo"},
           {"/operacao-titulo", "{}", "OperacaoTitulo"},
           {"/cadastrar-cedente", "{}", "CadastrarCedente"},
           {"/consultar-arquivo", "{}", "ConsultarArquivo"},
           {"/consultar-cedente", "{}", "ConsultarCedente"},
           {"/movimento-diario", "{}", "MovimentoDiario"},
           {"/consultar-apresentante", "{}", "ConsultarApresentante"},
           {"/calcular-baixa", "{}", "CalcularBaixa"},
           {"/base/enviar-da-base?grucodigo=10&gruano=2024", "", "EnviarTitulo"},
           {"/base/operacao-da-base", R"({"datCodigo":10,"datAno":2024})", "OperacaoTitulo"}}) {
    SCOPED_TRACE(route.path);
    // The record is not cleared between rows, so the count before the call is kept. Exactly one
    // more request also proves that no extra login took place.
    const size_t before = cenprot->requests().size();
    auto r = call(route.path, route.body);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto sent = cenprot->requests();
    ASSERT_EQ(sent.size(), before + 1);
    expectSoap11(sent.back());
    EXPECT_EQ(test::soapOperation(sent.back().body), route.operation);
  }
}

TEST_F(ProtestoE2e, EachServiceRouteWritesItsOperationFromTheBody) {
  struct Route {
    std::string path, body, operation, envelope;
  };
  // A fragment of JSON that ends in a comma with "divida" still open. Each use must add a last
  // member and close the braces, as `"praca":" "}}` does: the first brace ends "divida", the
  // second the title.
  const std::string titulo = R"("devedor":{"documento":"111","nome":"M"},"divida":{"numero":"N1","nossoNumero":"NN",)"
                             R"("especie":"CDA","emissao":"01/01/2024","vencimento":"10/03/2024","valor":"10.00",)";
  // Each operation takes its own part of the same title: CalcularBaixa writes the debtor's name
  // and the value, while ConsultarTitulo leaves both out. The blank "praca" and "saldo" disappear,
  // and "completa" and "simulado" become N when not given.
  for (const Route& route : std::vector<Route>{
           // Elements left blank are omitted when optional, defaulted when
           // they have a default; items that are no object are skipped.
           {"/consultar-titulo", R"({"titulos":[{)" + titulo + R"("praca":" "}},"x"],"instrumento":"I"})",
            "ConsultarTitulo",
            "<token>T1</token><completa>N</completa><instrumento>I</instrumento><titulo><devedor><documento>111"
            "</documento></devedor><divida><numero>N1</numero><nossoNumero>NN</nossoNumero><especie>CDA</especie>"
            "<vencimento>10/03/2024</vencimento><emissao>01/01/2024</emissao></divida></titulo>"},
           {"/operacao-titulo",
            R"({"titulos":[{"autoriza":"S","operacao":"CANCELAMENTO",)" + titulo +
                R"("documento":{"extensao":"PDF","documentoBase64":"QQ=="}}}]})",
            "OperacaoTitulo",
            "<token>T1</token><titulo><autoriza>S</autoriza><operacao>CANCELAMENTO</operacao><devedor><documento>111"
            "</documento></devedor><divida><numero>N1</numero><nossoNumero>NN</nossoNumero><documento><extensao>PDF"
            "</extensao><documentoBase64>QQ==</documentoBase64></documento><vencimento>10/03/2024</vencimento>"
            "<especie>CDA</especie></divida></titulo>"},
           {"/cadastrar-cedente",
            R"({"cedentes":[{"nome":"P","email":"a@b","documentoTipo":"2","documento":"001","endereco":{"endereco":)"
            R"("Rua A","cep":"79","bairro":"C","municipio":"CG","uf":"MS"},"dadosBancario":[{"banco":"001",)"
            R"("agencia":"1","conta":"2"},3]}]})",
            "CadastrarCedente",
            "<token>T1</token><cedente><operacao>INCLUIR</operacao><nome>P</nome><email>a@b</email><documentoTipo>2"
            "</documentoTipo><documento>001</documento><endereco><endereco>Rua A</endereco><cep>79</cep><bairro>C"
            "</bairro><municipio>CG</municipio><uf>MS</uf></endereco><dadosBancario><banco>001</banco><agencia>1"
            "</agencia><conta>2</conta></dadosBancario></cedente>"},
           // The caller's token is used as given.
           {"/consultar-cedente", R"({"cedente":{"documento":"001","uf":"MS","ativo":"S"},"token":"TX"})",
            "ConsultarCedente",
            "<token>TX</token><cedente><documento>001</documento><uf>MS</uf><ativo>S</ativo></cedente>"},
           {"/movimento-diario",
            R"({"movimentos":[{"data":"15/01/2024","status":["PAGO",null,"DEVOLVIDO"]}],"completa":"S"})",
            "MovimentoDiario",
            "<token>T1</token><completa>S</completa><movimento><data>15/01/2024</data><status>PAGO</status>"
            "<status>DEVOLVIDO</status></movimento>"},
           {"/consultar-apresentante", R"({"apresentante":{"nome":"Prefeitura","codigo":"123","uf":"MS"}})",
            "ConsultarApresentante",
            "<token>T1</token><apresentante><nome>Prefeitura</nome><codigo>123</codigo><uf>MS</uf></apresentante>"},
           // Without the object the element is still written.
           {"/consultar-apresentante", "{}", "ConsultarApresentante", "<token>T1</token><apresentante/>"},
           {"/calcular-baixa",
            R"({"titulos":[{"tipoBaixa":"PAGAMENTO",)" + titulo + R"("saldo":""},"cartorio":{"protocolo":"P1","uf":"MS"}}]})",
            "CalcularBaixa",
            "<token>T1</token><titulo><tipoBaixa>PAGAMENTO</tipoBaixa><simulado>N</simulado><devedor><documento>111"
            "</documento><nome>M</nome></devedor><divida><numero>N1</numero><nossoNumero>NN</nossoNumero><especie>"
            "CDA</especie><emissao>01/01/2024</emissao><vencimento>10/03/2024</vencimento><valor>10.00</valor>"
            "</divida><cartorio><protocolo>P1</protocolo><uf>MS</uf></cartorio></titulo>"}}) {
    SCOPED_TRACE(route.path + " " + route.body);
    // Clears the record so that sentOnce finds one request even for an operation tested twice. The
    // token is kept by the server, not by the fake, so T1 still holds.
    cenprot->reset();
    // The answer names its operation, so the "data" checked below can only come from this row's
    // call.
    cenprot->answer(route.operation, {200, {}, "<r>" + route.operation + "</r>"});
    auto r = call(route.path, route.body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (Json{{"status", true}, {"data", "<r>" + route.operation + "</r>"}}));
    sentOnce(route.operation, route.envelope);
  }
}

TEST_F(ProtestoE2e, ServiceRoutesSendTheBodyAndMapTheAnswerStatus) {
  auto r = call("/consultar-arquivo", R"({"arquivos":[{"tipoArquivo":"R","dataArquivo":"15/01/2024"},"x"]})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), (Json{{"status", true}, {"data", "<ok/>"}}));
  ASSERT_EQ(cenprot->requests().size(), 1u);
  // Compared byte for byte, unlike in sentOnce, so the form of the envelope is fixed here as well
  // as its content. The item "x" is no object and leaves no trace.
  EXPECT_EQ(cenprot->requests()[0].body,
            envelopeOf("ConsultarArquivo",
                       "<token>T1</token><arquivo><tipoArquivo>R</tipoArquivo><dataArquivo>15/01/2024</dataArquivo>"
                       "</arquivo>"));

  cenprot->answer("ConsultarArquivo", {500, {}, "falha"});
  // A list is not refused here as it is by the login route. It counts as a body without fields, so
  // the request goes out with the token alone.
  auto failed = call("/consultar-arquivo", "[1]");
  ASSERT_EQ(failed.status, 400) << failed.body;
  EXPECT_EQ(failed.json()["status"], false);
  EXPECT_EQ(failed.json()["error"], "CenprotMS HTTP 500");
  EXPECT_EQ(failed.json()["data"], "falha");
  EXPECT_EQ(cenprot->requests().back().body, envelopeOf("ConsultarArquivo", "<token>T1</token>"));
}

TEST_F(ProtestoE2e, CreditorAndTitlesComeFromTheDatabase) {
  // Codes and house number come out as text, and CNPJ and CEP as digits only: '79.000-000' becomes
  // "79000000".
  auto c = call("/base/cedente", "", "GET");
  ASSERT_EQ(c.status, 200) << c.body;
  EXPECT_EQ(c.json()["data"], Json::parse(R"({"codigo":"1","nome":"Prefeitura de Teste","documentoTipo":"2",
    "documento":"00111222000133","endereco":{"endereco":"Rua A","numero":"100","complemento":"","cep":"79000000",
    "bairro":"Centro","municipio":"Campo Grande","uf":"MS"},
    "dadosBancario":[{"banco":"001","agencia":"1234","conta":"555","operacao":""},
                     {"banco":"237","agencia":"7","conta":"8","operacao":""}]})"));

  auto t = call("/base/titulos-para-envio?gruano=2024", "", "GET");
  ASSERT_EQ(t.status, 200) << t.body;
  const Json titulos = t.json()["data"];
  // Fatal, because both elements are indexed next.
  ASSERT_EQ(titulos.size(), 2u);
  // The test does not rely on the order of the list: the title with code 10 becomes `first`
  // wherever it stands, and the other one `second`.
  const Json& first = titulos[0]["_datCodigo"] == 10 ? titulos[0] : titulos[1];
  const Json& second = titulos[0]["_datCodigo"] == 10 ? titulos[1] : titulos[0];
  EXPECT_EQ(first["_datAno"], 2024);
  EXPECT_EQ(second["_datCodigo"], 11);
  const Json& divida = first["divida"];
  EXPECT_EQ(divida["numero"], "502");
  EXPECT_EQ(second["divida"]["numero"], "502");  // one taxpayer, one numbering
  EXPECT_EQ(divida["nossoNumero"], "10/2024");
  EXPECT_EQ(divida["valor"], "1530.75");
  EXPECT_EQ(second["divida"]["valor"], "0.00");
  EXPECT_EQ(divida["emissao"], "15/02/2024");
  // The two files differ in how the extension is written, "PDF" for CDA.pdf and ".pdf" for
  // DAM.pdf. Both spellings are part of the expected answer.
  EXPECT_EQ(divida["documentos"],
            (Json::array({{{"extensao", "PDF"}, {"documentoBase64", jose::base64Encode("%PDF cda")}},
                          {{"extensao", ".pdf"}, {"documentoBase64", jose::base64Encode("%PDF dam")}}})));
  // The files belong to the taxpayer's folder, not to a debt, so groupings 10 and 11 carry the
  // same documents.
  EXPECT_EQ(second["divida"]["documentos"], divida["documentos"]);

  // Without "gruano" (or with one that is no number) only year 9999 counts.
  for (const char* query : {"", "?gruano=x", "?grucodigo=abc"}) {
    // The rows are of 2023 and 2024, so a search for year 9999 gives an empty list with status
    // 200, not an error.
    auto none = call(std::string("/base/titulos-para-envio") + query, "", "GET");
    ASSERT_EQ(none.status, 200) << none.body;
    EXPECT_EQ(none.json()["data"], Json::array()) << query;
  }
}

TEST_F(ProtestoE2e, SendingFromTheDatabaseUsesTheCreditorsAddressAndTheFiles) {
  auto r = call("/base/enviar-da-base?grucodigo=10&gruano=2024");
  ASSERT_EQ(r.status, 200) << r.body;
  const auto sent = cenprot->requestsOf("EnviarTitulo");
  ASSERT_EQ(sent.size(), 1u);
  const std::string& b = sent[0].body;
  // In this operation the address parts stand directly under the creditor, whereas
  // CadastrarCedente nests them in an element of their own. Only the start is compared, because
  // the rest of the envelope carries the title and its files.
  EXPECT_NE(b.find("<token>T1</token><titulo><alteracao>N</alteracao><cedente><codigo>1</codigo>"
                   "<nome>Prefeitura de Teste</nome><documentoTipo>2</documentoTipo><documento>00111222000133"
                   "</documento><endereco>Rua A</endereco><numero>100</numero><cep>79000000</cep><bairro>Centro"
                   "</bairro><municipio>Campo Grande</municipio><uf>MS</uf></cedente><devedor><nome>Maria José Ltda"
                   "</nome><documentoTipo>2</documentoTipo><documento>11222333000181</documento>"),
            std::string::npos)
      << b;
  EXPECT_NE(b.find("<documentoBase64>" + jose::base64Encode("%PDF dam") + "</documentoBase64>"), std::string::npos);

  // With one of the two files gone, the whole sending fails before the service is called.
  fs::remove(repositorio / "ARQUIVOS/S4/DIVIDAS_CARTORIO/Maria Jose Ltda-5/DAM.pdf");
  auto missing = call("/base/enviar-da-base?grucodigo=10&gruano=2024");
  ASSERT_EQ(missing.status, 500) << missing.body;
  EXPECT_EQ(missing.json()["error"], "O Arquivo informado não é válido");

  // Without a query the code falls back to 0 and the year to 9999, as the message shows. Grouping
  // 12 exists, but its last column is 1, so it is reported as not found.
  for (const auto& [query, message] : std::vector<std::pair<std::string, std::string>>{
           {"", "Agrupamento 0/9999 nao encontrado ou sem dados suficientes."},
           {"?grucodigo=12&gruano=2024", "Agrupamento 12/2024 nao encontrado ou sem dados suficientes."}}) {
    auto none = call("/base/enviar-da-base" + query);
    ASSERT_EQ(none.status, 500) << none.body;
    EXPECT_EQ(none.json()["error"], message);
  }
  // Still only the first sending: none of the three failed calls reached the service.
  EXPECT_EQ(cenprot->requestsOf("EnviarTitulo").size(), 1u);
}

TEST_F(ProtestoE2e, MarksAreStoredOnTheDebtRow) {
  // The code comes as text here and as a number in the next call, and both forms are accepted. The
  // apostrophe must be stored as it is and not end the SQL text.
  auto sent = call("/base/marcar-enviado", R"({"datCodigo":"10","datAno":2024,"nrControle":"A'B"})");
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_EQ(sent.json(), (Json{{"status", true}, {"data", "Titulo marcado como enviado."}}));
  EXPECT_EQ(sql("SELECT NRCONTROLE_PROT_OUTLANC FROM KOV_DATIVA WHERE DAT_CODIGO = 10").at(0, 0).asText(), "A'B");

  // The new mark replaces the earlier one and carries the prefix "BAIXADO:", so the same control
  // number gives a different stored text.
  auto written = call("/base/marcar-baixado", R"({"datCodigo":10,"datAno":"2024","nrControle":"A'B"})");
  ASSERT_EQ(written.status, 200) << written.body;
  EXPECT_EQ(written.json()["data"], "Titulo marcado como baixado.");
  EXPECT_EQ(sql("SELECT NRCONTROLE_PROT_OUTLANC FROM KOV_DATIVA WHERE DAT_CODIGO = 10").at(0, 0).asText(),
            "BAIXADO:A'B");

  // A body that does not name the debt is the caller's error, on every
  // route that takes one: nothing is written or sent.
  const std::string obrigatorios = "\"datCodigo\" e \"datAno\" sao obrigatorios.";
  // Zero, true, an object and text that is no number count as missing. So does 99999999999, which
  // is beyond the 2147483647 that a 32-bit integer holds.
  for (const char* route : {"/base/marcar-enviado", "/base/marcar-baixado", "/base/operacao-da-base"})
    for (const auto& [body, message] : std::vector<std::pair<std::string, std::string>>{
             {"[{\"datCodigo\":10,\"datAno\":2024}]", "Body invalido ou ausente."},
             {"", "Body invalido ou ausente."},
             {R"({"datCodigo":0,"datAno":2024})", obrigatorios},
             {R"({"datCodigo":"x","datAno":2024})", obrigatorios},
             {R"({"datCodigo":true,"datAno":2024})", obrigatorios},
             {R"({"datCodigo":{"v":10},"datAno":2024})", obrigatorios},
             {R"({"datCodigo":99999999999,"datAno":2024})", obrigatorios},
             {R"({"datAno":2024})", obrigatorios},
             {R"({"datCodigo":10})", obrigatorios}}) {
      auto r = call(route, body);
      ASSERT_EQ(r.status, 400) << route << " " << body << r.body;
      EXPECT_EQ(r.json()["error"], message) << route << " " << body;
    }
  // Goes to the process directly to set its own content type, so it must also pass the caller's
  // token itself.
  auto text = server->process->call(
      "POST", kBase + "/base/marcar-baixado",
      {{"Authorization", "Bearer " + server->token}, {"Content-Type", "text/plain"}}, "datCodigo=10");
  ASSERT_EQ(text.status, 400) << text.body;
  EXPECT_EQ(text.json()["error"], "Body invalido ou ausente.");
  // The value from the second call is still there, so none of the refused bodies changed the row.
  EXPECT_EQ(sql("SELECT NRCONTROLE_PROT_OUTLANC FROM KOV_DATIVA WHERE DAT_CODIGO = 10").at(0, 0).asText(),
            "BAIXADO:A'B");
  EXPECT_TRUE(cenprot->requests().empty());
}

TEST_F(ProtestoE2e, OperationFromTheDatabaseFillsEveryRequiredElement) {
  auto r = call("/base/operacao-da-base",
                R"({"datCodigo":10,"datAno":2024,"tipoBaixa":"DESISTENCIA","motivo":"S"})");
  ASSERT_EQ(r.status, 200) << r.body;
  // The body's "tipoBaixa" goes out as the operation. The debt has no other number stored, so it
  // is named by code and year, "10/2024", with the code alone as its "nossoNumero".
  sentOnce("OperacaoTitulo",
           "<token>T1</token><titulo><autoriza>S</autoriza><operacao>DESISTENCIA</operacao><devedor><documento>"
           "11222333000181</documento></devedor><divida><numero>10/2024</numero><nossoNumero>10</nossoNumero>"
           "<vencimento>10/03/2024</vencimento><especie>CDA</especie></divida></titulo>");

  auto missing = call("/base/operacao-da-base", R"({"datCodigo":99,"datAno":2024})");
  ASSERT_EQ(missing.status, 500) << missing.body;
  EXPECT_EQ(missing.json()["error"], "Divida 99/2024 nao encontrada.");

  // Done last because the creditor is gone for the rest of this test. SetUp inserts the row again
  // for the next one.
  server->attach()->execute("DELETE FROM KOV_PREFEITURA");
  auto noCreditor = call("/base/cedente", "", "GET");
  ASSERT_EQ(noCreditor.status, 404) << noCreditor.body;
  EXPECT_EQ(noCreditor.json()["error"], "KOV_PREFEITURA sem registros.");
}

}  // namespace
}  // namespace ov
