#pragma once
// Running other programs without a shell: the arguments go to the program
// as they are, so no text can change what runs.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

struct ProcessResult {
  int exitCode = -1;  // exit status; -1 when it ended by a signal or was killed
  bool timedOut = false;
  std::string output;  // its standard output (standard error is discarded)
};

// Runs `program` (looked up on PATH when it holds no "/") with `args` and
// waits for it, killing it when `timeout` runs out or the process stops its
// own threads (backgroundThreads). Standard input is /dev/null. Throws
// std::system_error when it cannot be started.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Starts `program` in a session of its own and returns its process id at
// once; the child is reaped in the background when it ends. Throws
// std::system_error when it cannot be started.
int startDetached(const std::string& program, const std::vector<std::string>& args);

// Splits a command-line text into arguments the way Windows programs read
// theirs: blanks separate, double quotes group, \" is a literal quote.
std::vector<std::string> splitCommandLine(std::string_view line);

}  // namespace ov
