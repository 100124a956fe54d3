/*
 * Checks the count of address records against a fake DNS server on the local machine, and that bad
 * names, a bad server address and silence all end in an exception.
 */
#include <gtest/gtest.h>

#include "platform/os/dns_query.h"
#include "tests/support/fake_dns.h"

using namespace ov;

namespace {

TEST(DnsQuery, CountsAddressRecords) {
  test::FakeDnsServer dns;
  dns.setAddresses("www.example.com", 2);
  dns.setAddresses("www.empty.com", 0);
  EXPECT_EQ(countAddressRecords("www.example.com", "127.0.0.1", dns.port()), 2);
  EXPECT_EQ(countAddressRecords("WWW.Example.com.", "127.0.0.1", dns.port()), 2);
  EXPECT_EQ(countAddressRecords("www.empty.com", "127.0.0.1", dns.port()), 0);
  // An unknown name counts as 0, like a known name without addresses; it is no error.
  EXPECT_EQ(countAddressRecords("www.nowhere.com", "127.0.0.1", dns.port()), 0);  // no such name
  EXPECT_EQ(dns.questions().front(), "www.example.com");
}

TEST(DnsQuery, Failures) {
  test::FakeDnsServer dns;
  for (const char* bad : {"", "a..b", "has space.com", "ação.com"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(countAddressRecords(bad, "127.0.0.1", dns.port()), std::runtime_error);
  }
  // A DNS label holds at most 63 bytes, so 64 is one too many.
  std::string longLabel(64, 'a');
  longLabel.append(".com");
  EXPECT_THROW(countAddressRecords(longLabel, "127.0.0.1", dns.port()), std::runtime_error);
  EXPECT_THROW(countAddressRecords("example.com", "not-an-address", dns.port()), std::runtime_error);
  // Silence comes last, so that no failure above can be a mere timeout.
  dns.setSilent(true);
  EXPECT_THROW(countAddressRecords("example.com", "127.0.0.1", dns.port(), std::chrono::milliseconds(100)),
               std::runtime_error);
}

}  // namespace
