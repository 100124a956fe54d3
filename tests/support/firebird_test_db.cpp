/*
 * Hands out Firebird database files by copying a template, which is built when missing and shared
 * by test processes through the temporary folder. Embedded and server databases both come from
 * copyTemplate(), which notes each copy for removal at process exit. The functions that "use" a
 * database also write its location into the global ServerConfig(), so a test calls them before the
 * code that connects. testServer() reads from the environment what the server functions need.
 */
#include "tests/support/firebird_test_db.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "foundation/database/database.h"
#include "foundation/process/server_config.h"
#include "tests/support/test_helpers.h"

namespace fs = std::filesystem;

namespace ov::test {
namespace {

// Passing an earlier result as `h` continues that hash, so several texts can be chained into one.
uint64_t fnv1a(const std::string& s, uint64_t h = 1469598103934665603ull) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::mutex gMutex;
std::vector<fs::path> gCreated;

void removeCreated() {
  std::lock_guard lock(gMutex);
  for (auto& p : gCreated) {
    std::error_code ec;
    fs::remove(p, ec);
  }
}

// The template for the current schema, created once under a file lock.
fs::path templateDatabase() {
  static std::once_flag once;
  static fs::path result;
  // If the build throws, the flag stays unset and the next caller tries again.
  std::call_once(once, [] {
    fs::path root = repoRoot();
    std::vector<fs::path> files;
    for (auto& e : fs::directory_iterator(root / "schema"))
      if (e.path().extension() == ".sql") files.push_back(e.path());
    // Directory iteration has no fixed order; without sorting, the same schema could hash
    // differently and be built twice.
    std::sort(files.begin(), files.end());
    uint64_t h = fnv1a(readFile(root / "scripts" / "create-db"));
    // The file name is hashed with the text, so renaming a schema file also gives a new template.
    for (auto& f : files) h = fnv1a(f.filename().string() + readFile(f), h);
    fs::path dir = fs::temp_directory_path() / "ov-fb-templates";
    fs::create_directories(dir);
    std::ostringstream name;
    name << std::hex << h;
    fs::path db = dir / (name.str() + ".fdb");
    // call_once covers only this process. The file lock makes other test processes wait until the
    // template is there, and then they find it and skip the build.
    int lock = ::open((dir / (name.str() + ".lock")).c_str(), O_CREAT | O_RDWR, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock the template folder");
    if (!fs::exists(db)) {
      // The build goes to a name of its own in the same folder and is renamed when finished, so an
      // interrupted run never leaves a half-made file under the final name.
      fs::path tmp = dir / (name.str() + "." + std::to_string(::getpid()) + ".tmp.fdb");
      fs::remove(tmp);
      std::string cmd = "'" + (root / "scripts" / "create-db").string() + "' '" + tmp.string() + "' >&2";
      if (std::system(cmd.c_str()) != 0) {
        ::close(lock);
        throw std::runtime_error("scripts/create-db failed");
      }
      fs::rename(tmp, db);
    }
    ::close(lock);
    result = db;
  });
  return result;
}

fs::path copyTemplate(const fs::path& dir, const std::string& prefix) {
  static std::atomic<int> counter{0};
  fs::create_directories(dir);
  // The process id separates parallel test programs and the counter separates calls, as in
  // "db-4711-0.fdb" and "db-4711-1.fdb". A leftover from an earlier process with the same id is
  // overwritten.
  fs::path target = dir / (prefix + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".fdb");
  fs::copy_file(templateDatabase(), target, fs::copy_options::overwrite_existing);
  std::lock_guard lock(gMutex);
  // Guarded by gMutex, like the list, so the exit handler is registered once even with several
  // threads.
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(removeCreated);
  }
  gCreated.push_back(target);
  return target;
}

}  // namespace

std::string repoRoot() {
  // Given at build time: __FILE__ is relative when ccache rewrites paths.
  std::string root(OV_SOURCE_DIR);
  root += '/';
  return root;
}

std::string freshEmbeddedDatabase() {
  return copyTemplate(fs::temp_directory_path() / "ov-fb-tests", "db-").string();
}

std::string useFreshEmbeddedDatabase(int firebirdVersion, bool pool) {
  const std::string path = freshEmbeddedDatabase();
  ServerConfig().DatabaseLocation = path;
  ServerConfig().FirebirdVersion = firebirdVersion;
  ServerConfig().UsePool = pool;
  return path;
}

std::optional<TestServer> testServer() {
  const char* host = std::getenv("OV_TEST_FB_HOST");
  const char* port = std::getenv("OV_TEST_FB_PORT");
  const char* password = std::getenv("OV_TEST_FB_PASSWORD");
  const char* data = std::getenv("OV_TEST_FB_DATA");
  // An empty password is accepted, while the other three must have a value.
  if (!host || !port || !password || !data || !*host || !*port || !*data) return std::nullopt;
  TestServer s;
  s.host = host;
  s.port = std::atoi(port);
  s.password = password;
  s.dataDir = data;
  return s;
}

std::string freshServerDatabase(const TestServer& server) {
  fs::path db = copyTemplate(server.dataDir, "srv-");
  // The server runs as the owner of its data folder.
  struct stat st {};
  if (::stat(server.dataDir.c_str(), &st) == 0) {
    // Changing the owner needs privileges; where it is refused, everyone gets read and write
    // access so that the server can still open the file.
    if (::chown(db.c_str(), st.st_uid, st.st_gid) != 0) ::chmod(db.c_str(), 0666);
  }
  return server.address() + ":" + db.string();
}

void useFreshServerDatabase(const TestServer& server) {
  ServerConfig().DatabaseLocation = freshServerDatabase(server);
  ServerConfig().FirebirdVersion = 3;
  ::setenv("OV_DBADMINPASSWORD", server.password.c_str(), 1);
}

void leaveServerDatabase() {
  ::unsetenv("OV_DBADMINPASSWORD");
  TPoolManager::finalize();
}

int gfixMode(const TestServer& server, const std::string& database, const std::string& mode) {
  std::vector<std::string> env{"ISC_USER=SYSDBA", "ISC_PASSWORD=" + server.password};
  // Inherited ISC_ variables are left out, so the user and password above are the only ones gfix
  // sees.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "ISC_", 4) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  // Pointers are taken only once `env` is complete, since adding to it could move the strings.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string args[] = {"gfix", "-mode", mode, database};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), nullptr};
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  // Error output follows standard output, so the redirection to /dev/null has to come first.
  posix_spawn_file_actions_adddup2(&quiet, 1, 2);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, "gfix", &quiet, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&quiet);
  int status = 0;
  if (started != 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  // A gfix ended by a signal has no exit status and also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace ov::test
