#pragma once
// The host of the server process: start-up, listening, shut-down, and the
// options file "Rerazera.ini".
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ov::Tserver {

// The program's whole life; returns the process exit code.
int runApplication(int argc, char** argv);

// Whether the command line asks for service operation ("-install",
// "/uninstall", "-runservice", "-restart", any letter case, and no "P").
bool IsServiceCommandLine(const std::vector<std::string>& args);

void setConfigSystem();
// Process settings, configuration, middlewares and routes; listens at the end
// in service mode.
void initialize();
// Reads "Rerazera.ini" into the configuration values.
void initializeVars();
// Writes the configuration values back to "Rerazera.ini".
void SaveInitialParams();
// Starts listening on APort (0 picks a free port); runs ListenCallback.
// Throws "Não foi possível escutar na porta N (...)" when it cannot listen.
void StartSever(int APort);
void ListenCallback();
void Reconfig(bool ACustomPath);
// The shut-down sequence; safe to call when not listening.
void Stop();
bool ServeIsRun();
// The port actually bound while listening.
uint16_t ListeningPort();
void printHelper();

// The desktop window, when this build has one: runs the application with the
// main window and returns when it closes. Set by the program entry.
void setDesktopRunner(std::function<int()> runner);

// Registers the middlewares and routes once (also used by in-process tests).
void registerMiddlewaresAndRoutes();

// The process's arguments, without the program name (runApplication keeps
// them).
const std::vector<std::string>& CommandLine();

}  // namespace ov::Tserver

namespace ov {

namespace TCheckParams {
// Whether the first argument, in lower case, is "-protocol"; nothing depends
// on it.
bool Start(const std::vector<std::string>& AArgs);
}  // namespace TCheckParams

// How long CheckCommandLine waits for the database's field types.
inline constexpr std::chrono::seconds kFieldTypesWait{30};

// With a first argument other than "-runservice" and "/install" (any case)
// that is not blank: reads the options and the database location again and
// waits for the database's field types, at most AWaitLimit; a wait that
// runs out is logged and start-up goes on while they load. Then, for any
// first argument but those two, TCheckParams::Start. Always false: start-up
// goes on.
bool CheckCommandLine(const std::vector<std::string>& AArgs = Tserver::CommandLine(),
                      std::chrono::milliseconds AWaitLimit = kFieldTypesWait);

}  // namespace ov
