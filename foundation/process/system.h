#pragma once
// What the server needs from the operating system: the computer name,
// persistent environment variables, service start/stop/state, well-known
// folders, the program version, file sizes, the central server's
// time-stamped credential and starting the program again in the background.
#include <cstdint>
#include <string>

#include "platform/core/datetime.h"

namespace ov {

// Well-known folders, in this order.
enum TWF_Folders {
  WF_DeskTop,
  WF_Favorites,
  WF_Personal,
  WF_ProgramFilesDir,
  WF_CommonFilesDir,
  WF_WallPaperDir,
  WF_ConfigPath,
  WF_SystemRoot,
  WF_ProgramFilesPath,
  WF_ProgramFilesDir86
};

namespace TLibFunctions {

std::string GetComputerName();

// Persistent environment variables, the user's or the machine's: kept in the
// file named by the setting "EnvironmentFile" (default "Environment.ini" in
// the program folder, sections "User" and "Machine"). A variable not kept
// there is read from the process environment.
std::string GetEnvVarValue(const std::string& VarName, bool User);
// Keeps the value and sets it in this process too; false when it cannot be kept.
bool SetEnvVarValue(const std::string& VarName, const std::string& VarValue, bool User);

// Asks for the start (stop) without waiting for it, then pauses aWait ms.
// Always true: the outcome is read with GetStatusWinService.
bool StartWinService(const std::string& sWinService, int32_t aWait);
bool stopWinService(const std::string& sWinService, int32_t aWait);
// -2 service manager unavailable (or a remote computer), -1 no such service,
// 0 state unknown, else 1 stopped, 2 start pending, 3 stop pending, 4 running.
int32_t GetStatusWinService(const std::string& sWinService, const std::string& sComputerName);

// The folder, without a trailing separator. The programs folders are the
// programs folder of this installation (OMBRIAL_PROGRAMS_DIR); the others
// come from the settings "Folder" + the value name (e.g. "FolderDeskTop").
std::string GetPastaWindows(TWF_Folders ATypeFolder);
// "major.minor.release.build" of the running program when Apath is empty
// (or names it); empty text for files without version information.
std::string GetExeVersion(const std::string& Apath);
// Size of the first file matching the name (wildcards allowed); 0 for none.
int64_t GetFileSize(const std::string& AFileName);
// The central server's credential for User at the time Data: 47 characters.
std::string HashSenha(const std::string& User, DateTime Data);
// Starts the program's own executable again in the background with
// AParameters as its arguments (split the way a command line is, passed
// without a shell) and returns at once. ACommand, Afolder and aWait are not
// used. Throws std::system_error when it cannot be started.
void CaptureConsoleOutput(const std::string& ACommand, const std::string& AParameters, const std::string& Afolder,
                          bool aWait);

}  // namespace TLibFunctions
}  // namespace ov
