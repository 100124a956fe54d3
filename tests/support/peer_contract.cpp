/*
 * Checks a recorded request against a table of routes and turns the first rule it breaks into a
 * refusal with a status and a reason. checkContract looks the route up by method and path, then
 * runs its query, header, content type and body rules in that order. Breaches and declared
 * fragments wait in one record of the process, guarded by a mutex, until checkBreaches takes both
 * and compares them. A googletest listener makes that call, so it has to be installed before the
 * test ends.
 */
#include "tests/support/peer_contract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "platform/core/json.h"
#include "platform/web/header_map.h"
#include "platform/web/url_codec.h"
#include "tests/support/fake_peer.h"

namespace ov::test {
namespace {

// Drops one leading slash and keeps empty segments: "/a//b/" gives "a", "", "b", "". A trailing
// slash therefore makes a path differ from a pattern without one.
std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  size_t start = path.empty() || path.front() != '/' ? 0 : 1;
  for (;;) {
    const size_t slash = path.find('/', start);
    out.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

bool pathMatches(const std::string& pattern, const std::string& path) {
  const auto want = segments(pattern), got = segments(path);
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] == "*" && i + 1 == want.size()) return got.size() > i && !got[i].empty();
    if (i >= got.size()) return false;
    if (want[i].size() > 1 && want[i][0] == ':') {
      if (got[i].empty()) return false;
    } else if (want[i] != got[i]) {
      return false;
    }
  }
  // The loop has matched just the pattern's own segments; this refuses a longer path, such as
  // "/a/b" for the pattern "/a".
  return want.size() == got.size();
}

std::string lower(std::string s) {
  // Changes ASCII letters alone, so the result does not depend on the locale.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// "text/xml; charset=utf-8" gives "text/xml".
std::string mediaType(const std::string& contentType) {
  std::string t = contentType.substr(0, contentType.find(';'));
  t.erase(0, t.find_first_not_of(" \t"));
  // For a text of blanks the line above has erased everything; npos + 1 is then 0, and erasing
  // from 0 of an empty text is valid.
  t.erase(t.find_last_not_of(" \t") + 1);
  return lower(t);
}

// Names and values of a query or form text, decoded.
std::vector<std::pair<std::string, std::string>> pairsOf(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t p = 0;
  // "a=1&b" gives ("a", "1") and ("b", ""). An "&" at the end adds no pair, while "&&" adds one
  // with an empty name.
  while (p < text.size()) {
    size_t amp = text.find('&', p);
    if (amp == std::string::npos) amp = text.size();
    const std::string part = text.substr(p, amp - p);
    const size_t eq = part.find('=');
    out.emplace_back(web::percentDecode(part.substr(0, eq), true),
                     eq == std::string::npos ? std::string() : web::percentDecode(part.substr(eq + 1), true));
    p = amp + 1;
  }
  return out;
}

std::optional<ContractRefusal> checkRoute(const RouteContract& route, const RecordedRequest& req) {
  const auto query = pairsOf(req.query);
  for (const auto& name : route.query) {
    bool found = false;
    // The name alone counts: "a=" satisfies a required "a".
    for (const auto& [k, v] : query) found = found || k == name;
    if (!found) return ContractRefusal{400, "the query lacks \"" + name + "\""};
  }
  // Headers come before the content type and the body, so a request without credentials gets its
  // 401 even when its body is wrong too.
  for (const auto& rule : route.headers) {
    if (!req.hasHeader(rule.name)) return ContractRefusal{rule.status, "header \"" + rule.name + "\" missing"};
    const std::string value = req.header(rule.name);
    const bool blank = value.find_first_not_of(" \t") == std::string::npos;
    // The prefix is compared with its case, and something must follow it: "Bearer x" passes,
    // "Bearer " alone does not.
    if (blank || (!rule.prefix.empty() && (value.rfind(rule.prefix, 0) != 0 || value.size() == rule.prefix.size())))
      return ContractRefusal{rule.status, "header \"" + rule.name + "\" is not of the form \"" + rule.prefix + "...\""};
  }
  if (route.contentType.empty()) {
    if (!req.body.empty()) return ContractRefusal{400, "the route takes no body"};
    return std::nullopt;
  }
  // Only the request's side is put in lower case, so a contract has to write its media type in
  // lower case.
  if (mediaType(req.header("Content-Type")) != route.contentType)
    return ContractRefusal{415, "content type \"" + req.header("Content-Type") + "\", the route takes \"" +
                                    route.contentType + "\""};
  for (const auto& rule : route.body)
    if (auto refusal = rule(req)) return refusal;
  return std::nullopt;
}

struct BreachRecord {
  std::mutex mutex;
  std::vector<ContractBreach> breaches;
  std::vector<std::string> expected;
};

// Built on first use, which the language makes safe between threads, so a fake's thread and the
// test's own can both be the first to reach it.
BreachRecord& record() {
  static BreachRecord r;
  return r;
}

// The check at the end of a suite also catches breaches recorded after its last test was checked.
class BreachCheck : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override { checkBreaches(); }
  void OnTestSuiteEnd(const ::testing::TestSuite&) override { checkBreaches(); }
};

}  // namespace

void installBreachCheck() {
  static std::once_flag once;
  // googletest takes ownership of the listener. It passes end events in reverse order, so this one
  // runs before the default printer and its failures show in the result of the test that just
  // ended.
  std::call_once(once, [] { ::testing::UnitTest::GetInstance()->listeners().Append(new BreachCheck); });
}

std::string ContractBreach::text() const { return service + ": " + method + " " + target + ": " + refusal.reason; }

// The first match wins, so a fixed path has to stand before a pattern that also covers it. The
// pointer leads into AContract and lasts only as long as its routes stay unchanged.
const RouteContract* routeOf(const ServiceContract& AContract, const RecordedRequest& ARequest) {
  for (const auto& route : AContract.routes)
    if (route.method == ARequest.method && pathMatches(route.path, ARequest.path)) return &route;
  return nullptr;
}

std::optional<ContractBreach> checkContract(const ServiceContract& AContract, const RecordedRequest& ARequest) {
  auto breach = [&](ContractRefusal r) {
    return ContractBreach{AContract.service, ARequest.method, ARequest.target, std::move(r)};
  };
  if (const RouteContract* route = routeOf(AContract, ARequest)) {
    if (auto refusal = checkRoute(*route, ARequest)) return breach(*refusal);
    return std::nullopt;
  }
  // No route fits both method and path. Collecting the methods of routes that fit the path alone
  // tells the cases apart: none gives 404, otherwise 405 names them, as in "GET, POST".
  std::string methods;
  for (const auto& route : AContract.routes)
    if (pathMatches(route.path, ARequest.path) && methods.find(route.method) == std::string::npos)
      methods += (methods.empty() ? "" : ", ") + route.method;
  if (methods.empty()) return breach({404, "no such route"});
  return breach({405, "method " + ARequest.method + ", the route takes " + methods});
}

HeaderRule bearer() { return HeaderRule{"Authorization", "Bearer ", 401}; }
HeaderRule basic() { return HeaderRule{"Authorization", "Basic ", 401}; }
HeaderRule required(std::string name, int status) { return HeaderRule{std::move(name), "", status}; }

RequestRule jsonObjectWith(std::vector<std::string> members) {
  return [members = std::move(members)](const RecordedRequest& r) -> std::optional<ContractRefusal> {
    // With exceptions off, a body that does not parse becomes a discarded value, which is no
    // object and gets the refusal below. An empty member list accepts any object.
    const Json j = Json::parse(r.body, nullptr, false);
    if (!j.is_object()) return ContractRefusal{400, "the body is not a JSON object"};
    for (const auto& m : members) {
      auto it = j.find(m);
      if (it == j.end() || it->is_null()) return ContractRefusal{400, "the body lacks \"" + m + "\""};
    }
    return std::nullopt;
  };
}

RequestRule formWith(std::vector<std::pair<std::string, std::string>> fields) {
  return [fields = std::move(fields)](const RecordedRequest& r) -> std::optional<ContractRefusal> {
    const auto sent = pairsOf(r.body);
    for (const auto& [name, value] : fields) {
      // The first field of a name decides: "a=&a=1" counts as lacking "a". An empty expected value
      // accepts any value that is not empty.
      const auto it = std::find_if(sent.begin(), sent.end(), [&](const auto& kv) { return kv.first == name; });
      if (it == sent.end() || it->second.empty()) return ContractRefusal{400, "the form lacks \"" + name + "\""};
      if (!value.empty() && it->second != value)
        return ContractRefusal{400, "the form's \"" + name + "\" is \"" + it->second + "\", not \"" + value + "\""};
    }
    return std::nullopt;
  };
}

void recordBreach(ContractBreach ABreach) {
  std::lock_guard lock(record().mutex);
  record().breaches.push_back(std::move(ABreach));
}

void expectBreach(std::string AFragment) {
  // Without the listener, a declaration that no breach meets would go unnoticed in a test whose
  // fakes never installed it.
  installBreachCheck();
  std::lock_guard lock(record().mutex);
  record().expected.push_back(std::move(AFragment));
}

void checkBreaches() {
  std::vector<ContractBreach> breaches;
  std::vector<std::string> expected;
  {
    // Swapping empties the record for the next test and holds the lock only briefly; the
    // comparison then works on local copies.
    std::lock_guard lock(record().mutex);
    breaches.swap(record().breaches);
    expected.swap(record().expected);
  }
  std::vector<bool> met(expected.size(), false);
  for (const auto& b : breaches) {
    const std::string text = b.text();
    bool declared = false;
    // The loop does not stop at the first hit: one breach may meet several declarations, and one
    // declaration may cover several breaches.
    for (size_t i = 0; i < expected.size(); ++i)
      if (text.find(expected[i]) != std::string::npos) declared = met[i] = true;
    if (!declared) ADD_FAILURE() << "contract breach: " << text;
  }
  for (size_t i = 0; i < expected.size(); ++i)
    if (!met[i]) ADD_FAILURE() << "expected contract breach not recorded: " << expected[i];
}

}  // namespace ov::test
