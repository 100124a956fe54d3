/*
 * Gathers users into groups and lets one of the waiting threads at a time run the GRANT for the
 * front group. A caller of grant queues its user, then waits or becomes the runner until its own
 * entry is done, so it may run groups that do not hold its user. The mutex guards the queue and
 * the flags and is released while run works.
 */
#include "foundation/database/role_grants.h"

#include <set>

#include "platform/core/ascii.h"

namespace ov {

void RoleGrants::grant(const std::string& user, const Run& run) {
  auto mine = std::make_shared<Asked>();
  mine->user = user;
  std::unique_lock lock(mutex_);
  if (groups_.empty() || groups_.back().closed || groups_.back().users.size() >= kMostUsers) groups_.emplace_back();
  groups_.back().users.push_back(mine);
  while (!mine->done) {
    if (running_) {
      ended_.wait(lock);
      continue;
    }
    // The queue cannot be empty here: with no GRANT running, this thread's unfinished entry is
    // still in some group.
    Group batch = std::move(groups_.front());
    groups_.pop_front();
    running_ = true;
    lock.unlock();
    std::vector<std::string> users;
    users.reserve(batch.users.size());
    for (const auto& a : batch.users) users.push_back(a->user);
    Outcome outcome;
    try {
      outcome = run(users);
    } catch (...) {
      outcome.error = std::current_exception();
    }
    lock.lock();
    if (outcome.refusedForOne && batch.users.size() > 1) {
      using Users = std::vector<std::shared_ptr<Asked>>;
      const auto half = batch.users.begin() + static_cast<std::ptrdiff_t>(batch.users.size() / 2);
      // The second half is pushed first so that the first half ends up in front: 5 users split
      // into 2, then 3.
      groups_.push_front(Group{Users(half, batch.users.end()), true});
      groups_.push_front(Group{Users(batch.users.begin(), half), true});
    } else {
      for (auto& a : batch.users) {
        a->error = outcome.error;
        a->done = true;
      }
    }
    running_ = false;
    ended_.notify_all();
    // Unlocked so that the woken users, and the next GRANT, need not wait while afterwards is let
    // go.
    lock.unlock();
    outcome.afterwards.reset();
    lock.lock();
  }
  if (mine->error) std::rethrow_exception(mine->error);
}

bool RoleGrants::namesOneOf(std::string_view refusal, const std::vector<std::string>& users) {
  std::set<std::string> names;
  for (const auto& user : users) names.insert(upperAscii(user));
  const auto inName = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
  };
  // Each whole identifier of the text: a user's name inside a longer one is
  // not that user.
  for (size_t at = 0; at < refusal.size();) {
    if (!inName(refusal[at])) {
      ++at;
      continue;
    }
    const size_t from = at;
    while (at < refusal.size() && inName(refusal[at])) ++at;
    if (names.count(upperAscii(refusal.substr(from, at - from)))) return true;
  }
  return false;
}

size_t RoleGrants::waiting() {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& g : groups_) n += g.users.size();
  return n;
}

}  // namespace ov
