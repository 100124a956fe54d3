#pragma once
// The usual end-to-end set-up: a fresh database on the test Firebird server
// with one login in KOV_USUARIO, a client configuration (WQSCliente.ini) that
// points at it and at an empty repository folder, the real server process,
// and a token from the login route.
// Going away stops the process and removes the programs folder.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/attachment.h"
#include "tests/support/firebird_test_db.h"
#include "tests/support/http_call.h"
#include "tests/support/server_process.h"

namespace ov::test {

struct ServerWithDatabaseOptions {
  // The login is prefix + pid + "x" + a serial: database users outlive a
  // test's database, so every start needs its own name.
  std::string loginPrefix = "e2e";
  // USU_SENHAMD5 of the login; the Basic login sends it Base31-encoded.
  std::string passwordHash = "HASH-E2E";
  // The Firebird version the client configuration names.
  int firebirdVersion = 3;
  // Extra environment and "Settings" keys for the server process (fake peers'
  // addresses and the like). env may override the password variables.
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> settings;
  // Keys of the server's own section of "Rerazera.ini".
  std::map<std::string, std::string> options;
  // Extra keys of the client configuration ("REPOSITORIO" and the like).
  std::map<std::string, std::string> clientConfig;
  // A Firebird server of the test's own (see private_firebird.h) instead of
  // the shared test server.
  std::optional<TestServer> firebird;
  // A program that starts the server, with its first arguments (prlimit, say).
  std::vector<std::string> launcher;
};

class ServerWithDatabase {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  explicit ServerWithDatabase(ServerWithDatabaseOptions options = {});
  ~ServerWithDatabase();
  ServerWithDatabase(const ServerWithDatabase&) = delete;
  ServerWithDatabase& operator=(const ServerWithDatabase&) = delete;

  // createDatabase() then startServer(); false (nothing started) when no
  // test Firebird server is configured.
  bool start();
  // The fresh database with the login in it; false without a test server.
  // A test adds its own tables and rows between this and startServer().
  bool createDatabase();
  // Writes the client configuration, starts the process (throws when it does
  // not come up) and logs in: token is set when the login answered 201, auth
  // holds the answer either way. Called again, it stops the running process
  // first and starts a new one on the same database (options as they are now).
  void startServer();
  // The same, but only launches the process: it waits neither for the
  // listener nor logs in (a test that stops it during its start).
  void launchServer();
  // The login's Basic Authorization value.
  std::string basicAuthorization() const;

  // More logins in KOV_USUARIO, with the options' password hash, under codes
  // from `firstCode` on.
  void addLogins(const std::vector<std::string>& logins, int firstCode) const;

  // SYSDBA, straight to the database.
  std::unique_ptr<db::Attachment> attach() const;
  // `rows` municipalities (codes 1 to rows) much as a real one's, about 740
  // bytes each in a list's answer.
  void fillMunicipalities(int rows) const;
  // `rows` assessment details with their taxpayers, and `rows` urban
  // properties with units and detail documents (tests/support/list_rows.h).
  void fillAssessmentDetails(int rows) const;
  void fillGeoProperties(int rows) const;
  // A call with the token as bearer; JSON content type when there is a body.
  HttpResult call(const std::string& method, const std::string& target, Headers headers = {},
                  const std::string& body = {}) const;

  ServerWithDatabaseOptions options;
  TestServer fb;
  std::string database;
  std::string login;
  std::string token;
  HttpResult auth;
  std::filesystem::path programs;
  // The suite's repository folder the client configuration names (empty,
  // below the programs folder); tests put documents in it.
  std::filesystem::path repository;
  std::unique_ptr<ServerProcess> process;

 private:
  // Writes the client configuration and makes the process, not started.
  void prepareServer();
};

}  // namespace ov::test
