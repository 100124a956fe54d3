#include "foundation/logging/logs.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "foundation/logging/console_echo.h"
#include "foundation/logging/redact.h"
#include "foundation/process/peer_address.h"
#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "foundation/process/system.h"
#include "platform/core/datetime.h"
#include "platform/core/guid.h"
#include "platform/core/json_limits.h"
#include "platform/core/worker_pool.h"
#include "platform/net/http_client.h"
#include "platform/os/program_folder.h"

namespace ov {
namespace {

constexpr int32_t kMaxPendingPosts = 200;
constexpr size_t kTrimAbove = 1200;
constexpr size_t kTrimTo = 1000;
constexpr const char* kReplacePrefix = "---->";
// What one line carries of its texts: a statement or a body of megabytes
// keeps its first 8 KB and says how much went (never half a character).
constexpr size_t kLogTextLimit = kShownTextLimit;

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string cutLogText(std::string_view text) {
  if (text.size() <= kLogTextLimit) return std::string(text);
  size_t cut = kLogTextLimit;
  while (cut > 0 && continuationByte(text[cut])) --cut;
  std::string out(text.substr(0, cut));
  out += " ... (+";
  out += std::to_string(text.size() - cut);
  out += " bytes)";
  return out;
}

// Process-wide logging state. Never destroyed: pool workers may still log
// while static objects are torn down at exit.
struct LogState {
  std::atomic<int32_t> counter{0};
  std::atomic<int32_t> pending{0};
  std::mutex lastMutex;
  std::string lastLog;
  std::mutex viewMutex;
  std::shared_ptr<LogView> view;
  std::shared_ptr<MainThreadDispatcher> dispatcher;
  // Held while a line is numbered and handed to the echo, so the echo sees
  // the lines in number order; recursive for TLogBlock.
  std::recursive_mutex orderMutex;
  std::mutex echoMutex;
  std::shared_ptr<WorkerPool> echoPool;  // one worker: lines leave in the order queued
  std::shared_ptr<const std::function<void(const std::string&)>> echoWrite;
  std::atomic<int64_t> echoDropped{0};
  std::atomic<bool> storeDown{false};
};

LogState& state() {
  static LogState* s = new LogState;
  return *s;
}

const std::string& programVersion() {
  static const std::string v = TLibFunctions::GetExeVersion("");
  return v;
}

std::string twoDigits(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

// Folder part of a key ("/" or "\" separated) as a local path.
std::string folderOf(const std::string& key) {
  auto p = key.find_last_of("/\\");
  if (p == std::string::npos) return {};
  std::string f = key.substr(0, p);
  for (auto& c : f)
    if (c == '\\') c = '/';
  return f;
}

void ensureFolder(const std::string& folder) {
  if (folder.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
}

std::string storeAddress() {
  // Address of the suite's local companion service (log store).
  std::string a = Settings::get("LogStoreAddress", "http://127.0.0.1:20096");
  while (!a.empty() && a.back() == '/') a.pop_back();
  return a;
}

net::HttpResponse postToStore(const std::string& path, const Json& body) {
  net::HttpRequest req;
  req.method = "POST";
  req.url = storeAddress() + path;
  req.headers = {{"Content-Type", "application/json"}, {"Accept", "*/*"}};
  req.acceptEncoding = "gzip";
  req.body = body.dump();
  req.timeoutMs = 2000;
  return net::send(req);
}

void memo(const std::string& text, const std::string& folder, bool replaceLastLine);

// "[<service> v. <version>] - hh:mm:ss:mmm:" at ANow.
std::string lineHead(const DateParts& ANow) {
  const auto& cfg = ServerConfig();
  char clock[32];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d:%03d", ANow.hour, ANow.minute, ANow.second, ANow.msec);
  return "[" + cfg.ServiceName + (cfg.DevelopmentMachine ? "_WQ" : "") + " v. " + programVersion() + "] - " + clock +
         ":";
}

// One log line is one terminal line: the lines of a message (the
// database's come in several) are kept apart by " | ".
std::string oneTerminalLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') {
      out += text[i];
      continue;
    }
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    out += " | ";
  }
  return out;
}

// Hands one text to the console echo, when there is one. A full queue (a
// terminal that does not read) drops lines and says how many later.
void echo(const std::string& rawText) {
  auto& s = state();
  std::shared_ptr<WorkerPool> pool;
  std::shared_ptr<const std::function<void(const std::string&)>> write;
  {
    std::lock_guard lock(s.echoMutex);
    pool = s.echoPool;
    write = s.echoWrite;
  }
  if (!pool || !write) return;
  const bool queued = pool->post(
      [write, text = oneTerminalLine(rawText)] {
        try {
          if (const int64_t dropped = state().echoDropped.exchange(0); dropped > 0) {
            std::string notice = "[TLibFunctions.PrintLogs] ";
            notice += std::to_string(dropped);
            notice += " linha(s) não exibida(s) no terminal";
            (*write)(notice);
          }
          (*write)(text);
        } catch (...) {
        }
      },
      "console");
  if (!queued) ++s.echoDropped;
}

bool echoRegistered() {
  std::lock_guard lock(state().echoMutex);
  return state().echoPool != nullptr;
}

// A text that is no log line of its own (the store's state, a window text)
// reaches the terminal numbered like one, in its place in the numbering.
// Without an echo nothing is numbered, so the window's numbers keep no gaps.
void echoNumbered(const std::string& text) {
  if (!echoRegistered()) return;
  auto& s = state();
  std::string line = lineHead(decodeDateTime(nowLocal()));
  line += text;
  line += ' ';
  std::lock_guard order(s.orderMutex);
  echo("[" + std::to_string(++s.counter) + "]-> " + line);
}

// The store's state on the echo: its failure once, and once when it answers
// again.
void storeAnswered() {
  if (!state().storeDown.exchange(false)) return;
  std::string notice = "[TLocalStorage.add]=> armazenamento de logs respondeu: ";
  notice += storeAddress();
  echoNumbered(redactText(notice));
}
void storeFailed(const std::string& failure) {  // once per outage, whatever its text
  if (!state().storeDown.exchange(true)) echoNumbered(failure);
}

// Runs on the view's thread.
void applyPost(const std::shared_ptr<LogView>& view, const std::string& text, const std::string& folder,
               bool replaceLastLine) {
  struct Done {
    ~Done() { --state().pending; }
  } done;
  if (replaceLastLine) {
    std::string t = kReplacePrefix + text;
    if (view->empty()) {
      view->appendLine(std::move(t));
      return;
    }
    if (view->lastLine().rfind(kReplacePrefix, 0) == 0) {
      view->replaceLastLine(std::move(t));
    } else {
      memo(t, folder, false);
      return;
    }
  } else {
    view->appendLine(text);
  }
  if (view->lineCount() > kTrimAbove) {
    view->beginUpdate();
    while (view->lineCount() > kTrimTo) view->deleteFirstLine();
    view->endUpdate();
  }
}

// printMemo without redaction, for texts already redacted.
void memo(const std::string& text, const std::string& folder, bool replaceLastLine) {
  try {
    if (!folder.empty()) return;
    auto& s = state();
    std::shared_ptr<LogView> view;
    std::shared_ptr<MainThreadDispatcher> dispatcher;
    {
      std::lock_guard lock(s.viewMutex);
      view = s.view;
      dispatcher = s.dispatcher;
    }
    if (!view || !dispatcher) return;
    if (++s.pending > kMaxPendingPosts) {
      --s.pending;
      return;
    }
    try {
      dispatcher->post([view, text, folder, replaceLastLine] { applyPost(view, text, folder, replaceLastLine); });
    } catch (...) {
      --s.pending;
    }
  } catch (...) {
  }
}

void logJob(const std::string& line, const std::string& key, bool replaceLastLine) {
  try {
    memo(line, "", replaceLastLine);
    // A store without a usable address is never called (listed at start-up).
    if (!OutsidePeer::namesHost(storeAddress())) return;
    std::string k = key;
    TLocalStorage store(k);
    store.add("log", line, 0);
  } catch (const std::exception& e) {
    memo(redactText(e.what()), "", false);
  } catch (...) {
  }
}

}  // namespace

std::string logExcerpt(std::string_view text, size_t limit) {
  std::string out;
  if (text.size() <= limit) {
    out = text;
  } else {
    size_t head = limit / 2;
    while (head > 0 && continuationByte(text[head])) --head;
    size_t tail = text.size() - (limit - limit / 2);
    while (tail < text.size() && continuationByte(text[tail])) ++tail;
    out = text.substr(0, head);
    out += " ... (+";
    out += std::to_string(tail - head);
    out += " bytes) ... ";
    out += text.substr(tail);
  }
  for (auto& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

// ---- TLocalStorage -------------------------------------------------------

TLocalStorage::TLocalStorage(std::string& AFileName) {
  auto isBlank = [](const std::string& t) { return t.find_first_not_of(" \t\r\n") == std::string::npos; };
  if (isBlank(AFileName)) AFileName = joinPath(programFolder(), "sdb\\sfb3.qdb");
  ensureFolder(folderOf(AFileName));
  auto last = AFileName.find_last_not_of(" \t\r\n");
  if (last == std::string::npos || AFileName[last] != '3') AFileName += "3";
  FLastCheckedService = nowLocal().value - 360.0 / 86400.0;
  FFileName = AFileName;
  FServiceRunning = false;
}

std::string TLocalStorage::add(const std::string& Atitle, const std::string& AContent, int32_t AStatus) {
  std::string id = newGuidText();
  try {
    Json body;
    body["FILENAME"] = FFileName;
    body["INTERNAL_ID"] = id;
    body["TITLE"] = Atitle;
    body["CONTENT"] = AContent;
    body["STATUS"] = AStatus;
    postToStore("/ombrial/logs", body);
    storeAnswered();
  } catch (const std::exception& e) {
    memo(redactText(std::string("[TLocalStorage.add]=>") + e.what() + " ||| " + AContent), "", false);
    storeFailed(redactText(std::string("[TLocalStorage.add]=>") + e.what()));
  }
  return id;
}

Json TLocalStorage::Get(const std::string& Atitle) {
  try {
    Json body;
    body["FILENAME"] = FFileName;
    body["TITLE"] = Atitle;
    auto r = postToStore("/ombrial/logs/get", body);
    if (r.status == 200 || r.status == 201) {
      Json answer = parseJsonLimited(r.body);
      if (answer.is_discarded()) throw std::runtime_error("a resposta não é JSON");
      return answer;
    }
  } catch (const std::exception& e) {
    memo(redactText(std::string("[TLocalStorage.add]=>") + e.what()), "", false);
  }
  return nullptr;
}

bool TLocalStorage::Remove(const std::string& AInternalId) {
  try {
    Json body;
    body["FILENAME"] = FFileName;
    body["INTERNAL_ID"] = AInternalId;
    auto r = postToStore("/ombrial/logs/delete", body);
    return r.status == 200 || r.status == 201;
  } catch (const std::exception& e) {
    memo(redactText(std::string("[TTypeLocalStorage.Remove=>") + e.what()), "", false);
  }
  return false;
}

bool TLocalStorage::update(const std::string& AInternalId, int32_t AStatus) {
  try {
    Json body;
    body["FILENAME"] = FFileName;
    body["INTERNAL_ID"] = AInternalId;
    body["STATUS"] = AStatus;
    auto r = postToStore("/ombrial/logs/update", body);
    return r.status == 200 || r.status == 201;
  } catch (const std::exception& e) {
    memo(redactText(std::string("TTypeLocalStorage.update=>") + e.what()), "", false);
  }
  return false;
}

// ---- TLibFunctions -------------------------------------------------------

namespace TLibFunctions {

void PrintLogs(const Tlogs& Alogs, bool Ashow, const std::string& Afolder, const std::string& AnameFile,
               bool AReplaceLastLine) {
  auto& s = state();
  try {
    if (Alogs.size() > 1) {
      std::string last = Alogs[1].asText();
      std::lock_guard lock(s.lastMutex);
      s.lastLog = std::move(last);
    }
  } catch (...) {
  }
  if (!Ashow) return;
  try {
    const auto& cfg = ServerConfig();
    const DateParts now = decodeDateTime(nowLocal());
    std::string items;
    for (const auto& item : Alogs) {
      items += item.asText();
      items += ' ';
    }

    // The store key: the folder below the program folder, then the file.
    // Joined with "/" as every path here.
    const std::string folder = joinPath(programFolder(), Afolder.empty() ? std::string("log") : Afolder);
    std::string name = AnameFile;
    if (name.empty())
      name = cfg.ProductId + "_" + twoDigits(now.day) + twoDigits(now.month) + std::to_string(now.year) + ".log";
    const std::string key = joinPath(folder, name);
    ensureFolder(folderOf(key));

    std::string text = lineHead(now);
    text += cutLogText(redactText(items));
    std::string line;
    {
      std::lock_guard order(s.orderMutex);
      const int32_t n = ++s.counter;
      line.reserve(text.size() + 16);
      line += '[';
      line += std::to_string(n);
      line += "]-> ";
      line += text;
      echo(line);
    }

    auto pool = WorkerPools::get("log", 15);
    if (!pool->post([line, key, AReplaceLastLine] { logJob(line, key, AReplaceLastLine); }, "log")) {
      // Queue full (store unreachable for long): the window still gets it.
      memo(line, "", AReplaceLastLine);
    }
  } catch (const std::exception& e) {
    memo(redactText(std::string("[*******]") + e.what()), Afolder, false);
  } catch (...) {
  }
}

void printMemo(const std::string& Atext, const std::string& Afolder, bool AReplaceLastLine) {
  if (!Afolder.empty()) return;
  try {
    const std::string text = redactText(Atext);
    memo(text, Afolder, AReplaceLastLine);
    echoNumbered(text);
  } catch (...) {
  }
}

std::string GetLastLog() {
  auto& s = state();
  std::lock_guard lock(s.lastMutex);
  return s.lastLog;
}

void Clear() { state().counter = 0; }

void registerLogView(std::shared_ptr<LogView> view, std::shared_ptr<MainThreadDispatcher> dispatcher) {
  auto& s = state();
  std::lock_guard lock(s.viewMutex);
  s.view = std::move(view);
  s.dispatcher = std::move(dispatcher);
}

void unregisterLogView() { registerLogView(nullptr, nullptr); }

int32_t pendingLogViewPosts() { return state().pending.load(); }

void registerConsoleEcho(std::function<void(const std::string&)> AWrite) {
  unregisterConsoleEcho();
  auto& s = state();
  auto pool = std::make_shared<WorkerPool>("console", 1);
  std::lock_guard lock(s.echoMutex);
  s.echoPool = std::move(pool);
  s.echoWrite = std::make_shared<const std::function<void(const std::string&)>>(std::move(AWrite));
  s.echoDropped = 0;
  s.storeDown = false;
}

void unregisterConsoleEcho() {
  auto& s = state();
  std::shared_ptr<WorkerPool> pool;
  {
    std::lock_guard lock(s.echoMutex);
    pool = std::move(s.echoPool);
    s.echoPool.reset();
    s.echoWrite.reset();
  }
  if (pool) pool->shutdown(true);
}

void flushConsoleEcho() {
  std::shared_ptr<WorkerPool> pool;
  {
    std::lock_guard lock(state().echoMutex);
    pool = state().echoPool;
  }
  if (pool) pool->waitIdle();
}

TLogBlock::TLogBlock() { state().orderMutex.lock(); }
TLogBlock::~TLogBlock() { state().orderMutex.unlock(); }

}  // namespace TLibFunctions
}  // namespace ov
