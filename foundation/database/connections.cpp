/*
 * Works out who is calling, builds TConnectionParams from that identity and ServerConfig(), and
 * answers an opened connection. The newConnection overloads get their settings from LoadFileIni or
 * LoadFileIniVerified, which obtain a TTokenUser and pass it to paramsFor. UserAtivo and
 * UserTolvera must be adjusted before openConnection, which creates the connection from the
 * finished parameters. The token verifier is shared between threads under gVerifierMutex and has
 * to be installed before a token that comes without a verified subject can be accepted.
 */
#include "foundation/database/connections.h"
#include "platform/core/ascii.h"

#include <openssl/sha.h>

#include <cctype>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "foundation/database/database_user.h"
#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "foundation/process/system_security.h"
#include "foundation/text/text_helpers.h"
#include "platform/core/ini_file.h"
#include "platform/os/program_folder.h"
#include "platform/web/request.h"

namespace ov::TLibFunctionsDatabase {
namespace {

std::mutex gVerifierMutex;
// Empty until SetTokenVerifier is called; GetUserInfo then refuses every bearer token.
TTokenVerifier gVerifier;

// A decimal integer with nothing else around it but blanks.
std::optional<int64_t> parseInteger(std::string_view text) {
  std::string t = trimAscii(text);
  if (t.empty()) return std::nullopt;
  try {
    size_t pos = 0;
    long long v = std::stoll(t, &pos, 10);
    // stoll stops at the first character it cannot use: "3050x" ends at pos 4 of 5 and is refused.
    // A number too large for long long throws and ends as nullopt too.
    if (pos != t.size()) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

// Whether an Authorization value carries a bearer token. Any letter case
// counts: a token must never be mistaken for "no token" (which would mean
// the administrator).

TTokenUser systemUser() {
  TTokenUser u;
  u.User = "SYSDBA";
  // The id stays 0. The version picks the password: the default one up to Firebird 2, the
  // administrator's from 3 on.
  u.PassWord = GetPassWordDatabase(ServerConfig().SystemId, ServerConfig().FirebirdVersion.load() > 2);
  return u;
}

TConnectionParams paramsFor(const TTokenUser& user, bool fromToken) {
  TConnectionParams p;
  p.usePool = ServerConfig().UsePool.load();
  p.DriverConnection = dcFireDAC;
  p.ManagerDataBase = mdbFirbird;
  const std::string location = ServerConfig().DatabaseLocation;
  // A location that names no host opens the database file itself.
  p.Protocol = location.find(':') == std::string::npos ? pcLocal : pcTcpIp;
  p.Database = ExtractCommandLineDatabase(location, cloPath);
  p.Host = ExtractCommandLineDatabase(location, cloHost);
  const std::string port = ExtractCommandLineDatabase(location, cloPort);
  auto portNumber = parseInteger(port);
  // A location without a port yields "3050" and passes; "db1/abc:/data/a.fdb" or an empty port as
  // in "db1/:/data/a.fdb" raises here, before any connection is tried.
  if (!portNumber) throw std::invalid_argument("'" + port + "' is not a valid integer value");
  p.Port = static_cast<int32_t>(*portNumber);
  p.UserId = user.id;
  p.UserName = TLibFunctions::RemoveCaracterNome(user.User);
  p.Password = user.PassWord;
  // Matters to direct callers of LoadFileIni and LoadFileIniVerified; the newConnection overloads
  // set this flag again themselves.
  p.UserAtivo = !fromToken;
  const std::string folder = programFolder();
  switch (ServerConfig().FirebirdVersion.load()) {
    case 2:
      p.PathVendorLib = folder + "fbclient2.dll";
      // Replaces the token's name and password set above, while UserId keeps the token's id.
      p.UserName = "SYSDBA";
      p.Password = GetPassWordDatabase(ServerConfig().SystemId, false);
      break;
    case 3:
    case 5:
      p.PathVendorLib = folder + (ServerConfig().FirebirdVersion.load() == 3 ? "fbclient3.dll" : "fbclient5.dll");
      p.charSet = "ISO8859_1";
      // The administrator logs in without this role; the comparison is case-sensitive.
      if (p.UserName != "SYSDBA") p.Role = "SUBADMIN";
      break;
    default: break;
  }
  return p;
}

IConnectionPtr openConnection(const TConnectionParams& p) {
  IConnectionPtr conn = TDatabase::Create(p);
  // The first open's failure was kept by the connection; it surfaces here.
  conn->Open();
  return conn;
}

// "sistema" compared with the system id; a value that is not a number
// leaves the flag as it was.
void applySistema(TConnectionParams& p, const std::string& sistema, bool keepOnError) {
  std::string t = trimAscii(sistema);
  if (t.empty()) {
    p.UserAtivo = ServerConfig().SystemId == 0;
    return;
  }
  // With SystemId 3, "3" gives true and "4" false. "abc" keeps the flag when keepOnError is set;
  // otherwise it counts as a blank value, which is true only for system id 0.
  auto v = parseInteger(t);
  if (v)
    p.UserAtivo = *v == ServerConfig().SystemId;
  else if (!keepOnError)
    p.UserAtivo = ServerConfig().SystemId == 0;
}

std::string sha1Hex(const std::string& text) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string hex;
  // Two digits and the terminating null. "%02x" keeps the leading zero (byte 10 gives "0a"), so
  // the 20 bytes always make 40 digits.
  char buf[3];
  for (unsigned char b : digest) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    hex += buf;
  }
  return hex;
}

}  // namespace

void SetTokenVerifier(TTokenVerifier verifier) {
  std::lock_guard lock(gVerifierMutex);
  // A GetUserInfo call already under way finishes with the verifier it copied.
  gVerifier = std::move(verifier);
}

TTokenUser UserFromSubject(const Json& ASubject, bool AdecriptUser) {
  if (!ASubject.is_object()) throw std::runtime_error(kInvalidToken);
  TTokenUser u;
  // 7 and "7" both give id 7; a text that is no integer gives 0, null gives -987654321, and a
  // missing index or another JSON type leaves 0.
  auto index = ASubject.find("index");
  if (index != ASubject.end()) {
    if (index->is_null())
      u.id = -987654321;
    else if (index->is_number_integer())
      u.id = index->get<int32_t>();
    else if (index->is_string())
      u.id = static_cast<int32_t>(parseInteger(index->get<std::string>()).value_or(0));
  }
  // A missing key or a value that is not a string reads as empty text instead of raising a JSON
  // error.
  auto text = [&](const char* key) {
    auto it = ASubject.find(key);
    return it != ASubject.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  u.User = text("user");
  u.PassWord = text("key");
  if (AdecriptUser) u.User = TLibSystemSecurity::DecodeBase31(u.User);
  u.PassWord = TLibSystemSecurity::DecodeBase31(u.PassWord);
  return u;
}

TTokenUser GetUserInfo(const std::string& AToken, bool AdecriptUser) {
  if (AToken.empty() || !hasBearer(AToken)) return systemUser();
  TTokenVerifier verifier;
  {
    // Copied under the lock and called outside it, so a slow check does not hold up other
    // requests.
    std::lock_guard lock(gVerifierMutex);
    verifier = gVerifier;
  }
  std::optional<Json> subject = verifier ? verifier(AToken) : std::nullopt;
  if (!subject) throw std::runtime_error(kInvalidToken);
  return UserFromSubject(*subject, AdecriptUser);
}

TConnectionParams LoadFileIni(const std::string& AToken) {
  TTokenUser user = GetUserInfo(AToken, true);
  // A token naming a user the login never issues was forged.
  if (hasBearer(AToken) && !IsIssuedDatabaseUser(user.User)) throw std::runtime_error(kInvalidToken);
  TConnectionParams p = paramsFor(user, !AToken.empty());
  return p;
}

TConnectionParams LoadFileIniVerified(const Json& AVerifiedSubject) {
  TTokenUser user = UserFromSubject(AVerifiedSubject, true);
  // The subject always comes from a token here, so the name is checked without first looking for a
  // bearer.
  if (!IsIssuedDatabaseUser(user.User)) throw std::runtime_error(kInvalidToken);
  return paramsFor(user, true);
}

IConnectionPtr newConnection() {
  TConnectionParams p = LoadFileIni(std::string());
  p.UserAtivo = true;
  p.UserTolvera = false;
  return openConnection(p);
}

IConnectionPtr newConnection(web::Request& Req) {
  TConnectionParams p;
  // The subject left by the token check spares a second verification; without it the header goes
  // through the verifier.
  if (const Json* subject = Req.storage().get<Json>(kVerifiedTokenSubject))
    p = LoadFileIniVerified(*subject);
  else
    p = LoadFileIni(Req.header("AUTHORIZATION"));
  // Set first because applySistema leaves the flag alone when "sistema" is not a number.
  p.UserAtivo = true;
  applySistema(p, Req.header("sistema"), true);
  p.UserTolvera = false;
  return openConnection(p);
}

IConnectionPtr newConnection(TRequestContent& Req) {
  auto header = [&](std::initializer_list<const char*> names) -> std::optional<std::string> {
    // The first spelling present wins, even when its value is empty.
    for (const char* n : names) {
      auto it = Req.Fheader.find(n);
      if (it != Req.Fheader.end()) return it->second;
    }
    return std::nullopt;
  };
  // The placeholder holds no bearer token, so a copy without the header connects as the system
  // user.
  std::string token = header({"AUTHORIZATION", "authorization", "Authorization"}).value_or("token not found");
  TConnectionParams p = LoadFileIni(token);
  applySistema(p, header({"SISTEMA", "sistema", "Sistema"}).value_or(""), false);
  p.UserTolvera = false;
  return openConnection(p);
}

IConnectionPtr newConnection(const RequestRef& Req) {
  // The live request takes precedence over the copy.
  if (Req.live()) return newConnection(*Req.live());
  if (Req.copy()) return newConnection(*Req.copy());
  return newConnection();
}

std::string GetPassWordDatabase(int32_t AIdSistema, bool AFirebird3) {
  try {
    if (!AFirebird3) {
      // Setting "DbDefaultPassword": SYSDBA's password on Firebird 2 and the
      // login of its security service.
      return Settings::get("DbDefaultPassword", "dbpw7Kq2z");
    }
    // Setting "DbAdminPassword": SYSDBA's password on Firebird 3 and later,
    // given outright; when empty it is derived from the secret.
    std::string given = Settings::get("DbAdminPassword", "");
    if (!given.empty()) return given;
    const char* module = "";
    switch (AIdSistema) {
      case 1:
      case 2: module = "SICONT"; break;
      case 3: module = "SICOMP"; break;
      case 4: module = "VORLA"; break;
      case 8: module = "SIFOLHA"; break;
      case 19: module = "SIFROTA"; break;
      case 33: module = "SIPATRI"; break;
      case 53: module = "SIPROT"; break;
      // Other system ids leave the module empty, so their password derives from the secret alone.
      default: break;
    }
    // Setting "DbAdminSecret": the 28-character prefix the installations'
    // SYSDBA passwords were derived from.
    std::string secret = Settings::get("DbAdminSecret", "OmbrialVorlaDeploymentSecret");
    // Trimmed after joining: a stray blank at either end would change the whole digest.
    return sha1Hex(trimAscii(secret + module));
  } catch (...) {
    return {};
  }
}

std::string ExtractCommandLineDatabase(const std::string& ACommandLine,
                                       TCommandLineOptionsType ACommandLineOptionsType) {
  std::string host = "127.0.0.1", port = "3050", path = ACommandLine;
  size_t colons = 0;
  for (char c : ACommandLine)
    if (c == ':') ++colons;
  if (colons > 0) {
    // With one or two colons the first one ends the host: "db1/3051:/data/a.fdb" gives db1, 3051
    // and /data/a.fdb, and "db1:C:\a.fdb" keeps the drive letter in the path.
    size_t sep = ACommandLine.find(':');
    if (colons >= 3) {
      size_t last = ACommandLine.rfind(':');
      // From three colons on, the last is taken as the drive's and the one before it as the
      // separator: "::1:C:\a.fdb" gives host "::1" and path "C:\a.fdb".
      sep = ACommandLine.rfind(':', last - 1);
    }
    host = ACommandLine.substr(0, sep);
    // Searched in the host part only, so slashes in the path are never taken for a port.
    size_t slash = host.find('/');
    if (slash != std::string::npos) {
      port = host.substr(slash + 1);
      host = host.substr(0, slash);
    }
    path = ACommandLine.substr(sep + 1);
    // A doubled separator is tolerated: "db1::/data/a.fdb" still gives "/data/a.fdb".
    if (!path.empty() && path[0] == ':') path.erase(0, 1);
  }
  switch (ACommandLineOptionsType) {
    case cloHost: return host;
    case cloPort: return port;
    case cloPath: return path;
  }
  return {};
}

std::vector<std::string> LoadMethodStartUp() {
  IniFile ini(programFolder() + "Server.conf");
  std::vector<std::string> r;
  // A count that is no integer is read as 0, and a negative one also gives an empty list.
  long long count = parseInteger(ini.readString("METHODS", "Count", "0")).value_or(0);
  for (long long i = 1; i <= count; ++i) r.push_back(ini.readString("METHODS", "mth" + std::to_string(i)));
  return r;
}

std::map<std::string, std::string> LoadPackageStartUp() {
  IniFile ini(programFolder() + "Server.conf");
  std::map<std::string, std::string> r;
  long long count = parseInteger(ini.readString("PACKAGES", "Count", "0")).value_or(0);
  for (long long i = 1; i <= count; ++i) {
    std::string v = ini.readString("PACKAGES", "pkg" + std::to_string(i));
    size_t bar = v.find('|');
    // "a|b|c" gives key "a" and value "b", dropping everything from the second bar; "a" alone
    // gives an empty value.
    std::string key = v.substr(0, bar);
    std::string value = bar == std::string::npos ? std::string() : v.substr(bar + 1);
    size_t bar2 = value.find('|');
    if (bar2 != std::string::npos) value.erase(bar2);
    // emplace would silently keep the first entry of a repeated key, hence the check. Two entries
    // with an empty key collide as well.
    if (!r.emplace(key, value).second) throw std::runtime_error("Duplicates not allowed");
  }
  return r;
}

}  // namespace ov::TLibFunctionsDatabase
