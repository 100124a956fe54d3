#include <gtest/gtest.h>

#include "foundation/logging/redact.h"
#include "platform/db/marked_sql.h"

using namespace ov;

struct RedactCase {
  const char* in;
  const char* out;
};

class RedactText : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactText, Masks) { EXPECT_EQ(redactText(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Cases, RedactText,
    ::testing::Values(
        RedactCase{"Authorization: Bearer abc.def.ghi", "Authorization: Bearer ***"},
        RedactCase{"authorization=Basic dXNlcjpwYXNz", "authorization=Basic ***"},
        RedactCase{"hdr Authorization: Digest x", "hdr Authorization: Digest ***"},
        RedactCase{"token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4In0.c2lnbmF0dXJl fim",
                   "token *** fim"},
        RedactCase{R"({"user":"ana","senha":"s3nh@ \"x\"","ok":1})", R"({"user":"ana","senha":"***","ok":1})"},
        RedactCase{R"({\"password\":\"p\",\"n\":2})", R"({\"password\":\"***\",\"n\":2})"},
        RedactCase{"GET /x?token=abc123&page=2", "GET /x?token=***&page=2"},
        RedactCase{"client_secret = zz; scope=a", "client_secret = ***; scope=a"},
        RedactCase{"WHERE USU_SENHAMD5 = 'AB12' AND X = 1", "WHERE USU_SENHAMD5 = '***' AND X = 1"},
        RedactCase{R"({"AUTH_TOKEN": 123456})", R"({"AUTH_TOKEN": ***})"},
        RedactCase{"gw-dev-app-key: k1", "gw-dev-app-key: ***"},
        // XML elements, with or without a prefix and attributes.
        RedactCase{"<credenciais><usuario>u</usuario><senha>p&amp;1</senha></credenciais>",
                   "<credenciais><usuario>u</usuario><senha>***</senha></credenciais>"},
        RedactCase{"<ser:X><token>T1</token><ns:Token a=\"1\">T2</ns:Token><token></token><token/></ser:X>",
                   "<ser:X><token>***</token><ns:Token a=\"1\">***</ns:Token><token></token><token/></ser:X>"},
        // Ordinary texts stay as they are.
        RedactCase{"Usuário ou senha inválidos", "Usuário ou senha inválidos"},
        RedactCase{"Basic authentication failed", "Basic authentication failed"},
        RedactCase{"[OMBRIAL_VORLA v. 2.3.0.1] - www.example.com", "[OMBRIAL_VORLA v. 2.3.0.1] - www.example.com"},
        RedactCase{R"({"secretaria":"Fazenda","chavePacote":"P1"})", R"({"secretaria":"Fazenda","chavePacote":"P1"})"},
        RedactCase{"senha=", "senha="}));

TEST(RedactJson, MasksSensitiveMembersAndTextsEverywhere) {
  Json j = Json::parse(R"({
    "user": "ana",
    "Password": "x",
    "token": null,
    "chave": {"a": 1},
    "nested": [{"accessKeyId": "AK", "msg": "Authorization: Bearer t0k"}],
    "n": 5
  })");
  redactJson(j);
  EXPECT_EQ(j, Json::parse(R"({
    "user": "ana",
    "Password": "***",
    "token": null,
    "chave": "***",
    "nested": [{"accessKeyId": "***", "msg": "Authorization: Bearer ***"}],
    "n": 5
  })"));
}

class RedactSql : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactSql, MasksLiteralsOfStatementsNamingSecretColumns) {
  EXPECT_EQ(redactSql(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedactSql,
    ::testing::Values(
        // Values cannot be paired with columns safely, so every literal goes.
        RedactCase{"UPDATE OR INSERT INTO T (ID, NOME, JUCEMS_SENHA) VALUES (1, 'Ana', 'p''w)d')",
                   "UPDATE OR INSERT INTO T (ID, NOME, JUCEMS_SENHA) VALUES (1, '***', '***')"},
        RedactCase{"UPDATE T SET CREDENCIAL_DEV_APP_KEY = 'k' WHERE ID = 2",
                   "UPDATE T SET CREDENCIAL_DEV_APP_KEY = '***' WHERE ID = 2"},
        // A secret-looking word inside a literal does not make a column.
        RedactCase{"INSERT INTO T (NOME) VALUES ('minha senha')", "INSERT INTO T (NOME) VALUES ('minha senha')"},
        RedactCase{"SELECT * FROM KOV_PREFEITURA WHERE PRE_CODIGO = 1",
                   "SELECT * FROM KOV_PREFEITURA WHERE PRE_CODIGO = 1"},
        RedactCase{"SELECT SECRETARIA FROM T WHERE X = 'a'", "SELECT SECRETARIA FROM T WHERE X = 'a'"},
        // An unterminated literal cannot leak its tail.
        RedactCase{"INSERT INTO T (SENHA) VALUES ('abc", "INSERT INTO T (SENHA) VALUES ('***'"}));

// One rule for JSON keys, column names and names inside texts: every
// credential field of the models, as JSON key and as column, and names that
// only look like secrets.
TEST(SensitiveNames, OneRuleForKeysAndColumns) {
  struct Case {
    const char* json;
    const char* column;
    bool secret;
  };
  const Case cases[] = {
      // Municipality (kov_prefeitura).
      {"credencialDevAppKey", "CREDENCIAL_DEV_APP_KEY", true},
      {"credencialClientSecret", "CREDENCIAL_CLIENT_SECRET", true},
      {"credencialBasicAuthorization", "CREDENCIAL_BASIC_AUTHORIZATION", true},
      {"jucemsAcessoChave", "JUCEMS_ACESSO_CHAVE", true},
      {"jucemsAcessoSenha", "JUCEMS_ACESSO_SENHA", true},
      {"sinterClientSecret", "SINTER_CLIENT_SECRET", true},
      // Taxpayer, reporting-service configuration, commercial-registry lot.
      {"cobSenhaweb", "COB_SENHAWEB", true},
      {"tokenHomologacao", "TOKEN_HOMOLOGACAO", true},
      {"tokenProducao", "TOKEN_PRODUCAO", true},
      {"chave", "CHAVE", true},
      // Other spellings of access, secret and private keys.
      {"chaveAcesso", "CHAVE_DE_ACESSO", true},
      {"privateKey", "CHAVE_PRIVADA", true},
      {"secretKey", "CHAVE_SECRETA", true},
      {"apiKey", "API_KEY", true},
      {"dbPass", "DB_PWD", true},
      // Identifiers, not secrets.
      {"credencialClientId", "CREDENCIAL_CLIENT_ID", false},
      {"sinterClientId", "SINTER_CLIENT_ID", false},
      {"jucemsAcessoUrl", "JUCEMS_ACESSO_URL", false},
      {"chavePacote", "CHAVE_PACOTE", false},
      {"apiChavePix", "API_CHAVE_PIX", false},
      {"packageKey", "PACKAGE_KEY", false},
      {"secretaria", "SECRETARIA", false},
      {"preNome", "PRE_NOME", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isSensitiveName(c.json), c.secret) << c.json;
    EXPECT_EQ(isSensitiveName(c.column), c.secret) << c.column;
    // The same reading in an audit record, a statement and a log text.
    Json record{{c.json, "v4lor"}};
    redactJson(record);
    EXPECT_EQ(record[c.json] == "***", c.secret) << c.json;
    const std::string sql = std::string("UPDATE T SET ") + c.column + " = 'v4lor'";
    EXPECT_EQ(redactSql(sql).find("v4lor") == std::string::npos, c.secret) << c.column;
    const std::string text = std::string("{\"") + c.json + "\":\"v4lor\"}";
    EXPECT_EQ(redactText(text).find("v4lor") == std::string::npos, c.secret) << c.json;
  }
}

TEST(CutSql, NeverCutsInsideALiteral) {
  const std::string head(100, 'x');
  struct Case {
    std::string sql;
    size_t limit;
    std::string kept;
  };
  const Case cases[] = {
      {"SELECT 1", 100, "SELECT 1"},
      {head + "'segredo'", 104, head},                   // would end inside the literal
      {head + "'it''s' y", 108, head + "'it''s' "},      // the doubled quote is inside
      {head + "'ab' " + std::string(50, 'z'), 110, head + "'ab' zzzzz"},
      {head + "'" + std::string(500, 's'), 300, head},  // unterminated
  };
  for (const auto& c : cases) {
    const std::string out = cutSql(c.sql, c.limit);
    if (c.sql.size() <= c.limit) {
      EXPECT_EQ(out, c.sql);
      continue;
    }
    EXPECT_EQ(out, c.kept + " ... (+" + std::to_string(c.sql.size() - c.kept.size()) + " bytes)") << c.sql;
  }
}

TEST(QuoteSql, MarksGoAndALongStatementStaysWithinWhatIsShown) {
  const std::string mark(1, db::kValueMark);
  EXPECT_EQ(quoteSql("UPDATE T SET A = " + mark + "'x', B = " + mark + "2"), "UPDATE T SET A = 'x', B = 2");

  // A value of megabytes: what is kept fits beside the caller's own text,
  // cut before the literal, with how much went.
  const std::string head = "UPDATE T SET A = ", value = "'" + std::string(4 << 20, 'v') + "'";
  for (size_t used : {size_t{0}, size_t{300}}) {
    const std::string quoted = quoteSql(head + mark + value, used);
    EXPECT_LE(used + quoted.size(), kShownTextLimit);
    EXPECT_EQ(quoted, head + " ... (+" + std::to_string(value.size()) + " bytes)");
  }
}
