// The start-up's command-line check: the service switches change nothing;
// any other first argument reloads the options and the database location
// and waits, for a bounded time, for the database's field types.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "foundation/database/runtime_vars.h"
#include "foundation/logging/console_echo.h"
#include "foundation/peers/central_server.h"
#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "server/tserver.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A TCP port that takes connections and never answers them: a database
// server that hangs.
class SilentPort {
 public:
  // The port stays 0 in the address, so the kernel picks a free one at bind. Nothing here calls
  // accept: the kernel completes the handshakes of the listen backlog itself, so a client connects
  // and then waits for an answer that does not come.
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "no listening socket";
    // Read back by getsockname, which therefore has to follow bind; it arrives in network byte
    // order.
    port_ = ntohs(a.sin_port);
  }
  ~SilentPort() { close(); }
  // The waiting connections are reset.
  void close() {
    // Runs twice in a test, from TearDown and from the destructor. Setting fd_ to -1 keeps the
    // second call from closing a descriptor number that may have been reused.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Gives each test a home folder of its own and puts the process-wide configuration back
// afterwards.
class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("ov-command-line-" + std::to_string(::getpid()));
    fs::create_directories(dir / "Tolvera" / "ServidorApl");
    ::setenv("OMBRIAL_HOME", dir.c_str(), 1);
    ::setenv("OMBRIAL_PROGRAMS_DIR", dir.c_str(), 1);
    ::setenv("OV_DBCONNECTTIMEOUTSECONDS", "2", 1);
    Settings::reload();
    std::ofstream(dir / "Rerazera.ini") << "[OMBRIAL_VORLA]\r\nuseSwagger=1\r\nShowLogs=1\r\n";
    std::ofstream(dir / "Tolvera" / "ServidorApl" / "WQSCliente.ini")
        << "ENT_CODIGO=1\r\nCODIGO_ENT_ESTRUTURANTES=1\r\n4=127.0.0.1/" << database.port() << ":/nada.fdb|3\r\n";
    TWqServer::clear();
    saved = {ServerConfig().UseSwagger.load(), ServerConfig().ShowLogs.load(), ServerConfig().DatabaseLocation.get(),
             ServerConfig().FirebirdVersion.load()};
    // Both start out different from what the files written above hold, so a reload shows.
    ServerConfig().UseSwagger = false;
    ServerConfig().DatabaseLocation = "";
    // The callback captures the fixture and may run on another thread, hence the mutex; it must be
    // unregistered before the fixture goes.
    TLibFunctions::registerConsoleEcho([this](const std::string& line) {
      std::lock_guard lock(mutex);
      echoed += line + "\n";
    });
  }
  void TearDown() override {
    // Resetting the hanging connection comes first, so that a load still running in the background
    // can fail and the wait below can end before the configuration is restored.
    database.close();
    TVars::WaitFieldTypes(10s);
    TLibFunctions::unregisterConsoleEcho();
    TWqServer::clear();
    ServerConfig().UseSwagger = saved.swagger;
    ServerConfig().ShowLogs = saved.showLogs;
    ServerConfig().DatabaseLocation = saved.location;
    ServerConfig().FirebirdVersion = saved.version;
    ::unsetenv("OMBRIAL_HOME");
    ::unsetenv("OMBRIAL_PROGRAMS_DIR");
    ::unsetenv("OV_DBCONNECTTIMEOUTSECONDS");
    Settings::reload();
    // The log workers may still be writing a line below the folder.
    std::error_code ec;
    // At most 100 tries 20 ms apart, about 2 s; with the error code, a failed removal does not
    // throw.
    for (int i = 0; i < 100 && fs::exists(dir); ++i) {
      fs::remove_all(dir, ec);
      if (ec) std::this_thread::sleep_for(20ms);
    }
  }
  std::string log() {
    // Flushed before locking: the callback takes the same mutex, which is not recursive.
    TLibFunctions::flushConsoleEcho();
    std::lock_guard lock(mutex);
    return echoed;
  }

  SilentPort database;
  fs::path dir;
  struct {
    bool swagger, showLogs;
    std::string location;
    int32_t version;
  } saved{};
  std::mutex mutex;
  std::string echoed;
};

TEST_F(CommandLine, ServiceSwitchesAndNoArgumentChangeNothing) {
  // Covers other letter case, a further argument, a blank argument and an empty list.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-runservice"}, {"-RunService", "x"}, {"/INSTALL"}, {"  "}, {}}) {
    EXPECT_FALSE(CheckCommandLine(args, 300ms));
    EXPECT_FALSE(ServerConfig().UseSwagger.load()) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(ServerConfig().DatabaseLocation.get(), "");
  }
  EXPECT_EQ(log().find("[CheckCommandLine]"), std::string::npos);
}

TEST_F(CommandLine, AnotherArgumentReloadsAndEndsAWaitForADatabaseThatHangs) {
  // The result is false here as for the service switches, so the reloaded values and the logged
  // line are what tell the two cases apart.
  EXPECT_FALSE(CheckCommandLine({"-protocol"}, 300ms));
  EXPECT_TRUE(ServerConfig().UseSwagger.load());
  EXPECT_EQ(ServerConfig().DatabaseLocation.get(), "127.0.0.1/" + std::to_string(database.port()) + ":/nada.fdb");
  EXPECT_EQ(ServerConfig().FirebirdVersion.load(), 3);
  EXPECT_NE(log().find("[CheckCommandLine] Tipos de campo do banco de dados não carregados em 300 ms: a "
                       "inicialização segue e a carga continua em segundo plano."),
            std::string::npos)
      << log();
}

TEST(CheckParams, StartRecognisesTheProtocolSwitch) {
  EXPECT_TRUE(TCheckParams::Start({"-PROTOCOL"}));
  // One letter longer than the switch: a match on the beginning alone would accept it.
  EXPECT_FALSE(TCheckParams::Start({"-protocolo"}));
  EXPECT_FALSE(TCheckParams::Start({}));
}

}  // namespace
}  // namespace ov
