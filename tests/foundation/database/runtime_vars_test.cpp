// The process-wide store and the runtime globals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "foundation/database/runtime_vars.h"
#include "foundation/process/process_store.h"

namespace ov {
namespace {

// Direct construction throws, so the shared instance is reached through New().
TEST(SingletonStorage, OneInstanceUntilReleased) {
  try {
    TSingletonStorage s;
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Método não permitido. Use New ou GetInstance.");
  }
  auto a = TSingletonStorage::New();
  EXPECT_EQ(a, TSingletonStorage::New());
  a->addObjectStorage("k", Json{{"v", 1}});
  TSingletonStorage::ReleaseInstance();
  // The test still holds a, so the released object stays alive and its address cannot be reused;
  // that makes comparing the two pointers meaningful.
  auto b = TSingletonStorage::New();
  EXPECT_NE(a, b);
  EXPECT_EQ(b->getObjectStorage("k"), nullptr);
}

TEST(SingletonStorage, EntriesReplacedRemovedAndReadByPath) {
  auto s = TSingletonStorage::New();
  s->addObjectStorage("bi", Json{{"status", "running"}});
  // Replacing an entry must not change the value a reader already holds, which is why held still
  // says running after the next line.
  auto held = s->getObjectStorage("bi");
  s->addObjectStorage("bi", Json{{"status", "done"}, {"data", {{"total", 3}}}});
  EXPECT_EQ((*held)["status"], "running");  // a reader's value stays valid
  EXPECT_EQ((*s->getObjectStorage("bi"))["status"], "done");
  // When no entry has the whole name, the dots lead into the value: entry bi, then data, then
  // total.
  EXPECT_EQ(*s->getObjectStorage("bi.data.total"), 3);
  EXPECT_EQ(s->getObjectStorage("bi.data.none"), nullptr);
  EXPECT_EQ(s->getObjectStorage("absent"), nullptr);
  s->addObjectStorage("a.b", 1);
  EXPECT_EQ(*s->getObjectStorage("a.b"), 1);  // an exact key wins
  s->RemoveObjectStorage("bi");
  // Removing a key that was not stored is harmless.
  s->RemoveObjectStorage("never");
  EXPECT_EQ(s->getObjectStorage("bi"), nullptr);
  // The store is process-wide, so it is released to keep these entries out of later tests.
  TSingletonStorage::ReleaseInstance();
}

TEST(Vars, CentralServerAddressFromPathIni) {
  namespace fs = std::filesystem;
  // The process id keeps parallel runs out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("ov-vars-" + std::to_string(::getpid()));
  ::setenv("OMBRIAL_PROGRAMS_DIR", dir.c_str(), 1);
  // Asked before the file exists, the address is empty and the port 0. The same calls find the
  // values once the file is written, so the first answer must not be cached.
  EXPECT_EQ(TVars::IPWqServer(), "");
  EXPECT_EQ(TVars::PortWqServer(), 0);
  fs::create_directories(dir / "Tolvera" / "Utilitarios");
  // The temporary stream closes at the end of the statement, so the text is on disk before it is
  // read. The CRLF line ends must not end up in the values.
  std::ofstream(dir / "Tolvera" / "Utilitarios" / "path.ini") << "[SISTEMA]\r\nIP=10.1.1.1\r\nPORTA=211\r\n";
  EXPECT_EQ(TVars::IPWqServer(), "10.1.1.1");
  EXPECT_EQ(TVars::PortWqServer(), 211);
  ::unsetenv("OMBRIAL_PROGRAMS_DIR");
  fs::remove_all(dir);
}

TEST(Vars, ThreadMonitorHandsTheThreadBack) {
  bool ran = false;
  std::thread t = TVars::AddThreadMonitor(std::thread([&] { ran = true; }));
  // Joining the returned thread also makes it valid to read ran, which is a plain bool.
  t.join();
  EXPECT_TRUE(ran);
}

TEST(Vars, ProgramVersionIsCached) {
  std::string v = CachedExeVersion();
  EXPECT_FALSE(v.empty());
  EXPECT_EQ(v, CachedExeVersion());
  // Three dots mean a version of four parts.
  EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 3);
}

}  // namespace
}  // namespace ov
