// How the grants of one role are put together, with a GRANT that only
// takes its time and may refuse.
#include "foundation/database/role_grants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ov {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A GRANT that takes `takes` and is refused, as the database would, for all
// its users when the role is missing, or for the one named "ODD" among them.
struct FakeGrants {
  std::chrono::milliseconds takes{60};
  bool roleMissing = false;
  std::mutex mutex;
  std::vector<std::vector<std::string>> grants;  // the users of each GRANT, in order
  std::map<std::string, Clock::time_point> passedAt;
  int running = 0, mostAtOnce = 0;

  RoleGrants::Outcome operator()(const std::vector<std::string>& users) {
    {
      std::lock_guard lock(mutex);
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
      for (const auto& u : users) passedAt[u] = Clock::now();
    }
    return outcome;
  }
};

struct Heard {
  Clock::time_point at;
  std::string error;  // empty: granted
};

// Every user asks at once, but the first a moment ahead of the others (the
// odd one, when there is one, among those others); each hears when.
std::map<std::string, Heard> askAtOnce(RoleGrants& grants, FakeGrants& database, const std::vector<std::string>& users) {
  std::map<std::string, Heard> heard;
  std::mutex mutex;
  std::latch go(1);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < users.size(); ++i)
    threads.emplace_back([&, i] {
      go.wait();
      if (i > 0) std::this_thread::sleep_for(database.takes / 3);
      Heard h;
      try {
        grants.grant(users[i], [&database](const std::vector<std::string>& u) { return database(u); });
      } catch (const std::exception& e) {
        h.error = e.what();
      }
      h.at = Clock::now();
      std::lock_guard lock(mutex);
      heard[users[i]] = h;
    });
  go.count_down();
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
  for (const auto& [user, h] : heard) EXPECT_EQ(h.error, "") << user;
  ASSERT_EQ(database.grants.size(), 2u);
  EXPECT_EQ(database.grants[0].size(), 1u);
  EXPECT_EQ(database.grants[1].size(), 29u);
  EXPECT_EQ(database.mostAtOnce, 1);
}

// A GRANT refused for all its users alike reaches each of them at once.
TEST(RoleGrants, ARefusalForAllReachesEveryUserOfItsGrantAtOnce) {
  RoleGrants grants;
  FakeGrants database;
  database.roleMissing = true;
  const auto heard = askAtOnce(grants, database, usersNamed(30));
  for (const auto& [user, h] : heard) EXPECT_EQ(h.error, "SQL role SUBADMIN does not exist") << user;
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
  EXPECT_EQ(heard.at("ODD").error, "Token unknown");
  for (const auto& [user, h] : heard) {
    if (user == "ODD") continue;
    EXPECT_EQ(h.error, "") << user;
    ASSERT_EQ(database.passedAt.count(user), 1u) << user;
    EXPECT_LT(h.at - database.passedAt.at(user), database.takes / 2) << user << " waited past its own GRANT";
  }
  // The first, the refused one, then two halves per level down to the odd one.
  EXPECT_LE(database.grants.size(), 2u + 2 * 7);
  EXPECT_EQ(database.mostAtOnce, 1);
}

}  // namespace
}  // namespace ov
