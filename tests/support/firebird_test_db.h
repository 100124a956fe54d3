#pragma once
// Fresh databases for the db tests, made from schema/.
//
// The first use per schema version creates a template with scripts/create-db
// (cached in the temporary folder, keyed by the schema files' contents);
// every database handed out is a copy of it, so each test gets its own.
#include <optional>
#include <string>

namespace ov::test {

// The repository's root folder (with a trailing "/").
std::string repoRoot();

// A new database file for the embedded engine; answers its path. Removed at
// process exit.
std::string freshEmbeddedDatabase();
// Points the server's configuration at a fresh embedded database, as a db
// test starts (Firebird 3, no pool unless asked); answers its path.
std::string useFreshEmbeddedDatabase(int firebirdVersion = 3, bool pool = false);

// The Firebird server that scripts/test starts (scripts/firebird-server),
// known from OV_TEST_FB_HOST, OV_TEST_FB_PORT, OV_TEST_FB_PASSWORD and
// OV_TEST_FB_DATA; nothing when they are not set.
struct TestServer {
  std::string host;
  int port = 0;
  std::string password;  // SYSDBA's
  std::string dataDir;
  std::string address() const { return host + "/" + std::to_string(port); }
};
std::optional<TestServer> testServer();

// A new database on the test server; answers "host/port:path".
std::string freshServerDatabase(const TestServer& server);

// Points the server's own configuration at a fresh database on the test
// server (Firebird 3), with SYSDBA's password as the administrator password.
void useFreshServerDatabase(const TestServer& server);
// Undoes that: forgets the password and closes the pooled connections.
void leaveServerDatabase();

// Runs `gfix -mode <mode>` ("read_only", "read_write") as SYSDBA on a
// database of `server` (the password in gfix's environment, never on a
// command line); its exit status, -1 when it did not run.
int gfixMode(const TestServer& server, const std::string& database, const std::string& mode);

// Reason text for GTEST_SKIP when no test server is configured.
inline constexpr const char* kNoServerReason =
    "no test Firebird server (OV_TEST_FB_* unset; scripts/test starts one)";

}  // namespace ov::test
