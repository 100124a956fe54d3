/*
 * Runs a Firebird server for one test through a script and steers its process with signals. start
 * creates a temporary folder, has the script set up a root below it, and reads the address and pid
 * from files written there. The other methods rely on that folder and pid, so start comes first.
 */
#include "tests/support/private_firebird.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/server_process.h"

namespace fs = std::filesystem;

namespace ov::test {
namespace {

std::string shellQuoted(const std::string& s) {
  std::string r = "'";
  r += s;
  r += '\'';
  return r;
}

// scripts/firebird-server with its arguments.
std::string serverScript(const std::string& command, const std::string& dir, const char* redirect) {
  std::string cmd = shellQuoted(repoRoot() + "scripts/firebird-server");
  cmd += ' ';
  cmd += command;
  cmd += ' ';
  cmd += shellQuoted(dir);
  cmd += redirect;
  return cmd;
}

}  // namespace

void PrivateFirebirdServer::start() {
  const std::string tmp = makeTempDir("ov-private-fb-");
  ::chmod(tmp.c_str(), 0755);  // the server (user firebird) reaches its root below it
  // Set before the script runs, so that the destructor cleans up after a failed start too.
  dir_ = tmp;
  dir_ += "/root";
  const std::string cmd = serverScript("start", dir_, " >&2");
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("scripts/firebird-server did not start a server");
  std::ifstream env(dir_ + "/env");
  std::string line;
  while (std::getline(env, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The name lies between the first blank and the "=": in "export OV_TEST_FB_PORT=4000" it
    // starts at 7 and is 22 - 6 - 1 = 15 long. Without a blank, npos + 1 wraps to 0 and the whole
    // left side is taken.
    const std::string key = line.substr(line.find(' ') + 1, eq - line.find(' ') - 1);
    const std::string value = line.substr(eq + 1);
    if (key == "OV_TEST_FB_HOST") server.host = value;
    if (key == "OV_TEST_FB_PORT") server.port = std::atoi(value.c_str());
    if (key == "OV_TEST_FB_PASSWORD") server.password = value;
    if (key == "OV_TEST_FB_DATA") server.dataDir = value;
  }
  std::ifstream pidFile(dir_ + "/server.pid");
  pidFile >> pid;
  // A pid of 0 or -1 must not get through: kill would signal a process group or every process it
  // may reach.
  if (server.port == 0 || pid <= 0) throw std::runtime_error("the private Firebird server wrote no address");
}

void PrivateFirebirdServer::freeze() {
  ::kill(pid, SIGSTOP);
  // Remembered for the destructor: a stopped process cannot act on SIGTERM until it is continued.
  frozen_ = true;
}

void PrivateFirebirdServer::resume() {
  ::kill(pid, SIGCONT);
  frozen_ = false;
}

void PrivateFirebirdServer::kill() {
  ::kill(pid, SIGKILL);
  frozen_ = false;
}

void PrivateFirebirdServer::stop() {
  const std::string cmd = serverScript("stop", dir_, " >&2");
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("scripts/firebird-server did not stop the server");
  frozen_ = false;
}

void PrivateFirebirdServer::startAgain() {
  const std::string cmd = serverScript("restart", dir_, " >&2");
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("scripts/firebird-server did not start the server again");
  // The restarted server is a new process; with the old pid, later signals would miss it. The
  // address in `server` stays valid because the port is kept.
  std::ifstream pidFile(dir_ + "/server.pid");
  pidFile >> pid;
}

PrivateFirebirdServer::~PrivateFirebirdServer() {
  if (dir_.empty()) return;
  if (frozen_) resume();
  const std::string cmd = serverScript("stop", dir_, " >/dev/null 2>&1");
  if (std::system(cmd.c_str()) != 0) {
    // Nothing more to do: the folder goes anyway.
  }
  // The error code overload keeps a failed removal from throwing out of the destructor. The parent
  // is removed because dir_ is only the "root" inside the temporary folder.
  std::error_code ignored;
  fs::remove_all(fs::path(dir_).parent_path(), ignored);
}

}  // namespace ov::test
