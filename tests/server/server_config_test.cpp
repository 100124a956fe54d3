/*
 * Checks the round trip of the server settings between Rerazera.ini in a temporary folder and the
 * object that ServerConfig() returns. Tserver::initializeVars fills that object from the file, and
 * Tserver::SaveInitialParams writes its values back. The object outlives a single test, so the
 * fixture prepares it again before each one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/process/server_config.h"
#include "platform/core/ini_file.h"
#include "server/tserver.h"
#include "tests/support/server_process.h"
#include "tests/support/test_helpers.h"

using namespace ov;

namespace {
struct HomeFixture : ::testing::Test {
  std::string home;
  void SetUp() override {
    home = test::makeTempDir("ov-cfg-");
    setenv("OMBRIAL_HOME", home.c_str(), 1);
    Tserver::setConfigSystem();
    ServerConfig().DevelopmentMachine = false;
  }
  void TearDown() override { test::removeHome(home); }
  // The stream is a temporary, closed by the end of the statement, so initializeVars finds the
  // full text; each call replaces the earlier contents.
  void write(const std::string& text) { std::ofstream(home + "/Rerazera.ini") << text; }
};
}  // namespace

TEST_F(HomeFixture, MissingFileGivesDefaultsAndSaveWritesEveryKey) {
  Tserver::initializeVars();
  auto& c = ServerConfig();
  EXPECT_EQ(c.Port, 20040);
  EXPECT_FALSE(c.ShowLogs);
  EXPECT_FALSE(c.UseSwagger);
  EXPECT_TRUE(c.UsePool);
  EXPECT_TRUE(c.AutoStartGuardian);
  EXPECT_FALSE(c.AplicarCustomizacao);
  Tserver::SaveInitialParams();
  IniFile ini(home + "/Rerazera.ini");
  std::vector<std::string> keys;
  for (auto& [k, v] : ini.sectionValues("OMBRIAL_VORLA")) keys.push_back(k + "=" + v);
  // Comparing whole vectors also pins the order of the keys and rules out extra ones.
  EXPECT_EQ(keys, (std::vector<std::string>{"port=20040", "ShowLogs=0", "aplicarCustomizacao=0", "useSwagger=0",
                                            "usePool=1", "AutoStartGuardian=1"}));
}

TEST_F(HomeFixture, ValuesReadPortRuleAndProductionOutsideDevelopment) {
  // ShowLogs=5 reads as true and is saved back as 1.
  write("[OMBRIAL_VORLA]\nport=21000\nShowLogs=5\nusePool=0\nAmbiente=1\ncustomPath=x\n[Other]\nkeep=me\n");
  Tserver::initializeVars();
  EXPECT_EQ(ServerConfig().Port, 21000);
  EXPECT_TRUE(ServerConfig().ShowLogs);
  EXPECT_FALSE(ServerConfig().UsePool);
  EXPECT_EQ(ServerConfig().Ambiente, 0);  // not a development machine
  Tserver::SaveInitialParams();
  IniFile ini(home + "/Rerazera.ini");
  EXPECT_EQ(ini.readString("Other", "keep"), "me");
  EXPECT_EQ(ini.readString("OMBRIAL_VORLA", "ShowLogs"), "1");

  Tserver::setConfigSystem();
  // Zero and negative ports both fall back to 20040.
  write("[OMBRIAL_VORLA]\nport=0\n");
  Tserver::initializeVars();
  EXPECT_EQ(ServerConfig().Port, 20040);
  write("[OMBRIAL_VORLA]\nport=-5\n");
  Tserver::initializeVars();
  EXPECT_EQ(ServerConfig().Port, 20040);
}
