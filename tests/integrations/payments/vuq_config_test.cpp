// The people-registry configuration: what each key of the server's section
// reads back as, the environment's default addresses, the one-time load.
#include "integrations/payments/people-registry/vuq_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>
#include <vector>

#include "tests/integrations/payments/people_registry_home.h"

namespace ov::payments {
namespace {

// Supplies the four default addresses through the environment, so the expected values do not
// depend on the machine that runs the tests.
class VuqConfigTest : public ::testing::Test {
 protected:
  // The first default has blanks and a trailing slash on purpose: the cases expect it without
  // them, so defaults are normalised like addresses from the file. The final 1 replaces a value
  // that is already set.
  void SetUp() override {
    ::setenv("OV_VUQDEFAULTADDRESS", " https://vuq.example.org/ ", 1);
    ::setenv("OV_VUQDEFAULTTESTADDRESS", "https://vuq-teste.example.org", 1);
    ::setenv("OV_MOLVARINDEFAULTADDRESS", "https://molvarin.example.org", 1);
    ::setenv("OV_MOLVARINDEFAULTTESTADDRESS", "https://molvarin-teste.example.org", 1);
  }
  // Removed again because the environment belongs to the whole process and would reach the tests
  // that run afterwards.
  void TearDown() override {
    for (const char* k : {"OV_VUQDEFAULTADDRESS", "OV_VUQDEFAULTTESTADDRESS", "OV_MOLVARINDEFAULTADDRESS",
                          "OV_MOLVARINDEFAULTTESTADDRESS"})
      ::unsetenv(k);
  }
};

TEST_F(VuqConfigTest, EachKeyReadsBackNormalised) {
  struct Case {
    std::map<std::string, std::string> keys;
    int ambiente;
    std::string vuq, molvarin;
    int32_t timeOut;
    std::string tipo;
  };
  // Ambiente 0 takes the production defaults and 1 the test ones. A timeout is kept only when it
  // is a positive number that fits: 1500 stays, while -5, 0, "muito" and 99999999999, which is
  // beyond 32 bits, become 30000. A blank entity type becomes "all".
  const std::vector<Case> cases = {
      {{{"vuqUrl", " http://vuq.local:8080/base// "}, {"molvarinUrl", "http://m.local/"}}, 0,
       "http://vuq.local:8080/base", "http://m.local", 30000, "all"},
      // Blank addresses take the environment's default.
      {{{"vuqUrl", "   "}, {"integracaoTimeOut", "-5"}, {"tipoEntidade", " Municipio "}}, 0,
       "https://vuq.example.org", "https://molvarin.example.org", 30000, "municipio"},
      {{{"integracaoTimeOut", "0"}, {"tipoEntidade", "   "}}, 1, "https://vuq-teste.example.org",
       "https://molvarin-teste.example.org", 30000, "all"},
      // Neither production nor test: no default at all.
      {{{"integracaoTimeOut", "1500"}}, 2, "", "", 1500, "all"},
      {{{"integracaoTimeOut", "muito"}}, 0, "https://vuq.example.org", "https://molvarin.example.org", 30000, "all"},
      {{{"integracaoTimeOut", "99999999999"}}, 0, "https://vuq.example.org", "https://molvarin.example.org", 30000,
       "all"},
  };
  test::PeopleRegistryHome home;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ambiente " << c.ambiente << ", vuqUrl '" << c.vuq << "'");
    // Set before the addresses are read, since it decides which default fills a blank one.
    ServerConfig().Ambiente = static_cast<uint8_t>(c.ambiente);
    // Writing the keys also makes the next read load them; otherwise each case would see the
    // values of the one before.
    home.write(c.keys);
    EXPECT_EQ(TVuqConfig::VuqUrl(), c.vuq);
    EXPECT_EQ(TVuqConfig::MolvarinUrl(), c.molvarin);
    // A service counts as enabled exactly when its address is not empty, whether that came from
    // the file or from a default.
    EXPECT_EQ(TVuqConfig::VuqHabilitado(), !c.vuq.empty());
    EXPECT_EQ(TVuqConfig::MolvarinHabilitado(), !c.molvarin.empty());
    EXPECT_EQ(TVuqConfig::IntegracaoTimeOut(), c.timeOut);
    EXPECT_EQ(TVuqConfig::TipoEntidade(), c.tipo);
  }
}

TEST_F(VuqConfigTest, TextsAreTrimmedAndTheIbgeCodeNeedsSevenDigits) {
  test::PeopleRegistryHome home({{"vuqUser", " ana "},
                                 {"vuqPassword", " s3cr3t "},
                                 {"molvarinApiKey", "  chave-123  "},
                                 {"ibgeEntidade", " 4205407 "}});
  EXPECT_EQ(TVuqConfig::VuqUser(), "ana");
  EXPECT_EQ(TVuqConfig::VuqPassword(), "s3cr3t");
  EXPECT_EQ(TVuqConfig::MolvarinApiKey(), "chave-123");
  EXPECT_EQ(TVuqConfig::IbgeEntidade(), "4205407");
  EXPECT_TRUE(TVuqConfig::IbgeValido());

  // Seven ASCII digits are required. "-420540" and "4205 07" have seven characters but not seven
  // digits, and the entry that starts with a full-width digit looks right but takes nine bytes in
  // UTF-8.
  for (const char* bad : {"", "420540", "420540A", "42054071", "４205407", "-420540", "4205 07"})
    EXPECT_FALSE(TVuqConfig::IbgeValido(bad)) << bad;
  // Only the form is checked, not whether such a municipality exists.
  EXPECT_TRUE(TVuqConfig::IbgeValido("0000000"));
}

TEST_F(VuqConfigTest, LoadedOnceUntilReset) {
  test::PeopleRegistryHome home({{"vuqUrl", "http://primeiro"}});
  // This read ensures the values are loaded before the file changes. Without it the check after
  // the change could be the first load and would find the second address.
  EXPECT_EQ(TVuqConfig::VuqUrl(), "http://primeiro");

  // A changed file is not seen while the values are kept...
  std::ofstream(std::string(std::getenv("OMBRIAL_HOME")) + "/Rerazera.ini")
      << "[" << ConfigSection() << "]\nvuqUrl=http://segundo\n";
  // The stream above was a temporary, so the new text is already closed and on disk. The old
  // address therefore comes from memory.
  EXPECT_EQ(TVuqConfig::VuqUrl(), "http://primeiro");
  // ...and is after Reset.
  TVuqConfig::Reset();
  EXPECT_EQ(TVuqConfig::VuqUrl(), "http://segundo");
}

TEST_F(VuqConfigTest, ConcurrentFirstReadsAllSeeTheFile) {
  test::PeopleRegistryHome home({{"vuqUrl", "http://vuq.local/"}, {"ibgeEntidade", "4205407"}});
  // A race may not show in one attempt, so it is repeated. Each round resets before the threads
  // start, which makes the eight of them compete for the first load.
  for (int round = 0; round < 20; ++round) {
    TVuqConfig::Reset();
    // Sized in advance so that each thread writes its own element without a lock. Each reads two
    // keys, so a half-finished load would show as a missing part.
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
      threads.emplace_back([&seen, i] { seen[i] = TVuqConfig::VuqUrl() + "|" + TVuqConfig::IbgeEntidade(); });
    for (auto& t : threads) t.join();
    for (const auto& s : seen) EXPECT_EQ(s, "http://vuq.local|4205407");
  }
}

}  // namespace
}  // namespace ov::payments
