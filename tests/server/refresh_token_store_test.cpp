/*
 * Exercises the refresh token list through its public calls and through the bytes it leaves on
 * disk. Each test gets its own empty folder from the fixture and builds a store on a file path
 * inside it that does not exist yet. The tests fix the file format, the handling of letter case
 * and duplicates, and the behaviour with a missing file, parallel writers and an unreadable path.
 */
#include "server/refresh_token_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace ov;
namespace fs = std::filesystem;

namespace {

class RefreshTokenStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("rts_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string file() const { return (dir / "dataRefresh.wqh").string(); }
  std::string content() const {
    // Binary mode keeps the "\r\n" endings as stored, which the exact comparison and the size
    // check rely on.
    std::ifstream in(file(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir;
};

TEST_F(RefreshTokenStoreTest, KeepsDigestsOnlyAndMatchesAnyLetterCase) {
  RefreshTokenStore s(file());
  EXPECT_FALSE(s.listed("aaa.bbb.ccc"));
  s.store("aaa.bbb.ccc");
  s.store("ddd.eee.fff");
  EXPECT_TRUE(s.listed("aaa.bbb.ccc"));
  EXPECT_TRUE(s.listed("AAA.bbb.CCC"));
  EXPECT_FALSE(s.listed("aaa.bbb.cc"));
  const std::string text = content();
  EXPECT_EQ(text.find("aaa"), std::string::npos);
  EXPECT_EQ(text, RefreshTokenStore::digest("aaa.bbb.ccc") + "\r\n" + RefreshTokenStore::digest("ddd.eee.fff") + "\r\n");
  EXPECT_EQ(RefreshTokenStore::digest("x").size(), 64u);
}

TEST_F(RefreshTokenStoreTest, RemoveDropsOneLineOfThatTokenOnly) {
  RefreshTokenStore s(file());
  s.store("t1");
  s.store("t2");
  s.store("t1");
  // The list holds t1, t2, t1: one removal, in the other letter case, takes one t1 and leaves t2
  // and the other t1.
  s.remove("T1");
  EXPECT_TRUE(s.listed("t1"));  // the second copy stays
  EXPECT_TRUE(s.listed("t2"));
  s.remove("t1");
  EXPECT_FALSE(s.listed("t1"));
  s.remove("never");
  EXPECT_TRUE(s.listed("t2"));
}

TEST_F(RefreshTokenStoreTest, MissingFileIsAnEmptyListAndRemoveCreatesNothing) {
  RefreshTokenStore s(file());
  s.remove("t");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_FALSE(s.listed("t"));
}

TEST_F(RefreshTokenStoreTest, ParallelWritersLoseNothing) {
  RefreshTokenStore s(file());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) s.store("tok-" + std::to_string(t) + "-" + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t)
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(s.listed("tok-" + std::to_string(t) + "-" + std::to_string(i)));
  // Each entry is a 64-character digest plus "\r\n", 66 bytes, so 80 tokens make 5280; a lost or
  // torn line would change the size.
  EXPECT_EQ(content().size(), 8u * 10u * 66u);
  EXPECT_FALSE(fs::exists(file() + ".tmp"));
}

TEST_F(RefreshTokenStoreTest, UnreadableListIsAnError) {
  fs::create_directories(file());  // a folder where the file should be
  RefreshTokenStore s(file());
  // The failure must surface, not pass for an empty list as a missing file does.
  EXPECT_THROW(s.store("t"), std::runtime_error);
}

}  // namespace
