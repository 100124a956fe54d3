// The transport form of JSON, character by character.
#include "foundation/peers/json_transport.h"

#include <gtest/gtest.h>

namespace ov {
namespace {

TEST(JsonTransport, EscapesCharacterByCharacter) {
  struct Caso {
    std::string texto;
    std::string esperado;
  };
  const Caso casos[] = {
      {"plain", R"("plain")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"a/b", R"("a\/b")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f\x7f", 3), R"("\u0001\u001F\u007F")"},
      {"ç", R"("\u00E7")"},
      {"Ação", R"("A\u00E7\u00E3o")"},
      {"\xF0\x9F\x98\x80", R"("\uD83D\uDE00")"},  // beyond 16 bits: a surrogate pair
      {"€", R"("\u20AC")"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(ToTransportJson(Json(c.texto)), c.esperado) << c.texto;
  }
}

TEST(JsonTransport, CompactWithKeysEscapedAndOrderKept) {
  // The keys are added out of alphabetical order, so sorted output would fail; the nested key
  // "k/é" shows that keys are escaped like values.
  Json j = Json::object();
  j["zona"] = "Ação/1";
  j["n"] = 3;
  j["x"] = 1.5;
  j["ok"] = true;
  j["nada"] = nullptr;
  j["lista"] = Json::array({1, "é", Json::object({{"k/é", false}})});
  EXPECT_EQ(ToTransportJson(j),
            R"({"zona":"A\u00E7\u00E3o\/1","n":3,"x":1.5,"ok":true,"nada":null,)"
            R"("lista":[1,"\u00E9",{"k\/\u00E9":false}]})");
  // Read back, the text gives the same document.
  EXPECT_EQ(Json::parse(ToTransportJson(j)), j);
}

}  // namespace
}  // namespace ov
