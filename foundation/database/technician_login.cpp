/*
 * Matches a login against a JSON file that is read anew on each call, then opens a database
 * connection under a name built from that login. The lookup and the password test come first, so a
 * refusal returns before any connection is configured. The installed hook runs just before the
 * connection is created and may replace the password it uses.
 */
#include "foundation/database/technician_login.h"
#include "platform/core/ascii.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "foundation/database/connections.h"
#include "foundation/database/database.h"
#include "foundation/process/server_config.h"
#include "platform/core/concat.h"
#include "platform/core/json.h"
#include "platform/core/json_limits.h"
#include "platform/os/program_folder.h"

namespace ov::TLibSystemSecurity {
namespace {

std::mutex gHookMutex;
TTechnicianHook gHook;

// A missing or null column gives empty text; a number is dumped, so TEC_CODIGO may be stored as 15
// or "15".
std::string text(const Json& row, const char* column) {
  auto it = row.find(column);
  if (it == row.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

Json loadTechnicians() {
  const std::string path = TechniciansFile();
  std::ifstream in(path, std::ios::binary);
  if (!in) throw TechniciansFileUnreadable("Arquivo de técnicos não encontrado: " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  Json rows = parseJsonLimited(ss.str());
  // A discarded parse result is no array either, so it ends in this same error.
  if (!rows.is_array()) throw TechniciansFileUnreadable("Arquivo de técnicos ilegível: " + path);
  return rows;
}

}  // namespace

std::string TechniciansFile() {
  return joinPath(programsFolder(), "Tolvera\\ServidorApl\\source\\wqsCIDWQ.dat");
}

void SetTechnicianHook(TTechnicianHook hook) {
  std::lock_guard lock(gHookMutex);
  gHook = std::move(hook);
}

bool isUserTolvera(const std::string& AUserName, const std::string& APassword) {
  const Json rows = loadTechnicians();
  std::string login = AUserName;
  if (login.empty() || login.front() != '#') login.insert(login.begin(), '#');
  const std::string wanted = upperAscii(login);
  // Points into rows, which must outlive it.
  const Json* found = nullptr;
  for (const auto& row : rows)
    if (row.is_object() && text(row, "TEC_LGN") == wanted) {
      found = &row;
      break;
    }
  if (!found) return false;
  // The password is compared before anything is provisioned.
  std::string password = text(*found, "TEC_PSSWDMD5");
  // An empty stored password admits nobody, not even with an empty APassword.
  if (password.empty() || password != APassword) return false;

  TConnectionParams p = TLibFunctionsDatabase::LoadFileIni(std::string());
  try {
    p.UserId = std::stoi(text(*found, "TEC_CODIGO"));
  } catch (...) {
    // A code that is blank or not numeric does not stop the login.
    p.UserId = 0;
  }
  if (found->contains("TEC_CPF")) p.UserCpf = text(*found, "TEC_CPF");
  p.UserEmail = text(*found, "TEC_EMAIL");
  std::string dbUser = login;
  std::erase(dbUser, '#');
  // With SystemId 3, the login "#ana" gives "S3ana"; the typed letter case is kept.
  p.UserName = concat("S", std::to_string(ServerConfig().SystemId), dbUser);

  TTechnicianHook hook;
  {
    std::lock_guard lock(gHookMutex);
    // Copied so that the hook runs unlocked and may itself call SetTechnicianHook without
    // deadlock.
    hook = gHook;
  }
  if (hook) hook(login, password);
  p.Password = password;
  p.UserAtivo = true;
  p.UserTolvera = true;
  // Opening provisions the database user when it does not exist yet.
  IConnectionPtr conn = TDatabase::Create(p);
  conn->Open();
  return true;
}

}  // namespace ov::TLibSystemSecurity
