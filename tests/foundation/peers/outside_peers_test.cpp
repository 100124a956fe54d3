/*
 * Checks how addresses of outside services are judged and reported. The static functions of
 * OutsidePeer decide whether an address names a host, reduce a failure text to its kind, and admit
 * or refuse an address read from the database. OutsidePeers keeps a process-wide list of named
 * checks, and unconfiguredLines runs them when it is called, so the same list gives other lines
 * once Ambiente changes. The tests steer this through OV_ environment variables and ServerConfig,
 * which outlive a test and so have to be put back.
 */
#include "foundation/peers/outside_peers.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"

using namespace ov;

namespace {

TEST(OutsidePeer, AnAddressIsUsableOnlyWithAHostAndAValidPort) {
  struct Case {
    const char* address;
    bool usable;
  };
  const Case cases[] = {
      {"http://127.0.0.1:20096", true},
      {"https://api.example.test", true},
      {"HTTPS://Api.Example.Test/v1/", true},
      {"  http://host:1/path?x=1  ", true},
      {"http://[::1]:8080/", true},
      {"http://user:pw@host/", true},
      {"http://host:65535", true},
      {"", false},
      {"   ", false},
      {"http://", false},
      {"https://", false},
      {"http://:", false},
      {"http://:20010", false},
      {"https://:443/", false},
      {"http://user@:80/", false},
      {"http:///path", false},
      {"http://host:", false},
      {"http://host:0", false},
      {"http://host:65536", false},
      {"http://10.0.0.5:200120", false},
      {"http://host:99999999999999999999", false},
      {"http://ho st/", false},
      {"ftp://host/", false},
      {"file:///etc/passwd", false},
      {"host:8080", false},
      {"127.0.0.1", false},
      {"//host/", false},
  };
  // The quotes in the message let the empty address be told from the blank one.
  for (const auto& c : cases) EXPECT_EQ(OutsidePeer::namesHost(c.address), c.usable) << '"' << c.address << '"';
}

// Two attempts that fail alike differ only in the elapsed time, here 0 ms and 1017 ms. Taking out
// the whole " after N ms" piece gives both the same text, while a different cause still compares
// unequal.
TEST(OutsidePeer, AFailureKindLeavesOutTheTimeOfTheAttempt) {
  const std::string a = "Couldn't connect to server: Failed to connect to 127.0.0.1 port 9 after 0 ms: refused (POST x)";
  const std::string b = "Couldn't connect to server: Failed to connect to 127.0.0.1 port 9 after 1017 ms: refused (POST x)";
  EXPECT_EQ(OutsidePeer::failureKind(a), OutsidePeer::failureKind(b));
  EXPECT_EQ(OutsidePeer::failureKind(a), "Couldn't connect to server: Failed to connect to 127.0.0.1 port 9: refused (POST x)");
  EXPECT_NE(OutsidePeer::failureKind(a), OutsidePeer::failureKind("Timeout was reached after 2000 ms"));
  // The piece is removed only when complete. Each of these lacks a part, such as the number in "
  // after x ms" or the unit in " after 12", and comes back unchanged.
  for (const char* kept : {"after ms", " after 12", " after x ms", "port 9 after 5 s", ""})
    EXPECT_EQ(OutsidePeer::failureKind(kept), kept);
}

// An address read from the database: https always, and a host of the
// service's trusted-host setting once that is filled.
TEST(OutsidePeer, AnAddressFromTheDatabaseMustBeHttpsAndTrusted) {
  const std::string notHttps =
      "Endereço do serviço recusado (servicoUrl): use um endereço https:// que nomeie o host (hosts aceitos: "
      "PeerTrustedHosts).";
  auto outside = [](const std::string& host) {
    return "Endereço do serviço recusado (servicoUrl): o host " + host + " não está em PeerTrustedHosts.";
  };
  struct Case {
    const char* trusted;  // the setting; empty: not filled
    const char* url;
    std::string sent;     // the address sent to, or the refusal
  };
  // An accepted address comes back trimmed and with its scheme in lower case, the host's own case
  // kept. A filled setting admits a listed host and its subdomains, so api.registro.example
  // passes, but evilregistro.example merely ends in the same letters and does not.
  const Case cases[] = {
      {"", "https://registro.example/ws/", "https://registro.example/ws/"},
      {"", " HTTPS://Any.Host:8443/ws ", "https://Any.Host:8443/ws"},
      {"", "http://registro.example/ws/", notHttps},
      {"", "https://registro.example\\@evil.example/", notHttps},
      {"", "ftp://registro.example/", notHttps},
      {"", "registro.example", notHttps},
      {"", "", notHttps},
      {"registro.example; 10.0.0.7", "https://registro.example/ws", "https://registro.example/ws"},
      {"registro.example; 10.0.0.7", "https://api.registro.example/ws", "https://api.registro.example/ws"},
      {"registro.example; 10.0.0.7", "https://10.0.0.7/ws", "https://10.0.0.7/ws"},
      {"registro.example; 10.0.0.7", "https://registro.example@evil.example/ws", outside("evil.example")},
      {"registro.example; 10.0.0.7", "https://evilregistro.example/ws", outside("evilregistro.example")},
      {"registro.example; 10.0.0.7", "https://127.0.0.1:8443/ws", outside("127.0.0.1")},
      {"registro.example; 10.0.0.7", "http://registro.example/ws", notHttps},
  };
  for (const auto& c : cases) {
    ::setenv("OV_PEERTRUSTEDHOSTS", c.trusted, 1);
    std::string sent;
    try {
      sent = OutsidePeer::requireTrustedAddress(c.url, "do serviço", "servicoUrl", "PeerTrustedHosts");
    } catch (const std::exception& e) {
      sent = e.what();
    }
    EXPECT_EQ(sent, c.sent) << c.trusted << " / " << c.url;
  }
  ::unsetenv("OV_PEERTRUSTEDHOSTS");
}

class PeerList : public ::testing::Test {
 protected:
  // The list is static, so each test has to start from an empty one to know its exact lines.
  void SetUp() override { OutsidePeers::clear(); }
  void TearDown() override {
    OutsidePeers::clear();
    // Ambiente is shared by the whole process; a value left behind would make later code read the
    // addresses of another environment.
    ServerConfig().Ambiente = 0;
    for (const char* k : {"OV_PEERPROD", "OV_PEERTEST", "OV_PEEROAUTH"}) ::unsetenv(k);
    // Comes after the variables are gone, so that the reload does not pick up their values again.
    Settings::reload();
  }
};

TEST_F(PeerList, OneLinePerServiceWithoutAUsableAddressInTheOrderJoined) {
  ::setenv("OV_PEERPROD", "https://prod.example.test", 1);
  ::setenv("OV_PEERTEST", "https://", 1);
  // setting takes two names and reads the one that belongs to the current Ambiente: the first for
  // 0, the second for 1.
  OutsidePeers::add("Serviço A", OutsidePeers::setting("PeerProd", "PeerTest"));
  OutsidePeers::add("Serviço B", [] { return std::optional<std::string>("arquivo.ini IP"); });
  // An empty optional means nothing is missing, so Serviço C gets no line in the two full lists
  // below.
  OutsidePeers::add("Serviço C", [] { return std::optional<std::string>(); });
  // allOf joins the details of its failing checks with a comma. PeerOAuth is named for both
  // environments and is not set, so it is reported in both; PeerTest is added once Ambiente is 1.
  OutsidePeers::add("Banco", OutsidePeers::allOf({OutsidePeers::setting("PeerOAuth", "PeerOAuth"),
                                                  OutsidePeers::setting("PeerProd", "PeerTest")}));

  ServerConfig().Ambiente = 0;
  EXPECT_EQ(OutsidePeers::unconfiguredLines(),
            (std::vector<std::string>{"Serviço B não configurado (arquivo.ini IP): não será chamado",
                                      "Banco não configurado (PeerOAuth): não será chamado"}));

  ServerConfig().Ambiente = 1;  // the test address is the one read, and it names no host
  EXPECT_EQ(OutsidePeers::unconfiguredLines(),
            (std::vector<std::string>{"Serviço A não configurado (PeerTest): não será chamado",
                                      "Serviço B não configurado (arquivo.ini IP): não será chamado",
                                      "Banco não configurado (PeerOAuth, PeerTest): não será chamado"}));

  ServerConfig().Ambiente = 2;  // no address belongs to this environment
  EXPECT_EQ(OutsidePeers::unconfiguredLines().front(), "Serviço A não configurado (Ambiente 2): não será chamado");
}

// The name is the key: the second add for Serviço A takes the place of the first, so one line
// comes out and it says depois. A check that throws does not stop the listing; the exception's
// text becomes the detail and the service counts as not configured.
TEST_F(PeerList, JoiningAgainReplacesAndAFailingCheckNamesItsFailure) {
  OutsidePeers::add("Serviço A", [] { return std::optional<std::string>("antes"); });
  OutsidePeers::add("Serviço A", [] { return std::optional<std::string>("depois"); });
  OutsidePeers::add("Serviço B", []() -> std::optional<std::string> { throw std::runtime_error("sem leitura"); });
  EXPECT_EQ(OutsidePeers::unconfiguredLines(),
            (std::vector<std::string>{"Serviço A não configurado (depois): não será chamado",
                                      "Serviço B não configurado (sem leitura): não será chamado"}));
}

}  // namespace
