// A newcomer's first run, from the README alone: the demo as scripts/run
// makes it after the build (scripts/lib/demo), the README's curl commands as
// written, the documentation page at the README's address, and the terminal:
// every line numbered, each service without an address named once.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/api_doc_tools.h"
#include "tests/support/fake_peer.h"
#include "tests/support/firebird_test_db.h"
#include "tests/support/server_process.h"
#include "tests/support/test_helpers.h"

using namespace ov;
using namespace ov::test;
namespace fs = std::filesystem;

namespace {

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// The README's curl commands in order, continuation lines joined.
std::vector<std::string> curlCommands(const std::string& readme) {
  std::vector<std::string> commands;
  std::istringstream in(readme);
  std::string line, command;
  while (std::getline(in, line)) {
    const std::string text = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    if (command.empty() && text.rfind("curl ", 0) != 0) continue;
    if (!text.empty() && text.back() == '\\') {
      command += text.substr(0, text.size() - 1);
      continue;
    }
    commands.push_back(command + text);
    command.clear();
  }
  return commands;
}

// Runs a command through the shell; what it wrote to standard output.
std::string shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  ::pclose(p);
  return out;
}

}  // namespace

TEST(DemoReadmeE2e, CommandsPageAndTerminalOfTheDemoAsTheReadmeTellsThem) {
  OV_REQUIRE_TOOLS(swaggerToolsMissing());
  const std::string readme = readFile(repoRoot() + "README.md");
  const std::string build = makeTempDir("ov-demo-build-");
  const std::string absent = deadAddress();  // no log store, no message hub
  ServerProcessOptions o;
  o.launcher = {repoRoot() + "scripts/lib/demo", build};
  o.env = {{"OMBRIAL_PROGRAMS_DIR", ""}, {"OV_LOGSTOREADDRESS", absent}, {"OV_MESSAGEHUBADDRESS", absent}};
  ServerProcess server(o);

  // The first run makes the database where the README says it is, in one
  // line; the server's start below finds it made and says nothing of it.
  const std::string prepare = "OMBRIAL_PROGRAMS_DIR= OMBRIAL_HOME='" + server.home() + "' '" + repoRoot() +
                              "scripts/lib/demo' '" + build + "' true 2>&1";
  EXPECT_EQ(shell(prepare), "Demo database created: " + build + "/demo/demo.fdb\n");
  EXPECT_NE(readme.find("`build-release/demo/demo.fdb`"), std::string::npos);
  EXPECT_TRUE(fs::exists(build + "/demo/demo.fdb"));

  server.start();
  const std::string port = std::to_string(server.port());

  // The README's command that turns a typed password into the Basic
  // password gives the one its login command sends.
  {
    std::istringstream in(readme);
    std::string line, command;
    while (std::getline(in, line) && command.empty())
      if (line.find("printf %s 'demo' |") != std::string::npos) command = line;
    ASSERT_FALSE(command.empty());
    const std::string basic = shell(command);
    ASSERT_EQ(basic.size(), 53u) << basic;
    EXPECT_NE(readme.find("-u DEMO:" + basic.substr(0, 52) + " "), std::string::npos) << basic;
  }
  // The demo signs with keys of its own, kept in its options where only
  // their owner reads them: no warning of the factory keys.
  const std::string options = readFile(server.home() + "/Rerazera.ini");
  EXPECT_TRUE(std::regex_search(options, std::regex("\nTokenAccessKey=[0-9a-f]{64}\n"))) << options;
  EXPECT_TRUE(std::regex_search(options, std::regex("\nTokenRefreshKey=[0-9a-f]{64}\n"))) << options;
  EXPECT_EQ(fs::status(server.home() + "/Rerazera.ini").permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);

  // Every curl command of the README, as written, on this server's port:
  // each answers JSON with "status" true, and a list is not empty.
  const auto commands = curlCommands(readme);
  ASSERT_GE(commands.size(), 8u);
  std::string token;
  for (auto command : commands) {
    SCOPED_TRACE(command);
    replaceAll(command, "20040", port);
    if (command.find("<token>") != std::string::npos) {
      ASSERT_FALSE(token.empty());
      replaceAll(command, "<token>", token);
    }
    const std::string out = shell(command);
    const Json answer = Json::parse(out, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << out;
    if (answer.contains("status")) EXPECT_EQ(answer["status"], true) << out;
    if (!answer.contains("data") || !answer["data"].is_object()) continue;
    const Json& data = answer["data"];
    if (data.contains("token")) token = data["token"].get<std::string>();
    if (data.contains("modelArray")) EXPECT_FALSE(data["modelArray"].empty()) << out;
  }
  EXPECT_FALSE(token.empty());

  // The documentation page, switched on by the demo, at the README's address.
  EXPECT_NE(readme.find("http://localhost:20040/swagger/doc/html"), std::string::npos);
  EXPECT_EQ(server.call("GET", "/swagger/doc/html").status, 200);
  EXPECT_EQ(server.call("GET", "/swagger/doc/json").status, 200);
  EXPECT_EQ(server.call("GET", "/swagger/doc/ui/swagger-ui-bundle.js").status, 200);

  // A filter the database cannot convert: the answer keeps the database's
  // words, the terminal gets one short line for a statement of 150 columns.
  auto bad = server.call("GET", "/api/v2/ombrial/vorla/kov_contribuintes/?cobCodigo=abc",
                         {{"Authorization", "Bearer " + token}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json()["message"], "Falha ao executar o DataSet: conversion error from string \"abc\"") << bad.body;

  server.stop();
  const std::string out = server.output();

  // The terminal: numbered lines only, counted without a gap and from 1
  // again once the server listens. The stop starts the count again too: what
  // the process's own work still says as it ends (a service check under way)
  // comes after it.
  static const std::regex head(R"(^\[(\d+)\]-> \[OMBRIAL_VORLA v\. [\d.]+\] - \d\d:\d\d:\d\d:\d\d\d:(.*)$)");
  static const std::regex unconfigured(R"(^\[Tserver\.ListenCallback\] (.+) não configurado \(.+\): não será chamado $)");
  std::vector<std::string> other;
  std::map<std::string, int> named;
  int previous = 0, restarts = 0, restartsAfterStop = 0;
  bool stopped = false;
  size_t reportsOfMissing = 0, statementLines = 0;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, head)) {
      other.push_back(line);
      continue;
    }
    const int number = std::stoi(m[1]);
    if (number == 1 && previous != 0) ++(stopped ? restartsAfterStop : restarts);
    EXPECT_TRUE(number == previous + 1 || number == 1) << line;
    previous = number;
    const std::string text = m[2];
    if (text.rfind("- Stopping Server", 0) == 0) stopped = true;
    reportsOfMissing += text.find("não configurado") != std::string::npos;
    std::smatch n;
    if (std::regex_match(text, n, unconfigured)) ++named[n[1]];
    if (text.rfind("setSQL => ", 0) == 0) {
      ++statementLines;
      EXPECT_LT(text.size(), 600u) << text;
      EXPECT_NE(text.find("FROM KOV_CONTRIBUINTES"), std::string::npos) << text;
      EXPECT_NE(text.find("WHERE ( cob_codigo IN ("), std::string::npos) << text;
    }
  }
  EXPECT_TRUE(other.empty()) << out;
  EXPECT_EQ(out.find("Chave de assinatura de fabrica"), std::string::npos) << out;
  EXPECT_EQ(restarts, 1) << out;
  EXPECT_LE(restartsAfterStop, 1) << out;
  EXPECT_EQ(statementLines, 1u) << out;

  const std::map<std::string, int> expected = {
      {"Servidor central", 1},
      {"Serviço SQL do servidor central", 1},
      {"Gateway de auditoria", 1},
      {"Gateway dos servidores do conjunto (servidor contábil)", 1},
      {"Serviço de relatórios e-Sfinge", 1},
      {"Banco (PIX)", 1},
      {"Protesto de títulos", 1},
      {"Registro imobiliário federal (SINTER)", 1},
      {"Cadastro de pessoas (vuq)", 1},
      {"Consulta de sanções (molvarin)", 1},
  };
  EXPECT_EQ(named, expected) << out;
  EXPECT_EQ(reportsOfMissing, expected.size()) << out;  // and nowhere else
  fs::remove_all(build);
}
