/*
 * Sets up a Firebird database and a client configuration, runs the server process on them and
 * talks to it over HTTP. createDatabase has to succeed before startServer or launchServer, since
 * prepareServer writes the database path and password it found into the ini file and the child's
 * environment. A restart replaces the process, the programs folder and the token, while the
 * database and its login stay. The fill methods and addLogins go straight to the database and need
 * no running process.
 */
#include "tests/support/server_with_database.h"

#include <unistd.h>

#include <atomic>
#include <fstream>

#include "foundation/process/system_security.h"
#include "foundation/text/jose.h"
#include "tests/support/list_rows.h"

namespace fs = std::filesystem;

namespace ov::test {

ServerWithDatabase::ServerWithDatabase(ServerWithDatabaseOptions o) : options(std::move(o)) {}

ServerWithDatabase::~ServerWithDatabase() {
  // The process has to end before its programs folder is deleted. `programs` is still empty when
  // no server was ever prepared, and a failed removal goes into `ignored` instead of throwing from
  // the destructor.
  if (process) process->stop();
  process.reset();
  std::error_code ignored;
  if (!programs.empty()) fs::remove_all(programs, ignored);
}

bool ServerWithDatabase::start() {
  if (!createDatabase()) return false;
  startServer();
  return true;
}

bool ServerWithDatabase::createDatabase() {
  auto server = options.firebird ? options.firebird : testServer();
  if (!server) return false;
  fb = *server;
  database = freshServerDatabase(fb);
  // Shared by all objects of this test process: with prefix "e2e" and pid 4711 the first login is
  // e2e4711x1, the next e2e4711x2.
  static std::atomic<int> serial{0};
  login = options.loginPrefix + std::to_string(::getpid()) + "x" + std::to_string(++serial);
  addLogins({login}, 1);
  return true;
}

// Codes count up in list order: logins a and b with firstCode 5 get codes 5 and 6. createDatabase
// has already used code 1.
void ServerWithDatabase::addLogins(const std::vector<std::string>& logins, int firstCode) const {
  auto att = attach();
  int code = firstCode;
  for (const auto& l : logins)
    att->execute(
        "INSERT INTO KOV_USUARIO (USU_CODIGO, USU_USUARIO, USU_EMAIL, USU_SENHAMD5, USU_DESABILITADO) VALUES (" +
        std::to_string(code++) + ", '" + l + "', '" + l + "@example.org', '" + options.passwordHash + "', 'N')");
}

// The loop runs inside the database as one statement. The remainders vary the rows: row 3001 gets
// 'Sala 31' and the date 2015-01-02.
void ServerWithDatabase::fillMunicipalities(int rows) const {
  attach()->execute(
      "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + std::to_string(rows) +
      ") DO BEGIN "
      "INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME, PRE_RUA, PRE_COMPLEMENTO, PRE_NUMERO, PRE_BAIRRO, "
      "PRE_CIDADE, PRE_ESTADO, PRE_CEP, PRE_CNPJ, PRE_EMAIL, PRE_TELEFONE, PRE_WEB, PRE_CMUNICIPIO, PRE_SLOGAN, "
      "PRE_ORGAO, CREDENCIAL_CLIENT_ID, CREDENCIAL_CLIENT_SECRET, DATAMOD) "
      "VALUES (:I, 'Prefeitura Municipal do Distrito ' || :I, 'Rua das Acácias', 'Sala ' || MOD(:I, 90), :I, "
      "'Centro', 'São Vicente do Vale', 'MS', '79000-000', '00.000.000/0001-91', 'contato@example.org', "
      "'(67) 3000-0000', 'https://www.example.org/prefeitura', '5000000', "
      "'Trabalho e progresso para todos os moradores do município', 'Secretaria Municipal de Fazenda', "
      "'cliente-' || :I, 'segredo-' || :I, DATEADD(MOD(:I, 3000) DAY TO DATE '2015-01-01')); "
      "I = I + 1; END END");
}

void ServerWithDatabase::fillAssessmentDetails(int rows) const { attach()->execute(assessmentDetailsSql(rows)); }

void ServerWithDatabase::fillGeoProperties(int rows) const { attach()->execute(geoPropertiesSql(rows)); }

// A refused login does not throw: token then stays empty, as prepareServer left it, and the test
// can look at auth.
void ServerWithDatabase::startServer() {
  prepareServer();
  process->start();
  auth = process->call("GET", "/api/v1/ombrial/auth", {{"Authorization", basicAuthorization()}});
  if (auth.status == 201) token = auth.json()["data"]["token"];
}

void ServerWithDatabase::launchServer() {
  prepareServer();
  process->launch();
}

std::string ServerWithDatabase::basicAuthorization() const {
  return "Basic " + jose::base64Encode(login + ":" + TLibSystemSecurity::EncodeBase31(options.passwordHash));
}

void ServerWithDatabase::prepareServer() {
  // Started again (with other settings, say): the earlier process goes first.
  if (process) process->stop();
  process.reset();
  // A token of the earlier process must not survive a restart whose login fails.
  token.clear();
  std::error_code ignored;
  if (!programs.empty()) fs::remove_all(programs, ignored);
  programs = makeTempDir("ov-" + options.loginPrefix + "-e2e-programs");
  fs::create_directories(programs / "Tolvera/ServidorApl");
  repository = programs / "Repositorio";
  fs::create_directories(repository);
  {
    std::ofstream ini(programs / "Tolvera/ServidorApl/WQSCliente.ini");
    ini << "[SERVIDOR]\r\nENT_CODIGO=1\r\nENT_CODIGO_TOLVERA=1\r\n4=" << database << "|" << options.firebirdVersion
        << "\r\n";
    // A test may name a repository folder of its own.
    if (!options.clientConfig.count("REPOSITORIO")) ini << "REPOSITORIO=" << repository.string() << "\r\n";
    // The default REPOSITORIO is left out above when clientConfig has one, so the key is written
    // once.
    for (const auto& [k, v] : options.clientConfig) ini << k << "=" << v << "\r\n";
  }
  ServerProcessOptions o;
  // ServerProcess::launch applies env after its own fallback for this variable, so this folder
  // wins over the process's home folder.
  o.env["OMBRIAL_PROGRAMS_DIR"] = programs.string();
  // SYSDBA's password on this server, for Firebird 3 and for Firebird 2.
  o.env["OV_DBADMINPASSWORD"] = fb.password;
  o.env["OV_DBDEFAULTPASSWORD"] = fb.password;
  for (const auto& [k, v] : options.env) o.env[k] = v;
  o.settings = options.settings;
  o.options = options.options;
  o.launcher = options.launcher;
  // No port is set, so each launch picks a free one. The options are copied here; later changes to
  // them count only from the next start.
  process = std::make_unique<ServerProcess>(o);
}

std::unique_ptr<db::Attachment> ServerWithDatabase::attach() const {
  db::ConnectOptions c;
  c.database = database;
  c.user = "SYSDBA";
  c.password = fb.password;
  c.charset = "ISO8859_1";
  return db::Attachment::open(c);
}

// `headers` is a copy, so the caller's list stays unchanged. The token is appended behind it, and
// an Authorization header already there is not replaced. Needs a prepared process.
HttpResult ServerWithDatabase::call(const std::string& method, const std::string& target, Headers headers,
                                    const std::string& body) const {
  headers.emplace_back("Authorization", "Bearer " + token);
  if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
  return process->call(method, target, headers, body);
}

}  // namespace ov::test
