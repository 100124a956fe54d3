#pragma once
// Runs the real server executable for end-to-end tests: a temporary program
// folder (OMBRIAL_HOME) with its own "Rerazera.ini", a free port, and the
// process stopped (SIGTERM, then SIGKILL) when the object goes away.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/http_call.h"

namespace ov::test {

struct ServerProcessOptions {
  // Keys of the server's own section of "Rerazera.ini" ("port" is set for you).
  std::map<std::string, std::string> options;
  // Keys of the "Settings" section.
  std::map<std::string, std::string> settings;
  // Extra environment variables for the child.
  std::map<std::string, std::string> env;
  std::vector<std::string> args{"-runservice"};
  // A program that starts the server (scripts/lib/demo), with its own first
  // arguments: it gets the server's executable and `args` after them.
  std::vector<std::string> launcher;
  // Files to write below the program folder before start (relative path -> text).
  std::map<std::string, std::string> files;
  // The port to listen on; 0 picks a free one.
  uint16_t port = 0;
};

class ServerProcess {
 public:
  explicit ServerProcess(ServerProcessOptions options = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts the process and waits until it listens: the port accepts
  // connections and the process's own banner names it (another process on
  // that port does not count). Throws on failure, with the process output in
  // the message; a process that found its randomly picked port taken is
  // started again on another.
  void start();
  // Starts the process without waiting for anything.
  void launch();
  // Waits up to `timeout` for the process to end: its status (as waitpid
  // gives it), or nothing while it still runs.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);
  // SIGTERM, a wait of at most `within`, then SIGKILL. Returns the exit
  // status. A stop asks for a clean end: the running test fails when the
  // process ends on a signal, with a status other than 0, or only at
  // SIGKILL. A process that had ended by itself fails it only when a signal
  // ended it (a crash); its status is the test's to judge. By default the
  // wait outlasts the adjustments' own stop wait (10 s), with room for a
  // busy machine.
  int stop(std::chrono::milliseconds within = std::chrono::seconds(20));
  // Ends the process at once with SIGKILL, as a crash would, and reaps it.
  void kill();
  bool alive() const;
  pid_t pid() const { return pid_; }
  // A figure of its /proc/<pid>/status in bytes ("VmRSS", "VmHWM"); -1 when
  // it cannot be read.
  int64_t memoryFigure(const std::string& key) const;
  // The descriptors the process has open now (0 once it has ended).
  size_t openDescriptors() const;

  uint16_t port() const { return port_; }
  const std::string& home() const { return home_; }
  // Everything the process wrote to stdout and stderr so far.
  std::string output() const;

  HttpResult call(const std::string& method, const std::string& target,
                  const std::vector<std::pair<std::string, std::string>>& headers = {},
                  const std::string& body = {}) const {
    return httpCall(port_, method, target, headers, body);
  }

 private:
  ServerProcessOptions options_;
  std::string home_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  // A socket bound to the port chosen for the process, with address reuse,
  // so that no other test picks the port before the server binds it.
  int portHold_ = -1;
  // The status once the process has been reaped.
  mutable std::optional<int> exitStatus_;

  void releasePort();
};

// A port that was free a moment ago.
uint16_t freePort();
// A new empty temporary folder (removed by the caller or left in /tmp).
std::string makeTempDir(const std::string& prefix);

}  // namespace ov::test
