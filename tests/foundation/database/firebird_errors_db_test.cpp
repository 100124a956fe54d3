// The user messages of real Firebird 3 errors: each error is provoked on a
// server and its text, as the connection layer raises it, goes through the
// translation. The engine's texts come one item per line, without the "-"
// that the client library's own formatting puts before continuation lines.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "foundation/answers/return_envelope.h"
#include "platform/db/attachment.h"
#include "platform/db/db_error.h"
#include "tests/support/firebird_test_db.h"
#include "tests/support/private_firebird.h"

namespace ov {
namespace {

using db::Attachment;
using db::ConnectOptions;
using db::DbError;

ConnectOptions sysdba(const std::string& database, const std::string& password) {
  ConnectOptions o;
  o.database = database;
  o.user = "SYSDBA";
  o.password = password;
  o.charset = "ISO8859_1";
  return o;
}

// The text the layer raises for `sql`; empty (and a failure) when it ran.
std::string errorOf(Attachment& att, const std::string& sql) {
  try {
    att.execute(sql);
  } catch (const DbError& e) {
    return e.what();
  }
  ADD_FAILURE() << "no error from " << sql;
  return {};
}

void expectNoLineDashes(const std::string& text) {
  EXPECT_NE(text.front(), '-') << text;
  EXPECT_EQ(text.find("\n-"), std::string::npos) << text;
}

class FirebirdErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = test::testServer();
    if (!s) GTEST_SKIP() << test::kNoServerReason;
    server = *s;
    database = test::freshServerDatabase(server);
    att = Attachment::open(sysdba(database, server.password));
    for (const char* ddl : {
             "CREATE EXCEPTION EXCEPT_MSG_ERRO 'erro'",
             "CREATE EXCEPTION EXCESSAO_FIREBIRD 'erro'",
             "CREATE TABLE PAI (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(20) NOT NULL)",
             "CREATE TABLE FILHO (ID INTEGER NOT NULL PRIMARY KEY, PAI INTEGER REFERENCES PAI (ID))",
             "CREATE TRIGGER PAI_BLOQUEIO FOR PAI BEFORE UPDATE AS BEGIN "
             "IF (NEW.NOME = 'BLOQUEADO') THEN EXCEPTION EXCESSAO_FIREBIRD 'Cadastro bloqueado pelo fiscal'; END",
         })
      att->execute(ddl);
    att->execute("INSERT INTO PAI VALUES (1, 'A')");
    att->execute("INSERT INTO FILHO VALUES (1, 1)");
  }

  test::TestServer server;
  std::string database;
  std::unique_ptr<Attachment> att;
};

TEST_F(FirebirdErrors, EachKindGivesItsUserMessage) {
  const struct {
    const char* name;
    const char* sql;
    const char* message;  // nullptr: the engine's text passes as it is
  } cases[] = {
      {"exception raised in a block",
       "EXECUTE BLOCK AS BEGIN EXCEPTION EXCEPT_MSG_ERRO 'Contribuinte bloqueado para emissao'; END",
       "Contribuinte bloqueado para emissao"},
      {"exception raised in a trigger", "UPDATE PAI SET NOME = 'BLOQUEADO' WHERE ID = 1",
       "Cadastro bloqueado pelo fiscal"},
      {"exception with accents and a dash",
       "EXECUTE BLOCK AS BEGIN EXCEPTION EXCEPT_MSG_ERRO 'Inscrição - não encontrada'; END",
       "não encontrada"},
      {"unique key", "INSERT INTO PAI VALUES (1, 'B')",
       "Esse registro não pode ser salvo/alterado, pois existem duplicidades de chave."},
      {"foreign key on insert", "INSERT INTO FILHO VALUES (2, 99)",
       "Esse registro não pode ser inserido porque não existem os registros dependentes."},
      {"foreign key on delete", "DELETE FROM PAI WHERE ID = 1",
       "Esse registro não pode ser excluído porque existem outros registros dependentes."},
      {"validation of a column", "INSERT INTO PAI (ID) VALUES (3)", nullptr},
      {"unknown token", "SELEC 1 FROM RDB$DATABASE", nullptr},
  };
  for (const auto& c : cases) {
    const std::string text = errorOf(*att, c.sql);
    if (text.empty()) continue;
    expectNoLineDashes(text);
    const std::string translated = TReturnDefault::TranslateDbError(text);
    if (c.message) {
      EXPECT_EQ(translated, c.message) << c.name << ": " << text;
    } else if (std::string(c.name) == "unknown token") {
      EXPECT_EQ(translated.rfind("Conteúdo desconhecido: '", 0), 0u) << text;
    } else {
      EXPECT_EQ(translated, text) << c.name;
      EXPECT_NE(text.find("validation error for column \"PAI\".\"NOME\""), std::string::npos) << text;
    }
  }
  // The envelope carries the user text alone and the engine's text beside it.
  const std::string text = errorOf(*att, cases[0].sql);
  const Json env = TReturnDefault::getReturn(false, "", text);
  EXPECT_EQ(env["message"], "Contribuinte bloqueado para emissao");
  EXPECT_EQ(env["error"], "Contribuinte bloqueado para emissao");
  EXPECT_EQ(env["errorOriginal"], text);
}

TEST_F(FirebirdErrors, LockConflictsKeepTheEnginesTextWithoutDashes) {
  auto other = Attachment::open(sysdba(database, server.password));
  att->startTransaction();
  att->execute("UPDATE PAI SET NOME = 'X' WHERE ID = 1");
  // The second writer waits at most a second, then gives up.
  ConnectOptions o = sysdba(database, server.password);
  o.lockTimeoutSeconds = 1;
  auto waiter = Attachment::open(o);
  const std::string text = errorOf(*waiter, "UPDATE PAI SET NOME = 'Y' WHERE ID = 1");
  att->rollback();
  ASSERT_FALSE(text.empty());
  expectNoLineDashes(text);
  // Firebird 3 words a lock time-out as a deadlock with an update conflict,
  // which no row of the table names: the text passes as the engine gave it.
  EXPECT_NE(text.find("deadlock"), std::string::npos) << text;
  EXPECT_NE(text.find("update conflicts with concurrent update"), std::string::npos) << text;
  EXPECT_EQ(TReturnDefault::TranslateDbError(text), text);
}

TEST(FirebirdLostConnection, AKilledServerGivesTheNetworkMessage) {
  if (!test::testServer()) GTEST_SKIP() << test::kNoServerReason;
  test::PrivateFirebirdServer fb;
  fb.start();
  auto att = Attachment::open(sysdba(test::freshServerDatabase(fb.server), fb.server.password));
  att->query("SELECT 1 FROM RDB$DATABASE");
  fb.kill();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string text;
  try {
    att->query("SELECT 1 FROM RDB$DATABASE");
    FAIL() << "the killed server answered";
  } catch (const DbError& e) {
    text = e.what();
    EXPECT_TRUE(e.connectionLost()) << text;
  }
  expectNoLineDashes(text);
  EXPECT_EQ(TReturnDefault::TranslateDbError(text),
            "Foi detectado um erro de conexão com o Banco de Dados, verifique as configurações de rede!")
      << text;
}

}  // namespace
}  // namespace ov
