// Values a save must not lose: the real server process over one database on
// the test Firebird server (tables emptied before each test). A value the
// save cannot store as sent is refused by its field, with nothing written;
// the texts clients send for "no value" keep meaning no value; a secret sent
// back as the answers show it keeps what is stored.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/attachment.h"
#include "tests/support/server_with_database.h"

namespace ov::save_values_test {
namespace {

const std::string kCob = "/api/v2/ombrial/vorla/kov_contribuintes/";
const std::string kPre = "/api/v2/ombrial/vorla/kov_prefeitura/";
const std::string kOlp = "/api/v2/ombrial/vorla/kov_ola_parcelas/";

class SaveValuesE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = std::make_unique<test::ServerWithDatabase>(test::ServerWithDatabaseOptions{"val", "HASH-VAL"});
    if (!server->start()) server.reset();
  }
  static void TearDownTestSuite() { server.reset(); }

  void SetUp() override {
    if (!server) GTEST_SKIP() << test::kNoServerReason;
    ASSERT_FALSE(server->token.empty()) << server->process->output();
    auto db = server->attach();
    for (const char* table : {"KOV_CONTRIBUINTES", "KOV_PREFEITURA", "KOV_OLA_PARCELAS"})
      db->execute(std::string("DELETE FROM ") + table);
  }

  static int64_t rows(const std::string& table) {
    return server->attach()->query("SELECT COUNT(*) FROM " + table).at(0, 0).asInt64();
  }
  // The value of one column of the table's only row; none for NULL.
  static std::optional<std::string> stored(const std::string& table, const std::string& column) {
    const auto t = server->attach()->query("SELECT CAST(" + column + " AS VARCHAR(40)) FROM " + table);
    EXPECT_EQ(t.rowCount(), 1u) << table;
    if (t.rowCount() != 1 || t.at(0, 0).isNull()) return std::nullopt;
    return t.at(0, 0).asText();
  }
  static test::HttpResult post(const std::string& route, const Json& body) {
    return server->call("POST", route, {}, body.dump());
  }

  static inline std::unique_ptr<test::ServerWithDatabase> server;
};

Json taxpayer() { return {{"cobNome", "Ana Lima"}, {"cobPessoa", 1}, {"preCodigo", 1}}; }
Json municipality() { return {{"preCodigo", nullptr}, {"preNome", "Vila Azul"}}; }
Json instalment() {
  return {{"olpNumero", 1}, {"cipCodigo", 2}, {"cipAno", 2025}, {"olaCodigo", 3}, {"olpValor", 10},
          {"olpCodigodebarras", "8160000"}};
}

const char* kDate = " não contém uma data válida.";
const char* kNumber = " não contém um número válido.";
const char* kTime = " não contém uma hora válida.";

// A value the save would store as something else (NULL, 0, midnight) or
// could not store at all: 400 naming the field, nothing written. Alone and
// as one item of a batch whose other items are good.
TEST_F(SaveValuesE2e, ValueThatIsNoDateNumberOrTimeIsRefusedByItsField) {
  const struct {
    std::string route, table;
    Json base;
    std::string field;
    Json sent;
    std::string message;
  } cases[] = {
      {kCob, "KOV_CONTRIBUINTES", taxpayer(), "cobDtcadastro", "31/02/2026", kDate},
      {kCob, "KOV_CONTRIBUINTES", taxpayer(), "cobDtcadastro", "ontem", kDate},
      {kCob, "KOV_CONTRIBUINTES", taxpayer(), "cobDtcadastro", "15/03/2024 25:00", kDate},
      {kCob, "KOV_CONTRIBUINTES", taxpayer(), "cobDtcadastro", true, kDate},
      {kPre, "KOV_PREFEITURA", municipality(), "datamod", "32/13/2024", kDate},
      {kOlp, "KOV_OLA_PARCELAS", instalment(), "olpDtvencimento", "2025-02-30", kDate},
      {kCob, "KOV_CONTRIBUINTES", taxpayer(), "cobNum", "abc", kNumber},
      {kCob, "KOV_CONTRIBUINTES", taxpayer(), "cobNum", "12a", kNumber},
      {kCob, "KOV_CONTRIBUINTES", taxpayer(), "cobNum", "99999999999", kNumber},
      {kCob, "KOV_CONTRIBUINTES", taxpayer(), "cobNum", 99999999999LL, kNumber},
      {kCob, "KOV_CONTRIBUINTES", taxpayer(), "jurLucro", "12,5 mil", kNumber},
      {kCob, "KOV_CONTRIBUINTES", taxpayer(), "jurLucro", false, kNumber},
      {kPre, "KOV_PREFEITURA", municipality(), "preNumero", "s/n", kNumber},
      {kCob, "KOV_CONTRIBUINTES", taxpayer(), "cobVelorioInicio", "meio-dia", kTime},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field + " = " + c.sent.dump());
    Json body = c.base;
    body[c.field] = c.sent;
    auto single = post(c.route, body);
    EXPECT_EQ(single.status, 400) << single.body;
    EXPECT_EQ(single.json()["status"], false);
    EXPECT_EQ(single.json()["error"], "Falha ao Atualizar o registro");
    EXPECT_EQ(single.json()["data"], (Json::array({{{"path", c.field}, {"message", "O campo " + c.field + c.message}}})))
        << single.body;
    EXPECT_EQ(rows(c.table), 0);

    Json good = c.base;
    Json other = c.base;
    if (c.route == kOlp) other["olpNumero"] = 2;
    auto batch = post(c.route, Json{{"modelArray", Json::array({good, body, other})}});
    EXPECT_EQ(batch.status, 400) << batch.body;
    EXPECT_EQ(batch.json()["error"], R"({"item":2})");
    EXPECT_EQ(batch.json()["data"][0]["path"], c.field) << batch.body;
    EXPECT_EQ(rows(c.table), 0);
  }
  // The server goes on serving.
  EXPECT_EQ(post(kCob, taxpayer()).status, 200);
}

// What clients send for "no date" keeps meaning no date, and the accepted
// forms of a date and of a number are stored as the value they name.
TEST_F(SaveValuesE2e, EmptyDatesAndValidValuesAreStored) {
  const struct {
    std::string field;
    Json sent;
    std::string column;
    std::optional<std::string> expected;  // none: NULL
  } cases[] = {
      {"cobDtcadastro", "", "COB_DTCADASTRO", std::nullopt},
      {"cobDtcadastro", nullptr, "COB_DTCADASTRO", std::nullopt},
      {"cobDtcadastro", "  /  /    ", "COB_DTCADASTRO", std::nullopt},
      {"cobDtcadastro", "__/__/____", "COB_DTCADASTRO", std::nullopt},
      {"cobDtcadastro", "  /  /", "COB_DTCADASTRO", std::nullopt},
      {"cobDtcadastro", "15/03/2024", "COB_DTCADASTRO", "2024-03-15"},
      {"cobDtcadastro", "2024-03-15", "COB_DTCADASTRO", "2024-03-15"},
      {"cobDtcadastro", "2024-03-15T10:00:00", "COB_DTCADASTRO", "2024-03-15"},
      {"cobNum", "12", "COB_NUM", "12"},
      {"cobNum", 12, "COB_NUM", "12"},
      {"cobNum", nullptr, "COB_NUM", std::nullopt},
      {"jurLucro", "1234,5", "JUR_LUCRO", "1234.5"},
      {"cobVelorioInicio", "1899-12-30T08:30:00", "COB_VELORIO_INICIO", "08:30:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field + " = " + c.sent.dump());
    server->attach()->execute("DELETE FROM KOV_CONTRIBUINTES");
    Json body = taxpayer();
    body[c.field] = c.sent;
    auto saved = post(kCob, body);
    ASSERT_EQ(saved.status, 200) << saved.body;
    // As the column's text starts: "2024-03-15", "1234.50", "08:30:00.0000".
    const auto value = stored("KOV_CONTRIBUINTES", c.column);
    ASSERT_EQ(value.has_value(), c.expected.has_value()) << value.value_or("NULL");
    if (value) EXPECT_EQ(value->substr(0, c.expected->size()), *c.expected);
  }
}

// A secret sent back as the mask with blanks or control characters around
// it (as a padded form field sends it) is the mask: the stored secret stays.
TEST_F(SaveValuesE2e, MaskWithBlanksKeepsTheStoredSecret) {
  Json body = municipality();
  body["jucemsAcessoChave"] = "chave-1";
  ASSERT_EQ(post(kPre, body).status, 200);
  for (const std::string sent : {"******** ", " ********", "********\t", "\n******** "}) {
    SCOPED_TRACE(Json(sent).dump());
    auto saved = post(kPre, Json{{"preCodigo", 1}, {"preNome", "Vila Azul"}, {"jucemsAcessoChave", sent}});
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved.json()["data"]["jucemsAcessoChave"], "********");
    EXPECT_EQ(stored("KOV_PREFEITURA", "JUCEMS_ACESSO_CHAVE"), "chave-1");
  }
  // A value that only holds the mask among other characters is a new secret.
  ASSERT_EQ(post(kPre, Json{{"preCodigo", 1}, {"preNome", "Vila Azul"}, {"jucemsAcessoChave", "********x"}}).status,
            200);
  EXPECT_EQ(stored("KOV_PREFEITURA", "JUCEMS_ACESSO_CHAVE"), "********x");
}

}  // namespace
}  // namespace ov::save_values_test
