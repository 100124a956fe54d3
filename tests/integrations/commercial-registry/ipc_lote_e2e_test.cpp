// The accounting lot routes end to end: the real server process over one
// database on the test Firebird server (emptied before each test), with the
// accounting server faked on 127.0.0.1 and reached through an
// ENTIDADE_OMBRIAL row for system 1 without a server code.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/attachment.h"
#include "platform/web/url_codec.h"
#include "tests/support/fake_accounting_server.h"
#include "tests/support/server_with_database.h"

namespace ov {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

const std::string kIpcBase = "/api/v1/ombrial/vorla/ipc/lote/";
// The default headers of call(): March 2024 for entity 1. The credit dates in the tests are chosen
// to fall inside or outside this month.
const Headers kMarco2024{{"exercicio", "2024"}, {"competencia", "3"}, {"entidade", "1"}};
const std::string kFalhaLote = "Falha ao requisitar o Lote.";
const std::string kFalhaSalvar = "Não foi possível salvar o Lote";

// One server process and one fake serve the whole suite, because starting them for each test would
// be slow; what separates the tests is that SetUp empties the tables and resets the fake.
class IpcLoteE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = std::make_unique<test::ServerWithDatabase>(test::ServerWithDatabaseOptions{"ipc", "HASH-IPC"});
    // A null server is the sign that it could not start. SetUp tests for it and skips, so the
    // suite does not fail on a machine without the database server.
    if (!server->start()) server.reset();
  }
  static void TearDownTestSuite() {
    server.reset();
    contabil.reset();
  }

  void SetUp() override {
    if (!server) GTEST_SKIP() << test::kNoServerReason;
    ASSERT_FALSE(server->token.empty()) << server->process->output();
    if (!contabil) contabil = std::make_unique<test::FakeAccountingServer>();
    contabil->reset();
    auto db = attach();
    // Details carry the keys of their item and items those of their lot, so the tables are emptied
    // from the bottom up.
    for (const char* table : {"IPC_ITEM_DETALHE", "IPC_ITEM", "IPC_LOTE", "ENTIDADE_OMBRIAL"})
      db->execute(std::string("DELETE FROM ") + table);
    // Runs after the fake exists because the row holds its port. This row is how the server under
    // test finds the accounting server.
    db->execute("INSERT INTO ENTIDADE_OMBRIAL (ENT_CODIGO, SRV_CODIGO, ID_SISTEMA, IP, PORTA) VALUES (1, NULL, 1, "
                "'127.0.0.1', " + std::to_string(contabil->port()) + ")");
  }

  static test::HttpResult call(const std::string& method, const std::string& target, Headers headers = kMarco2024,
                               const std::string& body = {}) {
    return server->call(method, target, std::move(headers), body);
  }

  static std::unique_ptr<db::Attachment> attach() { return server->attach(); }
  static void exec(const std::string& sql) { attach()->execute(sql); }
  static int64_t count(const std::string& table, const std::string& where = "1=1") {
    // The helpers open an attachment of their own for each statement, so a count sees what the
    // server has committed by then, not the view of an older transaction.
    return attach()->query("SELECT COUNT(*) FROM " + table + " WHERE " + where).at(0, 0).asInt64();
  }

  // A lot is identified by system, year, type and code together, and the system is 4 throughout.
  // The start date stays in March 2024 even for lots of other years.
  static void lote(int cdlote, int ano, int tplote, int situacao = 1) {
    exec("INSERT INTO IPC_LOTE (CDLOTE, IDSISTEMA, ANO, TPLOTE, DTINICIO, VLTOTAL, QTDTOTAL, SITUACAO) VALUES (" +
         std::to_string(cdlote) + ", 4, " + std::to_string(ano) + ", " + std::to_string(tplote) +
         ", '2024-03-01', 350.5, 2, " + std::to_string(situacao) + ")");
  }
  // An item of the lot credited on that date, of rubric 1111 unless told.
  static void item(int cdlote, int ano, int tplote, int cditem, const std::string& credito, int rubrica = 1111,
                   const std::string& contribuinte = "Maria") {
    // The values are pasted into the SQL as they are, so a caller must double a quote in
    // contribuinte, as "O''Brien" does below.
    exec("INSERT INTO IPC_ITEM (IDSISTEMA, ANO, TPLOTE, CDLOTE, CDITEM, CIPIMPOSTO, VALORPARCELA, CONTRIBUINTE, "
         "CDRUBRICA, CDCONTACORRENTE, CDENTIDADECONTABIL, DTCREDITO) VALUES (4, " +
         std::to_string(ano) + ", " + std::to_string(tplote) + ", " + std::to_string(cdlote) + ", " +
         std::to_string(cditem) + ", 1, 10, '" + contribuinte + "', " + std::to_string(rubrica) + ", 1, 1, '" +
         credito + "')");
  }
  static void detalhe(int cdlote, int ano, int tplote, int cditem, int cditemdetalhe) {
    exec("INSERT INTO IPC_ITEM_DETALHE (IDSISTEMA, ANO, TPLOTE, CDLOTE, CDITEM, CDITEMDETALHE, CIPIMPOSTODETALHE, "
         "VALORPARCELADETALHE) VALUES (4, " +
         std::to_string(ano) + ", " + std::to_string(tplote) + ", " + std::to_string(cdlote) + ", " +
         std::to_string(cditem) + ", " + std::to_string(cditemdetalhe) + ", 0, 5)");
  }

  static std::vector<int> lotesListados(const test::HttpResult& r) {
    std::vector<int> out;
    const Json answer = r.json();
    // Code and type are packed into one number, code * 10 + type, so code 8 of type 1 reads 81.
    // This stays unambiguous while types have a single digit.
    for (const Json& l : answer["data"]["ipcLoteArray"]) out.push_back(l["cdlote"].get<int>() * 10 + l["tplote"].get<int>());
    return out;
  }

  static inline std::unique_ptr<test::ServerWithDatabase> server;
  static inline std::unique_ptr<test::FakeAccountingServer> contabil;
};

TEST_F(IpcLoteE2e, ListingLeavesOutLotsTheAccountingServerAccountedByCodeAndType) {
  // Code 5 exists in types 1 and 2 and only type 2 is reported as accounted. Leaving lots out by
  // code alone would lose both.
  lote(5, 2024, 1);
  item(5, 2024, 1, 1, "2024-03-10");
  lote(5, 2024, 2);
  item(5, 2024, 2, 2, "2024-03-11");
  lote(6, 2024, 1);  // credited in February only
  item(6, 2024, 1, 3, "2024-02-10");
  lote(7, 2024, 1, 2);  // not in state 1
  item(7, 2024, 1, 4, "2024-03-10");
  contabil->answerLotes(Json::array({{{"cdlote", 5}, {"tplote", 2}}}));

  auto r = call("GET", kIpcBase);
  ASSERT_EQ(r.status, 200) << r.body;
  // The chave joins code 5, system 4, year 2024 and type 1 into "5420241". Empty dates come out as
  // "", while an absent usuario stays null.
  const Json expected = Json::parse(R"({"status":true,"data":{"ipcLoteArray":[
    {"ano":2024,"cdlote":5,"datamod":"","dtfim":"","dtinicio":"01/03/2024","idsistema":4,"qtdtotal":2,
     "situacao":1,"tplote":1,"usuario":null,"vltotal":350.5,"chave":"5420241","tipolote":"L","entCodigo":1,
     "contabilizado":"N"}]}})");
  EXPECT_EQ(r.json(), expected);

  const auto seen = contabil->lotesRequests();
  // One listing makes a single request, and it passes on the caller's period, entity and token.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(web::percentDecode(seen[0].target, false),
            "/api/v1/ombrial/contabil/ipc/lote/tributos/?[r0]=cdlote&[r1]=tplote");
  EXPECT_EQ(seen[0].header("exercicio"), "2024");
  EXPECT_EQ(seen[0].header("competencia"), "3");
  EXPECT_EQ(seen[0].header("entidade"), "1");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + server->token);

  // Lots of 2023 are listed without the period test.
  lote(8, 2023, 1);
  auto old = call("GET", kIpcBase, {{"exercicio", "2023"}, {"competencia", "3"}, {"entidade", "1"}});
  ASSERT_EQ(old.status, 200) << old.body;
  // This lot has no items at all, so under the March test that hides lot 6 it could not appear.
  EXPECT_EQ(lotesListados(old), std::vector<int>{81});
}

TEST_F(IpcLoteE2e, ListingFailsWhenTheAccountingServerAnswerCannotBeTrusted) {
  lote(5, 2024, 1);
  item(5, 2024, 1, 1, "2024-03-10");
  struct Case {
    const char* name;
    test::PeerReply reply;
    int status;
    std::string error;  // checked when not empty
  };
  // The reported codes decide which lots are hidden, so one that is not a whole number fails the
  // listing instead of being skipped: neither 5.5 nor text with SQL in it may pass. An empty body
  // or an empty data list means that no lot is accounted, and "5" as text counts as the number 5.
  const std::vector<Case> cases{
      {"failure status", {500, {}, "falhou"}, 400, "falhou"},
      {"code that is no integer", {200, {}, R"({"data":[{"cdlote":"5) OR (1=1","tplote":1}]})"}, 400, ""},
      {"fractional code", {200, {}, R"({"data":[{"cdlote":5.5,"tplote":1}]})"}, 400, ""},
      {"rows without the columns", {200, {}, R"({"data":[{"lote":5}]})"}, 400, ""},
      {"unreachable", {200, {}, "", std::chrono::milliseconds(0), true}, 400, ""},
      {"empty answer", {200, {}, ""}, 200, ""},
      {"no lot accounted", {200, {}, R"({"data":[]})"}, 200, ""},
      {"code as text", {200, {}, R"({"data":[{"cdlote":"5","tplote":"1"}]})"}, 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    contabil->replyLotes(c.reply);
    auto r = call("GET", kIpcBase);
    ASSERT_EQ(r.status, c.status) << r.body;
    if (c.status == 400) {
      EXPECT_EQ(r.json()["status"], false);
      EXPECT_EQ(r.json()["data"], kFalhaLote);
      // Only the first case fixes the error text, which is the body the accounting server sent
      // with its failure.
      if (!c.error.empty()) EXPECT_EQ(r.json()["error"], c.error);
    }
  }
  // Answered as text, the code still leaves the lot out.
  auto excluded = call("GET", kIpcBase);
  // With no lot left, data is an empty object, not an object with an empty ipcLoteArray.
  EXPECT_EQ(excluded.json()["data"], Json::object());
}

TEST_F(IpcLoteE2e, SaveStoresTheLotWithItsItemsAndReplacesOnlyThatLotsItems) {
  // A cdlote of 0 asks for a new code, and the items bring no code of their own. The two dates use
  // both accepted forms, dd/mm/yyyy and yyyy-mm-dd.
  const Json novo = Json::parse(R"({"cdlote":0,"idsistema":4,"tplote":1,"situacao":1,"dtinicio":"01/03/2024",
    "vltotal":300.5,"ipcItemDetalheClassArray":[
      {"cipimposto":0,"valorparcela":100,"dtcredito":"10/03/2024","cpfCnpj":"123","contribuinte":"Ana",
       "ipcItemDetalheArray":[{"cditemdetalhe":0,"valorparceladetalhe":1}]},
      {"cipimposto":1,"valorparcela":200.5,"dtcredito":"2024-03-11","contribuinte":"Bia"}]})");
  auto saved = call("POST", kIpcBase, kMarco2024, novo.dump());
  ASSERT_EQ(saved.status, 200) << saved.body;
  const Json lot = saved.json()["data"];
  const int cdlote = lot["cdlote"];
  ASSERT_GT(cdlote, 0);
  ASSERT_EQ(lot["ipcItemDetalheClassArray"].size(), 2u);
  // The answer must carry the new codes back, since the second save below sends this same lot
  // again and relies on them to find the stored rows.
  for (const Json& i : lot["ipcItemDetalheClassArray"]) {
    EXPECT_EQ(i["cdlote"], cdlote);
    EXPECT_GT(i["cditem"].get<int>(), 0);
  }
  const std::string ofLot = "IDSISTEMA = 4 AND ANO = 2024 AND TPLOTE = 1 AND CDLOTE = " + std::to_string(cdlote);
  EXPECT_EQ(count("IPC_LOTE", ofLot), 1);
  EXPECT_EQ(count("IPC_ITEM", ofLot), 2);
  // Tax 0 is a real value, listed below as "Contribuição de Melhoria", so it must be stored as 0
  // and not taken for a missing field.
  EXPECT_EQ(count("IPC_ITEM", ofLot + " AND CIPIMPOSTO = 0 AND CPF_CNPJ = '123'"), 1);
  EXPECT_EQ(count("IPC_ITEM_DETALHE"), 0);  // detail lines of a body are not stored

  auto itens = call("GET", kIpcBase + "item?cipimposto=0");
  ASSERT_EQ(itens.status, 200) << itens.body;
  ASSERT_EQ(itens.json()["data"]["ipcItemArray"].size(), 1u);
  EXPECT_EQ(itens.json()["data"]["ipcItemArray"][0]["imposto"], "Contribuição de Melhoria");
  EXPECT_EQ(itens.json()["data"]["ipcItemArray"][0]["cpfCnpj"], "123");

  // The same code in another year, with an item and details of its own, and
  // details under both stored items of the saved lot.
  lote(cdlote, 2023, 1);
  item(cdlote, 2023, 1, 900, "2023-03-10");
  detalhe(cdlote, 2023, 1, 900, 1);
  const int kept = lot["ipcItemDetalheClassArray"][0]["cditem"];
  const int dropped = lot["ipcItemDetalheClassArray"][1]["cditem"];
  detalhe(cdlote, 2024, 1, kept, 2);
  detalhe(cdlote, 2024, 1, dropped, 3);

  // The lot goes back with its second item removed. The save must delete that item together with
  // its detail 3, and leave the first item with its code and its detail 2.
  Json again = lot;
  again["ipcItemDetalheClassArray"].erase(1);
  auto resaved = call("PUT", kIpcBase, kMarco2024, again.dump());
  ASSERT_EQ(resaved.status, 200) << resaved.body;
  EXPECT_EQ(resaved.json()["data"]["cdlote"], cdlote);
  // Two lots now share the code, one in 2024 and one in 2023. Every count by year below guards
  // against a delete that looks at the code alone.
  EXPECT_EQ(count("IPC_LOTE", "CDLOTE = " + std::to_string(cdlote)), 2);
  EXPECT_EQ(count("IPC_ITEM", ofLot), 1);
  EXPECT_EQ(count("IPC_ITEM", ofLot + " AND CDITEM = " + std::to_string(kept)), 1);
  EXPECT_EQ(count("IPC_ITEM", "ANO = 2023"), 1);
  EXPECT_EQ(count("IPC_ITEM_DETALHE", ofLot), 1);
  EXPECT_EQ(count("IPC_ITEM_DETALHE", ofLot + " AND CDITEM = " + std::to_string(kept)), 1);
  EXPECT_EQ(count("IPC_ITEM_DETALHE", "ANO = 2023"), 1);

  // A date that cannot be written fails the save as a whole.
  Json broken = novo;
  // Only the second item is wrong, so the lot and its first item could already have been written
  // when the error appears. The unchanged counts below show that nothing of them remains.
  broken["ipcItemDetalheClassArray"][1]["dtcredito"] = "99999999999999";
  const int64_t lots = count("IPC_LOTE");
  auto refused = call("POST", kIpcBase, kMarco2024, broken.dump());
  ASSERT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(refused.json()["data"], kFalhaSalvar);
  // rfind with position 0 tests for a prefix, which leaves the rest of the message free.
  EXPECT_EQ(refused.json()["error"].get<std::string>().rfind("Data inválida", 0), 0u) << refused.body;
  EXPECT_EQ(count("IPC_LOTE"), lots);
  EXPECT_EQ(count("IPC_ITEM", ofLot), 1);
}

TEST_F(IpcLoteE2e, SaveRefusesBodiesThatAreNoLot) {
  struct Case {
    const char* name;
    std::string body;
    std::string contentType;
    Json data;
  };
  // A body that cannot be read as a lot gets the fixed text in data. A readable lot without
  // idsistema gets a list naming the field and its message instead.
  const std::vector<Case> cases{
      {"array", "[{\"cdlote\":0}]", "application/json", kFalhaSalvar},
      {"text", "cdlote=0", "text/plain", kFalhaSalvar},
      {"wrong type", R"({"idsistema":4,"tplote":1,"ipcItemDetalheClassArray":{"a":1}})", "application/json",
       kFalhaSalvar},
      {"no system", R"({"cdlote":0,"tplote":1})", "application/json",
       Json::parse(R"([{"path":"idsistema","message":"O campo idsistema está em branco. Favor preenchê-lo."}])")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Headers h = kMarco2024;
    h.emplace_back("Content-Type", c.contentType);
    // The request goes straight to the process so that the case can set its own Content-Type,
    // which means the token has to be added by hand.
    h.emplace_back("Authorization", "Bearer " + server->token);
    auto r = server->process->call("POST", kIpcBase, h, c.body);
    ASSERT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json()["status"], false);
    EXPECT_EQ(r.json()["data"], c.data);
  }
  EXPECT_EQ(count("IPC_LOTE"), 0);
}

// Lot 10 is of type 3 and its two items differ in rubric: 1111 has a row in the answer, 2222 has
// none. The row for 3333 belongs to no item.
TEST_F(IpcLoteE2e, FullViewGivesEachItemTheSourcesOfItsRubric) {
  lote(10, 2024, 3);
  item(10, 2024, 3, 1, "2024-03-05", 1111);
  item(10, 2024, 3, 2, "2024-03-06", 2222);
  lote(11, 2024, 1);  // not a bank-credit lot: listed without rubric rows
  item(11, 2024, 1, 3, "2024-03-06", 1111);
  contabil->answerReceitas(Json::parse(R"([
    {"CDRUBRICA":1111,"FONTE":"1500.000000","FONTE1":"1500.1001000","FONTE2":"1500.1002000","fonte100":"100",
     "rubrica":"1.1.1","REODESCRICAO":"IPTU","PERCFONTE":50,"PERCFONTE1":25.5,"PERCFONTE2":24.5},
    {"CDRUBRICA":3333,"FONTE":"XXX","FONTE1":"","FONTE2":"","fonte100":"","rubrica":"","REODESCRICAO":"",
     "PERCFONTE":0,"PERCFONTE1":0,"PERCFONTE2":0}])"));

  auto r = call("GET", kIpcBase + "detalhe/");
  ASSERT_EQ(r.status, 200) << r.body;
  const Json lots = r.json()["data"]["ipcLoteDetalheArray"];
  ASSERT_EQ(lots.size(), 2u);
  EXPECT_EQ(lots[0]["cdlote"], 10);
  EXPECT_TRUE(lots[0]["paginacao"].is_null());
  const Json itens = lots[0]["ipcItemDetalheClassArray"];
  ASSERT_EQ(itens.size(), 2u);
  // The order of the items is not part of what is tested, so each one is picked by its rubric.
  const Json& withSource = itens[0]["cdrubrica"] == 1111 ? itens[0] : itens[1];
  const Json& without = itens[0]["cdrubrica"] == 1111 ? itens[1] : itens[0];
  EXPECT_EQ(withSource["fonte"], "1500.000000");
  EXPECT_EQ(withSource["fonte1"], "1500.1001000");
  EXPECT_EQ(withSource["fonte2"], "1500.1002000");
  EXPECT_EQ(withSource["fonte100"], "100");
  EXPECT_EQ(withSource["rubrica"], "1.1.1");
  EXPECT_EQ(withSource["reoDescricao"], "IPTU");
  EXPECT_EQ(withSource["percFonte"], 50.0);
  EXPECT_EQ(withSource["percFonte1"], 25.5);
  EXPECT_EQ(withSource["imposto"], "IPTU");
  EXPECT_EQ(withSource["ipcItemDetalheArray"], Json::array());
  for (const char* key : {"fonte", "fonte1", "fonte2", "fonte100", "rubrica", "reoDescricao"})
    EXPECT_EQ(without[key], "") << key;
  // An item without a source row still carries all the keys, with empty texts and zero
  // percentages, so a reader of the answer need not test for them.
  for (const char* key : {"percFonte", "percFonte1", "percFonte2"}) EXPECT_EQ(without[key], 0.0) << key;
  EXPECT_EQ(lots[1]["ipcItemDetalheClassArray"], Json::array());

  const auto seen = contabil->receitasRequests();
  // The sources are asked for once for the whole view, not once per lot or item.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, test::FakeAccountingServer::kReceitasPath);
  EXPECT_EQ(seen[0].header("exercicio"), "2024");
  EXPECT_EQ(seen[0].header("competencia"), "3");
  EXPECT_EQ(seen[0].header("entidade"), "1");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + server->token);
}

TEST_F(IpcLoteE2e, FullViewFailsOnMissingSourcesDivergentPeriodsAndSiblingFailures) {
  lote(10, 2024, 3);
  item(10, 2024, 3, 1, "2024-03-05");

  // The row for the rubric in use has "XXX" as its source, and the whole view is refused. In the
  // test above a row with "XXX" for 3333, which no item uses, did no harm.
  contabil->answerReceitas(Json::parse(R"([{"CDRUBRICA":1111,"FONTE":"XXX"}])"));
  auto missing = call("GET", kIpcBase + "detalhe/");
  ASSERT_EQ(missing.status, 400) << missing.body;
  const std::string message =
      "As rubricas de impostos não possui todas as fontes previstas  1500.000000, 1500.1001000 e 1500.1002000 , "
      "deve adicionar as fontes no sistema do contábil.";
  // The same sentence fills message, error and errorOriginal; data keeps the general text.
  EXPECT_EQ(missing.json(), (Json{{"status", false},
                                  {"message", message},
                                  {"error", message},
                                  {"errorOriginal", message},
                                  {"data", kFalhaLote}}));

  // When the request for the sources fails, the view fails with it, and the body "x" is handed on
  // as the error.
  contabil->replyReceitas({500, {}, "x"});
  auto failed = call("GET", kIpcBase + "detalhe/");
  ASSERT_EQ(failed.status, 400) << failed.body;
  EXPECT_EQ(failed.json()["error"], "x");
  EXPECT_EQ(failed.json()["data"], kFalhaLote);

  contabil->answerReceitas(Json::array({{{"CDRUBRICA", 1111}, {"FONTE", "1500"}}}));
  // The lot now has one item in March and one in February. A single item outside the chosen month
  // is enough to refuse the view, and the message names the lot as code/year.
  item(10, 2024, 3, 2, "2024-02-05");  // credited before March
  auto divergent = call("GET", kIpcBase + "detalhe/");
  ASSERT_EQ(divergent.status, 400) << divergent.body;
  EXPECT_EQ(divergent.json()["error"],
            "Para o lote selecionado existem lançamentos em competências que divergem  da competência selecionada,  "
            "por favor verificar o lote 10/2024");

  // Years before 2024 have no period test, so their view is not refused.
  lote(12, 2022, 3);
  // Credited in January while the headers ask for month 3, which in 2024 would have been refused.
  item(12, 2022, 3, 5, "2022-01-05");
  contabil->answerReceitas(Json::parse(R"([{"CDRUBRICA":1111,"FONTE":"100","FONTE1":"101","FONTE2":"102",
    "fonte100":"","rubrica":"","REODESCRICAO":"","PERCFONTE":1,"PERCFONTE1":0,"PERCFONTE2":0}])"));
  auto old = call("GET", kIpcBase + "detalhe/", {{"exercicio", "2022"}, {"competencia", "3"}, {"entidade", "1"}});
  ASSERT_EQ(old.status, 200) << old.body;
  EXPECT_EQ(old.json()["data"]["ipcLoteDetalheArray"].size(), 1u);
}

TEST_F(IpcLoteE2e, DeleteRemovesTheLotsOfThatCodeInTheYearWithItemsAndDetails) {
  // The type also serves as item and detail code, so the two lots of code 5 get distinct rows: 1
  // for type 1 and 3 for type 3. One delete by code must take both.
  for (int tp : {1, 3}) {
    lote(5, 2024, tp);
    item(5, 2024, tp, tp, "2024-03-10");
    detalhe(5, 2024, tp, tp, tp);
  }
  lote(5, 2023, 1);
  item(5, 2023, 1, 9, "2023-03-10");
  detalhe(5, 2023, 1, 9, 9);

  auto r = call("DELETE", kIpcBase + "5");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), (Json{{"status", true}, {"data", "Lote excluído."}}));
  for (const char* table : {"IPC_LOTE", "IPC_ITEM", "IPC_ITEM_DETALHE"}) {
    // The year comes from the exercicio header, not the path, so the 2023 lot of the same code
    // keeps its one row in each table.
    EXPECT_EQ(count(table, "ANO = 2024"), 0) << table;
    EXPECT_EQ(count(table, "ANO = 2023"), 1) << table;
  }

  auto again = call("DELETE", kIpcBase + "5");
  ASSERT_EQ(again.status, 200) << again.body;
  // A lot that is not there is answered with HTTP 200 and status false, unlike the malformed codes
  // below, which get 400.
  EXPECT_EQ(again.json()["status"], false);
  EXPECT_EQ(again.json()["error"], "Lote não encontrado.");

  // "5;DROP" starts with a valid number, so reading only the leading digits would accept it as 5.
  // The last value does not fit in 32 bits.
  for (const char* bad : {"abc", "5;DROP", "99999999999"}) {
    auto refused = call("DELETE", kIpcBase + bad);
    EXPECT_EQ(refused.status, 400) << bad << refused.body;
    EXPECT_EQ(refused.json()["data"], "Falha ao excluir o Lote.") << bad;
  }
  // The 2023 lot is still the only one left after the refused calls.
  EXPECT_EQ(count("IPC_LOTE"), 1);
}

TEST_F(IpcLoteE2e, ListingsFilterByJsonKeysAndPageWithRealTotals) {
  lote(5, 2024, 1);
  // The doubled quote is SQL escaping for the helper; the stored name is O'Brien.
  for (int i = 1; i <= 3; ++i) item(5, 2024, 1, i, "2024-03-10", 1111, i == 2 ? "O''Brien" : "Silva");
  detalhe(5, 2024, 1, 1, 1);
  detalhe(5, 2024, 1, 2, 2);

  // The quote arrives unescaped in the query string and has to be treated as part of the name: one
  // row is found, and the item count afterwards is unchanged.
  auto quoted = call("GET", kIpcBase + "item?contribuinte=O'Brien");
  ASSERT_EQ(quoted.status, 200) << quoted.body;
  ASSERT_EQ(quoted.json()["data"]["ipcItemArray"].size(), 1u);
  EXPECT_EQ(quoted.json()["data"]["ipcItemArray"][0]["cditem"], 2);
  EXPECT_EQ(count("IPC_ITEM"), 3);

  Headers paged = kMarco2024;
  // The offset header acts as the page size here: with 2, the first page holds two of the three
  // items, while totalReg still counts all 3. The numbers come back as text.
  paged.insert(paged.end(), {{"WQ-Paginate", "true"}, {"offset", "2"}, {"page", "1"}});
  auto page = call("GET", kIpcBase + "item?orderBy=cditem", paged);
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.json()["data"]["ipcItemArray"].size(), 2u);
  EXPECT_EQ(page.json()["data"]["paginacao"], (Json{{"total", "2"}, {"page", "1"}, {"totalReg", "3"}}));

  auto detalhes = call("GET", kIpcBase + "itemdetalhe?cditem=2");
  ASSERT_EQ(detalhes.status, 200) << detalhes.body;
  ASSERT_EQ(detalhes.json()["data"]["ipcItemDetalheArray"].size(), 1u);
  EXPECT_EQ(detalhes.json()["data"]["ipcItemDetalheArray"][0]["impostodetalhe"], "Contribuição de Melhoria");

  // Adds a credit in February next to the three in March. The route lists only months other than
  // the requested one, so the single entry is month 2.
  item(5, 2024, 1, 4, "2024-02-10");
  auto meses = call("GET", kIpcBase + "itemcompetencia");
  ASSERT_EQ(meses.status, 200) << meses.body;
  ASSERT_EQ(meses.json()["data"]["ipcItemDetalheArray"].size(), 1u);
  EXPECT_EQ(meses.json()["data"]["ipcItemDetalheArray"][0]["competencia"], 2);

  auto nothing = call("GET", kIpcBase + "item?cditem=99");
  ASSERT_EQ(nothing.status, 200) << nothing.body;
  // A filter without matches is a success whose data is an empty object, with no ipcItemArray key
  // in it.
  EXPECT_EQ(nothing.json(), (Json{{"status", true}, {"data", Json::object()}}));
}

}  // namespace
}  // namespace ov
