// The municipality routes end to end: the real server process over a
// database on the test Firebird server, called with a token from the login
// route, as a client would.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>

#include "platform/core/concat.h"
#include "platform/db/attachment.h"
#include "platform/web/url_codec.h"
#include "tests/support/server_with_database.h"
#include "tests/support/test_helpers.h"

using ov::test::keysOf;

namespace ov {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

const std::string kTaxBase = "/api/v2/ombrial/vorla/kov_prefeitura/";
const std::string kTaxHash = "HASH-E2E";

// Every test has a server object of its own and begins with startServer, so it sees an empty table
// and keys that start at 1. Rows are checked over a direct attachment, apart from what the routes
// answer.
class TaxRegistryE2e : public ::testing::Test {
 protected:
  // version: the Firebird version the client configuration names.
  void startServer(int version) {
    // The version has to be in the options before start(), which launches the server with them.
    server.options.firebirdVersion = version;
    // GTEST_SKIP and ASSERT return from this function only, not from the test that called it. That
    // is why each test checks IsSkipped() and HasFatalFailure() right after startServer; without
    // the check it would go on with no server.
    if (!server.start()) GTEST_SKIP() << test::kNoServerReason;
    ASSERT_EQ(server.auth.status, 201) << server.auth.body << server.process->output();
  }

  // server.call sends the token from the login, whereas server.process->call, used once below,
  // sends none. The target is raw, so a caller must percent-encode its query values.
  test::HttpResult call(const std::string& method, const std::string& target, Headers headers = {},
                        const std::string& body = {}) {
    return server.call(method, target, std::move(headers), body);
  }

  std::unique_ptr<db::Attachment> attach() { return server.attach(); }
  // Each query opens an attachment that is closed again before the result is returned, so a query
  // sees what the server had committed when it ran.
  db::ResultTable sql(const std::string& text) { return attach()->query(text); }
  int64_t rows(const std::string& where = "1=1") {
    return sql("SELECT COUNT(*) FROM KOV_PREFEITURA WHERE " + where).at(0, 0).asInt64();
  }
  // Null keys make the server number the rows from 1 in the order of the names. A failed assertion
  // here does not stop the calling test.
  void post(const std::vector<std::string>& names) {
    Json items = Json::array();
    for (auto& n : names) items.push_back({{"preCodigo", nullptr}, {"preNome", n}});
    auto a = call("POST", kTaxBase, {}, Json{{"modelArray", items}}.dump());
    ASSERT_EQ(a.status, 200) << a.body;
  }

  test::ServerWithDatabase server{test::ServerWithDatabaseOptions{"e2e", kTaxHash}};
};

TEST_F(TaxRegistryE2e, ListSaveListAsTheTokensUserUnderSubadmin) {
  startServer(3);
  if (IsSkipped() || HasFatalFailure()) return;
  auto empty = call("GET", kTaxBase);
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, R"({"status":true,"data":{}})");

  auto saved = call("POST", kTaxBase, {}, R"({"preCodigo":null,"preNome":"Vila Azul"})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.json()["data"]["preCodigo"], 1);

  auto listed = call("GET", kTaxBase);
  ASSERT_EQ(listed.status, 200) << listed.body;
  const Json row = listed.json()["data"]["modelArray"].at(0);
  // Only the count, the two ends and one place in the middle are pinned by hand; the answer to the
  // save must then have the same members in the same order as the listed row.
  const std::vector<std::string> order = keysOf(row);
  ASSERT_EQ(order.size(), 39u);
  EXPECT_EQ(order.front(), "preCodigo");
  EXPECT_EQ(order[8], "preNome");
  EXPECT_EQ(order.back(), "sinterExigenciaEspecie");
  EXPECT_EQ(keysOf(saved.json()["data"]), order);
  EXPECT_EQ(row["preCodigo"], 1);
  EXPECT_EQ(row["preNome"], "Vila Azul");

  // The pooled attachments the requests used belong to the token's user,
  // under the role that holds the table's rights.
  auto who = sql("SELECT DISTINCT TRIM(MON$USER), TRIM(MON$ROLE) FROM MON$ATTACHMENTS "
                 "WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$REMOTE_PROCESS CONTAINING 'ombrial_vorla' "
                 "AND MON$USER <> 'SYSDBA'");
  // A set folds repeated pairs, so the check does not depend on how many attachments the pool
  // opened. The query leaves out this test's own attachment and those of SYSDBA.
  std::set<std::pair<std::string, std::string>> seen;
  for (size_t i = 0; i < who.rowCount(); ++i) seen.emplace(who.at(i, 0).asText(), who.at(i, 1).asText());
  std::string user = "S4" + server.login;
  // Firebird stores unquoted names in upper case, so the expected user is raised to match. The
  // cast to unsigned char is needed because toupper is undefined for negative values.
  for (auto& c : user) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(seen, (std::set<std::pair<std::string, std::string>>{{user, "SUBADMIN"}}));

  // Without a token there is no list.
  EXPECT_EQ(server.process->call("GET", kTaxBase).status, 401);
}

// The municipality's integration secrets: stored as sent, never shown.
TEST_F(TaxRegistryE2e, SecretsAreWriteOnly) {
  startServer(3);
  if (IsSkipped() || HasFatalFailure()) return;
  // Each pair holds the JSON name a client uses and the column it is stored in, so the answers and
  // the table can be checked side by side.
  const std::vector<std::pair<std::string, std::string>> secrets{
      {"credencialDevAppKey", "CREDENCIAL_DEV_APP_KEY"},
      {"credencialClientSecret", "CREDENCIAL_CLIENT_SECRET"},
      {"credencialBasicAuthorization", "CREDENCIAL_BASIC_AUTHORIZATION"},
      {"jucemsAcessoChave", "JUCEMS_ACESSO_CHAVE"},
      {"jucemsAcessoSenha", "JUCEMS_ACESSO_SENHA"},
      {"sinterClientSecret", "SINTER_CLIENT_SECRET"},
  };
  // Reads the column directly, since the routes only show the mask. NULL and empty text both come
  // back as "", so this helper cannot tell them apart.
  auto stored = [&](const std::string& column) {
    const Value v = sql("SELECT " + column + " FROM KOV_PREFEITURA WHERE PRE_CODIGO = 1").at(0, 0);
    return v.isNull() ? std::string() : v.asText();  // an empty text is stored as NULL
  };
  Json body{{"preCodigo", nullptr}, {"preNome", "Vila Azul"}, {"credencialClientId", "client-7"}};
  // Each value contains its own column name, so a secret written to the wrong column would fail
  // the comparison.
  for (const auto& [json, column] : secrets) body[json] = "old-" + column;
  // One secret is left empty on purpose, to cover the unset case next to the five that are set.
  body["sinterClientSecret"] = "";
  auto saved = call("POST", kTaxBase, {}, body.dump());
  ASSERT_EQ(saved.status, 200) << saved.body;

  // Every answer shows a set secret as the mask and an unset one as empty.
  auto listed = call("GET", kTaxBase);
  auto projected = call("GET", kTaxBase + "?" + web::percentEncode("[r0]") + "=preCodigo&" + web::percentEncode("[r1]") +
                                   "=credencialClientSecret&" + web::percentEncode("[r2]") + "=sinterClientSecret");
  ASSERT_EQ(listed.status, 200) << listed.body;
  ASSERT_EQ(projected.status, 200) << projected.body;
  // The answer to the save and the list must both mask. The projected list is checked apart
  // because it holds only the three fields asked for.
  for (const Json& row : {saved.json()["data"], listed.json()["data"]["modelArray"][0]}) {
    EXPECT_EQ(row["credencialClientId"], "client-7");
    for (const auto& [json, column] : secrets)
      EXPECT_EQ(row[json], json == "sinterClientSecret" ? "" : "********") << json;
  }
  EXPECT_EQ(projected.json()["data"]["modelArray"][0],
            (Json{{"preCodigo", 1}, {"credencialClientSecret", "********"}, {"sinterClientSecret", ""}}));
  for (const auto& [json, column] : secrets) {
    // The whole body is searched, so a secret that leaked under some other member would be found
    // too.
    EXPECT_EQ(listed.body.find("old-" + column), std::string::npos) << column;
    EXPECT_EQ(stored(column), json == "sinterClientSecret" ? "" : "old-" + column) << column;
  }

  // A save that sends the row back as listed, or leaves the secrets out,
  // keeps them; a new value replaces its secret. Alone and in a batch.
  Json back = listed.json()["data"]["modelArray"][0];
  // The listed row still carries the mask in four secrets and "" in the unset one. Only the name
  // and one secret change, so the mask must be taken as "keep" and not be stored as text.
  back["preNome"] = "Vila Verde";
  back["credencialClientSecret"] = "new-secret";
  ASSERT_EQ(call("POST", kTaxBase, {}, back.dump()).status, 200);
  EXPECT_EQ(stored("PRE_NOME"), "Vila Verde");
  EXPECT_EQ(stored("CREDENCIAL_CLIENT_SECRET"), "new-secret");
  EXPECT_EQ(stored("JUCEMS_ACESSO_SENHA"), "old-JUCEMS_ACESSO_SENHA");
  EXPECT_EQ(stored("SINTER_CLIENT_SECRET"), "");
  // Only sinterClientSecret is sent, going from unset to set. The other five are absent, which has
  // to keep them just as the mask does.
  const Json without{{"preCodigo", 1}, {"preNome", "Vila Rosa"}, {"sinterClientSecret", "new-sinter"}};
  auto batch = call("POST", kTaxBase, {}, Json{{"modelArray", Json::array({without})}}.dump());
  ASSERT_EQ(batch.status, 200) << batch.body;
  EXPECT_EQ(batch.json()["data"]["modelArray"][0]["jucemsAcessoChave"], "********");
  EXPECT_EQ(stored("PRE_NOME"), "Vila Rosa");
  EXPECT_EQ(stored("SINTER_CLIENT_SECRET"), "new-sinter");
  // This is the value from the previous save, so the batch kept the latest secret and not the
  // first one.
  EXPECT_EQ(stored("CREDENCIAL_CLIENT_SECRET"), "new-secret");
  for (const char* column : {"CREDENCIAL_DEV_APP_KEY", "CREDENCIAL_BASIC_AUTHORIZATION", "JUCEMS_ACESSO_CHAVE",
                             "JUCEMS_ACESSO_SENHA"})
    EXPECT_EQ(stored(column), std::string("old-") + column);

  // No filter or order tells a secret apart, nor picks rows to delete.
  for (const std::string& query : std::vector<std::string>{
           "?credencialClientSecret=" + web::percentEncode("STARTING_WITH('new')"), "?orderBy=jucemsAcessoSenha",
           "?AllowCustomField=1&JUCEMS_ACESSO_SENHA=" + web::percentEncode("STARTING_WITH('old')")}) {
    // If such a filter ran, the presence or absence of the row would tell how the secret begins,
    // even with its value masked; sorting by it would give away its order in the same way.
    auto refused = call("GET", kTaxBase + query);
    EXPECT_EQ(refused.status, 400) << query << ": " << refused.body;
    EXPECT_EQ(refused.json()["error"], "Parâmetros inválidos") << query;
    // The same queries must not select rows for deletion; the row count after the loop confirms
    // that the row is still there.
    EXPECT_EQ(call("DELETE", kTaxBase + query).status, 400) << query;
  }
  EXPECT_EQ(rows(), 1);
}

// Adds the Firebird version as a parameter for the paging tests, since the two versions count and
// page with different SQL. The other tests here run on version 3 only.
class TaxRegistryPagingE2e : public TaxRegistryE2e, public ::testing::WithParamInterface<int> {};

TEST_P(TaxRegistryPagingE2e, ThirdPageOfTwentyFiveRows) {
  startServer(GetParam());
  if (IsSkipped() || HasFatalFailure()) return;
  std::vector<std::string> names;
  for (int i = 1; i <= 25; ++i) names.push_back("Distrito " + std::to_string(i));
  post(names);
  // The offset header is the page size: page 3 of size 10 skips 20 rows, so the five left start at
  // key 21. The order is by number, so the names need no padding.
  auto a = call("GET", kTaxBase + "?orderBy=preCodigo", {{"WQ-Paginate", "true"}, {"offset", "10"}, {"page", "3"}});
  ASSERT_EQ(a.status, 200) << a.body;
  const Json data = a.json()["data"];
  EXPECT_EQ(keysOf(data).back(), "paginacao");
  EXPECT_EQ(data["paginacao"].dump(), R"({"total":"3","page":"3","totalReg":"25"})");
  ASSERT_EQ(data["modelArray"].size(), 5u);
  EXPECT_EQ(data["modelArray"][0]["preCodigo"], 21);
}

// However far past the end a page is (its first row beyond what a 32-bit
// SKIP holds included), it answers as the first page past the end does.
TEST_P(TaxRegistryPagingE2e, PagesPastTheEndAnswerAlike) {
  startServer(GetParam());
  if (IsSkipped() || HasFatalFailure()) return;
  post({"Vila 1", "Vila 2", "Vila 3"});
  // The first row skipped to is (page - 1) * offset. For 7 and 306783379 that is 2147483646, which
  // still fits in 32 bits, while the end of the page at 2147483653 does not. The next pair skips
  // 15032385522 rows, and the last about 4.6 * 10^18, which needs 64 bits.
  for (const auto& [offset, page] : std::vector<std::pair<std::string, std::string>>{
           {"7", "2"}, {"7", "306783379"}, {"7", "2147483647"}, {"2147483647", "2147483647"}}) {
    auto r = call("GET", kTaxBase, {{"WQ-Paginate", "true"}, {"offset", offset}, {"page", page}});
    EXPECT_EQ(r.status, 200) << offset << "/" << page << ": " << r.body;
    // Comparing the whole body makes sure that no totals or error text appear on the distant pages
    // either.
    EXPECT_EQ(r.body, R"({"status":true,"data":{}})") << offset << "/" << page;
  }
}

INSTANTIATE_TEST_SUITE_P(Firebird, TaxRegistryPagingE2e, ::testing::Values(3, 2),
                         [](const auto& info) { return concat("v", std::to_string(info.param)); });

TEST_F(TaxRegistryE2e, AccentedContainingAndRefusedFilter) {
  startServer(3);
  if (IsSkipped() || HasFatalFailure()) return;
  post({"São Paulo", "Campo Grande", "SÃO GABRIEL"});
  // The quotes and the accented letter have to be percent-encoded here, so this also covers the
  // server decoding them as UTF-8 before it matches without regard to case.
  auto a = call("GET", kTaxBase + "?preNome=" + web::percentEncode("CONTAINING('são')") + "&orderBy=preCodigo");
  ASSERT_EQ(a.status, 200) << a.body;
  const Json found = a.json()["data"]["modelArray"];
  ASSERT_EQ(found.size(), 2u) << a.body;
  EXPECT_EQ(found[0]["preNome"], "São Paulo");
  EXPECT_EQ(found[1]["preNome"], "SÃO GABRIEL");

  auto bad = call("GET", kTaxBase + "?preNome=" + web::percentEncode("EQUALS('dropbox')"));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json()["status"], false);
  EXPECT_EQ(bad.json()["error"], "Parâmetros inválidos");
  EXPECT_EQ(bad.json()["data"], "Falha ao requisitar o Banco");
}

TEST_F(TaxRegistryE2e, RefusedSavesStoreNothing) {
  startServer(3);
  if (IsSkipped() || HasFatalFailure()) return;
  auto single = call("POST", kTaxBase, {}, R"({"preCodigo":null,"preRua":"Rua A"})");
  EXPECT_EQ(single.status, 400);
  EXPECT_EQ(single.json()["data"].dump(), R"([{"path":"preNome","message":"O campo preNome está em branco."}])");
  EXPECT_EQ(single.json()["error"], "Falha ao Atualizar o registro");

  // The second item has an empty name, not a missing one; both count as blank. The error numbers
  // items from 1.
  auto batch = call("POST", kTaxBase, {},
                    R"({"modelArray":[{"preCodigo":null,"preNome":"A"},{"preCodigo":null,"preNome":""},)"
                    R"({"preCodigo":null,"preNome":"C"}]})");
  EXPECT_EQ(batch.status, 400);
  EXPECT_EQ(batch.json()["error"], R"({"item":2})");
  // The first item of the batch was good, so a count of 0 shows that a batch is stored whole or
  // not at all.
  EXPECT_EQ(rows(), 0);
}

TEST_F(TaxRegistryE2e, DeleteByQuery) {
  startServer(3);
  if (IsSkipped() || HasFatalFailure()) return;
  post({"Um", "Dois"});
  // A DELETE without any query is refused and does not empty the table, as the two remaining rows
  // show.
  auto none = call("DELETE", kTaxBase);
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.json()["error"], "Falha ao excluir o registro.");
  EXPECT_EQ(none.json()["data"], "Informe um registro para exclusão.");
  EXPECT_EQ(rows(), 2);

  auto one = call("DELETE", kTaxBase + "?preCodigo=1");
  EXPECT_EQ(one.status, 200);
  EXPECT_EQ(one.json()["data"], "Registro excluido com sucesso.");
  // Both counts are needed: the first shows that the named row is gone, the second that the other
  // one was left alone.
  EXPECT_EQ(rows("PRE_CODIGO = 1"), 0);
  EXPECT_EQ(rows(), 1);
}

}  // namespace
}  // namespace ov
