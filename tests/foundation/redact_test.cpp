#include <gtest/gtest.h>

#include "foundation/redact.h"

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
