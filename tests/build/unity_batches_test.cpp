// The build compiles each target's files in batches, one unit per batch. Two
// files of a batch that define the same name in an anonymous namespace stop
// the compiler when the names are variables or classes; when they are
// functions they become overloads, and a call in one file can quietly pick
// the other file's function. A namespace-scope using-directive likewise
// reaches every later file of the batch. This test reads the batches the
// build generated and fails on either.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_helpers.h"

namespace {

namespace fs = std::filesystem;
using ov::test::readFile;

struct Token {
  std::string text;
  bool word = false;
};

// Identifiers, numbers and punctuation; comments, string, character and raw
// string literals are dropped (their braces and names must not count).
std::vector<Token> tokens(const std::string& s) {
  std::vector<Token> out;
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (s.compare(i, 2, "//") == 0) {
      i = s.find('\n', i);
      if (i == std::string::npos) i = n;
    } else if (s.compare(i, 2, "/*") == 0) {
      i = s.find("*/", i + 2);
      i = i == std::string::npos ? n : i + 2;
    } else if (c == '#' && s.find_first_not_of(" \t", i == 0 ? 0 : s.rfind('\n', i - 1) + 1) == i) {
      // A preprocessor line, with its continuations.
      while (i < n && s[i] != '\n') i += s[i] == '\\' ? 2 : 1;
    } else if (c == 'R' && i + 1 < n && s[i + 1] == '"') {
      const size_t open = s.find('(', i + 2);
      const std::string end = ")" + s.substr(i + 2, open - i - 2) + "\"";
      i = s.find(end, open);
      i = i == std::string::npos ? n : i + end.size();
    } else if (c == '"' || c == '\'') {
      for (++i; i < n && s[i] != c; ++i)
        if (s[i] == '\\') ++i;
      ++i;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i;
      while (j < n && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
      out.push_back({s.substr(i, j - i), true});
      i = j;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      while (i < n && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.' || s[i] == '\'')) ++i;
      out.push_back({"0", false});
    } else if (s.compare(i, 2, "::") == 0) {
      out.push_back({"::", false});
      i += 2;
    } else {
      out.push_back({std::string(1, c), false});
      ++i;
    }
  }
  return out;
}

// What one file brings to the unit it is compiled in.
struct FileNames {
  std::set<std::string> internalFunctions;   // in an anonymous namespace, or static
  std::set<std::string> otherFunctions;      // any other function it defines at namespace scope
  std::vector<std::string> usingDirectives;  // at namespace scope
};

bool isMacroName(const std::string& w) {
  return std::all_of(w.begin(), w.end(), [](char c) {
    return std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_';
  });
}

FileNames scan(const std::string& text) {
  const std::vector<Token> t = tokens(text);
  FileNames names;
  // The namespaces around the position: true for an anonymous one.
  std::vector<bool> scopes;
  size_t i = 0;
  auto skipBalanced = [&](const std::string& open, const std::string& close) {
    int depth = 0;
    for (; i < t.size(); ++i) {
      if (t[i].text == open) ++depth;
      if (t[i].text == close && --depth == 0) {
        ++i;
        return;
      }
    }
  };
  while (i < t.size()) {
    if (t[i].text == "}") {  // a namespace ends
      if (!scopes.empty()) scopes.pop_back();
      ++i;
      continue;
    }
    if (t[i].text == ";") {
      ++i;
      continue;
    }
    if (t[i].text == "namespace") {
      size_t j = i + 1;
      std::string name;
      while (j < t.size() && (t[j].word || t[j].text == "::")) name += t[j++].text;
      if (j < t.size() && t[j].text == "{") {
        scopes.push_back(name.empty());
        i = j + 1;
      } else {
        i = j;  // an alias: namespace a = b;
      }
      continue;
    }
    if (t[i].text == "extern" && i + 2 < t.size() && t[i + 1].text == "{") {
      scopes.push_back(false);
      i += 2;
      continue;
    }
    if (t[i].text == "using" && i + 1 < t.size() && t[i + 1].text == "namespace") {
      std::string name;
      for (i += 2; i < t.size() && t[i].text != ";"; ++i) name += t[i].text;
      names.usingDirectives.push_back(name);
      continue;
    }
    // One declaration: its name is the last identifier before the first "(",
    // "=", "{", ":" or ";" outside template brackets.
    const bool anonymous = std::find(scopes.begin(), scopes.end(), true) != scopes.end();
    bool isStatic = false, isType = false;
    int angles = 0;
    std::string name;
    bool qualified = false;
    size_t j = i;
    for (; j < t.size(); ++j) {
      const std::string& x = t[j].text;
      if (x == "<")
        ++angles;
      else if (x == ">" && angles > 0)
        --angles;
      else if (angles > 0)
        continue;
      else if (x == "(" || x == "=" || x == "{" || x == ";" || x == ":")
        break;
      else if (x == "static")
        isStatic = true;
      else if (x == "class" || x == "struct" || x == "union" || x == "enum" || x == "typedef" || x == "using")
        isType = true;
      else if (x == "operator") {
        name.clear();
        break;
      } else if (t[j].word) {
        qualified = j > i && t[j - 1].text == "::";
        name = x;
      }
    }
    const bool function = j < t.size() && t[j].text == "(" && !isType;
    if (function && !name.empty() && !qualified && !isMacroName(name)) {
      if (anonymous || isStatic)
        names.internalFunctions.insert(name);
      else
        names.otherFunctions.insert(name);
    }
    // Past the declaration: its parameters, initialiser or body.
    i = j;
    while (i < t.size()) {
      if (t[i].text == "(") {
        skipBalanced("(", ")");
      } else if (t[i].text == "{") {
        skipBalanced("{", "}");
        if (function || (i < t.size() && t[i].text != ";" && t[i].text != ",")) break;
      } else if (t[i].text == ";") {
        ++i;
        break;
      } else {
        ++i;
      }
    }
  }
  return names;
}

// The program's own root namespace, the standard library's and the database
// client's (interface types only). A test file's directives name the code it
// tests and are left to it.
bool allowedDirective(const std::string& file, const std::string& name) {
  return name == "ov" || name == "Firebird" || name.rfind("std", 0) == 0 || file.rfind("tests/", 0) == 0;
}

// What files compiled together share by accident: one line per finding.
std::vector<std::string> batchProblems(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<std::string> problems;
  std::vector<FileNames> scanned;
  for (const auto& [path, text] : files) scanned.push_back(scan(text));
  for (size_t a = 0; a < files.size(); ++a) {
    for (const std::string& d : scanned[a].usingDirectives)
      if (!allowedDirective(files[a].first, d) && a + 1 < files.size())
        problems.push_back(files[a].first + ": \"using namespace " + d + "\" reaches the files after it");
    for (const std::string& f : scanned[a].internalFunctions)
      for (size_t b = 0; b < files.size(); ++b)
        if (b != a && (scanned[b].otherFunctions.count(f) || (b > a && scanned[b].internalFunctions.count(f))))
          problems.push_back(files[a].first + " and " + files[b].first + " both define a function " + f);
  }
  return problems;
}

TEST(UnityBatches, FindsFunctionsTwoFilesShareAndDirectivesThatLeak) {
  struct Case {
    const char* name;
    const char* a;
    const char* b;
    size_t problems;
  };
  const Case cases[] = {
      {"same helper in two anonymous namespaces",
       "namespace ov {\nnamespace {\nstd::string texto(int r) { return {}; }\n}  // namespace\n}",
       "namespace {\nstd::string texto(const char* c) { return {}; }\n}", 1},
      {"static beside an external one", "static void log(int) {}",
       "namespace ov { void log(const Tlogs& t, bool s) {} }", 1},
      {"template helper", "namespace {\ntemplate <class P>\nbool eventually(P p, int s = 3) { return p(); }\n}",
       "namespace {\nbool eventually(int) { return true; }\n}", 1},
      {"external functions only", "namespace ov { int f() { return 1; } }", "namespace ov { int f(int) { return 1; } }",
       0},
      {"variables and classes (the compiler stops on those)",
       "namespace {\nconst std::string kBase = \"a\";\nclass W {};\n}",
       "namespace {\nconst std::string kBase = f(1);\nstruct W {};\n}", 0},
      {"names inside texts and comments", "namespace {\nconst char* k = R\"(void texto(int) {)\"; // void texto()\n}",
       "namespace {\nvoid texto() {}\n}", 0},
      {"members and lambdas", "namespace {\nstruct S { void run() {} };\nauto f = [](int) { return run(1); };\n}",
       "namespace {\nvoid run() {}\n}", 0},
      {"a directive at namespace scope", "namespace ov {\nusing namespace plano;\n}", "int x;", 1},
      {"directives that are allowed or local",
       "using namespace ov;\nusing namespace std::chrono_literals;\n"
       "void f() { using namespace plano; }",
       "int x;", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(batchProblems({{"a.cpp", c.a}, {"b.cpp", c.b}}).size(), c.problems) << c.name;
}

TEST(UnityBatches, NoBatchOfThisBuildSharesAFunctionNameOrADirective) {
  const std::regex include(R"re(#include "([^"]+)")re");
  std::vector<std::string> problems;
  size_t batches = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(OV_BINARY_DIR, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (it->is_directory(ec)) {
      // Only CMake's own folders: the tests' databases and servers live
      // beside them and come and go while this runs.
      const bool cmakes = p.string().find("/CMakeFiles") != std::string::npos || fs::exists(p / "CMakeFiles", ec);
      if (!cmakes) it.disable_recursion_pending();
      continue;
    }
    if (p.parent_path().filename() != "Unity" || p.extension() != ".cxx") continue;
    ++batches;
    const std::string unit = readFile(p);
    std::vector<std::pair<std::string, std::string>> files;
    for (std::sregex_iterator it(unit.begin(), unit.end(), include), end; it != end; ++it) {
      const fs::path source = (*it)[1].str();
      files.emplace_back(source.lexically_relative(OV_SOURCE_DIR).string(), readFile(source));
    }
    for (std::string& problem : batchProblems(files)) problems.push_back(std::move(problem));
  }
  ASSERT_FALSE(ec) << ec.message();
  for (const std::string& problem : problems) ADD_FAILURE() << problem;
  // Built without batches, nothing is compiled together.
  if (OV_UNITY_BUILD) EXPECT_GT(batches, 0u) << "no batch found below " << OV_BINARY_DIR;
}

}  // namespace
