// How the grants of one role are put together, with a GRANT that only
// takes its time and may refuse.
#include "foundation/database/role_grants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ov {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A GRANT that takes its time and is refused, as the database would, for
// all its users when the role is missing, or for the one named "ODD" among
// them. Each GRANT first waits until the users of the GRANTs that passed
// before it have heard: one kept waiting past its own GRANT would hold the
// next one up.
struct FakeGrants {
  std::chrono::milliseconds takes{20};
  bool roleMissing = false;
  std::mutex mutex;
  std::condition_variable toldOne;
  std::vector<std::vector<std::string>> grants;  // the users of each GRANT, in order
  std::set<std::string> passed, heard;
  std::vector<std::string> held;  // granted yet not told before a later GRANT began
  int running = 0, mostAtOnce = 0;

  void told(const std::string& user) {
    std::lock_guard lock(mutex);
    heard.insert(user);
    toldOne.notify_all();
  }

  RoleGrants::Outcome operator()(const std::vector<std::string>& users) {
    {
      std::unique_lock lock(mutex);
      const auto allHeard = [this] { return std::includes(heard.begin(), heard.end(), passed.begin(), passed.end()); };
      if (held.empty() && !toldOne.wait_for(lock, 5s, allHeard))
        std::set_difference(passed.begin(), passed.end(), heard.begin(), heard.end(), std::back_inserter(held));
      grants.push_back(users);
      mostAtOnce = std::max(mostAtOnce, ++running);
    }
    std::this_thread::sleep_for(takes);
    RoleGrants::Outcome outcome;
    const bool odd = std::find(users.begin(), users.end(), "ODD") != users.end();
    std::lock_guard lock(mutex);
    --running;
    if (roleMissing) {
      outcome.error = std::make_exception_ptr(std::runtime_error("SQL role SUBADMIN does not exist"));
    } else if (odd) {
      outcome.error = std::make_exception_ptr(std::runtime_error("Token unknown"));
      outcome.refusedForOne = true;
    } else {
      passed.insert(users.begin(), users.end());
    }
    return outcome;
  }
};

// The first user asks alone; its GRANT holds until all the others are
// queued behind it. Each user's answer: empty when granted, else the error.
std::map<std::string, std::string> askAtOnce(RoleGrants& grants, FakeGrants& database,
                                             const std::vector<std::string>& users) {
  std::map<std::string, std::string> heard;
  std::mutex mutex;
  std::latch firstBegun(1);
  const auto ask = [&](size_t i, const RoleGrants::Run& run) {
    std::string error;
    try {
      grants.grant(users[i], run);
    } catch (const std::exception& e) {
      error = e.what();
    }
    database.told(users[i]);
    std::lock_guard lock(mutex);
    heard[users[i]] = error;
  };
  const RoleGrants::Run grant = [&database](const std::vector<std::string>& u) { return database(u); };
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    ask(0, [&](const std::vector<std::string>& u) {
      firstBegun.count_down();
      const auto until = Clock::now() + 10s;
      while (grants.waiting() < users.size() - 1 && Clock::now() < until) std::this_thread::sleep_for(1ms);
      EXPECT_EQ(grants.waiting(), users.size() - 1) << "the others never queued";
      return database(u);
    });
  });
  for (size_t i = 1; i < users.size(); ++i)
    threads.emplace_back([&, i] {
      firstBegun.wait();
      ask(i, grant);
    });
  for (auto& t : threads) t.join();
  return heard;
}

std::vector<std::string> usersNamed(int n) {
  std::vector<std::string> users;
  for (int i = 0; i < n; ++i) users.push_back("U" + std::to_string(i));
  return users;
}

// Those who ask while a GRANT runs go together in the next one, and one
// GRANT runs at a time.
TEST(RoleGrants, UsersWhoAskMeanwhileShareTheNextGrant) {
  RoleGrants grants;
  FakeGrants database;
  const auto heard = askAtOnce(grants, database, usersNamed(30));
  for (const auto& [user, error] : heard) EXPECT_EQ(error, "") << user;
  ASSERT_EQ(database.grants.size(), 2u);
  EXPECT_EQ(database.grants[0].size(), 1u);
  EXPECT_EQ(database.grants[1].size(), 29u);
  EXPECT_EQ(database.mostAtOnce, 1);
  EXPECT_EQ(database.held, std::vector<std::string>{});
}

// A GRANT refused for all its users alike reaches each of them at once.
TEST(RoleGrants, ARefusalForAllReachesEveryUserOfItsGrantAtOnce) {
  RoleGrants grants;
  FakeGrants database;
  database.roleMissing = true;
  const auto heard = askAtOnce(grants, database, usersNamed(30));
  for (const auto& [user, error] : heard) EXPECT_EQ(error, "SQL role SUBADMIN does not exist") << user;
  EXPECT_EQ(database.grants.size(), 2u);
}

// A GRANT refused for one of its users is tried again in halves, one GRANT
// at a time: the others each get the role, and hear as soon as the GRANT
// that held them ends, after a few GRANTs rather than one per user; the one
// refused hears its refusal.
TEST(RoleGrants, ARefusalForOneUserIsTriedAgainInHalves) {
  RoleGrants grants;
  FakeGrants database;
  std::vector<std::string> users = usersNamed(64);
  users.insert(users.begin() + 40, "ODD");
  const auto heard = askAtOnce(grants, database, users);
  EXPECT_EQ(heard.at("ODD"), "Token unknown");
  for (const auto& [user, error] : heard) {
    if (user == "ODD") continue;
    EXPECT_EQ(error, "") << user;
    EXPECT_EQ(database.passed.count(user), 1u) << user;
  }
  EXPECT_EQ(database.held, std::vector<std::string>{}) << "granted, yet kept waiting past their GRANT";
  // The first, the refused one of 64, then two halves per level down to
  // the odd one: 32, 16, 8, 4, 2, 1.
  EXPECT_EQ(database.grants.size(), 2u + 2 * 6);
  EXPECT_EQ(database.mostAtOnce, 1);
}

// Only a refusal whose text names one of the GRANT's users, as a whole
// identifier in any case, is some users' own; any other holds for all.
TEST(RoleGrants, ARefusalIsSomeUsersOwnOnlyWhenItNamesOneOfThem) {
  const std::vector<std::string> users = {"JOAO", "ORDER", "U1", "A$B"};
  const struct {
    const char* refusal;
    bool namesOne;
  } cases[] = {
      {"Dynamic SQL Error\n-SQL error code = -104\n-Token unknown - line 1, column 27\n-ORDER", true},
      {"user \"U1\" cannot be granted the role", true},
      {"U1", true},
      {"refused for a$b.", true},
      {"-order", true},
      {"no such user joao", true},
      {"-ORDERS", false},
      {"U10 and XU1 and U1_X and U1$", false},
      {"A$BC", false},
      {"attempted update on read-only database", false},
      {"unsuccessful metadata update\n-GRANT failed\n-SQL role SUBADMIN does not exist", false},
      {"database /data/joao1.fdb shutdown", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(RoleGrants::namesOneOf(c.refusal, users), c.namesOne) << c.refusal;
  EXPECT_TRUE(RoleGrants::namesOneOf("-ORDER", {"order"}));
  EXPECT_FALSE(RoleGrants::namesOneOf("-ORDER", {}));
}

}  // namespace
}  // namespace ov
