// The listener's rules of room, without sockets: how many connections an
// open-file limit holds, and which waiting connection makes room for a new
// one.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <utility>
#include <string>
#include <vector>

#include "platform/core/descriptor_budget.h"
#include "platform/web/connection_room.h"

using namespace ov::web;

TEST(ConnectionRoom, TheCapKeepsWithinTheOpenFileLimit) {
  struct Case {
    const char* name;
    size_t fileLimit, openNow, reserve;
    size_t sockets, connections;
    size_t database;  // descriptors the database connections keep
    size_t total;     // for the sockets and the database connections together
    size_t socketFloor;
  };
  const Case cases[] = {
      {"Debian's soft limit", 1024, 60, 128, 836, 732, 96, 932, 418},
      // Sockets beyond twice the connections wanted go to the database.
      {"a service's usual hard limit", 524288, 60, 128, 524100, 1000, 96 + 522100, 524196, 1000},
      {"unlimited", SIZE_MAX, 60, 128, SIZE_MAX - 188, 1000, SIZE_MAX - 188 - 2000 + 96, SIZE_MAX - 92, 1000},
      {"just enough for a thousand", 1331, 60, 128, 1143, 1000, 96, 1239, 571},
      {"room for a few", 200, 60, 128, 12, 11, 96, 108, 6},
      {"room for seven", 196, 60, 128, 8, 7, 96, 104, 4},
      // A socket beyond the connections is left even where an eighth is none.
      {"room for one", 190, 60, 128, 2, 1, 96, 98, 2},
      // No room is said as none, never as a few that do not fit.
      {"one socket, none beside a connection", 189, 60, 128, 0, 0, 96, 96, 0},
      {"all taken by what is open and kept", 188, 60, 128, 0, 0, 96, 96, 0},
      {"a limit below what is open already", 32, 60, 128, 0, 0, 96, 96, 0},
  };
  for (const auto& c : cases) {
    const ConnectionRoom room = connectionRoom(1000, c.fileLimit, c.openNow, c.reserve);
    EXPECT_EQ(room.sockets, c.sockets) << c.name;
    EXPECT_EQ(room.connections, c.connections) << c.name;
    // A quarter of the reserve stays for the logs and outbound calls.
    EXPECT_EQ(filesForDatabase(room, 1000, c.reserve), c.database) << c.name;
    const DescriptorShares shares = descriptorShares(room, 1000, c.reserve);
    EXPECT_EQ(shares.databaseFloor, c.database) << c.name;
    EXPECT_EQ(shares.total, c.total) << c.name;
    EXPECT_EQ(shares.socketFloor, c.socketFloor) << c.name;
    // While the database connections keep to their floor, the sockets have
    // the room; their own floor keeps a connection wherever the room does.
    const ov::DescriptorBudget budget(shares.total, shares.socketFloor, shares.databaseFloor);
    if (room.sockets > 0) {
      EXPECT_EQ(connectionsIn(budget.socketRoom(), 1000), room.connections) << c.name;
      EXPECT_GE(connectionsIn(shares.socketFloor, 1000), 1u) << c.name;
    }
    // Connections always leave a socket to accept another with.
    if (room.sockets > 0) EXPECT_LT(room.connections, room.sockets) << c.name;
    EXPECT_EQ(room.connections == 0, c.fileLimit <= filesNeededForAConnection(c.openNow, c.reserve)) << c.name;
  }
}

// The sockets the listener asks the database connections for, to serve one
// connection more: the fewest that hold that many.
TEST(ConnectionRoom, SocketsForAsManyConnectionsAreTheFewestThatHoldThem) {
  for (size_t connections = 1; connections <= 5000; ++connections) {
    const size_t sockets = socketsFor(connections);
    ASSERT_GE(connectionsIn(sockets, SIZE_MAX), connections) << connections;
    ASSERT_LT(connectionsIn(sockets - 1, SIZE_MAX), connections) << connections;
  }
  EXPECT_EQ(socketsFor(0), 0u);
  EXPECT_EQ(socketsFor(732), 836u);  // Debian's soft limit, as above
  EXPECT_EQ(socketsFor(SIZE_MAX - 1), SIZE_MAX);
}

// The budget at Debian's soft limit (the first case above): each side takes
// what the other leaves, down to the other's floor.
TEST(DescriptorBudget, EachSideTakesWhatTheOtherLeavesAboveItsFloor) {
  ov::DescriptorBudget budget(932, 418, 96);
  EXPECT_EQ(budget.socketRoom(), 836u);
  // A few clients: the database connections take all but the sockets' floor.
  for (int i = 0; i < 10; ++i) budget.socketOpened();
  size_t taken = 0;
  while (budget.takeDatabase(2)) taken += 2;
  EXPECT_EQ(taken, 932u - 418u);
  EXPECT_EQ(budget.socketRoom(), 418u);
  EXPECT_EQ(connectionsIn(budget.socketRoom(), 1000), 366u);
  // Given back, the sockets have their room again.
  budget.giveDatabase(taken - 96);
  EXPECT_EQ(budget.socketRoom(), 836u);
  // A crowd of clients: the database connections keep their floor, no more.
  while (budget.sockets() < 836) budget.socketOpened();
  EXPECT_FALSE(budget.takeDatabase(2));
  budget.giveDatabase(2);
  EXPECT_TRUE(budget.takeDatabase(2));
  // A second connection of a caller that holds one is taken all the same.
  EXPECT_TRUE(budget.takeDatabase(2, true));
  EXPECT_EQ(budget.database(), 98u);
  // The clients keep their floor whatever the database connections hold.
  EXPECT_TRUE(budget.takeDatabase(600, true));
  EXPECT_EQ(budget.socketRoom(), 418u);
  EXPECT_EQ(budget.socketClosed(), 835u);
}

namespace {

using Clock = Rivals::Clock;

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

// Connections on a clock of the test's own: time passes only when the test
// says so.
struct Waiting {
  Rivals rivals;
  std::vector<std::string> displaced;
  std::deque<FakeConnection> connections;  // stay put as more come
  Clock::time_point now = Clock::time_point() + std::chrono::hours(1);

  // A connection comes; it waits on its client at once unless `listed` is
  // false (then list() lists it).
  FakeConnection& open(const std::string& address, bool listed = true) {
    connections.emplace_back(address, displaced);
    FakeConnection& c = connections.back();
    c.number = static_cast<int>(connections.size());
    c.since = rivals.ticket();
    c.came = now;
    if (listed) rivals.add(c);
    return c;
  }
  void list(int number) { rivals.add(connections.at(static_cast<size_t>(number - 1))); }
  // Past the time a request sent at once takes to arrive.
  void settle() { now += Rivals::kSettle; }
  bool displaceOne() { return rivals.displaceOne(now); }
};

}  // namespace

TEST(Rivals, TheAddressHoldingTheMostGivesUpItsOldest) {
  Waiting w;
  w.open("10.0.0.1");
  w.open("10.0.0.2");
  w.open("10.0.0.2");
  w.open("10.0.0.1");
  w.open("10.0.0.2");
  w.settle();
  // Three against two, then two each: the oldest of them all (10.0.0.1's
  // first), then 10.0.0.2 holds the most again.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.displaceOne());
  EXPECT_EQ(w.displaced, (std::vector<std::string>{"10.0.0.2#2", "10.0.0.1#1", "10.0.0.2#3"}));
  EXPECT_EQ(w.rivals.size(), 2u);
  // A displaced connection learns it on its way to work.
  EXPECT_FALSE(w.rivals.remove(w.connections[1]));
  EXPECT_TRUE(w.rivals.remove(w.connections[3]));
}

// Many addresses with one connection each, as many source addresses of one
// attacker: they make room in the order they came, whatever the order of
// their entries in memory.
TEST(Rivals, AmongAddressesHoldingAsManyTheOldestGoesFirst) {
  Waiting w;
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    const std::string address = "127.0." + std::to_string(i / 250 + 1) + "." + std::to_string(i % 250 + 1);
    w.open(address);
    expected.push_back(address + "#" + std::to_string(i + 1));
  }
  w.settle();
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(w.displaceOne());
  EXPECT_EQ(w.displaced, expected);
  EXPECT_FALSE(w.displaceOne());
}

// A client that opens many connections at once and writes each request as
// soon as its connection is open: for a moment they are listed with nothing
// read, their requests on the way. However many it holds, they neither go
// nor count for its address while settled ones can go; with none settled,
// the young go oldest first, whoever holds them, and never refuse the new
// connection; once settled, they count again.
TEST(Rivals, ConnectionsJustOpenedGoLast) {
  Waiting w;
  for (int i = 1; i <= 3; ++i) w.open("127.1.0." + std::to_string(i));
  w.settle();
  w.open("127.1.0.4");
  for (int i = 0; i < 5; ++i) w.open("10.0.0.9");
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(w.displaceOne());
    EXPECT_EQ(w.displaced.back(), "127.1.0." + std::to_string(i) + "#" + std::to_string(i));
  }
  w.now += Rivals::kSettle - std::chrono::milliseconds(1);
  ASSERT_TRUE(w.displaceOne());
  EXPECT_EQ(w.displaced.back(), "127.1.0.4#4");
  ASSERT_TRUE(w.displaceOne());
  EXPECT_EQ(w.displaced.back(), "10.0.0.9#5");
  w.open("127.1.0.5");
  w.now += std::chrono::milliseconds(1);
  ASSERT_TRUE(w.displaceOne());
  EXPECT_EQ(w.displaced.back(), "10.0.0.9#6") << "settled, its address holds the most";
}

// Connections are listed as their loops get to them, not quite in the order
// they came; their age counts from when they came, and one listed late (a
// connection drained after its answer) may already be settled.
TEST(Rivals, AgeCountsFromWhenAConnectionCame) {
  Waiting w;
  w.open("10.0.0.2", false);
  for (int i = 0; i < 4; ++i) w.open("10.0.0.1", false);
  w.settle();
  for (int number : {4, 2, 1, 5, 3}) w.list(number);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(w.displaceOne());
  EXPECT_EQ(w.displaced,
            (std::vector<std::string>{"10.0.0.1#2", "10.0.0.1#3", "10.0.0.1#4", "10.0.0.2#1", "10.0.0.1#5"}));
}

// A connection whose request has arrived, unread only because the server has
// not got to it yet, is passed over and stays listed; once read, if it waits
// on its client again (part of its headers, then nothing), it may go.
TEST(Rivals, ConnectionsWhoseRequestsArrivedAreNotDisplaced) {
  Waiting w;
  FakeConnection& first = w.open("10.0.0.1");
  FakeConnection& second = w.open("10.0.0.1");
  FakeConnection& other = w.open("10.0.0.2");
  w.settle();
  first.arrived = second.arrived = true;
  ASSERT_TRUE(w.displaceOne());
  EXPECT_EQ(w.displaced, (std::vector<std::string>{"10.0.0.2#3"}));
  EXPECT_FALSE(w.displaceOne()) << "every one left has its request in";
  EXPECT_EQ(w.rivals.size(), 2u);
  second.arrived = false;
  ASSERT_TRUE(w.displaceOne());
  EXPECT_EQ(w.displaced.back(), "10.0.0.1#2");
  EXPECT_TRUE(w.rivals.remove(first));
  EXPECT_FALSE(w.rivals.remove(other));
}

// Ones that no longer held a place (refused and drained, or already on their
// way out) give none: they are closed and the walk goes on, to a connection
// of the same address or of the next.
TEST(Rivals, OnesWithoutAPlaceArePassedOn) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, bool>> waiting;  // address, holds a place
    std::vector<std::string> displaced;
  };
  const Case cases[] = {
      {"the same address's next", {{"10.0.0.1", false}, {"10.0.0.1", true}}, {"10.0.0.1#1", "10.0.0.1#2"}},
      {"the address's last", {{"10.0.0.1", false}, {"10.0.0.2", true}}, {"10.0.0.1#1", "10.0.0.2#2"}},
      {"the same address again, where its smaller count puts it",
       {{"10.0.0.1", false}, {"10.0.0.1", false}, {"10.0.0.2", true}, {"10.0.0.1", true}},
       {"10.0.0.1#1", "10.0.0.1#2", "10.0.0.2#3"}},
  };
  for (const auto& c : cases) {
    Waiting w;
    for (const auto& [address, counted] : c.waiting) w.open(address).counted = counted;
    w.settle();
    ASSERT_TRUE(w.displaceOne()) << c.name;
    EXPECT_EQ(w.displaced, c.displaced) << c.name;
  }
  Waiting none;
  none.open("10.0.0.1").counted = false;
  none.open("10.0.0.2").counted = false;
  none.settle();
  EXPECT_FALSE(none.displaceOne());
  EXPECT_EQ(none.rivals.size(), 0u);
}
