/*
 * Reports the server's state, records the time of a pending update and tells clients whether a
 * newer installer is on disk. Text from a request goes through small parsers that give nothing on
 * bad input, and the handlers decide what that means. checkVersion builds a path from the accepted
 * id and name, starts a background fetch and compares versions with the file already there. A
 * mutex-guarded set of local paths, shared by requests and fetch jobs, keeps one installer from
 * being fetched twice at once.
 */
#include "server/horse_auth_status.h"

#include <strings.h>
#include <sys/utsname.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>

#include "foundation/database/runtime_vars.h"
#include "foundation/peers/central_server.h"
#include "foundation/process/server_config.h"
#include "foundation/process/system.h"
#include "foundation/process/version.h"
#include "platform/core/worker_pool.h"
#include "platform/os/program_folder.h"
#include "platform/web/middlewares.h"

namespace ov::THorseAuth {
namespace {

namespace fs = std::filesystem;

// The local message hub's service: the log is active while it runs.
constexpr const char* kHubService = "kanbris-socket";
constexpr int32_t kServiceRunning = 4;

// "Debian GNU/Linux 12 (bookworm) (Version 6.1.0-18-amd64, x86_64)".
std::string osDescription() {
  // Built on the first call and kept for the life of the process; concurrent first callers wait
  // for the one building it.
  static const std::string text = [] {
    std::string name;
    std::ifstream in("/etc/os-release");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
      // The value starts after the 12 characters of "PRETTY_NAME=".
      name = line.substr(12);
      if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'')) name = name.substr(1, name.size() - 2);
    }
    struct utsname u {};
    // Without kernel details the distribution name is returned alone, and it may be empty.
    if (::uname(&u) != 0) return name;
    if (name.empty()) name = u.sysname;
    return name + " (Version " + u.release + ", " + u.machine + ")";
  }();
  return text;
}

// Removes one occurrence in any letter case: "Suitex64" becomes "Suite".
std::string withoutFirstX64(std::string s) {
  for (size_t i = 0; i + 3 <= s.size(); ++i)
    if (strncasecmp(s.c_str() + i, "x64", 3) == 0) return s.erase(i, 3);
  return s;
}

// A body member read as text: strings as they are, other values as JSON.
std::optional<std::string> textMember(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  return it->is_string() ? it->get<std::string>() : it->dump();
}

const Json& requestBody(web::Request& req) {
  const Json& body = web::jsonBodyOf(req);
  if (!body.is_object()) throw std::runtime_error("Corpo da requisição não é um objeto JSON.");
  return body;
}

// Allows letters, digits, '_', '.' and '-', but no "..", so the name holds no path separator and
// no step to a parent folder. "Setup-1.2" passes; "a/b" and "a..b" do not.
bool plainName(const std::string& name) {
  if (name.empty() || name.find("..") != std::string::npos) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '_' && c != '.' && c != '-') return false;
  return true;
}

// One background fetch per installer at a time; a second request for the
// same file while it runs adds nothing.
std::mutex gFetchMutex;
std::set<std::string> gFetching;

void fetchInstaller(const std::string& serverFile, const std::string& localFile) {
  {
    std::lock_guard lock(gFetchMutex);
    // insert reports false when the path is already in the set, meaning a fetch of it is pending
    // or running.
    if (!gFetching.insert(localFile).second) return;
  }
  auto job = [serverFile, localFile] {
    TWqServer::UpdateFile(serverFile, localFile, true, tfNone, true);
    std::lock_guard lock(gFetchMutex);
    gFetching.erase(localFile);
  };
  // Two installers at a time; the answer never waits for them.
  if (!WorkerPools::get("checkVersion", 2)->post(TVars::AddThreadMonitor(std::move(job)), "checkVersion")) {
    // A job the pool refused never runs its own cleanup; left in the set, the entry would block
    // every later fetch of this file.
    std::lock_guard lock(gFetchMutex);
    gFetching.erase(localFile);
  }
}

}  // namespace

TStatusInfo StatusInfo() {
  const auto& cfg = ServerConfig();
  const std::string version = CachedExeVersion();
  const uint8_t ambiente = cfg.Ambiente.load();
  TStatusInfo info;
  info.Fmsg = "Server is alive!";
  info.FosVersion = osDescription();
  info.FserverVersion = cfg.ProductId + ": " + version;
  info.FVersionDetail.Fname = withoutFirstX64(cfg.ProductId);
  info.FVersionDetail.Fnumber = version;
  info.FVersionDetail.Fplataforma = "x64";
  info.Fambiente.FId = ambiente;
  // Codes other than 0 and 1 get an empty description.
  info.Fambiente.Fdescricao = ambiente == 0 ? "Producao" : ambiente == 1 ? "Homologacao" : "";
  // Two numbers the server never sets.
  info.FbaseVersion = "0-0";
  info.FlogAtivo = TLibFunctions::GetStatusWinService(kHubService, "") == kServiceRunning;
  info.FidJop = cfg.EntityCode.load();
  return info;
}

// Reads hours, minutes, seconds and milliseconds from left to right; fields left out stay 0, so
// "8:30" means 08:30:00.000. The last field is a plain count, not a decimal fraction: "1:02:03.5"
// means 5 ms.
std::optional<DateTime> ParseTimeOfDay(const std::string& AText) {
  int parts[4] = {0, 0, 0, 0};
  int count = 0, digits = 0;
  size_t i = 0;
  while (i < AText.size() && AText[i] == ' ') ++i;
  size_t end = AText.size();
  while (end > i && AText[end - 1] == ' ') --end;
  if (i == end) return std::nullopt;
  for (; i < end; ++i) {
    const char c = AText[i];
    if (c >= '0' && c <= '9') {
      // Three digits are enough for 999 ms and keep the value far from overflow; the real ranges
      // are checked at the end.
      if (++digits > 3) return std::nullopt;
      parts[count] = parts[count] * 10 + (c - '0');
    } else if ((c == ':' && count < 2) || (c == '.' && count == 2)) {
      if (digits == 0) return std::nullopt;
      // Cannot pass 3, the last index of parts: a colon is accepted only below 2 and the dot only
      // at 2.
      ++count;
      digits = 0;
    } else {
      return std::nullopt;
    }
  }
  // Refuses text that ends in a separator, such as "8:".
  if (digits == 0) return std::nullopt;
  if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59 || parts[3] > 999) return std::nullopt;
  return encodeTime(parts[0], parts[1], parts[2], parts[3]);
}

// Id "12" and name "Setup" give Files\S12\InstallSetup.exe under the program folder. An id of one
// to nine digits is accepted, and a refused id or name gives no path at all.
std::optional<std::string> InstallerPath(const std::string& AIdSistema, const std::string& AName) {
  if (AIdSistema.empty() || AIdSistema.size() > 9) return std::nullopt;
  for (unsigned char c : AIdSistema)
    if (!std::isdigit(c)) return std::nullopt;
  if (!plainName(AName)) return std::nullopt;
  return joinPath(programFolder(), "Files\\S" + AIdSistema + "\\Install" + AName + ".exe");
}

// Drops the dots and reads the rest as one number: "1.2.10" gives 1210. Empty text, foreign
// characters after the digits, or a number too large for long long give 0.
int64_t VersionNumber(const std::string& AVersion) {
  std::string digits;
  for (char c : AVersion)
    if (c != '.') digits += c;
  if (digits.empty()) return 0;
  try {
    size_t pos = 0;
    const long long v = std::stoll(digits, &pos, 10);
    return pos == digits.size() ? v : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

void checkStatus(web::Request& req, web::Response& res) {
  const TStatusInfo info = StatusInfo();
  res.sendJson(TReturnDefault::getReturn(RequestRef(req), true, &info), 200);
}

void notifyUpdate(web::Request& req, web::Response& res) {
  const Json& body = requestBody(req);
  const std::string updateTime = textMember(body, "updateTime").value_or("");
  // Text that is not a time leaves the pending time as it was; the received text is echoed in
  // either case.
  if (auto time = ParseTimeOfDay(updateTime)) ServerConfig().PendingUpdateTime = time->value;
  res.sendJson(TReturnDefault::getReturn(true, updateTime), 200);
}

void checkVersion(web::Request& req, web::Response& res) {
  const Json& body = requestBody(req);
  const auto name = textMember(body, "name");
  const auto version = textMember(body, "version");
  const auto idSistema = textMember(body, "idSistema");
  if (!name || !version || !idSistema) throw std::runtime_error("Informe name, version e idSistema.");

  // The id and the name become a path: only digits, and a plain file name.
  const auto local = InstallerPath(*idSistema, *name);
  if (!local) {
    res.sendJson(TReturnDefault::getReturn(false, "Parâmetros inválidos: idSistema ou name."), 400);
    return;
  }
  // Uses the raw id and name, so it has to stay after the InstallerPath check that vetted them.
  fetchInstaller("S" + *idSistema + "\\Install" + *name + ".exe", *local);

  // The answer reflects the installer on disk now, not the one being fetched.
  bool hasUpdate = false;
  // With the error code, a missing file or a file system error reads as false instead of throwing,
  // and the answer is then "no update".
  std::error_code ec;
  if (fs::is_regular_file(*local, ec))
    hasUpdate = VersionNumber(*version) < VersionNumber(GetPeFileVersion(*local));
  res.sendJson(Json{{"status", hasUpdate}, {"data", Json{{"hasUpdate", hasUpdate}}}}, 200);
}

void RegistryStatusRoutes(web::App& app) {
  app.get("/checkStatus", checkStatus);
  app.post("/notifyUpdate", notifyUpdate);
  // Neither touches the database: answered whatever it does.
  app.answersAtOnce("GET", "/checkStatus");
  app.answersAtOnce("POST", "/notifyUpdate");
  app.post(web::joinRoute("api/v1/ombrial", "/checkVersion"), checkVersion);
}

}  // namespace ov::THorseAuth
