// The listener's rules of room, without sockets: how many connections an
// open-file limit holds, and which waiting connection makes room for a new
// one.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/web/connection_room.h"

using namespace ov::web;

TEST(ConnectionRoom, TheCapKeepsWithinTheOpenFileLimit) {
  struct Case {
    const char* name;
    size_t fileLimit, openNow, reserve;
    size_t sockets, connections;
  };
  const Case cases[] = {
      {"Debian's soft limit", 1024, 60, 128, 836, 732},
      {"a service's usual hard limit", 524288, 60, 128, 524100, 1000},
      {"unlimited", SIZE_MAX, 60, 128, SIZE_MAX - 188, 1000},
      {"just enough for a thousand", 1331, 60, 128, 1143, 1000},
      {"a limit below what is open already", 100, 60, 128, 10, 9},
  };
  for (const auto& c : cases) {
    const ConnectionRoom room = connectionRoom(1000, c.fileLimit, c.openNow, c.reserve);
    EXPECT_EQ(room.sockets, c.sockets) << c.name;
    EXPECT_EQ(room.connections, c.connections) << c.name;
    // The sockets on their way out have room beside the connections.
    EXPECT_LT(room.connections, room.sockets) << c.name;
  }
}

namespace {

struct FakeConnection final : Rival {
  FakeConnection(std::string a, std::vector<std::string>& log) : where(std::move(a)), displacedLog(log) {}
  bool displace() override {
    displacedLog.push_back(where + "#" + std::to_string(number));
    return counted;
  }
  const std::string& address() const override { return where; }
  bool bytesArrived() const override { return arrived; }

  std::string where;
  std::vector<std::string>& displacedLog;
  int number = 0;
  bool arrived = false;
  bool counted = true;
};

struct Waiting {
  Rivals rivals;
  std::vector<std::string> displaced;
  std::deque<FakeConnection> connections;  // stay put as more come

  FakeConnection& open(const std::string& address) {
    connections.emplace_back(address, displaced);
    FakeConnection& c = connections.back();
    c.number = static_cast<int>(connections.size());
    rivals.add(c);
    return c;
  }
};

}  // namespace

TEST(Rivals, TheAddressHoldingTheMostGivesUpItsOldest) {
  Waiting w;
  w.open("10.0.0.1");
  w.open("10.0.0.2");
  w.open("10.0.0.2");
  w.open("10.0.0.1");
  w.open("10.0.0.2");
  // Three against two, then two each: the oldest of them all (10.0.0.1's
  // first), then 10.0.0.2 holds the most again.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.rivals.displaceOne());
  EXPECT_EQ(w.displaced, (std::vector<std::string>{"10.0.0.2#2", "10.0.0.1#1", "10.0.0.2#3"}));
  EXPECT_EQ(w.rivals.size(), 2u);
  // A displaced connection learns it on its way to work.
  EXPECT_FALSE(w.rivals.remove(w.connections[1]));
  EXPECT_TRUE(w.rivals.remove(w.connections[3]));
}

// Many addresses with one connection each, as many source addresses of one
// attacker: they make room in the order they came, whatever the order of
// their entries in memory, so the newest (a client that sends its request
// at once) is the last to go.
TEST(Rivals, AmongAddressesHoldingAsManyTheOldestGoesFirst) {
  Waiting w;
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    const std::string address = "127.0." + std::to_string(i / 250 + 1) + "." + std::to_string(i % 250 + 1);
    w.open(address);
    expected.push_back(address + "#" + std::to_string(i + 1));
  }
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(w.rivals.displaceOne());
  EXPECT_EQ(w.displaced, expected);
  EXPECT_FALSE(w.rivals.displaceOne());
}

// A connection whose request has arrived, unread only because the server has
// not got to it yet, is passed over and stays listed; once read, if it waits
// on its client again (part of its headers, then nothing), it may go.
TEST(Rivals, ConnectionsWhoseRequestsArrivedAreNotDisplaced) {
  Waiting w;
  FakeConnection& first = w.open("10.0.0.1");
  FakeConnection& second = w.open("10.0.0.1");
  FakeConnection& other = w.open("10.0.0.2");
  first.arrived = second.arrived = true;
  ASSERT_TRUE(w.rivals.displaceOne());
  EXPECT_EQ(w.displaced, (std::vector<std::string>{"10.0.0.2#3"}));
  EXPECT_FALSE(w.rivals.displaceOne()) << "every one left has its request in";
  EXPECT_EQ(w.rivals.size(), 2u);
  second.arrived = false;
  ASSERT_TRUE(w.rivals.displaceOne());
  EXPECT_EQ(w.displaced.back(), "10.0.0.1#2");
  EXPECT_TRUE(w.rivals.remove(first));
  EXPECT_FALSE(w.rivals.remove(other));
}

// One that no longer held a place (already on its way out) gives none: the
// next is taken.
TEST(Rivals, OneWithoutAPlaceIsPassedOn) {
  Waiting w;
  w.open("10.0.0.1").counted = false;
  w.open("10.0.0.1");
  ASSERT_TRUE(w.rivals.displaceOne());
  EXPECT_EQ(w.displaced, (std::vector<std::string>{"10.0.0.1#1", "10.0.0.1#2"}));
  EXPECT_EQ(w.rivals.size(), 0u);
}
