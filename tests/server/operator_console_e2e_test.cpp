// What a person sees on the terminal of a server started with no log store,
// no message hub and no central server: the banner once and whole, one line
// per outside service that has no usable address, no failure repeated while
// requests are served, and every line numbered.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_peer.h"
#include "tests/support/server_process.h"

using namespace ov::test;

namespace {

struct Line {
  int number = 0;
  std::string text;  // after the head "[N]-> [SERVICE v. x] - hh:mm:ss:mmm:"
};

// The numbered lines of the output, and the others apart.
void splitOutput(const std::string& out, std::vector<Line>& numbered, std::vector<std::string>& other) {
  static const std::regex head(R"(^\[(\d+)\]-> \[[^\]]*\] - \d\d:\d\d:\d\d:\d\d\d:(.*)$)");
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, head))
      numbered.push_back({std::stoi(m[1]), m[2]});
    else
      other.push_back(line);
  }
}

TEST(OperatorConsoleE2e, BannerOnceInOrderOneLinePerUnconfiguredServiceAndNoRepeatedFailure) {
  const std::string absent = deadAddress();
  ServerProcessOptions o;
  o.options["ShowLogs"] = "1";  // every request logs a line, which goes to the absent store
  o.settings["LogStoreAddress"] = absent;
  o.settings["MessageHubAddress"] = absent;
  o.settings["CentralServerRetrySeconds"] = "1";
  o.settings["ReportingServiceAddress"] = "https://";  // names no host
  o.settings["ProtestoAddress"] = "https://:443/";
  ServerProcess server(o);
  server.start();
  const std::string port = std::to_string(server.port());

  // A stretch of requests while the central server is asked again (1 s, 2 s).
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3500);
  int served = 0;
  while (std::chrono::steady_clock::now() < until) {
    EXPECT_EQ(server.call("GET", "/diag/memory").status, 200);
    ++served;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  server.stop();
  const std::string out = server.output();

  std::vector<Line> lines;
  std::vector<std::string> other;
  splitOutput(out, lines, other);
  ASSERT_GT(lines.size(), static_cast<size_t>(served)) << out;

  // The banner: once, as one block of consecutive lines.
  const std::vector<std::string> banner = {"Server rodando na porta " + port + " ",
                                           "Protocolo HTTP ",
                                           " ",
                                           "*************** URL SERVER ****************** ",
                                           "http://localhost:" + port + "/ ",
                                           "[Tserver.StartSever - AMBIENTE] *** PRODUCAO *** "};
  size_t start = lines.size();
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].text == banner[0]) {
      EXPECT_EQ(start, lines.size()) << "banner twice\n" << out;
      start = i;
    }
  ASSERT_LT(start + banner.size() + 2, lines.size()) << out;
  for (size_t k = 0; k < banner.size(); ++k) {
    EXPECT_EQ(lines[start + k].text, banner[k]) << out;
    EXPECT_EQ(lines[start + k].number, lines[start].number + static_cast<int>(k)) << out;
  }
  EXPECT_EQ(lines[start + banner.size()].text.rfind("Versão ", 0), 0u) << out;
  for (const auto& b : {banner[0], banner[1], banner[3], banner[4], banner[5]}) {
    size_t count = 0;
    for (const auto& l : lines) count += l.text == b;
    EXPECT_EQ(count, 1u) << b;
  }

  // One line per service without a usable address, each named once.
  static const std::regex unconfigured(R"(^\[Tserver\.ListenCallback\] (.+) não configurado \((.+)\): não será chamado $)");
  std::map<std::string, int> named;
  std::map<std::string, std::string> where;
  for (const auto& l : lines) {
    std::smatch m;
    if (std::regex_match(l.text, m, unconfigured)) {
      ++named[m[1]];
      where[m[1]] = m[2];
    }
  }
  for (const auto& [name, count] : named) EXPECT_EQ(count, 1) << name;
  const std::map<std::string, std::string> expected = {
      {"Servidor central", "path.ini [SISTEMA] IP/PORTA"},
      {"Serviço SQL do servidor central", "WQSCliente.ini WQ_IP/WQ_PortHttp"},
      {"Gateway de auditoria", "AuditGatewayAddress"},
      {"Gateway dos servidores do conjunto (servidor contábil)", "SiblingGatewayAddress"},
      {"Serviço de relatórios e-Sfinge", "ReportingServiceAddress"},
      {"Protesto de títulos", "ProtestoAddress"},
      {"Registro imobiliário federal (SINTER)", "SinterAddress"},
      {"Banco (PIX)", "PixOAuthAddress, PixApiAddress"},
      {"Cadastro de pessoas (vuq)", "Rerazera.ini vuqUrl, VuqDefaultAddress"},
      {"Consulta de sanções (molvarin)", "Rerazera.ini molvarinUrl, MolvarinDefaultAddress"},
  };
  for (const auto& [name, place] : expected) EXPECT_EQ(where[name], place) << name << "\n" << out;
  // Absent but configured: reported by their failure, not as unconfigured.
  EXPECT_EQ(named.count("Armazenamento de logs"), 0u);
  EXPECT_EQ(named.count("Concentrador de mensagens"), 0u);

  // No failure repeats: the store's, the hub's and the central server's
  // appear once each, however many lines and retries there were (the
  // transport's time of each attempt left out).
  static const std::regex attemptTime(R"( after \d+ ms)");
  std::map<std::string, int> failures;
  for (const auto& l : lines)
    if (l.text.find("onnect") != std::string::npos || l.text.find("não configurado (path.ini") != std::string::npos)
      ++failures[std::regex_replace(l.text, attemptTime, "")];
  for (const auto& t : other)
    if (t.find("onnect") != std::string::npos) ++failures[std::regex_replace(t, attemptTime, "")];
  for (const auto& [text, count] : failures) EXPECT_EQ(count, 1) << text;
  size_t storeFailures = 0;
  for (const auto& l : lines) storeFailures += l.text.rfind("[TLocalStorage.add]=>", 0) == 0;
  EXPECT_EQ(storeFailures, 1u) << out;
  // The central server is named by the start-up list only, not again by the
  // entity-code lookup that cannot reach it.
  size_t central = 0;
  for (const auto& l : lines) central += l.text.find("Servidor central não configurado") != std::string::npos;
  EXPECT_EQ(central, 1u) << out;
  // Every line carries a number, the store's failure and the stop included.
  EXPECT_TRUE(other.empty()) << out;

  // Nothing was sent to, or even written as, an address without a host.
  EXPECT_EQ(out.find("http://:"), std::string::npos) << out;
  EXPECT_EQ(out.find("https://:"), std::string::npos) << out;
}

}  // namespace
