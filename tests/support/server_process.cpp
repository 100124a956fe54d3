#include "tests/support/server_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/os/open_files.h"

#ifndef OV_SERVER_EXE
#error "OV_SERVER_EXE must name the server executable"
#endif

namespace ov::test {
namespace fs = std::filesystem;

namespace {
// A socket bound to a port below the kernel's ephemeral range (32768 and
// up) that no socket holds now. A port taken from that range can be handed
// to another process's outgoing or port-0 socket before the server binds
// it, and the readiness check would then talk to that process instead.
int boundToFreePort(uint16_t& APort) {
  static std::mt19937 rng(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  std::uniform_int_distribution<int> pick(20000, 32767);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto port = static_cast<uint16_t>(pick(rng));
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      APort = port;
      return s;
    }
    ::close(s);
  }
  throw std::runtime_error("no free port found for the test server");
}
}  // namespace

uint16_t freePort() {
  uint16_t port = 0;
  ::close(boundToFreePort(port));
  return port;
}

std::string makeTempDir(const std::string& prefix) {
  std::string tmpl = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

namespace {
bool canConnect(uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}
}  // namespace

ServerProcess::ServerProcess(ServerProcessOptions options) : options_(std::move(options)) {
  home_ = makeTempDir("ov-home-");
}

ServerProcess::~ServerProcess() {
  stop();
  releasePort();
  std::error_code ec;
  if (!std::getenv("OV_KEEP_TEST_HOME")) fs::remove_all(home_, ec);
}

std::string ServerProcess::output() const {
  std::ifstream in(home_ + "/server.out");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void ServerProcess::start() {
  // Ports are picked at random by every test process at once: two servers
  // may be handed the same one, and then only one of them listens. The port
  // answering is not enough: the process must be this one, which says so in
  // its banner. One that could not listen ends; with a port of its own
  // choosing it is started again on another.
  for (int attempt = 1;; ++attempt) {
    launch();
    const std::string banner = "Server rodando na porta " + std::to_string(port_) + " ";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!alive()) {
        exited = true;
        break;
      }
      if (canConnect(port_) && output().find(banner) != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!exited) {
      stop();
      throw std::runtime_error("server did not listen in time:\n" + output());
    }
    const std::string out = output();
    if (options_.port != 0 || attempt == 3 || out.find("Não foi possível escutar na porta") == std::string::npos)
      throw std::runtime_error("server exited at start:\n" + out);
  }
}

void ServerProcess::launch() {
  releasePort();
  if (options_.port) {
    port_ = options_.port;
  } else {
    // Held until this process object goes: another test's probe (a bind
    // without address reuse) finds the port taken meanwhile, while the
    // server binds it beside this socket, as both allow the address's reuse.
    portHold_ = boundToFreePort(port_);
    const int on = 1;
    ::setsockopt(portHold_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  exitStatus_.reset();
  {
    std::ofstream ini(home_ + "/Rerazera.ini");
    ini << "[OMBRIAL_VORLA]\nport=" << port_ << "\n";
    for (auto& [k, v] : options_.options) ini << k << "=" << v << "\n";
    ini << "\n[Settings]\n";
    for (auto& [k, v] : options_.settings) ini << k << "=" << v << "\n";
  }
  for (auto& [rel, text] : options_.files) {
    fs::path p = fs::path(home_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::setenv("OMBRIAL_HOME", home_.c_str(), 1);
    if (!std::getenv("OMBRIAL_PROGRAMS_DIR")) ::setenv("OMBRIAL_PROGRAMS_DIR", home_.c_str(), 1);
    for (auto& [k, v] : options_.env) ::setenv(k.c_str(), v.c_str(), 1);
    std::string out = home_ + "/server.out";
    FILE* f = std::freopen(out.c_str(), "w", stdout);
    (void)f;
    ::dup2(::fileno(stdout), 2);
    std::vector<std::string> argv = options_.launcher;
    argv.push_back(OV_SERVER_EXE);
    argv.insert(argv.end(), options_.args.begin(), options_.args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    ::execv(cargv[0], cargv.data());
    std::_Exit(127);
  }
}

void ServerProcess::releasePort() {
  if (portHold_ >= 0) ::close(portHold_);
  portHold_ = -1;
}

size_t ServerProcess::openDescriptors() const { return pid_ > 0 ? ov::openDescriptors(pid_) : 0; }

bool ServerProcess::alive() const {
  if (pid_ <= 0 || exitStatus_) return false;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) exitStatus_ = status;
  return r == 0;
}

std::optional<int> ServerProcess::waitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (alive() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return exitStatus_;
}

namespace {
std::string describeStatus(int status) {
  if (WIFSIGNALED(status))
    return "ended on signal " + std::to_string(WTERMSIG(status)) + " (" + ::strsignal(WTERMSIG(status)) + ")";
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  return "ended with wait status " + std::to_string(status);
}

// What each thread of a process that does not stop is doing, when gdb is
// at hand: the place it waits is the fault.
std::string threadStacks(pid_t pid) {
  if (::access("/usr/bin/gdb", X_OK) != 0) return {};
  const std::string cmd = "/usr/bin/gdb -p " + std::to_string(pid) +
                          " -batch -nx -ex 'thread apply all bt 30' 2>/dev/null | grep -E '^(Thread|#)'";
  std::string out = "\nthreads of the process that did not stop:\n";
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The end of the output, where a failed stop shows its reason.
std::string lastLines(const std::string& out) {
  constexpr size_t kShown = 6000;
  return out.size() <= kShown ? out : "..." + out.substr(out.size() - kShown);
}
}  // namespace

int ServerProcess::stop(std::chrono::milliseconds within) {
  if (pid_ <= 0) return -1;
  if (!alive() && exitStatus_) {  // ended by itself
    pid_ = -1;
    if (WIFSIGNALED(*exitStatus_))
      ADD_FAILURE() << "the server process " << describeStatus(*exitStatus_) << "\n" << lastLines(output());
    return *exitStatus_;
  }
  int status = 0;
  ::kill(pid_, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + within;
  for (bool last = false; !last;) {
    last = std::chrono::steady_clock::now() >= end;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ADD_FAILURE() << "the server process did not stop cleanly: it " << describeStatus(status) << "\n"
                      << lastLines(output());
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string stacks = threadStacks(pid_);
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  ADD_FAILURE() << "the server process did not stop within " << within.count() << " ms of SIGTERM\n"
                << lastLines(output()) << stacks;
  return status;
}

void ServerProcess::kill() {
  if (!alive()) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

int64_t ServerProcess::memoryFigure(const std::string& key) const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1)) * 1024;
  return -1;
}

}  // namespace ov::test
