// The request protocol and the SQL execution route without a database: the
// statements a save runs, the record's JSON and stored request content, the
// client message of an update, and how the route reads its request.
#include <gtest/gtest.h>

#include "foundation/models/reflection.h"
#include "foundation/process/system_security.h"
#include "foundation/text/jose.h"
#include "platform/core/text_codec.h"
#include "server/horse_auth.h"
#include "server/request_protocol.h"
#include "server/sql_execute.h"

#include "tests/support/test_helpers.h"

using ov::test::keysOf;

namespace ov {
namespace {

TEST(RequestProtocol, UpsertOfNewAndExistingRows) {
  TTblProtocoloRequisicoes r;
  r.Fid = "0123456789ABCDEF0123456789ABCDEF";
  r.Fstatus = 2;
  r.Fuser_id = 7;
  r.Fuser_name = " O'Neil ";
  r.FToken = "Bearer eyJhbGciOiJIUzI1NiJ9.e30.sig";
  const std::string digest = jose::toHex(jose::sha256(r.FToken));
  EXPECT_EQ(TStatusProtocolDAO::UpsertSql(r, true),
            " UPDATE OR INSERT INTO TBL_PROTOCOLO_REQUISICOES (      ID,      DATA_INICIO,      DATA_FIM, "
            "     STATUS,      TIPO_REQUISICAO,      USER_ID,      USER_NAME,      TOKEN,      CHECKED) "
            " VALUES ( '0123456789ABCDEF0123456789ABCDEF', current_timestamp,  null , 2, 0, 7, 'O''Neil', '" +
                digest + "',0)  MATCHING (      ID)  RETURNING      ID,      DATA_INICIO,     DATA_FIM ");
  // An existing row: start, user, token and request content stay as stored.
  r.Fstatus = 4;
  EXPECT_EQ(TStatusProtocolDAO::UpsertSql(r, false),
            " UPDATE OR INSERT INTO TBL_PROTOCOLO_REQUISICOES (      ID,      DATA_FIM,      STATUS, "
            "     TIPO_REQUISICAO,      CHECKED)  VALUES ( '0123456789ABCDEF0123456789ABCDEF',  null , 4, 0, 0) "
            " MATCHING (      ID)  RETURNING      ID,      DATA_INICIO,     DATA_FIM ");
  // The stored column is never the token itself.
  EXPECT_EQ(TStatusProtocolDAO::UpsertSql(r, true).find("eyJ"), std::string::npos);
}

TEST(RequestProtocol, RecordJsonAndStoredRequestContent) {
  TTblProtocoloRequisicoes r;
  r.Fid = "AB";
  r.Fstatus = 2;
  r.Fresponse_content = "ok";
  r.Fuser_name = "hidden";
  r.FToken = "Bearer x";
  EXPECT_EQ(keysOf(r.ToJson()),
            (std::vector<std::string>{"id", "status", "checked", "dataInicio", "dataFim", "responseContent"}));
  EXPECT_EQ(r.ToJson()["status"], 2);

  auto snap = std::make_unique<TRequestContent>();
  snap->Fparams = {{"id", "5"}};
  snap->Fbody = R"({"command":"U0VMRUNU"})";
  snap->Fheader = {{"authorization", "Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln"}, {"type", "edtOpen"}};
  snap->Fquery = {{"page", "2"}};
  snap->FPathInfo = "/api/v1/ombrial/execute/";
  r.FRequestSnapshot = std::move(snap);
  const std::string stored = r.RequestContentJson();
  EXPECT_EQ(stored.find("eyJ"), std::string::npos) << stored;
  EXPECT_EQ(keysOf(Json::parse(stored)),
            (std::vector<std::string>{"params", "body", "header", "query", "freeHashCode", "pathInfo", "clienteIP",
                                      "rota", "method"}));

  auto back = ContentFromJson(stored);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Fparams.at("id"), "5");
  EXPECT_EQ(back->Fbody, R"({"command":"U0VMRUNU"})");
  EXPECT_EQ(back->Fheader.at("type"), "edtOpen");
  EXPECT_EQ(back->Fquery.at("page"), "2");
  EXPECT_EQ(back->FpathInfo, "/api/v1/ombrial/execute/");
  EXPECT_FALSE(ContentFromJson("not json"));

  // The list of a listing holds the records' own JSON.
  TTblProtocoloRequisicoessList list;
  TTblProtocoloRequisicoessList::TTblProtocoloRequisicoess rows;
  rows.push_back(std::make_unique<TTblProtocoloRequisicoes>());
  rows.back()->Fid = "AB";
  list.SetProtocoloRequisicoes(std::move(rows));
  EXPECT_EQ(list.ToJson(), (Json{{"protocoloRequisicoes", Json::array({list.GetProtocoloRequisicoes()[0]->ToJson()})}}));
  // Declared, so reachable by name like every model of the server.
  EXPECT_NE(dynamic_cast<TTblProtocoloRequisicoes*>(TLibRtti::CreateObject("ov::TTblProtocoloRequisicoes").get()),
            nullptr);
}

TEST(RequestProtocol, ClientMessageOfAnUpdate) {
  Json user = {{"index", "7"},
               {"user", TLibSystemSecurity::EncodeBase31("S4MARIA")},
               {"key", TLibSystemSecurity::EncodeBase31("K")},
               {"internalSystem", "4"}};
  const std::string token =
      "Bearer " + THorseAuth::GenerateToken(THorseAuth::expiryFromNow(60000), false, "", user.dump());
  TRequestContent copy;
  copy.Fheader = {{"authorization", token}, {"alias", "tela1"}};

  TTblProtocoloRequisicoes r;
  r.Fid = "AB";
  r.Fstatus = kProtocolError;
  r.Fresponse_content = "falhou";
  const Json m = TProtocolRequestController::ProtocolMessage(copy, r, token, TtypeProcesso::tpInfo,
                                                             TtypeMessage::tmPrivate, false);
  // No entity in the context: no "internalEntity"; tpInfo unsaved: no "armazena".
  EXPECT_EQ(keysOf(m), (std::vector<std::string>{"typeMessage", "variant", "typeProcess", "sendTo", "sistema",
                                                 "prefix-user", "alias", "message"}));
  EXPECT_EQ(m["typeMessage"], "2");
  EXPECT_EQ(m["variant"], "4");
  EXPECT_EQ(m["typeProcess"], "3");
  EXPECT_EQ(m["sendTo"], "S4MARIA");
  EXPECT_EQ(m["sistema"], "4");
  EXPECT_EQ(m["alias"], "tela1");
  EXPECT_EQ(m["message"]["status"], true);
  EXPECT_EQ(m["message"]["data"], r.ToJson());

  copy.Fheader["entidade"] = "12";
  const Json stored = TProtocolRequestController::ProtocolMessage(copy, r, token, TtypeProcesso::tpCallBack,
                                                                  TtypeMessage::tmPrivate, false);
  EXPECT_EQ(stored["internalEntity"], "12");
  EXPECT_EQ(stored["armazena"], true);
}

TEST(SqlExecute, TypeNames) {
  using namespace TExecuteDatabase;
  struct Case {
    const char* name;
    std::optional<TExecuteDatabaseType> type;
  } cases[] = {{"edtExecute", edtExecute}, {"edtopen", edtOpen}, {"EDTOPEN", edtOpen}, {"edtNone", edtNone},
               {"", edtNone},              {"  ", edtNone},     {"edtSelect", std::nullopt}, {"1", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(TypeFromName(c.name), c.type) << c.name;
}

TEST(SqlExecute, StatementsDecodeAsUtf8OrLatin1) {
  using namespace TExecuteDatabase;
  const std::string utf8 = "INSERT INTO T VALUES ('Açaí São João')";
  EXPECT_EQ(DecodeStatement(jose::base64Encode(utf8)), utf8);
  EXPECT_EQ(DecodeStatement(jose::base64Encode(utf8ToLatin1(utf8))), utf8);
  // Wrapped Base64 lines.
  std::string wrapped = jose::base64Encode(utf8);
  wrapped.insert(20, "\r\n");
  EXPECT_EQ(DecodeStatement(wrapped), utf8);
  for (const char* bad : {"SELECT 1", "@@@@", "QUJD*"}) {
    try {
      DecodeStatement(bad);
      ADD_FAILURE() << bad;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Codificação inválida") << bad;
    }
  }
}

TEST(SqlExecute, RequestRefusals) {
  using namespace TExecuteDatabase;
  struct Case {
    const char* type;  // nullptr: no header
    std::string body;
    std::string error;
  } cases[] = {
      {nullptr, R"({"command":"U0VMRUNU"})", kTypeRequired},
      {"edtSelect", R"({"command":"U0VMRUNU"})", kTypeUnknown},
      {"edtOpen", "[1]", "O corpo da requisição não é um objeto JSON."},
      {"edtOpen", R"({"comando":"U0VMRUNU"})", "Parametro \"command\" é requerido."},
      {"edtOpen", R"({"command":"not base64!"})", kBadEncoding},
  };
  for (const auto& c : cases) {
    web::Request req;
    if (c.type) req.headers.add("Type", c.type);
    req.body = c.body;
    try {
      ReadRequest(req);
      ADD_FAILURE() << c.body;
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), c.error) << c.body;
    }
  }
  web::Request ok;
  ok.headers.add("TYPE", "edtopen");
  ok.body = R"({"command":"U0VMRUNUIDE=","exportFieldsTypes":true})";
  const TExecuteRequest r = ReadRequest(ok);
  EXPECT_EQ(r.type, edtOpen);
  EXPECT_EQ(r.statement, "SELECT 1");
  EXPECT_TRUE(r.exportFieldsTypes);
}

}  // namespace
}  // namespace ov
