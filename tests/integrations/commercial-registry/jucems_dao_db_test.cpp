// The registry data access on a fresh embedded database: the history entry
// of the day, the column check, the identifier queue (a batch's identifiers
// committed together before the batch is confirmed) and the settings.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/database/connections.h"
#include "foundation/process/server_config.h"
#include "integrations/commercial-registry/jucems_controller.h"
#include "integrations/commercial-registry/jucems_dao.h"
#include "integrations/commercial-registry/library_tools.h"
#include "tests/support/env_settings.h"
#include "tests/support/fake_jucems.h"
#include "tests/support/firebird_test_db.h"

namespace ov {
namespace {

// Gives every test its own new database. The data access object and the SQL helpers share one
// connection, so a transaction a test opens on it also covers the statements sent through exec.
class JucemsDaoDb : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come first: the connection opened next must lead to the new database.
    test::useFreshEmbeddedDatabase();
    conn = TLibFunctionsDatabase::newConnection();
    dao = std::make_unique<TJucemsDAO>(conn, RequestRef());
  }
  void TearDown() override {
    // The data access object works on the connection, so it is released before it.
    dao.reset();
    conn.reset();
  }

  void exec(const std::string& sql) { conn->ExecuteSql(sql); }
  // Gives the first column of the first row. A null value stands for an empty result as well as
  // for a NULL column.
  Value one(const std::string& sql) {
    auto ds = conn->GetDataSet(sql, true);
    const TMemTable& t = ds->DataSet();
    return t.IsEmpty() ? Value() : t.table().at(0, 0);
  }
  // Because of that, the text <null> means either no row or no value; tests that must tell them
  // apart count the rows as well.
  std::string text(const std::string& sql) {
    const Value v = one(sql);
    return v.isNull() ? std::string("<null>") : v.asText();
  }
  std::string historia(int codigo) {
    return text(
        "SELECT DESCRICAO FROM KOV_HISTORICO_LANCAMENTO WHERE "
        "CODIGO_REGISTRO = " +
        std::to_string(codigo));
  }
  int64_t count(const std::string& table) { return one("SELECT COUNT(*) FROM " + table).asInt64(); }

  IConnectionPtr conn;
  std::unique_ptr<TJucemsDAO> dao;
};

TEST_F(JucemsDaoDb, HistoryEntryOfTheDay) {
  // COB_PESSOA decides the module of the history entry: 0 leads to module 2, and 1, a natural
  // person, to module 4.
  exec(
      "INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA) "
      "VALUES (15, 'ACME', 0)");
  exec(
      "INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA) "
      "VALUES (16, 'MARIA', 1)");

  TregistroRedesim registro;
  registro.Fidentificador = "ID-1";
  registro.FdadosRedesim = std::make_unique<TdadosRedesim>();
  registro.FdadosRedesim->Fcnpj = "11222333000181";

  EXPECT_EQ(dao->GetIDHistoricoEmpresa("15"),
            "1");  // empty table: the first entry gets 1
  // The last argument tells whether the text is appended. With false it starts the day's text
  // anew, with true it is added after a carriage return, so the three calls make one entry of
  // three lines.
  ASSERT_TRUE(dao->SetHistoricoContribuinte("15", &registro, "INICIO 1", false));
  // No record comes with this line; the call must still succeed and join the same entry.
  ASSERT_TRUE(dao->SetHistoricoContribuinte("15", nullptr, "linha", true));
  ASSERT_TRUE(dao->SetHistoricoContribuinte("15", &registro, "FIM 1", true));
  EXPECT_EQ(historia(15), "INICIO 1\rlinha\rFIM 1");
  EXPECT_EQ(text("SELECT ID FROM KOV_HISTORICO_LANCAMENTO WHERE CODIGO_REGISTRO = 15"), "1");
  EXPECT_EQ(text("SELECT ID_MODULO FROM KOV_HISTORICO_LANCAMENTO WHERE ID = 1"), "2");
  EXPECT_EQ(text("SELECT TITULO FROM KOV_HISTORICO_LANCAMENTO WHERE ID = 1"), "SINCRONIZAÇÃO JUCEMS");
  EXPECT_EQ(text("SELECT JUCEMS_IDENTIFICADOR FROM KOV_HISTORICO_LANCAMENTO "
                 "WHERE ID = 1"),
            "ID-1");
  const Json stored = Json::parse(text("SELECT JUCEMS_DADOS_UPDATE FROM KOV_HISTORICO_LANCAMENTO WHERE ID = 1"));
  EXPECT_EQ(stored["cnpj"], "11222333000181");
  // Just the CNPJ was set on the data, yet all 49 keys are stored: the record is saved whole, with
  // its unset fields, not as a list of differences.
  EXPECT_EQ(stored.size(), 49u);

  // A second synchronisation the same day restarts the day's text; a line
  // without a record leaves record and identifier as they were.
  ASSERT_TRUE(dao->SetHistoricoContribuinte("15", nullptr, "INICIO 2", false));
  EXPECT_EQ(historia(15), "INICIO 2");
  EXPECT_EQ(text("SELECT JUCEMS_IDENTIFICADOR FROM KOV_HISTORICO_LANCAMENTO "
                 "WHERE ID = 1"),
            "ID-1");
  // The restart reused the entry of the day instead of adding a second one.
  EXPECT_EQ(count("KOV_HISTORICO_LANCAMENTO"), 1);

  // A natural person: module 4, a new entry with the next ID; an unknown code:
  // module 2.
  ASSERT_TRUE(dao->SetHistoricoContribuinte("16", nullptr, "X", false));
  EXPECT_EQ(text("SELECT ID || '/' || ID_MODULO FROM KOV_HISTORICO_LANCAMENTO "
                 "WHERE CODIGO_REGISTRO = 16"),
            "2/4");
  EXPECT_EQ(text("SELECT JUCEMS_DADOS_UPDATE FROM KOV_HISTORICO_LANCAMENTO "
                 "WHERE CODIGO_REGISTRO = 16"),
            "<null>");
  EXPECT_EQ(dao->GetModuloHistorico("999"), "2");

  // Codes reach SQL only as numbers.
  EXPECT_THROW(dao->SetHistoricoContribuinte("15 OR 1=1", nullptr, "x", false), std::invalid_argument);
}

TEST_F(JucemsDaoDb, FailingHistoryStatementFailsItsCaller) {
  exec(
      "INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA) "
      "VALUES (99, 'ANTIGO', 0)");
  // Makes any history row for code 99 fail inside the database while the contributor itself
  // remains readable, so the failure comes from the history statement alone.
  exec(
      "ALTER TABLE KOV_HISTORICO_LANCAMENTO ADD CONSTRAINT CK_TESTE_HISTORICO "
      "CHECK (CODIGO_REGISTRO <> 99)");
  // Both settings must behave alike: neither may swallow the database error and let the caller
  // continue as if the history had been written.
  for (uint8_t ambiente : {uint8_t{0}, uint8_t{1}}) {
    ServerConfig().Ambiente = ambiente;
    EXPECT_ANY_THROW(dao->SetHistoricoContribuinte("99", nullptr, "x", false));
    // The change from ANTIGO to NOVO needs a history line, so the column check reaches the same
    // failing insert and has to pass the error on.
    EXPECT_ANY_THROW(
        TLibraryTools::DBCheckAtributeValue(*dao, "cob_nome", "kov_contribuintes", "cob_codigo = 99", "NOVO", false));
  }
  // The configuration is shared by the whole process, so the value set in the loop would otherwise
  // carry over into later tests.
  ServerConfig().Ambiente = 0;
  EXPECT_EQ(count("KOV_HISTORICO_LANCAMENTO"), 0);
}

TEST_F(JucemsDaoDb, ColumnCheck) {
  // Row 15 holds a value in every column, row 16 NULL everywhere.
  exec(
      "INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_NUM, "
      "COB_VLCAPITAL, JUR_AREA, JUR_INICIOATIVIDADE, "
      "COB_VELORIO_INICIO) VALUES (15, 'ACME LTDA', 12, 1000.5, 2.25, "
      "'2024-01-15', '08:00:00')");
  exec("INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO) VALUES (16)");
  // The literal is what the caller puts into its UPDATE; the line is what the check adds to the
  // history when a stored value changes. An empty input keeps the stored value, so cob_num stays
  // 12. With nothing stored, the type decides: NULL for text and dates, 0 for integers, 0.00 for
  // decimals. A first value on an empty column gives no line. The line quotes the input as given,
  // not the literal: x is written as 0 but shown as x.
  struct Case {
    const char* field;
    int row;
    const char* value;
    bool dateFlag;
    const char* literal;
    const char* line;  // change line expected, or nullptr
  } cases[] = {
      // text
      {"cob_nome", 15, "NOVA ACME", false, "'NOVA ACME'",
       "[ANTES cob_nome = ACME LTDA] >>> [APÓS cob_nome = NOVA ACME]"},
      {"cob_nome", 15, "  ", false, "'ACME LTDA'", nullptr},
      {"cob_nome", 15, " ACME' LTDA ", false, "' ACME'' LTDA '", nullptr},  // quotes and blanks: no change
      {"cob_nome", 16, "", false, "NULL", nullptr},
      {"cob_nome", 16, "PRIMEIRO", false, "'PRIMEIRO'", nullptr},  // first value: no line
      // 32-bit integer
      {"cob_num", 15, "13", false, "13", "[ANTES cob_num = 12] >>> [APÓS cob_num = 13]"},
      {"cob_num", 15, "x", false, "0", "[ANTES cob_num = 12] >>> [APÓS cob_num = x]"},
      {"cob_num", 15, "", false, "12", nullptr},
      {"cob_num", 16, "", false, "0", nullptr},
      // decimal (scaled and floating)
      {"cob_vlcapital", 15, "1000,50", false, "1000.50",
       "[ANTES cob_vlcapital = 1000,5] >>> [APÓS cob_vlcapital = 1000,50]"},
      {"cob_vlcapital", 16, "1000.50", false, "1000.50", nullptr},
      {"cob_vlcapital", 16, "mil", false, "0.00", nullptr},
      {"cob_vlcapital", 15, "", false, "1000.50", nullptr},
      {"cob_vlcapital", 16, "", false, "0.00", nullptr},
      {"jur_area", 15, "", false, "2.25", nullptr},
      // date
      {"jur_inicioatividade", 15, "20240115", true, "'15.01.2024'", nullptr},
      {"jur_inicioatividade", 15, "20240116", true, "'16.01.2024'",
       "[ANTES jur_inicioatividade = 15/01/2024] >>> [APÓS jur_inicioatividade "
       "= 20240116]"},
      {"jur_inicioatividade", 15, "", true, "'15.01.2024'", nullptr},
      {"jur_inicioatividade", 16, "", true, "NULL", nullptr},
      // other (time)
      {"cob_velorio_inicio", 15, "", false, "NULL", nullptr},
      {"cob_velorio_inicio", 15, " ", false, "' '", nullptr},
      {"cob_velorio_inicio", 16, "09:00", false, "'09:00'", nullptr},
  };
  for (const auto& c : cases) {
    // Lines are appended to the entry of the day, so without this a case would also see the lines
    // of the cases before it.
    exec("DELETE FROM KOV_HISTORICO_LANCAMENTO");
    const std::string where = "cob_codigo = " + std::to_string(c.row);
    const std::string literal =
        TLibraryTools::DBCheckAtributeValue(*dao, c.field, "kov_contribuintes", where, c.value, c.dateFlag);
    EXPECT_EQ(literal, c.literal) << c.field << " row " << c.row << " '" << c.value << "'";
    const std::string h = historia(c.row);
    // The expected line starts with a carriage return because the check always appends, even when
    // the day has no text yet.
    if (c.line)
      EXPECT_EQ(h, std::string("\r") + c.line) << c.field;
    else
      EXPECT_EQ(h, "<null>") << c.field << " '" << c.value << "'";
  }

  // Another table: the literal, never a line.
  exec(
      "CREATE TABLE TESTE_COLUNAS (COB_CODIGO INTEGER, COB_NOME VARCHAR(50), "
      "MOMENTO TIMESTAMP)");
  exec("INSERT INTO TESTE_COLUNAS VALUES (15, 'ANTIGO', '2024-01-15 10:30:00')");
  exec("DELETE FROM KOV_HISTORICO_LANCAMENTO");
  // The name does change here, from ANTIGO to NOVO, but the history belongs to contributors, so
  // for this table the check returns the literal and writes nothing.
  EXPECT_EQ(TLibraryTools::DBCheckAtributeValue(*dao, "COB_NOME", "TESTE_COLUNAS", "COB_CODIGO = 15", "NOVO", false),
            "'NOVO'");
  // An empty input keeps the stored moment, and a timestamp keeps its time of day where a date
  // column gives the day alone.
  EXPECT_EQ(TLibraryTools::DBCheckAtributeValue(*dao, "MOMENTO", "TESTE_COLUNAS", "COB_CODIGO = 15", "", false),
            "'15.01.2024 10:30:00'");
  EXPECT_EQ(count("KOV_HISTORICO_LANCAMENTO"), 0);
  // No condition: the column compared with 0.
  EXPECT_EQ(TLibraryTools::DBCheckAtributeValue(*dao, "COB_CODIGO", "TESTE_COLUNAS", "  ", "", false), "0");
}

TEST_F(JucemsDaoDb, KeysAreReadOnTheWritersTransaction) {
  // No row means no maximum, and the first key is then 1. The same holds when the condition
  // matches nothing, as in the next call.
  EXPECT_EQ(TLibraryTools::Incrementowhere(*conn, "KOV_CONFIGURACOES", "CODIGO", ""), 1);
  EXPECT_EQ(TLibraryTools::Incrementowhere(*conn, "KOV_CONFIGURACOES", "CODIGO", "CODIGO > 100"), 1);
  conn->Starttransaction();
  exec("INSERT INTO KOV_CONFIGURACOES (CODIGO) VALUES (7)");
  // The 7 is not yet committed, and still the next key is 8. Read on another transaction it would
  // be 1 again, and two inserts in one transaction would collide.
  EXPECT_EQ(TLibraryTools::Incrementowhere(*conn, "KOV_CONFIGURACOES", "CODIGO", ""), 8);
  conn->RollBackTransaction();
  // The rollback removed the 7, so the numbering starts at 1 again; no key is remembered outside
  // the table.
  EXPECT_EQ(TLibraryTools::Incrementowhere(*conn, "KOV_CONFIGURACOES", "CODIGO", ""), 1);
}

TEST_F(JucemsDaoDb, IdentifierQueueAndSettings) {
  EXPECT_EQ(dao->SetUpdateIdentificadores("111", "B2", "EMPRESA B", "9051"), "B2");
  EXPECT_EQ(dao->SetUpdateIdentificadores("222", "A1", "EMPRESA A", "9051"), "A1");
  // The apostrophe in the name has to survive the write, and the other municipality gives the
  // filters below something to leave out.
  EXPECT_EQ(dao->SetUpdateIdentificadores("333", "C3", "D'OUTRA", "5002"), "C3");
  // The same identifier a second time updates its row: the count stays at 3 and the newer name
  // wins.
  EXPECT_EQ(dao->SetUpdateIdentificadores("111", "B2", "EMPRESA B NOVA", "9051"), "B2");
  EXPECT_EQ(count("KOV_JUCEMS_IDENTIFICADORES"), 3);
  EXPECT_EQ(text("SELECT NMFANTASIA FROM KOV_JUCEMS_IDENTIFICADORES WHERE "
                 "IDENTIFICADOR = 'B2'"),
            "EMPRESA B NOVA");

  using L = std::vector<std::string>;
  // B2 was queued before A1, so this also pins the sorted order. An empty municipality means no
  // filter here.
  EXPECT_EQ(dao->GetIdentificadoresRecebidos(""), (L{"A1", "B2", "C3"}));
  EXPECT_EQ(dao->GetIdentificadoresRecebidos(" 9051 "), (L{"A1", "B2"}));
  // The whole text is compared as a municipality code, so it matches nothing instead of widening
  // the condition.
  EXPECT_EQ(dao->GetIdentificadoresRecebidos("9051' OR '1'='1"), L{});
  // Unlike the list of received identifiers, the pending list treats an empty municipality as no
  // match.
  EXPECT_EQ(dao->GetIdentificadoresPendentes(""), L{});
  EXPECT_EQ(dao->GetIdentificadoresPendentes("9051"), (L{"A1", "B2"}));
  // An identifier stops being pending once a history entry names it, so A1 drops out while B2
  // remains.
  exec(
      "INSERT INTO KOV_HISTORICO_LANCAMENTO (ID, JUCEMS_IDENTIFICADOR) VALUES "
      "(1, 'A1')");
  EXPECT_EQ(dao->GetIdentificadoresPendentes("9051"), (L{"B2"}));
  // Not valid means queued for another municipality than the one given. The result is one text of
  // quoted identifiers joined by commas, not a list.
  EXPECT_EQ(dao->GetListaIdentificadoresNaoValidos("9051"), "\"C3\"");
  EXPECT_EQ(dao->GetListaIdentificadoresNaoValidos("5002"), "\"A1\",\"B2\"");
  exec("DELETE FROM KOV_JUCEMS_IDENTIFICADORES WHERE COD_MUNICIPIO <> '9051'");
  // With nothing to report the text holds a quoted 0, so it is never empty.
  EXPECT_EQ(dao->GetListaIdentificadoresNaoValidos("9051"), "\"0\"");

  // Without row 1 the end time changes nothing; with it the time is set.
  EXPECT_NO_THROW(dao->SetFimSincIdentificadores());
  // The end time is an update of row 1, and a missing row is not created.
  EXPECT_EQ(count("KOV_CONFIGURACOES"), 0);
  exec("INSERT INTO KOV_CONFIGURACOES (CODIGO, INSCRICAO) VALUES (1, 10)");
  dao->SetFimSincIdentificadores();
  EXPECT_FALSE(one("SELECT JUCEMS_DTHORA_ULT_SINCR FROM KOV_CONFIGURACOES "
                   "WHERE CODIGO = 1")
                   .isNull());

  // Without a row in KOV_PREFEITURA the settings come back as not configured instead of throwing.
  EXPECT_FALSE(dao->LoadCredenciais().configured());
  exec(
      "INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME, PRE_CMUNICIPIO, "
      "JUCEMS_ACESSO_CHAVE, JUCEMS_ACESSO_SENHA, "
      "JUCEMS_ACESSO_URL) VALUES (1, 'P', '9051', 'K', 'S', "
      "'http://127.0.0.1:1')");
  const TrecDadosConvenioJucems s = dao->LoadCredenciais();
  EXPECT_TRUE(s.configured());
  EXPECT_EQ(s.COD_MUNICIPIO, "9051");
  EXPECT_EQ(s.SENHA_ACESSO, "S");
}

TEST_F(JucemsDaoDb, ABatchsIdentifiersAreCommittedTogetherBeforeItIsConfirmed) {
  test::FakeJucems registry;
  test::EnvSettings env;
  // The connection to the fake registry is checked against the fake's own certificate authority.
  // Interval and pause are set to 0 so that the test spends no real time between batches.
  env.set("CABundle", registry.caFile());
  env.set("JucemsBatchIntervalSeconds", "0");
  env.set("JucemsBatchPauseMilliseconds", "0");
  // The address is known only once the fake registry runs, so it is passed as a parameter.
  conn->ExecuteSql(
      "INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME, PRE_CMUNICIPIO, JUCEMS_ACESSO_CHAVE, "
      "JUCEMS_ACESSO_SENHA, JUCEMS_ACESSO_URL) VALUES (1, 'P', '9051', 'K', 'S', ?)",
      {Value(registry.baseUrl())});
  // The companies carry municipality 9051, the same as the settings row above.
  auto empresa = [](const char* cnpj) { return test::FakeJucems::company(cnpj, "EMPRESA", 9051); };
  const std::string queue = "SELECT COUNT(*) FROM KOV_JUCEMS_IDENTIFICADORES";

  // An identifier the queue cannot hold fails its batch in the middle: none
  // of the batch stays queued, nothing is written or confirmed.
  registry.queueBatch(Json::array({test::FakeJucems::entry("ID-A", empresa("11111111000111")),
                                   test::FakeJucems::entry(std::string(150, 'B'), empresa("22222222000122")),
                                   test::FakeJucems::entry("ID-C", empresa("33333333000133"))}));
  TRequestContent copy;
  TControllerJucems::setIdentificadores(copy);
  EXPECT_EQ(one(queue).asInt64(), 0);
  EXPECT_EQ(one("SELECT COUNT(*) FROM KOV_CONTRIBUINTES WHERE JUR_CNPJ = '11111111000111'").asInt64(), 0);
  // An unconfirmed batch can be sent again by the registry, so a batch that was not kept must not
  // be confirmed.
  EXPECT_TRUE(registry.calls("informaRecebimento").empty());

  // Sent again, the batch is queued in one transaction that another
  // connection sees committed when the registry gets the confirmation.
  int64_t seenAtConfirmation = -1;
  registry.queueBatch(Json::array({test::FakeJucems::entry("ID-A", empresa("11111111000111")),
                                   test::FakeJucems::entry("ID-C", empresa("33333333000133"))}));
  // The callback runs while the registry holds back its reply to the confirmation. It counts
  // through a new connection, which sees committed rows alone, so 2 proves that the commit came
  // before the confirmation. It captures local variables by reference, so they must live until the
  // call below returns.
  registry.queue("informaRecebimento", test::PeerReply{.holdUntil = [&] {
                   seenAtConfirmation = TLibFunctionsDatabase::newConnection()
                                            ->GetDataSet(queue, true)
                                            ->DataSet()
                                            .table()
                                            .at(0, 0)
                                            .asInt64();
                   return true;
                 }});
  TControllerJucems::setIdentificadores(copy);
  // An assertion, because the next line reads the first call and would be out of range if there
  // were none.
  ASSERT_EQ(registry.calls("informaRecebimento").size(), 1u);
  EXPECT_EQ(registry.calls("informaRecebimento")[0].json()["identificador"], Json::array({"ID-A", "ID-C"}));
  EXPECT_EQ(seenAtConfirmation, 2);
  // In Firebird RDB$RECORD_VERSION gives the transaction that wrote a row. One distinct value over
  // both rows means that they were queued in a single transaction; two separate commits would give
  // 2.
  EXPECT_EQ(one("SELECT COUNT(DISTINCT RDB$RECORD_VERSION) FROM KOV_JUCEMS_IDENTIFICADORES").asInt64(), 1);
  // After the queue, the companies themselves must have been written too, including the one whose
  // first attempt was undone.
  EXPECT_EQ(one("SELECT COUNT(*) FROM KOV_CONTRIBUINTES WHERE JUR_CNPJ IN ('11111111000111', '33333333000133')")
                .asInt64(),
            2);
}

}  // namespace
}  // namespace ov
