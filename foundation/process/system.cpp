/*
 * Answers Windows-style requests for environment variables, services, shell folders and file
 * versions on a Linux host. Folder answers and the place of the variable store come from Settings,
 * with defaults built mostly from the home folder or the programs folder. Persistent variables
 * live in an ini file guarded by one mutex; setting one saves it first and then updates the
 * process environment, which reading falls back to. The credential is an MD5 text with the parts
 * of its own time stamp woven in.
 */
#include "foundation/process/system.h"

#include <glob.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "foundation/process/settings.h"
#include "foundation/text/code_points.h"
#include "foundation/text/hashes.h"
#include "platform/core/background_threads.h"
#include "platform/core/concat.h"
#include "platform/core/ini_file.h"
#include "platform/os/computer_name.h"
#include "platform/os/process.h"
#include "platform/os/program_folder.h"
#include "platform/os/service_control.h"

#ifndef OV_VERSION_MAJOR
// Only the first of the four names is tested, so a build defines them together or not at all;
// without them the version reads 0.0.0.0.
#define OV_VERSION_MAJOR 0
#define OV_VERSION_MINOR 0
#define OV_VERSION_PATCH 0
#define OV_VERSION_TWEAK 0
#endif

namespace ov::TLibFunctions {
namespace {

namespace fs = std::filesystem;

// Held from loading the store to saving it, so two threads setting variables cannot lose each
// other's change. It does not reach other processes.
std::mutex gEnvMutex;

std::string environmentFile() {
  // Setting "EnvironmentFile": where persistent environment variables are kept.
  return Settings::get("EnvironmentFile", programFolder() + "Environment.ini");
}

const char* envSection(bool user) { return user ? "User" : "Machine"; }

std::string homeFolder() {
  // An empty HOME counts as unset; the user database is asked next, by the real user id.
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) return found->pw_dir;
  return {};
}

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Empty when no home folder is known, so the default built from it is empty too instead of a path
// under the root.
std::string inHome(const char* sub) {
  const std::string home = homeFolder();
  return home.empty() ? std::string() : withoutTrailingSlash(home) + "/" + sub;
}

// Ends early when the process stops its own threads.
void pause(int32_t ms) {
  if (ms > 0) backgroundThreads().sleepFor(std::chrono::milliseconds(ms));
}

std::string localPath(std::string path) {
  for (auto& c : path)
    if (c == '\\') c = '/';
  return path;
}

bool isLocalComputer(const std::string& name) {
  if (name.empty() || name == "." || name == "localhost" || name == "127.0.0.1") return true;
  return text::asciiUpper(name) == text::asciiUpper(computerName());
}

}  // namespace

std::string GetComputerName() { return computerName(); }

std::string GetEnvVarValue(const std::string& VarName, bool User) {
  {
    std::lock_guard lock(gEnvMutex);
    IniFile store(environmentFile());
    // The key's presence decides, not its text: a variable kept with an empty value still hides
    // one of the same name in the process environment.
    if (store.hasKey(envSection(User), VarName)) return store.readString(envSection(User), VarName);
  }
  const char* v = VarName.empty() ? nullptr : std::getenv(VarName.c_str());
  return v ? v : std::string();
}

bool SetEnvVarValue(const std::string& VarName, const std::string& VarValue, bool User) {
  // setenv refuses such names, so they are turned away before anything reaches the store.
  if (VarName.empty() || VarName.find('=') != std::string::npos) return false;
  std::lock_guard lock(gEnvMutex);
  try {
    IniFile store(environmentFile());
    store.writeString(envSection(User), VarName, VarValue);
    store.save();
  } catch (const std::exception&) {
    return false;
  }
  // Reached only after a successful save, so a failure leaves the process environment as it was.
  // User and machine variables share this one environment: the last one set wins here.
  setenv(VarName.c_str(), VarValue.c_str(), 1);
  return true;
}

bool StartWinService(const std::string& sWinService, int32_t aWait) {
  serviceControl()->start(sWinService);
  pause(aWait);
  return true;
}

bool stopWinService(const std::string& sWinService, int32_t aWait) {
  serviceControl()->stop(sWinService);
  pause(aWait);
  return true;
}

int32_t GetStatusWinService(const std::string& sWinService, const std::string& sComputerName) {
  // Only this machine's service manager can be asked.
  if (!isLocalComputer(sComputerName)) return service_state::kManagerUnavailable;
  return serviceControl()->status(sWinService);
}

std::string GetPastaWindows(TWF_Folders ATypeFolder) {
  // Settings "Folder<name>": the shell folders of this installation.
  switch (ATypeFolder) {
    case WF_DeskTop: return Settings::get("FolderDeskTop", inHome("Desktop"));
    case WF_Favorites: return Settings::get("FolderFavorites", inHome("Favorites"));
    case WF_Personal: return Settings::get("FolderPersonal", inHome("Documents"));
    case WF_CommonFilesDir:
      return Settings::get("FolderCommonFilesDir", withoutTrailingSlash(programsFolder()) + "/Common Files");
    case WF_WallPaperDir: return Settings::get("FolderWallPaperDir", "/usr/share/backgrounds");
    case WF_ConfigPath: return Settings::get("FolderConfigPath", "/etc");
    case WF_SystemRoot: return Settings::get("FolderSystemRoot", "/");
    case WF_ProgramFilesDir:
    case WF_ProgramFilesPath:
    case WF_ProgramFilesDir86: return withoutTrailingSlash(programsFolder());
  }
  return {};
}

std::string GetExeVersion(const std::string& Apath) {
  bool self = Apath.empty();
  if (!self) {
    std::error_code ec;
    const auto wanted = fs::canonical(localPath(Apath), ec);
    std::error_code ec2;
    const auto running = fs::canonical("/proc/self/exe", ec2);
    // Both paths are resolved through symbolic links, so a link to the running program counts as
    // the program. The error codes matter because failed lookups give empty paths, and two of
    // those would compare equal.
    self = !ec && !ec2 && wanted == running;
  }
  // Executables here carry no version block; only our own version is known.
  if (!self) return {};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", OV_VERSION_MAJOR, OV_VERSION_MINOR, OV_VERSION_PATCH,
                OV_VERSION_TWEAK);
  return buf;
}

int64_t GetFileSize(const std::string& AFileName) {
  const std::string pattern = localPath(AFileName);
  if (pattern.empty()) return 0;
  glob_t g{};
  int64_t size = 0;
  // GLOB_NOSORT leaves the matches unsorted, so with wildcards the first one need not be the first
  // by name.
  if (glob(pattern.c_str(), GLOB_NOSORT, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) {
      std::error_code ec;
      if (fs::is_regular_file(g.gl_pathv[i], ec)) {
        const auto n = fs::file_size(g.gl_pathv[i], ec);
        // A match whose size cannot be read is passed over for the next one. An empty file ends
        // the search with 0, the same answer as no match.
        if (!ec) {
          size = static_cast<int64_t>(n);
          break;
        }
      }
    }
  }
  globfree(&g);
  return size;
}

std::string HashSenha(const std::string& User, DateTime Data) {
  const DateParts p = decodeDateTime(Data);
  char stamp[32];
  // Always 17 digits for a four-digit year: 5 March 2024, 14:07:09.250 gives 20240305140709250.
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d%03d", p.year, p.month, p.day, p.hour, p.minute,
                p.second, p.msec);
  // Setting "HashSenhaSecret": the 19-character text shared with the suite's
  // central application server; it must equal the server's.
  const std::string secret = Settings::get("HashSenhaSecret", "");
  std::string d = GetMD5(concat("0", text::trim(User), stamp, secret));

  // Upper-case hexadecimal, filled with zeros to the width. For the time above the pieces are 03
  // (month), 18 and 07 (year 24, minute 7), 05 (day), 09 (second), 0E (hour) and 0FA
  // (milliseconds).
  auto hex = [](int value, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", width, static_cast<unsigned>(value));
    return std::string(buf);
  };
  // Each piece goes in at a 1-based position of the text as it is by then.
  d.insert(6, hex(p.month, 2));
  // The positions ascend, so a piece stays where it was put, and each index counts what went in
  // before it. The 32 digits grow to 34, 38, 40, 42, 44 and at last 47 characters; another order
  // would give another credential.
  d.insert(10, hex(p.year % 100, 2) + hex(p.minute, 2));
  d.insert(17, hex(p.day, 2));
  d.insert(20, hex(p.second, 2));
  d.insert(27, hex(p.hour, 2));
  d.insert(34, hex(p.msec, 3));
  return d;
}

void CaptureConsoleOutput(const std::string& ACommand, const std::string& AParameters, const std::string& Afolder,
                          bool aWait) {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  // The name built from the program folder serves only when the link to the running executable
  // cannot be read.
  const std::string program = ec ? programFolder() + programFileName() : exe.string();
  startDetached(program, splitCommandLine(AParameters));
}

}  // namespace ov::TLibFunctions
