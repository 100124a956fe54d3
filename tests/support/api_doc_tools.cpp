/*
 * Checks API documents and pages with outside programs: node runs an OpenAPI validator, and a
 * headless Chromium loads a page and returns its DOM, log and screenshot. Both go through one
 * runner that writes the output to files in a temporary folder, limits the time and ends the
 * program's whole process group. The functions that report missing tools should be asked first,
 * since the others do not check for them.
 */
#include "tests/support/api_doc_tools.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/server_process.h"
#include "tests/support/test_helpers.h"

#ifndef OV_SOURCE_DIR
#error "OV_SOURCE_DIR must name the repository's folder"
#endif

namespace ov::test {
namespace fs = std::filesystem;

namespace {

// Ends with a slash, so callers append relative paths directly.
std::string sourceRoot() {
  std::string root(OV_SOURCE_DIR);
  root += '/';
  return root;
}

// `finished` is false when the fork failed or the time ran out. `exitCode` stays -1 then, and also
// when a signal ended the program.
struct Run {
  bool finished = false;
  int exitCode = -1;
};

// Runs a program without a shell in a process group of its own, standard
// output and error into files; the whole group is killed when `timeout` runs
// out (a browser leaves helper processes behind otherwise).
Run runProgram(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile,
               std::chrono::seconds timeout) {
  // Parent and child both call setpgid, so the group exists whichever of them runs first;
  // otherwise an early kill of the group could miss it.
  pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::setpgid(0, 0);
    int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A program that reads its input gets end-of-file at once instead of waiting until the
    // timeout.
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execvp needs a null pointer at the end to know where the arguments stop.
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    // Reached only when execvp failed. _Exit skips the exit handlers and stream buffers copied
    // from the parent, which would otherwise run or be written twice; 127 is the shell's code for
    // a command not found.
    std::_Exit(127);
  }
  ::setpgid(pid, pid);
  // A steady clock, so a change of the system time neither shortens nor extends the limit.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // Cleared on each round: while the child still runs, waitid succeeds too, and only a process
    // id of 0 tells the two cases apart.
    siginfo_t info{};
    // Seen ended but not yet reaped, so the group id is still ours.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      ::kill(-pid, SIGKILL);  // helpers still around
      ::waitpid(pid, &status, 0);
      return {true, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return {};
}

// Returns false when PATH is not set, and skips its empty entries instead of reading them as the
// current folder.
bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream ss(path ? path : "");
  for (std::string dir; std::getline(ss, dir, ':');)
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// The first name found wins; an empty result means that neither is installed.
std::string chromiumProgram() {
  for (const char* name : {"chromium", "chromium-browser"})
    if (onPath(name)) return name;
  return {};
}

}  // namespace

std::string swaggerUiDir() {
  std::string dir = sourceRoot();
  dir += "third_party/swagger-ui/node_modules/swagger-ui-dist/";
  return dir;
}

// Names the first tool that is missing; an empty text means that the three are there.
std::string swaggerToolsMissing() {
  if (!onPath("node")) return "node is not installed";
  if (!fs::exists(swaggerUiDir() + "swagger-ui-bundle.js")) return "swagger-ui-dist is not installed";
  if (!fs::exists(sourceRoot() + "third_party/swagger-ui/node_modules/@apidevtools/swagger-parser"))
    return "the OpenAPI validator is not installed";
  return {};
}

std::string chromiumMissing() { return chromiumProgram().empty() ? "chromium is not installed" : std::string(); }

// The verdict is the validator's printed text, standard output before standard error, with
// trailing spaces and line ends removed. The exit code is not passed on.
std::string validateOpenApi(const Json& doc) {
  const std::string dir = makeTempDir("ov-openapi-");
  const std::string file = dir + "/doc.json";
  // The unnamed stream closes at the end of this statement, so the document is complete before
  // node opens it.
  std::ofstream(file) << doc.dump();
  const Run r = runProgram({"node", sourceRoot() + "third_party/swagger-ui/validate-openapi.cjs", file}, dir + "/out",
                           dir + "/err", std::chrono::seconds(60));
  std::string out = readFile(dir + "/out") + readFile(dir + "/err");
  std::error_code ec;
  fs::remove_all(dir, ec);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  // Tested only after the folder is removed, so a timeout leaves no files behind.
  if (!r.finished) return "invalid: the validator did not finish";
  return out;
}

// `finished` says only that the browser ended in time, not that the page loaded: a program that
// cannot be started also ends, with code 127.
PageLoad loadPage(const std::string& url, const std::string& screenshotPng) {
  const std::string dir = makeTempDir("ov-browser-");
  fs::create_directories(fs::path(screenshotPng).parent_path());
  std::error_code ec;
  // Removes an earlier picture, so a file found afterwards comes from this run.
  fs::remove(screenshotPng, ec);
  // The profile lies in the temporary folder, so each load starts without cookies or cache.
  // --dump-dom prints the page to standard output, which is why the DOM is read from that file and
  // the log from the error file.
  const std::vector<std::string> argv{chromiumProgram(),
                                      "--headless",
                                      "--no-sandbox",
                                      "--disable-gpu",
                                      "--disable-quic",
                                      "--no-first-run",
                                      "--disable-background-networking",
                                      "--disable-component-update",
                                      "--disable-sync",
                                      "--disable-dev-shm-usage",
                                      "--user-data-dir=" + dir + "/profile",
                                      "--window-size=1280,1400",
                                      "--virtual-time-budget=10000",
                                      "--screenshot=" + screenshotPng,
                                      "--dump-dom",
                                      url};
  // The 90 seconds are real time for the whole process; the virtual time budget above limits only
  // the page's own clock, in milliseconds.
  const Run r = runProgram(argv, dir + "/dom", dir + "/log", std::chrono::seconds(90));
  PageLoad load;
  load.finished = r.finished;
  load.dom = readFile(dir + "/dom");
  load.log = readFile(dir + "/log");
  fs::remove_all(dir, ec);
  return load;
}

}  // namespace ov::test
