/*
 * Starts child programs with posix_spawn, either waiting for their output or leaving them to run,
 * and splits command lines into arguments. runProcess reads the child's standard output through a
 * pipe until it closes, then reaps the child; a time-out or the process's stop kills it.
 * startDetached returns at once and leaves the reaping to a background thread. Both prepare the
 * child with SpawnSetup and resetSignals, which must be filled in before spawn.
 */
#include "platform/os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/core/background_threads.h"

extern char** environ;

namespace ov {
namespace {

// Output beyond this is read and dropped, so a chatty child cannot exhaust memory.
constexpr size_t kMaxOutput = 16 * 1024 * 1024;

// Ties the two spawn structures to a scope, so they are released when spawn throws too.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// The pointers refer into program and args, which must outlive the result. Two extra slots hold
// the program name and the closing null.
std::vector<char*> argvOf(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Default signal handling and mask in the child, whatever this process set.
void resetSignals(posix_spawnattr_t& attr, short extraFlags) {
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Ignored signals and the blocked mask would otherwise pass through to the new program, which
  // might then not react to a termination signal.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // The sets above take effect only with these flags.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | extraFlags);
}

int spawn(const std::string& program, const std::vector<std::string>& args, SpawnSetup& setup) {
  auto argv = argvOf(program, args);
  pid_t pid = 0;
  // Looks the program up in PATH when the name has no slash; the error is the return value, not
  // errno.
  const int rc = posix_spawnp(&pid, program.c_str(), &setup.actions_, &setup.attr_, argv.data(), environ);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start " + program);
  return pid;
}

// A child ended by a signal gives -1, as a time-out does; timedOut tells them apart.
int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds timeout) {
  int fds[2];
  // Close-on-exec keeps the pipe out of children other threads start meanwhile; one holding the
  // write end would delay the end of output.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions_, 0, "/dev/null", O_RDONLY, 0);
  // Must come before the close of everything from 3 up, which takes the pipe's original
  // descriptors with it.
  posix_spawn_file_actions_adddup2(&setup.actions_, fds[1], 1);
  posix_spawn_file_actions_addopen(&setup.actions_, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3);
  resetSignals(setup.attr_, 0);
  int pid;
  try {
    pid = spawn(program, args, setup);
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  // While this process held a write end, read would never report the end of output.
  close(fds[1]);

  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto remainingMs = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Never negative, because poll takes a negative time as no limit.
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
  };
  char buf[4096];
  bool open = true;
  while (open) {
    pollfd p{fds[0], POLLIN, 0};
    // In slices: the process's stop ends the wait, and the program, too.
    const int ready = poll(&p, 1, std::min(remainingMs(), 200));
    if (ready < 0 && errno == EINTR) continue;
    // An empty slice is not yet a time-out: with 500 ms and a silent child the waits are about
    // 200, 200 and 100 ms, and only then does the loop give up. A stop gives up after the current
    // slice.
    if (ready == 0 && remainingMs() > 0 && !backgroundThreads().stopping()) continue;
    if (ready <= 0) {
      result.timedOut = true;
      break;
    }
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      open = false;
    } else if (result.output.size() < kMaxOutput) {
      // Past the limit the loop still reads, so the child does not block on a full pipe. The size
      // is checked before appending, so output can exceed the limit by up to 4095 bytes.
      result.output.append(buf, static_cast<size_t>(n));
    }
  }
  close(fds[0]);

  int status = 0;
  if (result.timedOut) kill(pid, SIGKILL);
  for (;;) {
    // Does not block, so the deadline and the stop still apply to a child that closed its output
    // and runs on. After a kill the loop continues until the child is reaped.
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      return result;  // reaped elsewhere: nothing more to learn
    }
    // Standard output is closed but the program still runs.
    if (!result.timedOut && (remainingMs() == 0 || backgroundThreads().stopping())) {
      result.timedOut = true;
      kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  result.exitCode = result.timedOut ? -1 : exitCodeOf(status);
  return result;
}

int startDetached(const std::string& program, const std::vector<std::string>& args) {
  SpawnSetup setup;
  // Only standard input is replaced; output and errors go wherever this process's own go.
  posix_spawn_file_actions_addopen(&setup.actions_, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3);
  // A session of its own keeps the child clear of signals sent to this process's terminal group.
  resetSignals(setup.attr_, POSIX_SPAWN_SETSID);
  const int pid = spawn(program, args, setup);
  // Reaped while the server runs; a child that outlives the server's stop is
  // left to the system, which reaps it once the server has gone.
  try {
    backgroundThreads().start([pid] {
      do {
        int status;
        // Polls instead of blocking, so a long-lived child does not pin this thread inside
        // waitpid; an interrupted call is tried again after the sleep.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return;
      } while (backgroundThreads().sleepFor(std::chrono::milliseconds(200)));
    });
  } catch (const std::exception&) {
    // No thread for it (the server is past its stop): the system reaps the
    // child once the server has gone.
  }
  return pid;
}

// Splits at spaces and tabs outside quotes, with backslashes special only before a quote. An
// unclosed quote is no error: the rest of the line joins the last argument.
std::vector<std::string> splitCommandLine(std::string_view line) {
  std::vector<std::string> out;
  std::string cur;
  bool inArg = false, quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\') {
      size_t n = 0;
      while (i + n < line.size() && line[i + n] == '\\') ++n;
      if (i + n < line.size() && line[i + n] == '"') {
        // Pairs before a quote become single backslashes, and an odd one makes the quote literal.
        // Two backslashes and a quote give one backslash and toggle quoting; three give one
        // backslash and a quote character.
        cur.append(n / 2, '\\');
        if (n % 2 == 1) cur.push_back('"');
        else quoted = !quoted;
        i += n;  // past the quote
      } else {
        cur.append(n, '\\');
        // The loop's own step moves past the last backslash; n is at least 1 here.
        i += n - 1;
      }
      inArg = true;
    } else if (c == '"') {
      quoted = !quoted;
      // Marks an argument even without characters, so "" yields an empty one.
      inArg = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inArg) out.push_back(std::move(cur));
      // A moved-from string has no promised content, so it is emptied before reuse.
      cur.clear();
      inArg = false;
    } else {
      cur.push_back(c);
      inArg = true;
    }
  }
  if (inArg) out.push_back(std::move(cur));
  return out;
}

}  // namespace ov
