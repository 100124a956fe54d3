/*
 * Runs the cleanup of old logs and reports and the server log's backup against real files in a
 * temporary directory. The fixture gives each test a fresh root and removes it afterwards. The
 * cleanup tests set file times back from one stored instant and pass that same instant to the
 * call, so ages stay exact however long a test takes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "server/housekeeping.h"
#include "tests/support/server_process.h"

using namespace ov;
namespace fs = std::filesystem;
using std::chrono::hours;

namespace {
struct HousekeepingTest : ::testing::Test {
  fs::path root;
  fs::file_time_type now = fs::file_time_type::clock::now();
  void SetUp() override { root = test::makeTempDir("ov-hk-"); }
  void TearDown() override { fs::remove_all(root); }
  // The temporary stream closes at the end of its statement, before the time is set; a later flush
  // would make the file look new again.
  void file(const std::string& rel, int ageDays, const std::string& text = "x") {
    const fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    fs::last_write_time(p, now - hours(24 * ageDays));
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};
}  // namespace

TEST_F(HousekeepingTest, OldLogsAndReportsGoRecentOnesAndOtherFilesStay) {
  struct Case {
    const char* path;
    int ageDays;
    bool deleted;
  };
  // Ages lie a day either side of each limit: logs go at 11 days and stay at 9, reports go at 31
  // and stay at 29.
  const Case cases[] = {
      {"x.log", 11, true},
      {"y.log", 9, false},
      {"log/deep/z.LOG", 11, true},
      {"a.log3", 11, true},
      {"b.log3", 9, false},
      {"Files/r.pdf", 31, true},
      {"Files/sub/t.pdf", 31, true},
      {"Files/s.pdf", 29, false},
      {"other.pdf", 31, false},  // reports are cleaned below "Files" only
      {"c.txt", 40, false},
      {"x.logs", 40, false},
  };
  for (const auto& c : cases) file(c.path, c.ageDays);
  Tserver::clearOldFiles(root, now);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(root / c.path), !c.deleted) << c.path;
}

TEST_F(HousekeepingTest, LinksAreNotFollowed) {
  const fs::path outside = test::makeTempDir("ov-hk-out-");
  std::ofstream(outside / "keep.log") << "x";
  // Twice the 10-day limit, so only the link can keep this file from being deleted.
  fs::last_write_time(outside / "keep.log", now - hours(24 * 20));
  fs::create_directory_symlink(outside, root / "linked");
  EXPECT_EQ(Tserver::deleteFilesOlderThan(root, ".log", hours(24 * 10), now), 0u);
  EXPECT_TRUE(fs::exists(outside / "keep.log"));
  fs::remove_all(outside);
}

TEST_F(HousekeepingTest, ServerLogIsBackedUpOnceWhenTheRepositoryIsKnown) {
  const fs::path repo = root / "repo";
  fs::create_directories(repo / "PADRAO/Rerazera");
  std::ofstream(repo / "PADRAO/Rerazera/OMBRIAL.LOG") << "first";
  const fs::path program = root / "program";
  fs::create_directories(program);
  // The log folder is not created here, so the backup has to make it.
  const fs::path backup = program / "log/OMBRIAL.BKP";

  // Unknown repository: nothing happens.
  EXPECT_FALSE(Tserver::backupServerLog(program.string() + "/", ""));
  EXPECT_FALSE(fs::exists(backup));

  // The repository folder without its trailing separator works too.
  EXPECT_TRUE(Tserver::backupServerLog(program.string() + "/", repo.string()));
  EXPECT_EQ(read(backup), "first");

  // Once the backup exists it is left alone.
  std::ofstream(repo / "PADRAO/Rerazera/OMBRIAL.LOG") << "second";
  EXPECT_FALSE(Tserver::backupServerLog(program.string() + "/", repo.string() + "/"));
  EXPECT_EQ(read(backup), "first");

  // A missing source is no failure.
  fs::remove(backup);
  fs::remove(repo / "PADRAO/Rerazera/OMBRIAL.LOG");
  // True although nothing was copied: the result does not prove that a backup exists.
  EXPECT_TRUE(Tserver::backupServerLog(program.string() + "/", repo.string()));
  EXPECT_FALSE(fs::exists(backup));
}
