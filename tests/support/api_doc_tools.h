#pragma once
// Outside tools of the API documentation tests: the npm packages that
// scripts/install-deps puts under third_party/swagger-ui (the page's files,
// swagger-ui-dist, and the OpenAPI validator) and Debian's Chromium.
// A test that lacks one of them fails in CI (CI=true) and skips elsewhere:
//
//   OV_REQUIRE_TOOLS(ov::test::swaggerToolsMissing());
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/core/json.h"

namespace ov::test {

// The files of the npm package swagger-ui-dist, with a trailing "/".
std::string swaggerUiDir();
// What is missing of the page's files and the validator; empty when ready.
std::string swaggerToolsMissing();
// What is missing to run the browser; empty when ready.
std::string chromiumMissing();

// Runs the validator on the document: "valid", or "invalid: <reason>".
std::string validateOpenApi(const Json& doc);

// One headless page load with a virtual time budget: the page's DOM after
// its scripts ran, and a screenshot written to `screenshotPng`.
struct PageLoad {
  bool finished = false;  // false when the browser had to be stopped
  std::string dom;
  std::string log;  // the browser's own messages
};
PageLoad loadPage(const std::string& url, const std::string& screenshotPng);

inline bool inCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

}  // namespace ov::test

#define OV_REQUIRE_TOOLS(missingExpr)                                           \
  do {                                                                          \
    const std::string ovMissing_ = (missingExpr);                               \
    if (!ovMissing_.empty()) {                                                  \
      if (::ov::test::inCi()) FAIL() << ovMissing_ << " (run scripts/install-deps)"; \
      GTEST_SKIP() << ovMissing_ << " (run scripts/install-deps)";              \
    }                                                                           \
  } while (0)
