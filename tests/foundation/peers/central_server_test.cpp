// The suite's client configuration file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "foundation/logging/console_echo.h"
#include "foundation/logging/logs.h"
#include "foundation/peers/central_server.h"
#include "foundation/process/server_config.h"
#include "platform/core/worker_pool.h"

namespace ov {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty programs directory and a fake central server made of two callbacks.
// What TWqServer and ServerConfig() hold outlives a test, so SetUp and TearDown both reset
// TWqServer. A test writes the file first and then calls TWqServer, which finds it through
// OMBRIAL_PROGRAMS_DIR.
class ClientConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps test processes that run side by side out of each other's
    // files.
    dir = fs::temp_directory_path() / ("ov-wqs-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that ended before TearDown can leave a directory behind; the missing-file test depends
    // on finding none.
    fs::remove_all(dir);
    ::setenv("OMBRIAL_PROGRAMS_DIR", dir.c_str(), 1);
    // clear() drops the loaded values but keeps the callbacks: tests below call it halfway and
    // still get answers from the ones set here.
    TWqServer::clear();
    ServerConfig().CustomPath = "";
    // A central server that knows entity 77 and the group 1,12,30.
    TWqServer::SetCentral({[this](const std::string& path) {
                             calls.push_back(path);
                             return std::string(R"({"result":[77]})");
                           },
                           [this](const std::string& host, const std::string& port, const std::string& sql) {
                             // Both callbacks append to the same list, so calls also shows the
                             // order between code requests and SQL requests.
                             calls.push_back(host + ":" + port);
                             lastSql = sql;
                             return std::optional<std::string>("1,12,30");
                           }});
  }
  void TearDown() override {
    TWqServer::clear();
    // The callbacks set in SetUp capture this fixture, and later tests may run after it is
    // destroyed, so they must not stay registered.
    TWqServer::SetCentral({});
    ::unsetenv("OMBRIAL_PROGRAMS_DIR");
    fs::remove_all(dir);
  }
  // Replaces the whole file. Binary mode keeps the \r\n of the text as given, and the temporary
  // stream is closed at the end of the statement, so the next call reads complete content.
  void writeFile(const std::string& text) {
    fs::create_directories(dir / "Tolvera" / "ServidorApl");
    std::ofstream(dir / "Tolvera" / "ServidorApl" / "WQSCliente.ini", std::ios::binary) << text;
  }
  // Returns the bytes unchanged for exact comparison; a file that does not exist gives an empty
  // string.
  std::string readFile() {
    std::ifstream in(dir / "Tolvera" / "ServidorApl" / "WQSCliente.ini", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir;
  std::vector<std::string> calls;
  std::string lastSql;
};

TEST_F(ClientConfig, DatabaseEntryOfThisSystemWithItsVersion) {
  struct Case {
    const char* entry;
    const char* location;
    int version;
  };
  // The text after "|" is the version and blanks around either part are dropped:
  // "srv:/var/db/x.fdb | 5 " gives the location "srv:/var/db/x.fdb" and version 5. Without a
  // suffix, or with one that is no number such as "tres", the version is 2.
  const Case cases[] = {
      {"srv/3051:C:\\db\\x.fdb", "srv/3051:C:\\db\\x.fdb", 2},
      {"x.fdb", "x.fdb", 2},
      {"srv/3051:C:\\db\\x.fdb |3", "srv/3051:C:\\db\\x.fdb", 3},
      {"srv:/var/db/x.fdb | 5 ", "srv:/var/db/x.fdb", 5},
      {"srv:/var/db/x.fdb|tres", "srv:/var/db/x.fdb", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    TWqServer::clear();
    // The previous row left its entry in CustomPath, and only a blank one is filled from the file.
    ServerConfig().CustomPath = "";
    // Key 3 names another database, so the row passes only if key 4 is the one that is read.
    writeFile(std::string("[SERVIDOR]\r\nENT_CODIGO=5\r\n3=other.fdb\r\n4=") + c.entry + "\r\n");
    TWqServer::pathDatabase(false);
    EXPECT_EQ(ServerConfig().DatabaseLocation, c.location);
    EXPECT_EQ(ServerConfig().FirebirdVersion.load(), c.version);
    EXPECT_EQ(ServerConfig().CustomPath, c.entry);  // blank custom path takes the entry, suffix included
  }
}

// With true, the location already in ServerConfig() is split in place and the file's entry 4 is
// not taken. Both texts carry version 3, so the location is what tells the two sources apart.
TEST_F(ClientConfig, ACustomLocationIsOnlySplit) {
  writeFile("4=srv:a.fdb|3\r\n");
  ServerConfig().DatabaseLocation = "other:/b.fdb | 3";
  TWqServer::pathDatabase(true);
  EXPECT_EQ(ServerConfig().DatabaseLocation, "other:/b.fdb");
  EXPECT_EQ(ServerConfig().FirebirdVersion.load(), 3);
}

TEST_F(ClientConfig, EntityCodesFromTheFileOrTheCentralServer) {
  writeFile("[X]\r\nent_codigo=12\r\nENT_CODIGO_TOLVERA=0\r\nREPOSITORIO=\\\\srv\\repo\\\r\n");
  EXPECT_EQ(TWqServer::getCodigoEntidade(), 12);        // key letter case ignored
  EXPECT_EQ(TWqServer::getCodigoEntidadeQueue(), 12);   // 0 falls back on the entity code
  EXPECT_EQ(TWqServer::pathRepositorio(), "\\\\srv\\repo\\");

  TWqServer::clear();
  // No entity code here, so it has to come from the central server's {"result":[77]}.
  writeFile("WQ_IP=10.0.0.1;10.0.0.2\r\nWQ_PortHttp=8080\r\n");
  // Forgets the requests of the first half, so that calls[0] below is the first request of this
  // load.
  calls.clear();
  EXPECT_EQ(TWqServer::getCodigoEntidade(), 77);
  EXPECT_EQ(TWqServer::getCodigoEntidadeQueue(), 77);
  // The load asked the central server for the code and the SQL service (first
  // address only) for the group.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "getCodigoEntidade");
  EXPECT_NE(std::find(calls.begin(), calls.end(), "10.0.0.1:8080"), calls.end());
  // The group query is built with the code just obtained, which is why the code has to be asked
  // for first.
  EXPECT_NE(lastSql.find("AND SE1.ENT_CODIGO = 77) "), std::string::npos);
}

TEST_F(ClientConfig, TheEntityGroupIsWrittenBackAndMatchedBetweenCommas) {
  writeFile("; suite\r\n[SERVIDOR]\r\nENT_CODIGO=12\r\n4=srv:x.fdb\r\n");
  TWqServer::IniServidor();
  // The group is appended as a new last line; the comment, the section and the other keys keep
  // their bytes and order.
  EXPECT_EQ(readFile(), "; suite\r\n[SERVIDOR]\r\nENT_CODIGO=12\r\n4=srv:x.fdb\r\nCODIGO_ENT_ESTRUTURANTES=1,12,30\r\n");
  EXPECT_TRUE(TWqServer::IsGroupEntities(12));
  EXPECT_TRUE(TWqServer::IsGroupEntities(1));
  // 3 occurs in "1,12,30" only as a part of 30, so a plain substring search would wrongly accept
  // it.
  EXPECT_FALSE(TWqServer::IsGroupEntities(3));

  TWqServer::clear();
  // The file supplies the code, so the first callback can stay empty. The computed group "112,120"
  // takes the place of the stored 9, and 12 is found inside both numbers without being a member.
  TWqServer::SetCentral({nullptr, [](auto&, auto&, auto&) { return std::optional<std::string>("112,120"); }});
  writeFile("ENT_CODIGO=12\r\nCODIGO_ENT_ESTRUTURANTES=9\r\n");
  TWqServer::IniServidor();
  EXPECT_FALSE(TWqServer::IsGroupEntities(12));
  EXPECT_TRUE(TWqServer::IsGroupEntities(120));
}

TEST_F(ClientConfig, AnUnreachableCentralServerKeepsTheFileAndTheStoredGroup) {
  TWqServer::SetCentral({[](const std::string&) -> std::string { throw std::runtime_error("unreachable"); },
                         [](auto&, auto&, auto&) -> std::optional<std::string> {
                           throw std::runtime_error("unreachable");
                         }});
  const std::string text = "ENT_CODIGO=12\r\nCODIGO_ENT_ESTRUTURANTES=1,12\r\n";
  writeFile(text);
  // IniServidor absorbs the failed group query; the group stored in the file stays in use and the
  // file is not rewritten.
  TWqServer::IniServidor();
  EXPECT_EQ(readFile(), text);
  EXPECT_TRUE(TWqServer::IsGroupEntities(12));

  // No code in the file: the central server's failure reaches the caller.
  TWqServer::clear();
  writeFile("4=x.fdb\r\n");
  EXPECT_THROW(TWqServer::getCodigoEntidade(), std::runtime_error);
  // With neither a computed nor a stored group the answer is false, not an exception.
  EXPECT_FALSE(TWqServer::IsGroupEntities(12));
}

TEST_F(ClientConfig, AMissingFileGivesEmptyValuesAndIsCreatedWithTheGroup) {
  // Nothing has written a file or even its directory at this point. Loading for the database path
  // is enough to compute the group and create both.
  TWqServer::pathDatabase(false);
  EXPECT_EQ(ServerConfig().DatabaseLocation, "");
  EXPECT_EQ(ServerConfig().FirebirdVersion.load(), 2);
  EXPECT_EQ(readFile(), "CODIGO_ENT_ESTRUTURANTES=1,12,30\r\n");
}

// The entity group is asked for again after a failure; the same failure is
// logged once until it changes or the group is computed.
TEST_F(ClientConfig, ARepeatedFailureOfTheEntityGroupIsLoggedOnce) {
  std::mutex m;
  std::vector<std::string> echoed;
  // The lock covers echo calls that arrive on another thread.
  TLibFunctions::registerConsoleEcho([&](const std::string& line) {
    std::lock_guard lock(m);
    echoed.push_back(line);
  });
  // Steers the SQL callback, which holds it by reference: a text is thrown as the error, an empty
  // one gives the group "1,12".
  std::string failure = "down";
  TWqServer::SetCentral({[](const std::string&) { return std::string(R"({"result":[77]})"); },
                         [&](auto&, auto&, auto&) -> std::optional<std::string> {
                           if (failure.empty()) return "1,12";
                           throw std::runtime_error(failure);
                         }});
  writeFile("ENT_CODIGO=12\r\n");
  // "down" fails four times in a row here, once in IniServidor and three times in the loop, and
  // must leave one line.
  TWqServer::IniServidor();
  for (int i = 0; i < 3; ++i) TWqServer::SetCodigosEstrtuturantes();
  failure = "other";
  TWqServer::SetCodigosEstrtuturantes();
  TWqServer::SetCodigosEstrtuturantes();
  failure.clear();
  TWqServer::SetCodigosEstrtuturantes();
  EXPECT_TRUE(TWqServer::EntityGroupReady());
  // The same text as at the start is logged again, because the success in between ended the
  // earlier run of failures.
  failure = "down";
  TWqServer::SetCodigosEstrtuturantes();
  TWqServer::SetCodigosEstrtuturantes();

  // Flushing first delivers the lines still waiting; unregistering then ends the use of the local
  // vector and mutex.
  TLibFunctions::flushConsoleEcho();
  TLibFunctions::unregisterConsoleEcho();
  std::vector<std::string> failures;
  for (const auto& line : echoed) {
    auto at = line.find("[TWqServer.SetCodigosEstrtuturantes] ");
    // Cuts off whatever precedes the tag, so the comparison does not depend on the line's prefix.
    if (at != std::string::npos) failures.push_back(line.substr(at));
  }
  EXPECT_EQ(failures, (std::vector<std::string>{"[TWqServer.SetCodigosEstrtuturantes] down ",
                                                "[TWqServer.SetCodigosEstrtuturantes] other ",
                                                "[TWqServer.SetCodigosEstrtuturantes] down "}));
}

// A SQL service without a usable address is named once by the start-up
// list; the entity group does not report it again.
TEST_F(ClientConfig, AnUnconfiguredSqlServiceIsLeftToTheStartUpList) {
  std::mutex m;
  std::vector<std::string> echoed;
  TLibFunctions::registerConsoleEcho([&](const std::string& line) {
    std::lock_guard lock(m);
    echoed.push_back(line);
  });
  TWqServer::SetCentral({[](const std::string&) { return std::string(R"({"result":[77]})"); }, {}});
  writeFile("ENT_CODIGO=12\r\nWQ_IP=;10.0.0.1\r\n");  // no host before the ";", no port
  TWqServer::IniServidor();
  TWqServer::SetCodigosEstrtuturantes();
  TLibFunctions::flushConsoleEcho();
  TLibFunctions::unregisterConsoleEcho();
  EXPECT_TRUE(echoed.empty()) << ::testing::PrintToString(echoed);
  EXPECT_FALSE(TWqServer::EntityGroupReady());
}

}  // namespace
}  // namespace ov
