// JSON from outside: the depth limit, the tree cost, and reading without a
// tree.
#include "platform/core/json_limits.h"

#include "platform/core/concat.h"

#include <gtest/gtest.h>

#include <string>

using namespace ov;

namespace {

// The number 1 wrapped in `levels` pairs, so nested(2) is [[1]]. One pair may open more than one
// level: "{"k":[" opens two, so 200 repetitions of it are 400 levels deep.
std::string nested(size_t levels, const char* open = "[", const char* close = "]") {
  std::string s;
  for (size_t i = 0; i < levels; ++i) s += open;
  s += "1";
  for (size_t i = 0; i < levels; ++i) s += close;
  return s;
}

// Two levels give {"a":{"a":1}}; every object has a single member.
std::string nestedObjects(size_t levels) {
  std::string s;
  for (size_t i = 0; i < levels; ++i) s += "{\"a\":";
  s += "1";
  s += std::string(levels, '}');
  return s;
}

TEST(JsonLimits, DepthLimitAndSyntax) {
  struct Case {
    const char* name;
    std::string text;
    bool valid, tooDeep;
  };
  // A text past the depth limit counts as invalid too, while bad syntax alone leaves tooDeep
  // false. Brackets that are never closed must come out as too deep, not merely as unfinished.
  const Case cases[] = {
      {"flat", R"({"a":[1,2,{"b":null}],"c":"x"})", true, false},
      {"a repeated key", R"({"a":1,"b":[2],"a":{"c":3}})", true, false},
      {"escapes and numbers", R"(["\u00e7\n",-1,18446744073709551615,1.5e3,true,false,null,{}])", true, false},
      {"long texts", concat("{\"k\":\"", std::string(10000, 'x'), "\",\"z\":[\"", std::string(5000, 'y'), "\",\"w\"]}"),
       true, false},
      {"arrays at the limit", nested(kJsonMaxDepth), true, false},
      {"objects at the limit", nestedObjects(kJsonMaxDepth), true, false},
      {"arrays one past", nested(kJsonMaxDepth + 1), false, true},
      {"objects one past", nestedObjects(kJsonMaxDepth + 1), false, true},
      {"100000 levels", nested(100000), false, true},
      {"100000 levels, never closed", std::string(100000, '['), false, true},
      {"mixed past the limit", nested(200, "{\"k\":[", "]}"), false, true},
      {"not JSON", "{\"a\":", false, false},
      {"empty", "", false, false},
      {"trailing text", "[1] x", false, false},
  };
  for (const auto& c : cases) {
    const JsonScan scan = scanJson(c.text);
    EXPECT_EQ(scan.valid, c.valid) << c.name;
    EXPECT_EQ(scan.tooDeep, c.tooDeep) << c.name;
    const Json tree = parseJsonLimited(c.text);
    EXPECT_EQ(!tree.is_discarded(), c.valid) << c.name;
    // The parse without limits throws on bad text, so it can be the yardstick for valid cases
    // only. The dumps are compared as well because 1 and 1.0 are equal as values but print
    // differently.
    if (c.valid) {
      EXPECT_EQ(tree, Json::parse(c.text)) << c.name;
      EXPECT_EQ(tree.dump(), Json::parse(c.text).dump()) << c.name;
    }
  }
}

TEST(JsonLimits, TreeCostFollowsWhatTheTreeHolds) {
  // Empty arrays cost far more as a tree than as text; a long string little
  // more than its characters.
  std::string arrays = "[";
  // Both texts are nearly the same length, 300001 and 300004 characters, yet the first must cost
  // more than 6000020 bytes as a tree and the second less than 600008.
  for (int i = 0; i < 100000; ++i) arrays += i ? ",[]" : "[]";
  arrays += "]";
  const std::string longText = concat("[\"", std::string(300000, 'x'), "\"]");
  const JsonScan a = scanJson(arrays), t = scanJson(longText);
  ASSERT_TRUE(a.valid);
  ASSERT_TRUE(t.valid);
  EXPECT_GT(a.treeBytes, 20 * arrays.size());
  EXPECT_LT(t.treeBytes, 2 * longText.size());
  EXPECT_GT(t.treeBytes, longText.size());

  // The parse stops at the budget.
  EXPECT_TRUE(parseJsonLimited(arrays, a.treeBytes).is_array());
  // A budget equal to the scanned cost is still enough, as the check before shows; half of it
  // discards the tree.
  EXPECT_TRUE(parseJsonLimited(arrays, a.treeBytes / 2).is_discarded());
}

}  // namespace
