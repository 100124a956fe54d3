// Client messages: the mapping onto the hub client's send parameters, the
// message built for a request's user, and the check of the hub's callback
// credential.
#include <gtest/gtest.h>

#include <cstdio>

#include "foundation/process/system_security.h"
#include "foundation/text/hashes.h"
#include "foundation/text/jose.h"
#include "platform/core/datetime.h"
#include "server/client_messages.h"
#include "server/horse_auth.h"

using namespace ov;
namespace WS = ov::TWebSocketMessage;

namespace {

// A text that does not map is recorded as a failure, yet default parameters are returned, so the
// caller can go on without reading an empty optional.
TSendParams mapped(const std::string& text) {
  auto p = WS::ToSendParams(Json::parse(text));
  EXPECT_TRUE(p.has_value()) << text;
  return p.value_or(TSendParams::New());
}

TEST(ClientMessageMapping, NumberedKeysAndTheirDefaults) {
  // The first three fields are raw JSON text, pasted into the message without added quotes, so
  // that a row can hold either a number or a string.
  struct Case {
    const char* variant;
    const char* process;
    const char* type;
    TtypeInfoVariantMessage v;
    TtypeProcesso p;
    TtypeMessage t;
  };
  using V = TtypeInfoVariantMessage;
  using P = TtypeProcesso;
  using T = TtypeMessage;
  // Numbers and quoted numbers map alike, and spaces inside the quotes are ignored: " 4 " gives
  // tpCallReport. Text that is no number and codes out of range fall back to tivInfo, tpInfo and
  // tmPrivate without rejecting the message. Private has two codes, 0 and 2.
  const Case cases[] = {
      {"0", "0", "0", V::tivInfo, P::tpInfo, T::tmPrivate},
      {"1", "1", "1", V::tivInfo, P::tpLogin, T::tmPublic},
      {"2", "2", "2", V::tivSucess, P::tpFile, T::tmPrivate},
      {"3", "3", "3", V::tivInfo, P::tpInfo, T::tmGroup},  // 3 is not a warning
      {"4", "4", "4", V::tivDanger, P::tpCallReport, T::tmUser},
      {"5", "5", "5", V::tivInfo, P::tpCallBack, T::tmGetall},
      {"6", "6", "6", V::tivInfo, P::tpInfo, T::tmPrivate},  // 6 is not a submission
      {"\"abc\"", "99", "-1", V::tivInfo, P::tpInfo, T::tmPrivate},
      {"\"2\"", "\" 4 \"", "\"3\"", V::tivSucess, P::tpCallReport, T::tmGroup},
  };
  for (const auto& k : cases) {
    const std::string text =
        std::string(R"({"variant":)") + k.variant + R"(,"typeProcess":)" + k.process + R"(,"typeMessage":)" + k.type + "}";
    const TSendParams p = mapped(text);
    EXPECT_EQ(p.VariantType, k.v) << text;
    EXPECT_EQ(p.TypeProcesso, k.p) << text;
    EXPECT_EQ(p.typeMessage, k.t) << text;
    // Keys that are absent keep the defaults of a new message.
    EXPECT_EQ(p.codSystem, -1);
    // The defaults are checked again for every row, so no code may change an unrelated field.
    EXPECT_EQ(p.InternalEntity, 0);
    EXPECT_FALSE(p.armazena);
    EXPECT_EQ(p.body, "");
  }
}

TEST(ClientMessageMapping, OtherKeys) {
  const TSendParams p = mapped(
      R"({"variant":"0","typeProcess":"0","typeMessage":"0","prefix-user":"p_","sendTo":"joao","sistema":"4",)"
      R"("armazena":true,"alias":"al","message":{"status":true,"data":"x \"y\""},"internalEntity":"55"})");
  EXPECT_EQ(p.prefixUser, "p_");
  EXPECT_EQ(p.sendTo, "joao");
  EXPECT_EQ(p.codSystem, 4);
  EXPECT_TRUE(p.armazena);
  EXPECT_EQ(p.alias, "al");
  // The body holds the message object as serialized text; parsing both sides keeps the check free
  // of spacing.
  EXPECT_EQ(Json::parse(p.body), Json::parse(R"({"status":true,"data":"x \"y\""})"));
  EXPECT_EQ(p.InternalEntity, 55);

  // The system code is accepted as a number as well as a string.
  EXPECT_EQ(mapped(R"({"variant":0,"typeProcess":0,"typeMessage":0,"sistema":4})").codSystem, 4);
  // A message that is not an object is left out.
  EXPECT_EQ(mapped(R"({"variant":0,"typeProcess":0,"typeMessage":0,"message":"text"})").body, "");
  EXPECT_EQ(mapped(R"({"variant":0,"typeProcess":0,"typeMessage":0,"message":[1]})").body, "");
}

// Each of the three numbered keys is left out in turn. A missing key drops the whole message with
// an empty result, whereas an unknown value only falls back to a default. The last text is valid
// JSON but an array.
TEST(ClientMessageMapping, MissingNumberedKeyOrNoObjectIsDropped) {
  EXPECT_FALSE(WS::ToSendParams(Json::parse(R"({"typeProcess":"0","typeMessage":"0"})")));
  EXPECT_FALSE(WS::ToSendParams(Json::parse(R"({"variant":"0","typeMessage":"0"})")));
  EXPECT_FALSE(WS::ToSendParams(Json::parse(R"({"variant":"0","typeProcess":"0"})")));
  EXPECT_FALSE(WS::ToSendParams(Json::parse("[1]")));
}

TEST(ClientMessageBuild, MessageForARequestUser) {
  TRequestContent req;
  req.Fheader = {{"armazena", "false"}, {"prefix-user", "p_"}, {"alias", "al"}};
  // Text that parses as a JSON object is embedded as that object under data. The armazena header
  // says "false" and the built message still has true; without the header, as in the second
  // message, the key is absent.
  const Json m = WS::BuildClientMessage(R"({"id":"7"})", req, TtypeMessage::tmGroup, {"joao", 12}, 321);
  EXPECT_EQ(m.dump(), R"({"typeMessage":"3","variant":"0","typeProcess":"0","armazena":true,"internalEntity":"321",)"
                      R"("sendTo":"joao","sistema":"12","prefix-user":"p_","alias":"al",)"
                      R"("message":{"status":true,"data":{"id":"7"}}})");
  // What is built reads back as the same message.
  const TSendParams p = *WS::ToSendParams(m);
  // The group type was written as the string "3" and the system as "12", and both come back as the
  // values that went in.
  EXPECT_EQ(p.typeMessage, TtypeMessage::tmGroup);
  EXPECT_EQ(p.codSystem, 12);
  EXPECT_TRUE(p.armazena);

  TRequestContent bare;
  // Text that is not JSON stays a string. With entity 0 the internalEntity key is left out, but
  // system 0 is still written as "0", and missing headers give an empty prefix and alias. A
  // private message is written with code 2, not 0.
  const Json plain = WS::BuildClientMessage("Pronto \"ok\"", bare, TtypeMessage::tmPrivate, {"ana", 0}, 0);
  EXPECT_EQ(plain.dump(), R"({"typeMessage":"2","variant":"0","typeProcess":"0","sendTo":"ana","sistema":"0",)"
                          R"("prefix-user":"","alias":"","message":{"status":true,"data":"Pronto \"ok\""}})");
}

TEST(ClientMessageBuild, UserOfTheAccessToken) {
  // The token's subject is itself JSON text, with the user name Base31-encoded and the system as a
  // string; MessageUserOf has to undo both, giving S4maria and the number 9.
  const std::string subject =
      Json{{"index", "15"}, {"user", TLibSystemSecurity::EncodeBase31("S4maria")}, {"key", "K"}, {"internalSystem", "9"}}
          .dump();
  const std::string token = THorseAuth::GenerateToken(jose::unixNow() + 600, false, "", subject);
  const WS::TMessageUser u = WS::MessageUserOf("Bearer " + token);
  EXPECT_EQ(u.User, "S4maria");
  EXPECT_EQ(u.InternalSystem, 9);
  // One added character spoils the signature, and that throws. An absent header is a different
  // case and yields the user SYSDBA.
  EXPECT_THROW(WS::MessageUserOf("Bearer " + token + "x"), std::runtime_error);
  EXPECT_EQ(WS::MessageUserOf("").User, "SYSDBA");
}

// Zero-padded to the eight digits that go into the password, so 5 March 2024 becomes 20240305.
std::string dateText(DateTime d) {
  const DateParts p = decodeDateTime(d);
  char b[16];
  std::snprintf(b, sizeof b, "%04d%02d%02d", p.year, p.month, p.day);
  return b;
}

TEST(HubCallbackCredential, OnlyTodaysPasswordOfTheHubUser) {
  const std::string user = WS::HubUserName();
  EXPECT_EQ(user.size(), 14u);
  const std::string today = dateText(nowLocal());
  // The value counts in days, so subtracting 1 gives the same time on the day before.
  const std::string yesterday = dateText(DateTime{nowLocal().value - 1});
  const std::string good = WS::HubPassword(user, today);
  // Pins the formula itself, because the cases below take their passwords from HubPassword and
  // would not notice a change in it.
  EXPECT_EQ(good, TLibFunctions::GetMD5(user + today));

  auto basic = [](const std::string& u, const std::string& p) { return "Basic " + jose::base64Encode(u + ":" + p); };
  std::string lower = good;
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    bool passes;
  };
  // Each refused row with a credential is wrong in one respect only. The row on user case, for
  // instance, carries a password correctly derived for the lower-case name, so the name alone
  // causes the refusal. Hash digits may be in either case and may have spaces around them.
  const std::vector<Case> cases = {
      {"today", {{"Authorization", basic(user, good)}}, true},
      {"lower-case digits, any header case, spaces", {{"AUTHORIZATION", "  bAsIc " + jose::base64Encode(user + ": " + lower + " ")}}, true},
      {"yesterday", {{"Authorization", basic(user, WS::HubPassword(user, yesterday))}}, false},
      {"user case counts", {{"Authorization", basic("ombrial_socket", WS::HubPassword("ombrial_socket", today))}}, false},
      {"no colon", {{"Authorization", "Basic " + jose::base64Encode(user + good)}}, false},
      {"not Base64", {{"Authorization", "Basic ***"}}, false},
      {"no header", {}, false},
  };
  for (const auto& k : cases) {
    // Request and response are new for each row, so a 401 from one case cannot show up in the
    // next.
    web::Request req;
    web::Response res;
    for (auto& [n, v] : k.headers) req.headers.add(n, v);
    bool passed = false;
    // The callback stands for the rest of the request's handling: Validate must run it for a good
    // credential and must not run it after a refusal.
    WS::Validate(req, res, [&] { passed = true; });
    EXPECT_EQ(passed, k.passes) << k.name;
    // The response is checked for refusals only, since after a pass it is up to the handler that
    // follows.
    if (!k.passes) {
      EXPECT_EQ(res.status, 401) << k.name;
      EXPECT_EQ(res.body, "Token Inválido, faça o login novamente.") << k.name;
    }
  }
}

}  // namespace
