/*
 * Sends the requests to the central server and its SQL service, builds their addresses and
 * credentials, and reads their answers for TWqServer. An address that names no host raises
 * NotConfigured before anything is sent, and the start-up list can ask for the same condition
 * without an exception. UpdateFile joins the file calls: under a lock for the local name it
 * compares digest and date, has DownloadFile fetch the numbered parts in parallel into a ".new"
 * file, and renames that file over the local one when its digest equals the server's.
 */
#include "foundation/peers/central_server_http.h"
#include "platform/core/ascii.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "foundation/database/runtime_vars.h"
#include "foundation/logging/logs.h"
#include "foundation/peers/central_server.h"
#include "foundation/peers/outside_peers.h"
#include "foundation/peers/send_request.h"
#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "foundation/process/system.h"
#include "foundation/text/hashes.h"
#include "foundation/text/jose.h"
#include "platform/core/json.h"
#include "platform/core/json_limits.h"

namespace ov {
namespace fs = std::filesystem;

namespace WqCentral {
namespace {

// Parts fetched at once by one download.
constexpr int64_t kDownloadWorkers = 8;
// More parts than this is no answer a real file gives.
constexpr int64_t kMaxParts = 1'000'000;

// A run of decimal digits only.
std::optional<int> digits(std::string_view s, size_t at, size_t n) {
  // A run that would pass the end of the text gives nothing, as does any character that is not a
  // digit. The callers ask for at most 4 digits, so v cannot overflow.
  if (at + n > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

bool containsNoCase(std::string_view s, std::string_view word) {
  auto it = std::search(s.begin(), s.end(), word.begin(), word.end(), [](char a, char b) {
    // toupper is undefined for negative values, which a plain char above 0x7F can have; hence the
    // casts.
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
  });
  return it != s.end();
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so what was put in is not replaced again. `from`
  // must not be empty: it would match at every position and the loop would not end.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// The first element of {"result":[...]} (any letter case) when the answer
// is that JSON.
std::optional<std::string> jsonResult(std::string_view answer) {
  Json j = parseJsonLimited(answer);
  if (!j.is_object()) return std::nullopt;
  for (const auto& [key, value] : j.items()) {
    // A key of 6 characters that contains "result" is that word in some letter case. The first
    // such key decides: if it holds no array or an empty one, the answer is nothing.
    if (key.size() != 6 || !containsNoCase(key, "result")) continue;
    if (!value.is_array() || value.empty()) return std::nullopt;
    const Json& first = value[0];
    // An element that is not a string is given as its JSON text, so [42] gives "42".
    return first.is_string() ? first.get<std::string>() : first.dump();
  }
  return std::nullopt;
}

void log(const Tlogs& items, bool show) { TLibFunctions::PrintLogs(items, show); }

// Local date-time of a file's last write; 0 when it cannot be read.
DateTime lastWrite(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return DateTime();
  struct tm t {};
  if (!::localtime_r(&st.st_mtim.tv_sec, &t)) return DateTime();
  try {
    // tm_sec may be 60 in a leap second, so it is held at 59.
    return encodeDateTime(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, std::min(t.tm_sec, 59),
                          static_cast<int>(st.st_mtim.tv_nsec / 1'000'000));
  } catch (const std::exception&) {
    return DateTime();
  }
}

// Last-access and last-write times of a file from a local date-time (the
// creation time is not kept by the file systems here).
bool setFileDates(const std::string& path, DateTime date) {
  const DateParts p = decodeDateTime(date);
  struct tm t {};
  t.tm_year = p.year - 1900;
  t.tm_mon = p.month - 1;
  t.tm_mday = p.day;
  t.tm_hour = p.hour;
  t.tm_min = p.minute;
  t.tm_sec = p.second;
  // -1 lets mktime find out whether summer time applied on that date; a fixed 0 would shift summer
  // dates by an hour.
  t.tm_isdst = -1;
  const time_t when = ::mktime(&t);
  if (when == static_cast<time_t>(-1)) return false;
  struct timespec times[2];
  // utimensat takes the access time first and the modification time second; both get the same
  // moment.
  times[0].tv_sec = times[1].tv_sec = when;
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(p.msec) * 1'000'000;
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// One update of a local file at a time: two downloads into the same ".new"
// would mix their bytes.
std::mutex gTargetsMutex;
std::map<std::string, std::weak_ptr<std::mutex>> gTargets;

// The map holds weak pointers, so a mutex lives as long as some caller keeps the returned pointer,
// and entries no one holds are removed at the next call. Callers must keep the pointer until they
// have released the lock.
std::shared_ptr<std::mutex> targetLock(const std::string& target) {
  std::lock_guard lock(gTargetsMutex);
  for (auto it = gTargets.begin(); it != gTargets.end();)
    it = it->second.expired() ? gTargets.erase(it) : std::next(it);
  auto& slot = gTargets[target];
  auto m = slot.lock();
  if (!m) {
    m = std::make_shared<std::mutex>();
    slot = m;
  }
  return m;
}

}  // namespace

std::string encodePayload(std::string_view AText) {
  std::string s = jose::base64Encode(AText);
  // Base64 text may contain "/", which would split the URL path. "ab/c" becomes "ab!wq!c"; "!" is
  // not a Base64 character, so decodePayload can undo this exactly.
  replaceAll(s, "/", "!wq!");
  return s;
}

std::string decodePayload(std::string_view APayload) {
  std::string s(APayload);
  replaceAll(s, "!wq!", "/");
  return jose::base64Decode(s);
}

namespace {
constexpr const char* kCentralWhere = "path.ini [SISTEMA] IP/PORTA";
constexpr const char* kSqlServiceWhere = "WQSCliente.ini WQ_IP/WQ_PortHttp";

std::string httpAddress(const std::string& host, const std::string& port) {
  std::string url = "http://";
  url += host;
  url += ':';
  url += port;
  return url;
}
}  // namespace

std::string centralBaseUrl() {
  std::string url = httpAddress(TVars::IPWqServer(), std::to_string(TVars::PortWqServer()));
  if (!OutsidePeer::namesHost(url))
    throw OutsidePeer::NotConfigured(std::string("Servidor central não configurado (") + kCentralWhere + ")");
  return url;
}

// This tests the same address that centralBaseUrl builds, so the start-up line and the exception
// agree; a change to one needs the same change in the other.
std::optional<std::string> centralServerMissing() {
  if (OutsidePeer::namesHost(httpAddress(TVars::IPWqServer(), std::to_string(TVars::PortWqServer()))))
    return std::nullopt;
  return std::string(kCentralWhere);
}

std::string sqlServiceBaseUrl(const std::string& AHost, const std::string& APort) {
  std::string url = httpAddress(AHost, APort);
  if (!OutsidePeer::namesHost(url))
    throw OutsidePeer::NotConfigured(std::string("Serviço SQL do servidor central não configurado (") +
                                     kSqlServiceWhere + ")");
  return url;
}

std::optional<std::string> sqlServiceMissing() {
  // ReadValue does not load the file, so before TWqServer::IniServidor has run both values are
  // empty and the service is reported as missing.
  std::string host = TWqServer::ReadValue("WQ_IP");
  host = host.substr(0, host.find(';'));
  if (OutsidePeer::namesHost(httpAddress(host, TWqServer::ReadValue("WQ_PortHttp")))) return std::nullopt;
  return std::string(kSqlServiceWhere);
}

std::string requestClienteServer(const std::string& APath) {
  const auto& cfg = ServerConfig();
  TRecSendRequest r;
  r.BaseURL = centralBaseUrl();
  r.EndPoint = "/datasnap/rest/TWqClienteServer/" + APath;
  r.BasicAutorization = true;
  r.BasicAutorizationUser = std::string(cfg.ProductId);
  // The current time goes into the hash, so the password is made anew for each request.
  r.BasicAutorizationPassWord = TLibFunctions::HashSenha(std::string(cfg.ProductId), nowLocal());
  return TLibFunctions::sendRequest(r, true).Content;
}

std::optional<std::string> consultaEntidades(const std::string& AHost, const std::string& APort,
                                             const std::string& ASql) {
  const std::string sql64 = TLibFunctions::EncodeBase64(ASql);
  // The user is the local wall-clock time taken as UTC, in Unix seconds.
  const DateTime now = nowLocal();
  const std::string user = std::to_string(toUnixSeconds(now));
  TRecSendRequest r;
  // This stands outside the try block below, which rethrows as a plain runtime_error:
  // NotConfigured must keep its type for computeGroup to recognise it.
  r.BaseURL = sqlServiceBaseUrl(AHost, APort);
  r.EndPoint = "/datasnap/rest/TWqServer/ConsultaSql/json/" + sql64;
  r.BasicAutorization = true;
  r.BasicAutorizationUser = user;
  // User and password come from the same reading of the clock; two readings could fall into
  // different seconds and disagree.
  r.BasicAutorizationPassWord = TLibFunctions::HashSenha(user, now);
  TRecResponse res;
  try {
    res = TLibFunctions::sendRequest(r);
  } catch (const std::exception& e) {
    // The failure names the address, and the address carries the SQL.
    std::string message = e.what();
    replaceAll(message, sql64, "...");
    throw std::runtime_error(message);
  }
  // Another status gives nothing and does not raise, so the entity group keeps the codes it had.
  if (res.StatusCode != 200 && res.StatusCode != 201) return std::nullopt;
  Json answer = parseJsonLimited(res.Content);
  if (!answer.is_object()) return std::nullopt;
  auto found = answer.find("result");
  if (found == answer.end()) throw std::runtime_error("Resposta inesperada do serviço SQL do servidor central");
  const Json& result = *found;
  // The expected shape is {"result":[[{"ENT_CODIGOS":"1,2"}]]}, which answers "1,2". Another shape
  // raises, while a row whose ENT_CODIGOS is absent or null gives nothing.
  if (!result.is_array() || result.empty() || !result[0].is_array() || result[0].empty() ||
      !result[0][0].is_object())
    throw std::runtime_error("Resposta inesperada do serviço SQL do servidor central");
  const Json& row = result[0][0];
  auto codes = row.find("ENT_CODIGOS");
  if (codes == row.end() || !codes->is_string()) return std::nullopt;
  return codes->get<std::string>();
}

std::string resultText(std::string_view AAnswer) {
  if (auto r = jsonResult(AAnswer)) return trimAscii(*r);
  // Text that did not parse is cut by position: {"result":[" takes 12 characters and "]} takes 3.
  // The size test keeps the subtraction below from wrapping.
  if (AAnswer.size() <= 15) return {};
  return trimAscii(AAnswer.substr(12, AAnswer.size() - 15));
}

std::optional<FileProperties> parseProperties(std::string_view AAnswer) {
  std::string text;
  if (auto r = jsonResult(AAnswer)) {
    text = *r;
  } else {
    text = std::string(AAnswer);
    std::erase(text, '"');
  }
  // There are three outcomes: a text under 14 characters gives nothing, which UpdateFile reports
  // as a file not found; a longer one that cannot be read gives default properties; a readable one
  // gives the date and the number of parts.
  if (text.size() < 14) return std::nullopt;
  FileProperties p;
  auto y = digits(text, 0, 4), mo = digits(text, 4, 2), d = digits(text, 6, 2);
  auto h = digits(text, 8, 2), mi = digits(text, 10, 2), s = digits(text, 12, 2);
  // "20240315101500|12" gives 2024-03-15 10:15:00 and 12 parts. The character at position 14 is
  // skipped whatever it is.
  auto parts = text.size() > 15 ? parseInteger(std::string_view(text).substr(15)) : std::nullopt;
  if (!y || !mo || !d || !h || !mi || !s || !parts) return p;
  try {
    p.date = encodeDateTime(*y, *mo, *d, *h, *mi, *s);
    p.parts = *parts;
  } catch (const std::exception&) {
    p = FileProperties{};
  }
  return p;
}

std::string wrapPart(std::string AAnswer) {
  // Answers are brought to the frame that decodeParts cuts off by position, 12 characters before
  // the data and 3 after: a bare 0A1B becomes {"result":["0A1B"]}. Text that mentions "result" but
  // yields no element is passed on unchanged.
  if (auto r = jsonResult(AAnswer)) return "{\"result\":[\"" + *r + "\"]}";
  if (!containsNoCase(AAnswer, "RESULT")) return "{\"result\":[\"" + AAnswer + "\"]}";
  return AAnswer;
}

std::string decodeParts(const std::vector<std::string>& AParts) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  char last = 0;
  for (const auto& part : AParts) {
    // A part that could not be fetched is empty and adds no bytes.
    if (part.size() <= 15) continue;
    const std::string_view hex = std::string_view(part).substr(12, part.size() - 15);
    bytes.reserve(bytes.size() + hex.size() / 2);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
      // A pair that is not hexadecimal repeats the byte before it, or zero at the very start, so
      // later bytes keep their positions: "4F4g" gives 4F twice. `last` carries over from one part
      // to the next.
      if (hi >= 0 && lo >= 0) last = static_cast<char>(hi * 16 + lo);
      bytes.push_back(last);
    }
  }
  return bytes;
}

bool DownloadFile(const std::string& AServerName, const std::string& ATarget, int64_t AParts, bool AShow) {
  if (AShow)
    log({"Efetuando Download...", fs::path(ATarget).filename().string()}, ServerConfig().ShowLogs.load());
  // The number comes from the server's answer and sizes the vector below, so it is checked first.
  if (AParts > kMaxParts) throw std::runtime_error("Número de partes inválido: " + std::to_string(AParts));
  const std::string payload = encodePayload(AServerName);
  // Zero or a negative number of parts starts no thread and writes an empty file.
  const size_t count = AParts > 0 ? static_cast<size_t>(AParts) : 0;
  std::vector<std::string> parts(count);
  std::atomic<size_t> next{0};
  auto fetch = [&] {
    // The atomic counter gives each index to one thread, and each thread writes to its own
    // elements, so the vector needs no lock. The server counts parts from 1. It is read only after
    // the joins.
    for (size_t i = next++; i < count; i = next++) {
      // An exception that left a thread's function would end the whole process, so each one is
      // caught here.
      try {
        parts[i] = wrapPart(requestClienteServer("GetFile/" + std::to_string(i + 1) + "/" + payload));
      } catch (...) {
        // The part stays empty; the digest check refuses the file.
      }
    }
  };
  std::vector<std::thread> workers;
  const size_t n = std::min<size_t>(count, kDownloadWorkers);
  for (size_t w = 0; w < n; ++w) workers.emplace_back(fetch);
  for (auto& t : workers) t.join();

  const std::string bytes = decodeParts(parts);
  // Truncating removes what an earlier attempt may have left under this name.
  std::ofstream out(ATarget, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("Cannot create file \"" + ATarget + "\"");
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("Cannot write file \"" + ATarget + "\"");
  // True says that the file was written, not that its parts are complete; the caller compares the
  // digest.
  return true;
}

std::string volumeSerial(const std::string& AMachineIdFile) {
  std::ifstream in(AMachineIdFile);
  std::string id;
  // The first 8 characters are used and must be hexadecimal: "0a1b2c3d4e5f" gives "0A1B2C3D". A
  // missing file, a shorter word or another character gives an empty text.
  if (!(in >> id) || id.size() < 8) return {};
  id.resize(8);
  for (char& c : id) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return id;
}

bool checkStatus() {
  try {
    // Setting "CentralServerStatusWord": the word the central server's status
    // method takes as both user and password; empty, nothing is asked.
    const std::string word = Settings::get("CentralServerStatusWord", "");
    if (word.empty()) return false;
    TRecSendRequest r;
    r.BaseURL = centralBaseUrl();
    r.EndPoint = "/datasnap/rest/TWqClienteServer/checkStatus";
    r.TerminarComBarra = false;
    r.ContentType = "application/json";
    r.TimeOut = 1000;
    r.BasicAutorization = true;
    r.BasicAutorizationUser = word;
    r.BasicAutorizationPassWord = word;
    const TRecResponse res = TLibFunctions::sendRequest(r);
    if (res.StatusCode < 200 || res.StatusCode > 299) return false;
    const Json j = parseJsonLimited(res.Content);
    if (!j.is_object()) return false;
    auto status = j.find("status");
    // The type is tested before the value is taken: the string "true" counts as false.
    return status != j.end() && status->is_boolean() && status->get<bool>();
  } catch (const std::exception&) {
    return false;
  }
}

bool checkMaquina() {
  // Setting "DevelopmentMarkerFile": the file that marks a machine as a
  // possible development machine of the maker (the system folder's
  // "WQ.INI").
  const std::string marker = Settings::get("DevelopmentMarkerFile", "/etc/WQ.INI");
  std::error_code ec;
  // Without the marker file no request is made. The error_code form of exists turns a failed
  // look-up into false where the other form would throw.
  if (marker.empty() || !fs::exists(marker, ec)) return false;
  log({"******* ACHOU INI *******"}, true);
  try {
    // Setting "DevelopmentCheckAddress": base address of the development
    // network's machine check; empty by default, so no machine passes.
    const std::string address = Settings::get("DevelopmentCheckAddress", "");
    if (trimAscii(address).empty()) throw std::runtime_error("DevelopmentCheckAddress não configurado");
    TRecSendRequest r;
    r.TipoRequisicao = TTipoRequisicao::trPost;
    r.BaseURL = trimAscii(address);
    r.EndPoint = "checkMaquina";
    r.TerminarComBarra = false;
    r.ContentType = "application/json";
    r.Accept = "*/*";
    r.TimeOut = 30000;
    // One blank after the comma, as the service has always received it.
    r.Body = "{\"hostname\":" + Json(trimAscii(TLibFunctions::GetComputerName())).dump() +
             ", \"volume\":" + Json(volumeSerial()).dump() + "}";
    const TRecResponse res = TLibFunctions::sendRequest(r);
    log({"******* MAQUINA TOLVERA *******"}, true);
    return res.StatusCode == 200;
  } catch (const std::exception& e) {
    log({"IsMaquinaTolvera ---->>>>", std::string(e.what())}, true);
    return false;
  }
}

}  // namespace WqCentral

bool TWqServer::IsMaquinaTolvera() {
  static std::once_flag once;
  static bool answer = false;
  // Callers that arrive during the first check wait for its answer, and its later readers make no
  // request.
  std::call_once(once, [] { answer = WqCentral::checkMaquina(); });
  return answer;
}

bool TWqServer::UpdateFile(const std::string& AArquivoServidor, const std::string& AArquivoCliente,
                           bool AVerifyDateFile, TTypeFile /*ATypeFile*/, bool Aprintlog) {
  using namespace WqCentral;
  const bool show = ServerConfig().ShowLogs.load();
  try {
    // The name gets exactly one leading "\": both "docs\a.txt" and "\docs\a.txt" become
    // "\docs\a.txt". An empty name becomes "\" alone and is refused below, like any name that ends
    // in "\".
    std::string server = "\\" + AArquivoServidor;
    replaceAll(server, "\\\\", "\\");
    if (server.back() == '\\') return false;
    std::string local = AArquivoCliente;
    std::replace(local.begin(), local.end(), '\\', '/');
    const std::string fresh = local + ".new";
    // The lock goes by the name with "/" separators, so "a\b" and "a/b" share it. `guard` is
    // declared before `lock` and so outlives it; the mutex must not be freed while it is locked.
    auto guard = targetLock(local);
    std::lock_guard lock(*guard);

    const std::string payload = encodePayload(server);
    std::error_code ec;
    bool needed = !fs::is_regular_file(local, ec);
    // When the local file exists and AVerifyDateFile is false, the server is not asked at all.
    if (!needed && AVerifyDateFile)
      needed = resultText(requestClienteServer("Md5Arquivo/" + payload)) != TLibFunctions::GetMd5File(local);
    if (!needed) return false;

    const std::string digest = resultText(requestClienteServer("Md5Arquivo/" + payload));
    const auto props = parseProperties(requestClienteServer("PropertsFile/" + payload));
    if (!props) {
      if (Aprintlog) log({"Atenção.", AArquivoServidor, "Arquivo não encontrado no servidor!"}, show);
      return false;
    }
    // The server's copy must be strictly newer: a different digest alone does not replace a local
    // file of the same or a later date. A missing local file has date 0.
    if (!(props->date > lastWrite(local))) return false;

    const fs::path folder = fs::path(local).parent_path();
    if (!folder.empty()) fs::create_directories(folder);
    DownloadFile(server, fresh, props->parts, Aprintlog);

    // A lost part or a misread pair shows up here as a different digest. The ".new" file then
    // stays where it is, and the next download overwrites it.
    const bool matched = TLibFunctions::GetMd5File(fresh) == digest;
    if (matched && fs::is_regular_file(fresh, ec)) {
      // The date is set before the rename, so the file appears under its own name with the
      // server's date, which the next update compares.
      if (setFileDates(fresh, props->date)) {
        // One rename: readers see the old file or the new one, never a mix.
        fs::rename(fresh, local, ec);
        if (ec && Aprintlog)
          log({"Erro ao atualizar o Arquivo! ", "O Arquivo pode estar sendo utilizado em outro processo."}, true);
      } else if (Aprintlog) {
        log({"Erro.", "Erro ao atualizar o Arquivo!"}, true);
      }
    }
    // This tells whether the download matched; a rename that failed is only logged.
    return matched;
  } catch (const std::exception& e) {
    if (Aprintlog) log({"Failed to initialize connection to the wqCliente server", std::string(e.what())}, true);
    return false;
  }
}

}  // namespace ov
