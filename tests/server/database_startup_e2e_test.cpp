// A database that does not open must not pass for a wrong password: the
// start-up names the database and says why it does not open, and a login it
// refuses keeps its answer while the terminal says why, once.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/process/system_security.h"
#include "foundation/text/jose.h"
#include "tests/support/firebird_test_db.h"
#include "tests/support/server_process.h"

namespace ov {
namespace {

size_t countInOutput(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Waits up to 10 s for `part` in the process output; answers the output.
std::string outputOnceItHas(const test::ServerProcess& server, const std::string& part) {
  for (int i = 0; i < 200 && server.output().find(part) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // any line that would follow
  return server.output();
}

struct DatabaseCase {
  std::string name;
  std::string clientConfig;  // WQSCliente.ini; empty: none
  std::string adminPassword;
  std::string named;   // the start-up line naming the database
  std::string reason;  // in the start-up line saying why it does not open, and in the login's
};

TEST(DatabaseStartupE2e, TheStartUpNamesTheDatabaseAndALoginItRefusesSaysWhyOnce) {
  std::vector<DatabaseCase> cases = {
      {"no client configuration", "", "", "Banco de dados não configurado (", "Nenhum banco de dados configurado"}};
  const auto fb = test::testServer();
  if (fb) {
    const std::string missing = fb->dataDir + "/nao-existe.fdb";
    cases.push_back({"a path that does not open",
                     "[SERVIDOR]\r\nENT_CODIGO=1\r\n4=" + fb->address() + ":" + missing + "|3\r\n", fb->password,
                     "Banco de dados: " + fb->address() + ":" + missing + " (Firebird 3)", missing});
    const std::string database = test::freshServerDatabase(*fb);
    cases.push_back({"a wrong administrator password", "[SERVIDOR]\r\nENT_CODIGO=1\r\n4=" + database + "|3\r\n",
                     "not-the-password-42", "Banco de dados: " + database + " (Firebird 3)",
                     "Your user name and password are not defined"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ServerProcessOptions o;
    if (!c.clientConfig.empty()) o.files["Tolvera/ServidorApl/WQSCliente.ini"] = c.clientConfig;
    o.env["OV_DBADMINPASSWORD"] = c.adminPassword;
    test::ServerProcess server(o);
    server.start();

    // A database named but not opened is followed by the reason, once the
    // open has failed (Firebird may hold a refused login back a while).
    const bool named = c.named.rfind("Banco de dados: ", 0) == 0;
    std::string out = outputOnceItHas(server, named ? "Banco de dados não abre: " : "Banco de dados");
    EXPECT_EQ(countInOutput(out, c.named), 1u) << out;
    // The reason is told once: the column types, which fail to load for the
    // same reason, do not tell it again.
    if (named) {
      const std::string prefix = "Banco de dados não abre: ";
      const auto at = out.find(prefix);
      ASSERT_NE(at, std::string::npos) << out;
      const std::string reason = out.substr(at + prefix.size(), out.find('\n', at) - at - prefix.size());
      EXPECT_NE(reason.find(c.reason), std::string::npos) << out;
      EXPECT_EQ(countInOutput(out, prefix), 1u) << out;
      EXPECT_EQ(countInOutput(out, reason), 1u) << out;
    } else {
      EXPECT_EQ(countInOutput(out, c.reason), 0u) << out;
    }

    // Two logins: the answer the clients know, and the reason once.
    const std::string basic = "Basic " + jose::base64Encode("ana:" + TLibSystemSecurity::EncodeBase31("HASH"));
    for (int i = 0; i < 2; ++i) {
      auto login = server.call("GET", "/api/v1/ombrial/auth", {{"Authorization", basic}});
      EXPECT_EQ(login.status, 401);
      EXPECT_EQ(login.body, R"({"message":"Usuário ou senha inválidos","error":"Usuário ou senha inválidos"})");
    }
    out = outputOnceItHas(server, "Login de \"ana\" recusado: ");
    const auto at = out.find("Login de \"ana\" recusado: ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NE(out.substr(at, out.find('\n', at) - at).find(c.reason), std::string::npos) << out;
    EXPECT_EQ(countInOutput(out, "recusado: "), 1u) << out;
    if (!c.adminPassword.empty()) EXPECT_EQ(out.find(c.adminPassword), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace ov
