#pragma once
// The one logging entry point. A shown call becomes one numbered, time-stamped
// line, handed to the worker pool "log", whose workers show it in the
// window's log view (when one is registered) and post it to the local log
// store. Logging never throws to its caller, and every line passes through
// the redaction helper first.
#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/logging/log_view.h"
#include "platform/core/json.h"
#include "platform/core/value.h"

namespace ov {

// The items of one line.
using Tlogs = std::vector<Value>;

// A long text (a statement) as a log line carries it: on one line (line
// breaks become blanks), and past `limit` bytes only its start and its end,
// with how much went between them. Never cuts a character in half.
std::string logExcerpt(std::string_view text, size_t limit);

// Client of the local log store, one instance per posted line. Its address is
// the setting "LogStoreAddress" (default "http://127.0.0.1:20096").
class TLocalStorage {
 public:
  // Normalises the caller's key: empty means the program folder +
  // "sdb/sfb3.qdb"; a key not ending in "3" gets one (".log" -> ".log3").
  // The key's folder is created when missing.
  explicit TLocalStorage(std::string& AFileName);

  const std::string& FileName() const { return FFileName; }

  // Posts one entry; returns its internal id (a GUID in braces) even when
  // the post failed.
  std::string add(const std::string& Atitle, const std::string& AContent, int32_t AStatus);
  // The entries of a title as the store answered them (its JSON on 200 or
  // 201; null otherwise), ready for JsonToDataSet.
  Json Get(const std::string& Atitle);
  // True when the store answered 200 or 201.
  bool Remove(const std::string& AInternalId);
  bool update(const std::string& AInternalId, int32_t AStatus);

 private:
  std::string FFileName;
  double FLastCheckedService = 0;  // not read: kept as the store client records it
  bool FServiceRunning = false;
};

namespace TLibFunctions {

namespace detail {
template <class B>
concept ShowFlag = std::convertible_to<B, bool> && !std::convertible_to<B, std::string_view>;
template <class S>
concept LogText = std::convertible_to<S, std::string_view>;
}  // namespace detail

// Full form. Afolder names a folder below the program folder ("log" when
// empty); AnameFile the store key's file ("<product>_ddmmyyyy.log" when
// empty); AReplaceLastLine makes the view replace its last "---->" line.
void PrintLogs(const Tlogs& Alogs, bool Ashow, const std::string& Afolder, const std::string& AnameFile,
               bool AReplaceLastLine);

// The common call: PrintLogs({"[Class.method:001]", message}, ServerConfig().ShowLogs).
template <detail::ShowFlag B>
void PrintLogs(const Tlogs& Alogs, const B& Ashow, const std::string& AnameFile = {}, bool AReplaceLastLine = false) {
  PrintLogs(Alogs, static_cast<bool>(Ashow), std::string(), AnameFile, AReplaceLastLine);
}
// Shown whatever the option says, under another folder and file.
inline void PrintLogs(const Tlogs& Alogs, const std::string& Afolder, const std::string& AnameFile,
                      bool AReplaceLastLine = false) {
  PrintLogs(Alogs, true, Afolder, AnameFile, AReplaceLastLine);
}
// One-item forms.
template <detail::LogText S, detail::ShowFlag B>
void PrintLogs(const S& Alog, const B& Ashow, const std::string& AnameFile = {}, bool AReplaceLastLine = false) {
  PrintLogs(Tlogs{Value(std::string(std::string_view(Alog)))}, static_cast<bool>(Ashow), std::string(), AnameFile,
            AReplaceLastLine);
}
template <detail::LogText S>
void PrintLogs(const S& Alog, const std::string& Afolder, const std::string& AnameFile,
               bool AReplaceLastLine = false) {
  PrintLogs(Tlogs{Value(std::string(std::string_view(Alog)))}, true, Afolder, AnameFile, AReplaceLastLine);
}

// Posts one text to the window's log view: nothing when Afolder is not empty
// or no view is registered; dropped when 200 posts are already waiting.
void printMemo(const std::string& Atext, const std::string& Afolder, bool AReplaceLastLine);

// The second item of the latest call that had two or more.
std::string GetLastLog();
// Restarts the line numbering at 1.
void Clear();

// The window registers its view and its main-thread dispatcher once; without
// a registration (service mode) printMemo does nothing.
void registerLogView(std::shared_ptr<LogView> view, std::shared_ptr<MainThreadDispatcher> dispatcher);
void unregisterLogView();
// Posts queued to the view and not yet run.
int32_t pendingLogViewPosts();

}  // namespace TLibFunctions
}  // namespace ov
